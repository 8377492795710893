#pragma once

/** Keeps the standalone program quiet about the X errors it is expected to cause.

    On a display without a window manager (Xvfb alone, a kiosk session) the atoms a window
    manager would have created do not exist, so JUCE's reads and writes of those window
    properties fail with BadAtom, and JUCE's own X error handler prints each one in a Debug
    build: dozens of lines on every start, none of them a fault. Installed after JUCE's handler,
    this one swallows BadAtom and hands every other error to JUCE's.

    Call on the message thread, once JUCE's windowing has started (it creates the windowing
    system if need be). JUCE puts the default handler back when the windowing system shuts down.
*/
void installQuietXErrorHandler();
