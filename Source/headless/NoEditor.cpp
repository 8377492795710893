// For builds without the editor layer (the ThreadSanitizer build's concurrency tests, the fuzz
// targets): the processor opens no editor, and no window ever opens.

#include "processor/KalmorAudioProcessor.h"

juce::AudioProcessorEditor* KalmorAudioProcessor::createEditor()
{
    return nullptr;
}
