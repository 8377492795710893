#pragma once

#include "processor/TakeFlag.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>

/** Whether the host bypasses the plug-in or has stalled it, judged by the time of its last block.

    Threads:
    - The audio thread calls blockProcessed and bypassedBlock; prepare runs on the host's
      thread while no block is processed.
    - The message thread calls updateStall (the editor's timer); any thread reads
      isBypassedOrStalled.
    - bypassed, stalled, lastBlockTime and playing are atomics, and every change of the two
      flags is an exchange, so each side sees the other's last write. The heartbeat counters
      belong to the audio thread. The play head is never asked from here: the block says
      whether the host was playing.
*/
class HostWatch
{
public:
    /** Milliseconds on a 32-bit counter widened, as juce::Time::getMillisecondCounter. */
    using Clock = juce::int64 (*)() noexcept;

    /** No block for longer than this while the host plays is a stall. */
    static constexpr juce::int64 stallAfterMs = 500;

    /** On juce::Time::getMillisecondCounter, or on the given clock (tests). */
    HostWatch() noexcept = default;
    explicit HostWatch (Clock clockToUse) noexcept
        : clock (clockToUse) {}

    /** Sets how much audio may pass between two readings of the clock. */
    void prepare (double sampleRate) noexcept;

    /** A block processed normally: stamps the clock (at most once per few milliseconds of
        audio), records whether the host was playing, and ends any bypass or stall. True when
        one ended. Audio thread; inline, as it runs in every block. */
    bool blockProcessed (int numSamples, bool hostPlaying) noexcept;

    /** The host bypasses the plug-in for this block. True when that begins a bypass or ends
        a stall. Audio thread. */
    bool bypassedBlock() noexcept;

    /** The stall test: a host that reported playing at its last block, has not bypassed us,
        and has suspended processing or sent no block for more than stallAfterMs is stalled.
        True when the verdict changed. Message thread. */
    bool updateStall (bool processingSuspended) noexcept;

    bool isBypassedOrStalled() const noexcept;
    bool isBypassed() const noexcept { return bypassed.load (std::memory_order_relaxed); }
    bool isStalled() const noexcept { return stalled.load (std::memory_order_relaxed); }

    /** The clock's reading at the last stamped block; 0 before the first. */
    juce::int64 getLastBlockTime() const noexcept { return lastBlockTime.load (std::memory_order_relaxed); }

private:
    juce::int64 now() const noexcept
    {
        // The real clock is called directly: every block of 5 ms or more reads it.
        return clock != nullptr ? clock() : static_cast<juce::int64> (juce::Time::getMillisecondCounter());
    }

    Clock clock = nullptr;
    std::atomic<bool> bypassed { false };
    std::atomic<bool> stalled { false };
    std::atomic<juce::int64> lastBlockTime { 0 };
    std::atomic<bool> playing { false };
    int heartbeatSamples = 0; // audio thread: samples between clock readings
    int samplesSinceHeartbeat = 0; // audio thread
};

inline bool HostWatch::blockProcessed (int numSamples, bool hostPlaying) noexcept
{
    // The watcher judges a stall by 500 ms on a 16 ms timer, so a stamp a few milliseconds
    // older changes no verdict it can make, and small idle blocks skip most clock reads.
    // The first block, and the one that ends a bypass or stall, always stamp.
    if (samplesSinceHeartbeat >= heartbeatSamples || stalled.load (std::memory_order_relaxed)
        || bypassed.load (std::memory_order_relaxed) || lastBlockTime.load (std::memory_order_relaxed) == 0)
    {
        lastBlockTime.store (now(), std::memory_order_relaxed);
        samplesSinceHeartbeat = 0;
    }

    samplesSinceHeartbeat += std::max (numSamples, 0);
    playing.store (hostPlaying, std::memory_order_relaxed);

    // The flags are nearly always down: a plain read spares the locked exchange.
    const bool wasBypassed = kalmor::takeFlag (bypassed);
    const bool wasStalled = kalmor::takeFlag (stalled);
    return wasBypassed || wasStalled;
}
