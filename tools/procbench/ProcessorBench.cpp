#include "ProcessorBenchAccess.h"

#include "archive/EngineIntensities.h"

#include "../bench/BenchSupport.h"

#include <string>

namespace
{
using namespace kalmor::bench;

enum class Case
{
    idle,
    typical,
    worst
};

void runProcessBlock (benchmark::State& state, Case which, double rate, int samplesPerBlock)
{
    useScratchHome();
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    KalmorAudioProcessor processor;
    processor.prepareToPlay (rate, samplesPerBlock);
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

    NoiseSource source (42, 1.0, rate);
    juce::AudioBuffer<float> block (numChannels, samplesPerBlock);
    juce::MidiBuffer midi;

    // A second of audio, past the start-up fades and the transition, so the steady cost is
    // measured whatever the block size.
    for (int i = 0; i < static_cast<int> (rate) / samplesPerBlock; ++i)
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

    reportAudioTime (state, samplesPerBlock, rate);
}

std::string rateName (double rate)
{
    return std::to_string (static_cast<int> (rate / 1000.0)) + "k";
}

// Names read "ProcessBlock/<case>/<rate>/<block>", the reverb "Reference/juceReverb/<rate>"
// (in blocks of 512): each case's ratio is printed against the reverb at its own rate.
const bool registered = []
{
    constexpr double rates[] = { 48000.0, 96000.0 };

    for (const auto rate : rates)
    {
        benchmark::RegisterBenchmark (("Reference/juceReverb/" + rateName (rate)).c_str(), runJuceReverb, rate);

        // Idle is a fixed cost per block: it is the small blocks that show it.
        for (const auto samples : { 32, 64, 128, 256, 512, 1024 })
            benchmark::RegisterBenchmark (("ProcessBlock/idle/" + rateName (rate) + "/" + std::to_string (samples)).c_str(),
                                          runProcessBlock,
                                          Case::idle,
                                          rate,
                                          samples);

        for (const auto samples : { 32, 512 })
        {
            benchmark::RegisterBenchmark (("ProcessBlock/typical/" + rateName (rate) + "/" + std::to_string (samples)).c_str(),
                                          runProcessBlock,
                                          Case::typical,
                                          rate,
                                          samples);
            benchmark::RegisterBenchmark (("ProcessBlock/worst/" + rateName (rate) + "/" + std::to_string (samples)).c_str(),
                                          runProcessBlock,
                                          Case::worst,
                                          rate,
                                          samples);
        }
    }

    return true;
}();
} // namespace
