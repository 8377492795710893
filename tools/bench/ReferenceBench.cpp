#include "BenchSupport.h"

namespace
{
using namespace kalmor::bench;

// The fixed reference every engine figure is read against: JUCE's reverb with its default
// settings on the same audio. juce::dsp::Reverb processes a stereo block by calling this
// class's processStereo, so the two cost the same.
void juceReverb (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    juce::Reverb reverb;
    reverb.setSampleRate (sampleRate);

    NoiseSource source;
    juce::AudioBuffer<float> block (numChannels, blockSize);

    for (auto _ : state)
    {
        source.fill (block);
        reverb.processStereo (block.getWritePointer (0), block.getWritePointer (1), blockSize);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    reportAudioTime (state);
}
} // namespace

BENCHMARK (juceReverb)->Name ("Reference/juceReverb");
