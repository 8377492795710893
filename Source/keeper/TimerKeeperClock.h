#pragma once

#include "KeeperClock.h"

#include <atomic>
#include <memory>

/** KeeperClock on the steady clock and JUCE's one-shot timers.

    Each delayed call is a JUCE one-shot timer that owns itself, so nothing here is ever
    deleted from under the timer thread. The calls share a lifeline with the clock: a call
    runs its callback only while the lifeline is alive, and holds the lifeline's lock
    while it does. shutdown() takes that lock and marks the lifeline dead, so it waits for
    a callback in progress and no later one runs, even when the owner is destroyed on a
    thread other than the message thread. Timers still pending after shutdown fire later
    and do nothing.
*/
class TimerKeeperClock : public KeeperClock
{
public:
    TimerKeeperClock();
    ~TimerKeeperClock() override;

    juce::int64 nowMs() const override;
    void callAfter (int delayMs, std::function<void()> callback) override;
    void shutdown() override;

private:
    struct Lifeline
    {
        juce::CriticalSection lock;
        std::atomic<bool> alive { true }; // written under lock, read without it by callAfter
    };

    std::shared_ptr<Lifeline> lifeline;

    JUCE_DECLARE_NON_COPYABLE (TimerKeeperClock)
};
