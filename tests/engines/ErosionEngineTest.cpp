#include "engines/ErosionEngine.h"
#include "EngineTestUtils.h"
#include "engines/DspHelpers.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using kalmor::test::makeNoise;
using kalmor::test::sameBits;

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

ErosionEngine makeEngine (float drive, float tone, float mix)
{
    ErosionEngine engine;
    engine.prepare (rate);
    engine.setParameters (drive, tone, mix);
    engine.enabled = true;
    return engine;
}

bool sameState (const ErosionEngine& a, const ErosionEngine& b)
{
    return sameBits (a.tiltLow, b.tiltLow) && sameBits (a.toneLow, b.toneLow) && sameBits (a.bass, b.bass)
           && sameBits (a.transientEnvelope, b.transientEnvelope) && sameBits (a.inputLevel, b.inputLevel)
           && sameBits (a.outputLevel, b.outputLevel) && sameBits (a.matchGain, b.matchGain);
}

bool channelStateUntouched (const ErosionEngine& e, size_t c)
{
    for (const auto value : { e.tiltLow[c], e.toneLow[c], e.bass[c], e.transientEnvelope[c], e.inputLevel[c], e.outputLevel[c] })
        if (! sameBits (value, 0.0f))
            return false;

    return sameBits (e.matchGain[c], 1.0f);
}
} // namespace

TEST (ErosionEngine, DriveSetsTheShaperCoefficients)
{
    struct Case
    {
        float drive;
    };

    for (const auto [driveValue] : { Case { 0.0f }, Case { 50.0f }, Case { 100.0f }, Case { -20.0f }, Case { 250.0f } })
    {
        const auto engine = makeEngine (driveValue, 50.0f, 100.0f);
        const auto d = std::clamp (static_cast<double> (driveValue) / 100.0, 0.0, 1.0);
        const auto preGain = 1.0 + 24.0 * std::pow (d, 1.2);

        SCOPED_TRACE ("drive " + std::to_string (driveValue));
        EXPECT_NEAR (engine.drive, d, 1.0e-6);
        EXPECT_NEAR (engine.preGain, preGain, 1.0e-5);
        EXPECT_NEAR (engine.knee, 0.62 + 0.48 * d, 1.0e-6);
        EXPECT_NEAR (engine.bias, 0.42 * d, 1.0e-6);
        EXPECT_NEAR (engine.biasRest, std::tanh (0.42 * d), 1.0e-6);
        EXPECT_NEAR (engine.softWeight, 0.3 + 0.56 * d, 1.0e-6);
        EXPECT_NEAR (engine.tanhWeight, 0.7 - 0.56 * d, 1.0e-6);
        EXPECT_NEAR (engine.biasWeight, 0.36 * d, 1.0e-6);
        EXPECT_NEAR (engine.mainWeight, 1.0 - 0.36 * d, 1.0e-6);
        EXPECT_NEAR (engine.hardWeight, 0.28 * std::pow (d, 2.2), 1.0e-6);
        EXPECT_NEAR (engine.outputTrim, 1.0 / std::sqrt (0.7 + 0.36 * preGain), 1.0e-6);
    }

    // The two ends as the design states them.
    const auto quiet = makeEngine (0.0f, 50.0f, 100.0f);
    EXPECT_FLOAT_EQ (quiet.preGain, 1.0f);
    EXPECT_NEAR (quiet.outputTrim, 1.0 / std::sqrt (1.06), 1.0e-6);

    const auto loud = makeEngine (100.0f, 50.0f, 100.0f);
    EXPECT_FLOAT_EQ (loud.preGain, 25.0f);
    EXPECT_NEAR (loud.outputTrim, 1.0 / std::sqrt (9.7), 1.0e-6);
    EXPECT_FLOAT_EQ (loud.hardWeight, 0.28f);
}

TEST (ErosionEngine, ToneAndMixSetTiltFiltersAndGains)
{
    struct Case
    {
        float tone, mix, tilt, toneHz, wet;
    };

    for (const auto& c : { Case { 50.0f, 100.0f, 0.0f, 9800.0f, 1.0f },
                           Case { 0.0f, 0.0f, -1.0f, 4800.0f, 0.0f },
                           Case { 100.0f, 37.0f, 1.0f, 14800.0f, 0.37f },
                           Case { 75.0f, 150.0f, 0.5f, 12300.0f, 1.0f },
                           Case { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), -1.0f, 4800.0f, 0.0f } })
    {
        const auto engine = makeEngine (40.0f, c.tone, c.mix);

        SCOPED_TRACE ("tone " + std::to_string (c.tone) + ", mix " + std::to_string (c.mix));
        EXPECT_NEAR (engine.tilt, c.tilt, 1.0e-6);
        EXPECT_NEAR (engine.wet, c.wet, 1.0e-6);
        EXPECT_NEAR (engine.dry, 1.0f - c.wet, 1.0e-6);
        EXPECT_NEAR (engine.tiltCoefficient, std::exp (-twoPi * 2000.0 / rate), 1.0e-6);
        EXPECT_NEAR (engine.toneCoefficient, std::exp (-twoPi * static_cast<double> (c.toneHz) / rate), 1.0e-6);
    }
}

