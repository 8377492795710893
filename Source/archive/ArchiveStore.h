#pragma once

#include "ArchiveMerge.h"
#include "ArchiveProblem.h"
#include "ArchiveTree.h"
#include "Remnant.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <utility>

/** The Archive's files in one per-user folder, and the rules that keep them whole while any
    number of instances, in any number of processes, load and save them.

    Files: "KalmorArchive.kalmor" (the Archive: exactly the binary stream of the "Archive"
    tree), "KalmorArchive.backup.kalmor" (the last archive that read back whole before the
    latest save), "KalmorArchive.lock" (the lock file, never holding data), the legacy
    "KalmorArchive.xml" (imported, never written or deleted), and during a save temporary
    files named like the archive and the backup with a unique part and ".tmp" appended.

    Each load and each save holds an advisory lock (ArchiveFileLock) on the lock file, tried
    for at most lockTimeoutMs. A save reads the file under the lock and writes the merge of
    it with the caller's list (ArchiveMerge), so instances add to one another's work instead
    of overwriting it; a save that does not get the lock is reported busy and written later.
    An instance with nothing to save reads the same merge without writing (readMerged).

    A save never leaves a moment without a readable archive: the new file is written to a
    temporary file created exclusively in the folder, flushed to disk and read back before
    it is renamed over the archive, and the backup is refreshed the same way, only from an
    archive that read back whole. A failed save leaves both files as they were and says why
    (ArchiveProblem). Leftover temporary files are never read; under the lock they can only
    come from a writer that died, and the next save removes them.

    The in-memory store (inMemory) keeps the archive's bytes in memory instead: the same
    merge and the same checks, no files. A store whose folder cannot be used writes nothing
    and reports noFolder.

    Threads: an object is used by one thread at a time (the Keeper serialises its loads and
    saves with a lock of its own); copies of an in-memory store share its bytes unlocked, so
    they too are used one at a time. The files are shared with every other instance
    through the lock file.
*/
class ArchiveStore
{
public:
    static constexpr const char* archiveFileName = "KalmorArchive.kalmor";
    static constexpr const char* backupFileName = "KalmorArchive.backup.kalmor";
    static constexpr const char* lockFileName = "KalmorArchive.lock";
    static constexpr const char* legacyFileName = "KalmorArchive.xml";
    static constexpr int lockTimeoutMs = 200;

    /** Works in the per-user folder, getDefaultFolder(). */
    ArchiveStore();

    /** Works in the given folder. A folder that is not an absolute path below the
        filesystem root makes a store that reads and writes nothing. */
    explicit ArchiveStore (const juce::File& folder);

    /** A store that keeps the archive in memory (shared by its copies). */
    static ArchiveStore inMemory();

    /** The user's application-data folder, then "Tovin Audio", then "Kalmor"; a default
        (empty) File when that cannot be resolved to an absolute folder, for example when
        HOME is empty or relative. */
    static juce::File getDefaultFolder();

    /** True when it works on files. */
    bool isPersistent() const noexcept { return persistent; }

    juce::File getFolder() const { return folder; }
    juce::File getArchiveFile() const;
    juce::File getArchiveBackupFile() const;
    juce::File getLegacyArchiveFile() const;
    juce::File getLockFile() const;

    /** The largest archive stream a save writes; the reader's cap unless a test lowers it. */
    void setMaximumBytes (size_t bytes) noexcept { maximumBytes = bytes; }
    size_t getMaximumBytes() const noexcept { return maximumBytes; }

    struct LoadResult
    {
        std::optional<RemnantList> remnants; // nothing: the files gave no list
        ArchiveProblem problem; // something in the way of the archive, or a migration not written
        bool saveNeeded = false; // the files want rewriting (a migration, something in the way)
        size_t bytes = 0; // the size of the file the list came from
        std::pair<juce::int64, juce::int64> fileStamp {}; // the archive file's, as it was read
    };

    /** The list from the files:
        - the archive when it reads back whole; when it exists but does not (damaged, or a
          folder in its place), the backup (a missing archive never falls back to it);
        - the legacy XML, imported, whenever no Remnants came from the archive or the backup.
        An imported list, or a file that still carried the old Archive-wide mix ceiling, is
        rewritten at once when the lock was had, else saveNeeded asks the caller to. */
    LoadResult loadFiles();

    /** loadFiles into `remnants`: true when it gave a list (the list is then replaced and no
        Remnant is current: the caller resets its mix state), false with the list untouched. */
    bool load (RemnantList& remnants);

    struct SaveResult
    {
        ArchiveProblem problem; // none when saved
        RemnantList written; // the merged list now in the file (when saved)
        size_t bytes = 0; // its stream's size
        std::pair<juce::int64, juce::int64> fileStamp {}; // the archive file's once written
        bool overtaken = false; // saved, by a later request that was written first

        bool saved() const noexcept { return problem.kind == ArchiveProblem::Kind::none; }
    };

    /** Under the lock: reads the archive (or, when unreadable, its backup), merges the
        request into it and writes the result as the new archive, the previous archive
        becoming the backup when it read back whole. */
    SaveResult commit (const ArchiveSaveRequest& request);

    /** The merge a commit would write, read from the files and written nowhere: how an
        instance with nothing to save takes up what the others saved. Nothing when no file
        reads whole (or for a store without files). */
    std::optional<RemnantList> readMerged (const ArchiveSaveRequest& request);

    /** What tells one version of the archive file from the next: its modification time in
        milliseconds and its size; zeros when there is none. */
    std::pair<juce::int64, juce::int64> getArchiveFileStamp() const;

    /** Writes exactly this list, whatever the file held. True when saved. */
    bool save (const RemnantList& remnants);

    /** One archive-format file, read whole: nothing when it is missing, not a file,
        larger than StrictValueTreeReader::maxInputBytes, or not exactly one "Archive" stream. */
    static std::optional<ArchiveContents> readArchiveFile (const juce::File& file);

    /** The legacy XML archive: every property holds text. Nothing when it is missing,
        too large, nested deeper than an Archive can be (checked before any parsing), not
        XML, or its document element is not "Archive". */
    static std::optional<ArchiveContents> readLegacyArchiveFile (const juce::File& file);

private:
    SaveResult commitLocked (const ArchiveSaveRequest& request);
    SaveResult commitInMemory (const ArchiveSaveRequest& request);
    ArchiveProblem prepareFolder() const;
    void removeLeftoverTemporaries() const;

    juce::File folder;
    bool persistent = false;
    std::shared_ptr<juce::MemoryBlock> memory; // the in-memory store's archive
    size_t maximumBytes;
};
