#include "HostWatch.h"

#include <algorithm>

namespace
{
constexpr double heartbeatSeconds = 0.005; // audio between two readings of the block clock
} // namespace

void HostWatch::prepare (double sampleRate) noexcept
{
    heartbeatSamples = static_cast<int> (std::min (sampleRate * heartbeatSeconds, 1.0e6));
    samplesSinceHeartbeat = heartbeatSamples; // the next block stamps
}

bool HostWatch::bypassedBlock() noexcept
{
    lastBlockTime.store (now(), std::memory_order_relaxed);

    const bool wasStalled = stalled.exchange (false);
    const bool wasBypassed = bypassed.exchange (true);
    return ! wasBypassed || wasStalled;
}

bool HostWatch::updateStall (bool processingSuspended) noexcept
{
    const auto nowMs = now();
    const auto last = lastBlockTime.load (std::memory_order_relaxed);
    const bool hostPlaying = playing.load (std::memory_order_relaxed);

    // Both readings are the 32-bit counter widened: right after it wraps (about 49.7 days)
    // the age is negative and no stall is reported until the next block.
    const bool stale = hostPlaying && last > 0 && nowMs - last > stallAfterMs;
    const bool nowStalled = ! bypassed.load() && hostPlaying && (processingSuspended || stale);

    const bool previous = stalled.exchange (nowStalled);
    return previous != nowStalled;
}

bool HostWatch::isBypassedOrStalled() const noexcept
{
    return bypassed.load (std::memory_order_relaxed) || stalled.load (std::memory_order_relaxed);
}