TEST (ErosionEngine, PrepareClearsTheSignalStateButKeepsTheCoefficients)
{
    auto engine = makeEngine (60.0f, 30.0f, 80.0f);
    auto buffer = makeNoise (2, 512, 7);
    engine.process (buffer);

    const auto toneCoefficient = engine.toneCoefficient;
    engine.prepare (96000.0);

    EXPECT_EQ (engine.sampleRate, 96000.0);
    EXPECT_TRUE (channelStateUntouched (engine, 0));
    EXPECT_TRUE (channelStateUntouched (engine, 1));
    EXPECT_EQ (engine.toneCoefficient, toneCoefficient); // the next setParameters retunes it
}

TEST (ErosionEngine, SilenceStaysSilentAndKeepsUnityMatching)
{
    auto engine = makeEngine (100.0f, 20.0f, 100.0f);
    juce::AudioBuffer<float> buffer (2, 4096);
    buffer.clear();

    engine.process (buffer);

    EXPECT_EQ (kalmor::test::peakOrInfinity (buffer), 0.0f);
    EXPECT_LT (engine.inputLevel[0], 0.00001f);
    EXPECT_EQ (engine.matchGain[0], 1.0f);
    EXPECT_EQ (engine.matchGain[1], 1.0f);
}

TEST (ErosionEngine, AHardAttackAfterSilenceMostlyPassesDry)
{
    // A quiet click after silence: at full drive the shaper alone would make it several times louder.
    constexpr float click = 0.05f;
    constexpr int attackIndex = 1000;

    auto engine = makeEngine (100.0f, 50.0f, 100.0f);
    juce::AudioBuffer<float> buffer (1, attackIndex + 1);
    buffer.clear();
    buffer.setSample (0, attackIndex, click);

    const auto shaped = kalmor::softClip (engine.shape (click, engine.preGain));
    engine.process (buffer);

    const auto out = buffer.getSample (0, attackIndex);
    ASSERT_GT (std::abs (shaped - click), 0.1f);
    EXPECT_LT (std::abs (out - click), 0.3f * std::abs (shaped - click)) << "out " << out << ", shaped " << shaped;
}

TEST (ErosionEngine, LevelMatchingPullsASustainedToneBackTowardItsInputLevel)
{
    struct Case
    {
        float drive;
        float expectedGain; // where the matching gain settles after one second
        float gainTolerance;
        bool levelHeld; // output RMS equals input RMS in the second half
    };

    // Light drive barely changes the level, so the gain settles near 1 and the level holds.
    // Full drive lifts a 0.1 sine about fourfold: the gain sits on its 0.42 floor.
    for (const auto& c : { Case { 0.0f, 1.05f, 0.05f, true }, Case { 100.0f, 0.42f, 0.001f, false } })
    {
        auto engine = makeEngine (c.drive, 50.0f, 100.0f);
        juce::AudioBuffer<float> buffer (1, 48000);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, 0.1f * static_cast<float> (std::sin (twoPi * 220.0 * i / rate)));

        const auto inputRms = buffer.getRMSLevel (0, 24000, 24000);
        engine.process (buffer);
        const auto outputRms = buffer.getRMSLevel (0, 24000, 24000);

        SCOPED_TRACE ("drive " + std::to_string (c.drive));
        EXPECT_NEAR (engine.matchGain[0], c.expectedGain, c.gainTolerance);
        if (c.levelHeld)
        {
            EXPECT_NEAR (outputRms / inputRms, 1.0f, 0.05f);
        }
    }
}

TEST (ErosionEngine, NonFiniteInputCountsAsSilenceAndNeverPoisonsTheState)
{
    auto engine = makeEngine (70.0f, 40.0f, 100.0f);
    auto buffer = makeNoise (2, 256, 3);
    buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 20, std::numeric_limits<float>::infinity());
    buffer.setSample (1, 30, -std::numeric_limits<float>::infinity());

    engine.process (buffer);
    auto after = makeNoise (2, 256, 4);
    engine.process (after);

    EXPECT_TRUE (std::isfinite (kalmor::test::peakOrInfinity (buffer)));
    EXPECT_TRUE (std::isfinite (kalmor::test::peakOrInfinity (after)));

    for (size_t c = 0; c < 2; ++c)
        EXPECT_TRUE (std::isfinite (engine.matchGain[c] + engine.toneLow[c] + engine.tiltLow[c] + engine.bass[c]
                                    + engine.transientEnvelope[c] + engine.inputLevel[c] + engine.outputLevel[c]));
}

