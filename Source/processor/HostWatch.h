#pragma once

#include <juce_core/juce_core.h>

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

    HostWatch() noexcept;
    explicit HostWatch (Clock clockToUse) noexcept;

    /** Sets how much audio may pass between two readings of the clock. */
    void prepare (double sampleRate) noexcept;

    /** A block processed normally: stamps the clock (at most once per few milliseconds of
        audio), records whether the host was playing, and ends any bypass or stall. True when
        one ended. Audio thread. */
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
    Clock clock;
    std::atomic<bool> bypassed { false };
    std::atomic<bool> stalled { false };
    std::atomic<juce::int64> lastBlockTime { 0 };
    std::atomic<bool> playing { false };
    int heartbeatSamples = 0; // audio thread: samples between clock readings
    int samplesSinceHeartbeat = 0; // audio thread
};
