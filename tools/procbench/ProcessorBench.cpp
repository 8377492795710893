#include "processor/KalmorAudioProcessor.h"

#include "archive/EngineIntensities.h"

#include "../bench/BenchSupport.h"

#include <cstdlib>

/** Sets up the states the benchmark measures, which only the Keeper could otherwise reach. */
class KalmorProcessorBenchAccess
{
public:
    static void seedKeeper (KalmorAudioProcessor& p, juce::int64 seed) { p.keeper.getRandom().setSeed (seed); }
    static void seedScatter (KalmorAudioProcessor& p, juce::int64 seed) { p.chain.seedScatter (seed); }

    /** Makes the Fragment live as a restored session Fragment would be. */
    static void makeLive (KalmorAudioProcessor& p, const Fragment& live)
    {
        Remnant session;
        session.fragment = live;
        session.fragment.valid = true;

        const KalmorAudioProcessor::StateChange change (p);
        p.keeper.restoreSessionFragment (session);
    }
};

namespace
{
using namespace kalmor::bench;

/** The processor reads the per-user Archive when it is made: point it at an empty folder so
    a benchmark never touches a real user's files. */
void useScratchHome()
{
    static const juce::File home = []
    {
        auto folder = juce::File::createTempFile ("kalmor-bench-home");
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        return folder;
    }();
    juce::ignoreUnused (home);
}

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
