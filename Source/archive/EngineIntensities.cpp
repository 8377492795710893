/*
 * Turns a Fragment's engine settings into four strengths on the 0..100 scale. Erosion and Scatter
 * go through weightedIntensity as weighted means; Veil and Mirror use fixed formulas over values
 * brought to 0..1. Each result is 0 when its mix is zero, negative or NaN.
 * computeEngineIntensities reads from index 4 upward and writes 0..3, so its four steps do not
 * feed each other and a second run gives the same values.
 */
#include "EngineIntensities.h"

#include "SafeClamp.h"

#include <algorithm>
#include <cmath>

namespace
{
float clamp01 (float x) noexcept { return kalmor::clampNaNSafe (x, 0.0f, 1.0f); }

/** A parameter as it enters the Veil and Mirror formulas: 0..1. */
float unitValue (const Fragment& fragment, int index) noexcept { return clamp01 (fragment[index] / 100.0f); }

float largestOf (float a, float b, float c) noexcept { return std::max (std::max (a, b), c); }
} // namespace

float weightedIntensity (std::initializer_list<IntensityTerm> terms, float mix) noexcept
{
    if (terms.size() == 0)
        return 0.0f;

    float sum = 0.0f;
    float total = 0.0f;

    for (const auto& term : terms)
    {
        // Each value is limited before weighting, so one wild input cannot swamp the mean. A NaN
        // counts as 0 but its weight still enters the total.
        sum += term.weight * kalmor::clampPercent (term.value);
        total += term.weight;
    }

    // Written as negated comparisons so that a NaN total or mix also ends here; this also keeps
    // the division below away from zero.
    if (! (total > 0.0f) || ! (mix > 0.0f))
        return 0.0f;

    // The mix is deliberately not limited before scaling; only the result is.
    return kalmor::clampPercent (sum / total * (mix / 100.0f));
}

float erosionIntensity (const Fragment& f) noexcept
{
    // Drive gates the whole engine: without this test, drive 0 with tone and mix at 100 would
    // still score 24.
    if (! (f[Fragment::erosionDrive] > 0.0f && f[Fragment::erosionMix] > 0.0f))
        return 0.0f;

    return weightedIntensity ({ { f[Fragment::erosionDrive], 0.76f },
                                { f[Fragment::erosionTone], 0.24f } },
                              f[Fragment::erosionMix]);
}

float scatterIntensity (const Fragment& f) noexcept
{
    // 0 at unison (50), 100 at either extreme of the pitch range.
    const auto pitchDistance = std::abs (f[Fragment::scatterPitchShift] - 50.0f) * 2.0f;

    // The weights sum to 1, so each is a term's share: a pitch shift of 75 gives a distance of 50
    // and, alone at full mix, adds about 5.
    return weightedIntensity ({ { f[Fragment::scatterGrainDensity], 0.30f },
                                { f[Fragment::scatterGrainSize], 0.22f },
                                { f[Fragment::scatterSpray], 0.18f },
                                { f[Fragment::scatterRupture], 0.14f },
                                { pitchDistance, 0.10f },
                                { f[Fragment::scatterFormant], 0.06f } },
                              f[Fragment::scatterMix]);
}

float veilIntensity (const Fragment& f) noexcept
{
    if (! (f[Fragment::veilMix] > 0.0f))
        return 0.0f;

    const auto c = unitValue (f, Fragment::veilCutoffShape);
    const auto r = unitValue (f, Fragment::veilResonance);
    const auto t = unitValue (f, Fragment::veilTexture);
    const auto m = unitValue (f, Fragment::veilMotion);
    const auto v = unitValue (f, Fragment::veilMix);

    // Motion acts only as a factor here and in the terms below, so motion without cutoff,
    // resonance or texture yields 0.
    const auto termA = (0.34f * t + 0.28f * r + 0.14f * c) * m;
    const auto termB = largestOf ((0.62f * t + 0.38f * r) * m, r * c, t * r);
    const auto termC = std::max (0.74f * termA, 0.94f * termB);
    const auto termD = (0.32f * c + 0.34f + 0.28f * t + 0.12f * m) * r;
    const auto termE = (0.3f * r + 0.5f + 0.16f * c + 0.14f * m) * t;
    const auto termF = largestOf (termC, termD, termE);

    // The outer weights sum to 1, yet the terms can exceed 1: with all five inputs at 1, termE is
    // 1.1 and raw about 107, hence the final limit.
    const auto raw = (0.4f * termF
                      + 0.24f * termE
                      + 0.23f * termD
                      + 0.1f * termB
                      + 0.02f * (0.48f * r + 0.05f + 0.18f * t + 0.1f * m) * c
                      + 0.01f * termA)
                     * 100.0f;

    // The mix curve dips slightly below linear: a mix of 50 scales by 0.47, a mix of 100 by 1.
    return kalmor::clampPercent ((0.12f * v + 0.88f) * v * raw);
}

float mirrorIntensity (const Fragment& f) noexcept
{
    if (! (f[Fragment::mirrorMix] > 0.0f))
        return 0.0f;

    const auto s = unitValue (f, Fragment::mirrorSpace);
    const auto d = unitValue (f, Fragment::mirrorDecay);
    const auto h = unitValue (f, Fragment::mirrorShimmer);
    const auto q = unitValue (f, Fragment::mirrorReverse);

    // Each control multiplies its own bracket, whose constant lets it count alone: decay at 100
    // with the rest at 0 gives about 17.2 at full mix. All four at 100 give about 85.4.
    const auto raw = 0.25f * (0.44f * d + 0.22f + 0.18f * h + 0.1f * q) * s
                     + 0.39f * (0.26f * s + 0.44f + 0.18f * h) * d
                     + 0.24f * (0.34f * d + 0.32f + 0.16f * s) * h
                     + 0.12f * (0.28f * d + 0.2f + 0.18f * s) * q;

    // Unlike Veil, the mix enters unclamped and linearly; only the result is limited.
    return kalmor::clampPercent (raw * 100.0f * (f[Fragment::mirrorMix] / 100.0f));
}

void computeEngineIntensities (Fragment& fragment) noexcept
{
    fragment[Fragment::erosionIntensity] = erosionIntensity (fragment);
    fragment[Fragment::scatterIntensity] = scatterIntensity (fragment);
    // The slot named rupture holds the Veil result.
    fragment[Fragment::ruptureIntensity] = veilIntensity (fragment);
    fragment[Fragment::mirrorIntensity] = mirrorIntensity (fragment);
}
