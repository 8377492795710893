#include "engines/ScatterEngine.h"
#include "engines/EngineTestUtils.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using kalmor::test::makeNoise;
using kalmor::test::peakOrInfinity;
using kalmor::test::sameBuffer;
using kalmor::test::sameChannel;

namespace
{
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr juce::int64 grainSeed = 0x5ca77e2;

/** Grain size, density, spray, pitch, formant, rupture, mix on the 0..100 scale. */
using Parameters = std::array<float, 7>;

constexpr Parameters typical { 40.0f, 55.0f, 35.0f, 62.5f, 45.0f, 30.0f, 70.0f };

void apply (ScatterEngine& engine, const Parameters& p)
{
    engine.setParameters (p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
}

/** A prepared, enabled, seeded engine. Heap-held: the pool and rings are large. */
std::unique_ptr<ScatterEngine> makeEngine (double rate, const Parameters& p = typical, double bpm = 120.0)
{
    auto engine = std::make_unique<ScatterEngine>();
    engine->prepare (rate, 512);
    engine->setTempo (bpm);
    apply (*engine, p);
    engine->seedRandom (grainSeed);
    engine->enabled = true;
    return engine;
}

void processInBlocks (ScatterEngine& engine, juce::AudioBuffer<float>& buffer, int blockSize = 512)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        engine.process (block);
    }
}

bool ringIsSilent (const ScatterEngine& engine, int channel)
{
    const auto& ring = engine.ring[static_cast<size_t> (channel)];
    return std::all_of (ring.begin(), ring.end(), [] (float s)
                        { return std::fpclassify (s) == FP_ZERO; });
}

bool sameRing (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), sizeof (float) * a.size()) == 0;
}

/** Everything in the engine that a process call may change, to compare before and after. */
struct Snapshot
{
    explicit Snapshot (const ScatterEngine& e)
        : ring (e.ring), writePosition (e.writePosition), spawnPhase (e.spawnPhase), smoothLeft (e.smoothLeft), smoothRight (e.smoothRight), heldLeft (e.heldLeft), heldRight (e.heldRight), holdCounter (e.holdCounter), nextRandom (juce::Random (e.random).nextInt())
    {
        for (size_t g = 0; g < e.grains.size(); ++g)
            ages[g] = e.grains[g].active ? e.grains[g].age : -1;
    }

    bool operator== (const Snapshot& o) const
    {
        using kalmor::test::sameBits;
        return sameRing (ring[0], o.ring[0]) && sameRing (ring[1], o.ring[1]) && writePosition == o.writePosition
               && sameBits (spawnPhase, o.spawnPhase) && sameBits (smoothLeft, o.smoothLeft) && sameBits (smoothRight, o.smoothRight)
               && sameBits (heldLeft, o.heldLeft) && sameBits (heldRight, o.heldRight) && holdCounter == o.holdCounter
               && ages == o.ages && nextRandom == o.nextRandom;
    }

    std::array<std::vector<float>, 2> ring;
    int writePosition;
    float spawnPhase, smoothLeft, smoothRight, heldLeft, heldRight;
    int holdCounter;
    int nextRandom;
    std::array<int, ScatterEngine::maximumGrains> ages {};
};
} // namespace

//==============================================================================
TEST (ScatterEngine, PitchMovesInWholeOctavesRoundingHalvesAwayFromUnison)
{
    struct Case
    {
        float pitch, ratio;
    };

    ScatterEngine engine;
    engine.prepare (44100.0, 512);

    for (const auto& [pitch, ratio] : { Case { 0.0f, 0.25f },
                                        Case { 12.5f, 0.25f }, // −1.5 octaves rounds to −2
                                        Case { 25.0f, 0.5f },
                                        Case { 37.5f, 0.5f }, // −0.5 rounds to −1, not to 0
                                        Case { 37.6f, 1.0f },
                                        Case { 50.0f, 1.0f },
                                        Case { 62.4f, 1.0f },
                                        Case { 62.5f, 2.0f }, // +0.5 rounds to +1
                                        Case { 87.5f, 4.0f },
                                        Case { 100.0f, 4.0f },
                                        Case { 250.0f, 4.0f },
                                        Case { notANumber, 0.25f } })
    {
        engine.setParameters (50.0f, 50.0f, 0.0f, pitch, 0.0f, 0.0f, 50.0f);
        EXPECT_EQ (engine.pitchRatio, ratio) << "pitch " << pitch;
    }
}

