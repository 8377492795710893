#pragma once

#include "PluginEditor.h"
#include "editor/KalmorWebViewComponent.h"
#include "editor/WebViewPort.h"

#include <functional>
#include <memory>
#include <vector>

/** Stands in for the web host: remembers what the editor sent and lets a test play the
    page's part. */
class RecordingPort : public WebViewPort
{
public:
    struct Log
    {
        std::vector<juce::String> urls;
        int missingPages = 0;
        std::vector<juce::String> scripts;
        WebViewPort::Listener* listener = nullptr;
    };

    explicit RecordingPort (std::shared_ptr<Log> logToUse)
        : log (std::move (logToUse)) {}
    ~RecordingPort() override { log->listener = nullptr; }

    void setListener (Listener* l) override { log->listener = l; }
    void goToURL (const juce::String& url) override { log->urls.push_back (url); }
    void showMissingPage() override { ++log->missingPages; }
    void evaluateJavascript (const juce::String& script) override { log->scripts.push_back (script); }

private:
    std::shared_ptr<Log> log;
};

/** A processor and an editor whose web view talks to a RecordingPort. */
struct RecordedEditor
{
    RecordedEditor();
    ~RecordedEditor();

    /** What the page would send as a "kalmorAction" event. */
    void send (const juce::var& payload);
    void send (const juce::String& payloadJson) { send (juce::JSON::parse (payloadJson)); }

    /** The state pushes since the last call, parsed back; `full` tells which carried Remnants. */
    struct Push
    {
        juce::var message;
        bool full = false;
    };
    std::vector<Push> takePushes();
    std::vector<juce::String> takeMeterScripts();

    std::shared_ptr<RecordingPort::Log> log = std::make_shared<RecordingPort::Log>();
    std::unique_ptr<KalmorWebViewComponent::ScopedPortFactory> factory;
    std::unique_ptr<KalmorAudioProcessor> processor;
    std::unique_ptr<KalmorAudioProcessorEditor> editor;
};

/** Puts a two-Remnant Archive into the fresh per-user folder, before a processor is made. */
void installTwoRemnantArchive();

/** Runs the message loop until `done` or the timeout; true when done. */
bool pumpUntil (const std::function<bool()>& done, int timeoutMs);

/** Makes a marker call with a delay of delayMs and returns whether it has run. JUCE runs due
    timers in the order they fall due, so once it has run, so has every delayed call made
    before it with a delay no longer than its own. */
std::function<bool()> markDelayedCalls (int delayMs);

/** Pumps messages until every delayed call already made with a delay of at most delayMs
    has run (see markDelayedCalls); false when that takes more than delayMs + timeoutMs. */
bool waitPastDelayedCalls (int delayMs, int timeoutMs = 30000);

/** Keeps an image for people to look at, as native-snapshots/<fileName> beside the test
    executable. */
void saveSnapshot (const juce::Image& image, const juce::String& fileName);
