// The processor's side of the Keeper: each operation reaches the host's parameters, the
// editor's callbacks, the audio and the Archive file as the Keeper asked.

#include "ProcessorTestSupport.h"
#include "archive/ArchiveStore.h"
#include "archive/ArchiveTestHelpers.h"
#include "archive/ArchiveTree.h"
#include "archive/EngineIntensities.h"
#include "keeper/ManualKeeperClock.h"
#include "processor/KalmorParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

using Access = KalmorProcessorTestAccess;

// JUCE's own step of the Linux message loop; tests without a modal loop pump it by hand.
namespace juce
{
// With true the call returns false at once when the queue is empty, so a caller can poll it
// without blocking.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr juce::int64 decisionDelay = KalmorAudioProcessor::offerDecisionDelay;
constexpr juce::int64 holdLength = KalmorAudioProcessor::offerResultHold;

Remnant makeRemnant (int seed, float maxMix = 100.0f)
{
    return kalmor::test::makeSeededRemnant (seed, maxMix);
}

// Reads one host switch per engine by joining the engine's name and the suffix, so "Solo" reads
// erosionSolo, scatterSolo, veilSolo and mirrorSolo. The order of the names is the engine index
// order, which lets the result be compared directly with arrays such as engineMuted. A host value
// of 0.5 or more counts as on.
std::array<bool, 4> hostEngineSwitches (KalmorAudioProcessor& p, const char* suffix)
{
    const char* engines[] = { "erosion", "scatter", "veil", "mirror" };
    std::array<bool, 4> values {};

    for (size_t i = 0; i < 4; ++i)
        values[i] = hostParameterValue (p, juce::String (engines[i]) + suffix) >= 0.5f;

    return values;
}

// Dispatches pending messages until the deadline passes and sleeps for a millisecond only when the
// queue is empty. The deadline is checked between messages, so one long callback can overrun it.
void runMessageLoopFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** A processor whose Keeper runs on a manual clock, over an Archive file that holds the
    given Remnants, with the editor's callbacks counted. */
class KeeperRelay : public ::testing::Test
{
protected:
    // The Archive has to be on disk before the processor is constructed, because tests load the
    // given Remnants by index right afterwards. An empty list writes no file. A failed ASSERT here
    // leaves only this helper, so the processor would still be null in the calling test.
    void makeProcessor (const RemnantList& archive = {})
    {
        if (! archive.empty())
        {
            ASSERT_TRUE (ArchiveStore().save (archive));
        }

        auto manualClock = std::make_unique<ManualKeeperClock>();
        // The raw pointer is taken before the move. From then on the processor owns the clock, so
        // this pointer may be used only while that processor lives.
        clock = manualClock.get();
        processor = std::make_unique<KalmorAudioProcessor> (std::move (manualClock));
        processor->onOfferResolved = [this] (bool preserved)
        {
            resolvedOutcomes.push_back (preserved);
            // Notes how many state reports had arrived when the outcome came, which is how a test
            // can tell the order of the two callbacks. It stays at -1 until an outcome arrives.
            stateChangedCallsAtResolution = stateChangedCalls;
        };
        processor->onStateChanged = [this]
        { ++stateChangedCalls; };
    }

    /** Seeds the Keeper's random so that its next decision preserves or loses. */
    void seedNextDecision (bool preserve)
    {
        // Tries seeds upward from 1 until the first float drawn from a fresh generator is below
        // 0.05 or above 0.95, then gives that seed to the Keeper. Staying near the ends of the
        // range avoids depending on the exact odds of preservation. The choice holds for the next
        // draw only, so call this after fracturing and just before the offer.
        for (juce::int64 seed = 1;; ++seed)
        {
            const float draw = juce::Random (seed).nextFloat();

            if (preserve ? draw < 0.05f : draw > 0.95f)
            {
                Access::keeper (*processor).getRandom().setSeed (seed);
                return;
            }
        }
    }

    // Runs one block and delivers its messages straight away, so a trigger the block picks up has
    // acted by the time this returns. Tests that look at the state between those two steps call
    // processBlock themselves.
    void runBlock (int seed = 11)
    {
        auto block = makeNoise (2, 64, seed);
        juce::MidiBuffer midi;
        processor->processBlock (block, midi);
        processor->deliverPostedMessages();
    }

