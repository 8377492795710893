#pragma once

#include "Remnant.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

/** The "Archive" tree: no properties, one "Remnant" child per Remnant in list order. The
    archive files hold exactly its binary stream; the plug-in state embeds the same tree. */
juce::ValueTree createArchiveTree (const RemnantList& remnants);

/** What an "Archive" tree holds. */
struct ArchiveContents
{
    RemnantList remnants;

    /** The tree carried the root property "globalMixCeiling" of older versions; its
        ceiling was moved into the scarred and extinct Remnants that had no own "maxMix".
        The file it came from should be rewritten in the current form. */
    bool hadLegacyCeiling = false;
};

/** Reads every child, whatever its type, with Remnant::fromValueTree and applies the
    legacy ceiling rule. Returns nothing when the tree is not a valid "Archive" tree. */
std::optional<ArchiveContents> readArchiveTree (const juce::ValueTree& archive);

/** The bytes of an archive file: the strict reader, then readArchiveTree. Nothing when
    the bytes are not one whole, well-formed "Archive" stream. */
std::optional<ArchiveContents> readArchiveData (const void* data, size_t numBytes);
