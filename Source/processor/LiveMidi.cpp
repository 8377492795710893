/*
 * Turns a block's MIDI into performance actions and modulation values. Each well-formed channel
 * message goes through the note map or controller map in handle; its effect is then posted to the
 * mailbox, written to the delta mode or kept in an atomic such as the pressure or the mix
 * position. Changes of the modulation raise a dirty flag, and currentModulation gathers the values
 * for the engine chain. Between blocks the held delta and the held solo persist, so that the
 * matching note-off can undo them.
 */
#include "LiveMidi.h"

#include <algorithm>

namespace
{
// Rows index the note map: 0 fracture, 1 offer, 2 delta hold, 3 morph, 4 to 7 the engines' mutes,
// 8 to 11 their solos. In the default map note 42 sits in row 6, the mute of engine 2.
constexpr int deltaHoldRow = 2;
constexpr int firstMuteRow = 4;
constexpr int firstSoloRow = 8;
constexpr int numNoteRows = 12;

// Note-on rows in the order they are tested: each engine's mute before its solo.
constexpr std::array<int, numNoteRows> noteRowTestOrder { 0, 1, 2, 3, 4, 8, 5, 9, 6, 10, 7, 11 };

constexpr float noteOnPressure = 0.35f; // a mapped note at full velocity
constexpr float pressureFloor = 0.0005f; // below this the pressure no longer decays
constexpr float pressureDecayPerBlock = 0.996f;

constexpr float midiValueScale = 1.0f / 127.0f;

/** A channel-voice message whose length matches its status and whose data bytes are data
    bytes. Anything shorter, longer or malformed is ignored. */
bool isCompleteChannelMessage (const juce::MidiMessage& message) noexcept
{
    const auto* data = message.getRawData();
    const int size = message.getRawDataSize();

    // Bytes below 0x80 are data, not a status, and 0xf0 upward are system messages, which carry no
    // channel.
    if (size < 1 || data[0] < 0x80 || data[0] >= 0xf0)
        return false;

    // The status fixes the length: channel pressure needs two bytes in all, a note-on three, so a
    // note-on cut to two bytes is dropped here.
    if (size != juce::MidiMessage::getMessageLengthFromFirstByte (data[0]))
        return false;

    for (int i = 1; i < size; ++i)
        if (data[i] >= 0x80)
            return false;

    return true;
}

// The array order is the engine order, and the index is not checked: callers must pass 0 to 3. Row
// 6 less firstMuteRow gives 2, the Veil toggle.
AudioThreadMailbox::Action muteToggleFor (int engine) noexcept
{
    using Action = AudioThreadMailbox::Action;
    constexpr std::array<Action, 4> actions { Action::liveToggleMuteErosion, Action::liveToggleMuteScatter, Action::liveToggleMuteVeil, Action::liveToggleMuteMirror };
    return actions[static_cast<size_t> (engine)];
}

AudioThreadMailbox::Action soloFor (int engine) noexcept
{
    using Action = AudioThreadMailbox::Action;
    constexpr std::array<Action, 4> actions { Action::liveSoloErosion, Action::liveSoloScatter, Action::liveSoloVeil, Action::liveSoloMirror };
    return actions[static_cast<size_t> (engine)];
}
} // namespace

bool LiveMidi::setEnabled (bool enable) noexcept
{
    // A repeated call with the same mode returns here, before the holds are touched, so a key held
    // at that moment keeps its hold.
    if (enabled.load (std::memory_order_relaxed) == enable)
        return false;

    enabled.store (enable, std::memory_order_relaxed);

    // A held delta keeps whatever delta mode it left; only the holds themselves end.
    deltaHeld.store (false, std::memory_order_relaxed);
    momentarySolo.store (-1, std::memory_order_relaxed);

    if (! enable)
    {
        pressure.store (0.0f, std::memory_order_relaxed);
        veilMacro.store (0.0f, std::memory_order_relaxed);
        mirrorMacro.store (0.0f, std::memory_order_relaxed);
    }

    // Raised when switching on as well, because the mode itself is part of what currentModulation
    // returns.
    modulationDirty.store (true);
    return true;
}

LiveMidi::LiveMidi() noexcept
{
    // Atomics cannot be copied as an array, so the defaults go in one element at a time.
    for (size_t i = 0; i < notes.size(); ++i)
        notes[i].store (defaultNotes[i], std::memory_order_relaxed);

    for (size_t i = 0; i < controllers.size(); ++i)
        controllers[i].store (defaultControllers[i], std::memory_order_relaxed);
}

