/*
 * Feeds noise, bursts and empty blocks through the last stage of the audio chain and checks the
 * mix, the delta signal, the output bound, the level compensation and the stereo correlation.
 * Tests of the sound drive an EngineChain directly through LiveChain; those on delta requests and
 * empty blocks also depend on the Keeper's state and so run a whole KalmorAudioProcessor. A new
 * Fragment fades in over a transition, so exact comparisons wait until that has passed. Input and
 * Scatter are seeded, which makes chains fed alike comparable sample by sample.
 */
#include "ProcessorTestSupport.h"
#include "processor/ProcessorDsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using Access = KalmorProcessorTestAccess;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** A prepared, seeded chain with the typical Fragment just applied (settings set, transition
    started), the mix and delta mode set before the first block so that neither glides. */
struct LiveChain
{
    // The default seed gives two chains the same Scatter randomness, so a normal and a delta chain
    // built side by side differ in the output formula alone.
    LiveChain (float mix, bool delta, juce::int64 scatterSeed = 21)
    {
        controls.globalMix = mix;
        controls.delta = delta;
        chain.prepare (rate, blockSize, mix);
        chain.seedScatter (scatterSeed);
        chain.applyFragment (typicalFragment(), {});
        chain.startTransition();
    }

    // The block is processed in place, so callers copy the input first when they need it for
    // comparison.
    void run (juce::AudioBuffer<float>& block) { chain.process (block, nullptr, controls); }

    EngineChain chain;
    EngineChain::BlockControls controls;
};

/** A prepared, seeded processor with the typical Fragment live, the mix and delta mode set
    before the first block so that neither glides. */
void prepareLive (KalmorAudioProcessor& p, float mix, bool delta, juce::int64 scatterSeed = 21)
{
    p.setGlobalMix (mix, true);
    p.setDeltaMode (delta);
    p.prepareToPlay (rate, blockSize);
    Access::chain (p).seedScatter (scatterSeed);
    KeeperTestAccess::makeLive (Access::keeper (p), typicalFragment());
}

// The block number picks the seed, so two chains asking for block 3 get the same noise. The gain
// of 0.05 keeps the level far from the 0.998 output bound, where limiting would bend the linear
// formulas checked below.
juce::AudioBuffer<float> quietNoise (int block)
{
    auto buffer = makeNoise (2, blockSize, 3000 + block);
    buffer.applyGain (0.05f);
    return buffer;
}
} // namespace

TEST (OutputStage, DeltaIsTheProcessedDifferenceScaledByTheMix)
{
    // Blocks after the start-up transition, where the output is the plain formula.
    constexpr int settleBlocks = 6;
    constexpr int measuredBlocks = 4;

    std::vector<std::vector<float>> deltaAtFullMix;

    // Full mix has to come first: its delta blocks are the reference that the lower mixes are
    // scaled from.
    for (const float mix : { 100.0f, 50.0f, 25.0f, 0.0f })
    {
        SCOPED_TRACE (mix);
        LiveChain normal (mix, false);
        LiveChain delta (mix, true);
        std::vector<std::vector<float>> deltaBlocks;

        for (int b = 0; b < settleBlocks + measuredBlocks; ++b)
        {
            const auto input = quietNoise (b);
            auto outNormal = input;
            auto outDelta = input;
            normal.run (outNormal);
            delta.run (outDelta);

            if (b < settleBlocks)
                continue;

            std::vector<float> samples;

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    // processed·mix + dry·(1 − mix) minus (processed − dry)·mix leaves the dry signal.
                    EXPECT_NEAR (outNormal.getSample (ch, i) - outDelta.getSample (ch, i), input.getSample (ch, i), 1.0e-6f);
                    samples.push_back (outDelta.getSample (ch, i));
                }
            }

            deltaBlocks.push_back (samples);
        }

        if (mix == 100.0f)
        {
            deltaAtFullMix = deltaBlocks;
            continue;
        }

        for (size_t b = 0; b < deltaBlocks.size(); ++b)
            for (size_t i = 0; i < deltaBlocks[b].size(); ++i)
                EXPECT_NEAR (deltaBlocks[b][i], deltaAtFullMix[b][i] * mix / 100.0f, 1.0e-6f);
    }
}

