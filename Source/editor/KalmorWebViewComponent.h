#pragma once

#include "WebViewPort.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

/** The page's browser view: the window of the web host process embedded over XEmbed,
    with the few calls of a JUCE 8 browser component that the editor uses (goToURL,
    evaluateJavascript, one event listener), and file drags handed to the editor.

    JUCE 7 has no browser component with native integration, and its own one runs GTK
    inside the host; this one keeps GTK in a process of its own behind a WebViewPort.

    The embedded window exists only while this component is visible: an embedded X11
    window shows whatever the component's visibility, so a hidden view is simply not
    embedded yet, while its page loads and runs in the web host all the same.

    Message thread only.
*/
class KalmorWebViewComponent : public juce::Component,
                               public juce::FileDragAndDropTarget,
                               private WebViewPort::Listener
{
public:
    struct Options
    {
        /** Where the page's local storage lives; empty: nothing persists. */
        juce::File userDataFolder;

        /** The event name the listener receives, and the listener (payload only). */
        juce::String eventName;
        std::function<void (const juce::var& payload)> eventListener;
    };

    /** Makes the port for a new view; tests install their own through ScopedPortFactory. */
    using PortFactory = std::function<std::unique_ptr<WebViewPort> (const Options&)>;

    explicit KalmorWebViewComponent (Options options);
    ~KalmorWebViewComponent() override;

    void goToURL (const juce::String& fileUrl);
    void showMissingPage();
    void evaluateJavascript (const juce::String& script);

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    std::function<bool (const juce::StringArray&)> onFileDragInterest;
    std::function<void (const juce::StringArray&, int, int)> onFilesDropped;

    /** False when the page has nothing to show it (its process could not be started). */
    bool canShowPage() const { return port != nullptr && port->isStarted(); }

    /** The page's process ended or could not start: the view is gone for good. */
    std::function<void()> onViewLost;

    /** The X11 window of the page once the web host reported it; 0 before. */
    unsigned long getPageWindowId() const noexcept { return pageWindowId; }
    bool isPageEmbedded() const noexcept { return embedded != nullptr; }

    class ScopedPortFactory
    {
    public:
        explicit ScopedPortFactory (PortFactory replacement);
        ~ScopedPortFactory();

    private:
        PortFactory previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedPortFactory)
    };

    void resized() override;
    void visibilityChanged() override;
    void paint (juce::Graphics&) override;

private:
    void webWindowReady (unsigned long windowId) override;
    void webPageEvent (const juce::String& eventId, const juce::var& payload) override;
    void webViewLost() override;
    void updateEmbedding();

    const Options options;
    std::unique_ptr<WebViewPort> port;
    unsigned long pageWindowId = 0;
    std::unique_ptr<juce::XEmbedComponent> embedded;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KalmorWebViewComponent)
};