void LiveMidi::setMappings (const std::vector<int>& newNotes, const std::vector<int>& newControllers) noexcept
{
    // A shorter list replaces just the leading rows and the rest keep their notes; extra entries
    // are ignored. A value of 200 becomes 127 and -5 becomes 0.
    for (size_t i = 0; i < std::min (newNotes.size(), notes.size()); ++i)
        notes[i].store (std::clamp (newNotes[i], 0, maxMidiValue), std::memory_order_relaxed);

    for (size_t i = 0; i < std::min (newControllers.size(), controllers.size()); ++i)
        controllers[i].store (std::clamp (newControllers[i], 0, maxMidiValue), std::memory_order_relaxed);
}

// Unlike setMappings, this stores the numbers unclamped, so the caller must supply 0 to 127.
// Pressure and macros keep their values.
void LiveMidi::restore (bool enable, const Notes& newNotes, const Controllers& newControllers) noexcept
{
    enabled.store (enable, std::memory_order_relaxed);

    for (size_t i = 0; i < notes.size(); ++i)
        notes[i].store (newNotes[i], std::memory_order_relaxed);

    for (size_t i = 0; i < controllers.size(); ++i)
        controllers[i].store (newControllers[i], std::memory_order_relaxed);

    modulationDirty.store (true);
}

// Each row is loaded by itself, so a copy taken while the map is being replaced can hold old and
// new rows together.
LiveMidi::Notes LiveMidi::getNotes() const noexcept
{
    Notes copy {};

    for (size_t i = 0; i < copy.size(); ++i)
        copy[i] = notes[i].load (std::memory_order_relaxed);

    return copy;
}

LiveMidi::Controllers LiveMidi::getControllers() const noexcept
{
    Controllers copy {};

    for (size_t i = 0; i < copy.size(); ++i)
        copy[i] = controllers[i].load (std::memory_order_relaxed);

    return copy;
}

