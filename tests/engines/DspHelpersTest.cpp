/*
 * Tests the small numeric functions shared by the engines. Approximations such as fastTanh and
 * fastSin are swept over their range and judged by their worst absolute error against the
 * double-precision library function, while clamps, rounding, wrapping and filter steps are
 * compared with worked values in tables. NaN and infinity come up throughout, and the expected
 * answer depends on the kind of function: clamps and positions turn NaN into a definite value,
 * whereas the tanh and sine replacements pass it on. The tests share constants but no state, so
 * they can run in any order.
 */
#include "engines/DspHelpers.h"
#include "EngineTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace kalmor;

namespace
{
// NaN is unequal to everything, itself included, so a result that should be NaN is checked with
// std::isnan; EXPECT_EQ would always fail.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The C library's single-precision tanhf/sinf/cosf may differ from the double reference by an ulp or two.
constexpr float tolerance = 2.0e-6f;
} // namespace

// The slope at zero is 0.93 * 1.08 = 1.0044, so quiet samples pass almost unchanged, while the
// output stays within 0.93 on either side. Infinite input must give that limit and not NaN.
TEST (DspHelpers, SoftClipFollowsItsDefinitionAndIsBounded)
{
    for (const auto x : { 0.0f, 0.1f, -0.5f, 1.0f, 3.0f, -40.0f, 1.0e6f })
        EXPECT_NEAR (softClip (x), 0.93 * std::tanh (1.08 * static_cast<double> (x)), tolerance) << "x = " << x;

    EXPECT_FLOAT_EQ (softClip (infinity), 0.93f);
    EXPECT_FLOAT_EQ (softClip (-infinity), -0.93f);
}

TEST (DspHelpers, FastTanhStaysWithinAFewTenthsOfAMillionthOfTanh)
{
    // Dense sweep over every range the engines drive it through, both signs, and both sides
    // of the switch between the rational and the exponential form at 0.5.
    auto worst = 0.0;

    // Steps of 0.00001 below 1, where the curve bends and the two forms meet, and of 0.001 above,
    // where it is nearly flat.
    for (auto x = 0.0f; x < 20.0f; x += (x < 1.0f ? 1.0e-5f : 1.0e-3f))
    {
        worst = std::max (worst, std::abs (static_cast<double> (fastTanh (x)) - std::tanh (static_cast<double> (x))));
        // tanh is odd, so adding tanh (x) is the same as subtracting tanh (-x): this is the error
        // on the negative side.
        worst = std::max (worst, std::abs (static_cast<double> (fastTanh (-x)) + std::tanh (static_cast<double> (x))));
    }

    // Floats just below 1 are about 6e-8 apart, so the limit allows roughly two and a half steps
    // there. A cheaper formula has very little room.
    EXPECT_LT (worst, 1.5e-7);

    // 0.49999997 is the float directly below 0.5, so the first two values fall on either side of
    // the switch.
    for (const auto x : { 0.49999997f, 0.5f, 1.0e-30f, 3.0e-3f })
        EXPECT_NEAR (fastTanh (x), std::tanh (static_cast<double> (x)), 1.5e-7) << "x = " << x;

    // Exact comparisons: zero stays zero and large input saturates at exactly 1. With 1e30 an
    // intermediate overflow could otherwise end as infinity divided by infinity, which is NaN.
    EXPECT_EQ (fastTanh (0.0f), 0.0f);
    EXPECT_EQ (fastTanh (infinity), 1.0f);
    EXPECT_EQ (fastTanh (-infinity), -1.0f);
    EXPECT_EQ (fastTanh (1.0e30f), 1.0f);
    EXPECT_TRUE (std::isnan (fastTanh (notANumber)));
}

