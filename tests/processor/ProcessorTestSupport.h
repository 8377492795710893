#pragma once

#include "processor/KalmorAudioProcessor.h"

#include <vector>

/** Reaches into the processor where a test must set up or observe state that only the
    Keeper or the control surface would otherwise change. */
class KalmorProcessorTestAccess
{
public:
    static void setKeeperState (KalmorAudioProcessor& p, KeeperState s) { p.keeperState.store (static_cast<int> (s)); }
    static Fragment& fragment (KalmorAudioProcessor& p) { return p.fragment; }
    static void setGlobalMixCeiling (KalmorAudioProcessor& p, float c) { p.globalMixCeiling.store (c); }
    static float globalMix (const KalmorAudioProcessor& p) { return p.globalMix.load(); }
    static bool mixResyncPending (const KalmorAudioProcessor& p) { return p.mixResyncPending.load(); }
    static bool uiRefreshPending (const KalmorAudioProcessor& p) { return p.uiRefreshPending.load(); }
    static bool engineMuted (const KalmorAudioProcessor& p, size_t i) { return p.engineMuted[i].load(); }
    static bool mutePersistence (const KalmorAudioProcessor& p) { return p.mutePersistence; }
    static double currentSampleRate (const KalmorAudioProcessor& p) { return p.currentSampleRate; }
    static int currentBlockSize (const KalmorAudioProcessor& p) { return p.currentBlockSize; }
    static int transitionLength (const KalmorAudioProcessor& p) { return p.transitionLength; }
    static const juce::AudioBuffer<float>& dryBuffer (const KalmorAudioProcessor& p) { return p.dryBuffer; }
    static double scatterTempo (const KalmorAudioProcessor& p) { return p.scatterEngine.bpm; }
    static double veilTempo (const KalmorAudioProcessor& p) { return p.veilEngine.bpm; }
    static double mirrorTempo (const KalmorAudioProcessor& p) { return p.mirrorEngine.bpm; }

    //==========================================================================
    // Settings, host watch, live MIDI and plug-in state.
    static bool orderLock (const KalmorAudioProcessor& p) { return p.orderLock; }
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
    static float stereoCorrelation (const KalmorAudioProcessor& p) { return p.stereoCorrelation.load(); }
    static void setStereoCorrelation (KalmorAudioProcessor& p, float c) { p.stereoCorrelation.store (c); }
    static void clearUiRefreshPending (KalmorAudioProcessor& p) { p.uiRefreshPending.store (false); }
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

/** Sets a host parameter by its id, as a host would (normalised value). */
void setHostParameter (juce::AudioProcessor& p, const juce::String& id, float normalisedValue);

/** Delivers every message posted to the message queue so far (callAsync, CallbackMessage). */
void drainMessageQueue();

/** Runs one block of the given size through the processor with a fresh buffer of noise. */
juce::AudioBuffer<float> makeNoise (int channels, int samples, juce::int64 seed);
