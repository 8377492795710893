#pragma once

#include "DspHelpers.h"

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

    /** Stores the rate (Hz) and clears the processing state. */
    void prepare (double newSampleRate) noexcept;

    /** Clears filters, followers and the LFO phase; the parameters and the LFO increment stay,
        and the next setTempo recomputes the increment. */
    void reset() noexcept;

    /** Cutoff shape, resonance, texture, motion and mix, each on the 0..100 scale (clamped
        again here; NaN counts as 0). */
    void setParameters (float cutoffShapeValue, float resonanceValue, float textureValue, float motionValue, float mixValue) noexcept;

    /** Takes a finite positive tempo (beats per minute) and locks the LFO phase to the host
        position (quarter notes; negative or non-finite counts as 0). */
    void setTempo (double newBpm, double positionInQuarterNotes) noexcept;

    /** Stores a finite positive tempo and nothing else. */
    void setBpm (double newBpm) noexcept;

    /** Processes channels 0 and 1 in place; returns at once unless enabled and wet > 0.
        A non-finite input sample is treated as silence so that it cannot poison the
        feedback path. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** 0.97 · tanh (0.96 · x): the output stage, bounded to ±0.97. */
    static float outputClip (float x) noexcept;

    /** LFO cycles per beat minus one half: round (5 · motion), halves away from zero (0..5). */
    int rateIndex() const noexcept;

    //==============================================================================
    // The engine's state, open for the processor's and the tests' inspection. Only the
    // engine writes it, except `enabled`, which the processor sets before every block.
    double sampleRate = 44100.0;
    double bpm = 120.0;
    float cutoffShape = 0.0f; // 0..1
    float resonance = 0.0f; // 0..1
    float texture = 0.0f; // 0..1
    float motion = 0.0f; // 0..1
    float wet = 0.0f; // 0..1
    float dry = 1.0f;
    std::array<float, 2> feedback {};
    std::array<float, 2> outputLevel {};
    std::array<float, 2> inputLevel {};
    std::array<FilterState, 2> filterState {};
    std::array<float, 2> colour {};
    double lfoPhase = 0.0; // cycles, 0..1
    double lfoIncrement = 0.0; // cycles per sample
    double lastBpm = -1.0; // tempo of the current lfoIncrement; −1 forces a recompute
    bool enabled = false;

private:
    void updateLfoIncrement() noexcept;
};
