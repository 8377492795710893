/*
 * Drives the Keeper's edits of its Remnant list (merge, sever, delete, favourite, collection,
 * rename) and checks the list, the live Fragment, the engine settings around it and the saved
 * Archive file. Tests fill the list through the fixture, act through the Keeper and then compare
 * the results, often the file with the list. Indices move when an entry is removed, so identity is
 * followed by name or key. Where a table test rebuilds the list for a case, it also deletes the
 * file and resets the current index, since one Keeper serves the whole table. The last tests cover
 * the order of snapshot writes and the size cap.
 */
#include "KeeperTestSupport.h"

#include "archive/ArchiveStore.h"
#include "archive/EngineIntensities.h"
#include "archive/RemnantSeal.h"
#include "archive/StrictValueTreeReader.h"

namespace
{
constexpr juce::int64 decisionDelay = Keeper::offerDecisionDelay;

// Keys come back in the order of the indices, which matters because a merge's source keys are
// compared as an ordered array.
juce::StringArray mergeKeysOf (const RemnantList& list, std::initializer_list<size_t> indices)
{
    juce::StringArray keys;

    for (const auto i : indices)
        keys.add (remnantMergeKey (list[i]));

    return keys;
}
} // namespace

TEST (KeeperCollections, EightBuiltInCollectionsInThePagesOrder)
{
    EXPECT_EQ (Keeper::builtInCollections(),
               juce::StringArray ({ "DEFAULT", "VOCALS", "DRUMS", "BASS", "PADS", "ATMOS", "TEXTURE", "RUINED" }));
    // The same address twice shows that callers get a reference to one lasting list, not a fresh
    // copy for each call.
    EXPECT_EQ (&Keeper::builtInCollections(), &Keeper::builtInCollections());
}

// Index 4 is given twice and counts once, leaving sources 4 and 2. The first source gives the
// engine order; the ceiling is the mean, (60 + 100) / 2 = 80; the fate is the worse of the two.
// Engine 2 is muted in both sources and stays muted, while engine 3 is muted in only one of two,
// which is no majority.
TEST_F (KeeperTest, MergeTakesEachUsableSourceOnceInTheGivenOrder)
{
    auto& list = addRemnants (5);
    list[4].engineOrder = { 3, 2, 1, 0 };
    list[2].engineOrder = { 1, 0, 3, 2 };
    list[4].fate = "SCARRED";
    list[4].maxMix = 60.0f;
    list[4].engineMuted = { false, false, true, false };
    list[2].engineMuted = { false, false, true, true };
    list[2].fragment[Fragment::mirrorMotion] = 40.0f;
    const auto expectedKeys = mergeKeysOf (list, { 4, 2 });
    // Copies, because the merge marks its sources in the list and the expected values must come
    // from the state before it.
    const auto first = list[4];
    const auto second = list[2];

    keeper.mergeRemnants ({ 4, 4, 2 });

    ASSERT_EQ (list.size(), 6u);
    const auto& merged = list[5];
    EXPECT_EQ (merged.origin, "MERGED");
    EXPECT_EQ (merged.collection, "DEFAULT");
    EXPECT_EQ (merged.name, "");
    EXPECT_EQ (merged.fate, "SCARRED");
    EXPECT_EQ (merged.mergedSourceKeys, expectedKeys);
    EXPECT_EQ (merged.engineOrder, first.engineOrder);
    EXPECT_FLOAT_EQ (merged.maxMix, 80.0f);
    EXPECT_EQ (merged.engineMuted, (std::array<bool, 4> { false, false, true, false }));
    EXPECT_TRUE (merged.date.isNotEmpty() && merged.time.isNotEmpty());

    Fragment expected;
    // The two skipped values stay at a new Fragment's default although source 2 has mirrorMotion
    // at 40, so a merge does not carry them. Values below erosionDrive are the engine intensities,
    // worked out from the rest afterwards.
    for (int v = Fragment::erosionDrive; v < Fragment::numValues; ++v)
        if (v != Fragment::mirrorMotion && v != Fragment::mirrorCharacter)
            expected[v] = first.fragment[v] / 2.0f + second.fragment[v] / 2.0f;
    computeEngineIntensities (expected);
    EXPECT_EQ (merged.fragment.values, expected.values);

    // Sources are hidden, not removed, so the earlier indices still hold.
    EXPECT_TRUE (list[4].hiddenByMerge);
    EXPECT_TRUE (list[2].hiddenByMerge);
    EXPECT_FALSE (list[0].hiddenByMerge || list[1].hiddenByMerge || list[3].hiddenByMerge);

    // The merge is live and current at once, and on disk.
    EXPECT_EQ (keeper.getCurrentRemnantIndex(), 5);
    EXPECT_TRUE (keeper.isFromArchive());
    EXPECT_EQ (liveFragment().values, merged.fragment.values);
    EXPECT_EQ (keeper.getState(), KeeperState::liminal);
    expectArchiveFileMatchesList();
}

