#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** Requests that leave the plug-in window: opening a web address in the user's default
    browser, and the standalone shell's audio and MIDI options.

    Both defer their work to a later turn of the message loop, so it never runs inside the
    page's event handling. Each posted message holds only its own copy of what it needs,
    never the editor, so a delivery after the window has closed is safe.

    Threads: openInShellAsync may be called from any thread; the messages are delivered
    on the message thread. standaloneOptionsCallback is read and written on the message
    thread only.
*/

/** Set by an application shell that can show its own audio and MIDI options; empty in the
    plug-in, where nothing assigns it. */
extern std::function<void()> standaloneOptionsCallback;

namespace KalmorShellLinks
{
/** Only addresses that begin with exactly "https://" or "http://" (lower case) are opened,
    and none that holds a control character: such an address is not a link a page can
    show, and a browser may read a line break as the start of another argument. */
bool isOpenableAddress (const juce::String& url);

/** The program and arguments that open the address, run directly (never through a
    shell): on Linux "xdg-open" and the address as one separate argument. Empty when the
    address is refused. */
juce::StringArray commandFor (const juce::String& url);

/** Runs a command from commandFor without waiting for it; failures are not reported.
    Tests replace it through ScopedLauncher. */
using Launcher = std::function<void (const juce::StringArray& command)>;

/** Replaces the launcher for its lifetime (tests). Message thread. */
class ScopedLauncher
{
public:
    explicit ScopedLauncher (Launcher replacement);
    ~ScopedLauncher();

private:
    Launcher previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedLauncher)
};
} // namespace KalmorShellLinks

/** Holds one address; on delivery opens it in the default browser when it is openable. */
class ShellUrlMessage : public juce::CallbackMessage
{
public:
    explicit ShellUrlMessage (juce::String urlToOpen)
        : url (std::move (urlToOpen)) {}

    void messageCallback() override;

private:
    const juce::String url;
};

/** On delivery calls standaloneOptionsCallback when it is still set. */
class StandaloneOptionsMessage : public juce::CallbackMessage
{
public:
    void messageCallback() override;
};

/** Posts a ShellUrlMessage with a copy of the address and returns at once. A refused
    address is dropped here already. */
void openInShellAsync (juce::String url);

/** "openStandaloneOptions": posts a StandaloneOptionsMessage when the hook is set, and
    nothing otherwise. True when something was posted. */
bool requestStandaloneOptions();