// Two tanh for one division: each within 3e-7 of tanh whatever the other is (the pairs cover
// both signs, small against large and saturated), and a NaN or an infinity in one leaves the
// other as it is.
TEST (DspHelpers, TanhPairKeepsEachValueWithinThreeTenthsOfAMillionth)
{
    auto worst = 0.0;

    for (auto a = -12.0f; a < 12.0f; a += 0.00731f)
    {
        // Sharing a division ties the two results together, so each a is paired with b values from
        // zero to far into saturation to show that neither costs the other its accuracy.
        for (const auto b : { 0.0f, 1.0e-4f, -0.3f, 0.97f, -4.2f, 9.4f, 30.0f })
        {
            float tanhA = 0.0f;
            float tanhB = 0.0f;
            tanhAbsolutePair (a, b, tanhA, tanhB);
            worst = std::max (worst, std::abs (static_cast<double> (tanhA) - std::tanh (static_cast<double> (a))));
            worst = std::max (worst, std::abs (static_cast<double> (tanhB) - std::tanh (static_cast<double> (b))));
        }
    }

    EXPECT_LT (worst, 3.0e-7);

    struct Case
    {
        float a, b, expectedA, expectedB;
    };

    // The first value of each pair is the extreme one, and the second must still come out as its
    // own tanh. In the second case b is huge as well, so both saturate, with opposite signs.
    for (const auto& c : { Case { infinity, 0.5f, 1.0f, std::tanh (0.5f) }, Case { -infinity, 1.0e30f, -1.0f, 1.0f }, Case { notANumber, -0.25f, notANumber, std::tanh (-0.25f) } })
    {
        float tanhA = 0.0f;
        float tanhB = 0.0f;
        tanhAbsolutePair (c.a, c.b, tanhA, tanhB);

        if (std::isnan (c.expectedA))
            EXPECT_TRUE (std::isnan (tanhA)) << c.a;
        else
            EXPECT_EQ (tanhA, c.expectedA) << c.a;

        EXPECT_NEAR (tanhB, c.expectedB, 3.0e-7) << c.a << ", " << c.b;
    }
}

// The curve is 3x² - 2x³ on 0..1. For 0.25 that is 0.1875 - 0.03125 = 0.15625, and 0.75 gives the
// mirror value 0.84375. Outside the range the result rests at 0 or 1, and NaN counts as 0.
TEST (DspHelpers, SmoothstepClampsItsInput)
{
    struct Case
    {
        float x, expected;
    };

    for (const auto& [x, expected] : { Case { -1.0f, 0.0f },
                                       Case { 0.0f, 0.0f },
                                       Case { 0.25f, 0.15625f },
                                       Case { 0.5f, 0.5f },
                                       Case { 0.75f, 0.84375f },
                                       Case { 1.0f, 1.0f },
                                       Case { 2.0f, 1.0f },
                                       Case { notANumber, 0.0f },
                                       Case { infinity, 1.0f } })
        EXPECT_FLOAT_EQ (smoothstep01 (x), expected) << "x = " << x;
}

// One full window spans 0..1: 0.5 - 0.5 * cos (2πx) gives 0.5 at a quarter, 1 in the middle and 0
// at both ends.
TEST (DspHelpers, HannWindowRisesAndFalls)
{
    struct Case
    {
        float x, expected;
    };

    for (const auto& [x, expected] : { Case { 0.0f, 0.0f }, Case { 0.25f, 0.5f }, Case { 0.5f, 1.0f }, Case { 0.75f, 0.5f }, Case { 1.0f, 0.0f } })
        EXPECT_NEAR (hannWindow (x), expected, tolerance) << "x = " << x;
}

// The tie values are sums of powers of two and exact in float, so 0.1875 really is 0.0625 away
// from both 0.125 and 0.25 and the order of the candidates decides. 0.19 is 0.065 from the first
// and 0.06 from the second, so it moves on. NaN is nearer to nothing and keeps the first
// candidate.
TEST (DspHelpers, NearestOfFourPrefersTheEarlierCandidateOnATie)
{
    struct Case
    {
        float x, expected;
    };

    // Candidates as the beat divisions of a grain length: 1/8, 1/4, 1/2, 1.
    for (const auto& [x, expected] : { Case { 0.1875f, 0.125f }, // tie between 1/8 and 1/4
                                       Case { 0.19f, 0.25f },
                                       Case { 0.375f, 0.25f }, // tie between 1/4 and 1/2
                                       Case { 0.75f, 0.5f }, // tie between 1/2 and 1
                                       Case { 0.76f, 1.0f },
                                       Case { -3.0f, 0.125f },
                                       Case { 40.0f, 1.0f },
                                       Case { notANumber, 0.125f } })
        EXPECT_EQ (nearestOfFour (x, 0.125f, 0.25f, 0.5f, 1.0f), expected) << "x = " << x;
}