TEST (OutputStage, NoMixGivesTheDrySignalExactly)
{
    LiveChain live (0.0f, false);

    for (int b = 0; b < 10; ++b)
    {
        auto buffer = quietNoise (b);
        const auto input = buffer;
        live.run (buffer);

        // Before this block, b · 512 samples have been processed. Once that exceeds the transition
        // length, the whole block lies behind the fade.
        if (b * blockSize > live.chain.getTransitionLength())
        {
            // The byte comparison also tells −0 from +0, so a mix of zero may not even change the
            // sign of a zero sample.
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (std::memcmp (buffer.getReadPointer (ch), input.getReadPointer (ch), sizeof (float) * blockSize), 0) << "block " << b;
        }
    }
}

TEST (OutputStage, DeltaOfAnUntouchedSignalIsSilence)
{
    LiveChain live (100.0f, true);
    // Muting all four engines leaves the processed signal equal to the dry one, so the difference
    // has to cancel to exactly 0, without a rounding remainder.
    live.controls.muted = { true, true, true, true };

    for (int b = 0; b < 8; ++b)
    {
        auto buffer = quietNoise (b);
        live.run (buffer);

        if (b * blockSize > live.chain.getTransitionLength())
        {
            EXPECT_EQ (buffer.getMagnitude (0, blockSize), 0.0f) << "block " << b;
        }
    }
}

// Noise runs in blocks 0 to 3, the burst replaces it in blocks 4 to 7, and noise follows up to
// block 23. The bound is checked throughout, so it covers both the burst and whatever the chain
// still holds of it afterwards.
TEST (OutputStage, EveryOutputIsFiniteAndBoundedWhateverComesIn)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* name;
        std::function<float (int)> burst; // sample value by sample index
    };

    // An infinity or NaN that enters a feedback path can stay there for good. The huge finite
    // values can lead to the same state, since adding two floats near the largest one overflows to
    // infinity.
    const Case cases[] = {
        { "full-scale square", [] (int i)
          { return (i / 32) % 2 == 0 ? 1.0f : -1.0f; } },
        { "+inf", [inf] (int)
          { return inf; } },
        { "-inf", [inf] (int)
          { return -inf; } },
        { "NaN", [nan] (int)
          { return nan; } },
        { "NaN every other sample", [nan] (int i)
          { return i % 2 == 0 ? nan : 0.5f; } },
        { "huge", [] (int i)
          { return i % 2 == 0 ? 1.0e30f : -1.0e30f; } },
        { "largest floats", [] (int i)
          { return i % 3 == 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max(); } },
    };

    for (const bool delta : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + (delta ? ", delta" : ""));
            LiveChain live (100.0f, delta);

            for (int b = 0; b < 24; ++b)
            {
                auto buffer = makeNoise (2, blockSize, b);
                buffer.applyGain (0.5f);

                // Adding ch shifts the right channel by one sample, so in the alternating NaN case
                // one channel is NaN wherever the other holds 0.5.
                if (b >= 4 && b < 8)
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < blockSize; ++i)
                            buffer.setSample (ch, i, c.burst (i + ch));

                live.run (buffer);

                for (int ch = 0; ch < 2; ++ch)
                {
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const float y = buffer.getSample (ch, i);
                        ASSERT_TRUE (std::isfinite (y)) << "block " << b << ", channel " << ch << ", sample " << i;
                        ASSERT_LE (std::abs (y), 0.998f) << "block " << b;
                    }
                }

                // Once the burst is over, the instance sounds again: nothing was poisoned.
                if (b == 23)
                {
                    // Block 23 starts 15 blocks, 7680 samples or 160 ms, after the burst. Silence
                    // would pass the bound too, so a minimum level is needed to show recovery.
                    EXPECT_GT (buffer.getRMSLevel (0, 0, blockSize), 0.01f);
                }
            }

            // These values carry over between blocks, so a NaN left here could return in later
            // output even if this block looked right.
            for (const float v : live.chain.getOutputStage().lastOutput)
                EXPECT_TRUE (std::isfinite (v));

            for (const float v : live.chain.getOutputStage().limiterGain)
                EXPECT_TRUE (v >= 0.72f && v <= 1.0f) << v;
        }
    }
}

