#include "engines/MirrorEngine.h"
#include "engines/EngineTestUtils.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

using kalmor::test::makeNoise;
using kalmor::test::peakOrInfinity;
using kalmor::test::sameBits;
using kalmor::test::sameBuffer;
using kalmor::test::sameChannel;

namespace
{
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

/** Space, decay, shimmer, reverse, mix on the 0..100 scale. */
using Parameters = std::array<float, 5>;

constexpr Parameters typical { 45.0f, 55.0f, 40.0f, 35.0f, 60.0f };

void apply (MirrorEngine& engine, const Parameters& p)
{
    engine.setParameters (p[0], p[1], p[2], p[3], p[4]);
}

/** A prepared, enabled engine. Heap-held: the histories are large. */
std::unique_ptr<MirrorEngine> makeEngine (double rate, const Parameters& p = typical, double bpm = 120.0)
{
    auto engine = std::make_unique<MirrorEngine>();
    engine->prepare (rate, 512);
    engine->setTempo (bpm);
    apply (*engine, p);
    engine->enabled = true;
    return engine;
}

void processInBlocks (MirrorEngine& engine, juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain = nullptr, int blockSize = 512)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);

        if (sidechain != nullptr)
        {
            juce::AudioBuffer<float> side (const_cast<float* const*> (sidechain->getArrayOfReadPointers()), sidechain->getNumChannels(), start, length);
            engine.process (block, &side);
        }
        else
        {
            engine.process (block, nullptr);
        }
    }
}

bool isSilent (const std::vector<float>& samples)
{
    return std::all_of (samples.begin(), samples.end(), [] (float s)
                        { return std::fpclassify (s) == FP_ZERO; });
}

bool sameSamples (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), sizeof (float) * a.size()) == 0;
}

bool tankIsSilent (const MirrorEngine& engine, int channel)
{
    const auto c = static_cast<size_t> (channel);
    return std::all_of (engine.combs[c].begin(), engine.combs[c].end(), [] (const auto& line)
                        { return isSilent (line.buffer); })
           && std::all_of (engine.allpasses[c].begin(), engine.allpasses[c].end(), [] (const auto& line)
                           { return isSilent (line.buffer); });
}

/** Everything in the engine that a process call may change, to compare before and after. */
struct Snapshot
{
    explicit Snapshot (const MirrorEngine& e)
        : history (e.reverseBuffer), combs (e.combs), allpasses (e.allpasses), writePosition (e.writePosition), windowPosition (e.windowPosition), lfoPhase (e.lfoPhase)
    {
        for (size_t c = 0; c < 2; ++c)
            followers[c] = { e.lowTone[c], e.preLow[c], e.bassTrack[c], e.tankTone[c], e.reverseSmooth[c], e.slowTone[c], e.inputLevel[c], e.highTone[c], e.duckEnvelope[c], e.smoothedDuckGain[c] };
    }

    bool operator== (const Snapshot& o) const
    {
        for (size_t c = 0; c < 2; ++c)
        {
            if (! sameSamples (history[c], o.history[c]))
                return false;

            for (size_t j = 0; j < combs[c].size(); ++j)
                if (! sameSamples (combs[c][j].buffer, o.combs[c][j].buffer) || combs[c][j].index != o.combs[c][j].index)
                    return false;

            for (size_t j = 0; j < allpasses[c].size(); ++j)
                if (! sameSamples (allpasses[c][j].buffer, o.allpasses[c][j].buffer) || allpasses[c][j].index != o.allpasses[c][j].index)
                    return false;
        }

        return writePosition == o.writePosition && windowPosition == o.windowPosition && sameBits (lfoPhase, o.lfoPhase) && sameBits (followers, o.followers);
    }

    std::array<std::vector<float>, 2> history;
    decltype (MirrorEngine::combs) combs;
    decltype (MirrorEngine::allpasses) allpasses;
    int writePosition, windowPosition;
    double lfoPhase;
    std::array<std::array<float, 10>, 2> followers {};
};
} // namespace

