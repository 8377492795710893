#pragma once

#include "keeper/KeeperTestAccess.h"
#include "processor/KalmorAudioProcessor.h"

#include <functional>
#include <vector>

/** Reaches into the processor where a test must set up or observe state that only the
    Keeper or the control surface would otherwise change. */
class KalmorProcessorTestAccess
{
public:
    static void setGlobalMixCeiling (KalmorAudioProcessor& p, float c) { p.globalMixCeiling.store (c); }
    static float globalMix (const KalmorAudioProcessor& p) { return p.globalMix.load(); }
    static void setGlobalMix (KalmorAudioProcessor& p, float mix) { p.globalMix.store (mix); }
    static bool mixResyncPending (const KalmorAudioProcessor& p) { return p.mixResyncPending.load(); }
    static bool uiRefreshPending (const KalmorAudioProcessor& p) { return p.uiRefreshPending.load(); }
    static bool engineMuted (const KalmorAudioProcessor& p, size_t i) { return p.engineMuted[i].load(); }
    static bool mutePersistence (const KalmorAudioProcessor& p) { return p.mutePersistence; }
    static const EngineChain& chain (const KalmorAudioProcessor& p) { return p.chain; }

    // The Keeper, for setting up its states (KeeperTestAccess); read it through getKeeper().
    static Keeper& keeper (KalmorAudioProcessor& p) { return p.keeper; }
    static void setKeeperState (KalmorAudioProcessor& p, KeeperState s) { KeeperTestAccess::setState (p.keeper, s); }

    /** Makes the Remnant at index current, as a load would leave it but without loading. */
    static void setCurrentRemnant (KalmorAudioProcessor& p, int index, bool fromArchive)
    {
        auto& list = KeeperTestAccess::remnants (p.keeper);
        KeeperTestAccess::currentRemnantIndex (p.keeper) = index;
        KeeperTestAccess::currentRemnantName (p.keeper) = index >= 0 && index < static_cast<int> (list.size()) ? list[static_cast<size_t> (index)].name : juce::String();
        KeeperTestAccess::fromArchive (p.keeper) = fromArchive;
        KeeperTestAccess::offerable (p.keeper) = false;
    }
    static float globalMixCeiling (const KalmorAudioProcessor& p) { return p.globalMixCeiling.load(); }
    static bool engineParamsDirty (const KalmorAudioProcessor& p) { return p.engineParamsDirty.load(); }

    /** Makes `live` the live Fragment as a Fracture would, without drawing it. */
    static void makeLive (KalmorAudioProcessor& p, const Fragment& live)
    {
        auto& fragment = KeeperTestAccess::fragment (p.keeper);
        fragment = live;
        fragment.valid = true;
        KeeperTestAccess::offerable (p.keeper) = true;
        KeeperTestAccess::setState (p.keeper, KeeperState::liminal);
        p.engineParamsDirty.store (true);
    }

    // Engines and chain
    static void seedScatter (KalmorAudioProcessor& p, juce::int64 seed) { p.chain.seedScatter (seed); }

    // Output stage
    static bool deltaMode (const KalmorAudioProcessor& p) { return p.deltaMode.load(); }

    // Control surface
    static bool orderLock (const KalmorAudioProcessor& p) { return p.orderLock; }
    static bool livePerformanceMode (const KalmorAudioProcessor& p) { return p.livePerformanceMode.load(); }
    static std::array<int, 12> liveMidiNotes (const KalmorAudioProcessor& p) { return loadAll (p.liveMidiNotes); }
    static std::array<int, 3> liveMidiCcs (const KalmorAudioProcessor& p) { return loadAll (p.liveMidiCcs); }
    static int settingsSaves (const KalmorAudioProcessor& p) { return p.settingsSaveRequests; }
    static bool mixGestureActive (const KalmorAudioProcessor& p) { return p.mixGestureActive.load(); }

    //==========================================================================
    // Settings, host watch, live MIDI and plug-in state.
    static void saveSettingsWith (KalmorAudioProcessor& p, bool mutePersistence, bool orderLock)
    {
        p.mutePersistence = mutePersistence;
        p.orderLock = orderLock;
        p.saveSettings();
    }
    static bool hostStalled (const KalmorAudioProcessor& p) { return p.hostStalled.load(); }
    static bool bypassedByHost (const KalmorAudioProcessor& p) { return p.bypassedByHost.load(); }
    static void setHostPlaying (KalmorAudioProcessor& p, bool playing) { p.hostPlaying.store (playing); }
    static void setLastProcessBlockTime (KalmorAudioProcessor& p, juce::int64 ms) { p.lastProcessBlockTime.store (ms); }
    static juce::int64 lastProcessBlockTime (const KalmorAudioProcessor& p) { return p.lastProcessBlockTime.load(); }
    static bool updateHostStallStateAt (KalmorAudioProcessor& p, juce::int64 nowMs) { return p.updateHostStallStateAt (nowMs); }
    static void clearUiRefreshPending (KalmorAudioProcessor& p) { p.uiRefreshPending.store (false); }
    static int momentarySoloIndex (const KalmorAudioProcessor& p) { return p.momentarySoloIndex.load(); }
    static float livePressure (const KalmorAudioProcessor& p) { return p.livePressure.load(); }
    static void setLivePressure (KalmorAudioProcessor& p, float v) { p.livePressure.store (v); }
    static float veilMacro (const KalmorAudioProcessor& p) { return p.veilMacro.load(); }
    static float mirrorMacro (const KalmorAudioProcessor& p) { return p.mirrorMacro.load(); }
    static void setMacros (KalmorAudioProcessor& p, float veil, float mirror)
    {
        p.veilMacro.store (veil);
        p.mirrorMacro.store (mirror);
    }
    static bool liveModulationDirty (const KalmorAudioProcessor& p) { return p.liveModulationDirty.load(); }
    static void setLiveModulationDirty (KalmorAudioProcessor& p, bool dirty) { p.liveModulationDirty.store (dirty); }
    static bool savedMutesValid (const KalmorAudioProcessor& p) { return p.savedMutesValid; }
    static std::array<bool, 4> savedMutes (const KalmorAudioProcessor& p) { return p.savedMutes; }

    template <typename T, size_t n>
    static std::array<T, n> loadAll (const std::array<std::atomic<T>, n>& values)
    {
        std::array<T, n> copy {};

        for (size_t i = 0; i < n; ++i)
            copy[i] = values[i].load();

        return copy;
    }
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

/** One step of a real-time check: a change made on the message thread, outside the probe. */
struct RealTimeStep
{
    const char* name;
    std::function<void()> change;
};

/** Makes each step's change, then runs blocksPerStep blocks of the buffer under the allocation
    probe, and expects none of them to allocate: only the audio path is measured. */
void expectBlocksAllocateNothing (juce::AudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const std::vector<RealTimeStep>& steps, int blocksPerStep);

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
