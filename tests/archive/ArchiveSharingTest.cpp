// The Archive shared by several instances: processes saving at once, the merge by identity,
// and every way a save can fail, each ending with the change on disk once the cause is gone.

#include "ArchiveTestHelpers.h"
#include "archive/ArchiveMerge.h"
#include "archive/ArchiveStore.h"
#include "archive/RemnantSeal.h"

#include <gtest/gtest.h>

#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace kalmor::test;
using Kind = ArchiveProblem::Kind;

/** A Remnant of its own identity (time) and name. */
Remnant remnantCalled (const juce::String& name, int seed)
{
    auto remnant = makeSeededRemnant (seed);
    remnant.name = name;
    // The time is what sets identities apart: seed 3 gives "t3". A second call with the same seed
    // yields the same key, so tests can name a Remnant to remove or to match by building it again,
    // whatever its name.
    remnant.time = "t" + juce::String (seed);
    return remnant;
}

std::set<juce::String> keysOf (const RemnantList& list)
{
    std::set<juce::String> keys;

    for (const auto& remnant : list)
        keys.insert (remnantIdentityKey (remnant));

    return keys;
}

/** Runs `body` in a child process and returns its exit code (-1 when it did not exit). */
int inChild (const std::function<int()>& body)
{
    // The child works on a copy of the parent's memory, so nothing that body changes is seen by
    // the parent. Only the low eight bits of its return value come back, which is why failures are
    // reported as small numbers.
    const auto pid = ::fork();

    // _exit skips static destructors, exit handlers and the flushing of copied stdio buffers, so
    // the child neither carries on with the test run nor prints the parent's pending output twice.
    if (pid == 0)
        ::_exit (body());

    int status = 0;
    ::waitpid (pid, &status, 0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

// Lies outside the codes runFailureCase returns (0 and 10 to 15), so the parent can tell a cause
// that could not be made from one that went wrong.
constexpr int skipped = 77;
} // namespace

//==============================================================================
TEST (ArchiveSharing, ProcessesSavingAtOnceNeverLeaveTheArchiveUnreadableAndLoseNothing)
{
    TempFolder temp;
    constexpr int writers = 3;
    constexpr int savesEach = 40;
    // Saved before the fork so that every writer finds a file to load; they dereference the loaded
    // list without checking it.
    ASSERT_TRUE (ArchiveStore (temp.get()).save ({ remnantCalled ("First", 1) }));

    std::vector<pid_t> children;

    for (int w = 0; w < writers; ++w)
    {
        const auto pid = ::fork();

        if (pid == 0)
        {
            // Each writer preserves one Remnant per save, as an instance would, and keeps what
            // its saves wrote as the list it knows.
            ArchiveStore store (temp.get());
            ArchiveSaveRequest request;
            request.remnants = *ArchiveStore (temp.get()).loadFiles().remnants;
            request.knownKeys = keysOf (request.remnants);

            for (int i = 0; i < savesEach; ++i)
            {
                // The seeds keep identities distinct across writers: writer 0 uses 1000 to 1039,
                // writer 1 2000 to 2039, writer 2 3000 to 3039, and "First" has 1. An overlap
                // would make the merge fold two Remnants into one and the final count fall short.
                request.remnants.push_back (remnantCalled ("W" + juce::String (w) + "-" + juce::String (i), 1000 * (w + 1) + i));

                for (;;)
                {
                    // The request is left untouched when the store is busy, so the next attempt
                    // still carries the Remnant just added. Any other refusal ends the writer.
                    const auto result = store.commit (request);

                    if (result.saved())
                    {
                        // The written list also holds what other writers saved in the meantime, so
                        // the next request starts from the merged state.
                        request.remnants = result.written;
                        // Keys become known only after the save. Were the key of an unsaved
                        // Remnant already known, its absence from the file would read as a
                        // deletion by another instance and the merge would drop it.
                        request.knownKeys = keysOf (result.written);
                        break;
                    }

                    if (result.problem.kind != Kind::busy)
                        ::_exit (1);
                }
            }

            ::_exit (0);
        }

        children.push_back (pid);
    }

    // Meanwhile: loads, and the two files read directly as a starting instance would.
    ArchiveStore reader (temp.get());
    int reads = 0, unreadable = 0;

    for (;;)
    {
        bool running = false;

        // With WNOHANG, waitpid returns 0 only while the child is still running. The || stops at
        // the first live child, so later ones are not polled in that pass.
        for (const auto pid : children)
            running = running || ::waitpid (pid, nullptr, WNOHANG) == 0;

        // Reading comes after the poll and before the break, so the last pass reads the Archive
        // once more after all writers have ended.
        ++reads;

        if (! reader.loadFiles().remnants.has_value())
            ++unreadable;

        // One readable file out of the two is enough, since a starting instance can fall back on
        // the backup. Only a moment when both fail counts.
        if (! ArchiveStore::readArchiveFile (reader.getArchiveFile()).has_value()
            && ! ArchiveStore::readArchiveFile (reader.getArchiveBackupFile()).has_value())
            ++unreadable;

        if (! running)
            break;
    }

    for (const auto pid : children)
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "a writer failed a save";
    }

    EXPECT_EQ (unreadable, 0) << "of " << reads << " reads";

    const auto final = ArchiveStore::readArchiveFile (reader.getArchiveFile());
    ASSERT_TRUE (final.has_value());
    const auto names = namesOf (final->remnants);
    // 1 + 3 * 40 = 121. Together with the check of each name below, the exact count also rules out
    // a Remnant stored twice.
    EXPECT_EQ (names.size(), 1 + writers * savesEach);
    EXPECT_TRUE (names.contains ("First"));

    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < savesEach; ++i)
            EXPECT_TRUE (names.contains ("W" + juce::String (w) + "-" + juce::String (i))) << w << "-" << i;

    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*.tmp"), 0);
}

