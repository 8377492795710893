#include "ArchiveStore.h"

#include "FolderSync.h"
#include "StrictValueTreeReader.h"
#include "UserDataFolder.h"

#include <cstdlib>

namespace
{
/** The whole file, or false when it cannot be read whole or exceeds the reader's cap. */
bool readWholeFile (const juce::File& file, juce::MemoryBlock& contents)
{
    if (! file.existsAsFile() || file.getSize() > static_cast<juce::int64> (StrictValueTreeReader::maxInputBytes))
        return false;

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return false;

    contents.reset();
    const auto limit = static_cast<ssize_t> (StrictValueTreeReader::maxInputBytes) + 1;
    const auto numRead = in.readIntoMemoryBlock (contents, limit);

    return in.getStatus().wasOk()
           && numRead <= static_cast<size_t> (StrictValueTreeReader::maxInputBytes)
           && in.isExhausted();
}

/** Writes the block as the file's whole content, flushes it to disk, and reads it back.
    JUCE's buffered stream does not report a short write made while flushing, so the read
    back is what proves the bytes arrived. */
bool writeFileDurably (const juce::File& file, const juce::MemoryBlock& block)
{
    if (file.exists() && ! file.deleteFile())
        return false;

    {
        juce::FileOutputStream out (file);

        if (out.failedToOpen())
            return false;

        if (! out.write (block.getData(), block.getSize()))
            return false;

        out.flush(); // fsync on POSIX, FlushFileBuffers on Windows

        if (out.getStatus().failed())
            return false;
    }

    juce::MemoryBlock written;
    return readWholeFile (file, written) && written == block;
}

bool isWholeArchiveStream (const juce::MemoryBlock& block)
{
    return StrictValueTreeReader::read (block).hasType ("Archive");
}

/** Attributes become text properties; child elements become children the same way, text
    nodes are skipped. Remnant trees have no children of their own that are read. */
juce::ValueTree treeFromXml (const juce::XmlElement& element, int depth)
{
    juce::ValueTree tree (element.getTagName());

    for (int i = 0; i < element.getNumAttributes(); ++i)
        tree.setProperty (element.getAttributeName (i), element.getAttributeValue (i), nullptr);

    if (depth < 2)
        for (const auto* child : element.getChildIterator())
            if (! child->isTextElement())
                tree.appendChild (treeFromXml (*child, depth + 1), nullptr);

    return tree;
}
} // namespace

ArchiveStore::ArchiveStore()
    : ArchiveStore (getDefaultFolder())
{
}

ArchiveStore::ArchiveStore (const juce::File& folderToUse)
    : folder (folderToUse), persistent (kalmor::isUsableFolder (folderToUse))
{
}

juce::File ArchiveStore::getDefaultFolder()
{
    const auto appData = kalmor::getUserApplicationDataFolder();
    return appData == juce::File() ? juce::File() : appData.getChildFile ("Tovin Audio").getChildFile ("Kalmor");
}

juce::File ArchiveStore::getArchiveFile() const { return folder.getChildFile (archiveFileName); }
juce::File ArchiveStore::getArchiveBackupFile() const { return getArchiveFile().getSiblingFile (backupFileName); }
juce::File ArchiveStore::getLegacyArchiveFile() const { return folder.getChildFile (legacyFileName); }
juce::File ArchiveStore::getTemporaryFile() const { return folder.getChildFile (juce::String (archiveFileName) + temporarySuffix); }
juce::File ArchiveStore::getBackupTemporaryFile() const { return folder.getChildFile (juce::String (backupFileName) + temporarySuffix); }

std::optional<ArchiveContents> ArchiveStore::readArchiveFile (const juce::File& file)
{
    juce::MemoryBlock contents;

    if (! readWholeFile (file, contents))
        return std::nullopt;

    return readArchiveData (contents.getData(), contents.getSize());
}

std::optional<ArchiveContents> ArchiveStore::readLegacyArchiveFile (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > static_cast<juce::int64> (StrictValueTreeReader::maxInputBytes))
        return std::nullopt;

    const auto document = juce::XmlDocument::parse (file);

    if (document == nullptr)
        return std::nullopt;

    return readArchiveTree (treeFromXml (*document, 0));
}

bool ArchiveStore::load (RemnantList& remnants)
{
    if (! persistent)
        return false;

    const auto archive = getArchiveFile();
    const auto legacy = getLegacyArchiveFile();
    std::optional<ArchiveContents> loaded;
    bool done = false;

    if (archive.existsAsFile())
    {
        loaded = readArchiveFile (archive);

        if (loaded.has_value())
        {
            // An empty archive beside a legacy file yields no Remnants: import instead.
            done = ! (loaded->remnants.empty() && legacy.existsAsFile());
        }
        else
        {
            loaded = readArchiveFile (getArchiveBackupFile());
            done = loaded.has_value();
        }
    }

    bool replaced = false;

    if (loaded.has_value())
    {
        remnants = std::move (loaded->remnants);
        replaced = true;

        if (loaded->hadLegacyCeiling)
            save (remnants); // rewritten without the Archive-wide ceiling
    }

    if (! done && legacy.existsAsFile())
    {
        if (auto imported = readLegacyArchiveFile (legacy))
        {
            remnants = std::move (imported->remnants);
            replaced = true;
            save (remnants); // from now on the Archive exists in the current form
        }
    }

    return replaced;
}

bool ArchiveStore::save (const RemnantList& remnants)
{
    if (! persistent)
        return false;

    if (! folder.createDirectory().wasOk() || ! folder.isDirectory())
        return false;

    juce::MemoryOutputStream stream;
    createArchiveTree (remnants).writeToStream (stream);
    const auto block = stream.getMemoryBlock();

    // Never put down a file this system could not read back (e.g. one above the size cap).
    if (! isWholeArchiveStream (block))
        return false;

    const auto archive = getArchiveFile();
    const auto temporary = getTemporaryFile();
    const auto backupTemporary = getBackupTemporaryFile();

    auto fail = [&]
    {
        temporary.deleteFile();
        backupTemporary.deleteFile();
        return false;
    };

    if (! writeFileDurably (temporary, block))
        return fail();

    // The backup is refreshed only from an archive that reads back whole, and through its
    // own temporary file, so an unreadable archive never replaces a good backup and a
    // failure part-way leaves the old backup in place.
    juce::MemoryBlock previous;

    if (readWholeFile (archive, previous) && isWholeArchiveStream (previous))
    {
        if (! writeFileDurably (backupTemporary, previous)
            || ! backupTemporary.replaceFileIn (getArchiveBackupFile()))
            return fail();
    }

    if (! temporary.replaceFileIn (archive))
        return fail();

    kalmor::syncFolder (folder);
    return true;
}
