// Fracture: the seeded draw, the morph blend, the two paths and what refuses it.

#include "KeeperTestSupport.h"

#include "archive/EngineIntensities.h"

#include <cmath>
#include <functional>
#include <limits>

namespace
{
/** The Fragment a Keeper seeded with `seed` must draw, replayed from the documented draw
    order: five whole values, the pitch step, then the other fourteen values. */
Fragment replayRandomFragment (juce::Random& random)
{
    // nextInt (101) excludes its limit, so a draw is a whole number from 0 to 100, both ends
    // possible.
    const auto draw = [&random]
    { return static_cast<float> (random.nextInt (101)); };

    Fragment f;

    // The order is what counts here: each draw moves the generator on, so one added or dropped
    // shifts every value after it.
    for (const int index : { Fragment::erosionDrive, Fragment::erosionTone, Fragment::erosionMix, Fragment::scatterGrainSize, Fragment::scatterGrainDensity, Fragment::scatterSpray })
        f[index] = draw();

    // nextInt (5) gives 0 to 4, hence -24, -12, 0, 12 or 24 semitones, mapped onto 0, 25, 50, 75
    // or 100. A draw of 3 gives 12 semitones and (12 + 24) / 48 * 100 = 75.
    const int pitchSemitones = -24 + 12 * random.nextInt (5);
    f[Fragment::scatterPitchShift] = static_cast<float> (pitchSemitones + 24) / 48.0f * 100.0f;

    for (int index = Fragment::scatterFormant; index <= Fragment::mirrorReverse; ++index)
        f[index] = draw();

    // Drawn outside the loop, because mirrorMotion and mirrorCharacter get no draw; they keep
    // their default, which the shape test expects to be 0.
    f[Fragment::mirrorMix] = draw();
    // Derived from the values above, so it has to follow the last draw; it takes no draw itself.
    computeEngineIntensities (f);
    f.valid = true;
    return f;
}

void expectSameFragment (const Fragment& actual, const Fragment& expected)
{
    EXPECT_EQ (actual.valid, expected.valid);

    for (int i = 0; i < Fragment::numValues; ++i)
        EXPECT_FLOAT_EQ (actual[i], expected[i]) << Fragment::keys[static_cast<size_t> (i)];
}

Remnant makeFlatRemnant (float value, float maxMix)
{
    Remnant r;

    // This also overwrites the engine intensities, so they are computed again below. mirrorMotion
    // and mirrorCharacter get values of their own that a morph must halve, as they are blended
    // with an undrawn 0: 60 becomes 30 and 30 becomes 15.
    for (auto& v : r.fragment.values)
        v = value;

    r.fragment[Fragment::mirrorMotion] = 60.0f;
    r.fragment[Fragment::mirrorCharacter] = 30.0f;
    computeEngineIntensities (r.fragment);
    r.fragment.valid = true;
    r.maxMix = maxMix;
    r.name = "Ash";
    r.date = "9 Mar 2026";
    r.time = "7:05:09pm";
    return r;
}

/** A Keeper test whose current Remnant can be set as a load would leave it. */
class KeeperFractureTest : public KeeperTest
{
protected:
    // Sets only the Keeper's own fields. The live Fragment, the mix and the ceiling stay as they
    // are, so a test that needs the Remnant's ceiling in force sets it itself. offerable is
    // cleared so that a later true canOffer() must come from the fracture.
    void makeCurrent (int index)
    {
        KeeperTestAccess::currentRemnantIndex (keeper) = index;
        KeeperTestAccess::currentRemnantName (keeper) = remnants()[static_cast<size_t> (index)].name;
        KeeperTestAccess::fromArchive (keeper) = true;
        KeeperTestAccess::offerable (keeper) = false;
    }

    /** Each case of a table starts from an idle Keeper with an empty list at full mix. */
    void startCase()
    {
        remnants().clear();
        liveFragment() = {};
        KeeperTestAccess::currentRemnantIndex (keeper) = -1;
        KeeperTestAccess::currentRemnantName (keeper) = {};
        KeeperTestAccess::fromArchive (keeper) = false;
        KeeperTestAccess::offerable (keeper) = false;
        KeeperTestAccess::morph (keeper).clear();
        KeeperTestAccess::setState (keeper, KeeperState::idle);
        world.ceiling = 100.0f;
        setMix (100.0f);
        // Zeroed last, so that calls caused by the resets above are not counted. The generator,
        // the engine order and the mutes are not reset here.
        world.fragmentChanges = 0;
        world.uiRefreshes = 0;
    }
};
} // namespace

