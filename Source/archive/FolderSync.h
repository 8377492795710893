#pragma once

#include <juce_core/juce_core.h>

namespace kalmor
{
/** Makes a rename into the folder durable: fsyncs the folder itself, so that after a crash
    or power loss the folder names the new file and not the old one (or none). Call it after
    File::replaceFileIn and the like. Best effort: the rename has already succeeded when this
    runs, so a failure here does not make the save a failed one. Any thread. */
void syncFolder (const juce::File& folder);
} // namespace kalmor
