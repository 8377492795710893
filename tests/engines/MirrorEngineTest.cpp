#include "engines/MirrorEngine.h"
#include "EngineTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

// What every engine must do (untouched when it must not run, channels, bounds, tempo, allocation,
// non-finite input, reset) is in EngineContractTest; the pinned output guards the numbers.
// Here: what Mirror does to a signal.

using kalmor::test::makeNoise;
using kalmor::test::peakOrInfinity;
using kalmor::test::sameBuffer;

namespace
{
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

/** A prepared, enabled engine. Heap-held: the histories are large. */
std::unique_ptr<MirrorEngine> makeEngine (double rate, const MirrorEngine::Settings& settings = { 45.0f, 55.0f, 40.0f, 35.0f, 60.0f }, double bpm = 120.0)
{
    auto engine = std::make_unique<MirrorEngine>();
    engine->prepare (rate, 512);
    engine->setTempo (bpm, 0.0);
    engine->setParameters (settings);
    engine->setEnabled (true);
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

/** The RMS of a − b on one channel. */
float differenceRms (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    auto sum = 0.0;

    for (int i = 0; i < a.getNumSamples(); ++i)
    {
        const auto d = static_cast<double> (a.getSample (channel, i)) - static_cast<double> (b.getSample (channel, i));
        sum += d * d;
    }

    return static_cast<float> (std::sqrt (sum / std::max (1, a.getNumSamples())));
}

/** The output of a short noise burst followed by silence, burst included, at 22.05 kHz. */
juce::AudioBuffer<float> burstResponse (const MirrorEngine::Settings& settings, int numSamples)
{
    auto engine = makeEngine (22050.0, settings);
    auto buffer = makeNoise (2, numSamples, 61, 0.5f);
    buffer.clear (0, 2048, numSamples - 2048);
    buffer.clear (1, 2048, numSamples - 2048);
    processInBlocks (*engine, buffer);
    return buffer;
}

} // namespace

//==============================================================================
TEST (MirrorEngine, AnUnusableSidechainActsAsNone)
{
    struct Case
    {
        const char* what;
        int sidechainChannels, sidechainSamples;
    };

    constexpr int numSamples = 512;

    for (const auto& c : { Case { "shorter than the block", 2, numSamples - 1 }, Case { "no channels", 0, numSamples } })
    {
        auto withUnusable = makeEngine (44100.0);
        auto without = makeEngine (44100.0);
        auto a = makeNoise (2, 8 * numSamples, 5);
        auto b = a;
        const auto sidechain = makeNoise (c.sidechainChannels, c.sidechainSamples, 6, 1.0f);

        for (int start = 0; start < a.getNumSamples(); start += numSamples)
        {
            juce::AudioBuffer<float> blockA (a.getArrayOfWritePointers(), 2, start, numSamples);
            juce::AudioBuffer<float> blockB (b.getArrayOfWritePointers(), 2, start, numSamples);
            withUnusable->process (blockA, &sidechain);
            without->process (blockB, nullptr);
        }

        EXPECT_TRUE (sameBuffer (a, b)) << c.what;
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

    // Against the same engine without a sidechain: a ducked side loses much of its wet signal,
    // the other keeps it.
    constexpr int numSamples = 16384;
    const auto input = makeNoise (2, numSamples, 7);
    auto plain = input;
    processInBlocks (*makeEngine (44100.0), plain);

    for (const auto& c : { Case { "mono sidechain ducks both", 1, 0.8f, 0.0f, true, true },
                           Case { "right only", 2, 0.0f, 0.8f, false, true },
                           Case { "left only", 2, 0.8f, 0.0f, true, false } })
    {
        juce::AudioBuffer<float> sidechain (c.sidechainChannels, numSamples);
        sidechain.clear();

        for (int i = 0; i < numSamples; ++i)
        {
            sidechain.setSample (0, i, (i % 2 == 0 ? 1.0f : -1.0f) * c.leftLevel);

            if (c.sidechainChannels > 1)
                sidechain.setSample (1, i, (i % 2 == 0 ? 1.0f : -1.0f) * c.rightLevel);
        }

        auto ducked = input;
        processInBlocks (*makeEngine (44100.0), ducked, &sidechain);

        const std::array<bool, 2> expected { c.leftDucked, c.rightDucked };

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto wet = differenceRms (plain, input, channel);
            const auto change = differenceRms (ducked, plain, channel);

            if (expected[static_cast<size_t> (channel)])
            {
                EXPECT_GT (change, 0.15f * wet) << c.what << ", channel " << channel;
            }
            else
            {
                EXPECT_LT (change, 0.05f * wet) << c.what << ", channel " << channel;
            }
        }
    }
}

TEST (MirrorEngine, DuckingGainsRecoverWhileNoSidechainIsConnected)
{
    // Undisturbed, then ducked by a loud sidechain, then long without one, then the sidechain
    // comes back: the gains have climbed back to 1 meanwhile, so the first samples after its
    // return are only starting to duck (a 10 ms attack), where gains left where the first
    // ducking put them would cut the wet signal at once. Ducking only scales the output: an
    // engine that never had a sidechain holds the same tank.
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;
    constexpr int duckingStart = 8704;
    constexpr int duckingEnd = 22016;
    constexpr int returnStart = 75264;
    constexpr int numSamples = returnStart + blockSize;
    constexpr int comparedLength = 64;

    const auto input = makeNoise (2, numSamples, 11);
    juce::AudioBuffer<float> sidechain (2, numSamples);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            sidechain.setSample (channel, i, i % 2 == 0 ? 0.8f : -0.8f);

    auto plain = input;
    processInBlocks (*makeEngine (rate), plain);

    auto ducked = input;
    auto engine = makeEngine (rate);

    for (int start = 0; start < numSamples; start += blockSize)
    {
        juce::AudioBuffer<float> block (ducked.getArrayOfWritePointers(), 2, start, blockSize);
        juce::AudioBuffer<float> side (sidechain.getArrayOfWritePointers(), 2, start, blockSize);
        const bool withSidechain = (start >= duckingStart && start < duckingEnd) || start >= returnStart;
        engine->process (block, withSidechain ? &side : nullptr);
    }

    const auto rmsOver = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel, int from, int length)
    {
        auto sum = 0.0;

        for (int i = from; i < from + length; ++i)
        {
            const auto d = static_cast<double> (a.getSample (channel, i)) - static_cast<double> (b.getSample (channel, i));
            sum += d * d;
        }

        return static_cast<float> (std::sqrt (sum / length));
    };

