#pragma once

#include "keeper/KeeperClock.h"

#include <functional>
#include <vector>

/** A KeeperClock that only moves when a test moves it. Due callbacks run in due order
    (ties in scheduling order), on the thread that advances the clock. */
class ManualKeeperClock : public KeeperClock
{
public:
    juce::int64 nowMs() const override { return now; }
    void callAfter (int delayMs, std::function<void()> callback) override;
    void shutdown() override;

    /** Moves time forward, running every callback that falls due on the way; the clock
        reads each callback's due time while it runs. */
    void advanceBy (juce::int64 ms);

    /** Moves time without running anything, as when the message thread is late. */
    void moveTimeWithoutRunning (juce::int64 ms) { now += ms; }

    size_t numPending() const noexcept { return pending.size(); }

    /** A copy of the callback scheduled n-th among those pending (0 = earliest), to replay
        it later as a late timer would. */
    std::function<void()> copyOfPending (size_t n) const;

private:
    struct Pending
    {
        juce::int64 due;
        std::uint64_t sequence;
        std::function<void()> callback;
    };

    std::vector<Pending> pending;
    juce::int64 now = 1000;
    std::uint64_t nextSequence = 0;
    bool shutDown = false;
};