//==============================================================================
TEST (MirrorEngine, ParametersMapToTheirRanges)
{
    struct Case
    {
        const char* what;
        Parameters parameters;
        float (*read) (const MirrorEngine&);
        double expected;
    };

    const Case cases[] = {
        { "mix 0 wet", { 50, 50, 50, 50, 0 }, [] (const MirrorEngine& e)
          { return e.wet; },
          0.0 },
        { "mix 0 dry", { 50, 50, 50, 50, 0 }, [] (const MirrorEngine& e)
          { return e.dry; },
          1.0 },
        { "mix 100 wet", { 50, 50, 50, 50, 100 }, [] (const MirrorEngine& e)
          { return e.wet; },
          0.8 },
        { "mix 100 dry", { 50, 50, 50, 50, 100 }, [] (const MirrorEngine& e)
          { return e.dry; },
          0.896 },
        { "mix NaN is 0", { 50, 50, 50, 50, notANumber }, [] (const MirrorEngine& e)
          { return e.wet; },
          0.0 },
        { "decay 0 feedback", { 50, 0, 50, 50, 50 }, [] (const MirrorEngine& e)
          { return e.combFeedback; },
          0.8 },
        { "decay 100 feedback", { 50, 100, 50, 50, 50 }, [] (const MirrorEngine& e)
          { return e.combFeedback; },
          0.972 },
        { "decay above 100 clamps", { 50, 500, 50, 50, 50 }, [] (const MirrorEngine& e)
          { return e.combFeedback; },
          0.972 },
        { "bloom from shimmer and reverse", { 0, 0, 50, 50, 50 }, [] (const MirrorEngine& e)
          { return e.bloom; },
          0.5 },
        { "spread at rest", { 0, 0, 0, 0, 50 }, [] (const MirrorEngine& e)
          { return e.spread; },
          0.24 },
        { "spread saturates", { 100, 0, 100, 100, 50 }, [] (const MirrorEngine& e)
          { return e.spread; },
          1.0 },
        { "width at space 100", { 100, 0, 0, 0, 50 }, [] (const MirrorEngine& e)
          { return e.width; },
          1.08 + 0.42 + 0.18 * 0.66 },
        { "width clamps to 1.66", { 100, 0, 100, 100, 50 }, [] (const MirrorEngine& e)
          { return e.width; },
          1.66 },
        { "reverse mix", { 0, 0, 0, 100, 50 }, [] (const MirrorEngine& e)
          { return e.reverseMix; },
          0.78 },
        { "harmonic gain", { 0, 100, 100, 0, 50 }, [] (const MirrorEngine& e)
          { return e.harmonicGain; },
          0.62 + 0.52 * 0.62 + 0.12 },
        { "bloom gain", { 0, 100, 100, 100, 50 }, [] (const MirrorEngine& e)
          { return e.bloomGain; },
          1.21 },
        { "duck depth at rest", { 0, 0, 0, 0, 0 }, [] (const MirrorEngine& e)
          { return e.duckDepth; },
          0.58 },
        { "duck depth clamps to 0.86", { 0, 100, 0, 0, 100 }, [] (const MirrorEngine& e)
          { return e.duckDepth; },
          0.86 },
    };

    for (const auto& c : cases)
    {
        MirrorEngine engine;
        engine.prepare (44100.0, 512);
        apply (engine, c.parameters);
        EXPECT_NEAR (c.read (engine), c.expected, 1.0e-6) << c.what;
    }
}

TEST (MirrorEngine, CombFeedbackIsWrittenIntoEveryComb)
{
    MirrorEngine engine;
    engine.prepare (44100.0, 512);

    for (const auto& channelCombs : engine.combs)
        for (const auto& comb : channelCombs)
            EXPECT_EQ (comb.feedback, 0.72f);

    engine.setParameters (50.0f, 100.0f, 0.0f, 0.0f, 50.0f);

    for (const auto& channelCombs : engine.combs)
        for (const auto& comb : channelCombs)
            EXPECT_EQ (comb.feedback, engine.combFeedback);
}

