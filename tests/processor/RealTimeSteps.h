#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

// Kept apart from ProcessorTestSupport: it needs the allocation probe, whose replacement of the
// global operator new cannot link under ThreadSanitizer's runtime.

/** One step of a real-time check: a change made on the message thread, outside the probe. */
struct RealTimeStep
{
    const char* name;
    std::function<void()> change;
};

/** Makes each step's change, then runs blocksPerStep blocks of the buffer under the allocation
    probe, and expects none of them to allocate: only the audio path is measured. */
void expectBlocksAllocateNothing (juce::AudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const std::vector<RealTimeStep>& steps, int blocksPerStep);
