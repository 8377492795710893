/*
 * Takes offers through the whole audio processor, from a host parameter or a direct call to the
 * saved Archive, on a clock that the tests move by hand. An offer puts the Keeper into deciding, a
 * scheduled call resolves it after decisionDelay, and a hold of holdLength then keeps Fracture
 * back. Access reads and sets internal state such as the bias, the lost count and the random
 * generator, and that has to happen before the offer, which makes its decision at once. Host
 * triggers take one more step: processBlock notices them and the posted message acts on them.
 */
#include "KeeperTestSupport.h"

#include "archive/RemnantSeal.h"

#include <climits>
#include <cstring>

namespace
{
// Taken from the processor, so the boundary checks below follow these times if they are changed.
constexpr juce::int64 decisionDelay = KalmorAudioProcessor::offerDecisionDelay;
constexpr juce::int64 holdLength = KalmorAudioProcessor::offerResultHold;
} // namespace

TEST (KeeperDecision, ProbabilityFollowsTheBiasTable)
{
    struct Case
    {
        int bias;
        float expected;
    };

    // Each step of bias is worth 0.105 around an even chance: bias -2 gives 0.5 - 0.21 = 0.29. The
    // result is held at 0.18 and 0.82, so -4, which would give 0.08, shares its value with
    // INT_MIN.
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

// Checks the rate in two ways. The mirror generator predicts every single decision, which proves
// one draw per offer, and the share of preserved offers is then compared with the table's
// probability.
TEST_F (KeeperTest, EachOfferDrawsOnceAndPreservesAtTheTablesRate)
{
    constexpr int offersPerBias = 4000;
    constexpr double tolerance = 0.025; // about 3.2 standard deviations at p = 0.5

    for (int bias = -4; bias <= 4; ++bias)
    {
        SCOPED_TRACE ("bias " + std::to_string (bias));
        // A fixed seed for each bias keeps the outcome of this statistical check the same from run
        // to run.
        const juce::int64 seed = 1234 + bias;
        Access::keeperRandom (p).setSeed (seed);
        juce::Random mirror (seed);
        const float probability = Keeper::preservationProbability (bias);
        int preserved = 0;

        for (int i = 0; i < offersPerBias; ++i)
        {
            makeFreshFragmentLive();
            Access::keeperBias (p) = bias;
            // Kept at 0 so that the guarantee after three lost offers, which skips the draw, never
            // comes into play.
            Access::consecutiveLostOffers (p) = 0;
            p.offerFragment();

            ASSERT_EQ (p.getKeeperState(), KeeperState::deciding);
            const bool decision = Access::keeperDecision (p);
            // The comparison is strict and the draw lies from 0 up to but not including 1. At bias
            // 3, with a probability of 0.815, a draw of 0.8 preserves and 0.9 loses.
            ASSERT_EQ (decision, probability > mirror.nextFloat()) << "offer " << i;
            preserved += decision ? 1 : 0;
        }

        EXPECT_NEAR (static_cast<double> (preserved) / offersPerBias, probability, tolerance);
    }
}

TEST_F (KeeperTest, ThreeLostOffersGuaranteeTheNextWithoutADraw)
{
    makeFreshFragmentLive();
    // Even bias 3 would lose about 18 offers in 100 by the draw, so it is the lost count of 3 that
    // makes the result below certain.
    Access::keeperBias (p) = 3;
    Access::consecutiveLostOffers (p) = 3;
    Access::keeperRandom (p).setSeed (77);
    juce::Random mirror (77);

    p.offerFragment();
    EXPECT_EQ (Access::keeperRandom (p).nextInt(), mirror.nextInt()) << "the offer drew from the Keeper's random";
    // The comparison above used up a number, so the generator goes back to its starting point
    // before the clock moves on.
    Access::keeperRandom (p).setSeed (77);

    clock.advanceBy (decisionDelay);
    ASSERT_EQ (resolvedOutcomes, std::vector<bool> { true });
    EXPECT_EQ (Access::consecutiveLostOffers (p), 0);
    EXPECT_EQ (Access::keeperBias (p), 2);
}

// The bias moves against the last outcome, down one when preserved and up one when lost, and is
// held within -3 to 3. The lost count grows with each loss and returns to 0 on a success.
TEST_F (KeeperTest, OutcomesMoveBiasAndLostCountWithinTheirLimits)
{
    struct Case
    {
        int bias, lost;
        bool preserve;
        int expectedBias, expectedLost;
    };

    // For { -1, 2, true } the bias goes to -2 and the two earlier losses are forgotten. For { -9,
    // 0, true } the bias comes up to -3 although a success normally lowers it, because the limit
    // has the last word.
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
        Access::keeperBias (p) = c.bias;
        Access::consecutiveLostOffers (p) = c.lost;
        seedNextDecision (c.preserve);

        ASSERT_EQ (offerAndResolve(), c.preserve);
        EXPECT_EQ (Access::keeperBias (p), c.expectedBias);
        EXPECT_EQ (Access::consecutiveLostOffers (p), c.expectedLost);
        // Lets the hold end here, so that its scheduled call does not run in the middle of the
        // next case.
        clock.advanceBy (holdLength);
    }
}

