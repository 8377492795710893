#include "engines/EngineContract.h"
#include "EngineTestUtils.h"
#include "engines/ErosionEngine.h"
#include "engines/MirrorEngine.h"
#include "engines/ScatterEngine.h"
#include "engines/VeilEngine.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

// What every engine must do, whatever its sound: one suite run over the four.

using kalmor::test::makeNoise;
using kalmor::test::peakOrInfinity;
using kalmor::test::sameBuffer;
using kalmor::test::sameChannel;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr double rate = 48000.0;

/** An engine without the query: not an engine. */
struct WithoutActiveQuery
{
    struct Settings
    {
        float mix = 0.0f;
    };

    void prepare (double, int) {}
    void reset() noexcept {}
    void setParameters (const Settings&) noexcept {}
    void setTempo (double, double) noexcept {}
    void setEnabled (bool) noexcept {}
    void process (juce::AudioBuffer<float>&, const juce::AudioBuffer<float>*) noexcept {}
    float getWet() const noexcept { return 0.0f; }
};

/** The same, with a process that may throw. */
struct WithThrowingProcess : WithoutActiveQuery
{
    void process (juce::AudioBuffer<float>&, const juce::AudioBuffer<float>*) {}
    bool isActive() const noexcept { return false; }
};

static_assert (kalmor::isKalmorEngine<ErosionEngine>);
static_assert (kalmor::isKalmorEngine<ScatterEngine>);
static_assert (kalmor::isKalmorEngine<VeilEngine>);
static_assert (kalmor::isKalmorEngine<MirrorEngine>);
static_assert (! kalmor::isKalmorEngine<WithoutActiveQuery>);
static_assert (! kalmor::isKalmorEngine<WithThrowingProcess>);
static_assert (! kalmor::isKalmorEngine<float>);

/** What the suite needs to know of each engine beyond the contract. */
template <typename Engine>
struct EngineFacts;

template <>
struct EngineFacts<ErosionEngine>
{
    static constexpr float peakForUnitInput = 1.45f; // the matching gain's ceiling
    static constexpr double longestTailSeconds = 1.0;
};

template <>
struct EngineFacts<ScatterEngine>
{
    static constexpr float peakForUnitInput = 1.0f + 0.95f * 0.93f; // the dry path plus the soft clip at full wet
    static constexpr double longestTailSeconds = 5.0; // the ring holds 4 seconds
};

template <>
struct EngineFacts<VeilEngine>
{
    static constexpr float peakForUnitInput = 0.97f; // the output clip
    static constexpr double longestTailSeconds = 2.0;
};

template <>
struct EngineFacts<MirrorEngine>
{
    static constexpr float peakForUnitInput = 0.96f; // the output clip
    static constexpr double longestTailSeconds = 45.0; // the longest comb feedback rings for a while
};

template <typename Engine>
class EngineContract : public ::testing::Test
{
public:
    using Settings = typename Engine::Settings;
    static constexpr size_t numValues = sizeof (Settings) / sizeof (float);
    static_assert (numValues * sizeof (float) == sizeof (Settings), "settings are plain floats");

    /** Every value at v, or the values of the array in key order. */
    static Settings settingsOf (const std::array<float, numValues>& values)
    {
        static_assert (std::is_trivially_copyable_v<Settings>);
        Settings s;
        std::memcpy (static_cast<void*> (&s), values.data(), sizeof (s));
        return s;
    }

    static Settings allAt (float v)
    {
        std::array<float, numValues> values;
        values.fill (v);
        return settingsOf (values);
    }

    static Settings randomSettings (juce::Random& random)
    {
        std::array<float, numValues> values;

        for (auto& v : values)
            v = 100.0f * random.nextFloat();

        auto s = settingsOf (values);
        s.mix = 1.0f + 99.0f * random.nextFloat();
        return s;
    }

    static Settings typical()
    {
        auto s = allAt (55.0f);
        s.mix = 70.0f;
        return s;
    }

    /** A prepared, enabled engine (held on the heap: some are large), seeded where it draws. */
    static std::unique_ptr<Engine> makeEngine (const Settings& settings = typical(), double bpm = 120.0)
    {
        auto engine = std::make_unique<Engine>();
        engine->prepare (rate, 512);
        engine->setTempo (bpm, 0.0);
        engine->setParameters (settings);
        engine->setEnabled (true);
        seed (*engine);
        return engine;
    }

    static void seed (Engine& engine)
    {
        if constexpr (std::is_same_v<Engine, ScatterEngine>)
            engine.seedRandom (0x5eed);
        else
            juce::ignoreUnused (engine);
    }

