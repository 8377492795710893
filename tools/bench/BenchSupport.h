#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

/** What every benchmark case shares: 48 kHz stereo in blocks of 512 unless a case says
    otherwise, fed from seeded noise, with the audio time of one block (and the rate it ran at)
    reported so the reporter can print CPU time per second and the ratio to the reverb. */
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
    explicit NoiseSource (juce::int64 seed = 42, double seconds = 1.0, double rate = sampleRate)
        : noise (numChannels, static_cast<int> (seconds * rate))
    {
        juce::Random random (seed);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < noise.getNumSamples(); ++i)
                noise.setSample (c, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
    }

    /** Copies the next block, as long as `block` is, into `block`. */
    void fill (juce::AudioBuffer<float>& block)
    {
        const auto length = block.getNumSamples();

        if (position + length > noise.getNumSamples())
            position = 0;

        for (int c = 0; c < block.getNumChannels(); ++c)
            block.copyFrom (c, 0, noise, c, position, length);

        position += length;
    }

private:
    juce::AudioBuffer<float> noise;
    int position = 0;
};

/** States that one iteration processed `samples` samples at `rate`: the reporter turns this
    into CPU time per second of audio and reads the case against the reverb at the same rate. */
inline void reportAudioTime (benchmark::State& state, int samples = blockSize, double rate = sampleRate)
{
    state.counters["audioSeconds"] = samples / rate;
    state.counters["sampleRate"] = rate;
}

/** Times `processBlock (block)` on blocks of `source`'s audio, one block per iteration. */
template <typename ProcessBlock>
void timeBlocks (benchmark::State& state, NoiseSource& source, ProcessBlock&& processBlock, double rate = sampleRate)
{
    juce::AudioBuffer<float> block (numChannels, blockSize);

    for (auto _ : state)
    {
        source.fill (block);
        processBlock (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    reportAudioTime (state, blockSize, rate);
}

/** The processor resets an engine on every block in which no Fragment is live: the cost of
    one reset, per block of audio. */
template <typename Engine>
void timeIdleReset (benchmark::State& state)
{
    Engine engine;
    engine.prepare (sampleRate, blockSize);

    for (auto _ : state)
    {
        engine.reset();
        benchmark::DoNotOptimize (engine);
    }

    reportAudioTime (state);
}

/** The fixed reference every figure is read against: JUCE's reverb with its default settings
    on the same audio, stereo in blocks of 512. juce::dsp::Reverb processes a stereo block by
    calling this class's processStereo, so the two cost the same. The reverb's delay lines
    scale with the rate, so its cost per second grows with the rate as the engines' does. */
inline void runJuceReverb (benchmark::State& state, double rate)
{
    const juce::ScopedNoDenormals noDenormals;
    juce::Reverb reverb;
    reverb.setSampleRate (rate);

    NoiseSource source (42, 1.0, rate);
    juce::AudioBuffer<float> block (numChannels, blockSize);

    for (auto _ : state)
    {
        source.fill (block);
        reverb.processStereo (block.getWritePointer (0), block.getWritePointer (1), blockSize);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    reportAudioTime (state, blockSize, rate);
}
} // namespace kalmor::bench