TEST_F (KeeperTest, TwoPreservedOffersFromZeroLeaveTheBiasAtMinusTwo)
{
    EXPECT_TRUE (offerFreshAndResolve (true));
    clock.advanceBy (holdLength);
    EXPECT_TRUE (offerFreshAndResolve (true));
    EXPECT_EQ (Access::keeperBias (p), -2);
    // The second Remnant joins the first in the Archive and does not replace it.
    EXPECT_EQ (Access::remnants (p).size(), 2u);
}

TEST_F (KeeperTest, CycleRunsOnTheClockWithDryAudioWhileDeciding)
{
    // Called before processBlock, with the same block size of 256 that the noise below uses.
    p.prepareToPlay (48000.0, 256);
    makeFreshFragmentLive();
    seedNextDecision (true);
    const auto offeredValues = Access::fragment (p).values;
    const auto offeredAt = clock.nowMs();

    p.offerFragment();
    EXPECT_EQ (p.getKeeperState(), KeeperState::deciding);
    EXPECT_FALSE (p.canOffer());

    // While the Keeper deliberates the input passes through untouched.
    auto input = makeNoise (2, 256, 5);
    // processBlock works in place, so the input is kept in a separate buffer for the comparison.
    auto block = input;
    juce::MidiBuffer midi;
    p.processBlock (block, midi);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (block.getReadPointer (ch), input.getReadPointer (ch), sizeof (float) * 256), 0);

    // One millisecond short of the delay nothing may have happened yet. The next single
    // millisecond has to bring the resolution.
    clock.advanceBy (decisionDelay - 1);
    EXPECT_EQ (p.getKeeperState(), KeeperState::deciding);
    EXPECT_TRUE (resolvedOutcomes.empty());

    // Counting starts afresh here: one call is expected for the resolution and one for the end of
    // the hold, with none for the Fracture refused in between.
    stateChangedCalls = 0;
    clock.advanceBy (1);
    ASSERT_EQ (resolvedOutcomes, std::vector<bool> { true });
    EXPECT_EQ (stateChangedCalls, 1);
    EXPECT_EQ (p.getKeeperState(), KeeperState::liminal);
    // A preserved Fragment goes on sounding with the values that were offered.
    EXPECT_EQ (Access::fragment (p).values, offeredValues);

    // The hold runs 2300 ms from the resolution and Fracture is refused meanwhile.
    EXPECT_EQ (Access::offerResultDeadline (p), offeredAt + decisionDelay + holdLength);
    clock.advanceBy (holdLength - 1);
    EXPECT_FALSE (fractureRuns());
    EXPECT_EQ (stateChangedCalls, 1);

    clock.advanceBy (1);
    EXPECT_FALSE (Access::offerResultShowing (p));
    EXPECT_EQ (Access::offerResultDeadline (p), 0);
    EXPECT_EQ (stateChangedCalls, 2);
    EXPECT_TRUE (fractureRuns());
}

TEST_F (KeeperTest, HoldEndsAtItsDeadlineEvenWhenItsTimerIsLate)
{
    offerFreshAndResolve (false);
    EXPECT_FALSE (fractureRuns());

    // Time moves but no scheduled call runs, so from here on the hold can end only by its deadline
    // being compared with the clock.
    clock.moveTimeWithoutRunning (holdLength - 1);
    EXPECT_FALSE (fractureRuns());
    EXPECT_TRUE (Access::offerResultShowing (p));

    clock.moveTimeWithoutRunning (1);
    EXPECT_TRUE (fractureRuns());
    // The hold no longer shows once Fracture has run, even though the scheduled end of the hold
    // has still not been called.
    EXPECT_FALSE (Access::offerResultShowing (p));
}

