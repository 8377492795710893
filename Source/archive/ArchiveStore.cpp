#include "ArchiveStore.h"

#include "ArchiveFileLock.h"
#include "FolderSync.h"
#include "StrictValueTreeReader.h"
#include "UserDataFolder.h"
#include "XmlNestingScan.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** An Archive nests two deep (Archive, Remnant); anything far deeper is no Archive. */
constexpr int maxLegacyXmlDepth = 16;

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

bool isWholeArchiveStream (const juce::MemoryBlock& block)
{
    return StrictValueTreeReader::read (block).hasType ("Archive");
}

juce::MemoryBlock streamOf (const RemnantList& remnants)
{
    juce::MemoryOutputStream stream;
    createArchiveTree (remnants).writeToStream (stream);
    return stream.getMemoryBlock();
}

/** A temporary file of its own in the folder, written, flushed to disk and read back. */
struct TemporaryFile
{
    juce::File file;
    ArchiveProblem problem;

    ~TemporaryFile()
    {
        if (file != juce::File())
            file.deleteFile();
    }

    /** Hands the file over: the destructor no longer removes it. */
    void release() { file = juce::File(); }
};

void writeTemporary (const juce::File& target, const juce::MemoryBlock& block, TemporaryFile& temporary)
{
    // Created exclusively under a name no other writer uses: whatever lies at any one name
    // (a stale file, a folder) only makes the next name be tried.
    juce::Random random (juce::Time::getHighResolutionTicks() ^ static_cast<juce::int64> (::getpid()));
    int descriptor = -1;
    juce::File file;

    for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt)
    {
        file = target.getSiblingFile (target.getFileName() + "." + juce::String::toHexString (random.nextInt()) + ".tmp");
        descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (descriptor < 0 && errno != EEXIST)
        {
            temporary.problem = ArchiveProblem::fromErrno (errno, target.getParentDirectory());
            return;
        }
    }

    if (descriptor < 0)
    {
        temporary.problem = { ArchiveProblem::Kind::inTheWay, file, {} };
        return;
    }

    temporary.file = file;
    const auto* bytes = static_cast<const char*> (block.getData());
    size_t done = 0;
    int error = 0;

    while (done < block.getSize() && error == 0)
    {
        const auto written = ::write (descriptor, bytes + done, block.getSize() - done);

        if (written > 0)
            done += static_cast<size_t> (written);
        else if (written < 0 && errno != EINTR)
            error = errno;
    }

    if (error == 0 && ::fsync (descriptor) != 0)
        error = errno;

    if (::close (descriptor) != 0 && error == 0)
        error = errno;

    if (error != 0)
    {
        temporary.problem = ArchiveProblem::fromErrno (error, target.getParentDirectory());
        return;
    }

    // What is on disk is what gets renamed into place: prove it.
    juce::MemoryBlock readBack;

    if (! readWholeFile (file, readBack) || readBack != block)
        temporary.problem = { ArchiveProblem::Kind::writeFailed, file, "the file did not read back as written" };
}

