/*
 * Checks the real timer clock against a live JUCE message loop that the test thread pumps by hand.
 * Callbacks run inside that pumping, so a test decides when one can fire by choosing when it
 * pumps. The later tests shut the clock down from a second thread, once before a callback could
 * run and once while one is running.
 */
#include "keeper/TimerKeeperClock.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// JUCE's own step of the Linux message loop; tests without a modal loop pump it by hand.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
void runMessageLoopFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// Pumps until the condition holds. The deadline is generous: a busy machine may start the timer
// thread late, and only the order of events is under test, never how long they take.
template <typename Condition>
bool runMessageLoopUntil (Condition condition, int timeoutMilliseconds = 10000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    // The condition is tested before the deadline, so a message that fulfils it just as time runs
    // out still counts as success.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}
} // namespace

TEST (TimerKeeperClock, ReadsMonotonicMillisecondsAndFiresOnceOnTheMessageThread)
{
    TimerKeeperClock clock;
    const auto start = clock.nowMs();
    int calls = 0;
    bool onMessageThread = false;

    clock.callAfter (20, [&]
                     {
                         ++calls;
                         onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread(); });
    runMessageLoopFor (5);
    EXPECT_EQ (calls, 0);

    ASSERT_TRUE (runMessageLoopUntil ([&]
                                      { return calls > 0; }));
    // Pumping well past the 20 ms delay would show a second call if the timer repeated.
    runMessageLoopFor (50);
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (onMessageThread);
    EXPECT_GE (clock.nowMs() - start, 20);
}

TEST (TimerKeeperClock, NothingFiresAfterShutdownFromAnotherThread)
{
    auto clock = std::make_unique<TimerKeeperClock>();
    std::atomic<int> calls { 0 };
    clock->callAfter (10, [&]
                      { ++calls; });

    // The loop is not pumped until the clock is gone, so the callback cannot have run before the
    // shutdown.
    std::thread ([&]
                 { clock.reset(); })
        .join();

    runMessageLoopFor (100);
    EXPECT_EQ (calls.load(), 0);
}

TEST (TimerKeeperClock, ShutdownWaitsForACallbackThatIsRunning)
{
    TimerKeeperClock clock;
    juce::WaitableEvent callbackEntered;
    std::atomic<bool> callbackFinished { false };
    std::atomic<bool> finishedBeforeShutdownReturned { false };

    clock.callAfter (1, [&]
                     {
                         callbackEntered.signal();
                         juce::Thread::sleep (50);
                         callbackFinished = true; });

    std::thread other ([&]
                       {
                           // Shutting down before the callback starts would cancel it, and the
                           // pumping below would time out.
                           callbackEntered.wait (5000);
                           clock.shutdown();
                           finishedBeforeShutdownReturned = callbackFinished.load(); });

    // EXPECT rather than ASSERT: leaving the test here would destroy a joinable std::thread, which
    // terminates the program.
    EXPECT_TRUE (runMessageLoopUntil ([&]
                                      { return callbackFinished.load(); }));
    other.join();
    EXPECT_TRUE (finishedBeforeShutdownReturned.load());
}