TEST (OutputStage, TheMixGlidesInsteadOfJumping)
{
    LiveChain live (100.0f, false);
    auto buffer = quietNoise (0);
    live.run (buffer);
    EXPECT_FLOAT_EQ (live.chain.getOutputStage().smoothedMix, 1.0f) << "no glide after prepareToPlay";

    live.controls.globalMix = 0.0f;
    buffer = quietNoise (1);
    live.run (buffer);
    // The stage holds the mix as 0 to 1, and each sample closes 0.0016 of the distance to the
    // target. Going from 1 to 0 leaves 0.9984^512, about 0.44, after one block; a jump would leave
    // 0.
    EXPECT_NEAR (live.chain.getOutputStage().smoothedMix, std::pow (1.0f - 0.0016f, static_cast<float> (blockSize)), 1.0e-4f);
}

TEST (OutputStage, ADeltaChangeStartsATransitionInTheNextBlock)
{
    KalmorAudioProcessor p;
    prepareLive (p, 100.0f, false);
    juce::MidiBuffer midi;

    for (int b = 0; b < 6; ++b)
    {
        auto buffer = quietNoise (b);
        p.processBlock (buffer, midi);
    }

    ASSERT_EQ (Access::chain (p).getTransitionRemaining(), 0);

    // The message thread only asks; the counter belongs to the block.
    p.setDeltaMode (true);
    EXPECT_EQ (Access::chain (p).getTransitionRemaining(), 0);

    auto buffer = makeNoise (2, 64, 1);
    p.processBlock (buffer, midi);
    // The transition begins at the head of the block and has counted down by its 64 samples at the
    // end.
    EXPECT_EQ (Access::chain (p).getTransitionRemaining(), Access::chain (p).getTransitionLength() - 64);

    // A request made while the Keeper is not liminal is dropped with the rest of the stage.
    KeeperTestAccess::setState (Access::keeper (p), KeeperState::deciding);
    p.setDeltaMode (false);
    p.processBlock (buffer, midi);
    KeeperTestAccess::setState (Access::keeper (p), KeeperState::liminal);
    p.processBlock (buffer, midi);
    EXPECT_EQ (Access::chain (p).getTransitionRemaining(), 0);
}

// An average over no samples would be 0/0. The exact comparisons catch that as well, because NaN
// is not equal to itself.
TEST (OutputStage, AnEmptyBlockChangesNothing)
{
    KalmorAudioProcessor p;
    prepareLive (p, 80.0f, false);
    juce::MidiBuffer midi;

    for (int b = 0; b < 3; ++b)
    {
        auto buffer = quietNoise (b);
        p.processBlock (buffer, midi);
    }

    const auto& chain = Access::chain (p);
    const auto correlation = chain.getCorrelation();
    const auto compensation = chain.getOutputStage().compensation;
    const auto last = chain.getOutputStage().lastOutput;
    const auto counter = chain.getTransitionRemaining();
    const auto fade = chain.getEngineFade (1);
    const auto mix = chain.getOutputStage().smoothedMix;

    juce::AudioBuffer<float> empty (2, 0);
    p.processBlock (empty, midi);

    EXPECT_EQ (chain.getCorrelation(), correlation);
    EXPECT_EQ (chain.getOutputStage().compensation, compensation);
    EXPECT_EQ (chain.getOutputStage().lastOutput, last);
    EXPECT_EQ (chain.getTransitionRemaining(), counter);
    EXPECT_EQ (chain.getEngineFade (1), fade);
    EXPECT_EQ (chain.getOutputStage().smoothedMix, mix);
}