TEST_F (KeeperTest, StaleResolutionFromAnEarlierOfferIsIgnored)
{
    makeFreshFragmentLive();
    seedNextDecision (true);
    p.offerFragment();
    // Keeps a second copy of the first offer's resolution, because the original runs when the
    // clock advances.
    const auto firstResolution = clock.copyOfPending (0);
    clock.advanceBy (decisionDelay + holdLength);
    ASSERT_EQ (resolvedOutcomes.size(), 1u);

    makeFreshFragmentLive (7);
    seedNextDecision (false);
    p.offerFragment();
    ASSERT_EQ (p.getKeeperState(), KeeperState::deciding);

    // The first offer's call fires again, late: the second offer is still being decided.
    firstResolution();
    // Both offers pass through the same deciding state, so the late call has to be matched to its
    // own offer. Otherwise it would settle the second offer early and possibly add another
    // Remnant.
    EXPECT_EQ (p.getKeeperState(), KeeperState::deciding);
    EXPECT_EQ (resolvedOutcomes.size(), 1u);
    EXPECT_EQ (Access::remnants (p).size(), 1u);

    clock.advanceBy (decisionDelay);
    // The second offer keeps its own time and its own outcome, untouched by the stray call.
    EXPECT_EQ (resolvedOutcomes, (std::vector<bool> { true, false }));
    EXPECT_EQ (p.getKeeperState(), KeeperState::idle);
}

TEST_F (KeeperTest, LateEndOfAnEarlierHoldNeverCutsANewerHoldShort)
{
    offerFreshAndResolve (true);
    // Taken while the first hold is in force, when the waiting call is the one that will end it.
    const auto firstHoldEnd = clock.copyOfPending (0);

    // The first hold's deadline passes while its timer is late: Fracture runs, and its
    // Fragment is offered and resolved.
    clock.moveTimeWithoutRunning (holdLength);
    ASSERT_TRUE (fractureRuns());
    seedNextDecision (false);
    offerAndResolve();
    ASSERT_TRUE (Access::offerResultShowing (p));

    // Fired while the second hold is showing. The call belongs to a hold that is already over, so
    // it must neither clear the flag nor let Fracture through.
    firstHoldEnd();
    EXPECT_TRUE (Access::offerResultShowing (p));
    EXPECT_FALSE (fractureRuns());

    // The newer hold still ends when its own time has passed.
    clock.advanceBy (holdLength);
    EXPECT_FALSE (Access::offerResultShowing (p));
    EXPECT_TRUE (fractureRuns());
}

