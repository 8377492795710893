#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

/** Small helpers shared by the engine suites. */
namespace kalmor::test
{
/** White noise, uniform in ±amplitude, from a fixed seed. */
inline juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, juce::int64 seed, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    juce::Random random (seed);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

    return buffer;
}

/** Runs `process` over the buffer in blocks of the given lengths in turn, over and over. */
template <typename Process>
void processInBlocksOf (juce::AudioBuffer<float>& buffer, const std::vector<int>& lengths, Process&& process)
{
    int start = 0;

    for (size_t n = 0; start < buffer.getNumSamples(); ++n)
    {
        const auto length = std::min (lengths[n % lengths.size()], buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        process (block);
        start += length;
    }
}

/** Blocks of 1, 63, 64, 65, 127 and 500 samples in turn: every way a block can end inside an
    engine's inner steps is met. */
inline const std::vector<int> unevenBlockLengths { 1, 63, 64, 65, 127, 500 };

/** A low-latency host's 32-sample blocks with a few other short lengths between them: the
    engines take a chunk whose length is known when compiling (32 or 64) by a path of its own. */
inline const std::vector<int> shortBlockLengths { 32, 32, 32, 17, 32, 64, 32, 47 };

/** Runs `process` over the buffer in blocks of uneven lengths (unevenBlockLengths). */
template <typename Process>
void processInUnevenBlocks (juce::AudioBuffer<float>& buffer, Process&& process)
{
    processInBlocksOf (buffer, unevenBlockLengths, process);
}

/** True when both values hold the same bytes (floats compared bit for bit, NaN included). */
template <typename T>
bool sameBits (const T& a, const T& b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

/** True when channel `channel` of both buffers is bit-for-bit the same. */
inline bool sameChannel (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    return a.getNumSamples() == b.getNumSamples()
           && std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * static_cast<size_t> (a.getNumSamples())) == 0;
}

/** True when every channel of both buffers is bit-for-bit the same. */
inline bool sameBuffer (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels())
        return false;

    for (int c = 0; c < a.getNumChannels(); ++c)
        if (! sameChannel (a, b, c))
            return false;

    return true;
}

/** The amplitude of the sine at `frequency` (Hz) in samples start..start + length − 1 of one
    channel, by the Goertzel recursion in double precision. A whole number of cycles in the
    stretch keeps the neighbouring frequencies out of it. */
inline double amplitudeAt (const juce::AudioBuffer<float>& buffer, int channel, int start, int length, double frequency, double sampleRate)
{
    const auto omega = 2.0 * 3.14159265358979323846 * frequency / sampleRate;
    const auto coefficient = 2.0 * std::cos (omega);
    auto previous = 0.0;
    auto beforePrevious = 0.0;

    for (int i = start; i < start + length; ++i)
    {
        const auto current = static_cast<double> (buffer.getSample (channel, i)) + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }

    const auto power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return 2.0 * std::sqrt (std::max (power, 0.0)) / length;
}

/** The largest magnitude in the buffer, or infinity when a sample is not finite. */
inline float peakOrInfinity (const juce::AudioBuffer<float>& buffer)
{
    auto peak = 0.0f;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto s = buffer.getSample (c, i);

            if (! std::isfinite (s))
                return std::numeric_limits<float>::infinity();

            peak = std::max (peak, std::abs (s));
        }

    return peak;
}
} // namespace kalmor::test