    void expectArchiveFileMatchesList()
    {
        // Saves may still be running at this point, so reading the file without waiting could find
        // the previous Archive or none.
        processor->waitForArchiveSaves();
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (ArchiveStore().getArchiveFile().loadFileAsData (onDisk)) << "no Archive file";

        juce::MemoryOutputStream expected;
        // Compares bytes: the list in memory is written through the same tree format as the file,
        // so a difference in a value, in the order or in the number of Remnants shows up.
        createArchiveTree (processor->getKeeper().getRemnants()).writeToStream (expected);
        EXPECT_TRUE (onDisk == expected.getMemoryBlock()) << "the Archive file differs from the list in memory";
    }

    std::unique_ptr<KalmorAudioProcessor> processor;
    ManualKeeperClock* clock = nullptr;
    std::vector<bool> resolvedOutcomes;
    int stateChangedCalls = 0;
    int stateChangedCallsAtResolution = -1;
};
} // namespace

TEST_F (KeeperRelay, DryAudioWhileDecidingAndOneReportPerStep)
{
    makeProcessor();
    auto& p = *processor;
    p.prepareToPlay (48000.0, 256);
    p.fracture();
    seedNextDecision (true);

    p.offerFragment();
    EXPECT_EQ (p.getKeeperState(), KeeperState::deciding);
    EXPECT_FALSE (p.canOffer());

    // While the Keeper deliberates the input passes through untouched.
    auto input = makeNoise (2, 256, 5);
    auto block = input;
    juce::MidiBuffer midi;
    p.processBlock (block, midi);

    // The comparison is of raw bytes, so even a gain of exactly 1 followed by a tiny rounding
    // error would fail.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (block.getReadPointer (ch), input.getReadPointer (ch), sizeof (float) * 256), 0);

    // Drops the reports made by the fracture and the offer, so the counts below belong to the
    // clock steps alone.
    stateChangedCalls = 0;
    clock->advanceBy (decisionDelay);
    ASSERT_EQ (resolvedOutcomes, std::vector<bool> { true });
    EXPECT_EQ (stateChangedCallsAtResolution, 0) << "the outcome comes before its state report";
    EXPECT_EQ (stateChangedCalls, 1);
    expectArchiveFileMatchesList();

    // The end of the result hold is the second step and brings exactly one more report, making two
    // in total.
    clock->advanceBy (holdLength);
    EXPECT_EQ (stateChangedCalls, 2);
}

TEST_F (KeeperRelay, PreservedRemnantKeepsTheMutesInForceUnderASolo)
{
    makeProcessor();
    auto& p = *processor;
    p.fracture();
    // Only engine 0 is soloed and no mute was set by hand, so the mutes in force are those of the
    // other three engines. The preserved Remnant has to store that effective pattern, { false,
    // true, true, true }, and not the four untouched mute switches.
    p.applySoloStates ({ true, false, false, false }, false);
    seedNextDecision (true);
    p.offerFragment();
    clock->advanceBy (decisionDelay);
    ASSERT_EQ (resolvedOutcomes, std::vector<bool> { true });

    const juce::ScopedLock sl (p.getStateLock());
    EXPECT_EQ (p.getKeeper().getRemnants().back().engineMuted, (std::array<bool, 4> { false, true, true, true }));
}

TEST_F (KeeperRelay, LoadEndsASoloAndTheHostFollowsTheRemnant)
{
    auto loaded = makeRemnant (2, 40.0f);
    loaded.engineMuted = { true, false, false, true };
    // A damaged order: 2 appears twice and 9 is no engine. Loading keeps the first valid use of
    // each index, giving 2, 0, and then appends the missing engines in ascending order, so the
    // result is { 2, 0, 1, 3 }.
    loaded.engineOrder = { 2, 2, 0, 9 };
    makeProcessor ({ makeRemnant (1), loaded });
    auto& p = *processor;
    // Starts the mix above the Remnant's maximum of 40 so that the load has something to lower.
    p.setGlobalMix (100.0f, true);
    p.applySoloStates ({ false, true, false, false }, true);
    ASSERT_EQ (hostEngineSwitches (p, "Solo"), (std::array<bool, 4> { false, true, false, false }));

    p.loadRemnant (1);

    EXPECT_EQ (p.getKeeperState(), KeeperState::liminal);
    EXPECT_EQ (p.getRemnantName(), "Remnant 2");
    EXPECT_EQ (p.getSoloStates(), (std::array<bool, 4> {}));
    EXPECT_EQ (hostEngineSwitches (p, "Solo"), (std::array<bool, 4> {}));
    EXPECT_EQ (hostEngineSwitches (p, "Bypass"), loaded.engineMuted);

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (p.isEngineMuted (i), loaded.engineMuted[static_cast<size_t> (i)]) << "engine " << i;

    EXPECT_EQ (p.getEngineOrder(), (std::array<int, 4> { 2, 0, 1, 3 }));
    EXPECT_FLOAT_EQ (hostParameterValue (p, "globalMix"), 40.0f) << "the Remnant's ceiling reaches the host";
}