// One step adds tuning * (x - low - damping * band) to band, then tuning * band to low. For the 1
// kHz case the tuning is about 0.1308 and the damping 0.5: band goes from -0.2 to -0.2 + 0.1308 *
// 0.3 = -0.1608, and low from 0.1 to about 0.0790.
TEST (DspHelpers, StateVariableStepKeepsItsTuningAndDampingInRange)
{
    struct Case
    {
        const char* what;
        float cutoffHz, q;
        double x, low, band, expectedTuning, expectedDamping;
    };

    const double rate = 48000.0;
    // acos (-1) is π.
    const double midTuning = 2.0 * std::sin (std::acos (-1.0) * 1000.0 / rate);

    // Damping is 1 / q held within 0.18..1.75: q = 2 gives 0.5, q = 100 would give 0.01 and is
    // raised to 0.18, and q = 0.1 would give 10 and is lowered to 1.75. The three damping rows set
    // x and low to 0 and band to 1, so band changes by exactly -tuning * damping.
    for (const auto& c : { Case { "0 Hz still moves", 0.0f, 1.0f, 1.0, 0.0, 0.0, 0.0015, 1.0 },
                           Case { "1 kHz", 1000.0f, 2.0f, 0.3, 0.1, -0.2, midTuning, 0.5 },
                           Case { "Nyquist is limited", 24000.0f, 1.0f, 0.5, 0.0, 0.0, 0.62, 1.0 },
                           Case { "NaN cutoff rests low", notANumber, 1.0f, 0.5, 0.0, 0.0, 0.0015, 1.0 },
                           Case { "high q damps at least 0.18", 1000.0f, 100.0f, 0.0, 0.0, 1.0, midTuning, 0.18 },
                           Case { "low q damps at most 1.75", 1000.0f, 0.1f, 0.0, 0.0, 1.0, midTuning, 1.75 },
                           Case { "zero q damps at most 1.75", 1000.0f, 0.0f, 0.0, 0.0, 1.0, midTuning, 1.75 } })
    {
        StateVariableState state { static_cast<float> (c.low), static_cast<float> (c.band) };
        const auto band = stateVariableBandPass (state, static_cast<float> (c.x), c.cutoffHz, c.q, rate);

        const auto expectedBand = c.band + c.expectedTuning * (c.x - c.low - c.expectedDamping * c.band);
        // Uses the band value just computed, not the one from before the step. Swapping the two
        // updates would make a different filter.
        const auto expectedLow = c.low + c.expectedTuning * expectedBand;

        EXPECT_NEAR (band, expectedBand, 1.0e-6) << c.what;
        EXPECT_NEAR (state.band, expectedBand, 1.0e-6) << c.what;
        EXPECT_NEAR (state.low, expectedLow, 1.0e-6) << c.what;
    }
}

TEST (DspHelpers, StateVariableTuningMatchesTheSineAcrossEveryCutoff)
{
    // The tuning takes a short series below 0.5 rad and the upper limit above; both must agree
    // with the clamped 2 · sin (π · cutoff / rate) everywhere, at any rate.
    for (const auto sampleRate : { 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f })
    {
        auto worst = 0.0;

        for (auto cutoff = -1000.0f; cutoff < 3.0f * sampleRate; cutoff += 0.37f)
        {
            // The quotient is formed in single precision by definition; only the sine is exact here.
            const auto angle = static_cast<double> (3.14159265358979323846f * cutoff / sampleRate);
            // A negative cutoff has a negative sine and ends at 0.0015. The upper limit is first
            // reached when the sine is 0.31, at an angle of about 0.315, which is a cutoff near a
            // tenth of the sample rate: roughly 4.8 kHz at 48 kHz.
            const auto expected = std::clamp (2.0 * std::sin (angle), 0.0015, 0.62);
            worst = std::max (worst, std::abs (static_cast<double> (stateVariableCoefficient (cutoff, sampleRate)) - expected));
        }

        EXPECT_LT (worst, 2.0e-7) << "rate " << sampleRate;
    }
}

TEST (DspHelpers, StateVariableStepAtZeroHertzMovesTheState)
{
    StateVariableState state;
    stateVariableBandPass (state, 1.0f, 0.0f, 1.0f, 44100.0);

    EXPECT_GT (state.band, 0.0f);
    EXPECT_GT (state.low, 0.0f);
}

// The negative halves matter: adding 0.5 and rounding down would turn -2.5 into -2, where -3 is
// wanted.
TEST (DspHelpers, RoundingTakesHalvesAwayFromZero)
{
    struct Case
    {
        float x, expected;
    };

    for (const auto& [x, expected] : { Case { 0.5f, 1.0f },
                                       Case { 1.5f, 2.0f },
                                       Case { 2.5f, 3.0f }, // juce::roundToInt gives 2
                                       Case { 4.5f, 5.0f },
                                       Case { -0.5f, -1.0f },
                                       Case { -2.5f, -3.0f },
                                       Case { 0.49f, 0.0f },
                                       Case { -1.2f, -1.0f } })
        EXPECT_EQ (roundHalfAwayFromZero (x), expected) << "x = " << x;
}

