#include "engines/ErosionEngine.h"
#include "EngineTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

// What every engine must do (untouched when it must not run, channels, bounds, allocation,
// non-finite input, reset) is in EngineContractTest; the pinned output guards the numbers.
// Here: what Erosion does to a signal.

using kalmor::test::amplitudeAt;
using kalmor::test::makeNoise;

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

ErosionEngine makeEngine (float drive, float tone, float mix)
{
    ErosionEngine engine;
    engine.prepare (rate, 512);
    engine.setParameters ({ drive, tone, mix });
    engine.setEnabled (true);
    return engine;
}

juce::AudioBuffer<float> sineOf (int numChannels, int numSamples, double frequency, float amplitude)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, amplitude * static_cast<float> (std::sin (twoPi * frequency * i / rate)));

    return buffer;
}
} // namespace

TEST (ErosionEngine, ToneTiltsTheHighsAgainstTheLows)
{
    // 200 Hz and 9.6 kHz at equal level, without drive: the level matching moves both alike,
    // so the ratio of the two at the output shows the tilt and the tone low-pass alone.
    constexpr double low = 200.0;
    constexpr double high = 9600.0;
    const auto ratioFor = [&] (float tone)
    {
        auto engine = makeEngine (0.0f, tone, 100.0f);
        auto buffer = sineOf (1, 24000, low, 0.05f);
        buffer.addFrom (0, 0, sineOf (1, 24000, high, 0.05f), 0, 0, 24000);
        engine.process (buffer, nullptr);
        return amplitudeAt (buffer, 0, 12000, 12000, high, rate) / amplitudeAt (buffer, 0, 12000, 12000, low, rate);
    };

    const auto dark = ratioFor (0.0f);
    const auto neutral = ratioFor (50.0f);
    const auto bright = ratioFor (100.0f);

    EXPECT_LT (dark, 0.5 * neutral) << "dark " << dark << ", neutral " << neutral;
    EXPECT_GT (bright, 1.3 * neutral) << "bright " << bright << ", neutral " << neutral;
    EXPECT_GT (bright, 1.0) << "a bright tone lifts the highs above the lows";
}

TEST (ErosionEngine, MoreDriveAddsMoreHarmonics)
{
    // A 300 Hz sine: the odd (900 Hz) and, from the bias, even (600 Hz) harmonics grow with the drive.
    constexpr double fundamental = 300.0;
    const auto harmonicShare = [&] (float drive)
    {
        auto engine = makeEngine (drive, 50.0f, 100.0f);
        auto buffer = sineOf (1, 24000, fundamental, 0.2f);
        engine.process (buffer, nullptr);
        const auto first = amplitudeAt (buffer, 0, 12000, 12000, fundamental, rate);
        const auto second = amplitudeAt (buffer, 0, 12000, 12000, 2.0 * fundamental, rate);
        const auto third = amplitudeAt (buffer, 0, 12000, 12000, 3.0 * fundamental, rate);
        return std::sqrt (second * second + third * third) / first;
    };

    const auto none = harmonicShare (0.0f);
    const auto half = harmonicShare (50.0f);
    const auto full = harmonicShare (100.0f);

    EXPECT_LT (none, half);
    EXPECT_LT (half, full);
    EXPECT_GT (full, 0.1) << "full drive distorts audibly";
}

TEST (ErosionEngine, LevelMatchingPullsASustainedToneBackTowardItsInputLevel)
{
    // Without drive the shaper barely changes the level, and the matching holds it.
    {
        auto engine = makeEngine (0.0f, 50.0f, 100.0f);
        auto buffer = sineOf (1, 48000, 220.0, 0.1f);
        const auto inputRms = buffer.getRMSLevel (0, 24000, 24000);
        engine.process (buffer, nullptr);
        EXPECT_NEAR (buffer.getRMSLevel (0, 24000, 24000) / inputRms, 1.0f, 0.05f);
    }

    // Full drive makes a 0.1 sine several times louder at first; the matching then pulls it
    // back down toward the input level (as far as its lowest gain lets it).
    {
        auto engine = makeEngine (100.0f, 50.0f, 100.0f);
        auto buffer = sineOf (1, 48000, 220.0, 0.1f);
        const auto inputRms = buffer.getRMSLevel (0, 24000, 24000);
        engine.process (buffer, nullptr);

        const auto early = buffer.getRMSLevel (0, 0, 436) / inputRms; // two cycles
        const auto late = buffer.getRMSLevel (0, 24000, 24000) / inputRms;
        EXPECT_GT (early, 2.5f);
        EXPECT_LT (late, 0.6f * early) << "early " << early << ", late " << late;
    }
}