TEST (MirrorEngine, QuantisingStartsOnlyAboveHalfBloom)
{
    struct Case
    {
        float shimmer, reverse;
        bool quantises;
    };

    for (const auto& [shimmer, reverse, quantises] : { Case { 0.0f, 0.0f, false },
                                                       Case { 0.0f, 100.0f, false }, // bloom 0.38
                                                       Case { 60.0f, 30.0f, false }, // bloom 0.486
                                                       Case { 60.0f, 40.0f, true }, // bloom 0.524
                                                       Case { 100.0f, 0.0f, true } })
    {
        MirrorEngine engine;
        engine.prepare (44100.0, 512);
        engine.setParameters (50.0f, 50.0f, shimmer, reverse, 50.0f);
        EXPECT_EQ (engine.quantiseAmount > 0.001f, quantises) << "shimmer " << shimmer << ", reverse " << reverse;

        const auto steps = 120.0f - 86.0f * engine.quantiseAmount;
        const auto x = -2.7f / steps;
        const auto expected = quantises ? engine.quantiseAmount * -3.0f / steps + (1.0f - engine.quantiseAmount) * x : x;
        EXPECT_FLOAT_EQ (engine.quantise (x), expected);
    }
}

TEST (MirrorEngine, ReverseWindowFollowsSpaceAndTheRate)
{
    struct Case
    {
        double rate;
        float space;
        int fadeLength, windowLength, reverseOffset;
    };

    // 70 ms fade; window 1.1 s to 3.2 s, offset 1.45 s to 3.65 s, truncated. At space 100 the
    // float 1.1f + 2.1f falls just below 3.2, one sample short of 3.2 s.
    for (const auto& c : { Case { 44100.0, 0.0f, 3087, 48510, 63945 },
                           Case { 44100.0, 100.0f, 3087, 141119, 160965 },
                           Case { 48000.0, 0.0f, 3360, 52800, 69600 },
                           Case { 48000.0, 100.0f, 3360, 153599, 175200 } })
    {
        MirrorEngine engine;
        engine.prepare (c.rate, 512);
        engine.setParameters (c.space, 50.0f, 0.0f, 0.0f, 50.0f);

        EXPECT_EQ (engine.fadeLength, c.fadeLength) << c.rate << " Hz, space " << c.space;
        EXPECT_EQ (engine.windowLength, c.windowLength) << c.rate << " Hz, space " << c.space;
        EXPECT_EQ (engine.reverseOffset, c.reverseOffset) << c.rate << " Hz, space " << c.space;

        // A window reaches back reverseOffset + windowLength − 1 samples by its last sample.
        for (const auto& history : engine.reverseBuffer)
            EXPECT_GE (static_cast<int> (history.size()), c.reverseOffset + c.windowLength) << c.rate << " Hz";
    }
}