TEST_F (KeeperFractureTest, SeededDrawsGiveTheDocumentedFragment)
{
    for (const juce::int64 seed : { 1, 42, 987654321 })
    {
        SCOPED_TRACE (seed);
        startCase();
        keeper.getRandom().setSeed (seed);
        keeper.fracture();

        // The expected values come from a second generator with the same seed, so a changed draw
        // order fails even where every value is in range.
        juce::Random replay (seed);
        expectSameFragment (keeper.getFragment(), replayRandomFragment (replay));

        // Exactly 21 draws were taken: the next one matches.
        EXPECT_EQ (keeper.getRandom().nextInt (1 << 30), replay.nextInt (1 << 30));

        EXPECT_EQ (keeper.getState(), KeeperState::liminal);
        EXPECT_TRUE (keeper.isOfferable());
        EXPECT_FALSE (keeper.isFromArchive());
        EXPECT_TRUE (keeper.canOffer());
        EXPECT_TRUE ((world.fragmentChanges > 0));
        EXPECT_TRUE ((world.uiRefreshes > 0));
        EXPECT_EQ (world.order, (std::array<int, 4> { 0, 1, 2, 3 })) << "the order lock is on";
    }
}

TEST_F (KeeperFractureTest, RandomFragmentsKeepTheirShape)
{
    keeper.getRandom().setSeed (7);

    for (int n = 0; n < 300; ++n)
    {
        // After the first round the Keeper is liminal with a live Fragment, so the loop also
        // relies on fracturing again from there.
        keeper.fracture();
        const auto& f = keeper.getFragment();
        const float pitch = f[Fragment::scatterPitchShift];
        EXPECT_TRUE (pitch == 0.0f || pitch == 25.0f || pitch == 50.0f || pitch == 75.0f || pitch == 100.0f) << pitch;
        EXPECT_EQ (f[Fragment::mirrorMotion], 0.0f);
        EXPECT_EQ (f[Fragment::mirrorCharacter], 0.0f);

        for (int i = 0; i < Fragment::numValues; ++i)
        {
            EXPECT_GE (f[i], 0.0f) << i;
            EXPECT_LE (f[i], 100.0f) << i;

            // Below erosionDrive are the derived intensities, which may be fractional. From there
            // on the values are whole, the pitch steps of 25 included.
            if (i >= Fragment::erosionDrive)
            {
                EXPECT_EQ (f[i], std::floor (f[i])) << i;
            }
        }
    }
}

TEST_F (KeeperFractureTest, WithoutOrderLockTheShuffleIsDrawnFirstFromTheDefaultOrder)
{
    world.orderLock = false;
    // A reversed order tells the two possible starting points apart: the expected order below is
    // built from 0, 1, 2, 3, not from what the engines have now.
    world.order = { 3, 2, 1, 0 };

    for (const juce::int64 seed : { 3, 11, 12345 })
    {
        SCOPED_TRACE (seed);
        keeper.getRandom().setSeed (seed);
        keeper.fracture();

        juce::Random replay (seed);
        std::array<int, 4> expected { 0, 1, 2, 3 };

        // A Fisher-Yates shuffle from the back: nextInt (4), nextInt (3), nextInt (2), each
        // picking a partner at or below i. These three draws come before the Fragment's, so the
        // same generator must go on into replayRandomFragment below.
        for (int i = 3; i > 0; --i)
            std::swap (expected[static_cast<size_t> (i)], expected[static_cast<size_t> (replay.nextInt (i + 1))]);

        EXPECT_EQ (world.order, expected);
        expectSameFragment (keeper.getFragment(), replayRandomFragment (replay));
    }
}

TEST_F (KeeperFractureTest, BlendValueIsTheMeanWithinRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        float a, b, expected;
    };

    // The mean is held to 0..100: (150 + 100) / 2 = 125 becomes 100, and (-50 + 0) / 2 = -25
    // becomes 0. An infinite mean is held to 100 as well, while NaN, given directly or arising
    // from inf + -inf, becomes 0.
    const Case cases[] = {
        { 0.0f, 100.0f, 50.0f },
        { 30.0f, 31.0f, 30.5f },
        { 100.0f, 100.0f, 100.0f },
        { 150.0f, 100.0f, 100.0f },
        { -50.0f, 0.0f, 0.0f },
        { nan, 50.0f, 0.0f },
        { inf, 0.0f, 100.0f },
        { inf, -inf, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Keeper::blendValue (c.a, c.b), c.expected) << c.a << ", " << c.b;
}

