#include "engines/ErosionEngine.h"
#include "engines/VeilEngine.h"

#include "BenchSupport.h"

namespace
{
using namespace kalmor::bench;

constexpr double bpm = 120.0;

//==============================================================================
// Erosion runs every curve on every sample whatever its settings: the worst case (full drive,
// darkest tone, full mix) differs from the typical one mainly in where the shaper's inputs fall.
void runErosion (benchmark::State& state, float drive, float tone, float mix)
{
    const juce::ScopedNoDenormals noDenormals; // as in the processor's block
    ErosionEngine engine;
    engine.prepare (sampleRate, blockSize);
    engine.setParameters ({ drive, tone, mix });
    engine.setEnabled (true);

    NoiseSource source;
    timeBlocks (state, source, [&engine] (juce::AudioBuffer<float>& block)
                { engine.process (block, nullptr); });
}

void erosionTypical (benchmark::State& state) { runErosion (state, 45.0f, 55.0f, 60.0f); }
void erosionWorst (benchmark::State& state) { runErosion (state, 100.0f, 0.0f, 100.0f); }

//==============================================================================
// Veil as the processor drives it: the tempo and host position set at every block start.
void runVeil (benchmark::State& state, float cutoffShape, float resonance, float texture, float motion, float mix)
{
    const juce::ScopedNoDenormals noDenormals;
    VeilEngine engine;
    engine.prepare (sampleRate, blockSize);
    engine.setParameters ({ cutoffShape, resonance, texture, motion, mix });
    engine.setEnabled (true);

    NoiseSource source;
    const auto quarterNotesPerBlock = blockSeconds * bpm / 60.0;
    auto position = 0.0;

    timeBlocks (state, source, [&] (juce::AudioBuffer<float>& block)
                {
                    engine.setTempo (bpm, position);
                    engine.process (block, nullptr);
                    position += quarterNotesPerBlock; });
}

void veilTypical (benchmark::State& state) { runVeil (state, 50.0f, 40.0f, 50.0f, 40.0f, 70.0f); }

// Everything at full: the highest resonance and the output level limiter working on every sample.
void veilWorst (benchmark::State& state) { runVeil (state, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f); }
} // namespace

BENCHMARK (erosionTypical)->Name ("Erosion/typical");
BENCHMARK (erosionWorst)->Name ("Erosion/worst");
BENCHMARK (timeIdleReset<ErosionEngine>)->Name ("Erosion/idleReset");
BENCHMARK (veilTypical)->Name ("Veil/typical");
BENCHMARK (veilWorst)->Name ("Veil/worst");
BENCHMARK (timeIdleReset<VeilEngine>)->Name ("Veil/idleReset");
