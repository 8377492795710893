/*
 * Runs seeded noise through the engine chain and checks engine order, mutes, solos, fades,
 * loudness compensation, the sidechain and mono buses. Tests of the chain itself build a
 * LiveChain, change its controls between blocks and read the chain's state back. The solo and
 * sidechain tests drive a whole KalmorAudioProcessor instead, since they need its control surface
 * and bus layout. Two renders can be compared sample by sample because both use the same noise
 * seeds and the same scatter seed, which leaves the setup under test as the difference.
 */
#include "ProcessorTestSupport.h"
#include "processor/ProcessorDsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using Access = KalmorProcessorTestAccess;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

using Muted = std::array<bool, 4>;

/** A prepared chain with a Fragment just applied, as a new live Fragment reaches it: its
    settings set and the output's transition started. */
struct LiveChain
{
    // The fixed default scatter seed lets two chains with equal input and controls be compared
    // exactly. The transition starts last, so the first blocks still glide into the Fragment, and
    // a test of the settled sound has to run past getTransitionLength().
    explicit LiveChain (const Fragment& fragment = typicalFragment(), double sampleRate = rate, juce::int64 scatterSeed = 17)
    {
        chain.prepare (sampleRate, blockSize, 100.0f);
        chain.seedScatter (scatterSeed);
        chain.applyFragment (fragment, {});
        chain.startTransition();
    }

    // Passes the current controls on each call, so a test can change a mute between two blocks and
    // watch the chain react.
    void run (juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>* sidechain = nullptr) { chain.process (block, sidechain, controls); }

    EngineChain chain;
    EngineChain::BlockControls controls;
};

/** A fresh, seeded chain with the typical Fragment, run over `blocks` blocks of half-scale
    noise with the given order and mutes; returns every output sample, channel by channel. */
std::vector<float> renderChain (const EngineOrder& order, const Muted& muted = {}, int blocks = 8)
{
    LiveChain live;
    live.controls.order = order;
    live.controls.muted = muted;
    std::vector<float> out;

    for (int b = 0; b < blocks; ++b)
    {
        // The noise seed depends on the block number alone, so two renders with different orders
        // or mutes still get identical input.
        auto buffer = makeNoise (2, blockSize, 500 + b);
        buffer.applyGain (0.5f);
        live.run (buffer);

        // Appends the block's left channel, then its right: the layout is left 0, right 0, left 1,
        // right 1 and so on. Eight blocks give 8192 values.
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
    }

    return out;
}

// Peak absolute difference of two renders. The loop is bounded by the length of a, so b must be at
// least as long; renders with equal block counts meet this.
float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;

    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));

    return largest;
}
} // namespace

