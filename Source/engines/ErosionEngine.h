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
    /** Stores the rate (Hz) and clears the signal state. The coefficients that depend on both
        the rate and the parameters are left to the next setParameters. */
    void prepare (double newSampleRate) noexcept;

    /** Clears the signal state without touching the rate or the parameter-derived values. */
    void reset() noexcept;

    /** Drive, tone and mix, each on the 0..100 scale (clamped again here; NaN counts as 0). */
    void setParameters (float driveValue, float toneValue, float mixValue) noexcept;

    /** The five-curve waveshaper applied to input · gain, trimmed back toward unity level. */
    float shape (float input, float gain) const noexcept;

    /** Processes channels 0 and 1 in place; returns at once unless enabled and wet > 0.
        A non-finite input sample is treated as silence so that it cannot poison the state,
        which nothing but prepare would ever clear. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    //==============================================================================
    // The engine's state, open for the processor's and the tests' inspection. Only the
    // engine writes it, except `enabled`, which the processor sets before every block.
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
    std::array<float, 2> tiltLow {};
    std::array<float, 2> toneLow {};
    std::array<float, 2> bass {};
    std::array<float, 2> transientEnvelope {};
    float tiltCoefficient = 0.0f;
    float toneCoefficient = 0.0f;
    std::array<float, 2> inputLevel {};
    std::array<float, 2> outputLevel {};
    std::array<float, 2> matchGain { 1.0f, 1.0f };
    bool enabled = false;

private:
    /** One channel's signal state, held in locals for the length of a block. */
    struct ChannelState
    {
        float tiltLow, toneLow, bass, transientEnvelope, inputLevel, outputLevel, matchGain;
    };

    /** Samples per processing step: the block is worked through in chunks of this length,
        each in three passes, with the chunk's intermediate values on the stack. */
    static constexpr int chunkSize = 64;

    /** One chunk of channels 0..numChannels − 1, their recursions interleaved. */
    template <size_t numChannels>
    void processChunk (const std::array<float*, 2>& channels, int numSamples, std::array<ChannelState, 2>& states) const noexcept;
};
