#pragma once

#include <juce_core/juce_core.h>

/** A consistent snapshot of the file player, as the state message reports it. */
struct VeltharState
{
    bool loaded = false;
    bool playing = false;
    bool looping = true;
    bool exporting = false;
    double position = 0.0; // seconds of the file
    double length = 0.0; // seconds of the file
    juce::String name;
    juce::String status;
    bool warning = false; // the status tells of a refusal, a cut or a failure the user must know
    bool audioOutput = true; // an audio output is open to play through
};
