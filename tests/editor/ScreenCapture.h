#pragma once

#include <juce_graphics/juce_graphics.h>

/** What the X display's root window (DISPLAY) shows, pixel for pixel, in `area` of it (the
    whole of it when empty); an invalid image, with the reason in `error`, when there is no
    display to read. */
juce::Image captureRootWindow (juce::String& error, juce::Rectangle<int> area = {});

/** Writes what the X display's root window shows to a PNG file, for people to look at. False,
    with the reason in `error`, when there is no display or the file cannot be written. */
bool captureRootWindow (const juce::File& png, juce::String& error);