    for (int channel = 0; channel < 2; ++channel)
    {
        // The first ducking did cut the wet signal.
        const auto wetWhileDucked = rmsOver (plain, input, channel, duckingEnd - blockSize, blockSize);
        EXPECT_GT (rmsOver (ducked, plain, channel, duckingEnd - blockSize, blockSize), 0.2f * wetWhileDucked) << "channel " << channel;

        const auto wetOnReturn = rmsOver (plain, input, channel, returnStart, comparedLength);
        EXPECT_LT (rmsOver (ducked, plain, channel, returnStart, comparedLength), 0.2f * wetOnReturn) << "channel " << channel;
    }
}

TEST (MirrorEngine, DecayLengthensTheTail)
{
    // The level of the tank's tail from 0.6 s to 1 s after a short burst, long before the
    // reverse bloom can play the burst back.
    const auto tail = [] (float decay)
    { return burstResponse ({ 50.0f, decay, 0.0f, 0.0f, 100.0f }, 22050).getRMSLevel (0, 13230, 8820); };

    const auto shortTail = tail (0.0f);
    const auto longTail = tail (100.0f);

    EXPECT_GT (shortTail, 0.0f);
    EXPECT_GT (longTail, 2.0f * shortTail) << "decay 0: " << shortTail << ", decay 100: " << longTail;
}

TEST (MirrorEngine, TheReverseBloomReplaysTheInputLater)
{
    // At space 0 a reverse window plays, backwards, the input of 1.45 s earlier: the burst at
    // the start comes back between about 1.45 s and 2.6 s, louder the more reverse there is.
    constexpr int numSamples = 3 * 22050;
    const auto later = [] (const juce::AudioBuffer<float>& b)
    { return b.getRMSLevel (0, 30000, 30000); };

    const auto full = later (burstResponse ({ 0.0f, 0.0f, 0.0f, 100.0f, 100.0f }, numSamples));
    const auto none = later (burstResponse ({ 0.0f, 0.0f, 0.0f, 0.0f, 100.0f }, numSamples));

    EXPECT_GT (full, 2.0f * none) << "reverse 100: " << full << ", reverse 0: " << none;
    EXPECT_GT (full, 1.0e-3f);
}

TEST (MirrorEngine, ShrinkingTheWindowKeepsTheBloomInItsHistory)
{
    // Live modulation may shrink the reverse window below its position between any two blocks.
    constexpr double rate = 8000.0;
    auto engine = makeEngine (rate, { 100, 50, 0, 100, 80 });

    auto buffer = makeNoise (2, 12000, 8);
    processInBlocks (*engine, buffer);

    engine->setParameters ({ 0.0f, 50.0f, 0.0f, 100.0f, 80.0f });

    for (int block = 0; block < 40; ++block)
    {
        auto more = makeNoise (2, 512, 9 + block);
        engine->process (more, nullptr);
        ASSERT_LE (peakOrInfinity (more), 0.96f) << block;
    }
}

TEST (MirrorEngine, NonFiniteSidechainSamplesAreTreatedAsSilence)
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

TEST (MirrorEngine, OutputClipFollowsItsDefinition)
{
    // The engine's own tanh approximation must stay within the C library's tolerance.
    for (auto x = -12.0f; x <= 12.0f; x += 0.001f)
        ASSERT_NEAR (MirrorEngine::outputClip (x), 0.96 * std::tanh (0.86 * static_cast<double> (x)), 1.0e-6) << x;

    for (const auto x : { 0.0f, 1.0e-5f, -3.0e-4f, 1.0e6f, -1.0e6f, infinity, -infinity })
        EXPECT_NEAR (MirrorEngine::outputClip (x), 0.96 * std::tanh (0.86 * static_cast<double> (x)), 1.0e-6) << x;

    EXPECT_TRUE (std::isnan (MirrorEngine::outputClip (notANumber)));
}