    /** Runs the buffer through in uneven blocks, with the tempo set at each block start as the
        processor sets it. */
    static void run (Engine& engine, juce::AudioBuffer<float>& buffer, double bpm = 120.0, const juce::AudioBuffer<float>* sidechain = nullptr)
    {
        int start = 0;
        kalmor::test::processInUnevenBlocks (buffer, [&] (juce::AudioBuffer<float>& block)
                                             {
                                                 engine.setTempo (bpm, bpm / 60.0 * start / rate);

                                                 if (sidechain != nullptr)
                                                 {
                                                     juce::AudioBuffer<float> side (const_cast<float* const*> (sidechain->getArrayOfReadPointers()),
                                                                                    sidechain->getNumChannels(),
                                                                                    start,
                                                                                    block.getNumSamples());
                                                     engine.process (block, &side);
                                                 }
                                                 else
                                                 {
                                                     engine.process (block, nullptr);
                                                 }

                                                 start += block.getNumSamples(); });
    }

    /** True when both engines turn the same noise into the same output bit for bit: their
        state compared through what they do. The engines are changed. */
    static bool processAlike (Engine& a, Engine& b, int numChannels = 2)
    {
        auto first = makeNoise (numChannels, 4096, 99);
        auto second = first;
        run (a, first);
        run (b, second);
        return sameBuffer (first, second);
    }
};

using Engines = ::testing::Types<ErosionEngine, ScatterEngine, VeilEngine, MirrorEngine>;

class EngineNames
{
public:
    template <typename Engine>
    static std::string GetName (int)
    {
        if constexpr (std::is_same_v<Engine, ErosionEngine>)
            return "Erosion";
        else if constexpr (std::is_same_v<Engine, ScatterEngine>)
            return "Scatter";
        else if constexpr (std::is_same_v<Engine, VeilEngine>)
            return "Veil";
        else
            return "Mirror";
    }
};
} // namespace

TYPED_TEST_SUITE (EngineContract, Engines, EngineNames);

TYPED_TEST (EngineContract, LeavesBufferAndStateUntouchedWhenItMustNotRun)
{
    struct Case
    {
        const char* what;
        bool enabled;
        float mix;
        int numSamples;
    };

    for (const auto& c : { Case { "disabled", false, 100.0f, 512 },
                           Case { "mix 0", true, 0.0f, 512 },
                           Case { "mix below 0", true, -5.0f, 512 },
                           Case { "mix NaN", true, notANumber, 512 },
                           Case { "zero samples", true, 100.0f, 0 } })
    {
        SCOPED_TRACE (c.what);
        auto settings = TestFixture::typical();
        auto engine = TestFixture::makeEngine (settings);
        auto warmUp = makeNoise (2, 3000, 5);
        TestFixture::run (*engine, warmUp); // a running state, so that a change would show

        settings.mix = c.mix;
        engine->setParameters (settings);
        engine->setEnabled (c.enabled);
        EXPECT_EQ (engine->isActive(), c.enabled && c.mix > 0.0f);

        // The twin sees everything but the skipped block.
        auto twin = TestFixture::makeEngine (TestFixture::typical());
        auto twinWarmUp = makeNoise (2, 3000, 5);
        TestFixture::run (*twin, twinWarmUp);

        auto buffer = makeNoise (2, c.numSamples, 6);
        const auto original = buffer;
        engine->process (buffer, nullptr);
        EXPECT_TRUE (sameBuffer (buffer, original));

        engine->setParameters (TestFixture::typical());
        engine->setEnabled (true);
        EXPECT_TRUE (TestFixture::processAlike (*engine, *twin)) << "the skipped block left a trace";
    }
}

TYPED_TEST (EngineContract, NeverPreparedItStaysSafe)
{
    TypeParam engine;
    engine.setParameters (TestFixture::allAt (100.0f));
    engine.setEnabled (true);

    auto buffer = makeNoise (2, 512, 3);
    engine.process (buffer, nullptr);

    EXPECT_LE (peakOrInfinity (buffer), EngineFacts<TypeParam>::peakForUnitInput);
}

