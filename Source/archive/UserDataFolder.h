#pragma once

#include <juce_core/juce_core.h>

namespace kalmor
{
/** An absolute path that is neither the filesystem root nor directly below an empty parent:
    anything else would put per-user files in the working directory or at the top of the disk. */
bool isUsableFolder (const juce::File& folder);

/** The per-user application-data folder, or an empty File when it cannot be resolved to a
    usable absolute folder (then nothing per-user is read or written). */
juce::File getUserApplicationDataFolder();
} // namespace kalmor