TEST (ScatterEngine, ParametersMapToTheirRanges)
{
    struct Case
    {
        const char* what;
        Parameters parameters;
        float (*read) (const ScatterEngine&);
        double expected;
    };

    constexpr double rate = 44100.0;

    const Case cases[] = {
        { "grain size 0 is 25 ms", { 0, 0, 0, 50, 0, 0, 50 }, [] (const ScatterEngine& e)
          { return e.freeLength; },
          0.025 * rate },
        { "grain size 100 is 650 ms", { 100, 0, 0, 50, 0, 0, 50 }, [] (const ScatterEngine& e)
          { return e.freeLength; },
          0.65 * rate },
        { "density 0 is 4 per second", { 0, 0, 0, 50, 0, 0, 50 }, [] (const ScatterEngine& e)
          { return e.freeInterval; },
          rate / 4.0 },
        { "density 100 is 64 per second", { 0, 100, 0, 50, 0, 0, 50 }, [] (const ScatterEngine& e)
          { return e.freeInterval; },
          rate / 64.0 },
        { "spray", { 0, 0, 35, 50, 0, 0, 50 }, [] (const ScatterEngine& e)
          { return e.spray; },
          0.35 },
        { "formant 0 smoothing", { 0, 0, 0, 50, 0, 0, 50 }, [] (const ScatterEngine& e)
          { return e.smoothing; },
          0.8 },
        { "formant 100 smoothing", { 0, 0, 0, 50, 100, 0, 50 }, [] (const ScatterEngine& e)
          { return e.smoothing; },
          0.93 },
        { "formant 0 sync share", { 0, 0, 0, 50, 0, 0, 50 }, [] (const ScatterEngine& e)
          { return e.syncAmount; },
          0.18 },
        { "formant 100 sync share", { 0, 0, 0, 50, 100, 0, 50 }, [] (const ScatterEngine& e)
          { return e.syncAmount; },
          0.42 },
        // 180 ms and 20 ms, truncated: the float seconds 0.18f and 0.02f lie just below the decimals.
        { "rupture 0 holds 180 ms", { 0, 0, 0, 50, 0, 0, 50 }, [] (const ScatterEngine& e)
          { return static_cast<float> (e.holdLength); },
          7937.0 },
        { "rupture 100 holds 20 ms", { 0, 0, 0, 50, 0, 100, 50 }, [] (const ScatterEngine& e)
          { return static_cast<float> (e.holdLength); },
          881.0 },
        { "rupture above 100 clamps", { 0, 0, 0, 50, 0, 400, 50 }, [] (const ScatterEngine& e)
          { return e.ruptureAmount; },
          1.0 },
        { "mix 0 wet", { 0, 0, 0, 50, 0, 0, 0 }, [] (const ScatterEngine& e)
          { return e.wet; },
          0.0 },
        { "mix 0 dry", { 0, 0, 0, 50, 0, 0, 0 }, [] (const ScatterEngine& e)
          { return e.dry; },
          1.0 },
        { "mix 100 wet", { 0, 0, 0, 50, 0, 0, 100 }, [] (const ScatterEngine& e)
          { return e.wet; },
          0.95 },
        { "mix 100 dry", { 0, 0, 0, 50, 0, 0, 100 }, [] (const ScatterEngine& e)
          { return e.dry; },
          1.0 - 0.88 * 0.95 },
        { "mix NaN is 0", { 0, 0, 0, 50, 0, 0, notANumber }, [] (const ScatterEngine& e)
          { return e.wet; },
          0.0 },
    };

    for (const auto& c : cases)
    {
        ScatterEngine engine;
        engine.prepare (rate, 512);
        apply (engine, c.parameters);
        EXPECT_NEAR (c.read (engine), c.expected, 1.0e-5 * std::max (1.0, std::abs (c.expected))) << c.what;
    }
}