TEST_F (KeeperFractureTest, MorphLandsHalfwayBetweenADrawAndItsSource)
{
    struct Case
    {
        float sourceValue;
        float sourceMaxMix;
        float mixBefore;
        float expectedCeiling;
        float expectedMix;
    };

    // The source's ceiling becomes the upper limit of the mix: a mix of 100 drops to 40 under a
    // ceiling of 40, while 70 under 100 and 30 under 55.5 stay.
    const Case cases[] = {
        { 80.0f, 40.0f, 100.0f, 40.0f, 40.0f },
        { 20.0f, 100.0f, 70.0f, 100.0f, 70.0f },
        { 150.0f, 55.5f, 30.0f, 55.5f, 30.0f }, // an out-of-range source value is held to 100
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sourceValue);
        startCase();
        remnants().push_back (makeFlatRemnant (c.sourceValue, c.sourceMaxMix));
        makeCurrent (0);
        setMix (c.mixBefore);
        // The morph's source is the current Remnant, so makeCurrent comes first. Were the mode not
        // on, the fracture would take the random path, hence the ASSERT.
        keeper.setMorphMode (true);
        ASSERT_TRUE (keeper.getMorph().mode);

        keeper.getRandom().setSeed (99);
        keeper.fracture();

        // A morph makes the full random draw first and then blends, so the same replay gives the
        // drawn half.
        juce::Random replay (99);
        const auto drawn = replayRandomFragment (replay);
        const auto& source = remnants()[0].fragment;
        const auto& morph = keeper.getFragment();

        for (int i = Fragment::erosionDrive; i < Fragment::numValues; ++i)
        {
            const float sourceValue = juce::jlimit (0.0f, 100.0f, source[i]);
            EXPECT_FLOAT_EQ (morph[i], juce::jlimit (0.0f, 100.0f, (drawn[i] + source[i]) * 0.5f)) << i;
            // Halfway to a draw in 0..100 is at most 50 from the source: 80 with a draw of 0 gives
            // 40, which is 40 away. A stored 150 counts as 100 here; with a draw of 0 the morph is
            // 75, which is 25 away.
            EXPECT_LE (std::abs (morph[i] - sourceValue), 50.0f) << i;
            EXPECT_GE (morph[i], 0.0f) << i;
            EXPECT_LE (morph[i], 100.0f) << i;
        }

        EXPECT_FLOAT_EQ (morph[Fragment::mirrorMotion], source[Fragment::mirrorMotion] * 0.5f);
        EXPECT_FLOAT_EQ (morph[Fragment::mirrorCharacter], source[Fragment::mirrorCharacter] * 0.5f);

        // Computing the intensities again from the blended values must change nothing, which shows
        // that they follow from the blend and are not blended themselves.
        auto recomputed = morph;
        computeEngineIntensities (recomputed);

        for (int i = 0; i < Fragment::erosionDrive; ++i)
            EXPECT_FLOAT_EQ (morph[i], recomputed[i]) << "intensity " << i;

        EXPECT_TRUE (morph.valid);
        EXPECT_TRUE (keeper.canOffer());
        EXPECT_TRUE (keeper.getMorph().mode);
        EXPECT_TRUE (keeper.getMorph().active);
        EXPECT_TRUE (keeper.getMorph().available);
        EXPECT_EQ (keeper.getMorph().stored.values, morph.values);
        EXPECT_EQ (keeper.getCurrentRemnantIndex(), 0) << "the source stays current";
        EXPECT_EQ (keeper.getCurrentRemnantName(), "Ash");
        EXPECT_FLOAT_EQ (world.ceiling, c.expectedCeiling);
        EXPECT_FLOAT_EQ (world.globalMix, c.expectedMix);
        EXPECT_FLOAT_EQ (world.hostMix, c.expectedMix);
    }
}

