#include "EngineTestUtils.h"
#include "PinnedOutput.h"
#include "engines/VeilEngine.h"

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;
constexpr juce::int64 noiseSeed = 815;
constexpr double startPosition = 5.3; // quarter notes
constexpr const char* fixtureName = "veil-pinned-output.txt";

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
    const juce::ScopedNoDenormals noDenormals; // as in the processor's block

    return kalmor::test::printEveryCase (pinCases, [] (const PinCase& c, int numChannels)
                                         {
                                             VeilEngine engine;
                                             engine.prepare (rate, 512);
                                             engine.setParameters ({ c.cutoffShape, c.resonance, c.texture, c.motion, c.mix });
                                             engine.setEnabled (true);

                                             auto buffer = kalmor::test::makeNoise (numChannels, static_cast<int> (rate), noiseSeed);
                                             const auto quarterNotesPerSample = c.bpm / 60.0 / rate;

                                             int blockStart = 0;
                                             kalmor::test::processInUnevenBlocks (buffer, [&] (juce::AudioBuffer<float>& block)
                                                                                  {
                                                                                      engine.setTempo (c.bpm, startPosition + blockStart * quarterNotesPerSample);
                                                                                      engine.process (block);
                                                                                      blockStart += block.getNumSamples(); });
                                             return buffer; });
}
} // namespace

kalmor::test::PinnedEngine kalmor::test::veilPins()
{
    return { "Veil", fixtureName, "Veil output, 48 kHz, one second of seeded noise in uneven blocks", runPinCases };
}
