/*
 * Hands out the real clock as a KeeperClock pointer, keeping the timer-based type out of callers'
 * sight.
 */
#include "KeeperClock.h"

#include "TimerKeeperClock.h"

std::unique_ptr<KeeperClock> KeeperClock::createMessageThreadClock()
{
    return std::make_unique<TimerKeeperClock>();
}
