#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

/** Marks a function whose loops are built twice, once for processors with AVX2 (eight floats
    at a time) and once for any x86-64 (four), the loader choosing one when the program or
    plug-in is loaded (GCC's target_clones). FMA is not part of it and contraction
    is off, so both do the same arithmetic in the same order and give the same samples. A
    helper that is not inlined into such a function runs its plain build: slower, never wrong.
    KALMOR_VECTOR_CLONES=0 (the build option KALMOR_WIDE_VECTORS=OFF) builds the plain loops
    alone, as does any other processor or compiler. Clang among them: version 14 rejects
    target_clones on function templates (the engines' chunk loops are templates) and takes a
    helper called only from a clone for unneeded. */
#ifndef KALMOR_VECTOR_CLONES
#define KALMOR_VECTOR_CLONES 1
#endif

#if KALMOR_VECTOR_CLONES && defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
#define KALMOR_WIDE_VECTORS __attribute__ ((target_clones ("avx2", "default")))
#else
#define KALMOR_WIDE_VECTORS
#endif

/** Put before a loop whose arrays cannot overlap (or whose stores no later load can see): GCC
    then drops the run-time overlap check and the scalar copy of the loop it would build, code
    that a short block pays for in set-up and instruction-cache space. */
#if defined(__GNUC__) && ! defined(__clang__)
#define KALMOR_NO_OVERLAP _Pragma ("GCC ivdep")
#else
#define KALMOR_NO_OVERLAP
#endif

/** Small numerical helpers shared by the four effect engines.

    All of them are pure functions of their arguments (the band-pass step also updates the
    state it is handed), safe to call on the audio thread: no allocation, no locks. The ones
    called for every sample are defined inline here.
*/
namespace kalmor
{
/** x clamped to lo..hi; NaN goes to lo. */
inline float clampFinite (float x, float lo, float hi) noexcept
{
    if (! (x >= lo)) // also true for NaN
        return lo;

    return x > hi ? hi : x;
}

/** x clamped to 0..1; NaN goes to 0. */
inline float clamp01 (float x) noexcept
{
    return clampFinite (x, 0.0f, 1.0f);
}

/** An engine value clamped to its 0..100 scale; NaN goes to 0. */
inline float clampToPercent (float value) noexcept
{
    return clampFinite (value, 0.0f, 100.0f);
}

/** An engine value on the 0..100 scale as an amount in 0..1, clamped first; NaN gives 0. */
inline float unitFromPercent (float value) noexcept
{
    return clampToPercent (value) / 100.0f;
}

/** One step of a one-pole smoother with coefficient k (0..1) toward target:
    state ← k · state + (1 − k) · target. */
inline void onePoleStep (float& state, float coefficient, float target) noexcept
{
    state = coefficient * state + (1.0f - coefficient) * target;
}

/** True for a sample rate the engines may take: finite and positive (Hz). */
inline bool isUsableSampleRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
}

namespace detail
{
/** e^y for 0 ≤ y < 19, relative error below 1e-7: the exponent split off by a Cody-Waite
    reduction, e^r for |r| ≤ ln 2 / 2 by its Taylor series to r^7. Inline, so that a call per
    sample costs a few multiplies instead of a library call. */
inline float expOfModerate (float y) noexcept
{
    constexpr float log2e = 1.44269504088896341f;
    constexpr float ln2High = 0.693145751953125f; // ln 2 split so that n · ln2High is exact
    constexpr float ln2Low = 1.42860676533018704e-6f;

    const auto n = static_cast<int> (y * log2e + 0.5f); // y ≥ 0: truncation rounds to nearest
    const auto nFloat = static_cast<float> (n);
    const auto r = (y - nFloat * ln2High) - nFloat * ln2Low;

    auto p = 1.0f / 5040.0f;
    p = p * r + 1.0f / 720.0f;
    p = p * r + 1.0f / 120.0f;
    p = p * r + 1.0f / 24.0f;
    p = p * r + 1.0f / 6.0f;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;

    const auto scaleBits = static_cast<std::uint32_t> (n + 127) << 23; // 2^n, 0 ≤ n ≤ 28
    float scale;
    std::memcpy (&scale, &scaleBits, sizeof (scale));
    return p * scale;
}
} // namespace detail