TEST_F (KeeperTest, OfferIsRefusedUnlessAFreshFragmentIsLive)
{
    struct Case
    {
        const char* what;
        std::function<void()> setUp;
    };

    // canOffer depends on several conditions at once, and each setup undoes what its label names
    // while leaving a Fragment that was otherwise ready.
    const Case cases[] = {
        { "idle", [this]
          { makeFreshFragmentLive(); Access::setKeeperState (p, KeeperState::idle); } },
        { "loaded Remnant", [this]
          { makeFreshFragmentLive(); Access::fromArchive (p) = true; Access::offerable (p) = false; } },
        { "restored, not offerable", [this]
          { makeFreshFragmentLive(); Access::offerable (p) = false; } },
        { "Fragment not valid", [this]
          { makeFreshFragmentLive(); Access::fragment (p).valid = false; } },
        { "already deciding", [this]
          { makeFreshFragmentLive(); p.offerFragment(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.setUp();
        const auto stateBefore = p.getKeeperState();
        const auto pendingBefore = clock.numPending();
        // Seeded after the setup, since one setup makes an offer of its own and may draw from this
        // generator.
        Access::keeperRandom (p).setSeed (5);
        juce::Random mirror (5);

        p.offerFragment();

        EXPECT_EQ (p.getKeeperState(), stateBefore);
        // An unchanged count shows that no second resolution was scheduled. In the "already
        // deciding" case the first offer's call is still waiting and is part of both counts.
        EXPECT_EQ (clock.numPending(), pendingBefore);
        EXPECT_EQ (Access::keeperRandom (p).nextInt(), mirror.nextInt()) << "drew from the Keeper's random";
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

    // The source's fate and limit pass on to the new Remnant unchanged: an EXTINCT source at 0
    // yields an EXTINCT Remnant at 0. Only the origin is new, and it stays empty for a random
    // Fragment.
    const Case cases[] = {
        { "random", false, 100.0f, "", "", "", 100.0f },
        { "morph of a scarred source", true, 70.0f, "SCARRED", "MORPHED", "SCARRED", 70.0f },
        { "morph of an extinct source", true, 0.0f, "EXTINCT", "MORPHED", "EXTINCT", 0.0f },
        { "morph of an untouched source", true, 100.0f, "", "MORPHED", "", 100.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& list = Access::remnants (p);
        list.clear();
        list.push_back (makeRemnant (3, c.sourceMaxMix, c.sourceFate));
        // Copied because appending the new Remnant may reallocate the list and leave a reference
        // to its first element dangling.
        const auto source = list[0];
        Access::setGlobalMix (p, 100.0f);

        if (c.morph)
            makeMorphLive (0);
        else
            makeFreshFragmentLive();

        // Differs from the plain order 0, 1, 2, 3, so a Remnant that recorded a default would be
        // caught.
        Access::setEngineOrder (p, { 3, 1, 0, 2 });
        const auto offered = Access::fragment (p).values;
        seedNextDecision (true);
        // The text may have moved on to the next unit between this reading and the check, so the
        // Remnant's date and time may match either moment.
        const auto before = juce::Time::getCurrentTime();
        ASSERT_TRUE (offerAndResolve());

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

        EXPECT_EQ (p.getKeeperState(), KeeperState::liminal);
        EXPECT_EQ (Access::currentRemnantIndex (p), 1);
        EXPECT_TRUE (Access::fromArchive (p));
        EXPECT_FALSE (Access::offerable (p));
        // Preserving ends the morph completely: the mode, the active and available flags and the
        // stored morph Fragment are all cleared.
        EXPECT_FALSE (Access::morphMode (p));
        EXPECT_FALSE (Access::morphFragmentActive (p));
        EXPECT_FALSE (Access::morphFragmentAvailable (p));
        EXPECT_FALSE (Access::storedMorphFragment (p).valid);
        // The ceiling, the internal mix, the last host value seen and the host parameter have to
        // agree. For a source at 70 all four come down from 100 to 70.
        EXPECT_FLOAT_EQ (Access::globalMixCeiling (p), c.expectedMaxMix);
        EXPECT_FLOAT_EQ (Access::globalMix (p), c.expectedMaxMix);
        EXPECT_FLOAT_EQ (Access::lastSeenHostMix (p), c.expectedMaxMix);
        EXPECT_FLOAT_EQ (hostMix (p), c.expectedMaxMix);
        EXPECT_EQ (list[0].maxMix, source.maxMix) << "a preserved morph leaves its source alone";
        expectArchiveFileMatchesList();
        clock.advanceBy (holdLength);
    }
}

TEST_F (KeeperTest, PreservedRemnantKeepsTheMutesInForceUnderASolo)
{
    makeFreshFragmentLive();
    // A solo on the first engine mutes the other three, and the Remnant stores those resulting
    // mutes.
    p.applySoloStates ({ true, false, false, false }, false);
    seedNextDecision (true);
    ASSERT_TRUE (offerAndResolve());

    EXPECT_EQ (Access::remnants (p).back().engineMuted, (std::array<bool, 4> { false, true, true, true }));
}

// A lost Fragment is gone for good, and a lost morph also takes 10 from the limit of the Remnant
// it came from. A limit of 50 falls to 40 and stays SCARRED, while a limit that reaches 0 makes
// the source EXTINCT and falls no further.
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

    // The expected mix depends on where it stood before. At 50 under a source limit of 50 it is
    // released to 100 with the ceiling, but at 85 under a limit of 100 nothing was holding it
    // down, so it stays at 85.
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
        auto& list = Access::remnants (p);
        list.clear();
        list.push_back (makeRemnant (4, c.sourceMaxMix));
        Access::setGlobalMix (p, c.mixBefore);

        if (c.morph)
            makeMorphLive (0);
        else
            makeFreshFragmentLive();

        seedNextDecision (false);
        ASSERT_FALSE (offerAndResolve());
        // The outcomes of earlier cases are still in the list, so only the newest one is checked.
        ASSERT_EQ (resolvedOutcomes.back(), false);

        ASSERT_EQ (list.size(), 1u);
        EXPECT_FLOAT_EQ (list[0].maxMix, c.expectedSourceMaxMix);
        EXPECT_EQ (list[0].fate, c.expectedSourceFate);
        EXPECT_EQ (p.getKeeperState(), KeeperState::idle);
        EXPECT_FALSE (Access::fragment (p).valid);
        EXPECT_EQ (Access::fragment (p).values, Fragment().values);
        EXPECT_EQ (Access::currentRemnantIndex (p), -1);
        EXPECT_FALSE (Access::morphMode (p));
        EXPECT_FALSE (p.canOffer());
        EXPECT_FLOAT_EQ (Access::globalMixCeiling (p), 100.0f);
        EXPECT_FLOAT_EQ (Access::globalMix (p), c.expectedMix);
        EXPECT_FLOAT_EQ (hostMix (p), c.expectedMix);
        clock.advanceBy (holdLength);
    }
}

TEST_F (KeeperTest, ScarredSourceIsSavedAndAnExtinctOneStaysLoadableAtZeroMix)
{
    // The limit of 10 is exactly what one lost morph costs, so this source goes straight to 0.
    Access::remnants (p).push_back (makeRemnant (4, 10.0f));
    makeMorphLive (0);
    seedNextDecision (false);
    ASSERT_FALSE (offerAndResolve());
    expectArchiveFileMatchesList();

    // Extinct is a fate, not a seal failure: the Remnant can still be loaded, silent.
    ASSERT_EQ (Access::remnants (p)[0].fate, "EXTINCT");
    EXPECT_TRUE (p.isRemnantLoadable (0));
    p.loadRemnant (0);
    EXPECT_EQ (Access::currentRemnantIndex (p), 0);
    // The loaded Remnant's limit becomes the ceiling, and the mix has to come down to it.
    EXPECT_FLOAT_EQ (Access::globalMixCeiling (p), 0.0f);
    EXPECT_FLOAT_EQ (Access::globalMix (p), 0.0f);
}

TEST_F (KeeperTest, HostOfferTriggerActsOnTheMessageThread)
{
    p.prepareToPlay (48000.0, 64);
    makeFreshFragmentLive();
    seedNextDecision (true);

    setHostParameter (p, "offer", 1.0f);
    auto block = makeNoise (2, 64, 3);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    // The block has seen the raised parameter, but the Keeper's state has to stay as it was until
    // the posted message is delivered.
    EXPECT_EQ (p.getKeeperState(), KeeperState::liminal) << "offered on the audio thread";

    p.deliverPostedMessages();
    EXPECT_EQ (p.getKeeperState(), KeeperState::deciding);

    clock.advanceBy (decisionDelay);
    EXPECT_EQ (Access::remnants (p).size(), 1u);
    expectArchiveFileMatchesList();
}

TEST_F (KeeperTest, HostRaisingFractureThenOfferGrowsTheArchiveOrLetsTheKeeperFallIdle)
{
    p.prepareToPlay (48000.0, 64);
    juce::MidiBuffer midi;

    // One round of host work: the block picks up the parameter changes, and delivering the
    // messages then carries out what they asked for. Reversing the two would leave the request
    // waiting until the next round.
    auto runBlock = [&]
    {
        auto block = makeNoise (2, 64, 11);
        p.processBlock (block, midi);
        p.deliverPostedMessages();
    };

    for (const bool preserve : { true, false })
    {
        SCOPED_TRACE (preserve ? "preserved" : "lost");
        // Moves far past the 2300 ms hold of the round before, which would otherwise refuse the
        // Fracture.
        clock.advanceBy (10000);
        // Read anew in each round, because the Remnant preserved in the first round is still there
        // in the second: the size goes from 0 to 1 and then stays at 1.
        const auto sizeBefore = Access::remnants (p).size();

        setHostParameter (p, "fracture", 1.0f);
        runBlock();
        // Confirms that the Fracture gave a Fragment that can be offered before the offer is
        // triggered.
        ASSERT_TRUE (p.canOffer());

        seedNextDecision (preserve);
        setHostParameter (p, "offer", 1.0f);
        runBlock();
        ASSERT_EQ (p.getKeeperState(), KeeperState::deciding);

        clock.advanceBy (decisionDelay);
        EXPECT_EQ (Access::remnants (p).size(), sizeBefore + (preserve ? 1u : 0u));
        EXPECT_EQ (p.getKeeperState(), preserve ? KeeperState::liminal : KeeperState::idle);

        if (preserve)
            expectArchiveFileMatchesList();

        // Both parameters go back to 0 and a block runs with them there, so the next round raises
        // them from 0 again.
        setHostParameter (p, "fracture", 0.0f);
        setHostParameter (p, "offer", 0.0f);
        runBlock();
    }
}
