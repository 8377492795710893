#pragma once

#include "archive/EngineIndex.h"
#include "archive/EngineOrder.h"

#include <array>
#include <atomic>

/** The control surface's values: the engines' mutes and solos, their order, the modes
    (mute persistence, order lock, delta) and the global mix with its ceiling, and the rules
    that keep them consistent (the solo state machine, the mix within its ceiling).

    Threads:
    - The processor changes everything here under its state lock: on the message thread,
      and in the block's host-parameter step, which only tries the lock. The Keeper reaches
      the values through the processor, under the same lock.
    - The block reads the mutes, the order, the delta mode and the mix without the lock:
      those, and the ceiling, are relaxed atomics (a solo's mutes are written as a whole
      under the lock, so the block sees each mute's last value). The delta mode is also
      held and released by live MIDI on the audio thread (deltaFlag).
    - The solos, the mutes saved before a solo, mute persistence and the order lock are
      plain values, read and written only under the lock.
*/
class ControlSurface
{
public:
    using Flags = std::array<bool, numEngines>;

    //==============================================================================
    // Mutes: any thread reads; written under the lock.
    bool isMuted (size_t engine) const noexcept { return muted[engine].load (std::memory_order_relaxed); }
    Flags getMutes() const noexcept;
    void setMuted (size_t engine, bool mute) noexcept { muted[engine].store (mute, std::memory_order_relaxed); }

    /** Sets a mute and says whether that changed it. */
    bool changeMuted (size_t engine, bool mute) noexcept { return muted[engine].exchange (mute) != mute; }

    /** The mutes a saved state keeps: under a solo the user's own from before it. */
    Flags getMutesToKeep() const noexcept;

    //==============================================================================
    // Solos (under the lock).
    const Flags& getSolos() const noexcept { return solos; }
    bool isAnySoloActive() const noexcept;

    /** The single soloed engine, or -1 when none or several are soloed. */
    int getSoloIndex() const noexcept;

    /** Soloes exactly the flagged engines, muting the others. The first solo saves the mutes;
        going from one solo set to another keeps them; none restores them. */
    void applySolos (const Flags& flags) noexcept;

    /** Ends any solo and forgets the saved mutes, leaving the mutes as they are (a restored
        state sets them itself). */
    void forgetSolos() noexcept;

    /** Re-applies a standing solo's mutes; true when one changed. */
    bool holdSoloMutes() noexcept;

    bool hasSavedMutes() const noexcept { return savedMutesValid; }
    const Flags& getSavedMutes() const noexcept { return savedMutes; }

    //==============================================================================
    // Order: any thread reads; written under the lock.
    EngineOrder getOrder() const noexcept;
    int getOrderAt (size_t slot) const noexcept { return order[slot].load (std::memory_order_relaxed); }

    /** True when the order changed. */
    bool setOrder (const EngineOrder& newOrder) noexcept;

    //==============================================================================
    // Modes.
    bool mutesPersist() const noexcept { return mutePersistence; }
    void setMutePersistence (bool enabled) noexcept { mutePersistence = enabled; }
    bool isOrderLocked() const noexcept { return orderLock; }
    void setOrderLock (bool enabled) noexcept { orderLock = enabled; }

    bool isDelta() const noexcept { return delta.load (std::memory_order_relaxed); }
    void setDelta (bool enabled) noexcept { delta.store (enabled, std::memory_order_relaxed); }

    /** The delta mode itself, for the audio thread's live-MIDI hold and the offline export. */
    std::atomic<bool>& deltaFlag() noexcept { return delta; }

    //==============================================================================
    // Mix 0..100 and its ceiling.
    float getMix() const noexcept { return mix.load (std::memory_order_relaxed); }
    void setMix (float newMix) noexcept { mix.store (newMix, std::memory_order_relaxed); }

    /** The ceiling as stored, and as the mix is limited to (0..100, NaN-safe). */
    float getMixCeiling() const noexcept { return mixCeiling.load (std::memory_order_relaxed); }
    float getUsableMixCeiling() const noexcept;
    void setMixCeiling (float ceiling) noexcept { mixCeiling.store (ceiling, std::memory_order_relaxed); }

    /** The value limited to 0..ceiling (NaN: 0). */
    float limitToCeiling (float value) const noexcept;

    /** Sets the mix limited to the ceiling and returns what it set. */
    float setMixWithinCeiling (float value) noexcept;

private:
    std::array<std::atomic<bool>, numEngines> muted {};
    std::array<std::atomic<int>, numEngines> order { { { 0 }, { 1 }, { 2 }, { 3 } } };
    Flags solos {};
    Flags savedMutes {};
    bool savedMutesValid = false;
    bool mutePersistence = true;
    bool orderLock = true;
    std::atomic<bool> delta { false };
    std::atomic<float> mix { 100.0f };
    std::atomic<float> mixCeiling { 100.0f };
};