// The count is taken after repeats and hidden, invalid or out-of-range entries are dropped. { 0, 0
// } and { -1, 0, 99 } each come down to one source and are refused, while { 0, 1, 5, 2, 3 } leaves
// four and merges. Five usable sources are refused outright, not cut down to four.
TEST_F (KeeperTest, MergeNeedsTwoToFourUsableSources)
{
    struct Case
    {
        const char* what;
        std::vector<int> indices;
        bool merges;
    };

    const Case cases[] = {
        { "one", { 0 }, false },
        { "one given twice", { 0, 0 }, false },
        { "five", { 0, 1, 2, 3, 4 }, false },
        { "a hidden one and one usable", { 5, 0 }, false },
        { "an invalid one and one usable", { 6, 0 }, false },
        { "outside the list", { -1, 0, 99 }, false },
        { "two", { 0, 1 }, true },
        { "four", { 3, 2, 1, 0 }, true },
        { "five given, one hidden", { 0, 1, 5, 2, 3 }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& list = remnants();
        list.clear();
        archiveFileAfterSaves().deleteFile(); // each case starts from no Archive, not the last one's
        KeeperTestAccess::currentRemnantIndex (keeper) = -1;
        // Seven Remnants leave 0 to 4 usable once 5 is hidden and 6 is invalid.
        addRemnants (7);
        list[5].hiddenByMerge = true;
        list[6].invalid = true;

        keeper.mergeRemnants (c.indices);

        // A merge is appended at index 7 and becomes current; a refusal leaves seven entries and
        // nothing current.
        EXPECT_EQ (list.size(), c.merges ? 8u : 7u);
        EXPECT_EQ (keeper.getCurrentRemnantIndex(), c.merges ? 7 : -1);
    }
}

TEST_F (KeeperTest, MergeCarriesTheMeanCeilingTheWorstFateAndTheMajorityMutes)
{
    struct Source
    {
        float maxMix;
        const char* fate;
        // Goes into slot 2 of the Remnant's engineMuted.
        bool veilMuted;
    };

    struct Case
    {
        const char* what;
        std::vector<Source> sources;
        float expectedMaxMix;
        const char* expectedFate;
        bool expectedVeilMuted;
    };

    // Extinct among them: (0 + 50 + 100) / 3 = 50, EXTINCT outranks SCARRED, and two mutes of
    // three are a majority. Two of four or one of two are only half, so the engine plays. EXTINCT
    // holds even when a SCARRED source follows it, so the last source does not win. The mean is
    // not rounded: 290 / 3 stays about 96.67.
    const Case cases[] = {
        { "three ceilings", { { 100.0f, "", false }, { 60.0f, "", false }, { 80.0f, "", false } }, 80.0f, "", false },
        { "scarred and untouched", { { 100.0f, "SCARRED", true }, { 100.0f, "", true } }, 100.0f, "SCARRED", true },
        { "extinct among them", { { 0.0f, "EXTINCT", true }, { 50.0f, "SCARRED", false }, { 100.0f, "", true } }, 50.0f, "EXTINCT", true },
        { "scarred after extinct", { { 0.0f, "EXTINCT", false }, { 30.0f, "SCARRED", false } }, 15.0f, "EXTINCT", false },
        { "two of four mute", { { 100.0f, "", true }, { 100.0f, "", true }, { 100.0f, "", false }, { 100.0f, "", false } }, 100.0f, "", false },
        { "one of two mutes", { { 100.0f, "", true }, { 100.0f, "", false } }, 100.0f, "", false },
        { "fractional mean", { { 100.0f, "", false }, { 95.0f, "", false }, { 95.0f, "", false } }, 290.0f / 3.0f, "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& list = remnants();
        list.clear();
        archiveFileAfterSaves().deleteFile(); // each case starts from no Archive, not the last one's
        KeeperTestAccess::currentRemnantIndex (keeper) = -1;
        std::vector<int> indices;

        for (size_t i = 0; i < c.sources.size(); ++i)
        {
            auto remnant = makeRemnant (static_cast<int> (i) + 10, c.sources[i].maxMix, c.sources[i].fate);
            remnant.engineMuted[2] = c.sources[i].veilMuted;
            list.push_back (remnant);
            indices.push_back (static_cast<int> (i));
        }

        keeper.mergeRemnants (indices);

        ASSERT_EQ (list.size(), c.sources.size() + 1);
        EXPECT_FLOAT_EQ (list.back().maxMix, c.expectedMaxMix);
        EXPECT_EQ (list.back().fate, c.expectedFate);
        EXPECT_EQ (list.back().engineMuted[2], c.expectedVeilMuted);
        // The merge goes live at once, so its mean ceiling must also reach the surroundings.
        EXPECT_FLOAT_EQ (world.ceiling, c.expectedMaxMix);
    }
}

TEST_F (KeeperTest, SeverUndoesAMergeAsARoundTrip)
{
    auto& list = addRemnants (4);
    // A full copy, since the merge sets the hidden flag on sources 1 and 3 in the list itself.
    const auto original = list;
    const auto originalKeys = mergeKeysOf (list, { 0, 1, 2, 3 });

    keeper.mergeRemnants ({ 1, 3 });
    ASSERT_EQ (list.size(), 5u);
    ASSERT_EQ (keeper.getCurrentRemnantIndex(), 4);
    EXPECT_EQ (list[4].mergedSourceKeys, mergeKeysOf (original, { 1, 3 }));

    // Severing takes the merge out of the list and shows its sources again. The keys taken before
    // the merge then prove that each Remnant is still at its old place.
    keeper.severRemnant (4);

    ASSERT_EQ (list.size(), 4u);

    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_FALSE (list[i].hiddenByMerge) << i;
        EXPECT_EQ (remnantMergeKey (list[i]), originalKeys[static_cast<int> (i)]) << i;
    }

    // The merge was current and live: the Keeper falls idle.
    EXPECT_EQ (keeper.getCurrentRemnantIndex(), -1);
    EXPECT_EQ (keeper.getState(), KeeperState::idle);
    EXPECT_FALSE (liveFragment().valid);
    expectArchiveFileMatchesList();
}

TEST_F (KeeperTest, SeverIgnoresWhatIsNotAMergeWithSources)
{
    auto& list = addRemnants (3);
    list[1].origin = "MERGED"; // no source keys
    list[2].mergedSourceKeys.add (remnantMergeKey (list[0]));
    list[0].hiddenByMerge = true; // listed by a Remnant that is no merge

    // Each index lacks something: -1 and 3 lie outside the list, 0 is an ordinary Remnant, 1 has
    // the origin but no source keys, and 2 has a key but not the origin. Accepting 2 would unhide
    // Remnant 0 and shorten the list, which the checks below would show.
    for (const int index : { -1, 0, 1, 2, 3 })
        keeper.severRemnant (index);

    EXPECT_EQ (list.size(), 3u);
    EXPECT_TRUE (list[0].hiddenByMerge);
}

TEST_F (KeeperTest, DeletingAMergeDirectlyLeavesItsSourcesHidden)
{
    auto& list = addRemnants (3);
    keeper.mergeRemnants ({ 0, 2 });
    // Unlike a sever, a delete does not touch the sources: the list is back to three entries, but
    // 0 and 2 stay hidden.
    keeper.deleteRemnant (3);

    ASSERT_EQ (list.size(), 3u);
    EXPECT_TRUE (list[0].hiddenByMerge);
    EXPECT_TRUE (list[2].hiddenByMerge);
}

TEST_F (KeeperTest, DeleteKeepsTheCurrentRemnantOrClearsTheLiveFragment)
{
    struct Case
    {
        const char* what;
        int current;
        bool loaded; // loaded, or only selected
        int deleted;
        int expectedCurrent;
        bool expectIdle;
    };

    // Deleting index 0 moves a current Remnant at 2 down to 1; deleting 3 leaves a current one at
    // 1 where it is; index 4 is one past the end of four entries and does nothing. Deleting the
    // current Remnant itself gives -1 and an idle Keeper, whether it was loaded or only selected.
    const Case cases[] = {
        { "before the current one", 2, true, 0, 1, false },
        { "after the current one", 1, true, 3, 1, false },
        { "the current one", 2, true, 2, -1, true },
        { "the selected one clears the live Fragment as well", 2, false, 2, -1, true },
        { "outside the list", 2, true, 4, 2, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& list = remnants();
        list.clear();
        archiveFileAfterSaves().deleteFile(); // each case starts from no Archive, not the last one's
        KeeperTestAccess::currentRemnantIndex (keeper) = -1;
        addRemnants (4);
        // Gives the selected-only case a live Fragment that did not come from a load, so there is
        // something for the delete to clear.
        makeFreshFragmentLive();

        if (c.loaded)
            keeper.loadRemnant (c.current);
        else
            keeper.selectRemnant (c.current);

        // A copy of the name, taken before the delete, identifies the Remnant after its index has
        // moved.
        const auto currentName = list[static_cast<size_t> (c.current)].name;
        // Set after the load or select, so that nothing those calls wrote to the engines is
        // mistaken for what the delete left alone.
        world.mutes[1] = true;
        world.order = { 3, 2, 1, 0 };

        keeper.deleteRemnant (c.deleted);

        EXPECT_EQ (keeper.getCurrentRemnantIndex(), c.expectedCurrent);

        if (c.expectIdle)
        {
            EXPECT_EQ (keeper.getState(), KeeperState::idle);
            EXPECT_FALSE (liveFragment().valid);
            EXPECT_FALSE (keeper.canOffer());
            EXPECT_EQ (keeper.getCurrentRemnantName(), "");
            // With no Remnant current, its ceiling no longer applies and the mix has its full
            // range again.
            EXPECT_FLOAT_EQ (world.ceiling, 100.0f);
        }
        else
        {
            EXPECT_EQ (keeper.getState(), KeeperState::liminal);
            EXPECT_EQ (list[static_cast<size_t> (c.expectedCurrent)].name, currentName);
        }

        // Mutes and order are the engines', not the Remnant's: they stay.
        EXPECT_TRUE (world.mutes[1]);
        EXPECT_EQ (world.order, (std::array<int, 4> { 3, 2, 1, 0 }));
    }
}

TEST_F (KeeperTest, EachEditRewritesTheArchiveFile)
{
    struct Case
    {
        const char* what;
        std::function<void()> edit;
        std::function<void (const Remnant&)> check;
    };

    // The cases run in order on Remnant 1 and build on each other: favourite off follows favourite
    // on, and PADS is set before unbound takes it back to DEFAULT. Collection names are trimmed
    // and matched without regard to case, and an unknown or empty one becomes DEFAULT, whereas a
    // new name keeps its outer blanks. Delete comes last because it moves the third Remnant to
    // index 1.
    const Case cases[] = {
        { "favourite on", [this]
          { keeper.setRemnantFavourite (1, true); },
          [] (const Remnant& r)
          { EXPECT_TRUE (r.favourite); } },
        { "favourite off", [this]
          { keeper.setRemnantFavourite (1, false); },
          [] (const Remnant& r)
          { EXPECT_FALSE (r.favourite); } },
        { "collection in lower case between blanks", [this]
          { keeper.setRemnantCollection (1, "  pads \t"); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.collection, "PADS"); } },
        { "collection unbound", [this]
          { keeper.setRemnantCollection (1, "unbound"); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.collection, "DEFAULT"); } },
        { "collection outside the list", [this]
          { keeper.setRemnantCollection (1, "My Set"); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.collection, "DEFAULT"); } },
        { "collection empty", [this]
          { keeper.setRemnantCollection (1, ""); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.collection, "DEFAULT"); } },
        { "collection ruined", [this]
          { keeper.setRemnantCollection (1, "Ruined"); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.collection, "RUINED"); } },
        { "rename exactly as typed", [this]
          { keeper.renameRemnant (1, juce::String::fromUTF8 ("  Asche \xc3\xa4 ")); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.name, juce::String::fromUTF8 ("  Asche \xc3\xa4 ")); } },
        { "rename to nothing", [this]
          { keeper.renameRemnant (1, {}); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.name, ""); } },
        { "delete", [this]
          { keeper.deleteRemnant (0); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.name, "Remnant 3"); } },
    };

    addRemnants (3);
    remnants()[1].hiddenByMerge = true; // edits apply to hidden Remnants too
    remnants()[1].invalid = true; // and to invalid ones

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // With the file gone beforehand, a file that matches afterwards must have been written by
        // this edit. The unknown and empty collections are saved as well, although the Remnant is
        // already in DEFAULT by then.
        archiveFileAfterSaves().deleteFile();
        c.edit();
        c.check (remnants()[1]);
        expectArchiveFileMatchesList();
    }
}

