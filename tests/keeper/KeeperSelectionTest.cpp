/*
 * Exercises the ways a Remnant becomes current or live (load, select, shuffle, restore) and what
 * they do to the mix ceiling and the mix. The tests fill the Keeper's own list through the
 * fixture, run an operation and compare the Keeper's getters with what reached world. Draws are
 * repeatable because the Keeper's generator is seeded first; where the draws themselves matter, a
 * second generator with the same seed predicts them. The table tests share one Keeper between
 * rows, so each row rebuilds the list and resets the current index before it acts.
 */
#include "KeeperTestSupport.h"

#include "archive/ArchiveStore.h"
#include "archive/RemnantSeal.h"

// The rows pin down two rules. A mix above the new ceiling is pulled down to it (100 under a
// ceiling of 40 gives 40), and a mix sitting at a scarred Remnant's ceiling rises with the next
// one (60 of 60 becomes 80 of 80). From an untouched Remnant the mix stays, as 50 does. Deleting
// the current Remnant is the exception: the ceiling returns to 100 but the mix stays at 40. The
// merge row expects (100 + 60 + 80) / 3 = 80.
TEST_F (KeeperTest, MixCeilingFollowsEachOperation)
{
    struct Case
    {
        const char* what;
        std::vector<float> ceilings; // the Archive's Remnants, by their maxMix
        int currentBefore; // loaded first; -1 for a fresh Fragment
        float mixBefore;
        std::function<void()> act;
        float expectedCeiling;
        float expectedMix;
    };

    const Case cases[] = {
        { "load leaving a scarred Remnant for a roomier one", { 60.0f, 80.0f }, 0, 60.0f, [this]
          { keeper.loadRemnant (1); },
          80.0f,
          80.0f },
        { "load leaving an untouched Remnant", { 100.0f, 80.0f }, 0, 50.0f, [this]
          { keeper.loadRemnant (1); },
          80.0f,
          50.0f },
        { "load into a lower ceiling", { 100.0f, 40.0f }, 0, 100.0f, [this]
          { keeper.loadRemnant (1); },
          40.0f,
          40.0f },
        { "reload of the current scarred Remnant", { 60.0f }, 0, 30.0f, [this]
          { keeper.loadRemnant (0); },
          60.0f,
          30.0f },
        { "shuffle away from a scarred Remnant", { 60.0f, 80.0f }, 0, 60.0f, [this]
          { keeper.shuffleFromArchive(); },
          80.0f,
          80.0f },
        { "merge takes the mean ceiling", { 100.0f, 60.0f, 80.0f }, -1, 100.0f, [this]
          { keeper.mergeRemnants ({ 0, 1, 2 }); },
          80.0f,
          80.0f },
        { "preserved morph takes its source's ceiling", { 70.0f }, 0, 70.0f, [this]
          { makeMorphLive (0); seedNextDecision (true); offerAndResolve(); },
          70.0f,
          70.0f },
        { "lost morph of a scarred source gives the full mix back", { 20.0f }, 0, 20.0f, [this]
          { makeMorphLive (0); seedNextDecision (false); offerAndResolve(); },
          100.0f,
          100.0f },
        { "lost random Fragment keeps the mix", { 100.0f }, -1, 45.0f, [this]
          { makeFreshFragmentLive(); seedNextDecision (false); offerAndResolve(); },
          100.0f,
          45.0f },
        { "delete of the current Remnant", { 40.0f }, 0, 40.0f, [this]
          { keeper.deleteRemnant (0); },
          100.0f,
          40.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        clock.advanceBy (10000); // ends any hold of the previous case
        auto& list = remnants();
        list.clear();
        // Clearing the list leaves the index as it was, so it could otherwise point at an entry of
        // the new list that was never loaded.
        KeeperTestAccess::currentRemnantIndex (keeper) = -1;
        world.ceiling = 100.0f;
        // The shuffle row can in rare cases stay on the current Remnant, so a fixed seed gives it
        // the same result in each run. Rows that resolve an offer seed again for themselves.
        keeper.getRandom().setSeed (42);

        for (size_t i = 0; i < c.ceilings.size(); ++i)
            list.push_back (makeRemnant (static_cast<int> (i) + 1, c.ceilings[i]));

        if (c.currentBefore >= 0)
            keeper.loadRemnant (c.currentBefore);
        else
            makeFreshFragmentLive();

        // Set after the starting load, because a load can move the mix itself and the operation
        // must begin from the row's value.
        setMix (c.mixBefore);
        c.act();

        EXPECT_FLOAT_EQ (world.ceiling, c.expectedCeiling);
        EXPECT_FLOAT_EQ (world.globalMix, c.expectedMix);
        // setMix() wrote both values, so a correction that reached only one of them fails here.
        EXPECT_FLOAT_EQ (world.hostMix, c.expectedMix);
    }
}

TEST_F (KeeperTest, LoadMakesTheRemnantLiveWithItsMutesAndOrder)
{
    auto& list = addRemnants (2);
    list[1].engineMuted = { true, false, false, true };
    // Deliberately not a permutation: 2 appears twice and 9 is outside the four engines.
    list[1].engineOrder = { 2, 2, 0, 9 };
    // Both flags start true so that the load has something to clear.
    KeeperTestAccess::morph (keeper).mode = true;
    KeeperTestAccess::morph (keeper).available = true;
    // Differs from the Remnant's mutes at index 2 only, which is enough to tell which side was
    // copied to the other.
    world.mutes = { true, false, true, true };

    keeper.loadRemnant (1);

    EXPECT_EQ (keeper.getState(), KeeperState::liminal);
    EXPECT_TRUE (liveFragment().valid);
    EXPECT_EQ (liveFragment().values, list[1].fragment.values);
    EXPECT_EQ (keeper.getCurrentRemnantIndex(), 1);
    EXPECT_EQ (keeper.getCurrentRemnantName(), list[1].name);
    EXPECT_TRUE (keeper.isFromArchive());
    EXPECT_FALSE (keeper.canOffer());
    EXPECT_FALSE (keeper.getMorph().mode);
    EXPECT_FALSE (keeper.getMorph().available);
    EXPECT_TRUE ((world.fragmentChanges > 0));

    // The Remnant's own mutes apply, and it keeps them.
    EXPECT_EQ (world.mutes, list[1].engineMuted);
    EXPECT_EQ (remnants()[1].engineMuted, (std::array<bool, 4> { true, false, false, true }));

    // The first 2 and the 0 keep their order, the repeated 2 and the 9 are dropped, and the
    // missing 1 and 3 follow in ascending order.
    EXPECT_EQ (world.order, (std::array<int, 4> { 2, 0, 1, 3 }));
}

TEST_F (KeeperTest, LoadAndSelectRefuseWhatIsNotLoadable)
{
    auto& list = addRemnants (3);
    list[1].invalid = true;
    list[2].hiddenByMerge = true;
    // Made from seed 99, which no listed Remnant uses, so a load that slipped through would show
    // in the values.
    makeFreshFragmentLive();
    const auto live = liveFragment().values;

    // In turn an invalid Remnant, a hidden one, the indices just outside the list of three, and
    // one far beyond it.
    for (const int index : { 1, 2, -1, 3, 1000 })
    {
        SCOPED_TRACE (index);
        EXPECT_EQ (keeper.isRemnantLoadable (index), false);
        keeper.loadRemnant (index);
        keeper.selectRemnant (index);

        EXPECT_EQ (liveFragment().values, live);
        EXPECT_EQ (keeper.getCurrentRemnantIndex(), -1);
        EXPECT_TRUE (keeper.canOffer());
    }

    // The counterpart: an ordinary Remnant in the same list is accepted, so the refusals above are
    // not blanket ones.
    EXPECT_TRUE (keeper.isRemnantLoadable (0));
}

TEST_F (KeeperTest, ShuffleWithOneLoadableRemnantLoadsItEvenWhenCurrent)
{
    auto& list = addRemnants (2);
    list[1].hiddenByMerge = true;
    keeper.loadRemnant (0);
    liveFragment()[Fragment::erosionDrive] = -1.0f; // shows whether it is loaded again

    keeper.shuffleFromArchive();

    EXPECT_EQ (keeper.getCurrentRemnantIndex(), 0);
    EXPECT_EQ (liveFragment().values, list[0].fragment.values);
}

TEST_F (KeeperTest, ShuffleDrawsAgainWhileItHitsTheCurrentRemnantAtMostEightTimes)
{
    auto& list = addRemnants (3);
    list[1].invalid = true; // loadable: 0 and 2

    // The same draws the shuffle makes: a first one and up to eight more.
    auto predicted = [] (juce::int64 seed, int current)
    {
        juce::Random mirror (seed);
        // A draw picks a position among the loadable Remnants, not a list index: 0 gives Remnant 0
        // and 1 gives Remnant 2.
        const int loadable[] = { 0, 2 };
        int choice = loadable[mirror.nextInt (2)];

        for (int redraw = 0; redraw < 8 && choice == current; ++redraw)
            choice = loadable[mirror.nextInt (2)];

        return choice;
    };

    int stayedOnCurrent = 0;

    for (juce::int64 seed = 1; seed <= 2000; ++seed)
    {
        // The load comes before the seeding, so that the current Remnant is 0 again and the
        // shuffle starts at the seed's first number.
        keeper.loadRemnant (0);
        keeper.getRandom().setSeed (seed);
        keeper.shuffleFromArchive();

        const int expected = predicted (seed, 0);
        ASSERT_EQ (keeper.getCurrentRemnantIndex(), expected) << "seed " << seed;
        stayedOnCurrent += expected == 0 ? 1 : 0;
    }

    // Nine draws in a row on the current Remnant happen about once in 512 shuffles.
    EXPECT_GT (stayedOnCurrent, 0);
    // 2000 shuffles at one in 512 give about four stays. At least one shows that the redraws do
    // end, and fewer than twenty that they take place.
    EXPECT_LT (stayedOnCurrent, 20);
}

TEST_F (KeeperTest, ShuffleOfAnArchiveWithoutLoadableRemnantsDoesNothing)
{
    auto& list = addRemnants (2);
    list[0].invalid = true;
    list[1].hiddenByMerge = true;
    keeper.getRandom().setSeed (3);
    juce::Random mirror (3);

    keeper.shuffleFromArchive();

    EXPECT_EQ (keeper.getState(), KeeperState::idle);
    // Equal next numbers show that the shuffle drew nothing from the generator.
    EXPECT_EQ (keeper.getRandom().nextInt(), mirror.nextInt());
}

TEST_F (KeeperTest, SelectMakesARemnantCurrentWithoutLoadingIt)
{
    addRemnants (2);
    makeFreshFragmentLive();
    setMix (55.0f);
    const auto live = liveFragment().values;

    keeper.selectRemnant (1);

    EXPECT_EQ (keeper.getCurrentRemnantIndex(), 1);
    EXPECT_EQ (keeper.getCurrentRemnantName(), "Remnant 2");
    EXPECT_EQ (liveFragment().values, live);
    // Selecting moves only the index and the name. The live Fragment is still the fresh one, so it
    // can still be offered and does not count as coming from the Archive.
    EXPECT_TRUE (keeper.isOfferable());
    EXPECT_FALSE (keeper.isFromArchive());
    EXPECT_FLOAT_EQ (world.globalMix, 55.0f);
    EXPECT_EQ (keeper.getState(), KeeperState::liminal);
}

TEST_F (KeeperTest, RestoreFindsTheCurrentRemnantByKeyThenByIndex)
{
    struct Case
    {
        const char* what;
        int index;
        // A function rather than a string, because the list is rebuilt for each row and the key
        // must be read from the finished list.
        std::function<juce::String (const RemnantList&)> key;
        int expectedCurrent;
        bool expectLiveFragmentKept;
    };

    // The given index is chosen to expose the wrong path. For the invalid Remnant's key it is 0,
    // which is loadable, so -1 proves that a matching key ends the search. For the upper-case key
    // of Remnant 0 it is 2, so a comparison that ignored case would give 0 instead.
    const Case cases[] = {
        { "key wins over the index", 0, [] (const RemnantList& l)
          { return remnantStableKey (l[2]); },
          2,
          false },
        { "first of two equal keys", 0, [] (const RemnantList& l)
          { return remnantStableKey (l[3]); },
          3,
          false },
        { "key of an invalid Remnant does not fall back", 0, [] (const RemnantList& l)
          { return remnantStableKey (l[1]); },
          -1,
          true },
        { "unknown key falls back to the index", 2, [] (const RemnantList&)
          { return juce::String ("1 Jan 1999|1:00:00am"); },
          2,
          false },
        { "key compared case-sensitively", 2, [] (const RemnantList& l)
          { return remnantStableKey (l[0]).toUpperCase(); },
          2,
          false },
        { "no key, index outside the list", -1, [] (const RemnantList&)
          { return juce::String(); },
          -1,
          true },
        { "no key, invalid Remnant at the index", 1, [] (const RemnantList&)
          { return juce::String(); },
          -1,
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& list = remnants();
        // addRemnants() appends, so without this the seeds, and with them the keys, would repeat
        // from row to row.
        list.clear();
        addRemnants (5);
        list[1].invalid = true;
        list[4].date = list[3].date; // two Remnants made in the same second
        list[4].time = list[3].time;
        makeFreshFragmentLive();
        const auto live = liveFragment().values;

        keeper.restoreCurrentRemnant (c.index, c.key (list));

        EXPECT_EQ (keeper.getCurrentRemnantIndex(), c.expectedCurrent);

        if (c.expectLiveFragmentKept)
        {
            EXPECT_EQ (liveFragment().values, live);
            EXPECT_EQ (keeper.getState(), KeeperState::liminal);
        }
        else
        {
            // Rows that reach this branch expect an index of 0 or more, which the cast relies on.
            EXPECT_EQ (liveFragment().values, list[static_cast<size_t> (c.expectedCurrent)].fragment.values);
            EXPECT_TRUE (keeper.isFromArchive());
        }
    }
}

TEST_F (KeeperTest, RestoreWithoutKeyOrIndexClearsTheSelectionOnly)
{
    addRemnants (2);
    makeFreshFragmentLive();
    // Gives the restore a selection to clear; the Fragment stays the fresh one.
    keeper.selectRemnant (1);
    const auto live = liveFragment().values;

    keeper.restoreCurrentRemnant (-1, {});

    EXPECT_EQ (keeper.getCurrentRemnantIndex(), -1);
    EXPECT_EQ (keeper.getCurrentRemnantName(), "");
    EXPECT_FALSE (keeper.isFromArchive());
    EXPECT_EQ (liveFragment().values, live);
    EXPECT_EQ (keeper.getState(), KeeperState::liminal);
}

TEST_F (KeeperTest, LoadingSavesNothing)
{
    addRemnants (2);
    keeper.loadRemnant (1);
    // Requested saves are written before the file is looked up, and the folder is new for each
    // test, so a missing file means that the load asked for none.
    EXPECT_FALSE (archiveFileAfterSaves().exists());
}
