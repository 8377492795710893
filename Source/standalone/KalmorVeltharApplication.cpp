#include "KalmorVeltharApplication.h"

#include "QuietXErrors.h"
#include "editor/KalmorShellLinks.h"
#include "processor/KalmorAudioProcessor.h"

KalmorVeltharApplication::KalmorVeltharApplication()
{
    // The same settings file as JUCE's own standalone shell: "~/.config/Kalmor Velthar.settings".
    juce::PropertiesFile::Options options;
    options.applicationName = getApplicationName();
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
#endif
    appProperties.setStorageParameters (options);
}

const juce::String KalmorVeltharApplication::getApplicationName()
{
    return juce::CharPointer_UTF8 (JucePlugin_Name);
}

const juce::String KalmorVeltharApplication::getApplicationVersion()
{
    return JucePlugin_VersionString;
}

void KalmorVeltharApplication::initialise (const juce::String&)
{
    installQuietXErrorHandler();

    const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    mainWindow = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(), background, appProperties.getUserSettings(), false);

    // The page's "Options" entry: the window's own audio and MIDI settings. The hook may be
    // called after the window has gone (a message posted just before the quit).
    standaloneOptionsCallback = [window = juce::Component::SafePointer<juce::StandaloneFilterWindow> (mainWindow.get())]
    {
        if (window != nullptr)
            window->getPluginHolder()->showAudioSettingsDialog();
    };

    // The file player learns whether anything can be heard; the window may make its
    // processor afresh, so the processor is looked up at every answer.
    auto* holder = mainWindow->getPluginHolder();
    outputWatch = std::make_unique<AudioOutputWatch> (holder->deviceManager, [holder] (bool hasOutput)
                                                      {
                                                          if (auto* kalmor = dynamic_cast<KalmorAudioProcessor*> (holder->processor.get()))
                                                              kalmor->getVeltharPlayer().setAudioOutputOpen (hasOutput); });

    mainWindow->setVisible (true);
}

void KalmorVeltharApplication::shutdown()
{
    standaloneOptionsCallback = nullptr;
    outputWatch = nullptr;
    mainWindow = nullptr;
    appProperties.saveIfNeeded();
}

void KalmorVeltharApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->pluginHolder->savePluginState();

    // An open dialog is closed first; the quit is asked again once it has gone.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay (100, []
                                     {
                                         if (auto* app = juce::JUCEApplicationBase::getInstance())
                                             app->systemRequestedQuit(); });
    }
    else
    {
        quit();
    }
}

JUCE_CREATE_APPLICATION_DEFINE (KalmorVeltharApplication)