TEST_F (KeeperTest, EditsOutsideTheListChangeNothing)
{
    addRemnants (2);
    const auto before = createArchiveTree (remnants());

    // Just below the list, one past its two entries, and far beyond it.
    for (const int index : { -1, 2, 1 << 30 })
    {
        keeper.setRemnantFavourite (index, true);
        keeper.setRemnantCollection (index, "PADS");
        keeper.renameRemnant (index, "x");
        keeper.deleteRemnant (index);
    }

    EXPECT_TRUE (createArchiveTree (remnants()).isEquivalentTo (before));
    // An ignored edit does not save either, so no file appears.
    EXPECT_FALSE (archiveFileAfterSaves().exists());
}

TEST_F (KeeperTest, RenamingTheCurrentRemnantKeepsTheNameItWasLoadedWith)
{
    addRemnants (2);
    keeper.loadRemnant (1);
    // The current name is taken at load time, so a rename changes only the list until the Remnant
    // is loaded again.
    keeper.renameRemnant (1, "Ember");

    EXPECT_EQ (remnants()[1].name, "Ember");
    EXPECT_EQ (keeper.getCurrentRemnantName(), "Remnant 2");

    keeper.loadRemnant (1);
    EXPECT_EQ (keeper.getCurrentRemnantName(), "Ember");
}

