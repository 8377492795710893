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

/** A play head that reports the transport playing. */
struct PlayingHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        return info;
    }
};

// The watch's clock in the tests below: what the test sets.
juce::int64 fakeNow = 0;

juce::int64 fakeClock() noexcept
{
    return fakeNow;
}

/** Prepares the watch for 48 kHz and runs its first block at the given time. */
void firstBlockAt (HostWatch& watch, juce::int64 now, int samples, bool playing)
{
    watch.prepare (48000.0);
    fakeNow = now;
    watch.blockProcessed (samples, playing);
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
    EXPECT_GT (Access::hostWatch (p).getLastBlockTime(), 0);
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
        // The host's last block, processed (recording whether it played), then perhaps bypassed;
        // a reading of 0 stands for no block yet.
        HostWatch watch (fakeClock);
        firstBlockAt (watch, c.lastBlock, 256, c.playing);

        if (c.bypassed)
            watch.bypassedBlock();

        fakeNow = c.now;
        EXPECT_EQ (watch.updateStall (c.suspended), c.stalled) << "a change is reported";
        EXPECT_EQ (watch.isStalled(), c.stalled);
        EXPECT_FALSE (watch.updateStall (c.suspended)) << "the same verdict is no change";
        EXPECT_EQ (watch.isBypassedOrStalled(), c.stalled || c.bypassed);
    }
}

TEST (HostStall, LiftedWhenTheHostStopsOrSendsABlock)
{
    HostWatch watch (fakeClock);
    firstBlockAt (watch, 1000, 256, true);

    fakeNow = 2000;
    ASSERT_TRUE (watch.updateStall (false));
    EXPECT_TRUE (watch.isBypassedOrStalled());

    // The host stops at its next block: that block ends the stall and reports it, and the
    // test finds no stall afterwards however long no block comes.
    EXPECT_TRUE (watch.blockProcessed (256, false));
    EXPECT_EQ (watch.getLastBlockTime(), 2000) << "the block that ends a stall stamps";
    fakeNow = 60000;
    EXPECT_FALSE (watch.updateStall (false));
    EXPECT_FALSE (watch.isBypassedOrStalled());

    // A bypassed block ends a stall and enters the bypass, reporting once.
    watch.blockProcessed (256, true);
    fakeNow = 70000;
    ASSERT_TRUE (watch.updateStall (false));
    fakeNow = 70500;
    EXPECT_TRUE (watch.bypassedBlock());
    EXPECT_EQ (watch.getLastBlockTime(), 70500) << "a bypassed block stamps too";
    EXPECT_FALSE (watch.isStalled());
    EXPECT_TRUE (watch.isBypassed());
    EXPECT_FALSE (watch.bypassedBlock()) << "staying bypassed is no change";
}

TEST (HostStall, SmallBlocksKeepTheHeartbeatFresh)
{
    HostWatch watch (fakeClock);
    firstBlockAt (watch, 1, 32, true);

    // 16 blocks of 32 samples (about 11 ms of audio) must stamp again, however seldom small
    // blocks read the clock.
    fakeNow = 100000;

    for (int b = 0; b < 16; ++b)
        watch.blockProcessed (32, true);

    EXPECT_EQ (watch.getLastBlockTime(), 100000);
    EXPECT_FALSE (watch.updateStall (false));
}

TEST (HostStall, TheProcessorJudgesByItsBlocksAndTheHostsSuspension)
{
    KalmorAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    PlayingHead head;
    p.setPlayHead (&head);

    // A recent block while playing is no stall on the real clock.
    runProcessed (p);
    EXPECT_FALSE (p.updateHostStallState());
    EXPECT_FALSE (p.isHostBypassed());

    // A host that suspends processing while playing has stalled us.
    p.suspendProcessing (true);
    ASSERT_TRUE (p.updateHostStallState());
    EXPECT_TRUE (p.isHostBypassed());

    // Its next block ends the stall and reports it.
    p.suspendProcessing (false);
    Access::clearUiRefreshPending (p);
    runProcessed (p);
    EXPECT_FALSE (p.isHostBypassed());
    EXPECT_TRUE (Access::uiRefreshPending (p));

    // So does a bypassed block, which enters the bypass in its place.
    p.suspendProcessing (true);
    ASSERT_TRUE (p.updateHostStallState());
    p.suspendProcessing (false);
    Access::clearUiRefreshPending (p);
    auto buffer = makeNoise (2, 16, 2);
    runBypassed (p, buffer);
    EXPECT_TRUE (p.isHostBypassed());
    EXPECT_TRUE (Access::uiRefreshPending (p));
    EXPECT_FALSE (p.updateHostStallState()) << "a bypass is never a stall";

    p.setPlayHead (nullptr);
}
