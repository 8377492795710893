// The processor's saves: never silent when they fail, retried until they land, names capped
// wherever they enter, and instances in one process adding to one another's Archive.

#include "ProcessorTestSupport.h"
#include "archive/ArchiveFileLock.h"
#include "archive/ArchiveStore.h"
#include "editor/KalmorStateMessage.h"

#include <gtest/gtest.h>

using Access = KalmorProcessorTestAccess;

namespace
{
juce::var warningInStateMessage (const KalmorAudioProcessor& p)
{
    return juce::JSON::parse (KalmorStateMessage::buildStateJson (uiState (p), {}))["archiveWarning"];
}

juce::StringArray namesOnDisk()
{
    juce::StringArray names;

    if (const auto onDisk = ArchiveStore::readArchiveFile (ArchiveStore().getArchiveFile()))
        for (const auto& remnant : onDisk->remnants)
            names.add (remnant.name);

    return names;
}
} // namespace

TEST (ArchiveSave, AFailedSaveIsShownOnBothFacesAndLandsOnceTheCauseIsGone)
{
    ASSERT_TRUE (ArchiveStore().save ({ distinctRemnant ("Ash", 1), distinctRemnant ("Brine", 2) }));
    KalmorAudioProcessor p;
    ASSERT_EQ (p.getKeeper().getRemnants().size(), 2u);

    // A folder where the Archive goes: works as root too, where a read-only folder does not.
    const auto archive = ArchiveStore().getArchiveFile();
    ASSERT_TRUE (archive.deleteFile() && archive.createDirectory().wasOk());

    p.renameRemnant (0, "Cinder");
    p.setRemnantFavourite (1, true);
    p.waitForArchiveSaves();

    const auto warning = p.getArchiveWarning();
    EXPECT_TRUE (warning.contains ("Archive not saved") && warning.contains ("folder is in the way")) << warning;
    EXPECT_EQ (uiState (p).archiveWarning, warning);
    EXPECT_EQ (warningInStateMessage (p), warning);

    // A failed save waits for the retry or the next change: it does not spin on the disk.
    const auto attempts = KeeperTestAccess::archiveSnapshotsTaken (p.getKeeper());

    for (int i = 0; i < 20; ++i)
    {
        drainMessageQueue();
        juce::Thread::sleep (5);
    }

    EXPECT_EQ (KeeperTestAccess::archiveSnapshotsTaken (p.getKeeper()), attempts);

    // Still failing: the retry keeps the warning and loses nothing.
    Access::retryArchiveSave (p);
    p.waitForArchiveSaves();
    EXPECT_EQ (p.getArchiveWarning(), warning);

    ASSERT_TRUE (archive.deleteRecursively());
    Access::retryArchiveSave (p);
    p.waitForArchiveSaves();

    EXPECT_EQ (p.getArchiveWarning(), "");
    EXPECT_EQ (warningInStateMessage (p), "") << "sent empty, so the page takes it away";
    EXPECT_EQ (namesOnDisk(), juce::StringArray ("Cinder", "Brine"));
    EXPECT_TRUE (ArchiveStore::readArchiveFile (archive)->remnants[1].favourite);
}

TEST (ArchiveSave, NamesAreCappedWhereverTheyEnter)
{
    const auto longName = juce::String::repeatedString ("\xc3\xa9", 500); // two bytes each in UTF-8
    ASSERT_TRUE (ArchiveStore().save ({ distinctRemnant ("Ash", 1) }));
    KalmorAudioProcessor p;

    p.renameRemnant (0, longName);
    EXPECT_EQ (p.getKeeper().getRemnants()[0].name, longName.substring (0, Remnant::maxNameLength));

    // A project's Remnant keeps no more of its name either.
    juce::ValueTree state ("KalmorState");
    state.appendChild (createArchiveTree ({ distinctRemnant (longName, 2) }), nullptr);
    juce::MemoryOutputStream chunk;
    state.writeToStream (chunk);
    p.setStateInformation (chunk.getData(), static_cast<int> (chunk.getDataSize()));

    ASSERT_EQ (p.getKeeper().getRemnants().size(), 2u);
    EXPECT_EQ (p.getKeeper().getRemnants()[1].name.length(), Remnant::maxNameLength);

    p.waitForArchiveSaves();
    for (const auto& name : namesOnDisk())
        EXPECT_LE (name.length(), Remnant::maxNameLength);
}