ArchiveProblem renameOver (TemporaryFile& temporary, const juce::File& target)
{
    if (::rename (temporary.file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return ArchiveProblem::fromErrno (errno, target.isDirectory() ? target : target.getParentDirectory());

    temporary.release();
    return {};
}

/** The first of the folder and its parents that exists but is no folder. */
juce::File fileInPlaceOfFolder (juce::File folder)
{
    for (; folder.getParentDirectory() != folder; folder = folder.getParentDirectory())
        if (folder.existsAsFile())
            return folder;

    return {};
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
    : folder (folderToUse), persistent (kalmor::isUsableFolder (folderToUse)), maximumBytes (StrictValueTreeReader::maxInputBytes)
{
}

ArchiveStore ArchiveStore::inMemory()
{
    ArchiveStore store { juce::File() };
    store.memory = std::make_shared<juce::MemoryBlock>();
    return store;
}

juce::File ArchiveStore::getDefaultFolder()
{
    const auto appData = kalmor::getUserApplicationDataFolder();
    return appData == juce::File() ? juce::File() : appData.getChildFile ("Tovin Audio").getChildFile ("Kalmor");
}

juce::File ArchiveStore::getArchiveFile() const { return folder.getChildFile (archiveFileName); }
juce::File ArchiveStore::getArchiveBackupFile() const { return getArchiveFile().getSiblingFile (backupFileName); }
juce::File ArchiveStore::getLegacyArchiveFile() const { return folder.getChildFile (legacyFileName); }
juce::File ArchiveStore::getLockFile() const { return folder.getChildFile (lockFileName); }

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

    const auto text = file.loadFileAsString();

    // JUCE's parser recurses once per level, and so does freeing what it built: a file of
    // a few million nested elements would overflow the stack before anything is refused.
    if (kalmor::nestsDeeperThan (text, maxLegacyXmlDepth))
        return std::nullopt;

    const auto document = juce::XmlDocument::parse (text);

    if (document == nullptr)
        return std::nullopt;

    return readArchiveTree (treeFromXml (*document, 0));
}

//==============================================================================
ArchiveStore::LoadResult ArchiveStore::loadFiles()
{
    LoadResult result;

    if (memory != nullptr)
    {
        if (! memory->isEmpty())
            if (auto contents = readArchiveData (memory->getData(), memory->getSize()))
                result.remnants = std::move (contents->remnants);

        result.bytes = memory->getSize();
        return result;
    }

    if (! persistent)
        return result;

    // Without the lock the files are still read safely (each was put in place by a rename);
    // only the rewrite of an old form waits for a save that has it.
    const ArchiveFileLock lock (getLockFile(), lockTimeoutMs, false);

    const auto archive = getArchiveFile();
    const auto legacy = getLegacyArchiveFile();
    std::optional<ArchiveContents> loaded;
    bool done = false;
    bool rewrite = false;
    result.fileStamp = getArchiveFileStamp();

    if (archive.isDirectory())
    {
        result.problem = { ArchiveProblem::Kind::inTheWay, archive, {} };
        result.saveNeeded = true;
    }

    if (archive.exists())
    {
        loaded = readArchiveFile (archive);
        result.bytes = static_cast<size_t> (juce::jmax<juce::int64> (0, archive.getSize()));

        if (loaded.has_value())
        {
            // An empty archive beside a legacy file yields no Remnants: import instead.
            done = ! (loaded->remnants.empty() && legacy.existsAsFile());
        }
        else
        {
            loaded = readArchiveFile (getArchiveBackupFile());
            result.bytes = static_cast<size_t> (juce::jmax<juce::int64> (0, getArchiveBackupFile().getSize()));
            done = loaded.has_value();
        }
    }

    if (loaded.has_value())
    {
        result.remnants = std::move (loaded->remnants);
        rewrite = loaded->hadLegacyCeiling; // rewritten without the Archive-wide ceiling
    }

    if (! done && legacy.existsAsFile())
    {
        if (auto imported = readLegacyArchiveFile (legacy))
        {
            result.remnants = std::move (imported->remnants);
            rewrite = true; // from now on the Archive exists in the current form
        }
    }

    if (rewrite && result.remnants.has_value())
    {
        // A rewrite makes the lock file if no save has yet.
        const auto rewriteLock = lock.isHeld() ? nullptr : std::make_unique<ArchiveFileLock> (getLockFile(), lockTimeoutMs, true);

        if (lock.isHeld() || rewriteLock->isHeld())
        {
            ArchiveSaveRequest request;
            request.remnants = *result.remnants;
            request.replaceAll = true;
            const auto saved = commitLocked (request);

            if (saved.saved())
            {
                result.fileStamp = saved.fileStamp;
            }
            else
            {
                result.problem = saved.problem;
                result.saveNeeded = true;
            }
        }
        else
        {
            result.saveNeeded = true;
        }
    }

    return result;
}

bool ArchiveStore::load (RemnantList& remnants)
{
    auto result = loadFiles();

    if (! result.remnants.has_value())
        return false;

    remnants = std::move (*result.remnants);
    return true;
}

//==============================================================================
ArchiveStore::SaveResult ArchiveStore::commit (const ArchiveSaveRequest& request)
{
    if (memory != nullptr)
        return commitInMemory (request);

    if (! persistent)
        return { { ArchiveProblem::Kind::noFolder, {}, {} }, {} };

    if (const auto problem = prepareFolder(); problem.isFailure())
        return { problem, {} };

    const ArchiveFileLock lock (getLockFile(), lockTimeoutMs, true);

    if (! lock.isHeld())
        return { lock.getProblem(), {} };

    return commitLocked (request);
}

std::optional<RemnantList> ArchiveStore::readMerged (const ArchiveSaveRequest& request)
{
    if (! persistent)
        return std::nullopt;

    // Every file read was put in place by a rename: no lock is needed to read one whole.
    auto inFile = readArchiveFile (getArchiveFile());

    if (! inFile.has_value())
        inFile = readArchiveFile (getArchiveBackupFile());

    if (! inFile.has_value())
        return std::nullopt;

    return ArchiveMerge::mergeWithFile (request, &inFile->remnants);
}

std::pair<juce::int64, juce::int64> ArchiveStore::getArchiveFileStamp() const
{
    if (! persistent)
        return {};

    const auto archive = getArchiveFile();
    return { archive.getLastModificationTime().toMilliseconds(), archive.getSize() };
}

bool ArchiveStore::save (const RemnantList& remnants)
{
    ArchiveSaveRequest request;
    request.remnants = remnants;
    request.replaceAll = true;
    return commit (request).saved();
}

ArchiveStore::SaveResult ArchiveStore::commitInMemory (const ArchiveSaveRequest& request)
{
    std::optional<ArchiveContents> inMemory;

    if (! memory->isEmpty())
        inMemory = readArchiveData (memory->getData(), memory->getSize());

    const auto merged = ArchiveMerge::mergeWithFile (request, inMemory.has_value() ? &inMemory->remnants : nullptr);
    auto block = streamOf (merged);

    if (block.getSize() > maximumBytes || ! isWholeArchiveStream (block))
        return { { ArchiveProblem::Kind::tooLarge, {}, {} }, {} };

    const auto bytes = block.getSize();
    *memory = std::move (block);
    return { {}, merged, bytes };
}

ArchiveProblem ArchiveStore::prepareFolder() const
{
    if (folder.isDirectory())
        return {};

    if (const auto blocker = fileInPlaceOfFolder (folder); blocker != juce::File())
        return { ArchiveProblem::Kind::inTheWay, blocker, {} };

    if (folder.createDirectory().wasOk() && folder.isDirectory())
        return {};

    // Ask once more ourselves for the reason JUCE does not pass on.
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0755) == 0 || errno == EEXIST)
        return folder.isDirectory() ? ArchiveProblem() : ArchiveProblem { ArchiveProblem::Kind::inTheWay, folder, {} };

    return ArchiveProblem::fromErrno (errno, folder.getParentDirectory());
}

