#include "EngineTestUtils.h"
#include "PinnedOutput.h"
#include "engines/DspHelpers.h"
#include "engines/MirrorEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int lengthInSamples = 60000; // 1.25 s: a space-0 reverse window (1.1 s) ends and restarts
constexpr const char* fixtureName = "mirror-output.txt";

enum class Sidechain
{
    none,
    mono,
    stereo
};

struct PinnedCase
{
    const char* name;
    float space, decay, shimmer, reverse, mix;
    double bpm;
    Sidechain sidechain;
};

// Typical; everything at full with a stereo sidechain at the fastest ducking tempo; the
// plainest tank at full mix ducked by a mono sidechain; full shimmer (the quantiser and the
// harmonic paths at their strongest); the reverse bloom at full with a small mix and a slow
// release.
constexpr PinnedCase cases[] { { "typical", 45.0f, 55.0f, 40.0f, 35.0f, 60.0f, 120.0, Sidechain::none },
                               { "worst", 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 300.0, Sidechain::stereo },
                               { "plainTankFullMix", 0.0f, 0.0f, 0.0f, 0.0f, 100.0f, 90.0, Sidechain::mono },
                               { "fullShimmer", 30.0f, 100.0f, 100.0f, 0.0f, 100.0f, 120.0, Sidechain::none },
                               { "reverseSmallMix", 70.0f, 20.0f, 10.0f, 100.0f, 15.0f, 60.0, Sidechain::stereo } };

/** Seeded noise with a quiet stretch and a NaN and an infinity (treated as silence). */
juce::AudioBuffer<float> makeInput (int numChannels)
{
    auto buffer = kalmor::test::makeNoise (numChannels, lengthInSamples, 4321, 0.4f);

    for (int c = 0; c < numChannels; ++c)
        buffer.applyGain (c, 24000, 6000, 0.02f);

    buffer.setSample (0, 12000, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (numChannels - 1, 40000, -std::numeric_limits<float>::infinity());
    return buffer;
}

/** Bursts of noise 6000 samples long with silence between, so the ducking falls and recovers. */
juce::AudioBuffer<float> makeSidechain (int numChannels)
{
    auto buffer = kalmor::test::makeNoise (numChannels, lengthInSamples, 99, 0.3f);

    for (int c = 0; c < numChannels; ++c)
        for (int start = 6000 + 1500 * c; start < lengthInSamples; start += 12000)
            buffer.clear (c, start, std::min (6000, lengthInSamples - start));

    return buffer;
}

kalmor::test::PrintTable runAllCases()
{
    return kalmor::test::printEveryCase (cases, [] (const PinnedCase& c, int numChannels)
                                         {
                                             auto engine = std::make_unique<MirrorEngine>();
                                             engine->prepare (rate, 512);
                                             engine->setTempo (c.bpm, 0.0);
                                             engine->setParameters ({ c.space, c.decay, c.shimmer, c.reverse, c.mix });
                                             engine->setEnabled (true);

                                             auto buffer = makeInput (numChannels);
                                             const auto sidechain = makeSidechain (c.sidechain == Sidechain::stereo ? 2 : 1);
                                             int start = 0;

                                             kalmor::test::processInUnevenBlocks (buffer, [&] (auto& block)
                                                                                  {
                                                                                      const auto length = block.getNumSamples();
                                                                                      juce::AudioBuffer<float> side (const_cast<float* const*> (sidechain.getArrayOfReadPointers()),
                                                                                                                     sidechain.getNumChannels(),
                                                                                                                     start,
                                                                                                                     length);
                                                                                      engine->process (block, c.sidechain == Sidechain::none ? nullptr : &side);
                                                                                      start += length; });
                                             return buffer; });
}
} // namespace

kalmor::test::PinnedEngine kalmor::test::mirrorPins()
{
    return { "Mirror", fixtureName, "Mirror output, pinned. Regenerating this file changes the engine's sound.", runAllCases };
}

// The quantiser rounds with the branch-free form: the same values bit for bit as
// roundHalfAwayFromZero, halves, signed zeros, the edge of whole floats and non-finite values
// included.
TEST (MirrorEnginePinning, BranchFreeRoundingMatchesRoundHalfAwayFromZero)
{
    auto mismatches = 0;

    for (auto x = -300.0f; x <= 300.0f; x += 0.125f * 0.37f)
        if (! kalmor::test::sameBits (kalmor::roundHalfAwayFromZeroBranchFree (x), kalmor::roundHalfAwayFromZero (x)))
            ++mismatches;

    EXPECT_EQ (mismatches, 0);

    constexpr auto infinity = std::numeric_limits<float>::infinity();

    for (const auto x : { 0.0f, -0.0f, 0.5f, -0.5f, 1.5f, -1.5f, 2.5f, -2.5f, 0.49999997f, -0.49999997f, 8388607.5f, -8388607.5f, 8388608.0f, 16777217.0f, 1.0e30f, -1.0e30f, infinity, -infinity })
        EXPECT_TRUE (kalmor::test::sameBits (kalmor::roundHalfAwayFromZeroBranchFree (x), kalmor::roundHalfAwayFromZero (x))) << x;

    EXPECT_TRUE (std::isnan (kalmor::roundHalfAwayFromZeroBranchFree (std::numeric_limits<float>::quiet_NaN())));
}