TEST (ErosionEngine, AHardAttackAfterSilenceMostlyPassesDry)
{
    // The same value at full drive: as a click after silence it is a transient and mostly kept
    // dry; inside a steady signal of that level it is shaped in full.
    constexpr float level = 0.05f;
    constexpr int at = 1000;

    auto clickEngine = makeEngine (100.0f, 50.0f, 100.0f);
    juce::AudioBuffer<float> click (1, at + 1);
    click.clear();
    click.setSample (0, at, level);
    clickEngine.process (click, nullptr);

    auto steadyEngine = makeEngine (100.0f, 50.0f, 100.0f);
    juce::AudioBuffer<float> steady (1, at + 1);
    std::fill_n (steady.getWritePointer (0), at + 1, level);
    steadyEngine.process (steady, nullptr);

    const auto clickChange = std::abs (click.getSample (0, at) - level);
    const auto steadyChange = std::abs (steady.getSample (0, at) - level);
    ASSERT_GT (steadyChange, 0.1f);
    EXPECT_LT (clickChange, 0.5f * steadyChange) << "click " << clickChange << ", steady " << steadyChange;
}

TEST (ErosionEngine, SilenceStaysSilentAndLeavesTheStateAsItWas)
{
    auto engine = makeEngine (100.0f, 20.0f, 100.0f);
    juce::AudioBuffer<float> buffer (2, 4096);
    buffer.clear();
    engine.process (buffer, nullptr);

    EXPECT_EQ (kalmor::test::peakOrInfinity (buffer), 0.0f);

    auto fresh = makeEngine (100.0f, 20.0f, 100.0f);
    auto a = makeNoise (2, 2048, 8);
    auto b = a;
    engine.process (a, nullptr);
    fresh.process (b, nullptr);
    EXPECT_TRUE (kalmor::test::sameBuffer (a, b)) << "the matching gain left unity";
}

TEST (ErosionEngine, ChannelsKeepSeparateState)
{
    // The same input on both channels gives the same output on both: no crosstalk, no shared state.
    auto engine = makeEngine (65.0f, 20.0f, 90.0f);
    auto buffer = makeNoise (1, 1024, 12);
    juce::AudioBuffer<float> stereo (2, 1024);
    stereo.copyFrom (0, 0, buffer, 0, 0, 1024);
    stereo.copyFrom (1, 0, buffer, 0, 0, 1024);

    engine.process (stereo, nullptr);

    EXPECT_TRUE (kalmor::test::sameChannel (stereo, juce::AudioBuffer<float> (stereo.getArrayOfWritePointers() + 1, 1, 1024), 0));
}

namespace
{
/** The engine's definition written out plainly in double precision with the C library's tanh:
    the fast single-precision implementation must stay close to it. */
struct ErosionReference
{
    ErosionReference (double driveValue, double toneValue, double mixValue)
    {
        const auto p = std::pow (d = driveValue / 100.0, 1.2);
        preGain = 1.0 + 24.0 * p;
        knee = 0.62 + 0.48 * d;
        bias = 0.42 * d;
        biasRest = std::tanh (bias);
        softWeight = 0.3 + 0.56 * d;
        biasWeight = 0.36 * d;
        hardWeight = 0.28 * std::pow (d, 2.2);
        outputTrim = 1.0 / std::sqrt (0.7 + 0.36 * preGain);
        wet = mixValue / 100.0;
        tilt = (toneValue - 50.0) / 50.0;
        tiltCoefficient = std::exp (-twoPi * 2000.0 / rate);
        toneCoefficient = std::exp (-twoPi * (4800.0 + 100.0 * toneValue) / rate);
    }