// std::clamp would hand NaN back, because each comparison with it is false. These clamps give the
// lower bound instead, so a bad parameter ends at a value the engine can use.
TEST (DspHelpers, ClampsSendNaNToTheLowerBound)
{
    EXPECT_EQ (clampFinite (notANumber, -2.0f, 3.0f), -2.0f);
    EXPECT_EQ (clampFinite (infinity, -2.0f, 3.0f), 3.0f);
    EXPECT_EQ (clampFinite (-infinity, -2.0f, 3.0f), -2.0f);
    EXPECT_EQ (clampFinite (1.5f, -2.0f, 3.0f), 1.5f);
    EXPECT_EQ (clamp01 (notANumber), 0.0f);
    EXPECT_EQ (clamp01 (1.7f), 1.0f);

    // An engine value on the 0..100 scale, as it is and as an amount in 0..1.
    struct Case
    {
        float value, percent, unit;
    };

    for (const auto& c : { Case { notANumber, 0.0f, 0.0f },
                           Case { -infinity, 0.0f, 0.0f },
                           Case { -3.0f, 0.0f, 0.0f },
                           Case { 37.5f, 37.5f, 0.375f },
                           Case { 250.0f, 100.0f, 1.0f },
                           Case { infinity, 100.0f, 1.0f } })
    {
        // Both comparisons are exact: 37.5 has to give precisely 0.375, and anything from 100
        // upward precisely 1.
        EXPECT_EQ (kalmor::clampToPercent (c.value), c.percent) << c.value;
        EXPECT_EQ (kalmor::unitFromPercent (c.value), c.unit) << c.value;
    }
}

// Compared bit by bit because 0.0 == -0.0. Replaced samples must become positive zero, while
// finite ones keep every bit: the sign of -0.0, the subnormal 1e-40 and values close to the
// largest float.
TEST (DspHelpers, NonFiniteSamplesBecomeSilence)
{
    for (const auto x : { notANumber, -notANumber, infinity, -infinity })
        EXPECT_TRUE (kalmor::test::sameBits (kalmor::finiteOrSilence (x), 0.0f)) << x;

    for (const auto x : { 0.0f, -0.0f, 1.0e-40f, -0.5f, 3.4e38f, -3.4e38f })
        EXPECT_TRUE (kalmor::test::sameBits (kalmor::finiteOrSilence (x), x)) << x;
}

// The coefficient is the share of the old state that is kept: 0.75 * 1 + 0.25 * 3 = 1.5. The
// distance to the target shrinks to three quarters at each step, so after 200 more nothing
// measurable is left of the initial 2.
TEST (DspHelpers, OnePoleStepMovesItsShareTowardTheTarget)
{
    auto state = 1.0f;
    kalmor::onePoleStep (state, 0.75f, 3.0f);
    EXPECT_FLOAT_EQ (state, 0.75f * 1.0f + 0.25f * 3.0f);

    for (int i = 0; i < 200; ++i)
        kalmor::onePoleStep (state, 0.75f, 3.0f);

    EXPECT_FLOAT_EQ (state, 3.0f);
}

// Converting a double outside the range of int is undefined behaviour, so the limits have to apply
// before the conversion. Truncation goes toward zero, so -3.9 becomes -3, and NaN gives the lower
// bound, here 5.
TEST (DspHelpers, TruncationNeverOverflows)
{
    struct Case
    {
        double x;
        int lo, hi, expected;
    };

    for (const auto& c : { Case { 3.9, 0, 10, 3 },
                           Case { -3.9, -10, 10, -3 },
                           Case { 1.0e30, 0, 1000, 1000 },
                           Case { std::numeric_limits<double>::infinity(), 0, 1000, 1000 },
                           Case { -std::numeric_limits<double>::infinity(), 0, 1000, 0 },
                           Case { std::numeric_limits<double>::quiet_NaN(), 5, 1000, 5 } })
        EXPECT_EQ (truncateToIntClamped (c.x, c.lo, c.hi), c.expected) << "x = " << c.x;
}