TEST (ScatterEngine, LengthsAndIntervalsBlendTowardBeatDivisions)
{
    struct Case
    {
        const char* what;
        double rate, bpm;
        float grainSize, density, formant;
        double syncedLength, grainLength, syncedInterval, spawnInterval;
    };

    const Case cases[] = {
        // A beat is 22050 samples; 650 ms is 1.3 beats, snapped to one beat; 250 ms is half a beat.
        { "120 bpm, longest grains, formant 0", 44100.0, 120.0, 100.0f, 0.0f, 0.0f, 22050.0, 0.18 * 22050.0 + 0.82 * 28665.0, 11025.0, 11025.0 },
        // 25 ms is 0.05 beat, snapped to 1/8; 64 per second is 1/32 beat, snapped to 1/16.
        { "120 bpm, shortest and densest, formant 100", 44100.0, 120.0, 0.0f, 100.0f, 100.0f, 2756.25, 0.42 * 2756.25 + 0.58 * 1102.5, 1378.125, 0.42 * 1378.125 + 0.58 * 689.0625 },
        // A beat is 48000 samples; 650 ms is 0.65 beat, nearer to 1/2 than to 1.
        { "60 bpm at 48 kHz", 48000.0, 60.0, 100.0f, 0.0f, 0.0f, 24000.0, 0.18 * 24000.0 + 0.82 * 31200.0, 12000.0, 12000.0 },
    };

    for (const auto& c : cases)
    {
        ScatterEngine engine;
        engine.prepare (c.rate, 512);
        engine.setTempo (c.bpm);
        engine.setParameters (c.grainSize, c.density, 0.0f, 50.0f, c.formant, 0.0f, 50.0f);

        EXPECT_NEAR (engine.syncedLength, c.syncedLength, 1.0e-5 * c.syncedLength) << c.what;
        EXPECT_NEAR (engine.grainLength, c.grainLength, 1.0e-5 * c.grainLength) << c.what;
        EXPECT_NEAR (engine.syncedInterval, c.syncedInterval, 1.0e-5 * c.syncedInterval) << c.what;
        EXPECT_NEAR (engine.spawnInterval, c.spawnInterval, 1.0e-5 * c.spawnInterval) << c.what;
    }
}

TEST (ScatterEngine, UnusableTempoKeepsTheStoredOneButStillRetunes)
{
    for (const auto tempo : { 0.0, -90.0, static_cast<double> (infinity), -static_cast<double> (infinity), static_cast<double> (notANumber) })
    {
        ScatterEngine engine;
        engine.prepare (44100.0, 512);
        engine.setTempo (120.0);
        engine.setParameters (100.0f, 0.0f, 0.0f, 50.0f, 0.0f, 0.0f, 50.0f);

        // Half a beat now; a retune from the stored 120 bpm snaps it to exactly half a beat.
        engine.freeLength = 11000.0f;
        engine.setTempo (tempo);

        EXPECT_EQ (engine.bpm, 120.0) << "tempo " << tempo;
        EXPECT_FLOAT_EQ (engine.syncedLength, 11025.0f) << "tempo " << tempo;
        EXPECT_FLOAT_EQ (engine.grainLength, 0.18f * 11025.0f + 0.82f * 11000.0f) << "tempo " << tempo;
    }
}

TEST (ScatterEngine, AbsurdButFiniteTempiStaySafe)
{
    for (const auto tempo : { 1.0e-9, 1.0e-300, 1.0e9, 1.0e300 })
    {
        auto engine = makeEngine (44100.0, { 100, 100, 100, 100, 100, 100, 100 }, tempo);
        auto buffer = makeNoise (2, 4096, 7);
        processInBlocks (*engine, buffer);

        EXPECT_EQ (engine->bpm, tempo);
        EXPECT_LE (peakOrInfinity (buffer), 1.0f) << "tempo " << tempo;

        for (const auto& grain : engine->grains)
        {
            if (grain.active)
            {
                EXPECT_LE (grain.duration, engine->ringLength - 2) << "tempo " << tempo;
            }
        }
    }
}

