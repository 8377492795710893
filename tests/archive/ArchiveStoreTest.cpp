#include "ArchiveTestHelpers.h"

#include "archive/ArchiveStore.h"
#include "archive/ArchiveTree.h"
#include "archive/EngineOrder.h"
#include "archive/RemnantSeal.h"
#include "archive/StrictValueTreeReader.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <limits>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace kalmor::test;

RemnantList remnantsNamed (juce::StringArray names)
{
    RemnantList remnants;

    for (int i = 0; i < names.size(); ++i)
        remnants.push_back (makeRemnant (names[i], static_cast<float> (i) * 7.0f));

    return remnants;
}

juce::MemoryBlock streamOf (const RemnantList& remnants)
{
    juce::MemoryOutputStream out;
    createArchiveTree (remnants).writeToStream (out);
    return out.getMemoryBlock();
}

void writeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty()) // replaceWithData would delete the file instead
    {
        ASSERT_TRUE (file.deleteFile() && file.create().wasOk());
        return;
    }

    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

/** A save leaves no temporary file behind, whatever its outcome. */
int temporaryFilesIn (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*.tmp");
}

juce::MemoryBlock truncated (const juce::MemoryBlock& block, size_t length)
{
    return { block.getData(), length };
}

const juce::StringArray legacyNames { "Old Ember", "Old Tide" };