TEST_F (KeeperFractureTest, RandomPathLeavesTheRemnantAndItsCeiling)
{
    struct Case
    {
        const char* name;
        float maxMix;
        bool invalid;
        bool morphOn;
        float mixBefore;
        float expectedMix;
    };

    // A mix of 60 at a ceiling of 60 goes to 100 when the ceiling is lifted, while 70 under a full
    // ceiling stays. The third case has morph mode on, but its source is invalid, so the random
    // path runs and switches the mode off.
    const Case cases[] = {
        { "scarred ceiling lifts the mix", 60.0f, false, false, 60.0f, 100.0f },
        { "full ceiling keeps the mix", 100.0f, false, false, 70.0f, 70.0f },
        { "invalid source: random path, morph off", 40.0f, true, true, 40.0f, 100.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startCase();
        auto remnant = makeFlatRemnant (50.0f, c.maxMix);
        remnant.invalid = c.invalid;
        remnants().push_back (remnant);
        makeCurrent (0);
        world.ceiling = c.maxMix;
        setMix (c.mixBefore);
        // Written straight into the state, so the mode is on whatever setMorphMode would make of
        // an invalid source.
        KeeperTestAccess::morph (keeper).mode = c.morphOn;

        keeper.fracture();

        EXPECT_EQ (keeper.getCurrentRemnantIndex(), -1);
        EXPECT_EQ (keeper.getCurrentRemnantName(), "");
        EXPECT_FALSE (keeper.getMorph().mode);
        EXPECT_FALSE (keeper.getMorph().active);
        EXPECT_FALSE (keeper.getMorph().available);
        EXPECT_FALSE (keeper.getMorph().stored.valid);
        EXPECT_FLOAT_EQ (world.ceiling, 100.0f);
        EXPECT_FLOAT_EQ (world.globalMix, c.expectedMix);
        EXPECT_FLOAT_EQ (world.hostMix, c.expectedMix);
        EXPECT_TRUE (keeper.canOffer());
    }
}

TEST_F (KeeperFractureTest, RefusalsChangeNothing)
{
    struct Case
    {
        const char* name;
        std::function<void (Keeper&)> setUp;
        bool runs;
    };

    const auto now = clock.nowMs(); // every Keeper's manual clock starts here

    // A hold with deadline 0 has no end yet and still refuses. The passed deadline is therefore
    // kept at 1 or above: were now 1, now - 1 would be 0 and mean no deadline.
    const Case cases[] = {
        { "idle", [] (Keeper&) {}, true },
        { "liminal", [] (Keeper& k)
          { KeeperTestAccess::setState (k, KeeperState::liminal); },
          true },
        { "deciding", [] (Keeper& k)
          { KeeperTestAccess::setState (k, KeeperState::deciding); },
          false },
        { "fracturing", [] (Keeper& k)
          { KeeperTestAccess::setState (k, KeeperState::fracturing); },
          false },
        { "result hold, deadline ahead", [now] (Keeper& k)
          { KeeperTestAccess::setResultHold (k, true, now + 100000); },
          false },
        { "result hold, no deadline yet", [] (Keeper& k)
          { KeeperTestAccess::setResultHold (k, true, 0); },
          false },
        { "result hold, deadline passed", [now] (Keeper& k)
          { KeeperTestAccess::setResultHold (k, true, std::max<juce::int64> (1, now - 1)); },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Declared before the Keeper that refers to it, so it is destroyed after it. A new one for
        // each case also starts with fresh counters.
        TestSurroundings around;
        Keeper k (around, std::make_unique<ManualKeeperClock>(), ArchiveStore (folder));
        around.keeper = &k;
        c.setUp (k);
        // Seeded after setUp, so the generator's position is known. In a refused case its next
        // number must equal the first one from an unused generator with the same seed.
        k.getRandom().setSeed (5);
        // The hold cases do not set a state, so the comparison uses what the Keeper reports after
        // setUp, not a value from the table.
        const auto stateBefore = k.getState();

        k.fracture();

        juce::Random untouched (5);

        if (c.runs)
        {
            EXPECT_EQ (k.getState(), KeeperState::liminal);
            EXPECT_TRUE (k.getFragment().valid);
            EXPECT_GT (around.uiRefreshes, 0);
            EXPECT_FALSE (k.isResultHoldShowing());
        }
        else
        {
            EXPECT_EQ (k.getState(), stateBefore);
            EXPECT_FALSE (k.getFragment().valid);
            EXPECT_EQ (around.uiRefreshes, 0) << "a refusal reports nothing";
            EXPECT_EQ (around.fragmentChanges, 0);
            EXPECT_EQ (k.getRandom().nextInt (1 << 30), untouched.nextInt (1 << 30)) << "nothing was drawn";
        }
    }
}

TEST_F (KeeperFractureTest, WithoutMutePersistenceAllEnginesPlayAndNoRemnantLearnsIt)
{
    auto remnant = makeFlatRemnant (50.0f, 100.0f);
    remnant.engineMuted = { true, false, false, false };
    remnants().push_back (remnant);
    makeCurrent (0);
    // Three patterns differ here: what Remnant 0 stores, what the engines have now, and the
    // all-false result. Writing either of the last two into the Remnant would fail the check
    // below.
    world.mutes = { true, false, true, true };
    world.mutePersistence = false;

    keeper.fracture();

    EXPECT_EQ (world.mutes, (std::array<bool, 4> {}));
    EXPECT_EQ (remnants()[0].engineMuted, (std::array<bool, 4> { true, false, false, false }));
    // Clearing the mutes concerns the engines only, so no save is asked for.
    EXPECT_EQ (keeper.getArchiveSaveRequests(), 0);
}

TEST_F (KeeperFractureTest, WithMutePersistenceTheMutesStay)
{
    // Mute persistence is not set here, so the test relies on the fixture having it on from the
    // start.
    world.mutes = { false, true, false, true };
    keeper.fracture();
    EXPECT_EQ (world.mutes, (std::array<bool, 4> { false, true, false, true }));
}
