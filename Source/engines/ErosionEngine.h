#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** Engine 0, the saturation stage.

    A tone tilt and a slow bass lift feed a blend of five waveshaping curves; the result is
    soft-clipped, darkened by a tone low-pass, lets transients through and is matched back to
    the input level before the dry/wet mix. Each of the two channels keeps its own state.

    Threads: prepare runs while no block is processed; everything else runs on the audio
    thread (or in the offline export while real-time processing is suspended). No locks, no
    atomics, no allocation outside prepare (which allocates nothing either).

    The processor never resets this engine between blocks: its followers and matching gains
    carry over while no Fragment is live, and only prepare clears them.
*/
class ErosionEngine
{
public:
    /** The engine's values, each on the 0..100 scale (clamped again here; NaN counts as 0). */
    struct Settings
    {
        float drive = 0.0f; // 0..100: pre-gain, knee, bias and curve blend
        float tone = 50.0f; // 0..100: tilt (dark below 50, bright above) and tone low-pass cutoff
        float mix = 0.0f; // 0..100: wet share
    };

    /** Stores the rate (Hz; a non-finite or non-positive rate counts as 44100) and clears the
        signal state. The block size is not needed: any length is processed without
        allocation. The coefficients that depend on both the rate and the parameters are left
        to the next setParameters. */
    void prepare (double newSampleRate, int maximumBlockSize) noexcept;

    /** Clears the signal state without touching the rate or the parameter-derived values. */
    void reset() noexcept;

    /** Derives the shaper's coefficients, the tilt and tone filters and the wet and dry gains. */
    void setParameters (const Settings& newSettings) noexcept;

    /** Erosion has no tempo-synced values: nothing to do. Here so that the chain drives every
        engine alike. */
    void setTempo (double newBpm, double positionInQuarterNotes) noexcept;

    /** Whether the next blocks may be processed (the processor sets it before every block). */
    void setEnabled (bool shouldBeEnabled) noexcept { enabled = shouldBeEnabled; }

    /** True when process would change the buffer: enabled with a wet gain above 0. */
    bool isActive() const noexcept { return enabled && wet > 0.0f; }

    /** The wet gain, 0..1, from the last settings. */
    float getWet() const noexcept { return wet; }

    /** Processes channels 0 and 1 in place (the sidechain is not used); returns at once
        unless active. A non-finite input sample is treated as silence so that it cannot
        poison the state, which nothing but prepare would ever clear. */
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain = nullptr) noexcept;

private:
    /** The five-curve waveshaper applied to input · gain, trimmed back toward unity level. */
    float shape (float input, float gain) const noexcept;

    double sampleRate = 44100.0;
    float preGain = 1.0f;
    float drive = 0.0f; // 0..1
    float knee = 0.62f;
    float bias = 0.0f;
    float biasRest = 0.0f; // tanh (bias): the biased curve's value at rest
    float softWeight = 0.3f;
    float tanhWeight = 0.7f;
    float biasWeight = 0.0f;
    float mainWeight = 1.0f;
    float hardWeight = 0.0f;
    float outputTrim = 1.0f;
    float wet = 0.0f;
    float dry = 1.0f;
    float tilt = 0.0f; // −1..+1 for tone 0..100
    float tiltCoefficient = 0.0f;
    float toneCoefficient = 0.0f;
    bool enabled = false;

    /** One channel's signal state, kept side by side with the other channel's, so that a block
        hands it to its chunks as it is. */
    struct ChannelState
    {
        float tiltLow = 0.0f;
        float toneLow = 0.0f;
        float bass = 0.0f;
        float transientEnvelope = 0.0f;
        float inputLevel = 0.0f;
        float outputLevel = 0.0f;
        float matchGain = 1.0f;
    };

    std::array<ChannelState, 2> channelStates {};

    /** Samples per processing step: the block is worked through in chunks of this length,
        each in three passes, with the chunk's intermediate values on the stack. */
    static constexpr int chunkSize = 64;

    /** One chunk of channels 0..numChannels − 1, their recursions interleaved. A non-zero
        fixedLength is the chunk's length (numSamples must equal it), known when compiling: the
        passes then run without the checks and leftover loops of a length known only at run
        time, a cost per chunk that short blocks pay per block. */
    template <size_t numChannels, size_t fixedLength = 0>
    void processChunk (const std::array<float*, 2>& channels, int numSamples, std::array<ChannelState, 2>& states) const noexcept;
};