/** tanh in single precision, within 1.5e-7 of the exact value everywhere (the C library's
    tanhf is within 1e-7) at a fraction of its cost. ±inf gives ±1, NaN gives NaN.

    Below |x| = 0.5 a [7/6] Padé form of the continued fraction; from there to 9.5 the
    exponential form, whose cancellation no longer costs accuracy; beyond 9.5 tanh rounds to
    ±1 in single precision.
*/
inline float fastTanh (float x) noexcept
{
    constexpr float rationalLimit = 0.5f;
    constexpr float saturationLimit = 9.5f;
    const auto magnitude = std::abs (x);

    if (magnitude < rationalLimit)
    {
        const auto x2 = x * x;
        const auto numerator = 135135.0f + x2 * (17325.0f + x2 * (378.0f + x2));
        const auto denominator = 135135.0f + x2 * (62370.0f + x2 * (3150.0f + 28.0f * x2));
        return x * numerator / denominator;
    }

    if (magnitude < saturationLimit)
    {
        const auto positive = 1.0f - 2.0f / (detail::expOfModerate (2.0f * magnitude) + 1.0f);
        return std::copysign (positive, x);
    }

    return std::isnan (x) ? x : std::copysign (1.0f, x);
}

/** 0.93 · tanh (1.08 · x): the output stage of Erosion and Scatter, bounded to ±0.93. */
inline float softClip (float x) noexcept
{
    return 0.93f * fastTanh (1.08f * x);
}

/** (3 − 2a) · a² with a = x clamped to 0..1; NaN gives 0. */
inline float smoothstep01 (float x) noexcept
{
    const auto a = clamp01 (x);
    return (3.0f - 2.0f * a) * a * a;
}

/** Two-integrator state-variable filter state, one per channel, owned by the caller. */
struct StateVariableState
{
    float low = 0.0f;
    float band = 0.0f;
};

/** The tuning coefficient of the state-variable step: 2 · sin (π · cutoffHz / sampleRate),
    kept within 0.0015..0.62 (NaN goes to 0.0015). */
inline float stateVariableCoefficient (float cutoffHz, float sampleRate) noexcept
{
    constexpr float pi = 3.14159265358979323846f;
    constexpr float minimumTuning = 0.0015f;
    constexpr float maximumTuning = 0.62f;

    // Angles up to 0.5 rad (about 7 kHz at 44.1 kHz) take the sine's Taylor series, exact to
    // 1e-11 there; from 0.5 rad to π − 0.5 rad, 2 · sin is above 0.95 and the limit holds.
    // Only angles outside both (negative, NaN, or above the Nyquist region) call sin.
    constexpr float seriesLimit = 0.5f;
    const auto angle = pi * cutoffHz / sampleRate;

    if (angle >= 0.0f && angle <= seriesLimit)
    {
        const auto a2 = angle * angle;
        const auto sine = angle * (1.0f + a2 * (-1.0f / 6.0f + a2 * (1.0f / 120.0f + a2 * (-1.0f / 5040.0f + a2 * (1.0f / 362880.0f)))));
        return clampFinite (2.0f * sine, minimumTuning, maximumTuning);
    }

    if (angle > seriesLimit && angle < pi - seriesLimit)
        return maximumTuning;

    return clampFinite (2.0f * std::sin (angle), minimumTuning, maximumTuning);
}

/** The damping of the state-variable step: 1 / q, kept within 0.18..1.75 (NaN goes to 0.18). */
inline float stateVariableDamping (float q) noexcept
{
    return clampFinite (1.0f / q, 0.18f, 1.75f);
}

