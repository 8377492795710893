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

    runMessageLoopFor (200);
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
                           callbackEntered.wait (5000);
                           clock.shutdown();
                           finishedBeforeShutdownReturned = callbackFinished.load(); });

    runMessageLoopFor (150);
    other.join();
    EXPECT_TRUE (finishedBeforeShutdownReturned.load());
}
