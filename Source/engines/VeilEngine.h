#pragma once

#include "DspHelpers.h"
#include "EngineContract.h"
#include "VeilBlockGains.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** Engine 2, the filter-movement stage.

    Per channel, three resonant state-variable filters move with a tempo-synced LFO and the
    input's envelope; their outputs are blended through four colour paths into a
    feedback-coloured, tanh-saturated signal whose level is limited before the dry/wet mix.
    The LFO phase follows the host's musical position at every block start.

    Threads: prepare runs while no block is processed; everything else runs on the audio
    thread (or in the offline export while real-time processing is suspended). No locks, no
    atomics, no allocation.
*/
class VeilEngine
{
public:
    /** Per channel: the first, second and third filter, each a (low, band) pair. */
    struct FilterState
    {
        kalmor::StateVariableState first;
        kalmor::StateVariableState second;
        kalmor::StateVariableState third;
    };

    /** Everything the sample loop carries from one sample to the next, kept together as the
        chunks take it. */
    struct SignalState
    {
        double lfoPhase = 0.0; // cycles, 0..1
        std::array<float, 2> inputLevel {};
        std::array<FilterState, 2> filterState {};
        std::array<float, 2> colour {};
        std::array<float, 2> feedback {};
        std::array<float, 2> outputLevel {};
    };

    /** The engine's values, each on the 0..100 scale (clamped again here; NaN counts as 0). */
    struct Settings
    {
        float cutoffShape = 0.0f; // 0..100: where the filters rest and how far they sweep
        float resonance = 0.0f; // 0..100: filter quality and band gains
        float texture = 0.0f; // 0..100: filter spread and sweep depth
        float motion = 0.0f; // 0..100: LFO rate (0.5 to 5.5 cycles per beat) and depth
        float mix = 0.0f; // 0..100: wet share
    };

    /** Stores the rate (Hz; a non-finite or non-positive rate counts as 44100) and clears the
        processing state. The block size is not needed: any length is processed without
        allocation. */
    void prepare (double newSampleRate, int maximumBlockSize) noexcept;

    /** Clears filters, followers and the LFO phase; the parameters and the LFO increment stay,
        and the next setTempo recomputes the increment. */
    void reset() noexcept;

    /** Derives the filter shaping and the wet and dry gains, and the LFO rate from the stored
        tempo. */
    void setParameters (const Settings& newSettings) noexcept;

    /** Takes a finite positive tempo (beats per minute) and locks the LFO phase to the host
        position (quarter notes; negative or non-finite counts as 0). */
    void setTempo (double newBpm, double positionInQuarterNotes) noexcept;

    /** Whether the next blocks may be processed (the processor sets it before every block). */
    void setEnabled (bool shouldBeEnabled) noexcept { enabled = shouldBeEnabled; }

    /** True when process would change the buffer: enabled with a wet gain above 0. */
    bool isActive() const noexcept { return enabled && wet > 0.0f; }

    /** The wet gain, 0..1, from the last settings. */
    float getWet() const noexcept { return wet; }

    /** The stored tempo in beats per minute (120 until a usable one arrives). */
    double getTempo() const noexcept { return bpm; }

    /** Processes channels 0 and 1 in place (the sidechain is not used); returns at once unless
        active. A non-finite input sample is treated as silence so that it cannot poison the
        feedback path. */
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain = nullptr) noexcept;

    /** 0.97 · tanh (0.96 · x): the output stage, bounded to ±0.97. */
    static float outputClip (float x) noexcept;

private:
    double sampleRate = 44100.0;
    double bpm = 120.0;
    float cutoffShape = 0.0f; // 0..1
    float resonance = 0.0f; // 0..1
    float texture = 0.0f; // 0..1
    float motion = 0.0f; // 0..1
    float wet = 0.0f; // 0..1
    float dry = 1.0f;
    SignalState signal {};
    double lfoIncrement = 0.0; // cycles per sample
    double lastBpm = -1.0; // tempo of the current lfoIncrement; −1 forces a recompute
    bool enabled = false;
    VeilBlockGains gains { {} };
    bool seriesTuning = false;
    bool gainsStale = true;

    /** LFO cycles per beat minus one half: round (5 · motion), halves away from zero (0..5). */
    int rateIndex() const noexcept;
    void updateLfoIncrement() noexcept;
};
