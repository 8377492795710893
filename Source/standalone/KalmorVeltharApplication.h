#pragma once

#include "standalone/AudioOutputWatch.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

/** Kalmor Velthar's application shell: JUCE's standalone window (audio and MIDI devices
    saved per user, the warning that mutes the input against feedback, the Options menu),
    plus the hook through which the page's "Options" entry opens the same audio and MIDI
    settings, and the watch that tells the file player whether an audio output is open.

    Threads: message thread only.
*/
class KalmorVeltharApplication : public juce::JUCEApplication
{
public:
    KalmorVeltharApplication();

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<AudioOutputWatch> outputWatch; // goes before the window it watches
};
