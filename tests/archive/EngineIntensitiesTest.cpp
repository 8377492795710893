#include "archive/EngineIntensities.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <limits>

namespace
{
constexpr float tolerance = 0.01f;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

Fragment fragmentWith (std::initializer_list<std::pair<int, float>> values)
{
    Fragment fragment;

    for (const auto& [index, value] : values)
        fragment[index] = value;

    return fragment;
}

TEST (WeightedIntensity, FollowsItsGuards)
{
    EXPECT_FLOAT_EQ (weightedIntensity ({}, 100.0f), 0.0f);
    EXPECT_FLOAT_EQ (weightedIntensity ({ { 80.0f, 1.0f } }, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ (weightedIntensity ({ { 80.0f, 1.0f } }, -5.0f), 0.0f);
    EXPECT_FLOAT_EQ (weightedIntensity ({ { 80.0f, -1.0f } }, 100.0f), 0.0f);
    EXPECT_FLOAT_EQ (weightedIntensity ({ { 80.0f, 1.0f }, { 20.0f, -1.0f } }, 100.0f), 0.0f);
    EXPECT_FLOAT_EQ (weightedIntensity ({ { 80.0f, 1.0f } }, nan), 0.0f);
    EXPECT_FLOAT_EQ (weightedIntensity ({ { 80.0f, 3.0f }, { 40.0f, 1.0f } }, 50.0f), 35.0f);
    EXPECT_FLOAT_EQ (weightedIntensity ({ { 250.0f, 1.0f } }, 50.0f), 50.0f); // value limited first
    EXPECT_FLOAT_EQ (weightedIntensity ({ { 80.0f, 1.0f } }, 200.0f), 100.0f); // mix not limited, result is
    EXPECT_FLOAT_EQ (weightedIntensity ({ { nan, 1.0f }, { 60.0f, 1.0f } }, 100.0f), 30.0f);
}

TEST (EngineIntensities, MatchTheirDefinitions)
{
    using F = Fragment;

    struct Case
    {
        const char* what;
        float (*intensity) (const Fragment&);
        Fragment fragment;
        float expected;
    };

    const Case cases[] = {
        { "erosion without drive", erosionIntensity, fragmentWith ({ { F::erosionTone, 100.0f }, { F::erosionMix, 100.0f } }), 0.0f },
        { "erosion drive 100 tone 0 mix 50", erosionIntensity, fragmentWith ({ { F::erosionDrive, 100.0f }, { F::erosionMix, 50.0f } }), 38.0f },
        { "erosion without mix", erosionIntensity, fragmentWith ({ { F::erosionDrive, 100.0f }, { F::erosionTone, 100.0f } }), 0.0f },
        { "scatter at unison", scatterIntensity, fragmentWith ({ { F::scatterPitchShift, 50.0f }, { F::scatterMix, 100.0f } }), 0.0f },
        { "scatter all up, pitch 0", scatterIntensity, fragmentWith ({ { F::scatterGrainSize, 100.0f }, { F::scatterGrainDensity, 100.0f }, { F::scatterSpray, 100.0f }, { F::scatterPitchShift, 0.0f }, { F::scatterFormant, 100.0f }, { F::scatterRupture, 100.0f }, { F::scatterMix, 100.0f } }), 100.0f },
        { "scatter all up, pitch 100", scatterIntensity, fragmentWith ({ { F::scatterGrainSize, 100.0f }, { F::scatterGrainDensity, 100.0f }, { F::scatterSpray, 100.0f }, { F::scatterPitchShift, 100.0f }, { F::scatterFormant, 100.0f }, { F::scatterRupture, 100.0f }, { F::scatterMix, 100.0f } }), 100.0f },
        { "scatter without mix", scatterIntensity, fragmentWith ({ { F::scatterGrainSize, 100.0f }, { F::scatterGrainDensity, 100.0f }, { F::scatterPitchShift, 0.0f } }), 0.0f },
        { "veil all 100", veilIntensity, fragmentWith ({ { F::veilCutoffShape, 100.0f }, { F::veilResonance, 100.0f }, { F::veilTexture, 100.0f }, { F::veilMotion, 100.0f }, { F::veilMix, 100.0f } }), 100.0f },
        { "veil all 50", veilIntensity, fragmentWith ({ { F::veilCutoffShape, 50.0f }, { F::veilResonance, 50.0f }, { F::veilTexture, 50.0f }, { F::veilMotion, 50.0f }, { F::veilMix, 50.0f } }), 17.28f },
        { "veil mix 0", veilIntensity, fragmentWith ({ { F::veilCutoffShape, 100.0f }, { F::veilResonance, 100.0f }, { F::veilTexture, 100.0f }, { F::veilMotion, 100.0f } }), 0.0f },
        { "veil mix below 0", veilIntensity, fragmentWith ({ { F::veilResonance, 100.0f }, { F::veilMix, -10.0f } }), 0.0f },
        { "mirror nothing but mix", mirrorIntensity, fragmentWith ({ { F::mirrorMix, 100.0f } }), 0.0f },
        { "mirror all 100", mirrorIntensity, fragmentWith ({ { F::mirrorSpace, 100.0f }, { F::mirrorDecay, 100.0f }, { F::mirrorShimmer, 100.0f }, { F::mirrorReverse, 100.0f }, { F::mirrorMix, 100.0f } }), 85.42f },
        { "mirror space alone", mirrorIntensity, fragmentWith ({ { F::mirrorSpace, 100.0f }, { F::mirrorMix, 100.0f } }), 5.5f },
        { "mirror decay alone", mirrorIntensity, fragmentWith ({ { F::mirrorDecay, 100.0f }, { F::mirrorMix, 100.0f } }), 17.16f },
        { "mirror motion and character count for nothing", mirrorIntensity, fragmentWith ({ { F::mirrorMotion, 100.0f }, { F::mirrorCharacter, 100.0f }, { F::mirrorMix, 100.0f } }), 0.0f },
        { "mirror mix 0", mirrorIntensity, fragmentWith ({ { F::mirrorSpace, 100.0f }, { F::mirrorDecay, 100.0f } }), 0.0f },
        { "mirror mix enters linearly", mirrorIntensity, fragmentWith ({ { F::mirrorDecay, 100.0f }, { F::mirrorMix, 50.0f } }), 8.58f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (c.intensity (c.fragment), c.expected, tolerance) << c.what;
}

TEST (ComputeEngineIntensities, OverwritesTheFirstFourValuesOnly)
{
    auto fragment = fragmentWith ({ { Fragment::erosionIntensity, 77.0f },
                                    { Fragment::mirrorIntensity, 55.0f },
                                    { Fragment::erosionDrive, 100.0f },
                                    { Fragment::erosionMix, 50.0f },
                                    { Fragment::mirrorSpace, 100.0f },
                                    { Fragment::mirrorMix, 100.0f } });
    const auto before = fragment;

    computeEngineIntensities (fragment);

    EXPECT_NEAR (fragment[Fragment::erosionIntensity], 38.0f, tolerance);
    EXPECT_FLOAT_EQ (fragment[Fragment::scatterIntensity], 0.0f);
    EXPECT_FLOAT_EQ (fragment[Fragment::ruptureIntensity], 0.0f);
    EXPECT_NEAR (fragment[Fragment::mirrorIntensity], 5.5f, tolerance);

    for (int i = Fragment::erosionDrive; i < Fragment::numValues; ++i)
        EXPECT_EQ (fragment[i], before[i]) << i;
}

TEST (ComputeEngineIntensities, StaysWithinRangeForAnyInput)
{
    const float specials[] = { nan, infinity, -infinity, -1.0e30f, 1.0e30f, -0.0f, 100.0f, 0.0f };
    juce::Random random (0x4b41); // fixed seed

    for (int trial = 0; trial < 5000; ++trial)
    {
        Fragment fragment;

        for (auto& value : fragment.values)
            value = random.nextInt (4) == 0 ? specials[random.nextInt (8)]
                                            : (random.nextFloat() * 400.0f - 150.0f);

        computeEngineIntensities (fragment);

        for (int i = 0; i < 4; ++i)
        {
            ASSERT_GE (fragment[i], 0.0f) << "trial " << trial << " intensity " << i;
            ASSERT_LE (fragment[i], 100.0f) << "trial " << trial << " intensity " << i;
        }
    }
}
} // namespace