TEST (ArchiveSave, InstancesAddToOneAnothersArchiveAndKeepEachOthersDeletions)
{
    ASSERT_TRUE (ArchiveStore().save ({ distinctRemnant ("Ash", 1), distinctRemnant ("Brine", 2), distinctRemnant ("Dune", 4) }));
    KalmorAudioProcessor a, b;

    a.deleteRemnant (1);
    a.waitForArchiveSaves();
    b.renameRemnant (0, "Ash renamed");
    b.waitForArchiveSaves();
    EXPECT_EQ (namesOnDisk(), juce::StringArray ("Ash renamed", "Dune")) << "Brine was deleted in a";

    // A third instance brings a project's Remnant; the first sees it at its next save.
    KalmorAudioProcessor c;
    juce::ValueTree state ("KalmorState");
    state.appendChild (createArchiveTree ({ distinctRemnant ("Cinder", 3) }), nullptr);
    juce::MemoryOutputStream chunk;
    state.writeToStream (chunk);
    c.setStateInformation (chunk.getData(), static_cast<int> (chunk.getDataSize()));
    c.waitForArchiveSaves();

    const auto listVersion = a.getArchiveListVersion();
    a.setRemnantFavourite (1, true); // Dune
    a.waitForArchiveSaves();

    juce::StringArray inA;
    for (const auto& remnant : a.getKeeper().getRemnants())
        inA.add (remnant.name);

    EXPECT_EQ (inA, juce::StringArray ("Ash renamed", "Dune", "Cinder"));
    EXPECT_NE (a.getArchiveListVersion(), listVersion) << "the editor must send the whole list again";
    EXPECT_EQ (namesOnDisk(), juce::StringArray ("Ash renamed", "Dune", "Cinder"));
}

TEST (ArchiveSave, AProjectWithoutAnArchiveDoesNotReloadOverChangesNotYetSaved)
{
    ASSERT_TRUE (ArchiveStore().save ({ distinctRemnant ("Ash", 1) }));
    KalmorAudioProcessor p;

    {
        // Another instance holds the Archive for as long as this one tries: the rename waits.
        const ArchiveFileLock otherInstance (ArchiveStore().getLockFile(), 0, true);
        ASSERT_TRUE (otherInstance.isHeld());
        p.renameRemnant (0, "Cinder");
        p.waitForArchiveSaves();
        EXPECT_EQ (namesOnDisk(), juce::StringArray ("Ash"));

        // A project or preset without an Archive: the file, still "Ash", would be read again.
        juce::MemoryOutputStream chunk;
        juce::ValueTree ("KalmorState").writeToStream (chunk);
        p.setStateInformation (chunk.getData(), static_cast<int> (chunk.getDataSize()));
        EXPECT_EQ (p.getKeeper().getRemnants()[0].name, "Cinder");
    }

    Access::retryArchiveSave (p);
    p.waitForArchiveSaves();
    EXPECT_EQ (namesOnDisk(), juce::StringArray ("Cinder"));
}

TEST (ArchiveSave, AnInstanceWithNothingToSaveTakesUpWhatAnotherSavedWithoutWriting)
{
    ASSERT_TRUE (ArchiveStore().save ({ distinctRemnant ("Ash", 1) }));
    KalmorAudioProcessor a;
    const auto archive = ArchiveStore().getArchiveFile();

    {
        KalmorAudioProcessor b;
        juce::ValueTree state ("KalmorState");
        state.appendChild (createArchiveTree ({ distinctRemnant ("Cinder", 3) }), nullptr);
        juce::MemoryOutputStream chunk;
        state.writeToStream (chunk);
        b.setStateInformation (chunk.getData(), static_cast<int> (chunk.getDataSize()));
        b.waitForArchiveSaves();
    }

    const auto written = archive.getLastModificationTime();
    const auto listVersion = a.getArchiveListVersion();
    Access::retryArchiveSave (a); // its timer
    a.waitForArchiveSaves();

    juce::StringArray inA;
    for (const auto& remnant : a.getKeeper().getRemnants())
        inA.add (remnant.name);

    EXPECT_EQ (inA, juce::StringArray ("Ash", "Cinder"));
    EXPECT_NE (a.getArchiveListVersion(), listVersion) << "the editor must send the whole list again";
    EXPECT_EQ (archive.getLastModificationTime(), written) << "a refresh writes nothing";

    // The same file again: nothing to read, so nothing is asked of the writer.
    const auto taken = KeeperTestAccess::archiveSnapshotsTaken (a.getKeeper());
    Access::retryArchiveSave (a);
    a.waitForArchiveSaves();
    EXPECT_EQ (KeeperTestAccess::archiveSnapshotsTaken (a.getKeeper()), taken);
}
