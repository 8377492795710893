#pragma once

#include <algorithm>
#include <cmath>

/** The per-block numbers of the engine chain and the output stage: loudness targets, the
    limiter's target, the output's soft clip and clamp, and the block correlation.

    Pure functions of their arguments, safe on the audio thread (no allocation, no locks).
    Energies are sums of squared samples in single precision, taken in sample order.
*/
namespace kalmor
{
/** Sum of the squares of numSamples samples, in single precision and sample order. */
inline float sumOfSquares (const float* samples, int numSamples) noexcept
{
    float sum = 0.0f;

    for (int i = 0; i < numSamples; ++i)
        sum += samples[i] * samples[i];

    return sum;
}

/** How a loudness target pulls a processed signal back toward the level of its reference. */
struct LoudnessMatch
{
    float silencePerSample; // mean square below which either side counts as silent (target 1)
    float makeUpShare; // share of a loss of level that is made up
    float cutShare; // share of a gain that is removed
    float lowest, highest; // limits of the target
};

/** The gain that moves `processedEnergy` toward `referenceEnergy` (sums of squares over
    numSamples) as `match` says. */
inline float loudnessMatchTarget (const LoudnessMatch& match, float referenceEnergy, float processedEnergy, int numSamples) noexcept
{
    const float threshold = match.silencePerSample * static_cast<float> (std::max (numSamples, 1));

    if (! (referenceEnergy > threshold && processedEnergy > threshold))
        return 1.0f;

    const float ratio = std::sqrt (referenceEnergy / processedEnergy);

    // Both energies overflowed: no level change can be measured.
    if (std::isnan (ratio))
        return 1.0f;

    const float target = ratio >= 1.0f ? 1.0f + match.makeUpShare * (ratio - 1.0f)
                                       : 1.0f - match.cutShare * (1.0f - ratio);
    return std::clamp (target, match.lowest, match.highest);
}

/** One engine's output against its input: makes up 58 % of a loss and removes 72 % of a gain,
    within 0.62..1.58 (about −4.2 dB to +4 dB). */
inline float engineCompensationTarget (float inputEnergy, float outputEnergy, int numSamples) noexcept
{
    constexpr LoudnessMatch engineMatch { 1.225e-7f, 0.58f, 0.72f, 0.62f, 1.58f };
    return loudnessMatchTarget (engineMatch, inputEnergy, outputEnergy, numSamples);
}

/** The whole processed signal against the dry input: makes up 46 % of a loss and removes 70 %
    of a gain, within 0.82..1.36 (about −1.7 dB to +2.7 dB). */
inline float outputCompensationTarget (float dryEnergy, float wetEnergy, int numSamples) noexcept
{
    constexpr LoudnessMatch outputMatch { 1.6e-7f, 0.46f, 0.7f, 0.82f, 1.36f };
    return loudnessMatchTarget (outputMatch, dryEnergy, wetEnergy, numSamples);
}

/** The limiter's gain target for a peak: 1 up to 0.965, then 0.965 / peak, never below 0.72
    (about −2.9 dB). */
inline float limiterTarget (float peak) noexcept
{
    constexpr float threshold = 0.965f;
    constexpr float guard = 0.000001f; // keeps the quotient finite at the threshold
    constexpr float lowest = 0.72f;

    if (! (peak > threshold))
        return 1.0f;

    return std::clamp (threshold / (peak + guard), lowest, 1.0f);
}

/** Rounds off samples above 0.995 in magnitude toward ±0.995 · tanh (0.92 · y) / tanh (0.92);
    quieter samples pass unchanged. */
inline float outputSoftClip (float y) noexcept
{
    constexpr float threshold = 0.995f;
    constexpr float drive = 0.92f;

    if (! (std::abs (y) > threshold))
        return y;

    return threshold * std::tanh (drive * y) / std::tanh (drive);
}

/** The last safety net before the host: ±0.998, and 0 for NaN so that nothing the host
    receives is ever non-finite. */
inline float outputClamp (float y) noexcept
{
    constexpr float limit = 0.998f;

    if (std::isnan (y))
        return 0.0f;

    return std::clamp (y, -limit, limit);
}

/** Correlation of two channels over one block, −1..1, summed in double precision so long
    blocks keep their accuracy. 0 when either channel is near silent (below 1e-9 per sample). */
inline float blockCorrelation (const float* left, const float* right, int numSamples) noexcept
{
    constexpr double silencePerSample = 1.0e-9;

    double sumLR = 0.0;
    double sumLL = 0.0;
    double sumRR = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const double l = static_cast<double> (left[i]);
        const double r = static_cast<double> (right[i]);
        sumLR += l * r;
        sumLL += l * l;
        sumRR += r * r;
    }

    const double threshold = silencePerSample * static_cast<double> (std::max (numSamples, 1));

    if (! (sumLL > threshold && sumRR > threshold))
        return 0.0f;

    const auto correlation = static_cast<float> (sumLR / std::sqrt (sumLL * sumRR));
    return std::clamp (correlation, -1.0f, 1.0f);
}
} // namespace kalmor