TEST (EngineChain, OrderAndMutesAsOneTable)
{
    struct Setup
    {
        EngineOrder order;
        Muted muted {};
    };

    struct Row
    {
        const char* name;
        Setup a, b;
        bool same;
    };

    // Sanitising keeps the first use of each engine and appends the missing ones in ascending
    // order: { 3, 3, 1, 1 } becomes 3, 1 and then 0, 2. In the rows that mute engines 2 and 3, the
    // order { 2, 0, 3, 1 } reduces to 0, 1 and so matches the default order, while { 1, 0, 2, 3 }
    // reduces to 1, 0 and does not.
    const Row rows[] = {
        { "a repeated order runs as its sanitised form", { { 3, 3, 1, 1 } }, { { 3, 1, 0, 2 } }, true },
        { "the order is honoured", { { 0, 1, 2, 3 } }, { { 1, 0, 2, 3 } }, false },
        { "the order is honoured at the end too", { { 0, 1, 2, 3 } }, { { 0, 1, 3, 2 } }, false },
        { "muted engines take no place", { { 0, 1, 2, 3 }, Muted { false, false, true, true } }, { { 2, 0, 3, 1 }, Muted { false, false, true, true } }, true },
        { "active engines keep their relative order", { { 0, 1, 2, 3 }, Muted { false, false, true, true } }, { { 1, 0, 2, 3 }, Muted { false, false, true, true } }, false },
        { "a mute is heard", { { 0, 1, 2, 3 } }, { { 0, 1, 2, 3 }, Muted { false, false, false, true } }, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto a = renderChain (row.a.order, row.a.muted);
        const auto b = renderChain (row.b.order, row.b.muted);

        // Equal setups must match exactly, not within a tolerance. Unequal ones must differ by
        // more than 1.0e-3 somewhere, so that mere rounding does not count as a changed sound.
        if (row.same)
        {
            EXPECT_EQ (a, b);
        }
        else
        {
            EXPECT_GT (largestDifference (a, b), 1.0e-3f);
        }
    }
}

TEST (EngineChain, SolosSoundAsMutesOfTheOtherEngines)
{
    using B = std::array<bool, 4>;

    struct Setup
    {
        std::vector<int> order;
        B muted {};
        B solo {};
    };

    /** Through the processor: a solo reaches the chain as the mutes the control surface sets. */
    const auto render = [] (const Setup& setup)
    {
        KalmorAudioProcessor p;
        p.prepareToPlay (rate, blockSize);
        // Seeded before the first block, so that both sides of a row make the same random choices
        // in Scatter.
        Access::chain (p).seedScatter (17);

        for (int i = 0; i < 4; ++i)
            if (setup.muted[static_cast<size_t> (i)])
                p.setEngineMuted (i, true);

        // Solos are applied just where a setup has one, so the side of a row that has mutes alone
        // never takes the solo path.
        if (std::any_of (setup.solo.begin(), setup.solo.end(), [] (bool s)
                         { return s; }))
            p.applySoloStates (setup.solo, true);

        p.setEngineOrder (setup.order);
        // The Fragment goes live once mutes, solos and order are in place, so the first block
        // already runs with them.
        KeeperTestAccess::makeLive (Access::keeper (p), typicalFragment());

        std::vector<float> out;
        juce::MidiBuffer midi;

        for (int b = 0; b < 8; ++b)
        {
            auto buffer = makeNoise (2, blockSize, 500 + b);
            buffer.applyGain (0.5f);
            p.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
        }

        return out;
    };

    struct Row
    {
        const char* name;
        Setup a, b;
    };

    // Side a uses solos and side b the mutes they must amount to. In the last row engine 1 is both
    // muted and soloed: it has to play while 0, 2 and 3 are silent, just as if its own mute had
    // not been set.
    const Row rows[] = {
        { "a solo mutes the others", { { 0, 1, 2, 3 }, B {}, B { false, true, false, false } }, { { 0, 1, 2, 3 }, B { true, false, true, true } } },
        { "two solos mute the other two", { { 2, 3, 0, 1 }, B {}, B { false, true, true, false } }, { { 2, 3, 0, 1 }, B { true, false, false, true } } },
        { "a solo overrides a mute of its own engine", { { 0, 1, 2, 3 }, B { false, true, false, false }, B { false, true, false, false } }, { { 0, 1, 2, 3 }, B { true, false, true, true } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (render (row.a), render (row.b));
    }
}

// With no engine active, nothing may rescale the signal, not even by a rounding step. The output
// compensation is therefore checked to rest at 1 as well.
TEST (EngineChain, AllEnginesMutedLeaveTheSignalBitForBit)
{
    LiveChain live;
    live.controls.muted = { true, true, true, true };

    // The first blocks glide out of the Fragment's start-up transition.
    for (int b = 0; b < 12; ++b)
    {
        auto buffer = makeNoise (2, blockSize, b);
        buffer.applyGain (0.5f);
        // The chain works in place, so the input has to be copied before the run.
        const auto input = buffer;
        live.run (buffer);

        // The product is the index of the block's first sample, so a block is compared once it
        // starts after the transition. If the transition were 1000 samples long, block 2, starting
        // at sample 1024, would be the first one compared.
        if (b * blockSize > live.chain.getTransitionLength())
        {
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (std::memcmp (buffer.getReadPointer (ch), input.getReadPointer (ch), sizeof (float) * blockSize), 0) << "block " << b;
        }
    }

    EXPECT_FLOAT_EQ (live.chain.getOutputStage().compensation[0], 1.0f);
}

TEST (EngineChain, AMutedEngineFadesOutOverAboutFourThousandSamples)
{
    // The fade step is 0.0017 per sample, so the expected lengths below are counts of samples and
    // do not depend on the 44.1 kHz used here.
    LiveChain live (typicalFragment(), 44100.0, 4);

    const auto runBlock = [&] (int seed)
    {
        auto buffer = makeNoise (2, blockSize, seed);
        buffer.applyGain (0.5f);
        live.run (buffer);
    };

    const auto erosionFade = [&live]
    { return live.chain.getEngineFade (0); };

    // Fades in from silence with the same exponential step.
    runBlock (0);
    // Each sample closes 0.0017 of the remaining distance to 1. After 512 samples 0.9983^512,
    // about 0.42, is still missing, so the fade stands near 0.58.
    const float afterOneBlock = 1.0f - std::pow (1.0f - 0.0017f, static_cast<float> (blockSize));
    EXPECT_NEAR (erosionFade()[0], afterOneBlock, 1.0e-3f);

    for (int b = 1; b < 12; ++b)
        runBlock (b);

    // Twelve blocks are 6144 samples, which leaves the fade within about 0.00003 of 1. The
    // fade-out is timed from this measured value.
    const float start = erosionFade()[0];
    ASSERT_GT (start, 0.99f);

    live.controls.muted[0] = true;
    runBlock (100);
    // One muted block takes a full fade down to about 0.42.
    EXPECT_GT (erosionFade()[0], 0.3f) << "not cut at once";

    // Starts at one block, because the block just run was already muted.
    int samplesUntilInactive = blockSize;

    // The limit of 20 blocks ends the loop if the fade never reaches 0; the upper bound below then
    // fails the test.
    while (erosionFade()[0] > 0.0f && samplesUntilInactive < 20 * blockSize)
    {
        runBlock (100 + samplesUntilInactive);
        samplesUntilInactive += blockSize;
    }

    // The engine keeps running until its fade is below 0.0008, then its next block sets it to 0.
    const double expectedSamples = std::log (0.0008 / static_cast<double> (start)) / std::log (1.0 - 0.0017);
    // From a start near 1, the threshold is crossed after about 4191 samples. Fades are read at
    // block ends: nine blocks, 4608 samples, bring it under 0.0008, and the tenth clears it at
    // 5120, inside the two blocks of slack.
    EXPECT_GE (samplesUntilInactive, expectedSamples);
    EXPECT_LE (samplesUntilInactive, expectedSamples + 2 * blockSize);
    EXPECT_EQ (erosionFade()[1], 0.0f);
}

TEST (EngineChain, AnEngineWithoutMixIsSkippedAndItsCompensationRelaxes)
{
    // Erosion plays until its compensation has moved away from 1, is muted until its fade is
    // gone, and is then unmuted with no mix of its own: it must stay skipped.
    LiveChain live;
    int seed = 0;

    const auto runBlock = [&]
    {
        auto buffer = makeNoise (2, blockSize, ++seed);
        buffer.applyGain (0.5f);
        live.run (buffer);
    };

    for (int b = 0; b < 20; ++b)
        runBlock();

    live.controls.muted[0] = true;

    // The seed also counts the blocks run, so the limit keeps a fade that never ends from hanging
    // the test.
    while (live.chain.getEngineFade (0)[0] > 0.0f && seed < 200)
        runBlock();

    auto fragment = typicalFragment();
    fragment[Fragment::erosionMix] = 0.0f;
    live.chain.applyFragment (fragment, {});
    live.controls.muted[0] = false;

    const auto before = live.chain.getEngineCompensation (0);
    ASSERT_GT (std::abs (before[0] - 1.0f), 1.0e-3f) << "the compensation must have somewhere to relax to";
    // A copy of the engine's state before the skipped block, kept for the comparison at the end.
    const auto erosionBefore = live.chain.getErosion();

    runBlock();

    // While skipped, the compensation moves toward 1 by 0.0035 of the remaining distance in this
    // one block: 1.2 would become 1.1993.
    for (size_t ch = 0; ch < 2; ++ch)
        EXPECT_FLOAT_EQ (live.chain.getEngineCompensation (0)[ch], before[ch] + 0.0035f * (1.0f - before[ch])) << ch;

    EXPECT_EQ (live.chain.getEngineFade (0), (std::array<float, 2> {}));
    // With the mix put back on both copies, the engine that skipped the block works on as it
    // was before it: a skipped engine records nothing.
    auto erosionAfter = live.chain.getErosion();
    auto erosionUntouched = erosionBefore;
    erosionAfter.setParameters ({ 50.0f, 50.0f, 100.0f });
    erosionUntouched.setParameters ({ 50.0f, 50.0f, 100.0f });
    EXPECT_TRUE (enginesProcessAlike (erosionAfter, erosionUntouched));
}

TEST (EngineChain, CompensationTargetsFollowTheLevelChange)
{
    // (input energy, output energy) per block of 1000 samples, and the target.
    struct Case
    {
        const char* name;
        float inputEnergy, outputEnergy, expected;
    };

    // The amplitude ratio is the square root of input energy over output energy. A needed boost is
    // applied at 58 percent and a needed cut at 72 percent. For energies 1 and 100 the ratio is
    // 0.1, which would give 1 - 0.72 * 0.9 = 0.352 and is held at 0.62.
    const Case cases[] = {
        { "energy halved", 100.0f, 50.0f, 1.0f + 0.58f * (std::sqrt (2.0f) - 1.0f) },
        { "energy doubled", 50.0f, 100.0f, 1.0f - 0.72f * (1.0f - std::sqrt (0.5f)) },
        { "amplitude tenfold: the floor", 1.0f, 100.0f, 0.62f },
        { "amplitude halved: the ceiling", 100.0f, 25.0f, 1.58f },
        { "unchanged", 10.0f, 10.0f, 1.0f },
        { "silent input", 1.0e-4f, 10.0f, 1.0f },
        { "silent output", 10.0f, 1.0e-4f, 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (kalmor::engineCompensationTarget (c.inputEnergy, c.outputEnergy, 1000), c.expected, 1.0e-5f) << c.name;

    EXPECT_NEAR (kalmor::engineCompensationTarget (100.0f, 50.0f, 1000), 1.24f, 0.001f);
    EXPECT_NEAR (kalmor::engineCompensationTarget (50.0f, 100.0f, 1000), 0.789f, 0.001f);

    // The silence threshold scales with the block: 1.225e-7 per sample.
    EXPECT_EQ (kalmor::engineCompensationTarget (1.2e-4f, 1.0f, 1000), 1.0f);
    // For 1000 samples the threshold is 1.225e-4, so these two input energies lie just below and
    // just above it.
    EXPECT_NE (kalmor::engineCompensationTarget (1.3e-4f, 1.0f, 1000), 1.0f);
}

TEST (EngineChain, TheSidechainReachesMirrorOnly)
{
    using B = std::array<bool, 4>;

    const auto render = [] (const B& muted, float sidechainLevel)
    {
        KalmorAudioProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        // EXPECT rather than ASSERT, since a failing ASSERT returns without a value and this
        // lambda returns a vector.
        EXPECT_TRUE (p.setBusesLayout (layout));
        p.prepareToPlay (rate, blockSize);
        Access::chain (p).seedScatter (8);

        for (int i = 0; i < 4; ++i)
            if (muted[static_cast<size_t> (i)])
                p.setEngineMuted (i, true);

        KeeperTestAccess::makeLive (Access::keeper (p), typicalFragment());
        std::vector<float> out;
        juce::MidiBuffer midi;

        for (int b = 0; b < 10; ++b)
        {
            auto buffer = makeNoise (4, blockSize, 900 + b);
            // Channels 0 and 1 are the main input and 2 and 3 the sidechain. The noise is the same
            // at both sidechain levels, so the level alone separates two renders.
            buffer.applyGain (0, 0, blockSize, 0.5f);
            buffer.applyGain (1, 0, blockSize, 0.5f);
            buffer.applyGain (2, 0, blockSize, sidechainLevel);
            buffer.applyGain (3, 0, blockSize, sidechainLevel);
            const auto input = buffer;
            p.processBlock (buffer, midi);

            // The host's sidechain channels share the buffer with the output and must come back
            // unchanged.
            for (int ch = 2; ch < 4; ++ch)
                EXPECT_EQ (std::memcmp (buffer.getReadPointer (ch), input.getReadPointer (ch), sizeof (float) * blockSize), 0) << "sidechain channel " << ch;

            for (int ch = 0; ch < 2; ++ch)
                out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
        }

        return out;
    };

    // A true entry silences its engine, and index 3 is Mirror.
    const B mirrorOnly { true, true, true, false };
    EXPECT_GT (largestDifference (render (mirrorOnly, 0.0f), render (mirrorOnly, 1.0f)), 1.0e-3f) << "Mirror ducks under the sidechain";

    const B allButMirror { false, false, false, true };
    EXPECT_EQ (render (allButMirror, 0.0f), render (allButMirror, 1.0f)) << "no other engine hears it";
}

TEST (EngineChain, AMonoBusLeavesTheSecondChannelsStateAlone)
{
    LiveChain live;

    for (int b = 0; b < 100; ++b)
    {
        auto buffer = makeNoise (1, blockSize, b);
        buffer.applyGain (0.5f);
        live.run (buffer);

        for (int i = 0; i < blockSize; ++i)
            ASSERT_LE (std::abs (buffer.getSample (0, i)), 0.998f);
    }

    // After 100 mono blocks the first channel has faded in, while the second still holds its
    // starting values: fade 0 and compensation 1.
    for (int e = 0; e < 4; ++e)
    {
        EXPECT_GT (live.chain.getEngineFade (e)[0], 0.5f) << e;
        EXPECT_EQ (live.chain.getEngineFade (e)[1], 0.0f) << e;
        EXPECT_EQ (live.chain.getEngineCompensation (e)[1], 1.0f) << e;
    }

    EXPECT_NEAR (live.chain.getCorrelation(), 1.0f, 1.0e-3f) << "a mono bus meters as fully correlated";
}
