#pragma once

#include <juce_core/juce_core.h>

/** The seam between the web view component and whatever shows the page: the web host
    process in the real editor, a recording port in tests.

    Threads: every call, and every call of the listener, happens on the message thread.
    A port never calls its listener after it has been destroyed or after the listener was
    replaced.
*/
class WebViewPort
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The X11 window that shows the page; it may be embedded from now on. */
        virtual void webWindowReady (unsigned long windowId) = 0;

        /** What the page passed to window.__JUCE__.backend.emitEvent. */
        virtual void webPageEvent (const juce::String& eventId, const juce::var& payload) = 0;

        virtual void webPageLoaded (const juce::String& url) { juce::ignoreUnused (url); }
        virtual void webNavigationRefused (const juce::String& url) { juce::ignoreUnused (url); }

        /** The view is gone for good (the web host ended or could not start). */
        virtual void webViewLost() {}
    };

    virtual ~WebViewPort() = default;

    /** False when whatever shows the page could not be started at all. */
    virtual bool isStarted() const { return true; }

    virtual void setListener (Listener* newListener) = 0;

    /** Shows a local page; the view refuses every other page from then on. */
    virtual void goToURL (const juce::String& fileUrl) = 0;

    /** Shows the built-in "Kalmor UI missing" page. */
    virtual void showMissingPage() = 0;

    /** Runs a script in the page, without a result. Never blocks. */
    virtual void evaluateJavascript (const juce::String& script) = 0;
};
