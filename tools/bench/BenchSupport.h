#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

/** What every benchmark case shares: 48 kHz stereo in blocks of 512, fed from seeded noise,
    with the audio time of one block reported so the reporter can print CPU time per second. */
namespace kalmor::bench
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numChannels = 2;
constexpr double blockSeconds = blockSize / sampleRate;

/** Stereo noise at about −12 dBFS, fed block by block and wrapping around. Make it longer
    than an engine's ring or history when the engine must never replay looped input. */
class NoiseSource
{
public:
    explicit NoiseSource (juce::int64 seed = 42, double seconds = 1.0)
        : noise (numChannels, static_cast<int> (seconds * sampleRate))
    {
        juce::Random random (seed);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < noise.getNumSamples(); ++i)
                noise.setSample (c, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
    }

    /** Copies the next block into `block`. */
    void fill (juce::AudioBuffer<float>& block)
    {
        if (position + blockSize > noise.getNumSamples())
            position = 0;

        for (int c = 0; c < block.getNumChannels(); ++c)
            block.copyFrom (c, 0, noise, c, position, blockSize);

        position += blockSize;
    }

private:
    juce::AudioBuffer<float> noise;
    int position = 0;
};

inline void reportAudioTime (benchmark::State& state)
{
    state.counters["audioSeconds"] = blockSeconds;
}
} // namespace kalmor::bench
