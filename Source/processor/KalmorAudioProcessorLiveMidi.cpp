// Live performance MIDI: the processor's side of its LiveMidi (the mix controller, taken
// under stateLock, and the actions the block posted, run on the message thread).

#include "KalmorAudioProcessor.h"

#include "archive/SafeClamp.h"

bool KalmorAudioProcessor::applyMixController()
{
    const float position = liveMidi.takeMixControllerPosition();

    if (! (position >= 0.0f))
        return false;

    // Under stateLock, as every change of the ceiling is: the two cannot pass each other, so
    // the mix never stays above a ceiling lowered meanwhile. The host parameter is written on
    // the message thread by the mix resync, since writing a parameter takes its listener lock.
    surface.setMixWithinCeiling (position * surface.getUsableMixCeiling());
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
