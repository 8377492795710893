#include "EngineTestUtils.h"
#include "PinnedOutput.h"
#include "engines/DspHelpers.h"
#include "engines/ErosionEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double rate = 48000.0;
constexpr int lengthInSamples = 48000; // one second
constexpr const char* fixtureName = "erosion-output.txt";

struct PinnedCase
{
    const char* name;
    float drive, tone, mix;
};

// Typical, everything at full with the darkest tone, the plain curves at full mix, a bright
// tone, and a mix so small that the dry path dominates.
constexpr PinnedCase cases[] { { "typical", 45.0f, 55.0f, 60.0f },
                               { "worst", 100.0f, 0.0f, 100.0f },
                               { "noDriveFullMix", 0.0f, 50.0f, 100.0f },
                               { "brightHalfDrive", 80.0f, 100.0f, 30.0f },
                               { "almostDry", 60.0f, 25.0f, 3.0f } };

/** Seeded noise with a few loud bursts (the transient keep and the matching both move) and a
    NaN and an infinity (treated as silence). */
juce::AudioBuffer<float> makeInput (int numChannels)
{
    auto buffer = kalmor::test::makeNoise (numChannels, lengthInSamples, 1234, 0.4f);

    for (int c = 0; c < numChannels; ++c)
    {
        buffer.applyGain (c, 9000 + 7000 * c, 300, 3.5f);
        buffer.applyGain (c, 30000, 2000, 0.05f);
    }

    buffer.setSample (0, 20000, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (numChannels - 1, 25000, std::numeric_limits<float>::infinity());
    return buffer;
}

kalmor::test::PrintTable runAllCases()
{
    return kalmor::test::printEveryCase (cases, [] (const PinnedCase& c, int numChannels)
                                         {
                                             ErosionEngine engine;
                                             engine.prepare (rate, 512);
                                             engine.setParameters ({ c.drive, c.tone, c.mix });
                                             engine.setEnabled (true);

                                             auto buffer = makeInput (numChannels);
                                             kalmor::test::processInUnevenBlocks (buffer, [&engine] (auto& block)
                                                                                  { engine.process (block); });
                                             return buffer; });
}
} // namespace

kalmor::test::PinnedEngine kalmor::test::erosionPins()
{
    return { "Erosion", fixtureName, "Erosion output, pinned. Regenerating this file changes the engine's sound.", runAllCases };
}

// tanhAbsolute stands in for fastTanh in the shaper and the soft clip: it must keep to its
// absolute accuracy everywhere, and give ±1 at ±inf and NaN for NaN.
TEST (ErosionEnginePinning, TanhAbsoluteKeepsItsAccuracy)
{
    auto worst = 0.0;

    for (auto x = -20.0; x <= 20.0; x += 0.0000731)
    {
        const auto xf = static_cast<float> (x);
        worst = std::max (worst, std::abs (static_cast<double> (kalmor::tanhAbsolute (xf)) - std::tanh (static_cast<double> (xf))));
    }

    EXPECT_LT (worst, 1.5e-7);

    constexpr auto infinity = std::numeric_limits<float>::infinity();
    EXPECT_TRUE (kalmor::test::sameBits (kalmor::tanhAbsolute (infinity), 1.0f));
    EXPECT_TRUE (kalmor::test::sameBits (kalmor::tanhAbsolute (-infinity), -1.0f));
    EXPECT_TRUE (kalmor::test::sameBits (kalmor::tanhAbsolute (1.0e30f), 1.0f));
    EXPECT_TRUE (std::isnan (kalmor::tanhAbsolute (std::numeric_limits<float>::quiet_NaN())));
}
