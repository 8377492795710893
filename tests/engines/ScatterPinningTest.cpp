#include "EngineTestUtils.h"
#include "PinnedOutput.h"
#include "engines/ScatterEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr juce::int64 grainSeed = 0x9e3779b9;
constexpr juce::int64 noiseSeed = 4711;
constexpr const char* fixtureName = "scatter-pinned-output.txt";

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
    const juce::ScopedNoDenormals noDenormals; // as in the processor's block

    return kalmor::test::printEveryCase (pinCases, [] (const PinCase& c, int numChannels)
                                         {
                                             auto engine = std::make_unique<ScatterEngine>();
                                             engine->prepare (rate, 512);
                                             engine->setTempo (c.bpm, 0.0);
                                             const auto& p = c.parameters;
                                             engine->setParameters ({ p[0], p[1], p[2], p[3], p[4], p[5], p[6] });
                                             engine->seedRandom (grainSeed);
                                             engine->setEnabled (true);

                                             auto buffer = kalmor::test::makeNoise (numChannels, static_cast<int> (rate), noiseSeed);
                                             kalmor::test::processInUnevenBlocks (buffer, [&engine] (juce::AudioBuffer<float>& block)
                                                                                  { engine->process (block); });
                                             return buffer; });
}
} // namespace

kalmor::test::PinnedEngine kalmor::test::scatterPins()
{
    return { "Scatter", fixtureName, "Scatter output, 48 kHz, one second of seeded noise in uneven blocks", runPinCases };
}