//==============================================================================
TEST (ScatterEngine, LeavesBufferAndStateAloneWhenItMustNotRun)
{
    struct Case
    {
        const char* what;
        void (*setUp) (ScatterEngine&);
        int numSamples;
    };

    const Case cases[] = {
        { "disabled", [] (ScatterEngine& e)
          { e.enabled = false; },
          512 },
        { "mix 0", [] (ScatterEngine& e)
          { e.setParameters (40, 55, 35, 62.5f, 45, 30, 0); },
          512 },
        { "zero samples", [] (ScatterEngine&) {}, 0 },
    };

    for (const auto& c : cases)
    {
        auto engine = makeEngine (44100.0);
        auto warmUp = makeNoise (2, 3000, 1);
        processInBlocks (*engine, warmUp); // state worth protecting: grains, body, a written ring

        c.setUp (*engine);
        const Snapshot before (*engine);

        auto buffer = makeNoise (2, c.numSamples, 2);
        const auto input = buffer;
        engine->process (buffer);

        EXPECT_TRUE (sameBuffer (buffer, input)) << c.what;
        EXPECT_TRUE (Snapshot (*engine) == before) << c.what;
    }

    // Never prepared: no ring to record into.
    ScatterEngine unprepared;
    unprepared.enabled = true;
    unprepared.setParameters (40, 55, 35, 62.5f, 45, 30, 100);
    auto buffer = makeNoise (2, 512, 3);
    const auto input = buffer;
    unprepared.process (buffer);
    EXPECT_TRUE (sameBuffer (buffer, input));
}

TEST (ScatterEngine, ProcessesOnlyTheFirstTwoChannels)
{
    constexpr int numSamples = 6000;
    const auto stereoInput = makeNoise (2, numSamples, 11);

    auto stereoEngine = makeEngine (44100.0);
    auto stereo = stereoInput;
    processInBlocks (*stereoEngine, stereo);

    // Mono: the right sum reads channel 0's ring, so channel 0 comes out as the left channel of
    // a stereo run fed the same signal on both sides; the second ring is never written.
    {
        auto dualEngine = makeEngine (44100.0);
        juce::AudioBuffer<float> dual (2, numSamples);
        dual.copyFrom (0, 0, stereoInput, 0, 0, numSamples);
        dual.copyFrom (1, 0, stereoInput, 0, 0, numSamples);
        processInBlocks (*dualEngine, dual);

        auto monoEngine = makeEngine (44100.0);
        juce::AudioBuffer<float> mono (1, numSamples);
        mono.copyFrom (0, 0, stereoInput, 0, 0, numSamples);
        processInBlocks (*monoEngine, mono);

        EXPECT_TRUE (sameChannel (mono, dual, 0));
        EXPECT_FALSE (sameChannel (mono, stereoInput, 0)) << "mono input was not processed";
        EXPECT_TRUE (ringIsSilent (*monoEngine, 1));
    }

    // Four channels: 0 and 1 as in stereo, 2 and 3 untouched.
    {
        auto quadEngine = makeEngine (44100.0);
        auto quad = makeNoise (4, numSamples, 12);
        quad.copyFrom (0, 0, stereoInput, 0, 0, numSamples);
        quad.copyFrom (1, 0, stereoInput, 1, 0, numSamples);
        const auto quadInput = quad;
        processInBlocks (*quadEngine, quad);

        EXPECT_TRUE (sameChannel (quad, stereo, 0));
        EXPECT_TRUE (sameChannel (quad, stereo, 1));
        EXPECT_TRUE (sameChannel (quad, quadInput, 2));
        EXPECT_TRUE (sameChannel (quad, quadInput, 3));
    }
}

//==============================================================================
TEST (ScatterEngine, ReadJustBelowZeroWrapsInsideTheRing)
{
    ScatterEngine engine;
    engine.prepare (44100.0, 512);
    ASSERT_EQ (engine.ringLength, 176400);

    auto& ring = engine.ring[0];
    ring.front() = 0.25f;
    ring.back() = 0.75f;

    // −0.004 + 176400 rounds to exactly 176400 in float: one past the ring.
    const auto justBelowZero = 0.996f - 1.0f;
    const auto value = engine.readInterpolated (0, justBelowZero);
    EXPECT_GE (value, 0.25f);
    EXPECT_LE (value, 0.26f);

    for (const auto position : { notANumber, infinity, -infinity })
        EXPECT_EQ (engine.readInterpolated (0, position), 0.25f) << "position " << position;

    EXPECT_FLOAT_EQ (engine.readInterpolated (0, 176399.5f), 0.5f * (0.75f + 0.25f));
    EXPECT_FLOAT_EQ (engine.readInterpolated (0, -0.5f), 0.5f * (0.75f + 0.25f));
}

