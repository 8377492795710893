#pragma once

#include <juce_core/juce_core.h>

/** Writes what the X display's root window shows (DISPLAY) to a PNG file, for people to look
    at. False, with the reason in `error`, when there is no display or the file cannot be
    written. */
bool captureRootWindow (const juce::File& png, juce::String& error);
