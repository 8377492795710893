#include "HostWatch.h"

#include "TakeFlag.h"

#include <algorithm>

namespace
{
constexpr double heartbeatSeconds = 0.005; // audio between two readings of the block clock

juce::int64 millisecondCounter() noexcept
{
    return static_cast<juce::int64> (juce::Time::getMillisecondCounter());
}
} // namespace

HostWatch::HostWatch() noexcept
    : HostWatch (millisecondCounter)
{
}

HostWatch::HostWatch (Clock clockToUse) noexcept
    : clock (clockToUse)
{
}

void HostWatch::prepare (double sampleRate) noexcept
{
    heartbeatSamples = static_cast<int> (std::min (sampleRate * heartbeatSeconds, 1.0e6));
    samplesSinceHeartbeat = heartbeatSamples; // the next block stamps
}

bool HostWatch::blockProcessed (int numSamples, bool hostPlaying) noexcept
{
    // The watcher judges a stall by 500 ms on a 16 ms timer, so a stamp a few milliseconds
    // older changes no verdict it can make, and small idle blocks skip most clock reads.
    // The first block, and the one that ends a bypass or stall, always stamp.
    if (samplesSinceHeartbeat >= heartbeatSamples || stalled.load (std::memory_order_relaxed)
        || bypassed.load (std::memory_order_relaxed) || lastBlockTime.load (std::memory_order_relaxed) == 0)
    {
        lastBlockTime.store (clock(), std::memory_order_relaxed);
        samplesSinceHeartbeat = 0;
    }

    samplesSinceHeartbeat += std::max (numSamples, 0);
    playing.store (hostPlaying, std::memory_order_relaxed);

    // The flags are nearly always down: a plain read spares the locked exchange.
    const bool wasBypassed = kalmor::takeFlag (bypassed);
    const bool wasStalled = kalmor::takeFlag (stalled);
    return wasBypassed || wasStalled;
}

bool HostWatch::bypassedBlock() noexcept
{
    lastBlockTime.store (clock(), std::memory_order_relaxed);

    const bool wasStalled = stalled.exchange (false);
    const bool wasBypassed = bypassed.exchange (true);
    return ! wasBypassed || wasStalled;
}

bool HostWatch::updateStall (bool processingSuspended) noexcept
{
    const auto now = clock();
    const auto last = lastBlockTime.load (std::memory_order_relaxed);
    const bool hostPlaying = playing.load (std::memory_order_relaxed);

    // Both readings are the 32-bit counter widened: right after it wraps (about 49.7 days)
    // the age is negative and no stall is reported until the next block.
    const bool stale = hostPlaying && last > 0 && now - last > stallAfterMs;
    const bool nowStalled = ! bypassed.load() && hostPlaying && (processingSuspended || stale);

    const bool previous = stalled.exchange (nowStalled);
    return previous != nowStalled;
}

bool HostWatch::isBypassedOrStalled() const noexcept
{
    return bypassed.load (std::memory_order_relaxed) || stalled.load (std::memory_order_relaxed);
}
