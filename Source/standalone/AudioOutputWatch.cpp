/*
 * Device changes and a one-second timer both lead to answer(), which queries the manager afresh
 * and keeps no earlier result.
 */
#include "AudioOutputWatch.h"

namespace
{
constexpr int recheckMs = 1000;
} // namespace

AudioOutputWatch::AudioOutputWatch (juce::AudioDeviceManager& managerToWatch, std::function<void (bool)> answerTo)
    : manager (managerToWatch)
    , onAnswer (std::move (answerTo))
{
    manager.addChangeListener (this);
    // Runs the callback inside the constructor, before the caller holds the finished object.
    answer();
    startTimer (recheckMs);
}

AudioOutputWatch::~AudioOutputWatch()
{
    // The manager keeps only a pointer to this listener; the Timer base stops itself.
    manager.removeChangeListener (this);
}

bool AudioOutputWatch::hasOpenOutput (juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->isPlaying() && ! device->getActiveOutputChannels().isZero();
}

void AudioOutputWatch::answer()
{
    if (onAnswer)
        onAnswer (hasOpenOutput (manager));
}
