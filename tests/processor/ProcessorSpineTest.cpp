/*
 * Drives a KalmorAudioProcessor one block at a time, without a host, and checks what the block
 * left behind. A typical test prepares the processor, moves parameters as a host would, calls
 * processBlock and then looks inside through Access or uiState. What the block posts for the
 * message thread waits until deliverPostedMessages is called by hand, so a test can look at the
 * pending flags before the delivery and at the result after it. Other tests work directly on the
 * mailbox and on the Fragment and Remnant records.
 */
#include "ProcessorTestSupport.h"
#include "processor/KalmorParameters.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

using Action = AudioThreadMailbox::Action;
using Access = KalmorProcessorTestAccess;

namespace
{
// Compares bit patterns instead of values: 0.0 and -0.0 count as different, and a NaN with the
// same bits counts as equal. The length comes from a, so b must have the channel and at least as
// many samples.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    return std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * static_cast<size_t> (a.getNumSamples())) == 0;
}

// The main set is used for both input and output. The ASSERT ends just this helper when the layout
// is refused; the calling test carries on with the layout it had, so a failure here can bring
// others after it.
void setLayout (KalmorAudioProcessor& p, const juce::AudioChannelSet& main, const juce::AudioChannelSet& sidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (main);
    layout.inputBuses.add (sidechain);
    layout.outputBuses.add (main);
    ASSERT_TRUE (p.setBusesLayout (layout));
}

// The buffer is as wide as the current layout's inputs, sidechain included, so call this after any
// layout change. The processed audio is thrown away: callers look at the state and the posted
// messages.
void runBlock (KalmorAudioProcessor& p, int samples = 64)
{
    auto buffer = makeNoise (p.getTotalNumInputChannels(), samples, 7);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

/** A play head that reports whatever the test sets. */
struct FakePlayHead : juce::AudioPlayHead
{
    // The position itself is present even for default info; a missing tempo is expressed by the
    // empty bpm inside it.
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};
} // namespace

// Checks in two stages: the table against ids written out here, then the processor's parameters
// against the table.
TEST (ProcessorParameters, HostSeesThirteenInDeclaredOrder)
{
    KalmorAudioProcessor p;
    const auto& table = KalmorParameters::table;

    // Hosts store automation and saved values under these ids, in this order.
    juce::StringArray ids;

    for (const auto& declaration : table)
        ids.add (declaration.id);

    // The ids are spelled out because the loop below compares the parameters with the table and
    // would follow a rename or a new order in it without failing.
    EXPECT_EQ (ids.joinIntoString (","),
               "fracture,offer,erosionBypass,erosionSolo,scatterBypass,scatterSolo,veilBypass,veilSolo,"
               "mirrorBypass,mirrorSolo,mutePersistence,globalMix,archiveShuffle");

    const auto& parameters = p.getParameters();
    // Must be an ASSERT, since the loop uses the parameter index to read the table.
    ASSERT_EQ (parameters.size(), static_cast<int> (table.size()));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& expected = table[static_cast<size_t> (i)];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        SCOPED_TRACE (expected.id);
        EXPECT_EQ (parameter->getParameterID(), expected.id);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getName (100), expected.name);

        const auto& range = parameter->getNormalisableRange();
        const bool isMix = expected.kind == KalmorParameters::Kind::percent;
        // Both sides are bools, so this demands a bool parameter for every kind but percent and
        // refuses one for percent.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr, ! isMix);
        EXPECT_EQ (isMix, juce::String (expected.id) == "globalMix");
        EXPECT_FLOAT_EQ (range.start, 0.0f);
        EXPECT_FLOAT_EQ (range.end, isMix ? 100.0f : 1.0f);
        EXPECT_FLOAT_EQ (range.interval, 1.0f);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);

        // Every default is off, except Mute Persistence (on without a settings file) and the
        // mix at 100.
        const bool onByDefault = isMix || juce::String (expected.id) == "mutePersistence";
        EXPECT_FLOAT_EQ (parameter->getDefaultValue(), onByDefault ? 1.0f : 0.0f);
        // getDefaultValue is normalised while the table holds real units: for the mix, 1.0
        // converts to 100.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), expected.defaultValue);
    }

    EXPECT_EQ (p.getBypassParameter(), nullptr);
}