TYPED_TEST (EngineContract, ProcessesChannelsZeroAndOneOnly)
{
    constexpr int numSamples = 6000;
    const auto stereoInput = makeNoise (2, numSamples, 11);

    auto stereoEngine = TestFixture::makeEngine();
    auto stereo = stereoInput;
    TestFixture::run (*stereoEngine, stereo);

    // Four channels: 0 and 1 as in stereo, 2 and 3 untouched.
    auto quadEngine = TestFixture::makeEngine();
    auto quad = makeNoise (4, numSamples, 12);
    quad.copyFrom (0, 0, stereoInput, 0, 0, numSamples);
    quad.copyFrom (1, 0, stereoInput, 1, 0, numSamples);
    const auto quadInput = quad;
    TestFixture::run (*quadEngine, quad);

    EXPECT_TRUE (sameChannel (quad, stereo, 0));
    EXPECT_TRUE (sameChannel (quad, stereo, 1));
    EXPECT_TRUE (sameChannel (quad, quadInput, 2));
    EXPECT_TRUE (sameChannel (quad, quadInput, 3));

    // One channel: processed, and finite (a second channel read would be a sanitizer failure).
    auto monoEngine = TestFixture::makeEngine();
    juce::AudioBuffer<float> mono (1, numSamples);
    mono.copyFrom (0, 0, stereoInput, 0, 0, numSamples);
    TestFixture::run (*monoEngine, mono);

    EXPECT_FALSE (sameChannel (mono, stereoInput, 0)) << "mono input was not processed";
    EXPECT_LE (peakOrInfinity (mono), EngineFacts<TypeParam>::peakForUnitInput);
}

TYPED_TEST (EngineContract, BlockLengthsDoNotChangeTheOutput)
{
    // Uneven blocks meet every way a block can end inside an engine's inner steps; short ones
    // take the paths built for chunks of a length known when compiling.
    for (const auto* lengths : { &kalmor::test::unevenBlockLengths, &kalmor::test::shortBlockLengths })
    {
        auto whole = TestFixture::makeEngine();
        auto cut = TestFixture::makeEngine();
        auto a = makeNoise (2, 8192, 21);
        auto b = a;

        whole->setTempo (120.0, 0.0);
        whole->process (a, nullptr);
        cut->setTempo (120.0, 0.0);

        // Setting the same tempo again at a block start changes nothing; Veil is left out, as it
        // also takes the host position there (the LFO phase), which the suite's run covers.
        kalmor::test::processInBlocksOf (b, *lengths, [&] (juce::AudioBuffer<float>& block)
                                         {
                                             if constexpr (! std::is_same_v<TypeParam, VeilEngine>)
                                                 cut->setTempo (120.0, 0.0);
                                             cut->process (block, nullptr); });

        EXPECT_TRUE (sameBuffer (a, b)) << "blocks of " << lengths->front() << ", " << (*lengths)[1] << ", ...";
    }
}

TYPED_TEST (EngineContract, ACopyRunsOnItsOwn)
{
    // An engine copied while it runs carries on as the original does, and leaves the original
    // as it was.
    auto original = TestFixture::makeEngine();
    auto warmUp = makeNoise (2, 3000, 31);
    TestFixture::run (*original, warmUp);

    auto copy = *original;
    auto fromCopy = makeNoise (2, 4096, 32);
    auto fromOriginal = fromCopy;
    TestFixture::run (copy, fromCopy);
    TestFixture::run (*original, fromOriginal);

    EXPECT_TRUE (sameBuffer (fromCopy, fromOriginal));
}

TYPED_TEST (EngineContract, SeededRandomSettingsAndTempiStayFiniteBoundedAndDecay)
{
    const juce::ScopedNoDenormals noDenormals; // as on the audio thread
    juce::Random random (20240611);
    const double absurdTempi[] = { 1.0e-9, 1.0e300, 0.0, -50.0 };

    for (int trial = 0; trial < 8; ++trial)
    {
        const auto settings = TestFixture::randomSettings (random);
        const auto bpm = trial < 4 ? absurdTempi[trial] : 20.0 + 280.0 * random.nextDouble();
        SCOPED_TRACE ("trial " + std::to_string (trial) + ", tempo " + std::to_string (bpm));

        auto engine = TestFixture::makeEngine (settings, bpm);
        auto noise = makeNoise (2, static_cast<int> (rate), 100 + trial, 1.0f);
        const auto sidechain = makeNoise (2, noise.getNumSamples(), 200 + trial, 0.5f);
        TestFixture::run (*engine, noise, bpm, trial % 2 == 0 ? &sidechain : nullptr);

        ASSERT_LE (peakOrInfinity (noise), EngineFacts<TypeParam>::peakForUnitInput);

        // Silence: every follower, filter, grain and tank dies away.
        auto tail = 1.0f;
        const auto maximumBlocks = static_cast<int> (EngineFacts<TypeParam>::longestTailSeconds * rate / 512);
        int blocks = 0;

        for (; blocks < maximumBlocks && tail > 1.0e-5f; ++blocks)
        {
            juce::AudioBuffer<float> silence (2, 512);
            silence.clear();
            engine->setTempo (bpm, 0.0);
            engine->process (silence, nullptr);
            tail = peakOrInfinity (silence);
            ASSERT_TRUE (std::isfinite (tail));
        }

        EXPECT_LE (tail, 1.0e-5f) << "after " << blocks << " blocks";
    }
}

