// Live performance mode: twelve mapped notes and three mapped controllers, read on any
// channel. The Veil and Mirror modulation that the macros and key pressure drive is mapped by
// the engine chain (EngineChain::applyFragment).
//
// Threads: handleLiveMidi runs on the audio thread inside processBlock. Everything they share with the message thread is atomic: the map,
// pressure, macros, the hold and solo state, deltaMode, globalMix and its ceiling. Actions
// that go through the Keeper or the control surface (Fracture, Offer, the morph and mute
// toggles, the momentary solos) are posted through the mailbox in event order and run on
// the message thread under stateLock.

#include "KalmorAudioProcessor.h"

#include "archive/SafeClamp.h"

#include <algorithm>

namespace
{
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

    if (size < 1 || data[0] < 0x80 || data[0] >= 0xf0)
        return false;

    if (size != juce::MidiMessage::getMessageLengthFromFirstByte (data[0]))
        return false;

    for (int i = 1; i < size; ++i)
        if (data[i] >= 0x80)
            return false;

    return true;
}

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

void KalmorAudioProcessor::handleLiveMidi (const juce::MidiBuffer& midi)
{
    std::array<int, numNoteRows> notes {};
    std::array<int, 3> ccs {};

    for (size_t i = 0; i < notes.size(); ++i)
        notes[i] = liveMidiNotes[i].load (std::memory_order_relaxed);

    for (size_t i = 0; i < ccs.size(); ++i)
        ccs[i] = liveMidiCcs[i].load (std::memory_order_relaxed);

    const auto isMappedNote = [&notes] (int note)
    {
        return std::find (notes.begin(), notes.end(), note) != notes.end();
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

        if (message.isNoteOn (false))
        {
            const int note = message.getNoteNumber();
            const bool holding = momentaryDeltaHeld.load (std::memory_order_relaxed);
            int row = -1;

            for (const int candidate : noteRowTestOrder)
            {
                if (candidate == deltaHoldRow && holding)
                    continue;

                if (notes[static_cast<size_t> (candidate)] == note)
                {
                    row = candidate;
                    break;
                }
            }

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
                momentaryDeltaHeld.store (true, std::memory_order_relaxed);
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
                momentarySoloIndex.store (row - firstSoloRow, std::memory_order_relaxed);
                mailbox.post (soloFor (row - firstSoloRow));
                changed = true;
            }

            if (isMappedNote (note))
            {
                const float pressure = noteOnPressure * static_cast<float> (message.getVelocity()) * midiValueScale;
                livePressure.store (juce::jmax (livePressure.load (std::memory_order_relaxed), pressure), std::memory_order_relaxed);
                modulated = true;
            }
        }
        else if (message.isNoteOff (true))
        {
            const int note = message.getNoteNumber();
            const int soloIndex = momentarySoloIndex.load (std::memory_order_relaxed);

            if (note == notes[deltaHoldRow] && momentaryDeltaHeld.load (std::memory_order_relaxed))
            {
                momentaryDeltaHeld.store (false, std::memory_order_relaxed);
                deltaMode.store (deltaModeBeforeHold.load (std::memory_order_relaxed), std::memory_order_relaxed);
                changed = true;
            }
            else if (soloIndex >= 0 && soloIndex < 4 && note == notes[static_cast<size_t> (firstSoloRow + soloIndex)])
            {
                momentarySoloIndex.store (-1, std::memory_order_relaxed);
                mailbox.post (AudioThreadMailbox::Action::liveReleaseSolo);
                changed = true;
            }
        }
        else if (message.isController())
        {
            const int controller = message.getControllerNumber();
            const float value = static_cast<float> (message.getControllerValue()) * midiValueScale;

            if (controller == ccs[0])
            {
                // Only the position here: the mix is set under stateLock in the parameter
                // step, against the ceiling in force then (see applyMixController).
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
            livePressure.store (static_cast<float> (message.getChannelPressureValue()) * midiValueScale, std::memory_order_relaxed);
            modulated = true;
        }
        else if (message.isAftertouch())
        {
            livePressure.store (static_cast<float> (message.getAfterTouchValue()) * midiValueScale, std::memory_order_relaxed);
            modulated = true;
        }
    }

    if (modulated)
        liveModulationDirty.store (true);

    // Only a coalesced flag: the message thread calls the editor, if there is one.
    if (changed)
        requestUiRefresh();
}

void KalmorAudioProcessor::decayLivePressure() noexcept
{
    // Per block, so the speed in seconds follows the block size: about 29 % per second at
    // 512 samples and 44.1 kHz.
    const float pressure = livePressure.load (std::memory_order_relaxed);

    if (pressure > pressureFloor)
    {
        livePressure.store (pressure * pressureDecayPerBlock, std::memory_order_relaxed);
        liveModulationDirty.store (true);
    }
}

bool KalmorAudioProcessor::applyMixController()
{
    const float position = pendingMixController.exchange (noMixControllerPosition, std::memory_order_relaxed);

    if (! (position >= 0.0f))
        return false;

    // Under stateLock, as every change of the ceiling is: the two cannot pass each other, so
    // the mix never stays above a ceiling lowered meanwhile. The host parameter is written on
    // the message thread by the mix resync, since writing a parameter takes its listener lock.
    const float ceiling = kalmor::clampPercent (globalMixCeiling.load (std::memory_order_relaxed));
    globalMix.store (kalmor::clampNaNSafe (position * ceiling, 0.0f, ceiling), std::memory_order_relaxed);
    mixResyncPending.store (true);
    return true;
}

void KalmorAudioProcessor::handleLiveAction (AudioThreadMailbox::Action action)
{
    using Action = AudioThreadMailbox::Action;

    const auto toggleMute = [this] (int engine)
    {
        setEngineMuted (engine, ! isEngineMuted (engine));
        requestUiRefresh();
    };

    const auto soloAlone = [this] (int engine)
    {
        std::array<bool, 4> flags {};
        flags[static_cast<size_t> (engine)] = true;
        applySoloStates (flags, true);
        requestUiRefresh();
    };

    switch (action)
    {
        case Action::liveToggleMorph:
        {
            bool morphOn = false;
            {
                const juce::ScopedLock sl (stateLock);
                morphOn = keeper.getMorph().mode;
            }
            setMorphMode (! morphOn);
            break;
        }
        case Action::liveToggleMuteErosion:
            toggleMute (0);
            break;
        case Action::liveToggleMuteScatter:
            toggleMute (1);
            break;
        case Action::liveToggleMuteVeil:
            toggleMute (2);
            break;
        case Action::liveToggleMuteMirror:
            toggleMute (3);
            break;
        case Action::liveSoloErosion:
            soloAlone (0);
            break;
        case Action::liveSoloScatter:
            soloAlone (1);
            break;
        case Action::liveSoloVeil:
            soloAlone (2);
            break;
        case Action::liveSoloMirror:
            soloAlone (3);
            break;
        case Action::liveReleaseSolo:
            applySoloStates ({}, true);
            requestUiRefresh();
            break;
        case Action::fracture:
        case Action::offer:
        case Action::archiveShuffle:
            break;
    }
}