/** One step of the state-variable filter. The tuning coefficient is kept within
    0.0015..0.62 and the damping (1 / q) within 0.18..1.75, so the filter stays stable for any
    cutoff and quality, including 0 Hz and non-finite values.

    @param cutoffHz    cutoff in Hz
    @param q           quality factor
    @param sampleRate  sample rate in Hz
    @returns           the new band-pass output; the new low-pass output is in state.low
*/
inline float stateVariableBandPass (StateVariableState& state, float x, float cutoffHz, float q, double sampleRate) noexcept
{
    const auto f = stateVariableCoefficient (cutoffHz, static_cast<float> (sampleRate));
    const auto damping = stateVariableDamping (q);

    state.band += f * (x - state.low - damping * state.band);
    state.low += f * state.band;
    return state.band;
}

/** (1 − cos (2π · x)) · 0.5: 0 at x = 0 and x = 1, 1 at x = 0.5. */
inline float hannWindow (float x) noexcept
{
    constexpr float twoPi = 6.28318530717958647692f;
    return (1.0f - std::cos (twoPi * x)) * 0.5f;
}

/** The candidate nearest to x among c0..c3 (given in ascending order). On a tie the earlier
    candidate wins: a later one is taken only when strictly nearer. */
float nearestOfFour (float x, float c0, float c1, float c2, float c3) noexcept;

/** Rounds to the nearest whole number, halves away from zero (2.5 → 3, −2.5 → −3).
    juce::roundToInt rounds halves to even, which is not what the engines' tables expect. */
float roundHalfAwayFromZero (float x) noexcept;

/** Truncates x toward zero after clamping it to lo..hi, so an absurd or non-finite value can
    never overflow the conversion; NaN goes to lo. */
int truncateToIntClamped (double x, int lo, int hi) noexcept;

/** Wraps a position into [0, length). The result is never length itself (a float sum such as
    −0.004 + 176400 rounds up to exactly 176400) and a non-finite position or a length below 1
    gives 0. */
float wrapPosition (float position, int length) noexcept;

/** True for a tempo the engines may take: finite and positive (beats per minute). */
bool isUsableTempo (double bpm) noexcept;
} // namespace kalmor