void ArchiveStore::removeLeftoverTemporaries() const
{
    // Under the lock no other writer has a temporary file open.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "KalmorArchive*.tmp"))
        file.deleteFile();
}

ArchiveStore::SaveResult ArchiveStore::commitLocked (const ArchiveSaveRequest& request)
{
    const auto archive = getArchiveFile();
    const auto backup = getArchiveBackupFile();

    for (const auto& target : { archive, backup })
        if (target.isDirectory())
            return { { ArchiveProblem::Kind::inTheWay, target, {} }, {} };

    removeLeftoverTemporaries();

    // What the other instances left: the archive, or the backup when the archive is damaged.
    juce::MemoryBlock previous;
    std::optional<ArchiveContents> inFile;
    const bool previousWhole = readWholeFile (archive, previous) && (inFile = readArchiveData (previous.getData(), previous.getSize())).has_value();

    if (! previousWhole && archive.existsAsFile())
        inFile = readArchiveFile (backup);

    SaveResult result;
    result.written = ArchiveMerge::mergeWithFile (request, inFile.has_value() ? &inFile->remnants : nullptr);
    const auto block = streamOf (result.written);

    // Never put down a file this system could not read back (e.g. one above the size cap).
    if (block.getSize() > maximumBytes || ! isWholeArchiveStream (block))
        return { { ArchiveProblem::Kind::tooLarge, archive, {} }, {} };

    TemporaryFile next;
    writeTemporary (archive, block, next);

    if (next.problem.isFailure())
        return { next.problem, {} };

    // The backup is refreshed only from an archive that read back whole, and through a
    // temporary file of its own, so a failure part-way leaves the old backup in place.
    if (previousWhole)
    {
        TemporaryFile backupNext;
        writeTemporary (backup, previous, backupNext);

        if (backupNext.problem.isFailure())
            return { backupNext.problem, {} };

        if (const auto problem = renameOver (backupNext, backup); problem.isFailure())
            return { problem, {} };
    }

    if (const auto problem = renameOver (next, archive); problem.isFailure())
        return { problem, {} };

    kalmor::syncFolder (folder);
    result.bytes = block.getSize();
    result.fileStamp = getArchiveFileStamp(); // under the lock: this save's own file
    return result;
}