// Messages act in buffer order, and later ones see the holds set by earlier ones. The mode is not
// tested here: the map is applied whether or not it is enabled.
bool LiveMidi::handle (const juce::MidiBuffer& midi, AudioThreadMailbox& mailbox, std::atomic<bool>& deltaMode) noexcept
{
    // One copy serves the whole block, so the row search, the pressure test and the note-offs
    // below agree on the map.
    const auto mappedNotes = getNotes();
    const auto ccs = getControllers();

    const auto isMappedNote = [&mappedNotes] (int note)
    {
        return std::find (mappedNotes.begin(), mappedNotes.end(), note) != mappedNotes.end();
    };

    bool changed = false;
    bool modulated = false;

    for (const auto metadata : midi)
    {
        // Channel-voice messages have at most three bytes; only those are looked at, so the
        // message below is held inline and nothing is allocated (a long SysEx would be).
        if (metadata.numBytes < 1 || metadata.numBytes > 3)
            continue;

        const auto message = metadata.getMessage();

        if (! isCompleteChannelMessage (message))
            continue;

        // A note-on with velocity 0 is refused here and accepted as a note-off further down, as
        // MIDI running status uses it.
        if (message.isNoteOn (false))
        {
            const int note = message.getNoteNumber();
            const bool holding = deltaHeld.load (std::memory_order_relaxed);
            int row = -1;

            for (const int candidate : noteRowTestOrder)
            {
                // A second press during a hold must not save the delta mode again: it would record
                // the forced true, and the release could no longer bring back the earlier mode.
                // The search goes on, so another row with the same note can still match.
                if (candidate == deltaHoldRow && holding)
                    continue;

                if (mappedNotes[static_cast<size_t> (candidate)] == note)
                {
                    row = candidate;
                    break;
                }
            }

            // Fracture and offer leave changed as it is; the other rows set it.
            if (row == 0)
            {
                mailbox.post (AudioThreadMailbox::Action::fracture);
            }
            else if (row == 1)
            {
                mailbox.post (AudioThreadMailbox::Action::offer);
            }
            else if (row == deltaHoldRow)
            {
                deltaHeld.store (true, std::memory_order_relaxed);
                // The current mode has to be saved before the next line overwrites it.
                deltaModeBeforeHold.store (deltaMode.load (std::memory_order_relaxed), std::memory_order_relaxed);
                deltaMode.store (true, std::memory_order_relaxed);
                changed = true;
            }
            else if (row == 3)
            {
                mailbox.post (AudioThreadMailbox::Action::liveToggleMorph);
                changed = true;
            }
            else if (row >= firstMuteRow && row < firstSoloRow)
            {
                mailbox.post (muteToggleFor (row - firstMuteRow));
                changed = true;
            }
            else if (row >= firstSoloRow)
            {
                // There is one slot: a second solo note replaces the first, whose note-off then
                // matches nothing. The release of the latest one posts liveReleaseSolo.
                momentarySolo.store (row - firstSoloRow, std::memory_order_relaxed);
                mailbox.post (soloFor (row - firstSoloRow));
                changed = true;
            }

            // Tested apart from the row, so a delta note pressed again while held still adds
            // pressure.
            if (isMappedNote (note))
            {
                const float notePressure = noteOnPressure * static_cast<float> (message.getVelocity()) * midiValueScale;
                // The larger value wins, so a soft note cannot lower a stronger pressure. Velocity
                // 64 gives 0.35 · 64 / 127, about 0.176.
                pressure.store (juce::jmax (pressure.load (std::memory_order_relaxed), notePressure), std::memory_order_relaxed);
                modulated = true;
            }
        }
        else if (message.isNoteOff (true))
        {
            const int note = message.getNoteNumber();
            const int soloIndex = momentarySolo.load (std::memory_order_relaxed);

            // The hold must still be running: once setEnabled has ended it, this note-off leaves
            // the delta mode alone.
            if (note == mappedNotes[deltaHoldRow] && deltaHeld.load (std::memory_order_relaxed))
            {
                deltaHeld.store (false, std::memory_order_relaxed);
                deltaMode.store (deltaModeBeforeHold.load (std::memory_order_relaxed), std::memory_order_relaxed);
                changed = true;
            }
            else if (soloIndex >= 0 && soloIndex < 4 && note == mappedNotes[static_cast<size_t> (firstSoloRow + soloIndex)])
            {
                momentarySolo.store (-1, std::memory_order_relaxed);
                mailbox.post (AudioThreadMailbox::Action::liveReleaseSolo);
                changed = true;
            }
        }
        else if (message.isController())
        {
            const int controller = message.getControllerNumber();
            const float value = static_cast<float> (message.getControllerValue()) * midiValueScale;

            // The first match wins, so a controller number mapped twice drives the mix before the
            // Veil macro, and that before the Mirror macro.
            if (controller == ccs[0])
            {
                // Only the position here: the processor sets the mix under its state lock,
                // against the ceiling in force then.
                pendingMixController.store (value, std::memory_order_relaxed);
                changed = true;
            }
            else if (controller == ccs[1])
            {
                veilMacro.store (value, std::memory_order_relaxed);
                modulated = true;
            }
            else if (controller == ccs[2])
            {
                mirrorMacro.store (value, std::memory_order_relaxed);
                modulated = true;
            }
        }
        else if (message.isChannelPressure())
        {
            // Replaces the value outright, so unlike a note it can also lower the pressure, down
            // to 0.
            pressure.store (static_cast<float> (message.getChannelPressureValue()) * midiValueScale, std::memory_order_relaxed);
            modulated = true;
        }
        else if (message.isAftertouch())
        {
            // Key aftertouch feeds the same single pressure, whichever note it belongs to, mapped
            // or not.
            pressure.store (static_cast<float> (message.getAfterTouchValue()) * midiValueScale, std::memory_order_relaxed);
            modulated = true;
        }
    }

    // The flag is only ever raised here, so a change that has not been mapped yet is not lost in a
    // block without modulation.
    if (modulated)
        modulationDirty.store (true);

    return changed;
}

void LiveMidi::decayPressure() noexcept
{
    // Per block, so the speed in seconds follows the block size: about 29 % per second at
    // 512 samples and 44.1 kHz.
    const float current = pressure.load (std::memory_order_relaxed);

    // Multiplying alone would never settle and would raise the flag in every block. From 0.35 the
    // floor is reached after about 1635 blocks, some 19 seconds at 512 samples and 44.1 kHz; the
    // small remainder then stays.
    if (current > pressureFloor)
    {
        pressure.store (current * pressureDecayPerBlock, std::memory_order_relaxed);
        modulationDirty.store (true);
    }
}

// Reading does not lower the dirty flag; that is the separate call clearModulationDirty.
EngineChain::LiveModulation LiveMidi::currentModulation() const noexcept
{
    EngineChain::LiveModulation modulation;
    modulation.enabled = enabled.load (std::memory_order_relaxed);
    modulation.pressure = pressure.load (std::memory_order_relaxed);
    modulation.veilMacro = veilMacro.load (std::memory_order_relaxed);
    modulation.mirrorMacro = mirrorMacro.load (std::memory_order_relaxed);
    return modulation;
}