// Checks the buses as constructed, then asks about layouts without applying them, so the rows do
// not affect one another.
TEST (ProcessorBuses, DeclaredBusesAndLayoutSupport)
{
    KalmorAudioProcessor p;

    // An ASSERT, because getBus returns null for a bus that does not exist and the lines below
    // dereference it.
    ASSERT_EQ (p.getBusCount (true), 2);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_FALSE (p.getBus (true, 1)->isEnabledByDefault());

    using Set = juce::AudioChannelSet;

    struct Case
    {
        Set in;
        // Empty means the layout has no second input bus at all, while Set::disabled() is a bus
        // that is there with no channels. Both have to be accepted.
        std::optional<Set> sidechain;
        Set out;
        bool supported;
    };

    // The rule behind the rows: main input and output must be the same set, mono or stereo, and
    // the sidechain may be absent, disabled, mono or stereo whatever the main width. Mono to
    // stereo is therefore refused, and so is an LCR sidechain.
    const Case cases[] = {
        { Set::stereo(), Set::disabled(), Set::stereo(), true },
        { Set::mono(), Set::disabled(), Set::mono(), true },
        { Set::stereo(), Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), Set::mono(), true },
        { Set::stereo(), std::nullopt, Set::stereo(), true },
        { Set::mono(), Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), Set::mono(), false },
        { Set::create5point1(), Set::disabled(), Set::create5point1(), false },
        { Set::stereo(), Set::createLCR(), Set::stereo(), false },
        { Set::disabled(), Set::disabled(), Set::disabled(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);

        if (c.sidechain.has_value())
            layout.inputBuses.add (*c.sidechain);

        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " / " << (c.sidechain ? c.sidechain->getDescription() : "none") << " -> " << c.out.getDescription();
    }
}

