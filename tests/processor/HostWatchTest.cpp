#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using Access = KalmorProcessorTestAccess;

namespace
{
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * static_cast<size_t> (a.getNumSamples())) != 0)
            return false;

    return true;
}

void runBypassed (KalmorAudioProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, 1.0f), 0);
    p.processBlockBypassed (buffer, midi);
}

void runProcessed (KalmorAudioProcessor& p)
{
    auto buffer = makeNoise (2, 64, 3);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}
} // namespace

TEST (HostBypass, PassesAudioThroughAndReportsEachEntryAndExitOnce)
{
    KalmorAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.setLivePerformanceMode (true);
    KeeperTestAccess::makeLive (Access::keeper (p), typicalFragment());

    // Identical channels move the meter well away from 0 before the bypass.
    for (int b = 0; b < 20; ++b)
    {
        auto correlated = makeNoise (2, 256, b);
        correlated.copyFrom (1, 0, correlated, 0, 0, 256);
        juce::MidiBuffer none;
        p.processBlock (correlated, none);
    }

    ASSERT_GT (p.getStereoCorrelation(), 0.5f);
    Access::clearUiRefreshPending (p);

    auto buffer = makeNoise (2, 256, 11);
    const auto input = buffer;
    runBypassed (p, buffer);

    EXPECT_TRUE (sameSamples (buffer, input));
    EXPECT_TRUE (p.isHostBypassed());
    EXPECT_EQ (p.getStereoCorrelation(), 0.0f);
    EXPECT_GT (Access::lastProcessBlockTime (p), 0);
    EXPECT_TRUE (Access::uiRefreshPending (p));
    EXPECT_TRUE (Access::takePostedActions (p).empty()) << "MIDI is ignored while bypassed";

    // Staying bypassed reports nothing more.
    Access::clearUiRefreshPending (p);
    runBypassed (p, buffer);
    EXPECT_FALSE (Access::uiRefreshPending (p));

    // The first processed block ends the bypass and reports once.
    runProcessed (p);
    EXPECT_FALSE (p.isHostBypassed());
    EXPECT_TRUE (Access::uiRefreshPending (p));

    Access::clearUiRefreshPending (p);
    runProcessed (p);
    EXPECT_FALSE (Access::uiRefreshPending (p));
}

TEST (HostBypass, NotifiesTheEditorThroughTheCoalescedNotice)
{
    KalmorAudioProcessor p;
    int notices = 0;
    p.onStateChanged = [&notices]
    { ++notices; };

    auto buffer = makeNoise (2, 64, 5);
    runBypassed (p, buffer);
    runBypassed (p, buffer);
    p.deliverPostedMessages();
    EXPECT_EQ (notices, 1);

    runProcessed (p);
    p.deliverPostedMessages();
    EXPECT_EQ (notices, 2);
}

TEST (HostStall, VerdictTable)
{
    constexpr juce::int64 last = 100000;

    struct Case
    {
        const char* what;
        bool playing;
        bool bypassed;
        bool suspended;
        juce::int64 lastBlock;
        juce::int64 now;
        bool stalled;
    };

    const Case cases[] = {
        { "playing, fresh block", true, false, false, last, last + 100, false },
        { "playing, exactly 500 ms", true, false, false, last, last + 500, false },
        { "playing, 501 ms", true, false, false, last, last + 501, true },
        { "stopped, no blocks for long", false, false, false, last, last + 60000, false },
        { "bypassed excludes a stall", true, true, false, last, last + 60000, false },
        { "bypassed and suspended", true, true, true, last, last + 10, false },
        { "suspended while playing", true, false, true, last, last + 10, true },
        { "suspended while stopped", false, false, true, last, last + 10, false },
        { "no block yet, playing", true, false, false, 0, 60000, false },
        { "no block yet, suspended and playing", true, false, true, 0, 60000, true },
        { "counter wrapped", true, false, false, 4294967000LL, 200, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KalmorAudioProcessor p;

        if (c.bypassed)
        {
            auto buffer = makeNoise (2, 16, 1);
            runBypassed (p, buffer);
        }

        p.suspendProcessing (c.suspended);
        Access::setHostPlaying (p, c.playing);
        Access::setLastProcessBlockTime (p, c.lastBlock);

        EXPECT_EQ (Access::updateHostStallStateAt (p, c.now), c.stalled) << "a change is reported";
        EXPECT_EQ (Access::hostStalled (p), c.stalled);
        EXPECT_FALSE (Access::updateHostStallStateAt (p, c.now)) << "the same verdict is no change";
        EXPECT_EQ (p.isHostBypassed(), c.stalled || c.bypassed);
    }
}

TEST (HostStall, EndedByTheStallTestOrByTheNextBlock)
{
    KalmorAudioProcessor p;
    Access::setHostPlaying (p, true);
    Access::setLastProcessBlockTime (p, 1000);

    ASSERT_TRUE (Access::updateHostStallStateAt (p, 2000));
    EXPECT_TRUE (p.isHostBypassed());

    // The host stops: the test itself lifts the stall.
    Access::setHostPlaying (p, false);
    EXPECT_TRUE (Access::updateHostStallStateAt (p, 2100));
    EXPECT_FALSE (p.isHostBypassed());

    // A processed block ends a stall and reports it.
    Access::setHostPlaying (p, true);
    ASSERT_TRUE (Access::updateHostStallStateAt (p, 3000));
    Access::clearUiRefreshPending (p);
    runProcessed (p);
    EXPECT_FALSE (Access::hostStalled (p));
    EXPECT_TRUE (Access::uiRefreshPending (p));

    // So does a bypassed block, which enters the bypass in its place.
    Access::setHostPlaying (p, true);
    Access::setLastProcessBlockTime (p, 1000);
    ASSERT_TRUE (Access::updateHostStallStateAt (p, 3000));
    Access::clearUiRefreshPending (p);
    auto buffer = makeNoise (2, 16, 2);
    runBypassed (p, buffer);
    EXPECT_FALSE (Access::hostStalled (p));
    EXPECT_TRUE (Access::bypassedByHost (p));
    EXPECT_TRUE (Access::uiRefreshPending (p));
}

TEST (HostStall, RealClockAfterARecentBlockIsNotStalled)
{
    KalmorAudioProcessor p;
    runProcessed (p);
    Access::setHostPlaying (p, true);
    EXPECT_FALSE (p.updateHostStallState());
    EXPECT_FALSE (p.isHostBypassed());
}

TEST (HostStall, SmallBlocksKeepTheHeartbeatFresh)
{
    KalmorAudioProcessor p;
    p.prepareToPlay (48000.0, 32);

    // As if the last stamp were long ago: 16 blocks of 32 samples (about 11 ms of audio) must
    // stamp again, however seldom small blocks read the clock.
    Access::setLastProcessBlockTime (p, 1);

    for (int b = 0; b < 16; ++b)
    {
        auto buffer = makeNoise (2, 32, b);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }

    EXPECT_GT (Access::lastProcessBlockTime (p), 1);
    Access::setHostPlaying (p, true);
    EXPECT_FALSE (p.updateHostStallState());
    EXPECT_FALSE (p.isHostBypassed());
}