TEST (ErosionEngine, SeededRandomSettingsGiveBoundedOutputThatDecaysToSilence)
{
    // The processor runs every block under ScopedNoDenormals; so do these long tails.
    const juce::ScopedNoDenormals noDenormals;
    juce::Random random (20240611);

    for (int trial = 0; trial < 24; ++trial)
    {
        const auto drive = 100.0f * random.nextFloat();
        const auto tone = 100.0f * random.nextFloat();
        const auto mix = 1.0f + 99.0f * random.nextFloat();
        auto engine = makeEngine (drive, tone, mix);

        SCOPED_TRACE ("trial " + std::to_string (trial) + ": drive " + std::to_string (drive) + ", tone "
                      + std::to_string (tone) + ", mix " + std::to_string (mix));

        // Unit-range noise: the matching gain is at most 1.45 and the shaped signal stays within
        // max (0.93, |x|), so the output cannot exceed 1.45.
        auto noise = makeNoise (2, 8192, 1000 + trial, 1.0f);
        engine.process (noise);
        const auto peak = kalmor::test::peakOrInfinity (noise);
        EXPECT_LE (peak, 1.45f);

        juce::AudioBuffer<float> silence (2, 512);

        for (int block = 0; block < 20; ++block)
        {
            silence.clear();
            engine.process (silence);
        }

        EXPECT_LT (kalmor::test::peakOrInfinity (silence), 1.0e-5f);
    }
}

TEST (ErosionEngine, AllocatesNothingOnTheAudioPath)
{
    auto engine = makeEngine (50.0f, 50.0f, 50.0f);
    auto buffer = makeNoise (2, 512, 11);

    kalmor::test::AllocationProbe probe;
    engine.setParameters (90.0f, 10.0f, 75.0f);
    engine.process (buffer);
    engine.reset();
    engine.process (buffer);

    EXPECT_EQ (probe.count(), 0);
}

TEST (ErosionEngine, LeavesBufferAndStateUntouchedWhenItMustNotRun)
{
    struct Case
    {
        const char* what;
        bool enabled;
        float mix;
        int numSamples;
    };

    for (const auto& c : { Case { "disabled", false, 100.0f, 512 },
                           Case { "mix 0", true, 0.0f, 512 },
                           Case { "zero samples", true, 100.0f, 0 } })
    {
        auto engine = makeEngine (80.0f, 30.0f, c.mix);
        engine.enabled = true;
        auto warmUp = makeNoise (2, 256, 5);
        engine.process (warmUp); // a running state, so that a change would show (mix 0 keeps it clear)
        engine.enabled = c.enabled;

        const auto before = engine;
        auto buffer = makeNoise (2, c.numSamples, 6);
        const auto original = buffer;

        engine.process (buffer);

        EXPECT_TRUE (kalmor::test::sameBuffer (buffer, original)) << c.what;
        EXPECT_TRUE (sameState (engine, before)) << c.what;
    }
}

TEST (ErosionEngine, TouchesOnlyChannelsZeroAndOne)
{
    struct Case
    {
        int numChannels;
        bool secondStateUsed;
    };

    for (const auto& c : { Case { 1, false }, Case { 2, true }, Case { 4, true } })
    {
        auto engine = makeEngine (80.0f, 30.0f, 100.0f);
        auto buffer = makeNoise (c.numChannels, 512, 9);
        const auto original = buffer;

        engine.process (buffer);

        SCOPED_TRACE (std::to_string (c.numChannels) + " channels");
        EXPECT_FALSE (kalmor::test::sameChannel (buffer, original, 0));
        EXPECT_EQ (channelStateUntouched (engine, 1), ! c.secondStateUsed);

        for (int channel = 1; channel < c.numChannels; ++channel)
            EXPECT_EQ (kalmor::test::sameChannel (buffer, original, channel), channel >= 2) << "channel " << channel;
    }
}

TEST (ErosionEngine, ChannelsKeepSeparateState)
{
    // The same input on both channels gives the same output on both: no crosstalk, no shared state.
    auto engine = makeEngine (65.0f, 20.0f, 90.0f);
    auto buffer = makeNoise (1, 1024, 12);
    juce::AudioBuffer<float> stereo (2, 1024);
    stereo.copyFrom (0, 0, buffer, 0, 0, 1024);
    stereo.copyFrom (1, 0, buffer, 0, 0, 1024);

    engine.process (stereo);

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
        ErosionReference reference (c.drive, c.tone, c.mix);

        // Noise with a few loud bursts, so that the transient keep and the matching both move.
        auto buffer = makeNoise (2, 8192, 77, 0.3f);
        buffer.applyGain (0, 3000, 200, 3.0f);
        buffer.applyGain (1, 6000, 100, 3.0f);
        const auto input = buffer;
        kalmor::test::processInUnevenBlocks (buffer, [&engine] (auto& block)
                                             { engine.process (block); });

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
