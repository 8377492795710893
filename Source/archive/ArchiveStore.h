#pragma once

#include "ArchiveTree.h"
#include "Remnant.h"

#include <juce_core/juce_core.h>

#include <optional>

/** The Archive's files in one per-user folder, and the rules that keep them whole.

    Files: "KalmorArchive.kalmor" (the Archive: exactly the binary stream of the "Archive"
    tree), "KalmorArchive.backup.kalmor" (the last archive that read back whole before
    the latest save), the legacy "KalmorArchive.xml" (imported, never written or
    deleted), and during a save the two temporary files named like the archive and the
    backup with ".tmp" appended. Leftover temporary files are never read and are replaced
    by the next save.

    A save never loses the last good copy: each file is written in full to its temporary
    file, flushed to disk and read back before it atomically replaces its target, and
    the backup is only refreshed from an archive that reads back whole. A failed save
    leaves the archive and the backup as they were and reports false.

    Threads: not thread-safe; the processor calls it on the message thread only (load at
    construction and on a state restore without an Archive, save after every change).
*/
class ArchiveStore
{
public:
    static constexpr const char* archiveFileName = "KalmorArchive.kalmor";
    static constexpr const char* backupFileName = "KalmorArchive.backup.kalmor";
    static constexpr const char* legacyFileName = "KalmorArchive.xml";
    static constexpr const char* temporarySuffix = ".tmp";

    /** Works in the per-user folder, getDefaultFolder(). */
    ArchiveStore();

    /** Works in the given folder. A folder that is not an absolute path below the
        filesystem root makes an in-memory store: it reads and writes nothing. */
    explicit ArchiveStore (const juce::File& folder);

    /** The user's application-data folder, then "Tovin Audio", then "Kalmor"; a default
        (empty) File when that cannot be resolved to an absolute folder, for example when
        HOME is empty or relative. */
    static juce::File getDefaultFolder();

    /** False for an in-memory store. */
    bool isPersistent() const noexcept { return persistent; }

    juce::File getFolder() const { return folder; }
    juce::File getArchiveFile() const;
    juce::File getArchiveBackupFile() const;
    juce::File getLegacyArchiveFile() const;
    juce::File getTemporaryFile() const;
    juce::File getBackupTemporaryFile() const;

    /** Replaces the list from the files and returns true, or returns false and leaves it
        untouched:
        - the archive when it reads back whole; when it exists but does not, the backup
          (a missing archive never falls back to the backup);
        - the legacy XML, imported and saved in the current form, whenever no Remnants
          came from the archive or the backup (missing, unreadable with its backup, or empty).
        A file that still carried the old Archive-wide mix ceiling is rewritten at once.
        When it returns true no Remnant is current: the caller resets its mix state. */
    bool load (RemnantList& remnants);

    /** Writes the whole list as the new archive, the previous archive becoming the backup
        when it read back whole. Returns false when nothing could be saved (in-memory
        store, folder not creatable, a failed or short write, a failed replace); the
        archive and backup are then as they were. */
    bool save (const RemnantList& remnants);

    /** One archive-format file, read whole: nothing when it is missing, not a file,
        larger than StrictValueTreeReader::maxInputBytes, or not exactly one "Archive" stream. */
    static std::optional<ArchiveContents> readArchiveFile (const juce::File& file);

    /** The legacy XML archive: every property holds text. Nothing when it is missing,
        too large, not XML, or its document element is not "Archive". */
    static std::optional<ArchiveContents> readLegacyArchiveFile (const juce::File& file);

private:
    juce::File folder;
    bool persistent = false;
};
