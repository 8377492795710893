// Host bypass and stall detection.
//
// Threads: processBlockBypassed runs on the audio thread; updateHostStallState on the
// message thread. They share only atomics (bypassedByHost, hostStalled,
// lastProcessBlockTime, hostPlaying), and every change of the two flags is an exchange, so
// each side sees the other's last write. The play head is never asked from here: the
// block records whether the host was playing.

#include "KalmorAudioProcessor.h"

namespace
{
constexpr juce::int64 stallAfterMs = 500; // no block for longer than this while playing
} // namespace

void KalmorAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    lastProcessBlockTime.store (static_cast<juce::int64> (juce::Time::getMillisecondCounter()), std::memory_order_relaxed);

    // The main channels keep their input; only output channels that carry no input are silenced.
    const int numSamples = buffer.getNumSamples();

    for (int ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, numSamples);

    chain.dropMeter();

    // The MIDI, the host parameters, the engines and the output stage are left alone: their
    // changes are taken up when processing resumes.
    const bool wasStalled = hostStalled.exchange (false);
    const bool wasBypassed = bypassedByHost.exchange (true);

    if (! wasBypassed || wasStalled)
        requestUiRefresh();
}

bool KalmorAudioProcessor::updateHostStallState()
{
    return updateHostStallStateAt (static_cast<juce::int64> (juce::Time::getMillisecondCounter()));
}

bool KalmorAudioProcessor::updateHostStallStateAt (juce::int64 nowMs)
{
    const auto last = lastProcessBlockTime.load (std::memory_order_relaxed);
    const bool playing = hostPlaying.load (std::memory_order_relaxed);

    // Both readings are the 32-bit counter widened: right after it wraps (about 49.7 days)
    // the age is negative and no stall is reported until the next block.
    const bool stale = playing && last > 0 && nowMs - last > stallAfterMs;
    const bool stalled = ! bypassedByHost.load() && playing && (isSuspended() || stale);

    const bool previous = hostStalled.exchange (stalled);
    return previous != stalled;
}
