#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

/** The Keeper's sense of time: a monotonic millisecond clock and one-shot delayed calls.

    The offer's resolution and the end of the result hold are the only delays in the
    Keeper; both go through this seam, so the real build runs them on JUCE timers while
    tests drive time by hand and never sleep.

    Threads: nowMs() from any thread. callAfter() on the message thread. The callback runs
    on the message thread (or, for a manual clock, on the thread that advances it). After
    shutdown() returns no callback starts, and none is still running; shutdown() may be
    called from any thread, including while a callback runs on the message thread.
*/
class KeeperClock
{
public:
    virtual ~KeeperClock() = default;

    /** Milliseconds on a 64-bit monotonic clock: never wraps, never goes back. */
    virtual juce::int64 nowMs() const = 0;

    /** Runs the callback once, about delayMs (>= 0) from now, unless the clock is shut
        down first. */
    virtual void callAfter (int delayMs, std::function<void()> callback) = 0;

    /** Cancels every pending callback and waits for one that is running to return. */
    virtual void shutdown() = 0;

    /** The real clock: steady time and JUCE timers on the message thread. */
    static std::unique_ptr<KeeperClock> createMessageThreadClock();
};