TEST (MirrorEngine, DuckingFollowsTenMillisecondsAndOneBeat)
{
    struct Case
    {
        double tempo, expectedBpm, releaseBeatBpm;
    };

    constexpr double rate = 44100.0;
    const auto settle = std::log (0.05);

    for (const auto& c : {
             Case { 120.0, 120.0, 120.0 },
             Case { 10.0, 10.0, 20.0 }, // slowest release: one beat at 20 bpm
             Case { 400.0, 400.0, 300.0 } // fastest release: one beat at 300 bpm
         })
    {
        MirrorEngine engine;
        engine.prepare (rate, 512);
        engine.setTempo (c.tempo);

        EXPECT_EQ (engine.bpm, c.expectedBpm);
        EXPECT_FLOAT_EQ (engine.attackCoefficient, static_cast<float> (std::exp (settle / (0.01 * rate))));
        EXPECT_FLOAT_EQ (engine.releaseCoefficient, static_cast<float> (std::exp (settle / (60.0 / c.releaseBeatBpm * rate)))) << c.tempo;
    }

    // An unusable tempo keeps the stored one but the coefficients are still recomputed from it.
    for (const auto tempo : { 0.0, -60.0, static_cast<double> (infinity), static_cast<double> (notANumber) })
    {
        MirrorEngine engine;
        engine.prepare (rate, 512);
        engine.setTempo (90.0);
        engine.releaseCoefficient = 0.0f;
        engine.attackCoefficient = 0.0f;
        engine.setTempo (tempo);

        EXPECT_EQ (engine.bpm, 90.0) << tempo;
        EXPECT_FLOAT_EQ (engine.releaseCoefficient, static_cast<float> (std::exp (settle / (60.0 / 90.0 * rate)))) << tempo;
        EXPECT_GT (engine.attackCoefficient, 0.0f) << tempo;
    }
}

//==============================================================================
TEST (MirrorEngine, LeavesBufferAndStateAloneWhenItMustNotRun)
{
    struct Case
    {
        const char* what;
        void (*setUp) (MirrorEngine&);
        int numSamples;
    };

    const Case cases[] = {
        { "disabled", [] (MirrorEngine& e)
          { e.enabled = false; },
          512 },
        { "mix 0", [] (MirrorEngine& e)
          { e.setParameters (45, 55, 40, 35, 0); },
          512 },
        { "zero samples", [] (MirrorEngine&) {}, 0 },
    };

    for (const auto& c : cases)
    {
        auto engine = makeEngine (44100.0);
        auto warmUp = makeNoise (2, 3000, 1);
        processInBlocks (*engine, warmUp); // state worth protecting: tank, followers, history

        c.setUp (*engine);
        const Snapshot before (*engine);

        auto buffer = makeNoise (2, c.numSamples, 2);
        const auto input = buffer;
        auto sidechain = makeNoise (2, c.numSamples, 3);
        engine->process (buffer, &sidechain);

        EXPECT_TRUE (sameBuffer (buffer, input)) << c.what;
        EXPECT_TRUE (Snapshot (*engine) == before) << c.what;
    }

    MirrorEngine unprepared;
    unprepared.enabled = true;
    unprepared.setParameters (45, 55, 40, 35, 100);
    auto buffer = makeNoise (2, 512, 4);
    const auto input = buffer;
    unprepared.process (buffer, nullptr);
    EXPECT_TRUE (sameBuffer (buffer, input));
}

