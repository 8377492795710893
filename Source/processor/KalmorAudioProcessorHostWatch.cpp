// Host bypass and stall: the processor's side of its HostWatch.
//
// Threads: processBlockBypassed runs on the audio thread; updateHostStallState on the
// message thread. They share only the watch's atomics.

#include "KalmorAudioProcessor.h"

void KalmorAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The main channels keep their input; only output channels that carry no input are silenced.
    const int numSamples = buffer.getNumSamples();

    for (int ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, numSamples);

    chain.dropMeter();

    // The MIDI, the host parameters, the engines and the output stage are left alone: their
    // changes are taken up when processing resumes.
    if (hostWatch.bypassedBlock())
        requestUiRefresh();
}

bool KalmorAudioProcessor::updateHostStallState()
{
    return hostWatch.updateStall (isSuspended());
}
