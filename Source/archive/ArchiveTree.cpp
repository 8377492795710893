/*
 * Converts between the list of Remnants and the "Archive" tree, in list order both ways. Bytes
 * pass through the strict reader first and then take the same path as a tree. Writing sets no root
 * property, so an old shared ceiling is gone once the list is written again.
 */
#include "ArchiveTree.h"

#include "StrictValueTreeReader.h"
#include "TreeValueReader.h"

namespace
{
const juce::Identifier archiveType ("Archive");
const juce::Identifier legacyCeilingKey ("globalMixCeiling");
const juce::Identifier maxMixKey ("maxMix");
} // namespace

juce::ValueTree createArchiveTree (const RemnantList& remnants)
{
    juce::ValueTree archive (archiveType);

    for (const auto& remnant : remnants)
        archive.appendChild (remnant.toValueTree(), nullptr);

    return archive;
}

std::optional<ArchiveContents> readArchiveTree (const juce::ValueTree& archive)
{
    if (! archive.isValid() || ! archive.hasType (archiveType))
        return std::nullopt;

    ArchiveContents contents;
    contents.hadLegacyCeiling = archive.hasProperty (legacyCeilingKey);

    const auto legacyCeiling = TreeValueReader (archive, TreeValueReader::Dialect::archive).readFloat (legacyCeilingKey, 100.0f, 0.0f, 100.0f);

    contents.remnants.reserve (static_cast<size_t> (archive.getNumChildren()));

    for (const auto& child : archive)
    {
        // With a shared ceiling of 60, a SCARRED child without "maxMix" gets 60, while one storing
        // 80 keeps 80. The test below asks the child tree, so a stored value counts whatever it
        // is.
        auto remnant = Remnant::fromValueTree (child);

        // Older versions kept one ceiling for the whole Archive; it belongs to the Remnants
        // whose ceiling it lowered, unless they already carry their own.
        if (contents.hadLegacyCeiling && ! child.hasProperty (maxMixKey)
            && (remnant.fate == "SCARRED" || remnant.fate == "EXTINCT"))
            remnant.maxMix = legacyCeiling;

        contents.remnants.push_back (std::move (remnant));
    }

    return contents;
}

std::optional<ArchiveContents> readArchiveData (const void* data, size_t numBytes)
{
    // Bytes that hold a tree of another type give nothing, through the type check there.
    return readArchiveTree (StrictValueTreeReader::read (data, numBytes));
}
