/*
 * Checks what fracture() does to the Keeper: the random Fragment it draws, the morph toward a
 * current Remnant, the states that refuse it, and its effect on mix, mutes and engine order. Tests
 * seed the Keeper's generator, call fracture() and replay the same draws from a second
 * juce::Random, so the number and order of draws are part of what they fix. Adding, dropping or
 * moving a draw in the Keeper needs the same change in the replay helper. The last test takes the
 * host's route, from a parameter through the audio block to the message thread.
 */
#include "ProcessorTestSupport.h"
#include "processor/KalmorParameters.h"

#include "archive/EngineIntensities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using Access = KalmorProcessorTestAccess;

namespace
{
/** The Fragment a Keeper seeded with `seed` must draw, replayed from the documented draw
    order: five whole values, the pitch step, then the other fourteen values. */
Fragment replayRandomFragment (juce::Random& random)
{
    // nextInt excludes its limit, so the values are whole numbers from 0 to 100 inclusive.
    const auto draw = [&random]
    { return static_cast<float> (random.nextInt (101)); };

    Fragment f;

    // Six values leave the generator before the pitch draw. The list order matters, since each
    // entry takes the next number.
    for (const int index : { Fragment::erosionDrive, Fragment::erosionTone, Fragment::erosionMix, Fragment::scatterGrainSize, Fragment::scatterGrainDensity, Fragment::scatterSpray })
        f[index] = draw();

    // Pitch moves in octaves, from -24 to 24 semitones, and is stored on the 0 to 100 scale. A
    // draw of 3 gives 12 semitones, and (12 + 24) / 48 * 100 = 75.
    const int pitchSemitones = -24 + 12 * random.nextInt (5);
    f[Fragment::scatterPitchShift] = static_cast<float> (pitchSemitones + 24) / 48.0f * 100.0f;

    for (int index = Fragment::scatterFormant; index <= Fragment::mirrorReverse; ++index)
        f[index] = draw();

    // Mirror's mix takes the last draw, after the whole range above.
    f[Fragment::mirrorMix] = draw();
    computeEngineIntensities (f);
    f.valid = true;
    return f;
}

// Compares floats to within a few units in the last place and names the differing value by its
// key.
void expectSameFragment (const Fragment& actual, const Fragment& expected)
{
    EXPECT_EQ (actual.valid, expected.valid);

    for (int i = 0; i < Fragment::numValues; ++i)
        EXPECT_FLOAT_EQ (actual[i], expected[i]) << Fragment::keys[static_cast<size_t> (i)];
}

// Builds a source with one value throughout, except for Mirror's motion and character. Those get
// 60 and 30 because random draws leave both at 0, so a morph must show exactly half of each. The
// intensities are computed last, since they derive from the other values and replace what the loop
// put in their slots.
Remnant makeRemnant (float value, float maxMix)
{
    Remnant r;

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
} // namespace

TEST (KeeperFracture, SeededDrawsGiveTheDocumentedFragment)
{
    for (const juce::int64 seed : { 1, 42, 987654321 })
    {
        SCOPED_TRACE (seed);
        KalmorAudioProcessor p;
        // Seeded right before the fracture, so that its first draw is the first number of the
        // seed's sequence.
        Access::keeperRandom (p).setSeed (seed);
        p.fracture();

        juce::Random replay (seed);
        expectSameFragment (Access::fragment (p), replayRandomFragment (replay));

        // Exactly 21 draws were taken: the next one matches.
        EXPECT_EQ (Access::keeperRandom (p).nextInt (1 << 30), replay.nextInt (1 << 30));

        EXPECT_EQ (p.getKeeperState(), KeeperState::liminal);
        EXPECT_TRUE (Access::offerable (p));
        EXPECT_FALSE (Access::fromArchive (p));
        EXPECT_TRUE (p.canOffer());
        EXPECT_TRUE (Access::engineParamsDirty (p));
        EXPECT_TRUE (Access::uiRefreshPending (p));
        EXPECT_EQ (p.getEngineOrder(), (std::array<int, 4> { 0, 1, 2, 3 })) << "the order lock is on";
    }
}

TEST (KeeperFracture, RandomFragmentsKeepTheirShape)
{
    KalmorAudioProcessor p;
    Access::keeperRandom (p).setSeed (7);

    // From the second round on, each fracture starts in the liminal state that the previous one
    // left.
    for (int n = 0; n < 300; ++n)
    {
        p.fracture();
        const auto& f = Access::fragment (p);
        const float pitch = f[Fragment::scatterPitchShift];
        // Exact comparison works here, because quarters of 100 have exact float values.
        EXPECT_TRUE (pitch == 0.0f || pitch == 25.0f || pitch == 50.0f || pitch == 75.0f || pitch == 100.0f) << pitch;
        EXPECT_EQ (f[Fragment::mirrorMotion], 0.0f);
        EXPECT_EQ (f[Fragment::mirrorCharacter], 0.0f);

        for (int i = 0; i < Fragment::numValues; ++i)
        {
            EXPECT_GE (f[i], 0.0f) << i;
            EXPECT_LE (f[i], 100.0f) << i;

            // The intensities sit below erosionDrive. They are computed rather than drawn, so they
            // need not be whole.
            if (i >= Fragment::erosionDrive)
            {
                EXPECT_EQ (f[i], std::floor (f[i])) << i;
            }
        }
    }
}

TEST (KeeperFracture, WithoutOrderLockTheShuffleIsDrawnFirstFromTheDefaultOrder)
{
    KalmorAudioProcessor p;
    p.setOrderLock (false);
    // A reversed order is set first: a shuffle that began from the current order instead of 0, 1,
    // 2, 3 would end up elsewhere. The later seeds likewise begin with the order left by the
    // previous shuffle.
    p.setEngineOrder ({ 3, 2, 1, 0 });

    for (const juce::int64 seed : { 3, 11, 12345 })
    {
        SCOPED_TRACE (seed);
        Access::keeperRandom (p).setSeed (seed);
        p.fracture();

        juce::Random replay (seed);
        std::array<int, 4> expected { 0, 1, 2, 3 };

        // A Fisher-Yates shuffle from the end, taking three draws with limits 4, 3 and 2 before
        // the Fragment's own. Draws of 1, 2 and 0 turn 0, 1, 2, 3 into 0, 3, 2, 1, leave that as
        // it is, and then give 3, 0, 2, 1.
        for (int i = 3; i > 0; --i)
            std::swap (expected[static_cast<size_t> (i)], expected[static_cast<size_t> (replay.nextInt (i + 1))]);

        EXPECT_EQ (p.getEngineOrder(), expected);
        expectSameFragment (Access::fragment (p), replayRandomFragment (replay));
    }
}

TEST (KeeperFracture, BlendValueIsTheMeanWithinRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        float a, b, expected;
    };

