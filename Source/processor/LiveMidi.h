#pragma once

#include "processor/AudioThreadMailbox.h"
#include "processor/EngineChain.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <vector>

/** Live performance mode: twelve mapped notes and three mapped controllers, read on any
    channel, and the modulation they drive (key pressure and the Veil and Mirror macros, which
    the engine chain maps in EngineChain::applyFragment).

    Threads:
    - The audio thread calls handle, decayPressure and takeMixControllerPosition (the last
      under the processor's state lock, so the mix cannot pass a ceiling lowered meanwhile)
      and reads the modulation.
    - The message thread switches the mode and sets or restores the map, under the
      processor's state lock.
    - Everything here is atomic: the mode, the map, the pressure, the macros, the delta hold
      and the momentary solo, the mix controller's position and the modulation's dirty flag.
      Actions that go through the Keeper or the control surface (Fracture, Offer, the morph
      and mute toggles, the momentary solos) are posted through the mailbox in event order.
*/
class LiveMidi
{
public:
    static constexpr int numNotes = 12;
    static constexpr int numControllers = 3;
    static constexpr int maxMidiValue = 127;
    using Notes = std::array<int, numNotes>;
    using Controllers = std::array<int, numControllers>;

    // The map a new instance starts with; the page's reset gives the same.
    static constexpr Notes defaultNotes = { 36, 37, 38, 39, 40, 41, 42, 43, 48, 49, 50, 51 }; // page: LIVE_NOTE_DEFAULTS
    static constexpr Controllers defaultControllers = { 1, 74, 71 }; // page: LIVE_CC_DEFAULTS

    LiveMidi() noexcept;

    /** No mix controller position is waiting. */
    static constexpr float noMixControllerPosition = -1.0f;

    //==============================================================================
    // Message thread.

    /** Switches the mode: the holds end (a held delta keeps the delta mode it left), and
        switching off also drops the pressure and the macros. False when it was already so. */
    bool setEnabled (bool enabled) noexcept;

    /** The first 12 notes and the first 3 controllers replace the map, each limited to 0..127. */
    void setMappings (const std::vector<int>& notes, const std::vector<int>& controllers) noexcept;

    /** A restored state's mode and map (values already in range); the holds stay. */
    void restore (bool enabled, const Notes& notes, const Controllers& controllers) noexcept;

    //==============================================================================
    // Audio thread.

    /** Reads one block's MIDI: posts the actions it asks for and holds or releases the delta
        mode. True when the faces should show a change. */
    bool handle (const juce::MidiBuffer& midi, AudioThreadMailbox& mailbox, std::atomic<bool>& deltaMode) noexcept;

    /** One block's decay of the key pressure. */
    void decayPressure() noexcept;

    /** The Global Mix controller's latest position 0..1, taken; below 0 when none came. */
    float takeMixControllerPosition() noexcept { return pendingMixController.exchange (noMixControllerPosition, std::memory_order_relaxed); }
    bool hasMixControllerPosition() const noexcept { return pendingMixController.load (std::memory_order_relaxed) >= 0.0f; }

    /** Raised by every change of the modulation; the block lowers it when it maps it. */
    bool isModulationDirty() const noexcept { return modulationDirty.load (std::memory_order_relaxed); }
    void clearModulationDirty() noexcept { modulationDirty.store (false); }
    EngineChain::LiveModulation currentModulation() const noexcept;

    //==============================================================================
    // Any thread.
    bool isEnabled() const noexcept { return enabled.load (std::memory_order_relaxed); }
    Notes getNotes() const noexcept;
    Controllers getControllers() const noexcept;
    float getPressure() const noexcept { return pressure.load (std::memory_order_relaxed); }

    /** The engine whose solo note is held, or -1. */
    int getMomentarySolo() const noexcept { return momentarySolo.load (std::memory_order_relaxed); }

private:
    friend class KalmorProcessorTestAccess;

    std::atomic<bool> enabled { false };
    std::array<std::atomic<int>, numNotes> notes {};
    std::array<std::atomic<int>, numControllers> controllers {};
    std::atomic<float> pressure { 0.0f };
    std::atomic<float> veilMacro { 0.0f };
    std::atomic<float> mirrorMacro { 0.0f };
    std::atomic<bool> modulationDirty { false };
    std::atomic<float> pendingMixController { noMixControllerPosition };
    std::atomic<bool> deltaHeld { false };
    std::atomic<bool> deltaModeBeforeHold { false };
    std::atomic<int> momentarySolo { -1 };
};
