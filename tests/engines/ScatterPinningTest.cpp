#include "EngineTestUtils.h"
#include "PinnedOutput.h"
#include "engines/ScatterEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr juce::int64 grainSeed = 0x9e3779b9;
constexpr juce::int64 noiseSeed = 4711;
const char* const fixtureName = "scatter-pinned-output.txt";

struct PinCase
{
    const char* name;
    std::array<float, 7> parameters; // grain size, density, spray, pitch, formant, rupture, mix (0..100)
    double bpm;
};

const PinCase pinCases[] = {
    { "typical", { 40.0f, 55.0f, 35.0f, 62.5f, 45.0f, 30.0f, 70.0f }, 120.0 },
    { "all-100", { 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f }, 120.0 },
    // The densest grains: longest, fastest spawning, least snapped to the beat, at a fast tempo.
    { "densest", { 100.0f, 100.0f, 100.0f, 100.0f, 0.0f, 100.0f, 100.0f }, 300.0 },
    // Shortest grains two octaves down, all body, no rupture, fully wet.
    { "short-low-wet", { 0.0f, 100.0f, 0.0f, 0.0f, 100.0f, 0.0f, 100.0f }, 90.0 },
    // Barely wet, with rupture just above where the stutter hold starts.
    { "barely-wet", { 60.0f, 30.0f, 80.0f, 37.5f, 10.0f, 1.5f, 1.0f }, 174.0 },
};

/** One second of seeded noise through a freshly prepared, seeded engine. */
kalmor::test::PrintTable runPinCases()
{
    kalmor::test::PrintTable outputs;

    for (const auto& c : pinCases)
    {
        for (const int numChannels : { 2, 1 })
        {
            auto engine = std::make_unique<ScatterEngine>();
            engine->prepare (rate, 512);
            engine->setTempo (c.bpm, 0.0);
            const auto& p = c.parameters;
            engine->setParameters ({ p[0], p[1], p[2], p[3], p[4], p[5], p[6] });
            engine->seedRandom (grainSeed);
            engine->setEnabled (true);

            auto buffer = kalmor::test::makeNoise (numChannels, static_cast<int> (rate), noiseSeed);
            const auto name = std::string (c.name) + (numChannels == 2 ? "-stereo" : "-mono");
            kalmor::test::processInUnevenBlocks (buffer, [&engine] (juce::AudioBuffer<float>& block)
                                                 { engine->process (block); });
            outputs[name] = kalmor::test::makePrint (buffer);
        }
    }

    return outputs;
}
} // namespace

TEST (ScatterEngine, OutputStaysPinnedToTheFixture)
{
    const juce::ScopedNoDenormals noDenormals; // as in the processor's block
    kalmor::test::expectMatchesFixture (fixtureName, runPinCases());
}

// Writes the fixture from the current code. Regenerating it changes the sound the test accepts:
// run it only after a deliberate change of what the engine computes, never to make the test pass.
//   kalmor_tests_engines --gtest_also_run_disabled_tests --gtest_filter='*RegeneratePinnedOutput*'
TEST (ScatterEngine, DISABLED_RegeneratePinnedOutput)
{
    const juce::ScopedNoDenormals noDenormals;
    EXPECT_TRUE (kalmor::test::writePrints (kalmor::test::fixturePath (fixtureName), "Scatter output, 48 kHz, one second of seeded noise in uneven blocks", runPinCases()));
}