TEST (ScatterEngine, ReversedGrainStepsAcrossZeroIntoTheRing)
{
    auto engine = makeEngine (44100.0, { 40, 0, 0, 50, 0, 0, 100 });
    engine->spawnInterval = 1.0e9f; // no new grains

    auto& grain = engine->grains[0];
    grain = { true, 0.996f, -1.0f, 4000, 2000, 1.0f, 1.0f, 1.0f };

    juce::AudioBuffer<float> buffer (2, 1);
    buffer.clear();
    engine->process (buffer);

    EXPECT_GE (grain.readPosition, 0.0f);
    EXPECT_LT (grain.readPosition, static_cast<float> (engine->ringLength));
    EXPECT_EQ (grain.age, 2001);
}

TEST (ScatterEngine, GrainLengthsStayWithinTheRing)
{
    struct Case
    {
        const char* what;
        float grainLength, pitch;
        int expectedForward, expectedReversed; // 0: the limit is computed below
    };

    constexpr double rate = 44100.0;

    for (const auto& c : { Case { "shortest grains", 0.0f, 50.0f, -1, -1 },
                           Case { "endless grains, unison", 1.0e12f, 50.0f, 0, 0 },
                           Case { "endless grains, two octaves up", 1.0e12f, 100.0f, 0, 0 } })
    {
        auto engine = makeEngine (rate, { 50, 50, 100, c.pitch, 100, 100, 100 });
        engine->grainLength = c.grainLength;
        engine->spawnInterval = 1.0f; // one spawn per sample until the pool is full

        const auto shortest = 2 * engine->fadeLength + 1;
        const auto forwardLimit = static_cast<int> (static_cast<float> (engine->ringLength - engine->fadeLength - 2) / engine->pitchRatio);
        const auto expectedForward = c.expectedForward < 0 ? shortest : forwardLimit;
        const auto expectedReversed = c.expectedReversed < 0 ? shortest : engine->ringLength - 2;

        juce::AudioBuffer<float> buffer (2, ScatterEngine::maximumGrains);
        buffer.clear();
        engine->process (buffer);

        int forward = 0, reversed = 0;

        for (const auto& grain : engine->grains)
        {
            ASSERT_TRUE (grain.active) << c.what;
            const auto expected = grain.step > 0.0f ? expectedForward : expectedReversed;
            EXPECT_EQ (grain.duration, expected) << c.what;
            ++(grain.step > 0.0f ? forward : reversed);
        }

        EXPECT_GT (forward, 0) << c.what;
        EXPECT_GT (reversed, 0) << c.what;
    }
}

TEST (ScatterEngine, FullPoolSkipsTheSpawnButTheClockStillWraps)
{
    auto engine = makeEngine (44100.0);

    for (auto& grain : engine->grains)
        grain = { true, 100.0f, 1.0f, 50000, 1000, 1.0f, 1.0f, 1.0f };

    engine->spawnInterval = 100.0f;
    engine->spawnPhase = 99.5f;
    const auto randomBefore = juce::Random (engine->random).nextInt();

    juce::AudioBuffer<float> buffer (2, 1);
    buffer.clear();
    engine->process (buffer);

    EXPECT_FLOAT_EQ (engine->spawnPhase, 0.5f);
    EXPECT_EQ (juce::Random (engine->random).nextInt(), randomBefore) << "a skipped spawn draws nothing";

    for (const auto& grain : engine->grains)
    {
        EXPECT_TRUE (grain.active);
        EXPECT_EQ (grain.age, 1001);
    }
}