TEST_F (KeeperRelay, HostOfferTriggerActsOnTheMessageThread)
{
    makeProcessor();
    auto& p = *processor;
    p.prepareToPlay (48000.0, 64);
    p.fracture();
    seedNextDecision (true);

    setHostParameter (p, "offer", 1.0f);
    auto block = makeNoise (2, 64, 3);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    // The block has seen the raised parameter by now but has only posted the offer, so the state
    // is still the one fracture() left.
    EXPECT_EQ (p.getKeeperState(), KeeperState::liminal) << "offered on the audio thread";

    p.deliverPostedMessages();
    EXPECT_EQ (p.getKeeperState(), KeeperState::deciding);

    clock->advanceBy (decisionDelay);
    EXPECT_EQ (p.getKeeper().getRemnants().size(), 1u);
    expectArchiveFileMatchesList();
}

TEST_F (KeeperRelay, HostRaisingFractureThenOfferGrowsTheArchiveOrLetsTheKeeperFallIdle)
{
    makeProcessor();
    auto& p = *processor;
    p.prepareToPlay (48000.0, 64);

    for (const bool preserve : { true, false })
    {
        SCOPED_TRACE (preserve ? "preserved" : "lost");
        // The previous round stops right after its decision, while the result may still be held.
        // Moving time on keeps that round's timers out of this one.
        clock->advanceBy (10000);
        const auto sizeBefore = p.getKeeper().getRemnants().size();

        setHostParameter (p, "fracture", 1.0f);
        runBlock();
        ASSERT_TRUE (p.canOffer());

        // Seeded only after the fracture has run, so that the next draw belongs to the decision.
        seedNextDecision (preserve);
        setHostParameter (p, "offer", 1.0f);
        runBlock();
        ASSERT_EQ (p.getKeeperState(), KeeperState::deciding);

        clock->advanceBy (decisionDelay);
        EXPECT_EQ (p.getKeeper().getRemnants().size(), sizeBefore + (preserve ? 1u : 0u));
        EXPECT_EQ (p.getKeeperState(), preserve ? KeeperState::liminal : KeeperState::idle);

        if (preserve)
            expectArchiveFileMatchesList();

        // The triggers act on a rise. Both must go back to 0 and a block must see them there, or
        // setting them to 1 in the next round would not count as a new edge.
        setHostParameter (p, "fracture", 0.0f);
        setHostParameter (p, "offer", 0.0f);
        runBlock();
    }
}

// With a single Remnant in the Archive the shuffle can only land on index 0, so no seed is needed.
// An index of -1 before delivery means that none has been chosen yet.
TEST_F (KeeperRelay, HostShuffleTriggerActsOnTheMessageThread)
{
    makeProcessor ({ makeRemnant (1) });
    auto& p = *processor;
    p.prepareToPlay (48000.0, 64);
    setHostParameter (p, "archiveShuffle", 1.0f);
    auto block = makeNoise (2, 64, 3);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    EXPECT_EQ (p.getKeeper().getCurrentRemnantIndex(), -1);

    p.deliverPostedMessages();
    EXPECT_EQ (p.getKeeper().getCurrentRemnantIndex(), 0);
    EXPECT_EQ (p.getKeeperState(), KeeperState::liminal);
}

