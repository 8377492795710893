#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

/** Tells the application whether it has an audio output to play through: a device that is
    open and running with at least one active output channel.

    The device manager announces every device that opens, closes, starts or stops; the
    answer is also given again once a second, so that a processor made afresh (the window's
    "Reset to default state") learns it too.

    Threads: message thread only.
*/
class AudioOutputWatch : private juce::ChangeListener, private juce::Timer
{
public:
    /** `onAnswer` is called at once and then with every answer, changed or not. */
    AudioOutputWatch (juce::AudioDeviceManager& managerToWatch, std::function<void (bool hasOutput)> onAnswer);
    ~AudioOutputWatch() override;

    static bool hasOpenOutput (juce::AudioDeviceManager& manager);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { answer(); }
    void timerCallback() override { answer(); }
    void answer();

    juce::AudioDeviceManager& manager;
    const std::function<void (bool)> onAnswer;

    JUCE_DECLARE_NON_COPYABLE (AudioOutputWatch)
};
