#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

// JUCE's own step of the Linux message loop; tests without a modal loop pump it by hand.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using Access = KalmorProcessorTestAccess;

// Built with -DKALMOR_SANITIZE=thread and run with --gtest_filter=*Concurrency*, this is
// where ThreadSanitizer looks for races between the message thread and the audio thread.
TEST (ProcessorConcurrency, MessageThreadOperationsRaceTheAudioThread)
{
    KalmorAudioProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (48000.0, 256);
    Access::keeper (p).getRandom().setSeed (31);

    Remnant remnant;
    remnant.fragment = typicalFragment();
    remnant.name = "Ember";
    remnant.date = "1 Jan 2026";
    remnant.time = "1:00:00am";
    remnant.maxMix = 60.0f;
    KeeperTestAccess::remnants (Access::keeper (p)).push_back (remnant);
    KeeperTestAccess::makeCurrent (Access::keeper (p), 0, true);
    KeeperTestAccess::fragment (Access::keeper (p)) = remnant.fragment;
    KeeperTestAccess::setState (Access::keeper (p), KeeperState::liminal);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> allFinite { true };

    // The host: automation on its audio thread, then the block.
    std::thread audio ([&]
                       {
                           auto buffer = makeNoise (4, 256, 5);
                           juce::MidiBuffer midi;
                           int n = 0;

                           while (! stop.load())
                           {
                               setHostParameter (p, "fracture", (n / 3) % 2 == 0 ? 1.0f : 0.0f);
                               setHostParameter (p, "erosionBypass", (n / 7) % 2 == 0 ? 1.0f : 0.0f);
                               setHostParameter (p, "veilSolo", (n / 11) % 2 == 0 ? 1.0f : 0.0f);
                               setHostParameter (p, "mutePersistence", (n / 13) % 2 == 0 ? 1.0f : 0.0f);
                               setHostParameter (p, "globalMix", static_cast<float> (n % 100) / 100.0f);

                               auto block = buffer;
                               p.processBlock (block, midi);

                               for (int ch = 0; ch < 2; ++ch)
                                   for (int i = 0; i < block.getNumSamples(); ++i)
                                       if (! std::isfinite (block.getSample (ch, i)))
                                           allFinite = false;

                               ++n;
                               blocks = n;
                           } });

    int reports = 0;
    p.onStateChanged = [&reports]
    { ++reports; };

    while (blocks.load() == 0)
        std::this_thread::yield();

    // The message thread: every setter, Fracture, the queries and the mailbox's deliveries.
    for (int i = 0; i < 2000; ++i)
    {
        const int e = i % 4;
        const bool on = (i / 4) % 2 == 0;

        p.fracture();
        p.setGlobalMix (static_cast<float> ((i * 37) % 120), i % 3 == 0);
        p.beginGlobalMixGesture();
        p.endGlobalMixGesture();
        p.setDeltaMode (on);
        p.setMorphMode (i % 5 == 0);
        p.setLivePerformanceMode (i % 6 == 0);
        p.setLiveMidiMappings ({ 36 + e, 37 }, { 1 + e });
        p.setMutePersistence (i % 9 != 0);
        p.setOrderLock (i % 4 != 0);
        p.setEngineOrder ({ e, (e + 1) % 4 });
        p.shuffleEngineOrder();

        if (i % 10 == 0)
            p.resetEngineOrder();

        p.setEngineMuted (e, on);
        p.storeMutesInCurrentRemnant (e + 2);
        p.setEngineSolo ((e + 1) % 4, ! on);
        p.applySoloStates ({ false, on, false, ! on }, i % 2 == 0);
        p.pulseFractureParameter();
        p.pulseOfferParameter();
        p.pulseArchiveShuffleParameter();
        p.requestUiRefresh();

        juce::ignoreUnused (p.canOffer(), p.countEnginesAtMax(), p.getRemnantName(), p.getSoloStates(), p.getEngineOrder(), p.getSoloIndex(), p.isAnySoloActive(), p.isEngineMuted (e));
        p.deliverPostedMessages();
    }

    // Let the audio thread run at least a few blocks against the final state.
    const int seen = blocks.load();

    while (blocks.load() < seen + 10)
        std::this_thread::yield();

    stop = true;
    audio.join();

    // An Offer near the end leaves the Keeper's decision (2.6 s), then its result hold (2.3 s),
    // pending on JUCE timers, which are freed only when they fire: let them all run, so the leak
    // checker sees none.
    auto markerRan = std::make_shared<std::atomic<bool>> (false);
    juce::Timer::callAfterDelay (5200, [markerRan]
                                 { *markerRan = true; });

    for (const auto end = juce::Time::getMillisecondCounterHiRes() + 20000.0; ! *markerRan && juce::Time::getMillisecondCounterHiRes() < end;)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    EXPECT_TRUE (markerRan->load());
    EXPECT_TRUE (allFinite.load());
    EXPECT_GT (blocks.load(), 10);
    std::printf ("%d blocks ran against 2000 rounds of message-thread operations\n", blocks.load());
    EXPECT_GT (reports, 0);
}