namespace kalmor
{
namespace detail
{
inline std::uint32_t bitsOf (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

inline float floatOf (std::uint32_t bits) noexcept
{
    float x;
    std::memcpy (&x, &bits, sizeof (x));
    return x;
}

/** All ones when a < b, else zero, for the bit patterns of two non-negative floats (or NaNs,
    whose patterns lie above every number's). An integer comparison, because the compiler
    (with its default trapping maths) will not turn a float comparison into a vector select. */
inline std::uint32_t maskBelow (std::uint32_t a, std::uint32_t b) noexcept
{
    return 0u - static_cast<std::uint32_t> (a < b);
}

/** a where mask is all ones, b where it is zero. */
inline float selectBits (std::uint32_t mask, float a, float b) noexcept
{
    return floatOf ((mask & bitsOf (a)) | (~mask & bitsOf (b)));
}
} // namespace detail

/** The sample itself when finite, else silence (0): how every engine takes its input, so that a
    NaN or an infinity can never reach its state. An integer test of the exponent bits, so that
    a loop of calls can be vectorised. */
inline float finiteOrSilence (float sample) noexcept
{
    constexpr std::uint32_t signMask = 0x80000000u;
    constexpr std::uint32_t infinityBits = 0x7f800000u;
    const auto finite = detail::maskBelow (detail::bitsOf (sample) & ~signMask, infinityBits);
    return detail::selectBits (finite, sample, 0.0f);
}

namespace detail
{
/** sin (x + quarterTurns · π/2), for fastSin and fastCos. */
inline float sineOfQuadrant (float x, std::uint32_t quarterTurns) noexcept
{
    constexpr float twoOverPi = 0.636619772367581343f;
    constexpr float roundingShift = 12582912.0f; // 1.5 · 2^23: adding it rounds to a whole number
    constexpr float halfPiHigh = 1.5703125f;
    constexpr float halfPiMiddle = 4.837512969970703125e-4f;
    constexpr float halfPiLow = 7.54978995489188216e-8f;

    const auto shifted = x * twoOverPi + roundingShift;
    const auto quadrant = bitsOf (shifted) + quarterTurns; // k mod 4 in the two lowest bits
    const auto k = shifted - roundingShift;
    const auto r = ((x - k * halfPiHigh) - k * halfPiMiddle) - k * halfPiLow;
    const auto r2 = r * r;

    const auto sine = r + r * r2 * (-1.0f / 6.0f + r2 * (1.0f / 120.0f + r2 * (-1.0f / 5040.0f + r2 * (1.0f / 362880.0f))));
    const auto cosine = 1.0f + r2 * (-0.5f + r2 * (1.0f / 24.0f + r2 * (-1.0f / 720.0f + r2 * (1.0f / 40320.0f + r2 * (-1.0f / 3628800.0f)))));

    const auto odd = 0u - (quadrant & 1u);
    const auto negate = (quadrant & 2u) << 30;
    return floatOf (bitsOf (selectBits (odd, cosine, sine)) ^ negate);
}
} // namespace detail

/** sin (x) within 1e-7 of the exact value for |x| ≤ 10 and within 1e-6 up to 1e5 (std::sin is
    within 1 ulp), with no branch and no library call, so a loop of calls can be vectorised.
    NaN and ±inf give NaN; beyond 1e5 the argument reduction loses its accuracy and the value
    means nothing.

    x is reduced by the nearest multiple k of π/2 (π/2 split in three so that k · each part is
    exact), and sin or cos of the remainder (|r| ≤ π/4) is taken from its Taylor series
    according to the quadrant k mod 4.
*/
inline float fastSin (float x) noexcept
{
    return detail::sineOfQuadrant (x, 0u);
}

/** cos (x) to the same accuracy as fastSin, by the same reduction: the cosine is the sine one
    quadrant on, which shifts the quadrant count exactly instead of adding π/2 to x. */
inline float fastCos (float x) noexcept
{
    return detail::sineOfQuadrant (x, 1u);
}

namespace detail
{
/** e^(2 · |x|) for tanhAbsolute's exponential form, |x| taken at most 9.5 (where the form has
    rounded to 1 already) and NaN taken as 9.5: 1 to e^19. */
inline float tanhExponential (float x) noexcept
{
    constexpr std::uint32_t signMask = 0x80000000u;
    constexpr float saturationLimit = 9.5f; // beyond, 1 − 2 / (e^2|x| + 1) rounds to 1

    const auto magnitudeBits = bitsOf (x) & ~signMask;
    const auto inRange = selectBits (maskBelow (magnitudeBits, bitsOf (saturationLimit)), floatOf (magnitudeBits), saturationLimit);
    return expOfModerate (2.0f * inRange);
}

/** tanh (x) from quotient = 2 / (tanhExponential (x) + 1): 1 − quotient with x's sign; NaN
    stays NaN. */
inline float tanhFromQuotient (float x, float quotient) noexcept
{
    constexpr std::uint32_t signMask = 0x80000000u;
    constexpr std::uint32_t infinityBits = 0x7f800000u;

    const auto isNumber = maskBelow (bitsOf (x) & ~signMask, infinityBits + 1u);
    const auto positive = 1.0f - quotient;
    return selectBits (isNumber, std::copysign (positive, x), x);
}
} // namespace detail

/** tanh (x) within 1.5e-7 of the exact value in absolute terms, by the exponential form alone:
    cheaper than fastTanh's three paths in a vectorised loop, but near 0 only absolutely
    accurate (its relative error there grows like 1e-7 / |x|). For signal paths that a later
    sum or gain makes absolute anyway. ±inf gives ±1, NaN gives NaN.
*/
inline float tanhAbsolute (float x) noexcept
{
    return detail::tanhFromQuotient (x, 2.0f / (detail::tanhExponential (x) + 1.0f));
}

/** tanhAbsolute of a and of b for one division instead of two: 2 / ((e_a + 1) · (e_b + 1)) times
    the other factor gives each quotient. Within 3e-7 of tanh in absolute terms (each quotient
    carries a rounding or two more than tanhAbsolute's); ±inf gives ±1, NaN gives NaN. Where a
    vectorised loop takes two independent tanh per sample, the divider is its bottleneck. */
inline void tanhAbsolutePair (float a, float b, float& tanhA, float& tanhB) noexcept
{
    // Each factor lies within 2..e^19 + 1: the product neither overflows nor underflows.
    const auto factorA = detail::tanhExponential (a) + 1.0f;
    const auto factorB = detail::tanhExponential (b) + 1.0f;
    const auto shared = 2.0f / (factorA * factorB);

    tanhA = detail::tanhFromQuotient (a, shared * factorB);
    tanhB = detail::tanhFromQuotient (b, shared * factorA);
}

/** roundHalfAwayFromZero's values bit for bit, branch-free and inline, so that a loop of calls
    can be vectorised. */
inline float roundHalfAwayFromZeroBranchFree (float x) noexcept
{
    constexpr std::uint32_t signMask = 0x80000000u;
    constexpr float firstWithoutFraction = 8388608.0f; // 2^23: every float from here on is whole

    const auto magnitudeBits = detail::bitsOf (x) & ~signMask;
    const auto hasFraction = detail::maskBelow (magnitudeBits, detail::bitsOf (firstWithoutFraction));

    // Only magnitudes below 2^23 reach the conversion (NaN and ±inf are kept as they are).
    const auto magnitude = detail::selectBits (hasFraction, detail::floatOf (magnitudeBits), 0.0f);
    const auto truncated = static_cast<float> (static_cast<std::int32_t> (magnitude));
    const auto fraction = magnitude - truncated; // exact
    const auto rounded = truncated + detail::selectBits (detail::maskBelow (detail::bitsOf (fraction), detail::bitsOf (0.5f)), 0.0f, 1.0f);

    return detail::selectBits (hasFraction, std::copysign (rounded, x), x);
}
} // namespace kalmor

namespace kalmor
{
namespace detail
{
/** All ones when a < b as signed integers, else zero. For float bit patterns this orders the
    non-negative numbers as floats and puts every negative one (and −NaN) below them; SSE2 has
    this comparison, not the unsigned one of maskBelow. */
inline std::uint32_t maskBelowSigned (std::uint32_t a, std::uint32_t b) noexcept
{
    return 0u - static_cast<std::uint32_t> (static_cast<std::int32_t> (a) < static_cast<std::int32_t> (b));
}
} // namespace detail

/** clampFinite's values bit for bit (NaN goes to lo, −0 stays −0 when lo is +0), for
    0 ≤ lo ≤ hi, branch-free and inline, so that a loop of calls can be vectorised. */
inline float clampFiniteBranchFree (float x, float lo, float hi) noexcept
{
    constexpr std::uint32_t minusZeroBits = 0x80000000u;
    constexpr std::uint32_t infinityBits = 0x7f800000u;

    const auto bits = detail::bitsOf (x);
    const auto loBits = detail::bitsOf (lo);
    const auto minusZeroAtZero = (0u - static_cast<std::uint32_t> (bits == minusZeroBits)) & (0u - static_cast<std::uint32_t> (loBits == 0u));
    const auto below = (detail::maskBelowSigned (bits, loBits) & ~minusZeroAtZero) | detail::maskBelowSigned (infinityBits, bits); // +NaN too
    const auto above = detail::maskBelowSigned (detail::bitsOf (hi), bits);

    return detail::selectBits (below, lo, detail::selectBits (above, hi, x));
}
} // namespace kalmor