TEST (ScatterEngine, WithoutGrainsTheBodyDecaysUnderTheDrySignal)
{
    auto engine = makeEngine (44100.0, { 50, 0, 0, 50, 60, 0, 80 });
    engine->spawnInterval = 1.0e9f; // no grains
    engine->smoothLeft = 0.5f;
    engine->smoothRight = -0.25f;

    constexpr int numSamples = 64;
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        buffer.setSample (0, i, 0.1f);
        buffer.setSample (1, i, -0.2f);
    }

    engine->process (buffer);

    const auto body = 0.22f + 0.42f * engine->formant;
    auto left = 0.5f;
    auto right = -0.25f;

    for (int i = 0; i < numSamples; ++i)
    {
        left *= engine->smoothing;
        right *= engine->smoothing;
        EXPECT_NEAR (buffer.getSample (0, i), engine->dry * 0.1f + engine->wet * 0.93f * std::tanh (1.08f * left * body), 2.0e-6f) << i;
        EXPECT_NEAR (buffer.getSample (1, i), engine->dry * -0.2f + engine->wet * 0.93f * std::tanh (1.08f * right * body), 2.0e-6f) << i;
    }
}

TEST (ScatterEngine, OneGrainPlaysItsWindowedPannedStretch)
{
    constexpr double rate = 44100.0;
    constexpr int duration = 2000;
    auto engine = makeEngine (rate, { 50, 0, 0, 50, 50, 0, 100 });
    engine->spawnInterval = 1.0e9f; // only the grain below

    // The grain reads ahead of the write head, so the recorded silence never reaches it.
    std::fill (engine->ring[0].begin(), engine->ring[0].end(), 0.5f);
    std::fill (engine->ring[1].begin(), engine->ring[1].end(), -0.25f);
    engine->grains[0] = { true, 1000.0f, 1.0f, duration, 0, 0.8f, 1.1f, 0.7f };

    juce::AudioBuffer<float> buffer (2, duration + 10);
    buffer.clear();
    engine->process (buffer);
    EXPECT_FALSE (engine->grains[0].active);

    const auto fade = static_cast<double> (engine->fadeLength);
    const auto body = 0.22 + 0.42 * static_cast<double> (engine->formant);
    const auto smoothing = static_cast<double> (engine->smoothing);
    const auto wet = static_cast<double> (engine->wet);
    const auto pi = std::acos (-1.0);
    double smoothLeft = 0.0, smoothRight = 0.0;

    for (int n = 0; n < duration + 10; ++n)
    {
        auto w = 0.0;

        if (n < duration)
        {
            w = 0.5 * (1.0 - std::cos (2.0 * pi * n / duration));

            if (n < fade)
                w *= n / fade;
            else if (n > duration - fade)
                w *= (duration - n) / fade;
        }

        const auto sumLeft = 0.5 * w * 0.8 * 1.1;
        const auto sumRight = -0.25 * w * 0.8 * 0.7;
        smoothLeft = smoothing * smoothLeft + (1.0 - smoothing) * sumLeft;
        smoothRight = smoothing * smoothRight + (1.0 - smoothing) * sumRight;

        const auto left = wet * 0.93 * std::tanh (1.08 * (smoothLeft * body + 0.84 * sumLeft));
        const auto right = wet * 0.93 * std::tanh (1.08 * (smoothRight * body + 0.84 * sumRight));
        ASSERT_NEAR (buffer.getSample (0, n), left, 2.0e-6) << n;
        ASSERT_NEAR (buffer.getSample (1, n), right, 2.0e-6) << n;
    }
}

TEST (ScatterEngine, StutterHoldRunsOnlyAboveOnePercentRupture)
{
    struct Case
    {
        float rupture;
        bool holds;
    };

    for (const auto& [rupture, holds] : { Case { 0.0f, false }, Case { 1.0f, false }, Case { 1.5f, true }, Case { 100.0f, true } })
    {
        auto engine = makeEngine (44100.0, { 40, 60, 30, 50, 30, rupture, 80 });
        auto buffer = makeNoise (2, 1000, 21);
        engine->process (buffer);

        if (holds)
        {
            EXPECT_EQ (engine->holdCounter, engine->holdLength - 999 % engine->holdLength) << "rupture " << rupture;
        }
        else
        {
            EXPECT_EQ (engine->holdCounter, 0) << "rupture " << rupture;
            EXPECT_EQ (engine->heldLeft, 0.0f) << "rupture " << rupture;
        }
    }
}