// Checks what prepareToPlay makes of odd values: a rate that is zero, negative or NaN falls back
// to 44100, and a block size below 1 becomes 1.
TEST (ProcessorPrepare, RatesAndBlockSizes)
{
    struct Case
    {
        double rate;
        int blockSize;
        double expectedRate;
        int expectedBlockSize;
        int expectedTransition;
    };

    // The transition lengths match 45 ms with a floor of 64 samples: 48000 gives 2160, 44100 gives
    // 1984.5 cut to 1984, and 1000 would give 45 and is raised to 64. The rows with an unusable
    // rate expect the floor too, not the 1984 that belongs to the fallback rate.
    const Case cases[] = {
        { 0.0, 512, 44100.0, 512, 64 },
        { -48000.0, 512, 44100.0, 512, 64 },
        { std::numeric_limits<double>::quiet_NaN(), 512, 44100.0, 512, 64 },
        { 48000.0, 512, 48000.0, 512, 2160 },
        { 1000.0, 512, 1000.0, 512, 64 },
        { 44100.0, 0, 44100.0, 1, 1984 },
        { 44100.0, -5, 44100.0, 1, 1984 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, block " + std::to_string (c.blockSize));
        KalmorAudioProcessor p;
        p.prepareToPlay (c.rate, c.blockSize);
        EXPECT_DOUBLE_EQ (Access::chain (p).getSampleRate(), c.expectedRate);
        EXPECT_EQ (Access::chain (p).getBlockSize(), c.expectedBlockSize);
        EXPECT_EQ (Access::chain (p).getTransitionLength(), c.expectedTransition);
        EXPECT_EQ (Access::chain (p).getDryBuffer().getNumChannels(), 2);
        // Sized by the corrected block size, so the rows asking for 0 or -5 samples expect a
        // buffer of one sample.
        EXPECT_EQ (Access::chain (p).getDryBuffer().getNumSamples(), c.expectedBlockSize);
    }
}

// Outside the liminal state the processor must hand back exactly the bits it was given, which
// rules out even a gain of 1 with rounding or a denormal flush.
TEST (ProcessorPassthrough, IdleIsBitExactForEveryLayoutAndBlockSize)
{
    using Set = juce::AudioChannelSet;

    struct Layout
    {
        Set main, sidechain;
    };

    const Layout layouts[] = {
        { Set::mono(), Set::disabled() },
        { Set::stereo(), Set::disabled() },
        { Set::stereo(), Set::stereo() },
        { Set::mono(), Set::stereo() },
    };

    for (const auto& layout : layouts)
    {
        KalmorAudioProcessor p;
        setLayout (p, layout.main, layout.sidechain);
        p.prepareToPlay (48000.0, 512);

        // The processor is prepared for 512, so 4096 is a block eight times longer than announced;
        // it must still pass through unchanged. One processor serves all sizes and states of a
        // layout.
        for (const int samples : { 1, 64, 511, 512, 4096 })
        {
            SCOPED_TRACE (layout.main.getDescription() + " + " + layout.sidechain.getDescription() + ", " + juce::String (samples));

            for (const auto state : { KeeperState::idle, KeeperState::fracturing, KeeperState::deciding })
            {
                KeeperTestAccess::setState (Access::keeper (p), state);
                auto buffer = makeNoise (p.getTotalNumInputChannels(), samples, samples);
                // processBlock works in place, so the input has to be copied first.
                const auto input = buffer;
                juce::MidiBuffer midi;
                p.processBlock (buffer, midi);

                // Covers the sidechain channels as well: with a mono main and a stereo sidechain,
                // channel 0 is the main and channels 1 and 2 must also come back untouched.
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    EXPECT_TRUE (sameSamples (buffer, input, ch)) << "channel " << ch;
            }
        }
    }
}

TEST (ProcessorHostParameters, TriggerEdges)
{
    KalmorAudioProcessor p;
    p.prepareToPlay (48000.0, 64);

    struct Step
    {
        float fracture, offer, shuffle;
        std::vector<Action> posted;
    };

    // Each row is one block; a trigger acts on 0 -> 1 only.
    const Step steps[] = {
        { 0, 0, 0, {} },
        { 1, 0, 0, { Action::fracture } },
        { 1, 0, 0, {} },
        { 1, 1, 0, { Action::offer } },
        { 0, 0, 1, { Action::archiveShuffle } },
        { 1, 1, 1, { Action::fracture, Action::offer } },
        { 0, 0, 0, {} },
        { 1, 1, 1, { Action::fracture, Action::offer, Action::archiveShuffle } },
    };

    // The rows run on one processor and depend on the values left by the row before, so inserting
    // or reordering rows changes what later ones should post.
    for (size_t i = 0; i < std::size (steps); ++i)
    {
        SCOPED_TRACE ("block " + std::to_string (i));
        setHostParameter (p, "fracture", steps[i].fracture);
        setHostParameter (p, "offer", steps[i].offer);
        setHostParameter (p, "archiveShuffle", steps[i].shuffle);
        runBlock (p);
        // Taking the actions also empties them, so a row sees its own block's posts. In row 3
        // Fracture is still held from row 1 and just Offer posts. Row 4 drops both, which arms
        // them again for row 5, where the shuffle held since row 4 stays silent. Several edges in
        // one block post in the order fracture, offer, shuffle.
        EXPECT_EQ (Access::takePostedActions (p), steps[i].posted);
    }
}

// The audio thread must not wait for the state lock, and a trigger that arrives while the lock is
// taken must not be lost.
TEST (ProcessorHostParameters, EdgeDuringBusyLockIsTakenUpLater)
{
    KalmorAudioProcessor p;
    p.prepareToPlay (48000.0, 64);
    // Lets the processor take over the initial parameter values, so the Fracture change below is a
    // true 0 to 1 edge.
    runBlock (p);

    setHostParameter (p, "fracture", 1.0f);

    // The message thread (here: another thread) holds the state lock for a while.
    std::atomic<bool> locked { false }, release { false };
    // A second thread is needed because a JUCE critical section is re-entrant: held by the test's
    // own thread, it would not keep processBlock out.
    std::thread holder ([&]
                        {
                            const juce::ScopedLock sl (p.getStateLock());
                            locked = true;
                            while (! release)
                                std::this_thread::yield(); });

    // Without this wait the block could run before the holder has the lock, and the edge would
    // post at once.
    while (! locked)
        std::this_thread::yield();

    // The lock is released further down, so a processBlock that waited for it would hang the test
    // here.
    runBlock (p);
    EXPECT_TRUE (Access::takePostedActions (p).empty());

    release = true;
    // Joining makes sure the lock is free again before the next block tries it.
    holder.join();

    runBlock (p);
    // The parameter has stayed at 1 all along, so the edge must still be open after the locked
    // block. It posts once, and the block after that posts nothing.
    EXPECT_EQ (Access::takePostedActions (p), std::vector<Action> { Action::fracture });
    runBlock (p);
    EXPECT_TRUE (Access::takePostedActions (p).empty());
}

TEST (ProcessorHostParameters, MutePersistenceAndBypassesReachTheProcessor)
{
    KalmorAudioProcessor p;
    p.prepareToPlay (48000.0, 64);

    // Mute Persistence is on by default, so 0 is the value that shows the change arriving.
    setHostParameter (p, "mutePersistence", 0.0f);
    setHostParameter (p, "scatterBypass", 1.0f);
    runBlock (p);

    EXPECT_FALSE (uiState (p).mutePersistence);
    EXPECT_TRUE (p.isEngineMuted (1));
    EXPECT_FALSE (p.isEngineMuted (0));
    // Nothing has been delivered yet, so the refresh asked for by the block is still waiting.
    EXPECT_TRUE (Access::uiRefreshPending (p));
}

// A bypass acts when its value changes, not for as long as it is on. The change made during the
// solo is used up there, which is why it has no effect once the solo ends.
TEST (ProcessorHostParameters, SoloHoldsMutesAgainstBypassAndRestoresThem)
{
    KalmorAudioProcessor p;
    p.prepareToPlay (48000.0, 64);

    setHostParameter (p, "scatterSolo", 1.0f);
    runBlock (p);

    // Engine 1 is Scatter; its solo shows up as mutes on the other three.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (p.isEngineMuted (i), i != 1) << i;

    // Erosion is already muted by the solo; its bypass changes nothing while the solo stands.
    setHostParameter (p, "erosionBypass", 1.0f);
    runBlock (p);
    EXPECT_TRUE (p.isEngineMuted (0));
    EXPECT_FALSE (p.isEngineMuted (1));

    // The mutes saved before the solo return: Erosion plays although its bypass is on.
    setHostParameter (p, "scatterSolo", 0.0f);
    runBlock (p);

    for (size_t i = 0; i < 4; ++i)
        EXPECT_FALSE (p.isEngineMuted (i)) << i;
}

// The ceiling wins over the host's value. When it does, the parameter is set back to the limited
// value on delivery, and that correction must not set off another one.
TEST (ProcessorGlobalMix, HostValueAboveCeilingIsLimitedAndResyncedOnce)
{
    struct Case
    {
        float ceiling;
        float hostValue;
        float expectedMix;
        bool expectResync;
        float expectedParameterAfterResync;
    };

    // A value equal to the ceiling, as in the 70 row, is not limited and needs no resync. A NaN
    // ceiling counts as 0, so the mix closes instead of turning into NaN.
    const Case cases[] = {
        { 40.0f, 90.0f, 40.0f, true, 40.0f },
        { 60.0f, 80.0f, 60.0f, true, 60.0f },
        { 100.0f, 30.0f, 30.0f, false, 30.0f },
        { 70.0f, 70.0f, 70.0f, false, 70.0f },
        // A merged ceiling is fractional while the parameter moves in whole steps.
        { 96.67f, 99.0f, 96.67f, true, 97.0f },
        { std::numeric_limits<float>::quiet_NaN(), 80.0f, 0.0f, true, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("ceiling " + std::to_string (c.ceiling) + ", host " + std::to_string (c.hostValue));
        KalmorAudioProcessor p;
        p.prepareToPlay (48000.0, 64);
        runBlock (p);
        // Clears whatever the first block posted, so the flags checked below come from this row's
        // change.
        p.deliverPostedMessages();

        Access::setGlobalMixCeiling (p, c.ceiling);
        setHostParameter (p, "globalMix", c.hostValue / 100.0f);
        runBlock (p);
        // The mix keeps the exact ceiling, 96.67 in the fractional row, while the parameter later
        // settles on the whole step 97.
        EXPECT_FLOAT_EQ (uiState (p).globalMix, c.expectedMix);
        EXPECT_EQ (Access::mixResyncPending (p), c.expectResync);

        // More host blocks before the delivery post nothing more.
        runBlock (p);
        runBlock (p);
        p.deliverPostedMessages();

        // Index 11 is globalMix in the declared order, counted from 0.
        auto* mixParameter = dynamic_cast<juce::AudioParameterFloat*> (p.getParameters()[11]);
        ASSERT_NE (mixParameter, nullptr);
        EXPECT_FLOAT_EQ (mixParameter->get(), c.expectedParameterAfterResync);

        // Settled: further blocks neither resync nor report.
        for (int i = 0; i < 5; ++i)
        {
            // The fractional row is the hard one: the parameter now reads 97, still above 96.67,
            // so simply comparing it with the ceiling would ask for a resync in every block.
            runBlock (p);
            EXPECT_FALSE (Access::mixResyncPending (p)) << "block " << i;
            EXPECT_FALSE (Access::uiRefreshPending (p)) << "block " << i;
        }

        EXPECT_TRUE (std::isfinite (uiState (p).globalMix));
    }
}

TEST (ProcessorGlobalMix, TinyHostChangesAreIgnored)
{
    KalmorAudioProcessor p;
    p.prepareToPlay (48000.0, 64);
    runBlock (p);
    p.deliverPostedMessages();

    auto* mixParameter = dynamic_cast<juce::AudioParameterFloat*> (p.getParameters()[11]);
    ASSERT_NE (mixParameter, nullptr);
    // With a step of 1 this snaps back to 100, the default, so the processor should see no change
    // worth reporting.
    mixParameter->setValueNotifyingHost (0.999995f); // 99.9995 before snapping
    runBlock (p);
    EXPECT_FALSE (Access::uiRefreshPending (p));
    EXPECT_FLOAT_EQ (uiState (p).globalMix, 100.0f);
}

// Many requests before a delivery give one callback, and a request made from inside the callback
// waits for the next delivery.
TEST (ProcessorNotices, CoalescedAndRedeliveredFromInsideTheCallback)
{
    KalmorAudioProcessor p;
    int calls = 0;
    p.onStateChanged = [&]
    {
        // The pending flag has to be cleared before the callback runs; cleared afterwards, it
        // would wipe out this new request. Asking on the first call alone lets the deliveries
        // settle.
        if (++calls == 1)
            p.requestUiRefresh();
    };

    for (int i = 0; i < 100; ++i)
        p.requestUiRefresh();

    p.deliverPostedMessages();
    // Still 1: the request from inside the callback must not be served by the same delivery, or a
    // callback that keeps asking would never let it return.
    EXPECT_EQ (calls, 1);

    p.deliverPostedMessages();
    EXPECT_EQ (calls, 2);

    p.deliverPostedMessages();
    EXPECT_EQ (calls, 2);

    // Without an editor a notice clears its flag and calls nothing.
    p.onStateChanged = nullptr;
    p.requestUiRefresh();
    p.deliverPostedMessages();
    EXPECT_FALSE (Access::uiRefreshPending (p));
}

// Shutdown also discards what was posted before it, so a late deliver call reaches neither of the
// receiver's methods.
TEST (ProcessorMailbox, NothingIsDeliveredAfterShutdown)
{
    struct Recorder : AudioThreadMailbox::Receiver
    {
        void handlePostedAction (AudioThreadMailbox::Action a) override { actions.push_back (a); }
        void deliverPendingNotices() override { ++notices; }
        std::vector<AudioThreadMailbox::Action> actions;
        int notices = 0;
    };

    // Declared before the mailbox so that it is destroyed after it; the mailbox calls back into
    // it.
    Recorder recorder;
    AudioThreadMailbox mailbox (recorder);
    mailbox.post (Action::offer);
    mailbox.post (Action::fracture);
    mailbox.deliver();
    EXPECT_EQ (recorder.actions, (std::vector<Action> { Action::offer, Action::fracture }));
    EXPECT_EQ (recorder.notices, 1);

    // Posted while the mailbox still works, to show that shutdown drops waiting actions too. The
    // counts below stay at the values of the first delivery.
    mailbox.post (Action::archiveShuffle);
    mailbox.shutdown();
    mailbox.deliver();
    EXPECT_EQ (recorder.actions.size(), 2u);
    EXPECT_EQ (recorder.notices, 1);
}

// When nobody delivers, the queue fills up and later actions are folded into a compact record,
// which is delivered after the queued ones.
TEST (ProcessorMailbox, AFullQueueFoldsIntoACatchUpAndLosesNothing)
{
    struct Recorder : AudioThreadMailbox::Receiver
    {
        void handlePostedAction (AudioThreadMailbox::Action a) override { actions.push_back (a); }
        void deliverPendingNotices() override {}
        std::vector<AudioThreadMailbox::Action> actions;
    };

    Recorder recorder;
    AudioThreadMailbox mailbox (recorder);

    // Far more than the queue holds, with nobody delivering: posting never blocks.
    constexpr int offers = 1000;

    for (int i = 0; i < offers; ++i)
        mailbox.post (Action::offer);

    // What comes after the queue filled up: each Keeper action once, each toggle by whether it
    // was pressed an odd number of times, and the last momentary solo.
    const Action overflow[] = { Action::liveToggleMuteVeil, Action::fracture, Action::liveToggleMorph, Action::liveToggleMuteVeil, Action::liveSoloErosion, Action::liveToggleMuteVeil, Action::liveToggleMorph, Action::fracture, Action::liveReleaseSolo, Action::archiveShuffle };

    // Traced through the folding: Veil's mute is toggled three times and leaves one toggle, morph
    // twice and leaves none, two fractures become one, and the release replaces the Erosion solo
    // before it.
    for (const auto action : overflow)
        mailbox.post (action);

    mailbox.deliver();

    // The queue's offers in order, then the catch-up: the overflowed offers folded into one
    // more, and the toggles before the solo that came after them.
    const auto firstOther = std::find_if (recorder.actions.begin(), recorder.actions.end(), [] (Action a)
                                          { return a != Action::offer; });
    // The leading offers are those that fitted in the queue. Their number is the queue's own
    // affair, so the checks just ask for some but not all of the 1000.
    const auto queuedOffers = std::distance (recorder.actions.begin(), firstOther);
    EXPECT_GT (queuedOffers, 0);
    EXPECT_LT (queuedOffers, offers);

    const std::vector<Action> catchUp (firstOther, recorder.actions.end());
    // The folded actions come in a fixed order, not the order of posting. Fracture leads, which is
    // what lets the search above tell the folded offer from the queued ones.
    EXPECT_EQ (catchUp, (std::vector<Action> { Action::fracture, Action::offer, Action::archiveShuffle, Action::liveToggleMuteVeil, Action::liveReleaseSolo }));

    // Delivered, the queue carries actions in order again.
    recorder.actions.clear();
    mailbox.post (Action::offer);
    mailbox.post (Action::fracture);
    mailbox.deliver();
    EXPECT_EQ (recorder.actions, (std::vector<Action> { Action::offer, Action::fracture }));
}
// A tempo that is missing, not finite, zero or negative becomes 120 in the three engines that take
// one.
TEST (ProcessorTempo, NonFiniteOrMissingHostTempoLeavesSensibleValues)
{
    struct Case
    {
        std::optional<double> bpm;
        double expected;
    };

    const Case cases[] = {
        { 90.0, 90.0 },
        { std::nullopt, 120.0 },
        { std::numeric_limits<double>::quiet_NaN(), 120.0 },
        { std::numeric_limits<double>::infinity(), 120.0 },
        { -30.0, 120.0 },
        { 0.0, 120.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpm ? std::to_string (*c.bpm) : "none");
        KalmorAudioProcessor p;
        FakePlayHead playHead;
        playHead.info.setBpm (c.bpm ? juce::Optional<double> (*c.bpm) : juce::nullopt);
        // Every row also carries a NaN position, so even the valid 90 must get through beside it.
        playHead.info.setPpqPosition (std::numeric_limits<double>::quiet_NaN());
        p.setPlayHead (&playHead);
        p.prepareToPlay (48000.0, 64);
        // Puts the processor in the state whose output the passthrough test does not expect to
        // equal its input.
        KeeperTestAccess::setState (Access::keeper (p), KeeperState::liminal);
        runBlock (p);

        EXPECT_DOUBLE_EQ (Access::chain (p).getScatter().getTempo(), c.expected);
        EXPECT_DOUBLE_EQ (Access::chain (p).getVeil().getTempo(), c.expected);
        EXPECT_DOUBLE_EQ (Access::chain (p).getMirror().getTempo(), c.expected);
        // The play head is declared after the processor and so is destroyed first; without this
        // the processor would be left with a dangling pointer.
        p.setPlayHead (nullptr);
    }
}

TEST (ProcessorQueries, EnginesAtMaxAndProgramNames)
{
    KalmorAudioProcessor p;
    auto& f = KeeperTestAccess::fragment (Access::keeper (p));
    f[Fragment::erosionIntensity] = 100.0f;
    f[Fragment::scatterIntensity] = 99.99f;
    f[Fragment::ruptureIntensity] = 250.0f;
    f[Fragment::mirrorIntensity] = std::numeric_limits<float>::quiet_NaN();
    // Counts 100 and the unclamped 250. 99.99 falls short, and a NaN must not count.
    EXPECT_EQ (p.countEnginesAtMax(), 2);
    // There is one program, yet an index beyond it must still return the name.
    EXPECT_EQ (p.getProgramName (5), "Default");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_FALSE (p.isVelthar());
}

// NaN becomes 0 and the infinities go to the nearest end of 0 to 100. NaN needs its own care
// because every ordered comparison with it is false, so a plain range check can let it through.
TEST (FragmentRecord, ClampIsNaNSafe)
{
    Fragment f;
    f[0] = -5.0f;
    f[1] = 250.0f;
    f[2] = std::numeric_limits<float>::quiet_NaN();
    f[3] = std::numeric_limits<float>::infinity();
    f[4] = -std::numeric_limits<float>::infinity();
    f[5] = 42.5f;
    f.clampParameters();

    const float expected[] = { 0.0f, 100.0f, 0.0f, 100.0f, 0.0f, 42.5f };

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (f[i], expected[i]) << i;
}

// Clamping a Remnant corrects its fragment's parameters and leaves the mix ceiling, the mutes and
// the engine order as they were.
TEST (RemnantRecord, DefaultsAndClampLeaveMetadataAlone)
{
    Remnant r;
    EXPECT_EQ (r.collection, "DEFAULT");
    EXPECT_FLOAT_EQ (r.maxMix, 100.0f);
    EXPECT_EQ (r.engineOrder, (std::array<int, 4> { 0, 1, 2, 3 }));
    EXPECT_EQ (r.engineMuted, (std::array<bool, 4> {}));
    EXPECT_FALSE (r.fragment.valid);
    EXPECT_FALSE (r.invalid);

    r.fragment[Fragment::erosionDrive] = -5.0f;
    r.fragment[Fragment::mirrorMix] = 250.0f;
    // These three differ from the defaults, so a clamp that reset them would be noticed.
    r.maxMix = 40.0f;
    r.engineMuted[2] = true;
    r.engineOrder = { 3, 2, 1, 0 };
    r.clampParameters();

    EXPECT_EQ (r.fragment[Fragment::erosionDrive], 0.0f);
    EXPECT_EQ (r.fragment[Fragment::mirrorMix], 100.0f);
    EXPECT_FLOAT_EQ (r.maxMix, 40.0f);
    EXPECT_TRUE (r.engineMuted[2]);
    EXPECT_EQ (r.engineOrder, (std::array<int, 4> { 3, 2, 1, 0 }));
}

// Counts heap allocations around processBlock in the situations most likely to cause one:
// parameter edges, the liminal state and a new layout.
TEST (ProcessorRealTime, BlocksDoNotAllocate)
{
    KalmorAudioProcessor p;
    p.prepareToPlay (48000.0, 512);

    // Buffers are made before any probe exists, so their own memory is not counted.
    auto stereo = makeNoise (2, 512, 1);
    juce::MidiBuffer midi;
    p.processBlock (stereo, midi); // first block: takes over restored parameter values

    {
        const kalmor::test::AllocationProbe probe;
        p.processBlock (stereo, midi); // idle
        EXPECT_EQ (probe.count(), 0) << "idle";
    }

    // Set outside the probe, because the cost of changing a parameter is not what is measured
    // here; the block that reacts to the change is.
    setHostParameter (p, "fracture", 1.0f);
    setHostParameter (p, "erosionSolo", 1.0f);
    setHostParameter (p, "globalMix", 0.5f);
    {
        const kalmor::test::AllocationProbe probe;
        p.processBlock (stereo, midi); // edges, a solo and a mix change
        EXPECT_EQ (probe.count(), 0) << "parameter edges";
    }

    KeeperTestAccess::setState (Access::keeper (p), KeeperState::liminal);
    {
        const kalmor::test::AllocationProbe probe;
        // The solo and the half mix set above are still in force, so this block runs with them.
        p.processBlock (stereo, midi);
        EXPECT_EQ (probe.count(), 0) << "liminal";
    }

    // A layout change is handled in prepareToPlay; the blocks after it do not allocate.
    p.releaseResources();
    setLayout (p, juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo());
    p.prepareToPlay (44100.0, 256);
    // Three channels: one for the mono main and two for the stereo sidechain.
    auto monoWithSidechain = makeNoise (3, 256, 2);
    {
        const kalmor::test::AllocationProbe probe;
        p.processBlock (monoWithSidechain, midi);
        // This switch lies inside the probe, so it counts towards the zero as well, together with
        // the blocks before and after it.
        KeeperTestAccess::setState (Access::keeper (p), KeeperState::idle);
        p.processBlock (monoWithSidechain, midi);
        EXPECT_EQ (probe.count(), 0) << "after layout change";
    }
}
