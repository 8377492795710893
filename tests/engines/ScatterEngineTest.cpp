#include "engines/ScatterEngine.h"
#include "EngineTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

// What every engine must do (untouched when it must not run, channels, bounds, tempo, allocation,
// non-finite input, reset) is in EngineContractTest; the pinned output guards the numbers.
// Here: what Scatter does to a signal.

using kalmor::test::amplitudeAt;
using kalmor::test::makeNoise;
using kalmor::test::sameChannel;

namespace
{
constexpr double rate = 48000.0;
constexpr juce::int64 grainSeed = 0x5ca77e2;

std::unique_ptr<ScatterEngine> makeEngine (const ScatterEngine::Settings& settings)
{
    auto engine = std::make_unique<ScatterEngine>();
    engine->prepare (rate, 512);
    engine->setTempo (120.0, 0.0);
    engine->setParameters (settings);
    engine->seedRandom (grainSeed);
    engine->setEnabled (true);
    return engine;
}

void processInBlocks (ScatterEngine& engine, juce::AudioBuffer<float>& buffer)
{
    kalmor::test::processInUnevenBlocks (buffer, [&engine] (juce::AudioBuffer<float>& block)
                                         { engine.process (block, nullptr); });
}
} // namespace

TEST (ScatterEngine, PitchMovesInWholeOctavesRoundingHalvesAwayFromUnison)
{
    struct Case
    {
        float pitch, ratio;
    };

    // A 375 Hz sine comes back from the grains at 375 Hz times the pitch ratio: that frequency
    // must stand above every other octave of it.
    constexpr double input = 375.0;
    constexpr double ratios[] = { 0.25, 0.5, 1.0, 2.0, 4.0 };
    constexpr int length = 48000;

    for (const auto& [pitch, ratio] : { Case { 0.0f, 0.25f },
                                        Case { 12.5f, 0.25f }, // −1.5 octaves rounds to −2
                                        Case { 25.0f, 0.5f },
                                        Case { 37.5f, 0.5f }, // −0.5 rounds to −1, not to 0
                                        Case { 37.6f, 1.0f },
                                        Case { 62.4f, 1.0f },
                                        Case { 62.5f, 2.0f }, // +0.5 rounds to +1
                                        Case { 87.5f, 4.0f },
                                        Case { 100.0f, 4.0f },
                                        Case { std::numeric_limits<float>::quiet_NaN(), 0.25f } })
    {
        auto engine = makeEngine ({ 60.0f, 60.0f, 0.0f, pitch, 0.0f, 0.0f, 100.0f });
        juce::AudioBuffer<float> buffer (1, 2 * length);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, 0.3f * static_cast<float> (std::sin (2.0 * 3.14159265358979323846 * input * i / rate)));

        processInBlocks (*engine, buffer);

        const auto expected = amplitudeAt (buffer, 0, length, length, input * static_cast<double> (ratio), rate);

        for (const auto other : ratios)
        {
            // The dry share stays at the input's frequency: it competes only at unison.
            if (other != static_cast<double> (ratio) && other != 1.0)
            {
                EXPECT_GT (expected, 2.0 * amplitudeAt (buffer, 0, length, length, input * other, rate))
                    << "pitch " << pitch << ": ratio " << ratio << " against " << other;
            }
        }
    }
}

TEST (ScatterEngine, MonoIsTheLeftChannelOfTheSameSignalOnBothSides)
{
    // Mono: the right sum reads channel 0's ring, so channel 0 comes out as the left channel of
    // a stereo run fed the same signal on both sides.
    constexpr int numSamples = 6000;
    const ScatterEngine::Settings settings { 40.0f, 55.0f, 35.0f, 62.5f, 45.0f, 30.0f, 70.0f };
    const auto input = makeNoise (1, numSamples, 11);

    auto dualEngine = makeEngine (settings);
    juce::AudioBuffer<float> dual (2, numSamples);
    dual.copyFrom (0, 0, input, 0, 0, numSamples);
    dual.copyFrom (1, 0, input, 0, 0, numSamples);
    processInBlocks (*dualEngine, dual);

    auto monoEngine = makeEngine (settings);
    auto mono = input;
    processInBlocks (*monoEngine, mono);

    EXPECT_TRUE (sameChannel (mono, dual, 0));
    EXPECT_FALSE (sameChannel (mono, input, 0)) << "mono input was not processed";
}

TEST (ScatterEngine, GrainsReplayTheRecordedInputAfterItStops)
{
    // Half a second of noise, then silence: the grains keep reading the ring, so the output
    // goes on; without rupture and with a short body it is silent once the ring is.
    auto engine = makeEngine ({ 50.0f, 80.0f, 30.0f, 50.0f, 0.0f, 0.0f, 100.0f });
    auto noise = makeNoise (2, 24000, 13);
    processInBlocks (*engine, noise);

    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    processInBlocks (*engine, silence);

    EXPECT_GT (silence.getRMSLevel (0, 0, 48000), 0.01f) << "the grains played nothing recorded";
}
