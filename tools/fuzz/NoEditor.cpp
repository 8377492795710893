// The state fuzz target builds the processor without the editor: no window ever opens here.

#include "processor/KalmorAudioProcessor.h"

juce::AudioProcessorEditor* KalmorAudioProcessor::createEditor()
{
    return nullptr;
}
