#pragma once

#include "EditorTestSupport.h"

#include <map>

/** What the test's web host saw of the page: answers to the test's own scripts, the page's
    actions in order, and navigations it refused. */
struct PageTaps
{
    std::map<int, juce::var> probes;
    std::vector<juce::var> actions; // what the page sent as "kalmorAction", in order
    std::vector<juce::String> refused;
};

/** Defines window.__kalmorPress (selector, type) and window.__kalmorSlide (selector, value)
    in the page: they act as a user's pointer on the page's controls. */
extern const char* const pagePressScript;

constexpr int pageTimeoutMs = 60000; // WebKit's first start under a full parallel test run can take tens of seconds
constexpr int stepTimeoutMs = 20000; // generous: the sanitizer build on a loaded machine is slow

/** The real editor with the real page in the real web host, on an X display. The test makes
    the processor (any edition, any clock); `open` shows the editor on the desktop. */
class PageDriver
{
public:
    PageDriver();
    ~PageDriver();

    void open();

    /** Waits for the page's "ready" and installs the press script; empty when all went well,
        otherwise what went wrong. */
    juce::String waitUntilReady();

    /** Runs a JavaScript expression in the page and returns its value (JSON-able), or void
        when the page did not answer in time. */
    juce::var probe (const juce::String& expression);

    /** Probes until the expression is true in the page. */
    bool pageShows (const juce::String& expression, int timeoutMs = stepTimeoutMs);

    /** "pressed", or why the control could not be reached. */
    juce::String press (const juce::String& selector, const juce::String& type = "click");

    juce::StringArray actionNames() const;

    std::shared_ptr<PageTaps> taps = std::make_shared<PageTaps>();
    std::unique_ptr<KalmorWebViewComponent::ScopedPortFactory> factory;
    std::unique_ptr<KalmorAudioProcessor> processor;
    std::unique_ptr<KalmorAudioProcessorEditor> editor;
    int lastSeq = 0;
};

/** Runs the message loop for a while of real time. */
void waitRealTime (int milliseconds);
