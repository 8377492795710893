#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

/** The per-block numbers of the engine chain and the output stage: loudness targets, the
    limiter's target, the output's soft clip and clamp, and the block correlation.

    Pure functions of their arguments, safe on the audio thread (no allocation, no locks).
    Energies are sums of squared samples in single precision.
*/
namespace kalmor
{
/** Eight floats side by side (GCC's vector extension, which Clang shares): one AVX2 register
    or two SSE ones. The arithmetic is element by element with the same IEEE rounding, so each
    lane gives exactly what the same steps give one float at a time, and a scalar operand
    stands for eight copies of itself. Written out so, a short loop's set-up and reductions
    stay a few instructions where the compiler's own vectorising spills and reloads. Passed by
    reference only: a 32-byte vector by value would change the calling convention between the
    AVX2 and the plain builds. */
using FloatLanes = float __attribute__ ((vector_size (8 * sizeof (float))));

/** The eight samples from `samples` on, any alignment. */
inline void loadLanes (FloatLanes& lanes, const float* samples) noexcept
{
    std::memcpy (&lanes, samples, sizeof (lanes));
}

/** Writes the eight lanes to `samples` on, any alignment. */
inline void storeLanes (float* samples, const FloatLanes& lanes) noexcept
{
    std::memcpy (samples, &lanes, sizeof (lanes));
}

/** Each lane that is not finite becomes 0, as `std::abs (y) <= max ? y : 0` one float at a
    time: the magnitude's bits compared as integers (NaN and infinity lie above the largest
    finite float's), the result a mask of the lanes to keep. */
inline void keepFiniteLanes (FloatLanes& lanes) noexcept
{
    using BitLanes = std::int32_t __attribute__ ((vector_size (8 * sizeof (std::int32_t))));
    constexpr std::int32_t magnitudeBits = 0x7fffffff;
    constexpr std::int32_t largestFiniteBits = 0x7f7fffff;
    BitLanes bits;
    std::memcpy (&bits, &lanes, sizeof (bits));
    const BitLanes keep = (bits & magnitudeBits) <= largestFiniteBits;
    bits &= keep;
    std::memcpy (&lanes, &bits, sizeof (bits));
}

/** A sum of squares in single precision as eight running sums, sample i going to sum i % 8,
    the samples after the last full eight to a ninth in sample order, and the nine added in
    a fixed order. One sum in sample order is a chain of dependent additions; eight side by
    side vectorise, and the result differs from the plain order only by rounding. */
struct EnergySum
{
    static constexpr int lanes = 8;

    FloatLanes partial {};
    float rest = 0.0f;

    /** Eight samples that start on a multiple of eight. */
    void addGroup (const FloatLanes& samples) noexcept { partial += samples * samples; }

    /** A sample after the last whole group. */
    void addRest (float sample) noexcept { rest += sample * sample; }