//==============================================================================
TEST (ArchiveSharing, ASaveMergesWithWhatOtherInstancesLeftInTheFile)
{
    const auto a = remnantCalled ("A", 1), b = remnantCalled ("B", 2), other = remnantCalled ("C", 3);
    // Copies of a keep its time "t1" and so its identity; only the name and the edit mark differ,
    // which lets the result show which copy won.
    auto renamedEarlier = a, renamedLater = a;
    renamedEarlier.name = "A earlier";
    renamedEarlier.edited = 1000.0;
    renamedLater.name = "A later";
    renamedLater.edited = 2000.0;

    struct Case
    {
        const char* what;
        RemnantList inFile;
        // False passes a null list to the merge, which is not the same as an empty file: an empty
        // file would mean that others deleted everything known.
        bool fileRead;
        RemnantList mine;
        // What this instance last saw on disk. It decides how a Remnant of mine that is absent
        // from the file is taken: unknown means new and kept, known means deleted elsewhere and
        // dropped.
        RemnantList known;
        RemnantList removedHere;
        // Compared in order: this instance's Remnants come first, then those found only in the
        // file.
        juce::StringArray expected;
    };

    // The first and third rows differ in just that respect for B. Both times it is in mine and not
    // in the file, but in the first only A is known, so B stays, while in the third B is known too
    // and goes.
    const Case cases[] = {
        { "another instance's Remnant is kept, after mine", { a, other }, true, { a, b }, { a }, {}, { "A", "B", "C" } },
        { "one deleted here stays gone", { a, b }, true, { a }, { a, b }, { b }, { "A" } },
        { "one deleted elsewhere is not brought back", { a }, true, { a, b }, { a, b }, {}, { "A" } },
        { "the later edit wins: theirs", { renamedLater }, true, { renamedEarlier }, { a }, {}, { "A later" } },
        { "the later edit wins: mine", { renamedEarlier }, true, { renamedLater }, { a }, {}, { "A later" } },
        { "an edit beats a copy from before the edit mark existed", { a }, true, { renamedEarlier }, { a }, {}, { "A earlier" } },
        { "with no file read nothing counts as deleted elsewhere", {}, false, { a, b }, { a, b }, {}, { "A", "B" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ArchiveSaveRequest request;
        request.remnants = c.mine;
        request.knownKeys = keysOf (c.known);
        request.removedKeys = keysOf (c.removedHere);
        EXPECT_EQ (namesOf (ArchiveMerge::mergeWithFile (request, c.fileRead ? &c.inFile : nullptr)), c.expected);
    }
}

// The two copies are merged field by field, not picked whole. The name follows the later edit
// (mine, marked 5000), while fate and maxMix follow the harsher value on either side: "EXTINCT"
// over mine, and 30 rather than 80.
TEST (ArchiveSharing, TheHarsherHistoryWinsWhicheverCopyWasEditedLater)
{
    auto mine = remnantCalled ("Mine", 5), theirs = mine;
    mine.edited = 5000.0;
    mine.maxMix = 80.0f;
    theirs.fate = "EXTINCT";
    theirs.maxMix = 30.0f;
    theirs.name = "Theirs";

    ArchiveSaveRequest request;
    request.remnants = { mine };
    const RemnantList inFile { theirs };
    const auto merged = ArchiveMerge::mergeWithFile (request, &inFile);

    ASSERT_EQ (merged.size(), 1u);
    EXPECT_EQ (merged[0].name, "Mine");
    EXPECT_EQ (merged[0].fate, "EXTINCT");
    EXPECT_FLOAT_EQ (merged[0].maxMix, 30.0f);
}

TEST (ArchiveSharing, TheEditMarkIsStoredAndAFileWithoutItReadsAsNeverEdited)
{
    auto remnant = remnantCalled ("Marked", 7);
    // A whole number below 2^53, so a double holds it exactly, whereas a float or a 32-bit integer
    // on the way through the tree would lose digits.
    remnant.edited = 1766000000123.0;
    const auto tree = remnant.toValueTree();
    EXPECT_DOUBLE_EQ (Remnant::fromValueTree (tree).edited, 1766000000123.0);

    // Older files (and hostile ones) carry none, or nonsense: never edited.
    for (const juce::var& stored : { juce::var(), juce::var ("soon"), juce::var (-5.0), juce::var (std::nan ("")) })
    {
        // A ValueTree is a reference to shared data, so a deep copy is needed to keep one pass's
        // change out of the next.
        auto copy = tree.createCopy();

        if (stored.isVoid())
            copy.removeProperty ("edited", nullptr);
        else
            copy.setProperty ("edited", stored, nullptr);

        const auto read = Remnant::fromValueTree (copy);
        // NaN has to become 0 like the rest, because every ordering comparison with it is false
        // and the later edit could no longer be determined.
        EXPECT_DOUBLE_EQ (read.edited, 0.0);
        EXPECT_FALSE (read.invalid) << "the mark lies outside the seal";
    }
}

//==============================================================================
namespace
{
/** A cause of failure, set up in a folder and taken away again. In a child process with a
    mount namespace of its own when the cause is a mount; returns false when it cannot be made. */
struct FailureCase
{
    const char* what;
    Kind expected;
    bool needsMount;
    // Returning false means the cause could not be set up here, and the case is skipped instead of
    // failed. A cure that returns false is a failure.
    std::function<bool (ArchiveStore&)> cause;
    std::function<bool (ArchiveStore&)> cure;
};

bool mountOver (const juce::File& folder, const char* type, const char* options, unsigned long flags)
{
    return ::mount (type, folder.getFullPathName().toRawUTF8(), type, flags, options) == 0;
}

bool bindReadOnly (const juce::File& folder)
{
    // Points into the string held by folder, so it is valid only while folder lives.
    const auto path = folder.getFullPathName().toRawUTF8();
    // Two calls are needed: Linux ignores the read-only flag when a bind mount is first made and
    // applies it only on a remount of that bind.
    return ::mount (path, path, nullptr, MS_BIND, nullptr) == 0
           && ::mount (nullptr, path, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool remountWritable (const juce::File& folder)
{
    // Leaving MS_RDONLY out of the remount clears it. The bind mount itself stays in place.
    return ::mount (nullptr, folder.getFullPathName().toRawUTF8(), nullptr, MS_BIND | MS_REMOUNT, nullptr) == 0;
}

/** Saves "Before", makes the cause, asks to save "Before" and "Pending" (failing, files as
    they were), takes the cause away and saves again: both on disk. 0 when all held. */
int runFailureCase (const FailureCase& c, const juce::File& folder)
{
    // Reports by return code, not by test macros, because it may run in a forked child whose
    // recorded failures would never reach the parent. Each step has its own number, so the code
    // tells where it stopped.
    ArchiveStore store (folder);

    if (! store.save ({ remnantCalled ("Before", 1) }))
        return 10;

    if (! c.cause (store))
        return skipped;

    // Taken after the cause is in place, so it is empty when the cause replaced the Archive with a
    // folder. It is dereferenced only for kinds other than inTheWay.
    const auto archiveBefore = ArchiveStore::readArchiveFile (store.getArchiveFile());
    ArchiveSaveRequest request;
    request.remnants = { remnantCalled ("Before", 1), remnantCalled ("Pending", 2) };
    request.knownKeys = keysOf ({ remnantCalled ("Before", 1) });

    const auto failed = store.commit (request);

    if (failed.saved() || failed.problem.kind != c.expected || failed.problem.describe().isEmpty())
        return 11;

    if (c.expected != Kind::inTheWay)
    {
        const auto after = ArchiveStore::readArchiveFile (store.getArchiveFile());

        if (! after.has_value() || namesOf (after->remnants) != namesOf (archiveBefore->remnants))
            return 12;
    }

    if (! c.cure (store))
        return 13;

    // The very same request is committed again, which shows that a refused save leaves the caller
    // nothing to rebuild.
    if (! store.commit (request).saved())
        return 14;

    const auto saved = ArchiveStore::readArchiveFile (store.getArchiveFile());
    return saved.has_value() && namesOf (saved->remnants) == juce::StringArray ("Before", "Pending") ? 0 : 15;
}
} // namespace

TEST (ArchiveSharing, EachCauseOfAFailedSaveIsNamedAndThePendingChangeLandsOnceItIsGone)
{
    // Each cure undoes its own cause but keeps the data: the size limit rises from 1000 bytes to 1
    // << 20, and the tmpfs is enlarged by a remount, which preserves its files, so "Before" is
    // still there for the second save.
    const FailureCase cases[] = {
        { "a folder where the Archive goes", Kind::inTheWay, false, [] (ArchiveStore& s)
          { return s.getArchiveFile().deleteFile() && s.getArchiveFile().createDirectory().wasOk(); },
          [] (ArchiveStore& s)
          { return s.getArchiveFile().deleteRecursively(); } },
        { "a folder where the backup goes", Kind::inTheWay, false, [] (ArchiveStore& s)
          { return s.getArchiveBackupFile().createDirectory().wasOk(); },
          [] (ArchiveStore& s)
          { return s.getArchiveBackupFile().deleteRecursively(); } },
        { "an Archive past what the reader accepts", Kind::tooLarge, false, [] (ArchiveStore& s)
          { s.setMaximumBytes (1000); return true; },
          [] (ArchiveStore& s)
          { s.setMaximumBytes (1 << 20); return true; } },
        { "a read-only folder", Kind::readOnly, true, [] (ArchiveStore& s)
          { return bindReadOnly (s.getFolder()); },
          [] (ArchiveStore& s)
          { return remountWritable (s.getFolder()); } },
        { "a full disk", Kind::diskFull, true, [] (ArchiveStore& s)
          {
              // A small tmpfs over the folder, holding only what it held and a few bytes more.
              const auto before = ArchiveStore::readArchiveFile (s.getArchiveFile());
              // The bytes must be read before mounting, because the tmpfs hides the folder's own
              // files and starts out empty.
              juce::MemoryBlock bytes;
              s.getArchiveFile().loadFileAsData (bytes);
              return before.has_value() && mountOver (s.getFolder(), "tmpfs", "size=4k", 0)
                     && s.getArchiveFile().replaceWithData (bytes.getData(), bytes.getSize())
                     && s.getFolder().getChildFile ("filler").replaceWithData (juce::MemoryBlock (1024, true).getData(), 1024); },
          [] (ArchiveStore& s)
          { return ::mount ("tmpfs", s.getFolder().getFullPathName().toRawUTF8(), "tmpfs", MS_REMOUNT, "size=1m") == 0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;

        if (! c.needsMount)
        {
            EXPECT_EQ (runFailureCase (c, temp.get()), 0);
            continue;
        }

        // Mounts stay inside a child's own mount namespace.
        const auto code = inChild ([&c, &temp]
                                   {
                                       // Making every mount private, recursively, stops the new
                                       // mounts from propagating back to the parent's namespace.
                                       // Both calls need privileges that a build machine may not
                                       // grant, hence the skip.
                                       if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                                           return skipped;

                                       // The mounts vanish with the child, and _exit runs no
                                       // destructors, so the parent alone removes the temporary
                                       // folder and sees it without them.
                                       return runFailureCase (c, temp.get()); });

        if (code == skipped)
        {
            std::cout << "[ skipped ] " << c.what << ": no mount namespace here\n";
            continue;
        }

        EXPECT_EQ (code, 0);
    }
}

TEST (ArchiveSharing, AFolderInTheWayOfTheArchiveLoadsTheBackupAndSaysSo)
{
    TempFolder temp;
    ArchiveStore store (temp.get());
    ASSERT_TRUE (store.save ({ remnantCalled ("Backed up", 1) }));
    // The second save pushes the first into the backup, which therefore stays one save behind and
    // holds "Backed up", not "Newer".
    ASSERT_TRUE (store.save ({ remnantCalled ("Newer", 2) }));
    ASSERT_TRUE (store.getArchiveFile().deleteFile());
    ASSERT_TRUE (store.getArchiveFile().createDirectory().wasOk());

    const auto loaded = store.loadFiles();
    ASSERT_TRUE (loaded.remnants.has_value());
    EXPECT_EQ (namesOf (*loaded.remnants), juce::StringArray ("Backed up"));
    // A load can carry both a list and a problem: the Remnants come from the backup while the
    // problem tells why the main file was not used.
    EXPECT_EQ (loaded.problem.kind, Kind::inTheWay);
    EXPECT_TRUE (loaded.problem.describe().contains ("folder is in the way")) << loaded.problem.describe();
    EXPECT_TRUE (loaded.saveNeeded);
}

TEST (ArchiveSharing, ALegacyFileNestedPastAnyArchiveIsRefusedBeforeItIsParsed)
{
    TempFolder temp;
    const auto legacy = temp.get().getChildFile ("KalmorArchive.xml");

    // Deep enough to overflow the stack of a recursive parser (and of freeing what it built).
    constexpr int depth = 4000000;
    // 4,000,000 tags of three bytes make about 12 MB of elements that are opened and never closed.
    juce::MemoryOutputStream xml;
    xml << "<?xml version=\"1.0\"?>\n<!-- <a><a><a> --><Archive>";

    for (int i = 0; i < depth; ++i)
        xml << "<a>";

    ASSERT_TRUE (legacy.replaceWithData (xml.getData(), xml.getDataSize()));
    EXPECT_FALSE (ArchiveStore::readLegacyArchiveFile (legacy).has_value());

    // A plain legacy Archive, with comments, CDATA and a '>' in a value, still reads.
    ASSERT_TRUE (legacy.replaceWithText ("<?xml version=\"1.0\"?>\n"
                                         "<Archive><!-- <a><a> --><Remnant name=\"a &gt; b\" note=\"/>\"/>"
                                         "<Remnant name=\"Two\"><![CDATA[<a><a>]]></Remnant></Archive>"));
    const auto read = ArchiveStore::readLegacyArchiveFile (legacy);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (namesOf (read->remnants), juce::StringArray ("a > b", "Two"));
}

TEST (ArchiveSharing, AnInMemoryStoreMergesLikeTheFilesAndWritesNone)
{
    auto first = ArchiveStore::inMemory();
    // Copying the store shares its bytes, so what one commits the other loads.
    auto second = first; // another instance on the same bytes
    EXPECT_FALSE (first.isPersistent());
    EXPECT_FALSE (first.loadFiles().remnants.has_value()) << "nothing saved yet";

    ArchiveSaveRequest fromFirst;
    fromFirst.remnants = { remnantCalled ("Ash", 1), remnantCalled ("Brine", 2) };
    ASSERT_TRUE (first.commit (fromFirst).saved());

    ArchiveSaveRequest fromSecond;
    fromSecond.remnants = { remnantCalled ("Cinder", 3) };
    // The deletion has to be stated. Ash is also absent from this request, yet it is kept because
    // nothing says it was removed; the result is Cinder, then Ash.
    fromSecond.removedKeys = keysOf ({ remnantCalled ("Brine", 2) });
    const auto saved = second.commit (fromSecond);
    ASSERT_TRUE (saved.saved());
    EXPECT_EQ (namesOf (saved.written), juce::StringArray ("Cinder", "Ash"));

    const auto loaded = first.loadFiles();
    ASSERT_TRUE (loaded.remnants.has_value());
    EXPECT_EQ (namesOf (*loaded.remnants), juce::StringArray ("Cinder", "Ash"));

    first.setMaximumBytes (100);
    EXPECT_EQ (first.commit (fromFirst).problem.kind, Kind::tooLarge);
    // Had the refused request landed, Brine would be back, since fromFirst still lists it.
    EXPECT_EQ (namesOf (*second.loadFiles().remnants), juce::StringArray ("Cinder", "Ash")) << "a refused save keeps what was there";
}
