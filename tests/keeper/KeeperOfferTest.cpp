/*
 * Runs whole offers through the Keeper against a clock moved by hand and checks the odds, the
 * bookkeeping and the timing. The usual path makes a Fragment live, fixes the random outcome,
 * calls offerFragment and moves the clock: after decisionDelay the outcome is resolved, then a
 * result hold of holdLength begins, during which Fracture is refused. The keeper, clock, world and
 * Remnant list carry over from one table case to the next, so a case that resolves an offer also
 * runs out its hold before the next case starts.
 */
#include "KeeperTestSupport.h"

#include "archive/RemnantSeal.h"

#include <climits>
#include <cstring>

namespace
{
constexpr juce::int64 decisionDelay = Keeper::offerDecisionDelay;
constexpr juce::int64 holdLength = Keeper::offerResultHold;
} // namespace

TEST (KeeperDecision, ProbabilityFollowsTheBiasTable)
{
    struct Case
    {
        int bias;
        float expected;
    };

    // The expected values follow 0.5 + 0.105 * bias, held between 0.18 and 0.82. Bias 3 gives
    // 0.815, just inside the upper limit, while bias 4 would give 0.92 and is cut to 0.82.
    const Case cases[] = {
        { INT_MIN, 0.18f },
        { -4, 0.18f },
        { -3, 0.185f },
        { -2, 0.29f },
        { -1, 0.395f },
        { 0, 0.5f },
        { 1, 0.605f },
        { 2, 0.71f },
        { 3, 0.815f },
        { 4, 0.82f },
        { INT_MAX, 0.82f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (Keeper::preservationProbability (c.bias), c.expected, 1.0e-6f) << "bias " << c.bias;
}

// Two generators with the same seed stay in step as long as an offer takes exactly one number. An
// offer that drew twice, or not at all, would shift the Keeper's stream against the mirror and
// later comparisons would disagree.
TEST_F (KeeperTest, EachOfferDrawsOnceAndPreservesAtTheTablesRate)
{
    constexpr int offersPerBias = 4000;
    constexpr double tolerance = 0.025; // about 3.2 standard deviations at p = 0.5

    for (int bias = -4; bias <= 4; ++bias)
    {
        SCOPED_TRACE ("bias " + std::to_string (bias));
        // Seeds run from 1230 to 1238, so the nine biases use different streams and the test still
        // gives the same result on every run.
        const juce::int64 seed = 1234 + bias;
        keeper.getRandom().setSeed (seed);
        juce::Random mirror (seed);
        const float probability = Keeper::preservationProbability (bias);
        int preserved = 0;

        for (int i = 0; i < offersPerBias; ++i)
        {
            makeFreshFragmentLive();
            KeeperTestAccess::bias (keeper) = bias;
            // A count of three would preserve the Fragment without a draw and put the two
            // generators out of step.
            KeeperTestAccess::lostOffers (keeper) = 0;
            keeper.offerFragment();

            ASSERT_EQ (keeper.getState(), KeeperState::deciding);
            // The clock has not moved since the offer, so this reads a decision that is already
            // made. The delay only postpones its effect.
            const bool decision = keeper.getPendingDecision();
            // A draw below the probability preserves: at bias 0 a draw of 0.3 keeps the Fragment
            // and 0.7 loses it. The assertion ends the test at the first mismatch, because nothing
            // after it can be compared once the streams have parted.
            ASSERT_EQ (decision, probability > mirror.nextFloat()) << "offer " << i;
            preserved += decision ? 1 : 0;
        }

        EXPECT_NEAR (static_cast<double> (preserved) / offersPerBias, probability, tolerance);
    }
}

TEST_F (KeeperTest, ThreeLostOffersGuaranteeTheNextWithoutADraw)
{
    makeFreshFragmentLive();
    KeeperTestAccess::bias (keeper) = 3;
    KeeperTestAccess::lostOffers (keeper) = 3;
    keeper.getRandom().setSeed (77);
    juce::Random mirror (77);

    keeper.offerFragment();
    // Equal next numbers show that the offer took nothing from the generator. The check itself
    // takes one number, which is why the seed is set again below.
    EXPECT_EQ (keeper.getRandom().nextInt(), mirror.nextInt()) << "the offer drew from the Keeper's random";
    keeper.getRandom().setSeed (77);

    clock.advanceBy (decisionDelay);
    ASSERT_EQ (world.resolvedOutcomes, std::vector<bool> { true });
    // A guaranteed success is booked like a drawn one: the lost count goes back to 0 and the bias
    // drops from 3 to 2.
    EXPECT_EQ (keeper.getLostOffers(), 0);
    EXPECT_EQ (keeper.getBias(), 2);
}

// A preserved offer lowers the bias by one and clears the lost count, while a lost offer raises
// both by one. The bias stays within -3 to 3, so a success makes the next one less likely and a
// loss makes it more likely.
TEST_F (KeeperTest, OutcomesMoveBiasAndLostCountWithinTheirLimits)
{
    struct Case
    {
        int bias, lost;
        bool preserve;
        int expectedBias, expectedLost;
    };

    // The lost counts here start below three, so the draw still decides and a loss can be
    // arranged. Even { 3, 2 } can lose, which leaves the bias held at 3 and brings the count to 3.
    const Case cases[] = {
        { 0, 0, true, -1, 0 },
        { -1, 2, true, -2, 0 },
        { -3, 0, true, -3, 0 },
        { 0, 0, false, 1, 1 },
        { 3, 2, false, 3, 3 },
        { 10, 0, false, 3, 1 }, // a restored bias beyond the range comes back into it
        { INT_MAX, 1, false, 3, 2 }, // and never overflows on the way
        { INT_MIN, 0, true, -3, 0 },
        { -9, 0, true, -3, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("bias " + std::to_string (c.bias) + ", lost " + std::to_string (c.lost));
        makeFreshFragmentLive();
        KeeperTestAccess::bias (keeper) = c.bias;
        KeeperTestAccess::lostOffers (keeper) = c.lost;
        seedNextDecision (c.preserve);

        ASSERT_EQ (offerAndResolve(), c.preserve);
        EXPECT_EQ (keeper.getBias(), c.expectedBias);
        EXPECT_EQ (keeper.getLostOffers(), c.expectedLost);
        clock.advanceBy (holdLength);
    }
}

TEST_F (KeeperTest, TwoPreservedOffersFromZeroLeaveTheBiasAtMinusTwo)
{
    EXPECT_TRUE (offerFreshAndResolve (true));
    clock.advanceBy (holdLength);
    EXPECT_TRUE (offerFreshAndResolve (true));
    // The bias carries over between offers, from 0 to -1 to -2.
    EXPECT_EQ (keeper.getBias(), -2);
    EXPECT_EQ (remnants().size(), 2u);
}

// Stops one millisecond before each of the two deadlines and then steps onto it, so a comparison
// that is off by one in either direction fails.
TEST_F (KeeperTest, CycleRunsOnTheClock)
{
    makeFreshFragmentLive();
    seedNextDecision (true);
    const auto offeredValues = liveFragment().values;
    const auto offeredAt = clock.nowMs();

    keeper.offerFragment();
    EXPECT_EQ (keeper.getState(), KeeperState::deciding);
    EXPECT_FALSE (keeper.canOffer());

    clock.advanceBy (decisionDelay - 1);
    EXPECT_EQ (keeper.getState(), KeeperState::deciding);
    EXPECT_TRUE (world.resolvedOutcomes.empty());

    // Drops the reports made so far, so the counts below cover just the resolution and the end of
    // the hold.
    world.stateChangedReports = 0;
    clock.advanceBy (1);
    ASSERT_EQ (world.resolvedOutcomes, std::vector<bool> { true });
    EXPECT_EQ (world.stateChangedReports, 1);
    EXPECT_EQ (keeper.getState(), KeeperState::liminal);
    EXPECT_EQ (liveFragment().values, offeredValues);

    // The hold runs 2300 ms from the resolution and Fracture is refused meanwhile.
    EXPECT_EQ (keeper.getResultHoldDeadline(), offeredAt + decisionDelay + holdLength);
    clock.advanceBy (holdLength - 1);
    EXPECT_FALSE (fractureRuns());
    // The refused Fracture reports no state change. The second report comes when the hold ends.
    EXPECT_EQ (world.stateChangedReports, 1);

    clock.advanceBy (1);
    EXPECT_FALSE (keeper.isResultHoldShowing());
    // A deadline of 0 means that no hold is in force.
    EXPECT_EQ (keeper.getResultHoldDeadline(), 0);
    EXPECT_EQ (world.stateChangedReports, 2);
    EXPECT_TRUE (fractureRuns());
}

// moveTimeWithoutRunning lets time pass while scheduled calls stay unrun. Fracture therefore has
// to compare the deadline with the clock itself: it is refused at 2299 ms and runs at 2300 ms,
// although the call that ends the hold has not come.
TEST_F (KeeperTest, HoldEndsAtItsDeadlineEvenWhenItsTimerIsLate)
{
    offerFreshAndResolve (false);
    EXPECT_FALSE (fractureRuns());

    clock.moveTimeWithoutRunning (holdLength - 1);
    EXPECT_FALSE (fractureRuns());
    EXPECT_TRUE (keeper.isResultHoldShowing());

    clock.moveTimeWithoutRunning (1);
    EXPECT_TRUE (fractureRuns());
    EXPECT_FALSE (keeper.isResultHoldShowing());
}

TEST_F (KeeperTest, StaleResolutionFromAnEarlierOfferIsIgnored)
{
    makeFreshFragmentLive();
    seedNextDecision (true);
    keeper.offerFragment();
    // Copied before the clock moves, so that the same call can be fired once more after the
    // original has run.
    const auto firstResolution = clock.copyOfPending (0);
    clock.advanceBy (decisionDelay + holdLength);
    ASSERT_EQ (world.resolvedOutcomes.size(), 1u);

    makeFreshFragmentLive (7);
    seedNextDecision (false);
    keeper.offerFragment();
    ASSERT_EQ (keeper.getState(), KeeperState::deciding);

    // The first offer's call fires again, late: the second offer is still being decided.
    firstResolution();
    // The state alone cannot expose the stale call, because it is deciding again for the second
    // offer. If the call were accepted, the second offer would resolve before its delay had
    // passed.
    EXPECT_EQ (keeper.getState(), KeeperState::deciding);
    EXPECT_EQ (world.resolvedOutcomes.size(), 1u);
    EXPECT_EQ (remnants().size(), 1u);

    clock.advanceBy (decisionDelay);
    EXPECT_EQ (world.resolvedOutcomes, (std::vector<bool> { true, false }));
    EXPECT_EQ (keeper.getState(), KeeperState::idle);
}

TEST_F (KeeperTest, LateEndOfAnEarlierHoldNeverCutsANewerHoldShort)
{
    offerFreshAndResolve (true);
    // Once the offer is resolved, the waiting call is the one that ends the hold. The copy lets
    // the test fire it at a chosen moment inside the second hold.
    const auto firstHoldEnd = clock.copyOfPending (0);

    // The first hold's deadline passes while its timer is late: Fracture runs, and its
    // Fragment is offered and resolved.
    clock.moveTimeWithoutRunning (holdLength);
    ASSERT_TRUE (fractureRuns());
    seedNextDecision (false);
    offerAndResolve();
    ASSERT_TRUE (keeper.isResultHoldShowing());

    // Clearing the flag here would let Fracture run before the newer deadline.
    firstHoldEnd();
    EXPECT_TRUE (keeper.isResultHoldShowing());
    EXPECT_FALSE (fractureRuns());

    clock.advanceBy (holdLength);
    EXPECT_FALSE (keeper.isResultHoldShowing());
    EXPECT_TRUE (fractureRuns());
}

TEST_F (KeeperTest, OfferIsRefusedUnlessAFreshFragmentIsLive)
{
    struct Case
    {
        const char* what;
        std::function<void()> setUp;
    };

    // Each setup starts from a Fragment that could be offered and then breaks the condition that
    // the case names.
    const Case cases[] = {
        { "idle", [this]
          { makeFreshFragmentLive(); KeeperTestAccess::setState (keeper, KeeperState::idle); } },
        { "loaded Remnant", [this]
          { makeFreshFragmentLive(); KeeperTestAccess::fromArchive (keeper) = true; KeeperTestAccess::offerable (keeper) = false; } },
        { "restored, not offerable", [this]
          { makeFreshFragmentLive(); KeeperTestAccess::offerable (keeper) = false; } },
        { "Fragment not valid", [this]
          { makeFreshFragmentLive(); liveFragment().valid = false; } },
        { "already deciding", [this]
          { makeFreshFragmentLive(); keeper.offerFragment(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.setUp();
        // Taken after the setup, because the "already deciding" setup has by then changed the
        // state, scheduled a resolution and possibly drawn a number. The refused offer is measured
        // against that point.
        const auto stateBefore = keeper.getState();
        const auto pendingBefore = clock.numPending();
        keeper.getRandom().setSeed (5);
        juce::Random mirror (5);

        keeper.offerFragment();

        EXPECT_EQ (keeper.getState(), stateBefore);
        EXPECT_EQ (clock.numPending(), pendingBefore);
        EXPECT_EQ (keeper.getRandom().nextInt(), mirror.nextInt()) << "drew from the Keeper's random";
        clock.advanceBy (decisionDelay + holdLength);
    }
}

TEST_F (KeeperTest, PreservedOfferBecomesTheLiveCurrentRemnant)
{
    struct Case
    {
        const char* what;
        bool morph;
        float sourceMaxMix;
        const char* sourceFate;
        const char* expectedOrigin;
        const char* expectedFate;
        float expectedMaxMix;
    };

    // A morph takes its fate and its mix limit from its source, so a SCARRED source at 70 gives a
    // SCARRED Remnant at 70. A random Fragment gets 100 and no fate, whatever else the list holds.
    const Case cases[] = {
        { "random", false, 100.0f, "", "", "", 100.0f },
        { "morph of a scarred source", true, 70.0f, "SCARRED", "MORPHED", "SCARRED", 70.0f },
        { "morph of an extinct source", true, 0.0f, "EXTINCT", "MORPHED", "EXTINCT", 0.0f },
        { "morph of an untouched source", true, 100.0f, "", "MORPHED", "", 100.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& list = remnants();
        list.clear();
        archiveFileAfterSaves().deleteFile(); // each case starts from no Archive, not the last one's
        list.push_back (makeRemnant (3, c.sourceMaxMix, c.sourceFate));
        // A copy, not a reference: the resolution appends to this list, which can move its
        // elements, and the source is later compared with how it was.
        const auto source = list[0];
        // Starting from 100 makes the new ceiling visible: a limit of 70 pulls the mix down to 70,
        // and a limit of 0 to 0.
        world.globalMix = 100.0f;

        if (c.morph)
            makeMorphLive (0);
        else
            makeFreshFragmentLive();

        world.order = { 3, 1, 0, 2 };
        const auto offered = liveFragment().values;
        seedNextDecision (true);
        const auto before = juce::Time::getCurrentTime();
        ASSERT_TRUE (offerAndResolve());

        // Asserted before list[1] is read, since that element exists only if the offer added one.
        ASSERT_EQ (list.size(), 2u);
        const auto& made = list[1];
        EXPECT_EQ (made.fragment.values, offered);
        EXPECT_EQ (made.origin, c.expectedOrigin);
        EXPECT_EQ (made.fate, c.expectedFate);
        EXPECT_FLOAT_EQ (made.maxMix, c.expectedMaxMix);
        EXPECT_EQ (made.morphSourceKey, c.morph ? remnantStableKey (source) : juce::String());
        EXPECT_EQ (made.morphSourceName, c.morph ? source.name : juce::String());
        EXPECT_EQ (made.name, "");
        EXPECT_EQ (made.collection, "DEFAULT");
        EXPECT_FALSE (made.favourite);
        EXPECT_EQ (made.engineOrder, (std::array<int, 4> { 3, 1, 0, 2 }));

        // One clock reading gives both texts; the resolution took well under a second.
        const bool dateFits = made.date == formatRemnantDate (before) || made.date == formatRemnantDate (juce::Time::getCurrentTime());
        const bool timeFits = made.time == formatRemnantTime (before) || made.time == formatRemnantTime (juce::Time::getCurrentTime());
        EXPECT_TRUE (dateFits && timeFits) << made.date << " " << made.time;

        EXPECT_EQ (keeper.getState(), KeeperState::liminal);
        EXPECT_EQ (keeper.getCurrentRemnantIndex(), 1);
        // The Fragment stays live but now counts as coming from the Archive and is no longer
        // offerable, so the same Fragment cannot be preserved twice.
        EXPECT_TRUE (keeper.isFromArchive());
        EXPECT_FALSE (keeper.isOfferable());
        EXPECT_FALSE (keeper.getMorph().mode);
        EXPECT_FALSE (keeper.getMorph().active);
        EXPECT_FALSE (keeper.getMorph().available);
        EXPECT_FALSE (keeper.getMorph().stored.valid);
        EXPECT_FLOAT_EQ (world.ceiling, c.expectedMaxMix);
        EXPECT_FLOAT_EQ (world.globalMix, c.expectedMaxMix);
        EXPECT_FLOAT_EQ (world.hostMix, c.expectedMaxMix);
        EXPECT_FLOAT_EQ (world.hostMix, c.expectedMaxMix);
        EXPECT_EQ (list[0].maxMix, source.maxMix) << "a preserved morph leaves its source alone";
        expectArchiveFileMatchesList();
        clock.advanceBy (holdLength);
    }
}

TEST_F (KeeperTest, PreservedRemnantKeepsTheMutesInForce)
{
    makeFreshFragmentLive();
    world.mutes = { false, true, true, true }; // as an Erosion solo imposes them
    seedNextDecision (true);
    ASSERT_TRUE (offerAndResolve());

    EXPECT_EQ (remnants().back().engineMuted, (std::array<bool, 4> { false, true, true, true }));
}

// Losing a morph costs its source 10 of its mix limit, never going below 0: 100 becomes 90 and
// SCARRED, 10 becomes 0 and EXTINCT. A random Fragment has no source, so the Remnant in the list
// keeps its 100.
TEST_F (KeeperTest, LostOfferConsumesTheFragmentAndScarsAMorphSource)
{
    struct Case
    {
        const char* what;
        bool morph;
        float sourceMaxMix;
        float mixBefore;
        float expectedSourceMaxMix;
        const char* expectedSourceFate;
        float expectedMix;
    };

    // The ceiling is back at 100 after a loss. A mix that stood at a source limit of 50, 10 or 0
    // returns to 100 with it, while the 70 and 85 set under a limit of 100 are kept.
    const Case cases[] = {
        { "random", false, 100.0f, 70.0f, 100.0f, "", 70.0f },
        { "morph of an untouched source", true, 100.0f, 85.0f, 90.0f, "SCARRED", 85.0f },
        { "morph of a scarred source", true, 50.0f, 50.0f, 40.0f, "SCARRED", 100.0f },
        { "morph of a source at 10", true, 10.0f, 10.0f, 0.0f, "EXTINCT", 100.0f },
        { "morph of an extinct source", true, 0.0f, 0.0f, 0.0f, "EXTINCT", 100.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& list = remnants();
        list.clear();
        list.push_back (makeRemnant (4, c.sourceMaxMix));
        world.globalMix = c.mixBefore;

        if (c.morph)
            makeMorphLive (0);
        else
            makeFreshFragmentLive();

        seedNextDecision (false);
        ASSERT_FALSE (offerAndResolve());
        ASSERT_EQ (world.resolvedOutcomes.back(), false);

        ASSERT_EQ (list.size(), 1u);
        EXPECT_FLOAT_EQ (list[0].maxMix, c.expectedSourceMaxMix);
        EXPECT_EQ (list[0].fate, c.expectedSourceFate);
        EXPECT_EQ (keeper.getState(), KeeperState::idle);
        EXPECT_FALSE (liveFragment().valid);
        // The values are reset to those of a default Fragment, not merely marked as invalid.
        EXPECT_EQ (liveFragment().values, Fragment().values);
        EXPECT_EQ (keeper.getCurrentRemnantIndex(), -1);
        EXPECT_FALSE (keeper.getMorph().mode);
        EXPECT_FALSE (keeper.canOffer());
        EXPECT_FLOAT_EQ (world.ceiling, 100.0f);
        EXPECT_FLOAT_EQ (world.globalMix, c.expectedMix);
        EXPECT_FLOAT_EQ (world.hostMix, c.expectedMix);
        clock.advanceBy (holdLength);
    }
}

TEST_F (KeeperTest, ScarredSourceIsSavedAndAnExtinctOneStaysLoadableAtZeroMix)
{
    // With 10 left, a single lost morph takes this source to 0, and the change has to reach the
    // Archive file as well as the list in memory.
    remnants().push_back (makeRemnant (4, 10.0f));
    makeMorphLive (0);
    seedNextDecision (false);
    ASSERT_FALSE (offerAndResolve());
    expectArchiveFileMatchesList();

    // Extinct is a fate, not a seal failure: the Remnant can still be loaded, silent.
    ASSERT_EQ (remnants()[0].fate, "EXTINCT");
    EXPECT_TRUE (keeper.isRemnantLoadable (0));
    keeper.loadRemnant (0);
    EXPECT_EQ (keeper.getCurrentRemnantIndex(), 0);
    EXPECT_FLOAT_EQ (world.ceiling, 0.0f);
    EXPECT_FLOAT_EQ (world.globalMix, 0.0f);
}
