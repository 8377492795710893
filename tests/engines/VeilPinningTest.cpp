#include "EngineTestUtils.h"
#include "PinnedOutput.h"
#include "engines/VeilEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr juce::int64 noiseSeed = 815;
constexpr double startPosition = 5.3; // quarter notes
const char* const fixtureName = "veil-pinned-output.txt";

struct PinCase
{
    const char* name;
    float cutoffShape, resonance, texture, motion, mix; // 0..100
    double bpm;
};

const PinCase pinCases[] = {
    { "typical", 50.0f, 40.0f, 50.0f, 40.0f, 70.0f, 120.0 },
    { "all-100", 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 120.0 },
    // Every shape at zero: intensity 0, the filters resting low.
    { "shapes-0", 0.0f, 0.0f, 0.0f, 0.0f, 100.0f, 90.0 },
    // Half wet with high resonance and fast motion.
    { "resonant-half-wet", 20.0f, 90.0f, 10.0f, 90.0f, 45.0f, 174.0 },
    // Bright, textured, slow, fully wet.
    { "bright-slow", 80.0f, 10.0f, 90.0f, 10.0f, 100.0f, 60.0 },
};

/** One second of seeded noise, the tempo and host position set at every block start as the
    processor sets them. */
kalmor::test::PrintTable runPinCases()
{
    kalmor::test::PrintTable outputs;

    for (const auto& c : pinCases)
    {
        for (const int numChannels : { 2, 1 })
        {
            VeilEngine engine;
            engine.prepare (rate, 512);
            engine.setParameters ({ c.cutoffShape, c.resonance, c.texture, c.motion, c.mix });
            engine.setEnabled (true);

            auto buffer = kalmor::test::makeNoise (numChannels, static_cast<int> (rate), noiseSeed);
            const auto name = std::string (c.name) + (numChannels == 2 ? "-stereo" : "-mono");
            const auto quarterNotesPerSample = c.bpm / 60.0 / rate;

            int blockStart = 0;
            kalmor::test::processInUnevenBlocks (buffer, [&] (juce::AudioBuffer<float>& block)
                                                 {
                                                     engine.setTempo (c.bpm, startPosition + blockStart * quarterNotesPerSample);
                                                     engine.process (block);
                                                     blockStart += block.getNumSamples(); });
            outputs[name] = kalmor::test::makePrint (buffer);
        }
    }

    return outputs;
}
} // namespace

TEST (VeilEngine, OutputStaysPinnedToTheFixture)
{
    const juce::ScopedNoDenormals noDenormals; // as in the processor's block
    kalmor::test::expectMatchesFixture (fixtureName, runPinCases());
}

// Writes the fixture from the current code. Regenerating it changes the sound the test accepts:
// run it only after a deliberate change of what the engine computes, never to make the test pass.
//   kalmor_tests_engines --gtest_also_run_disabled_tests --gtest_filter='*RegeneratePinnedOutput*'
TEST (VeilEngine, DISABLED_RegeneratePinnedOutput)
{
    const juce::ScopedNoDenormals noDenormals;
    EXPECT_TRUE (kalmor::test::writePrints (kalmor::test::fixturePath (fixtureName), "Veil output, 48 kHz, one second of seeded noise in uneven blocks", runPinCases()));
}