TEST (MirrorEngine, ProcessesOnlyTheFirstTwoChannels)
{
    constexpr int numSamples = 6000;
    const auto stereoInput = makeNoise (2, numSamples, 11);

    auto stereoEngine = makeEngine (44100.0);
    auto stereo = stereoInput;
    processInBlocks (*stereoEngine, stereo);

    // Mono: only channel 0's tank and history run; the right path reuses the left's.
    {
        auto monoEngine = makeEngine (44100.0);
        juce::AudioBuffer<float> mono (1, numSamples);
        mono.copyFrom (0, 0, stereoInput, 0, 0, numSamples);
        processInBlocks (*monoEngine, mono);

        EXPECT_FALSE (sameChannel (mono, stereoInput, 0)) << "mono input was not processed";
        EXPECT_TRUE (std::isfinite (peakOrInfinity (mono)));
        EXPECT_FALSE (tankIsSilent (*monoEngine, 0));
        EXPECT_TRUE (tankIsSilent (*monoEngine, 1));
        EXPECT_TRUE (isSilent (monoEngine->reverseBuffer[1]));
        EXPECT_EQ (monoEngine->tankTone[1], 0.0f);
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
TEST (MirrorEngine, WithoutAUsableSidechainTheDuckingRecovers)
{
    struct Case
    {
        const char* what;
        int sidechainChannels, sidechainSamples; // −1: no sidechain at all
    };

    constexpr int numSamples = 512;

    for (const auto& c : { Case { "no sidechain", -1, 0 }, Case { "shorter than the block", 2, numSamples - 1 }, Case { "no channels", 0, numSamples } })
    {
        auto engine = makeEngine (44100.0);
        engine->smoothedDuckGain = { 0.5f, 0.3f };

        auto buffer = makeNoise (2, numSamples, 5);
        auto sidechain = makeNoise (std::max (c.sidechainChannels, 0), c.sidechainSamples, 6, 1.0f);
        engine->process (buffer, c.sidechainChannels < 0 ? nullptr : &sidechain);

        const auto remaining = std::pow (0.999, numSamples);
        EXPECT_NEAR (engine->smoothedDuckGain[0], 1.0 - 0.5 * remaining, 1.0e-4) << c.what;
        EXPECT_NEAR (engine->smoothedDuckGain[1], 1.0 - 0.7 * remaining, 1.0e-4) << c.what;
        EXPECT_EQ (engine->duckEnvelope[0], 0.0f) << c.what;
    }
}

TEST (MirrorEngine, SidechainChannelsDuckTheirSide)
{
    struct Case
    {
        const char* what;
        int sidechainChannels;
        float leftLevel, rightLevel;
        bool leftDucked, rightDucked;
    };

    constexpr int numSamples = 4096;

    for (const auto& c : { Case { "mono sidechain ducks both", 1, 0.8f, 0.0f, true, true },
                           Case { "right only", 2, 0.0f, 0.8f, false, true },
                           Case { "left only", 2, 0.8f, 0.0f, true, false } })
    {
        auto engine = makeEngine (44100.0);
        auto buffer = makeNoise (2, numSamples, 7);

        juce::AudioBuffer<float> sidechain (c.sidechainChannels, numSamples);
        sidechain.clear();

        for (int i = 0; i < numSamples; ++i)
        {
            sidechain.setSample (0, i, (i % 2 == 0 ? 1.0f : -1.0f) * c.leftLevel);

            if (c.sidechainChannels > 1)
                sidechain.setSample (1, i, (i % 2 == 0 ? 1.0f : -1.0f) * c.rightLevel);
        }

        processInBlocks (*engine, buffer, &sidechain);

        EXPECT_EQ (engine->smoothedDuckGain[0] < 0.5f, c.leftDucked) << c.what;
        EXPECT_EQ (engine->smoothedDuckGain[1] < 0.5f, c.rightDucked) << c.what;
    }
}

TEST (MirrorEngine, DuckingNeverGoesBelowAQuarter)
{
    MirrorEngine engine;
    engine.prepare (44100.0, 512);
    engine.setParameters (50.0f, 100.0f, 0.0f, 0.0f, 100.0f); // deepest ducking, 0.86
    ASSERT_FLOAT_EQ (engine.duckDepth, 0.86f);

    auto gain = 1.0f;

    for (int i = 0; i < 20000; ++i)
    {
        gain = engine.duckGain (i % 2 == 0 ? 5.0f : -5.0f, 0);
        ASSERT_GE (gain, 0.24f) << i;
    }

    EXPECT_FLOAT_EQ (gain, 0.24f);
    EXPECT_NEAR (engine.smoothedDuckGain[0], 1.0f - 0.86f, 1.0e-3f);
}

//==============================================================================
TEST (MirrorEngine, ShrinkingTheWindowRestartsIt)
{
    constexpr double rate = 8000.0;
    auto engine = makeEngine (rate, { 100, 50, 0, 100, 80 });

    auto buffer = makeNoise (2, 12000, 8);
    processInBlocks (*engine, buffer);
    ASSERT_GT (engine->windowPosition, 9000);

    // Live modulation may shrink the window below the position between any two blocks.
    engine->setParameters (0.0f, 50.0f, 0.0f, 100.0f, 80.0f);
    ASSERT_LT (engine->windowLength, engine->windowPosition);

    for (int block = 0; block < 40; ++block)
    {
        auto more = makeNoise (2, 512, 9 + block);
        engine->process (more, nullptr);
        ASSERT_LT (engine->windowPosition, engine->windowLength) << block;
        ASSERT_LE (peakOrInfinity (more), 0.96f) << block;
    }
}

TEST (MirrorEngine, ReverseWindowPlaysOnlyItsOwnStretchOfHistory)
{
    // At space 100 a window plays, backwards, the input of the stretch that began
    // reverseOffset samples before the window did. Input starts only after the second window's
    // stretch has ended: the second window must stay silent, the third must not.
    constexpr double rate = 8000.0;
    auto engine = makeEngine (rate, { 100, 0, 0, 100, 100 });
    const auto window = engine->windowLength;
    const auto offset = engine->reverseOffset;

    const auto inputStart = 2 * window - offset + 2;
    const auto secondWindowEnd = 2 * window - 2;
    const auto thirdWindowEnd = 3 * window - 2;
    ASSERT_GT (inputStart, 0);

    auto quietestSecond = 0.0f;
    auto loudestThird = 0.0f;

    juce::AudioBuffer<float> sample (2, 1);

    for (int n = 0; n < thirdWindowEnd; ++n)
    {
        const auto x = n >= inputStart ? 0.5f * std::sin (0.37f * static_cast<float> (n)) : 0.0f;
        sample.setSample (0, 0, x);
        sample.setSample (1, 0, x);
        engine->process (sample, nullptr);

        if (n >= window && n < secondWindowEnd)
            quietestSecond = std::max (quietestSecond, std::abs (engine->reverseSmooth[0]));
        else if (n >= secondWindowEnd + 2)
            loudestThird = std::max (loudestThird, std::abs (engine->reverseSmooth[0]));
    }

    EXPECT_EQ (quietestSecond, 0.0f);
    EXPECT_GT (loudestThird, 0.01f);
}

TEST (MirrorEngine, NonFiniteInputIsTreatedAsSilence)
{
    auto withBadSamples = makeEngine (44100.0, { 70, 100, 80, 60, 100 });
    auto clean = makeEngine (44100.0, { 70, 100, 80, 60, 100 });

    auto buffer = makeNoise (2, 8192, 31);
    auto reference = buffer;
    auto sidechain = makeNoise (2, 8192, 32);
    auto cleanSidechain = sidechain;
    const float badSamples[] = { notANumber, infinity, -infinity };

    for (int i = 0; i < 30; ++i)
    {
        buffer.setSample (i % 2, 100 + 200 * i, badSamples[i % 3]);
        reference.setSample (i % 2, 100 + 200 * i, 0.0f);
        sidechain.setSample ((i + 1) % 2, 150 + 200 * i, badSamples[(i + 1) % 3]);
        cleanSidechain.setSample ((i + 1) % 2, 150 + 200 * i, 0.0f);
    }

    processInBlocks (*withBadSamples, buffer, &sidechain);
    processInBlocks (*clean, reference, &cleanSidechain);

    EXPECT_TRUE (sameBuffer (buffer, reference));
    EXPECT_TRUE (std::isfinite (peakOrInfinity (buffer)));
}

//==============================================================================
TEST (MirrorEngine, SeededRandomSettingsStayBoundedAndSilenceDecays)
{
    const juce::ScopedNoDenormals noDenormals; // as on the audio thread
    juce::Random settings (20240612);

    for (int run = 0; run < 5; ++run)
    {
        const double rates[] = { 8000.0, 22050.0, 48000.0 };
        const auto rate = rates[settings.nextInt (3)];
        const auto bpm = 40.0 + 200.0 * settings.nextDouble();

        Parameters p {};

        for (auto& value : p)
            value = 100.0f * settings.nextFloat();

        auto engine = makeEngine (rate, p, bpm);
        const auto what = "run " + std::to_string (run);

        // Noise, with a sidechain on every other run: finite and within the output clip.
        const auto numNoise = static_cast<int> (rate);
        auto noise = makeNoise (2, numNoise, 100 + run, 0.9f);
        const auto sidechain = makeNoise (2, numNoise, 200 + run, 0.5f);
        processInBlocks (*engine, noise, run % 2 == 0 ? &sidechain : nullptr);

        ASSERT_LE (peakOrInfinity (noise), 0.96f) << what;

        // Silence: the tank rings down and the reverse bloom runs out of recorded input.
        auto tail = 1.0f;
        int blocks = 0;

        for (; blocks < 4000 && tail > 1.0e-5f; ++blocks)
        {
            juce::AudioBuffer<float> silence (2, 512);
            silence.clear();
            engine->process (silence, nullptr);
            tail = peakOrInfinity (silence);
            ASSERT_TRUE (std::isfinite (tail)) << what;
        }

        EXPECT_LE (tail, 1.0e-5f) << what << " after " << blocks << " blocks";
    }
}

TEST (MirrorEngine, ResetClearsWhatWasWrittenAndReplaysLikeAFreshEngine)
{
    // A short run leaves most of the history untouched since the last reset; a long one has
    // written all of it and wrapped every line. Either way the next run must match a fresh one.
    for (const auto numWritten : { 1000, 330000 })
    {
        auto used = makeEngine (44100.0);
        auto warmUp = makeNoise (2, numWritten, 41);
        processInBlocks (*used, warmUp);

        used->reset();
        EXPECT_TRUE (isSilent (used->reverseBuffer[0]) && isSilent (used->reverseBuffer[1])) << numWritten;
        EXPECT_TRUE (tankIsSilent (*used, 0) && tankIsSilent (*used, 1)) << numWritten;
        used->reset(); // nothing written since: must change nothing

        auto fresh = makeEngine (44100.0);
        auto a = makeNoise (2, 20000, 42);
        auto b = a;
        const auto sidechain = makeNoise (2, 20000, 43);
        processInBlocks (*used, a, &sidechain);
        processInBlocks (*fresh, b, &sidechain);

        EXPECT_TRUE (sameBuffer (a, b)) << numWritten;
    }
}

TEST (MirrorEngine, AudioThreadCallsNeverAllocate)
{
    auto engine = makeEngine (48000.0, { 100, 100, 100, 100, 100 });
    auto buffer = makeNoise (2, 512, 51);
    const auto sidechain = makeNoise (1, 512, 52);

    const kalmor::test::AllocationProbe probe;

    for (int block = 0; block < 50; ++block)
    {
        engine->setParameters (static_cast<float> (2 * block), 100, 100, 100, 100);
        engine->setTempo (90.0 + block);
        engine->process (buffer, block % 2 == 0 ? &sidechain : nullptr);
    }

    engine->reset();
    engine->reset();

    EXPECT_EQ (probe.count(), 0);
}

TEST (MirrorEngine, OutputClipFollowsItsDefinition)
{
    // The engine's own tanh approximation must stay within the C library's tolerance.
    for (auto x = -12.0f; x <= 12.0f; x += 0.001f)
        ASSERT_NEAR (MirrorEngine::outputClip (x), 0.96 * std::tanh (0.86 * static_cast<double> (x)), 1.0e-6) << x;

    for (const auto x : { 0.0f, 1.0e-5f, -3.0e-4f, 1.0e6f, -1.0e6f, infinity, -infinity })
        EXPECT_NEAR (MirrorEngine::outputClip (x), 0.96 * std::tanh (0.86 * static_cast<double> (x)), 1.0e-6) << x;

    EXPECT_TRUE (std::isnan (MirrorEngine::outputClip (notANumber)));
}