    // The mean is held to 0 to 100: 150 and 100 average 125 and give 100. A mean that is not a
    // number gives 0, which covers both a NaN input and infinity plus minus infinity, while a
    // plain infinity is held to 100.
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

TEST (KeeperFracture, MorphLandsHalfwayBetweenADrawAndItsSource)
{
    struct Case
    {
        float sourceValue;
        float sourceMaxMix;
        float mixBefore;
        float expectedCeiling;
        float expectedMix;
    };

    // The source's maxMix becomes the ceiling and the mix is cut to it if it lies above: 100 falls
    // to 40 in the first case, while 70 under a ceiling of 100 stays.
    const Case cases[] = {
        { 80.0f, 40.0f, 100.0f, 40.0f, 40.0f },
        { 20.0f, 100.0f, 70.0f, 100.0f, 70.0f },
        { 150.0f, 55.5f, 30.0f, 55.5f, 30.0f }, // an out-of-range source value is held to 100
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sourceValue);
        KalmorAudioProcessor p;
        Access::remnants (p).push_back (makeRemnant (c.sourceValue, c.sourceMaxMix));
        Access::setCurrentRemnant (p, 0, true);
        p.setGlobalMix (c.mixBefore, true);
        p.setMorphMode (true);
        // Without morph mode the fracture would take the random path and drop the source.
        ASSERT_TRUE (Access::morphMode (p));

        Access::keeperRandom (p).setSeed (99);
        p.fracture();

        juce::Random replay (99);
        const auto drawn = replayRandomFragment (replay);
        const auto& source = Access::remnants (p)[0].fragment;
        const auto& morph = Access::fragment (p);

        for (int i = Fragment::erosionDrive; i < Fragment::numValues; ++i)
        {
            const float sourceValue = juce::jlimit (0.0f, 100.0f, source[i]);
            // The stored source value enters the mean as it is, and the result is what gets held.
            // With a source of 150, a draw of 40 gives 95, and a draw of 60 gives 105, held to
            // 100.
            EXPECT_FLOAT_EQ (morph[i], juce::jlimit (0.0f, 100.0f, (drawn[i] + source[i]) * 0.5f)) << i;
            EXPECT_LE (std::abs (morph[i] - sourceValue), 50.0f) << i;
            EXPECT_GE (morph[i], 0.0f) << i;
            EXPECT_LE (morph[i], 100.0f) << i;
        }

        // The draw holds 0 for these two, so the blend is half the source: 60 becomes 30, and 30
        // becomes 15.
        EXPECT_FLOAT_EQ (morph[Fragment::mirrorMotion], source[Fragment::mirrorMotion] * 0.5f);
        EXPECT_FLOAT_EQ (morph[Fragment::mirrorCharacter], source[Fragment::mirrorCharacter] * 0.5f);

        // Intensities are not blended. They must agree with a fresh computation from the blended
        // values.
        auto recomputed = morph;
        computeEngineIntensities (recomputed);

        for (int i = 0; i < Fragment::erosionDrive; ++i)
            EXPECT_FLOAT_EQ (morph[i], recomputed[i]) << "intensity " << i;

        EXPECT_TRUE (morph.valid);
        EXPECT_TRUE (p.canOffer());
        EXPECT_TRUE (Access::morphMode (p));
        EXPECT_TRUE (Access::morphFragmentActive (p));
        EXPECT_TRUE (Access::morphFragmentAvailable (p));
        // The morph is also kept as a stored copy, separate from the live Fragment.
        EXPECT_EQ (Access::storedMorphFragment (p).values, morph.values);
        EXPECT_EQ (Access::currentRemnantIndex (p), 0) << "the source stays current";
        EXPECT_EQ (p.getRemnantName(), "Ash");
        EXPECT_FLOAT_EQ (Access::globalMixCeiling (p), c.expectedCeiling);
        EXPECT_FLOAT_EQ (Access::globalMix (p), c.expectedMix);
        EXPECT_FLOAT_EQ (hostParameterValue (p, "globalMix"), c.expectedMix);
    }
}

