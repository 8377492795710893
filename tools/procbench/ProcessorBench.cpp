#include "ProcessorBenchAccess.h"

#include "archive/EngineIntensities.h"

#include "../bench/BenchSupport.h"

namespace
{
using namespace kalmor::bench;

enum class Case
{
    idle,
    typical,
    worst
};

void runProcessBlock (benchmark::State& state, Case which)
{
    useScratchHome();
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    KalmorAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    KalmorProcessorBenchAccess::seedScatter (processor, 7);

    if (which == Case::typical)
    {
        // A Fracture from a fixed seed: what a user hears most of the time.
        KalmorProcessorBenchAccess::seedKeeper (processor, 42);
        processor.fracture();
    }
    else if (which == Case::worst)
    {
        // Every value at 100: each engine at full intensity, the densest and largest grains.
        Fragment worst;
        worst.values.fill (100.0f);
        computeEngineIntensities (worst);
        KalmorProcessorBenchAccess::makeLive (processor, worst);
    }

    NoiseSource source;
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;

    // Past the start-up fades and transition, so the steady cost is measured.
    for (int i = 0; i < 50; ++i)
    {
        source.fill (block);
        processor.processBlock (block, midi);
    }

    for (auto _ : state)
    {
        source.fill (block);
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    state.counters["audioSeconds"] = blockSeconds;
}
} // namespace

BENCHMARK_CAPTURE (runProcessBlock, ProcessBlockIdle, Case::idle);
BENCHMARK_CAPTURE (runProcessBlock, ProcessBlockTypical, Case::typical);
BENCHMARK_CAPTURE (runProcessBlock, ProcessBlockWorst, Case::worst);