TEST_F (KeeperTest, WhileDecidingOnlyEditsThatLeaveTheLiveFragmentAloneRun)
{
    struct Case
    {
        const char* what;
        std::function<void()> act;
        bool runs;
    };

    // The offered Fragment is a morph of Remnant 2, a merge of 0 and 1; 3 and 4 stand apart.
    const Case cases[] = {
        { "load", [this]
          { keeper.loadRemnant (3); },
          false },
        { "shuffle", [this]
          { keeper.shuffleFromArchive(); },
          false },
        { "select", [this]
          { keeper.selectRemnant (3); },
          false },
        { "restore of the current Remnant", [this]
          { keeper.restoreCurrentRemnant (3, {}); },
          false },
        { "merge", [this]
          { keeper.mergeRemnants ({ 3, 4 }); },
          false },
        { "delete of the morph source", [this]
          { keeper.deleteRemnant (2); },
          false },
        { "sever of the morph source", [this]
          { keeper.severRemnant (2); },
          false },
        { "fracture", [this]
          { keeper.fracture(); },
          false },
        { "morph mode off", [this]
          { keeper.setMorphMode (false); },
          false },
        { "favourite", [this]
          { keeper.setRemnantFavourite (2, true); },
          true },
        { "collection", [this]
          { keeper.setRemnantCollection (2, "BASS"); },
          true },
        { "rename", [this]
          { keeper.renameRemnant (2, "Held"); },
          true },
        { "delete of another Remnant", [this]
          { keeper.deleteRemnant (4); },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Lets what the previous case left on the manual clock fall due before the list is
        // rebuilt.
        clock.advanceBy (10000);
        auto& list = remnants();
        list.clear();
        archiveFileAfterSaves().deleteFile(); // each case starts from no Archive, not the last one's
        KeeperTestAccess::currentRemnantIndex (keeper) = -1;
        addRemnants (4);
        keeper.mergeRemnants ({ 0, 1 }); // at index 4, then moved to 2 below
        // Afterwards the merge is at 2 and the plain Remnant that was there is at 4, so 3 and 4
        // are free for actions that do not concern the morph.
        std::swap (list[2], list[4]);
        makeMorphLive (2);
        // Fixes the outcome as an acceptance, which appends the morph to the list; the checks on
        // list.back() at the end rely on it.
        seedNextDecision (true);
        keeper.offerFragment();
        ASSERT_EQ (keeper.getState(), KeeperState::deciding);

        // Taken once the offer is pending, so only the action under test can account for a
        // difference. The file is removed for the same reason.
        const auto listBefore = createArchiveTree (list);
        const auto live = liveFragment().values;
        archiveFileAfterSaves().deleteFile();

        c.act();

        EXPECT_EQ (keeper.getState(), KeeperState::deciding);
        EXPECT_EQ (liveFragment().values, live);
        // Holds for the permitted delete too: index 4 lies behind the source, so index 2 does not
        // move.
        EXPECT_EQ (keeper.getCurrentRemnantIndex(), 2);
        // A refused action leaves the list as it was and writes no file; a permitted one changes
        // the list and saves it.
        EXPECT_EQ (! createArchiveTree (list).isEquivalentTo (listBefore), c.runs);
        EXPECT_EQ (archiveFileAfterSaves().exists(), c.runs);

        // The resolution concerns the offered morph and its source, wherever it now stands.
        const auto sourceKey = remnantStableKey (list[2]);
        // Whatever was tried, the pending decision still resolves and stores the Fragment that was
        // offered.
        clock.advanceBy (decisionDelay);
        EXPECT_EQ (list.back().morphSourceKey, sourceKey);
        EXPECT_EQ (list.back().fragment.values, live);
    }
}

TEST_F (KeeperTest, DeletingBeforeTheMorphSourceWhileDecidingKeepsTheSourceCurrent)
{
    auto& list = addRemnants (3);
    makeMorphLive (2);
    const auto sourceKey = remnantStableKey (list[2]);
    // Fixes the outcome as a refusal, which scars the source instead of adding the morph.
    seedNextDecision (false);
    keeper.offerFragment();

    // Removing index 0 moves the source from 2 to 1 while the decision is pending. An outcome
    // applied to the old index would miss it, as the list then has only two entries.
    keeper.deleteRemnant (0);
    EXPECT_EQ (keeper.getCurrentRemnantIndex(), 1);

    clock.advanceBy (decisionDelay);
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (remnantStableKey (list[1]), sourceKey);
    EXPECT_EQ (list[1].fate, "SCARRED");
    EXPECT_FLOAT_EQ (list[1].maxMix, 90.0f);
}

TEST_F (KeeperTest, AnOlderSnapshotNeverOverwritesANewerOne)
{
    addRemnants (1);
    keeper.requestArchiveSave();
    // Each snapshot is taken before the next Remnant is added, so older holds one Remnant and
    // newer holds two.
    const auto older = keeper.takeArchiveSaveSnapshot();
    addRemnants (1);
    keeper.requestArchiveSave();
    const auto newer = keeper.takeArchiveSaveSnapshot();
    ASSERT_TRUE (older.has_value() && newer.has_value());
    EXPECT_FALSE (keeper.takeArchiveSaveSnapshot().has_value()) << "one save asked for, one snapshot";

    // Two changes finishing on different threads, the later one first.
    ASSERT_TRUE (keeper.writeArchive (*newer).saved());
    // The late write counts as saved because newer contents are already on disk; overtaken tells
    // that it left the file alone.
    const auto overtaken = keeper.writeArchive (*older);
    EXPECT_TRUE (overtaken.saved() && overtaken.overtaken);
    expectArchiveFileMatchesList();
    EXPECT_EQ (remnants().size(), 2u);
}

TEST_F (KeeperTest, AnEditThatWouldTakeTheArchivePastWhatItsReaderAcceptsIsRefusedAndShown)
{
    auto& list = addRemnants (4);
    keeper.requestArchiveSave();
    const auto fileSize = static_cast<size_t> (archiveFileAfterSaves().getSize());
    // Leaves 20 bytes to spare, which a 64-character name or another Remnant uses up, while a
    // shorter name still fits.
    KeeperTestAccess::archiveStore (keeper).setMaximumBytes (fileSize + 20);
    const auto firstName = list[0].name;

    keeper.renameRemnant (0, juce::String::repeatedString ("x", 64));
    EXPECT_EQ (list[0].name, firstName) << "a rename that grows the file past the cap";
    EXPECT_EQ (keeper.getArchiveProblem().kind, ArchiveProblem::Kind::tooLarge);
    EXPECT_TRUE (keeper.getArchiveProblem().describe().contains ("past the size"));

    keeper.mergeRemnants ({ 0, 1 });
    EXPECT_EQ (list.size(), 4u) << "a merge adds a Remnant";
    // A refused merge leaves no half-done state: no source is hidden by a merge that does not
    // exist.
    EXPECT_FALSE (list[0].hiddenByMerge || list[1].hiddenByMerge);

    keeper.renameRemnant (0, "A");
    EXPECT_EQ (list[0].name, "A") << "a rename that shrinks the file is never refused";

    // Room again: the edit goes through, and the saved file takes the warning away.
    KeeperTestAccess::archiveStore (keeper).setMaximumBytes (StrictValueTreeReader::maxInputBytes);
    keeper.renameRemnant (0, juce::String::repeatedString ("x", 64));
    // The save runs to its end here; read earlier, the problem could still be tooLarge.
    finishChange();
    EXPECT_EQ (list[0].name.length(), 64);
    EXPECT_EQ (keeper.getArchiveProblem().kind, ArchiveProblem::Kind::none);
    expectArchiveFileMatchesList();
}