TEST_F (KeeperRelay, WithoutMutePersistenceFractureEndsTheSoloAndTheHostFollows)
{
    auto remnant = makeRemnant (1);
    remnant.engineMuted = { true, false, false, false };
    makeProcessor ({ remnant });
    auto& p = *processor;
    p.loadRemnant (0);
    ASSERT_TRUE (p.isEngineMuted (0));
    p.setEngineSolo (2, true);
    p.setMutePersistence (false);
    // Fracturing without persistence clears the live mutes only. The loaded Remnant must keep its
    // own stored mutes, and the unchanged request count shows that nothing asked for the Archive
    // to be written again.
    const int archiveSavesBefore = p.getKeeper().getArchiveSaveRequests();

    p.fracture();

    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_FALSE (p.isEngineMuted (static_cast<int> (i))) << i;
        EXPECT_FLOAT_EQ (hostParameterValue (p, KalmorParameters::at (KalmorParameters::bypassOf (static_cast<int> (i))).id), 0.0f) << i;
        EXPECT_FLOAT_EQ (hostParameterValue (p, KalmorParameters::at (KalmorParameters::soloOf (static_cast<int> (i))).id), 0.0f) << i;
    }

    EXPECT_FALSE (p.isAnySoloActive());
    EXPECT_EQ (p.getKeeper().getRemnants()[0].engineMuted, (std::array<bool, 4> { true, false, false, false }));
    EXPECT_EQ (p.getKeeper().getArchiveSaveRequests(), archiveSavesBefore);
}

TEST_F (KeeperRelay, WithMutePersistenceMutesAndSolosStay)
{
    makeProcessor();
    auto& p = *processor;
    p.setEngineMuted (3, true);
    p.setEngineSolo (1, true);
    p.fracture();

    EXPECT_EQ (p.getSoloIndex(), 1);

    // Engine 3's own mute and the solo on engine 1 both stay in force, so engine 1 is the only one
    // that still sounds.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (p.isEngineMuted (static_cast<int> (i)), i != 1) << i;
}

TEST_F (KeeperRelay, AHostTriggerFracturesOnTheMessageThreadAndTheBlockSounds)
{
    makeProcessor();
    auto& p = *processor;
    p.prepareToPlay (48000.0, 512);
    // Both random sources are seeded, so the Fragment and the scatter, and with them the sound
    // level measured below, repeat from run to run.
    Access::chain (p).seedScatter (3);
    Access::keeper (p).getRandom().setSeed (2024);
    juce::MidiBuffer midi;

    setHostParameter (p, "fracture", 1.0f);
    auto first = makeNoise (2, 512, 1);
    p.processBlock (first, midi);
    EXPECT_EQ (p.getKeeperState(), KeeperState::idle) << "the block itself never fractures";

    p.deliverPostedMessages();
    ASSERT_EQ (p.getKeeperState(), KeeperState::liminal);

    double differenceEnergy = 0.0;

    for (int block = 0; block < 40; ++block)
    {
        auto buffer = makeNoise (2, 512, 100 + block);
        buffer.applyGain (0.5f);
        // Copied after the gain, so the difference is measured against exactly what the processor
        // receives.
        const auto input = buffer;
        p.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < 512; ++i)
            {
                const float y = buffer.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (y));
                ASSERT_LE (std::abs (y), 0.998f);
                differenceEnergy += static_cast<double> ((y - input.getSample (ch, i)) * (y - input.getSample (ch, i)));
            }
        }
    }

    // The sum covers 40 blocks of 2 channels and 512 samples, 40960 values, so passing needs a
    // mean squared difference of only about 0.000024. That is enough to tell live processing from
    // untouched input.
    EXPECT_GT (differenceEnergy, 1.0) << "the live Fragment changes the sound";
}

TEST (KeeperLifetime, PendingResolutionOfADestroyedProcessorDoesNothing)
{
    // The real clock: the processor goes on another thread while its offer is pending.
    auto processor = std::make_unique<KalmorAudioProcessor>();
    processor->fracture();
    bool resolved = false;
    processor->onOfferResolved = [&] (bool)
    { resolved = true; };

    processor->offerFragment();
    ASSERT_EQ (processor->getKeeperState(), KeeperState::deciding);

    // The processor is destroyed and the thread joined before the message loop runs, so the
    // pending decision comes due with its processor already gone.
    std::thread ([&]
                 { processor.reset(); })
        .join();

    // Waits 300 ms beyond the decision delay. With a shorter wait the flag could stay false merely
    // because the decision was not due yet.
    runMessageLoopFor (KalmorAudioProcessor::offerDecisionDelay + 300);
    EXPECT_FALSE (resolved);
}