//==============================================================================
TEST (ArchiveStore, FirstRunLoadsNothingAndWritesNothing)
{
    TempFolder temp;
    ArchiveStore store (temp.get());
    RemnantList remnants;

    EXPECT_TRUE (store.isPersistent());
    EXPECT_FALSE (store.load (remnants));
    EXPECT_TRUE (remnants.empty());
    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (ArchiveStore, SavesExactlyTheArchiveStreamAndReadsItBack)
{
    TempFolder temp;
    const auto folder = temp.get().getChildFile ("Tovin Audio").getChildFile ("Kalmor"); // created on save
    ArchiveStore store (folder);
    auto saved = remnantsNamed ({ "One", "Two", "Three" });
    saved[1].origin = "MORPHED";
    saved[1].fate = "SCARRED";
    saved[1].maxMix = 30.0f;

    ASSERT_TRUE (store.save (saved));

    EXPECT_EQ (bytesOf (store.getArchiveFile()), streamOf (saved)); // no header, no wrapper
    EXPECT_FALSE (store.getArchiveBackupFile().exists()); // nothing to back up yet
    EXPECT_EQ (temporaryFilesIn (folder), 0);

    RemnantList loaded;
    ASSERT_TRUE (ArchiveStore (folder).load (loaded));
    ASSERT_EQ (loaded.size(), saved.size());

    for (size_t i = 0; i < saved.size(); ++i)
        expectSameRemnant (loaded[i], saved[i], saved[i].name.toStdString());
}

TEST (ArchiveStore, EachSaveMakesThePreviousArchiveTheBackup)
{
    TempFolder temp;
    ArchiveStore store (temp.get());
    const auto first = remnantsNamed ({ "A" });
    const auto second = remnantsNamed ({ "A", "B" });

    ASSERT_TRUE (store.save (first));
    ASSERT_TRUE (store.save (second));

    EXPECT_EQ (bytesOf (store.getArchiveBackupFile()), streamOf (first));
    EXPECT_EQ (bytesOf (store.getArchiveFile()), streamOf (second));
}

TEST (ArchiveStore, AnUnreadableArchiveNeverBecomesTheBackup)
{
    TempFolder temp;
    ArchiveStore store (temp.get());
    const auto good = streamOf (remnantsNamed ({ "Good" }));
    const auto corrupt = truncated (good, good.getSize() / 2);
    writeFile (store.getArchiveFile(), corrupt);
    writeFile (store.getArchiveBackupFile(), good);

    RemnantList remnants;
    ASSERT_TRUE (store.load (remnants));
    EXPECT_EQ (namesOf (remnants), juce::StringArray ("Good"));

    remnants.push_back (makeRemnant ("New"));
    ASSERT_TRUE (store.save (remnants));

    EXPECT_EQ (bytesOf (store.getArchiveFile()), streamOf (remnants));
    EXPECT_EQ (bytesOf (store.getArchiveBackupFile()), good);
}

//==============================================================================
// What an interrupted save, a crash or a damaged disk can leave behind, and what the next start loads.

enum class Content
{
    none,
    archiveA, // Remnants A1, A2
    archiveB, // Remnant B1
    emptyArchive,
    zeroBytes,
    cutArchive,
};

juce::MemoryBlock contentBytes (Content content)
{
    switch (content)
    {
        case Content::archiveA:
            return streamOf (remnantsNamed ({ "A1", "A2" }));
        case Content::archiveB:
            return streamOf (remnantsNamed ({ "B1" }));
        case Content::emptyArchive:
            return streamOf ({});
        case Content::zeroBytes:
            return {};
        case Content::cutArchive:
        {
            const auto whole = streamOf (remnantsNamed ({ "C1", "C2" }));
            return truncated (whole, whole.getSize() - 10);
        }
        case Content::none:
            break;
    }

    return {};
}

struct LeftOnDisk
{
    const char* what;
    Content archive, backup, temporary;
    bool legacy;
    bool expectLoaded;
    juce::StringArray expectNames;
};

TEST (ArchiveStore, LoadsTheRightFileAfterACrash)
{
    const juce::StringArray before ("Before");

    const LeftOnDisk cases[] = {
        { "nothing", Content::none, Content::none, Content::none, false, false, before },
        { "only a stale temporary file", Content::none, Content::none, Content::archiveA, false, false, before },
        { "a good archive and a stale temporary file", Content::archiveA, Content::none, Content::archiveB, false, true, { "A1", "A2" } },
        { "archive missing, backup present", Content::none, Content::archiveB, Content::none, false, false, before },
        { "archive missing, backup and legacy present", Content::none, Content::archiveB, Content::none, true, true, legacyNames },
        { "an empty archive file and a good backup", Content::zeroBytes, Content::archiveB, Content::none, false, true, { "B1" } },
        { "a cut archive and a good backup", Content::cutArchive, Content::archiveB, Content::none, true, true, { "B1" } },
        { "archive and backup both cut", Content::cutArchive, Content::cutArchive, Content::none, false, false, before },
        { "archive and backup both cut, legacy present", Content::cutArchive, Content::cutArchive, Content::archiveA, true, true, legacyNames },
        { "an archive of no Remnants beside the legacy file", Content::emptyArchive, Content::archiveB, Content::none, true, true, legacyNames },
        { "an archive of no Remnants alone", Content::emptyArchive, Content::archiveB, Content::none, false, true, {} },
        { "a cut archive and a backup of no Remnants", Content::cutArchive, Content::emptyArchive, Content::none, true, true, {} },
        { "a good archive beside the legacy file", Content::archiveA, Content::none, Content::none, true, true, { "A1", "A2" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        ArchiveStore store (temp.get());

        auto put = [] (const juce::File& file, Content content)
        {
            if (content != Content::none)
                writeFile (file, contentBytes (content));
        };

        put (store.getArchiveFile(), c.archive);
        put (store.getArchiveBackupFile(), c.backup);
        put (temp.get().getChildFile ("KalmorArchive.kalmor.tmp"), c.temporary);

        if (c.legacy)
        {
            ASSERT_TRUE (fixture ("KalmorArchive.xml").copyFileTo (store.getLegacyArchiveFile()));
        }

        RemnantList remnants = remnantsNamed (before);
        EXPECT_EQ (store.load (remnants), c.expectLoaded);
        EXPECT_EQ (namesOf (remnants), c.expectNames);

        if (c.legacy)
        {
            EXPECT_EQ (bytesOf (store.getLegacyArchiveFile()), bytesOf (fixture ("KalmorArchive.xml")));
        }
    }
}

TEST (ArchiveStore, NeverLoadsAPartOfADamagedArchive)
{
    TempFolder temp;
    ArchiveStore store (temp.get());
    const auto main = streamOf (remnantsNamed ({ "M1", "M2" }));
    const auto backup = streamOf (remnantsNamed ({ "Backup" }));
    writeFile (store.getArchiveBackupFile(), backup);

    auto loadWithArchive = [&] (const juce::MemoryBlock& archiveBytes)
    {
        writeFile (store.getArchiveFile(), archiveBytes);
        RemnantList remnants;
        const auto loaded = store.load (remnants);
        return std::make_pair (loaded, remnants);
    };

    for (size_t length = 0; length < main.getSize(); ++length)
    {
        const auto [loaded, remnants] = loadWithArchive (truncated (main, length));
        ASSERT_TRUE (loaded) << "cut at " << length;
        ASSERT_EQ (namesOf (remnants), juce::StringArray ("Backup")) << "cut at " << length;
    }

    for (size_t offset = 0; offset < main.getSize(); ++offset)
    {
        auto flipped = main;
        static_cast<char*> (flipped.getData())[offset] ^= static_cast<char> (0xff);

        const auto [loaded, remnants] = loadWithArchive (flipped);
        ASSERT_TRUE (loaded) << "flip at " << offset;

        // Either the damaged file still reads whole (a changed name or value: both
        // Remnants, any changed value then fails its seal) or the backup is used.
        const auto fromBackup = namesOf (remnants) == juce::StringArray ("Backup");
        ASSERT_TRUE (fromBackup || remnants.size() == 2) << "flip at " << offset;
    }
}

TEST (ArchiveStore, ADamagedValueLoadsAsInvalidAndStaysSo)
{
    TempFolder temp;
    ArchiveStore store (temp.get());
    auto tree = createArchiveTree (remnantsNamed ({ "Edited", "Intact" }));
    tree.getChild (0).setProperty ("erosion_drive", 99.5, nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    writeFile (store.getArchiveFile(), out.getMemoryBlock());

    RemnantList remnants;
    ASSERT_TRUE (store.load (remnants));
    ASSERT_EQ (remnants.size(), 2u);
    EXPECT_TRUE (remnants[0].invalid);
    EXPECT_FALSE (remnants[1].invalid);

    ASSERT_TRUE (store.save (remnants));
    RemnantList reloaded;
    ASSERT_TRUE (store.load (reloaded));
    EXPECT_TRUE (reloaded[0].invalid);
    EXPECT_FALSE (reloaded[1].invalid);
}

//==============================================================================
TEST (ArchiveStore, ImportsTheLegacyXmlSavesItAndKeepsIt)
{
    TempFolder temp;
    ArchiveStore store (temp.get());
    ASSERT_TRUE (fixture ("KalmorArchive.xml").copyFileTo (store.getLegacyArchiveFile()));

    RemnantList remnants;
    ASSERT_TRUE (store.load (remnants));
    ASSERT_EQ (namesOf (remnants), legacyNames);

    const auto& ember = remnants[0];
    EXPECT_FALSE (ember.invalid); // its legacy-form seal is accepted
    EXPECT_EQ (ember.collection, "DEFAULT");
    EXPECT_EQ (ember.origin, "MORPHED");
    EXPECT_EQ (ember.fate, "SCARRED");
    EXPECT_EQ (ember.maxMix, 40.0f); // the Archive-wide ceiling moves into the scarred Remnant
    EXPECT_TRUE (ember.favourite);
    EXPECT_TRUE (ember.engineMuted[2]);
    EXPECT_EQ (ember.engineOrder, (EngineOrder { 3, 2, 0, 1 }));
    EXPECT_EQ (ember.fragment[Fragment::veilCutoffShape], 11.0f); // from "rupture_rate"
    EXPECT_EQ (ember.fragment[Fragment::veilMix], 15.0f); // from "rupture_mix"
    EXPECT_EQ (ember.fragment[Fragment::mirrorSpace], 21.0f); // from "mirror_size"
    EXPECT_GT (ember.fragment[Fragment::erosionIntensity], 0.0f); // recomputed

    const auto& tide = remnants[1];
    EXPECT_EQ (tide.origin, "MORPHED");
    EXPECT_EQ (tide.fate, "");
    EXPECT_EQ (tide.maxMix, 55.0f);
    EXPECT_EQ (tide.collection, "PADS");

    // Saved in the current form at once; the legacy file is left exactly as it was.
    const auto fromFile = ArchiveStore::readArchiveFile (store.getArchiveFile());
    ASSERT_TRUE (fromFile.has_value());
    EXPECT_FALSE (fromFile->hadLegacyCeiling);
    EXPECT_EQ (namesOf (fromFile->remnants), legacyNames);
    EXPECT_EQ (bytesOf (store.getLegacyArchiveFile()), bytesOf (fixture ("KalmorArchive.xml")));

    // The next start reads the current file and keeps the user's later changes.
    remnants.push_back (makeRemnant ("Later"));
    ASSERT_TRUE (store.save (remnants));
    RemnantList next;
    ASSERT_TRUE (store.load (next));
    EXPECT_EQ (namesOf (next), juce::StringArray ("Old Ember", "Old Tide", "Later"));
}

TEST (ArchiveStore, AnEmptyArchiveBesideTheLegacyFileBecomesTheBackup)
{
    TempFolder temp;
    ArchiveStore store (temp.get());
    const auto empty = streamOf ({});
    writeFile (store.getArchiveFile(), empty);
    ASSERT_TRUE (fixture ("KalmorArchive.xml").copyFileTo (store.getLegacyArchiveFile()));

    RemnantList remnants;
    ASSERT_TRUE (store.load (remnants));

    EXPECT_EQ (namesOf (remnants), legacyNames);
    EXPECT_EQ (bytesOf (store.getArchiveBackupFile()), empty);
    EXPECT_EQ (bytesOf (store.getArchiveFile()), streamOf (remnants));
}

TEST (ArchiveStore, MovesTheOldArchiveWideCeilingIntoItsRemnantsAndRewritesTheFile)
{
    TempFolder temp;
    ArchiveStore store (temp.get());
    ASSERT_TRUE (fixture ("archive-ceiling-40.kalmor").copyFileTo (store.getArchiveFile()));

    RemnantList remnants;
    ASSERT_TRUE (store.load (remnants));
    ASSERT_EQ (namesOf (remnants), juce::StringArray ("Scarred", "Untouched", "Own", "Stray"));

    EXPECT_EQ (remnants[0].maxMix, 40.0f); // scarred, no ceiling of its own
    EXPECT_EQ (remnants[1].maxMix, 100.0f); // untouched keeps the default
    EXPECT_EQ (remnants[2].maxMix, 70.0f); // its own ceiling wins
    EXPECT_EQ (remnants[3].maxMix, 40.0f); // a child of another type is a Remnant all the same

    for (const auto& remnant : remnants)
        EXPECT_FALSE (remnant.invalid) << remnant.name;

    const auto rewritten = StrictValueTreeReader::read (bytesOf (store.getArchiveFile()));
    ASSERT_TRUE (rewritten.isValid());
    EXPECT_FALSE (rewritten.hasProperty ("globalMixCeiling"));
    EXPECT_EQ (static_cast<double> (rewritten.getChild (0)["maxMix"]), 40.0);
    EXPECT_EQ (bytesOf (store.getArchiveBackupFile()), bytesOf (fixture ("archive-ceiling-40.kalmor")));
}

TEST (ArchiveStore, LimitsTheOldCeilingBeforeMovingIt)
{
    struct Case
    {
        juce::var ceiling;
        float expected;
    };

    const Case cases[] = { { 250.0, 100.0f }, { -10.0, 0.0f }, { std::numeric_limits<double>::quiet_NaN(), 0.0f }, { "35", 35.0f } };

    for (const auto& c : cases)
    {
        auto scarred = makeRemnant ("S");
        scarred.fate = "EXTINCT";
        auto tree = createArchiveTree ({ scarred });
        tree.setProperty ("globalMixCeiling", c.ceiling, nullptr);
        tree.getChild (0).removeProperty ("maxMix", nullptr);

        const auto contents = readArchiveTree (tree);
        ASSERT_TRUE (contents.has_value());
        EXPECT_TRUE (contents->hadLegacyCeiling);
        EXPECT_EQ (contents->remnants[0].maxMix, c.expected) << c.ceiling.toString();
    }

    EXPECT_FALSE (readArchiveTree (juce::ValueTree ("KalmorState")).has_value());
    EXPECT_FALSE (readArchiveTree ({}).has_value());
}

//==============================================================================
/** Runs the body in a forked child whose files may not grow past limitBytes, as on a full
    disk. Returns the child's exit code: 0 when the body returned true. */
int runWithFileSizeLimit (rlim_t limitBytes, const std::function<bool()>& body)
{
    const auto pid = ::fork();

    if (pid == 0)
    {
        ::signal (SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
        const rlimit limit { limitBytes, limitBytes };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        ::_exit (body() ? 0 : 1);
    }

    int status = 0;
    ::waitpid (pid, &status, 0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

TEST (ArchiveStore, ASaveOnAFullDiskFailsAndLeavesBothFilesAsTheyWere)
{
    struct Case
    {
        const char* what;
        int remnantsBefore;
        int remnantsToSave;
        rlim_t limitBytes;
        bool expectSaved;
    };

    // A Remnant takes about 750 bytes in the stream.
    const Case cases[] = {
        { "the new archive does not fit", 1, 20, 4096, false },
        { "the backup copy does not fit", 20, 1, 4096, false },
        { "everything fits", 1, 2, 1 << 20, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        ArchiveStore store (temp.get());

        juce::StringArray before, after;

        for (int i = 0; i < c.remnantsBefore; ++i)
            before.add ("Before " + juce::String (i));

        for (int i = 0; i < c.remnantsToSave; ++i)
            after.add ("After " + juce::String (i));

        ASSERT_TRUE (store.save (remnantsNamed ({ "Oldest" })));
        ASSERT_TRUE (store.save (remnantsNamed (before)));
        const auto archiveBefore = bytesOf (store.getArchiveFile());
        const auto backupBefore = bytesOf (store.getArchiveBackupFile());
        const auto toSave = remnantsNamed (after);

        const auto exitCode = runWithFileSizeLimit (c.limitBytes, [&]
                                                    { return store.save (toSave); });

        EXPECT_EQ (exitCode, c.expectSaved ? 0 : 1);
        EXPECT_EQ (temporaryFilesIn (temp.get()), 0);

        if (c.expectSaved)
        {
            EXPECT_EQ (bytesOf (store.getArchiveFile()), streamOf (toSave));
            EXPECT_EQ (bytesOf (store.getArchiveBackupFile()), archiveBefore);
        }
        else
        {
            EXPECT_EQ (bytesOf (store.getArchiveFile()), archiveBefore);
            EXPECT_EQ (bytesOf (store.getArchiveBackupFile()), backupBefore);
        }
    }
}

TEST (ArchiveStore, ASaveIntoAFolderThatCannotBeMadeFails)
{
    TempFolder temp;
    const auto blocker = temp.get().getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    ArchiveStore store (blocker.getChildFile ("Kalmor"));

    EXPECT_TRUE (store.isPersistent());
    EXPECT_FALSE (store.save (remnantsNamed ({ "A" })));
}

//==============================================================================
TEST (ArchiveStore, UsesTheUsersApplicationDataFolder)
{
    TempFolder home;
    const ScopedHome scopedHome (home.get().getFullPathName().toRawUTF8());

    const auto expected = home.get().getChildFile (".config").getChildFile ("Tovin Audio").getChildFile ("Kalmor");
    EXPECT_EQ (ArchiveStore::getDefaultFolder(), expected);

    ArchiveStore store;
    ASSERT_TRUE (store.isPersistent());
    ASSERT_TRUE (store.save (remnantsNamed ({ "Mine" })));
    EXPECT_TRUE (expected.getChildFile ("KalmorArchive.kalmor").existsAsFile());
    EXPECT_EQ (store.getArchiveBackupFile(), expected.getChildFile ("KalmorArchive.backup.kalmor"));
    EXPECT_EQ (store.getLegacyArchiveFile(), expected.getChildFile ("KalmorArchive.xml"));
    EXPECT_EQ (store.getLockFile(), expected.getChildFile ("KalmorArchive.lock"));
}

TEST (ArchiveStore, KeepsTheArchiveInMemoryWhenNoFolderCanBeResolved)
{
    const auto workingArchive = juce::File::getCurrentWorkingDirectory().getChildFile ("KalmorArchive.kalmor");
    const auto rootFolder = juce::File ("/.config/Tovin Audio");
    ASSERT_FALSE (workingArchive.exists());

    for (const auto* home : { "", "relative/home", "~", "/" })
    {
        SCOPED_TRACE (home);
        const ScopedHome scopedHome (home);

        EXPECT_EQ (ArchiveStore::getDefaultFolder(), juce::File());

        ArchiveStore store;
        RemnantList remnants = remnantsNamed ({ "Kept" });
        EXPECT_FALSE (store.isPersistent());
        EXPECT_FALSE (store.load (remnants));
        EXPECT_EQ (namesOf (remnants), juce::StringArray ("Kept"));
        EXPECT_FALSE (store.save (remnants));
    }

    for (const auto& folder : { juce::File(), juce::File ("/") })
        EXPECT_FALSE (ArchiveStore (folder).isPersistent()) << folder.getFullPathName();

    EXPECT_FALSE (workingArchive.exists());
    EXPECT_FALSE (rootFolder.exists());
}
} // namespace