TEST (KeeperFracture, RandomPathLeavesTheRemnantAndItsCeiling)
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

    // A random fracture lets go of the Remnant and returns the ceiling to 100. A mix resting at a
    // lowered ceiling, 60 or 40 here, rises to 100 with it, whereas 70 under a full ceiling is
    // left alone. An invalid source takes this path even with morph mode on, and turns the mode
    // off.
    const Case cases[] = {
        { "scarred ceiling lifts the mix", 60.0f, false, false, 60.0f, 100.0f },
        { "full ceiling keeps the mix", 100.0f, false, false, 70.0f, 70.0f },
        { "invalid source: random path, morph off", 40.0f, true, true, 40.0f, 100.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KalmorAudioProcessor p;
        auto remnant = makeRemnant (50.0f, c.maxMix);
        remnant.invalid = c.invalid;
        Access::remnants (p).push_back (remnant);
        Access::setCurrentRemnant (p, 0, true);
        Access::setGlobalMixCeiling (p, c.maxMix);
        p.setGlobalMix (c.mixBefore, true);
        Access::setMorphMode (p, c.morphOn);

        p.fracture();

        EXPECT_EQ (Access::currentRemnantIndex (p), -1);
        EXPECT_EQ (p.getRemnantName(), "");
        EXPECT_FALSE (Access::morphMode (p));
        EXPECT_FALSE (Access::morphFragmentActive (p));
        EXPECT_FALSE (Access::morphFragmentAvailable (p));
        EXPECT_FALSE (Access::storedMorphFragment (p).valid);
        EXPECT_FLOAT_EQ (Access::globalMixCeiling (p), 100.0f);
        EXPECT_FLOAT_EQ (Access::globalMix (p), c.expectedMix);
        // The host's parameter has to follow the internal mix, or the host would show a stale
        // value.
        EXPECT_FLOAT_EQ (hostParameterValue (p, "globalMix"), c.expectedMix);
        EXPECT_TRUE (p.canOffer());
    }
}