    /** ((p0 + p4) + (p1 + p5)) + ((p2 + p6) + (p3 + p7)) + rest: the two halves added lane by
        lane first, so the sum takes one vector addition and three scalar ones. */
    float total() const noexcept
    {
        using HalfLanes = float __attribute__ ((vector_size (4 * sizeof (float))));
        HalfLanes low, high;
        std::memcpy (&low, &partial, sizeof (low));
        std::memcpy (&high, reinterpret_cast<const char*> (&partial) + sizeof (low), sizeof (high));
        const HalfLanes pairs = low + high;
        return ((pairs[0] + pairs[1]) + (pairs[2] + pairs[3])) + rest;
    }
};

/** Two channels' totals at once, each exactly as EnergySum::total gives it: the halves of
    both added in one vector step, then the pairs of both in another. */
inline std::array<float, 2> totalsOf (const EnergySum& left, const EnergySum& right) noexcept
{
    using HalfLanes = float __attribute__ ((vector_size (4 * sizeof (float))));

    // [left p0..p3, right p0..p3] + [left p4..p7, right p4..p7]
    const FloatLanes low = __builtin_shufflevector (left.partial, right.partial, 0, 1, 2, 3, 8, 9, 10, 11);
    const FloatLanes high = __builtin_shufflevector (left.partial, right.partial, 4, 5, 6, 7, 12, 13, 14, 15);
    const FloatLanes pairs = low + high;

    // [left (p0 + p4) + (p1 + p5), left (p2 + p6) + (p3 + p7), the same for right]
    const HalfLanes even = __builtin_shufflevector (pairs, pairs, 0, 2, 4, 6);
    const HalfLanes odd = __builtin_shufflevector (pairs, pairs, 1, 3, 5, 7);
    const HalfLanes sums = even + odd;

    return { (sums[0] + sums[1]) + left.rest, (sums[2] + sums[3]) + right.rest };
}

/** Both channels' sums of squares in one pass, each exactly as sumOfSquares gives it: a short
    block pays one loop's set-up. Always inlined, so a caller built for wider vectors keeps them. */
[[gnu::always_inline]] inline std::array<float, 2> sumsOfSquares (const float* left, const float* right, int numSamples) noexcept
{
    constexpr int lanes = EnergySum::lanes;
    EnergySum sumLeft;
    EnergySum sumRight;
    int i = 0;

    for (; i + lanes <= numSamples; i += lanes)
    {
        FloatLanes groupLeft, groupRight;
        loadLanes (groupLeft, left + i);
        loadLanes (groupRight, right + i);
        sumLeft.addGroup (groupLeft);
        sumRight.addGroup (groupRight);
    }

    for (; i < numSamples; ++i)
    {
        sumLeft.addRest (left[i]);
        sumRight.addRest (right[i]);
    }

    return totalsOf (sumLeft, sumRight);
}

/** Sum of the squares of numSamples samples, as EnergySum takes it. */
inline float sumOfSquares (const float* samples, int numSamples) noexcept
{
    constexpr int lanes = EnergySum::lanes;
    EnergySum sum;
    int i = 0;

    for (; i + lanes <= numSamples; i += lanes)
    {
        FloatLanes group;
        loadLanes (group, samples + i);
        sum.addGroup (group);
    }

    for (; i < numSamples; ++i)
        sum.addRest (samples[i]);

    return sum.total();
}

/** A one-pole glide, value += step · (target − value) once per sample, in closed form:
    after j + 1 samples the value is target + (start − target) · (1 − step)^(j + 1), and
    remaining[j] holds that power. Computed so, a block of glide values is a vectorised
    product instead of a chain of dependent steps; it differs from the stepped value only by
    rounding. */
template <int length>
struct GlidePowers
{
    float remaining[static_cast<size_t> (length)];

    constexpr explicit GlidePowers (double step)
        : remaining {}
    {
        double power = 1.0;

        for (int j = 0; j < length; ++j)
        {
            power *= 1.0 - step;
            remaining[j] = static_cast<float> (power);
        }
    }
};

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

    // Four running sums of each product side by side: one chain of dependent additions per
    // sum would set the pace.
    constexpr int lanes = 4;

    // Four samples widened to double at a time, written out as vectors (see FloatLanes).
    using FourFloats = float __attribute__ ((vector_size (lanes * sizeof (float))));
    using FourDoubles = double __attribute__ ((vector_size (lanes * sizeof (double))));
    FourDoubles partialLR {}, partialLL {}, partialRR {};
    int i = 0;

    for (; i + lanes <= numSamples; i += lanes)
    {
        FourFloats leftGroup, rightGroup;
        std::memcpy (&leftGroup, left + i, sizeof (leftGroup));
        std::memcpy (&rightGroup, right + i, sizeof (rightGroup));
        const auto l = __builtin_convertvector(leftGroup, FourDoubles);
        const auto r = __builtin_convertvector(rightGroup, FourDoubles);
        partialLR += l * r;
        partialLL += l * l;
        partialRR += r * r;
    }

    for (; i < numSamples; ++i)
    {
        const double l = static_cast<double> (left[i]);
        const double r = static_cast<double> (right[i]);
        partialLR[0] += l * r;
        partialLL[0] += l * l;
        partialRR[0] += r * r;
    }

    const double sumLR = (partialLR[0] + partialLR[2]) + (partialLR[1] + partialLR[3]);
    const double sumLL = (partialLL[0] + partialLL[2]) + (partialLL[1] + partialLL[3]);
    const double sumRR = (partialRR[0] + partialRR[2]) + (partialRR[1] + partialRR[3]);

    const double threshold = silencePerSample * static_cast<double> (std::max (numSamples, 1));

    if (! (sumLL > threshold && sumRR > threshold))
        return 0.0f;

    const auto correlation = static_cast<float> (sumLR / std::sqrt (sumLL * sumRR));
    return std::clamp (correlation, -1.0f, 1.0f);
}
} // namespace kalmor
