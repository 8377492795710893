#pragma once

#include "keeper/KeeperTestAccess.h"
#include "processor/KalmorAudioProcessor.h"

#include <functional>
#include <vector>

/** Reaches into the processor where a test must set up or observe state that no public
    interface shows: the notices, the host watch and the live MIDI state. What the editor
    shows is read through uiState; the Keeper and the chain are used through their own
    interfaces (and KeeperTestAccess). */
class KalmorProcessorTestAccess
{
public:
    static void setGlobalMixCeiling (KalmorAudioProcessor& p, float c) { p.surface.setMixCeiling (c); }
    static void setGlobalMix (KalmorAudioProcessor& p, float mix) { p.surface.setMix (mix); }
    static bool mixResyncPending (const KalmorAudioProcessor& p) { return p.mixResyncPending.load(); }
    static bool uiRefreshPending (const KalmorAudioProcessor& p) { return p.uiRefreshPending.load(); }
    static bool engineParamsDirty (const KalmorAudioProcessor& p) { return p.engineParamsDirty.load(); }
    static int settingsSaves (const KalmorAudioProcessor& p) { return p.settingsSaveRequests; }
    static bool mixGestureActive (const KalmorAudioProcessor& p) { return p.mixGestureActive.load(); }

    /** The processor's Keeper, to set up through KeeperTestAccess or seed through its own
        interface; tests read it through getKeeper(). */
    static Keeper& keeper (KalmorAudioProcessor& p) { return p.keeper; }
    static void retryArchiveSave (KalmorAudioProcessor& p) { p.timerCallback(); }

    /** The processor's engine chain, used through its own interface. */
    static EngineChain& chain (KalmorAudioProcessor& p) { return p.chain; }

    //==========================================================================
    // Settings, host watch, live MIDI and plug-in state.
    static void saveSettingsWith (KalmorAudioProcessor& p, bool mutePersistence, bool orderLock)
    {
        p.surface.setMutePersistence (mutePersistence);
        p.surface.setOrderLock (orderLock);
        p.saveSettings();
    }
    static const HostWatch& hostWatch (const KalmorAudioProcessor& p) { return p.hostWatch; }
    static void clearUiRefreshPending (KalmorAudioProcessor& p) { p.uiRefreshPending.store (false); }
    static int momentarySoloIndex (const KalmorAudioProcessor& p) { return p.liveMidi.getMomentarySolo(); }
    static void setLivePressure (KalmorAudioProcessor& p, float v) { setPressure (p.liveMidi, v); }
    static float veilMacro (const KalmorAudioProcessor& p) { return p.liveMidi.currentModulation().veilMacro; }
    static float mirrorMacro (const KalmorAudioProcessor& p) { return p.liveMidi.currentModulation().mirrorMacro; }
    static bool liveModulationDirty (const KalmorAudioProcessor& p) { return p.liveMidi.isModulationDirty(); }
    static void setLiveModulationDirty (KalmorAudioProcessor& p, bool dirty) { p.liveMidi.modulationDirty.store (dirty); }

    /** Sets the key pressure to a value no MIDI message gives (one below the decay's floor). */
    static void setPressure (LiveMidi& live, float v) { live.pressure.store (v); }
    static bool savedMutesValid (const KalmorAudioProcessor& p) { return p.surface.hasSavedMutes(); }
    static std::array<bool, 4> savedMutes (const KalmorAudioProcessor& p) { return p.surface.getSavedMutes(); }
    //==========================================================================

    /** Takes the queued actions out of the mailbox without running them. */
    static std::vector<AudioThreadMailbox::Action> takePostedActions (KalmorAudioProcessor& p)
    {
        std::vector<AudioThreadMailbox::Action> taken;
        auto& mailbox = p.mailbox;

        while (mailbox.fifo.getNumReady() > 0)
        {
            const auto scope = mailbox.fifo.read (1);
            taken.push_back (mailbox.actions[static_cast<size_t> (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)]);
        }

        return taken;
    }
};

/** What the editor would show of the processor now: the control surface, the modes and the
    Keeper's state, taken as the editor takes them (without the Remnants). */
inline ProcessorUiSnapshot uiState (const KalmorAudioProcessor& p)
{
    return p.takeUiSnapshot (false);
}

/** A Remnant of its own identity (values and time drawn from the seed) and the given name,
    as instances sharing one Archive tell them apart. */
inline Remnant distinctRemnant (const juce::String& name, int seed)
{
    juce::Random random (seed);
    Remnant remnant;

    for (int v = 0; v < Fragment::numValues; ++v)
        remnant.fragment[v] = static_cast<float> (random.nextInt (101));

    remnant.fragment[Fragment::mirrorMotion] = 0.0f;
    remnant.fragment[Fragment::mirrorCharacter] = 0.0f;
    remnant.fragment.valid = true;
    remnant.name = name;
    remnant.date = "1 Mar 2026";
    remnant.time = "t" + juce::String (seed);
    return remnant;
}

/** Points HOME at a new empty folder (every test starts with one of its own). */
void useFreshUserFolder();

/** Sets a host parameter by its id, as a host would (normalised value). */
void setHostParameter (juce::AudioProcessor& p, const juce::String& id, float normalisedValue);

/** Delivers every message posted to the message queue so far (callAsync, CallbackMessage). */
void drainMessageQueue();

/** Runs one block of the given size through the processor with a fresh buffer of noise. */
juce::AudioBuffer<float> makeNoise (int channels, int samples, juce::int64 seed);

/** A host parameter's current value on its own scale (0 or 1 for the switches, 0..100 for
    the mix). */
float hostParameterValue (juce::AudioProcessor& p, const juce::String& id);

/** A Fragment with every engine audibly at work and nothing extreme. */
Fragment typicalFragment();

/** True when two engines, given the same tempo and noise, give the same output bit for bit:
    what an engine holds, checked through what it does. Both are copies, so the engines they
    came from stay as they were. */
template <typename Engine>
bool enginesProcessAlike (Engine a, Engine b)
{
    auto first = makeNoise (2, 512, 77);
    auto second = first;

    for (auto* engine : { &a, &b })
    {
        engine->setTempo (120.0, 0.0);
        engine->setEnabled (true);
    }

    a.process (first, nullptr);
    b.process (second, nullptr);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < first.getNumSamples(); ++i)
            if (first.getSample (ch, i) != second.getSample (ch, i))
                return false;

    return true;
}