TEST (KeeperFracture, RefusalsChangeNothing)
{
    struct Case
    {
        const char* name;
        std::function<void (KalmorAudioProcessor&)> setUp;
        bool runs;
    };

    const auto now = KeeperClock::createMessageThreadClock()->nowMs(); // every processor's clock

    // Deciding, fracturing and a result hold that has not run out refuse a fracture. The deadline
    // ahead lies 100 seconds off, so it is still in the future when its row runs. A deadline of 0
    // means none is set yet, which is why the passed one is kept at 1 or more.
    const Case cases[] = {
        { "idle", [] (KalmorAudioProcessor&) {}, true },
        { "liminal", [] (KalmorAudioProcessor& p)
          { Access::setKeeperState (p, KeeperState::liminal); },
          true },
        { "deciding", [] (KalmorAudioProcessor& p)
          { Access::setKeeperState (p, KeeperState::deciding); },
          false },
        { "fracturing", [] (KalmorAudioProcessor& p)
          { Access::setKeeperState (p, KeeperState::fracturing); },
          false },
        { "result hold, deadline ahead", [now] (KalmorAudioProcessor& p)
          { Access::setResultHold (p, true, now + 100000); },
          false },
        { "result hold, no deadline yet", [] (KalmorAudioProcessor& p)
          { Access::setResultHold (p, true, 0); },
          false },
        { "result hold, deadline passed", [now] (KalmorAudioProcessor& p)
          { Access::setResultHold (p, true, std::max<juce::int64> (1, now - 1)); },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KalmorAudioProcessor p;
        c.setUp (p);
        Access::keeperRandom (p).setSeed (5);
        // Read after the setup, so a refusal is measured against the state under test and not
        // against idle.
        const auto stateBefore = p.getKeeperState();

        p.fracture();

        // A generator with the same seed that nobody has drawn from: if the refused fracture took
        // a number, the two would no longer agree.
        juce::Random untouched (5);

        if (c.runs)
        {
            EXPECT_EQ (p.getKeeperState(), KeeperState::liminal);
            EXPECT_TRUE (Access::fragment (p).valid);
            EXPECT_TRUE (Access::uiRefreshPending (p));
            EXPECT_FALSE (Access::offerResultShowing (p));
        }
        else
        {
            EXPECT_EQ (p.getKeeperState(), stateBefore);
            EXPECT_FALSE (Access::fragment (p).valid);
            EXPECT_FALSE (Access::uiRefreshPending (p)) << "a refusal reports nothing";
            EXPECT_FALSE (Access::engineParamsDirty (p));
            EXPECT_EQ (Access::keeperRandom (p).nextInt (1 << 30), untouched.nextInt (1 << 30)) << "nothing was drawn";
        }
    }
}

TEST (KeeperFracture, WithoutMutePersistenceAllEnginesPlayAndNoRemnantLearnsIt)
{
    KalmorAudioProcessor p;
    auto remnant = makeRemnant (50.0f, 100.0f);
    remnant.engineMuted = { true, false, false, false };
    Access::remnants (p).push_back (remnant);
    Access::setCurrentRemnant (p, 0, true);
    p.setEngineMuted (0, true);
    p.setEngineSolo (2, true);
    p.setMutePersistence (false);
    // Counted after the setup, so saves caused by the mute and solo calls above do not enter the
    // comparison.
    const int archiveSavesBefore = Access::archiveSaves (p);

    p.fracture();

    // Both the internal mutes and the host's bypass and solo parameters must be cleared, so that
    // host and processor agree.
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_FALSE (Access::engineMuted (p, i)) << i;
        EXPECT_FLOAT_EQ (hostParameterValue (p, KalmorParameters::at (KalmorParameters::bypassOf (static_cast<int> (i))).id), 0.0f) << i;
        EXPECT_FLOAT_EQ (hostParameterValue (p, KalmorParameters::at (KalmorParameters::soloOf (static_cast<int> (i))).id), 0.0f) << i;
    }

    EXPECT_FALSE (p.isAnySoloActive());
    // Clearing the mutes must not be written back: the Remnant keeps its muted engine 0, and the
    // archive is not saved again.
    EXPECT_EQ (Access::remnants (p)[0].engineMuted, (std::array<bool, 4> { true, false, false, false }));
    EXPECT_EQ (Access::archiveSaves (p), archiveSavesBefore);
}

TEST (KeeperFracture, WithMutePersistenceMutesAndSolosStay)
{
    KalmorAudioProcessor p;
    p.setEngineMuted (3, true);
    p.setEngineSolo (1, true);
    p.fracture();

    EXPECT_EQ (p.getSoloIndex(), 1);

    // The solo on engine 1 shows up as mutes of 0, 2 and 3, and the fracture leaves them as they
    // are.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (Access::engineMuted (p, i), i != 1) << i;
}

TEST (KeeperFracture, AHostTriggerFracturesOnTheMessageThreadAndTheBlockSounds)
{
    KalmorAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    Access::seedScatter (p, 3);
    Access::keeperRandom (p).setSeed (2024);
    juce::MidiBuffer midi;

    // The trigger needs a block to notice it and then a delivery of posted messages to act on it,
    // so the state is checked after each step.
    setHostParameter (p, "fracture", 1.0f);
    auto first = makeNoise (2, 512, 1);
    p.processBlock (first, midi);
    EXPECT_EQ (p.getKeeperState(), KeeperState::idle) << "the block itself never fractures";

    p.deliverPostedMessages();
    ASSERT_EQ (p.getKeeperState(), KeeperState::liminal);

    double differenceEnergy = 0.0;

    for (int block = 0; block < 40; ++block)
    {
        auto buffer = makeNoise (2, 512, 100 + block);
        buffer.applyGain (0.5f);
        // Copied after the gain, so the difference below measures the chain's work and not the
        // halved level.
        const auto input = buffer;
        p.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < 512; ++i)
            {
                const float y = buffer.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (y));
                ASSERT_LE (std::abs (y), 0.998f);
                differenceEnergy += static_cast<double> ((y - input.getSample (ch, i)) * (y - input.getSample (ch, i)));
            }
        }
    }

    // The squared differences are summed over 40960 samples, so a total of 1 corresponds to an RMS
    // difference of about 0.005.
    EXPECT_GT (differenceEnergy, 1.0) << "the live Fragment changes the sound";
}