TEST (ScatterEngine, NonFiniteInputIsTreatedAsSilence)
{
    auto withBadSamples = makeEngine (44100.0, { 60, 80, 50, 50, 80, 50, 100 });
    auto clean = makeEngine (44100.0, { 60, 80, 50, 50, 80, 50, 100 });

    auto buffer = makeNoise (2, 8192, 31);
    auto reference = buffer;
    const float badSamples[] = { notANumber, infinity, -infinity };

    for (int i = 0; i < 30; ++i)
    {
        buffer.setSample (i % 2, 100 + 200 * i, badSamples[i % 3]);
        reference.setSample (i % 2, 100 + 200 * i, 0.0f);
    }

    processInBlocks (*withBadSamples, buffer);
    processInBlocks (*clean, reference);

    EXPECT_TRUE (sameBuffer (buffer, reference));
    EXPECT_TRUE (std::isfinite (withBadSamples->smoothLeft) && std::isfinite (withBadSamples->smoothRight));
}

//==============================================================================
TEST (ScatterEngine, SeededRandomSettingsStayBoundedAndSilenceDecays)
{
    juce::Random settings (20240611);

    for (int run = 0; run < 6; ++run)
    {
        const double rates[] = { 22050.0, 44100.0, 48000.0 };
        const auto rate = rates[settings.nextInt (3)];
        const auto bpm = 40.0 + 200.0 * settings.nextDouble();

        Parameters p {};

        for (auto& value : p)
            value = 100.0f * settings.nextFloat();

        auto engine = makeEngine (rate, p, bpm);
        const auto what = "run " + std::to_string (run);

        // Noise: every sample finite and within dry · |x| plus the soft clip's bound.
        const auto numNoise = static_cast<int> (rate);
        auto noise = makeNoise (2, numNoise, 100 + run, 0.9f);
        const auto input = noise;
        processInBlocks (*engine, noise);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numNoise; ++i)
            {
                const auto bound = engine->dry * std::abs (input.getSample (c, i)) + engine->wet * 0.93f + 1.0e-6f;
                ASSERT_LE (std::abs (noise.getSample (c, i)), bound) << what << ", channel " << c << ", sample " << i;
            }

        // Silence: once the rings hold only silence, the body and the hold die away.
        const auto numSilence = static_cast<int> (4.6 * rate);
        juce::AudioBuffer<float> silence (2, numSilence);
        silence.clear();
        processInBlocks (*engine, silence);

        ASSERT_TRUE (std::isfinite (peakOrInfinity (silence))) << what;
        juce::AudioBuffer<float> tail (silence.getArrayOfWritePointers(), 2, numSilence - 512, 512);
        EXPECT_LT (peakOrInfinity (tail), 1.0e-6f) << what;
    }
}

TEST (ScatterEngine, ResetClearsWhatWasWrittenAndReplaysLikeAFreshEngine)
{
    // A short run leaves most of the ring untouched since the last reset; a run past the ring's
    // length has written all of it. Either way the next run must match a fresh engine's.
    for (const auto numWritten : { 1000, 200000 })
    {
        auto used = makeEngine (44100.0);
        auto warmUp = makeNoise (2, numWritten, 41);
        processInBlocks (*used, warmUp);

        used->reset();
        EXPECT_TRUE (ringIsSilent (*used, 0) && ringIsSilent (*used, 1)) << numWritten;
        used->reset(); // nothing written since: must change nothing

        auto fresh = makeEngine (44100.0);
        used->seedRandom (grainSeed);

        auto a = makeNoise (2, 20000, 42);
        auto b = a;
        processInBlocks (*used, a);
        processInBlocks (*fresh, b);

        EXPECT_TRUE (sameBuffer (a, b)) << numWritten;
    }
}

TEST (ScatterEngine, AudioThreadCallsNeverAllocate)
{
    auto engine = makeEngine (48000.0, { 100, 100, 100, 100, 100, 100, 100 });
    auto buffer = makeNoise (2, 512, 51);

    const kalmor::test::AllocationProbe probe;

    for (int block = 0; block < 50; ++block)
    {
        engine->setParameters (100, 100, 100, 100, 100, 100, 100);
        engine->setTempo (90.0 + block);
        engine->process (buffer);
    }

    engine->reset();
    engine->reset();

    EXPECT_EQ (probe.count(), 0);
}