TYPED_TEST (EngineContract, ValuesBeyondTheScaleActAsItsEnds)
{
    struct Case
    {
        const char* what;
        float beyond, end;
    };

    for (const auto& c : { Case { "above 100", 250.0f, 100.0f }, Case { "below 0", -40.0f, 0.0f }, Case { "NaN", notANumber, 0.0f } })
    {
        SCOPED_TRACE (c.what);
        auto beyond = TestFixture::allAt (c.beyond);
        auto end = TestFixture::allAt (c.end);
        beyond.mix = end.mix = 80.0f; // so that both run
        auto a = TestFixture::makeEngine (beyond);
        auto b = TestFixture::makeEngine (end);
        EXPECT_TRUE (TestFixture::processAlike (*a, *b));
    }
}

TYPED_TEST (EngineContract, AnUnusableTempoKeepsTheStoredOne)
{
    for (const auto tempo : { 0.0, -90.0, std::numeric_limits<double>::infinity(), static_cast<double> (notANumber) })
    {
        SCOPED_TRACE ("tempo " + std::to_string (tempo));
        auto engine = TestFixture::makeEngine (TestFixture::typical(), 97.0);
        auto twin = TestFixture::makeEngine (TestFixture::typical(), 97.0);
        engine->setTempo (tempo, 0.0);

        auto a = makeNoise (2, 8192, 31);
        auto b = a;
        engine->process (a, nullptr);
        twin->setTempo (97.0, 0.0);
        twin->process (b, nullptr);
        EXPECT_TRUE (sameBuffer (a, b));
    }
}

TYPED_TEST (EngineContract, NonFiniteInputActsAsSilence)
{
    auto poisoned = TestFixture::makeEngine (TestFixture::allAt (70.0f));
    auto clean = TestFixture::makeEngine (TestFixture::allAt (70.0f));

    auto buffer = makeNoise (2, 8192, 31);
    auto reference = buffer;
    const float badSamples[] = { notANumber, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    std::vector<std::pair<int, int>> poisonedAt;

    for (int i = 0; i < 30; ++i)
    {
        poisonedAt.emplace_back (i % 2, 100 + 200 * i);
        buffer.setSample (i % 2, 100 + 200 * i, badSamples[i % 3]);
        reference.setSample (i % 2, 100 + 200 * i, 0.0f);
    }

    TestFixture::run (*poisoned, buffer);
    TestFixture::run (*clean, reference);

    // Only the poisoned samples themselves may differ (where the dry path passes them on).
    for (const auto& [channel, index] : poisonedAt)
    {
        buffer.setSample (channel, index, 0.0f);
        reference.setSample (channel, index, 0.0f);
    }

    EXPECT_TRUE (sameBuffer (buffer, reference));
    EXPECT_TRUE (TestFixture::processAlike (*poisoned, *clean)) << "the state was poisoned";
}

TYPED_TEST (EngineContract, ResetAndPrepareReplayLikeAFreshEngine)
{
    // A short run leaves most of the lines untouched since the last reset; a run past the
    // longest line has written all of them. Either way the next run must match a fresh engine's.
    for (const auto numWritten : { 1000, 200000 })
    {
        SCOPED_TRACE (std::to_string (numWritten) + " samples written");
        auto used = TestFixture::makeEngine();
        auto warmUp = makeNoise (2, numWritten, 41);
        TestFixture::run (*used, warmUp);

        used->reset();
        used->reset(); // nothing written since: must change nothing
        TestFixture::seed (*used);
        auto fresh = TestFixture::makeEngine();
        EXPECT_TRUE (TestFixture::processAlike (*used, *fresh));

        TestFixture::run (*used, warmUp);
        used->prepare (rate, 512);
        used->setParameters (TestFixture::typical());
        TestFixture::seed (*used);
        auto freshAgain = TestFixture::makeEngine();
        EXPECT_TRUE (TestFixture::processAlike (*used, *freshAgain)) << "after prepare";
    }
}

TYPED_TEST (EngineContract, AudioThreadCallsNeverAllocate)
{
    auto engine = TestFixture::makeEngine (TestFixture::allAt (100.0f));
    auto buffer = makeNoise (2, 512, 51);
    auto mono = makeNoise (1, 31, 52);
    const auto sidechain = makeNoise (2, 512, 53);

    const kalmor::test::AllocationProbe probe;

    for (int block = 0; block < 50; ++block)
    {
        engine->setParameters (TestFixture::allAt (static_cast<float> (2 * block)));
        engine->setTempo (90.0 + block, 0.25 * block);
        engine->setEnabled (block % 7 != 3);
        engine->process (buffer, &sidechain);
        engine->process (mono, nullptr);
        juce::ignoreUnused (engine->isActive(), engine->getWet());
    }

    engine->reset();
    engine->reset();

    EXPECT_EQ (probe.count(), 0);
}
