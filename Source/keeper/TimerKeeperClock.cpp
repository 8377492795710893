#include "TimerKeeperClock.h"

#include <juce_events/juce_events.h>

#include <chrono>

TimerKeeperClock::TimerKeeperClock()
    : lifeline (std::make_shared<Lifeline>())
{
}

TimerKeeperClock::~TimerKeeperClock()
{
    shutdown();
}

juce::int64 TimerKeeperClock::nowMs() const
{
    using namespace std::chrono;
    return static_cast<juce::int64> (duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count());
}

void TimerKeeperClock::callAfter (int delayMs, std::function<void()> callback)
{
    // Read without the lock: a caller may hold locks of its own that a running callback
    // takes after the lifeline's.
    if (! lifeline->alive.load())
        return;

    juce::Timer::callAfterDelay (juce::jmax (0, delayMs), [life = lifeline, call = std::move (callback)]
                                 {
                                     const juce::ScopedLock sl (life->lock);

                                     if (life->alive)
                                         call(); });
}

void TimerKeeperClock::shutdown()
{
    const juce::ScopedLock sl (lifeline->lock);
    lifeline->alive = false;
}