    double process (double x, size_t c)
    {
        const auto a = std::abs (x);
        envelope[c] += (a > envelope[c] ? 0.006 : 0.0009) * (a - envelope[c]);
        const auto keep = std::clamp (std::max (a - 1.35 * envelope[c], 0.0) / (a + 0.001) * (0.34 + 0.44 * d), 0.0, 0.78);

        tiltLow[c] = tiltCoefficient * tiltLow[c] + (1.0 - tiltCoefficient) * x;
        const auto t = x + tilt * (x - tiltLow[c]);
        bass[c] = 0.9965 * bass[c] + 0.0035 * t;
        const auto s = (t + 0.46 * d * d * bass[c]) * preGain;

        const auto y0 = ((1.0 - 0.36 * d) * (softWeight * s / (1.0 + knee * std::abs (s)) + (1.0 - softWeight) * std::tanh (s))
                         + biasWeight * (std::tanh (s + bias) - biasRest) + hardWeight * std::tanh (1.85 * s))
                        * outputTrim;
        const auto y = 0.93 * std::tanh (1.08 * y0);

        toneLow[c] = toneCoefficient * toneLow[c] + (1.0 - toneCoefficient) * y;
        const auto lowPassAmount = (1.0 - 0.9 * keep) * (0.28 + 0.34 * std::max (-tilt, 0.0));
        auto z = lowPassAmount * toneLow[c] + (1.0 - lowPassAmount) * y;
        z += keep * (x - z);

        inputLevel[c] = 0.9992 * inputLevel[c] + 0.0008 * a;
        outputLevel[c] = 0.9992 * outputLevel[c] + 0.0008 * std::abs (z);
        const auto g = inputLevel[c] < 0.00001 ? 1.0 : std::clamp (inputLevel[c] / (outputLevel[c] + 0.00001), 0.42, 1.45);
        matchGain[c] += 0.0016 * (g - matchGain[c]);

        return matchGain[c] * z * wet + x * (1.0 - wet);
    }

    double d, preGain, knee, bias, biasRest, softWeight, biasWeight, hardWeight, outputTrim, wet, tilt;
    double tiltCoefficient, toneCoefficient;
    std::array<double, 2> tiltLow {}, toneLow {}, bass {}, envelope {}, inputLevel {}, outputLevel {}, matchGain { 1.0, 1.0 };
};
} // namespace

TEST (ErosionEngine, FollowsItsDefinitionSampleBySample)
{
    struct Case
    {
        float drive, tone, mix;
    };

    for (const auto& c : { Case { 0.0f, 50.0f, 100.0f }, Case { 45.0f, 55.0f, 60.0f }, Case { 100.0f, 0.0f, 100.0f }, Case { 80.0f, 100.0f, 30.0f } })
    {
        auto engine = makeEngine (c.drive, c.tone, c.mix);
        ErosionReference reference (static_cast<double> (c.drive), static_cast<double> (c.tone), static_cast<double> (c.mix));

        // Noise with a few loud bursts, so that the transient keep and the matching both move.
        auto buffer = makeNoise (2, 8192, 77, 0.3f);
        buffer.applyGain (0, 3000, 200, 3.0f);
        buffer.applyGain (1, 6000, 100, 3.0f);
        const auto input = buffer;
        kalmor::test::processInUnevenBlocks (buffer, [&engine] (auto& block)
                                             { engine.process (block, nullptr); });

        auto worst = 0.0;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto expected = reference.process (static_cast<double> (input.getSample (channel, i)), static_cast<size_t> (channel));
                worst = std::max (worst, std::abs (static_cast<double> (buffer.getSample (channel, i)) - expected));
            }

        EXPECT_LT (worst, 1.0e-5) << "drive " << c.drive << ", tone " << c.tone << ", mix " << c.mix;
    }
}