TEST (OutputStage, OutputCompensationTargets)
{
    struct Case
    {
        const char* name;
        float dryEnergy, wetEnergy, expected;
    };

    // The target leans from 1 towards sqrt (dry / wet), by 0.46 for a boost and 0.7 for a cut.
    // Half the energy lost gives 1 + 0.46 · 0.414 = 1.19. For 1 against 100 the root is 0.1 and 1
    // − 0.7 · 0.9 = 0.37 is raised to the floor; for 100 against 4 it is 5 and 1 + 0.46 · 4 = 2.84
    // is lowered to the ceiling.
    const Case cases[] = {
        { "processed lost half its energy", 100.0f, 50.0f, 1.0f + 0.46f * (std::sqrt (2.0f) - 1.0f) },
        { "processed gained a little", 81.0f, 100.0f, 1.0f - 0.7f * (1.0f - 0.9f) },
        { "processed far louder: the floor", 1.0f, 100.0f, 0.82f },
        { "processed far quieter: the ceiling", 100.0f, 4.0f, 1.36f },
        { "silent dry", 1.0e-4f, 10.0f, 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (kalmor::outputCompensationTarget (c.dryEnergy, c.wetEnergy, 1000), c.expected, 1.0e-5f) << c.name;
}

TEST (OutputStage, EightLanesKeepExactlyTheFiniteSamples)
{
    constexpr float largest = std::numeric_limits<float>::max();
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();

    // The values sit at the edges of finite: the largest float stays while infinity, the next bit
    // pattern up, goes, and the smallest denormal must not be flushed to zero.
    const float in[8] = { 1.5f, -0.0f, largest, -largest, infinity, -infinity, nan, -tiny };
    const float expected[8] = { 1.5f, -0.0f, largest, -largest, 0.0f, 0.0f, 0.0f, -tiny };

    kalmor::FloatLanes lanes;
    kalmor::loadLanes (lanes, in);
    kalmor::keepFiniteLanes (lanes);
    float out[8];
    kalmor::storeLanes (out, lanes);

    // Bit for bit: a kept sample keeps its sign, a dropped one is +0 as the scalar form gives.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (std::memcmp (&out[i], &expected[i], sizeof (float)), 0) << "lane " << i << ": " << in[i] << " gave " << out[i];
}

TEST (CorrelationMeter, ReadsTheStereoImage)
{
    struct Case
    {
        const char* name;
        std::function<float (float, int)> right; // from the left sample and the block index
        float expected;
        float tolerance;
    };

    // Captured by reference below, so the random sequence runs on from block to block.
    juce::Random independent (77);

    // In the last case the right channel is silent from block 40 on. Correlation with a channel of
    // no energy is 0/0 in plain arithmetic, yet the meter must read 0. The remaining 40 blocks,
    // about 0.43 s, let it come down from 1.
    const Case cases[] = {
        { "identical", [] (float l, int)
          { return l; },
          1.0f,
          0.01f },
        { "inverted", [] (float l, int)
          { return -l; },
          -1.0f,
          0.01f },
        { "independent noise", [&independent] (float, int)
          { return 0.3f * (2.0f * independent.nextFloat() - 1.0f); },
          0.0f,
          0.1f },
        { "identical, then one channel silent", [] (float l, int b)
          { return b < 40 ? l : 0.0f; },
          0.0f,
          0.05f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LiveChain live (100.0f, false);

        // With every engine muted the meter sees the input itself.
        live.controls.muted = { true, true, true, true };

        for (int b = 0; b < 80; ++b)
        {
            auto buffer = makeNoise (2, blockSize, 7000 + b);
            buffer.applyGain (0.3f);

            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (1, i, c.right (buffer.getSample (0, i), b));

            live.run (buffer);
        }

        EXPECT_NEAR (live.chain.getCorrelation(), c.expected, c.tolerance);
    }
}