TEST (DspHelpers, WrappedPositionNeverReachesTheLength)
{
    // The plain wrap by one addition lands exactly on the length in float.
    constexpr int ringLength = 176400;
    // Near 176400 floats are 1/64 apart. The true sum 176399.996 is nearer to 176400 than to the
    // float below it, so it rounds up to the length, and a ring read there would be one past the
    // end.
    EXPECT_EQ (-0.004f + static_cast<float> (ringLength), static_cast<float> (ringLength));

    struct Case
    {
        float position;
        int length;
        float expected;
    };

    // Positions several lengths away wrap fully: 25.25 in a ring of 10 gives 5.25. The length
    // itself, a non-finite position and a ring of length 0 all give 0.
    for (const auto& c : { Case { -0.004f, ringLength, 0.0f },
                           Case { static_cast<float> (ringLength), ringLength, 0.0f },
                           Case { 176401.5f, ringLength, 1.5f },
                           Case { -1.5f, 10, 8.5f },
                           Case { 25.25f, 10, 5.25f },
                           Case { 3.0f, 10, 3.0f },
                           Case { notANumber, 10, 0.0f },
                           Case { infinity, 10, 0.0f },
                           Case { -infinity, 10, 0.0f },
                           Case { 5.0f, 0, 0.0f } })
        EXPECT_EQ (wrapPosition (c.position, c.length), c.expected) << "position = " << c.position << ", length = " << c.length;

    // Only the range is checked here. At 1e20 neighbouring floats are much further apart than the
    // ring is long, so no particular position would mean anything. 176399.99 is stored as
    // 176399.984375 and stays below the length.
    for (const auto position : { -1.0e9f, 1.0e20f, -1.0e-30f, 176399.99f, -176400.0f })
    {
        const auto wrapped = wrapPosition (position, ringLength);
        EXPECT_GE (wrapped, 0.0f) << "position = " << position;
        EXPECT_LT (wrapped, static_cast<float> (ringLength)) << "position = " << position;
    }
}

// Being above zero is the only lower limit, so even 0.001 passes. Code that needs a musically
// sensible tempo has to limit it separately.
TEST (DspHelpers, OnlyFinitePositiveTemposAreUsable)
{
    EXPECT_TRUE (isUsableTempo (120.0));
    EXPECT_TRUE (isUsableTempo (1.0e-3));

    for (const auto bpm : { 0.0, -120.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
        EXPECT_FALSE (isUsableTempo (bpm)) << "bpm = " << bpm;
}

// fastSin and fastCos stand in for std::sin and std::cos in Mirror's tank harmonics and
// cross-mix LFO and in Veil's LFO: each keeps to its stated accuracy over the arguments those
// reach, and gives NaN where the standard function does.
TEST (DspHelpers, FastSinAndCosKeepTheirAccuracy)
{
    struct Function
    {
        const char* name;
        // Plain function pointers: the lambdas capture nothing and so convert to them, and
        // wrapping std::sin and std::cos selects the double overload.
        float (*fast) (float);
        double (*exact) (double);
    };

    struct Range
    {
        double limit, tolerance;
    };

    const Function functions[] = {
        { "fastSin", [] (float x)
          { return kalmor::fastSin (x); },
          [] (double x)
          { return std::sin (x); } },
        { "fastCos", [] (float x)
          { return kalmor::fastCos (x); },
          [] (double x)
          { return std::cos (x); } },
    };

    for (const auto& function : functions)
    {
        SCOPED_TRACE (function.name);

        // The step grows with the range, 0.00005 up to 10 and 0.5 up to 100000, so both sweeps
        // take about 400000 points. The wider range is allowed ten times the error.
        for (const auto& range : { Range { 10.0, 1.0e-7 }, Range { 1.0e5, 1.0e-6 } })
        {
            auto worst = 0.0;
            const auto step = range.limit / 200000.0;

            for (auto x = -range.limit; x <= range.limit; x += step)
            {
                // The exact function gets the same rounded argument. Near 100000 floats are 1/128
                // apart, so comparing with the unrounded x would add argument errors of up to
                // 0.004 and hide the accuracy being measured.
                const auto xf = static_cast<float> (x);
                worst = std::max (worst, std::abs (static_cast<double> (function.fast (xf)) - function.exact (static_cast<double> (xf))));
            }

            EXPECT_LT (worst, range.tolerance) << "up to " << range.limit;
        }

        for (const auto x : { notANumber, infinity, -infinity })
            EXPECT_TRUE (std::isnan (function.fast (x))) << x;
    }
}
