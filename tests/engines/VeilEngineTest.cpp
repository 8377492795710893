#include "engines/VeilEngine.h"
#include "EngineTestUtils.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using kalmor::test::makeNoise;
using kalmor::test::sameBits;

namespace
{
constexpr double rate = 44100.0;
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

struct Settings
{
    float cutoffShape = 50.0f, resonance = 50.0f, texture = 50.0f, motion = 50.0f, mix = 100.0f;
};

VeilEngine makeEngine (const Settings& s = {})
{
    VeilEngine engine;
    engine.prepare (rate);
    engine.setParameters (s.cutoffShape, s.resonance, s.texture, s.motion, s.mix);
    engine.enabled = true;
    return engine;
}

bool sameState (const VeilEngine& a, const VeilEngine& b)
{
    return sameBits (a.feedback, b.feedback) && sameBits (a.outputLevel, b.outputLevel) && sameBits (a.inputLevel, b.inputLevel)
           && sameBits (a.filterState, b.filterState) && sameBits (a.colour, b.colour) && sameBits (a.lfoPhase, b.lfoPhase)
           && sameBits (a.lfoIncrement, b.lfoIncrement) && sameBits (a.lastBpm, b.lastBpm);
}

bool channelStateUntouched (const VeilEngine& e, size_t c)
{
    const auto& f = e.filterState[c];

    for (const auto value : { e.feedback[c], e.outputLevel[c], e.inputLevel[c], e.colour[c], f.first.low, f.first.band, f.second.low, f.second.band, f.third.low, f.third.band })
        if (! sameBits (value, 0.0f))
            return false;

    return true;
}
} // namespace

TEST (VeilEngine, MixSetsWetAndDry)
{
    struct Case
    {
        float mix, wet, dry;
    };

    for (const auto& c : { Case { 0.0f, 0.0f, 1.0f },
                           Case { 50.0f, 0.62f, 1.0f - 0.58f * 0.62f },
                           Case { 80.0f, 0.992f, 1.0f - 0.58f * 0.992f },
                           Case { 81.0f, 1.0f, 0.42f },
                           Case { 100.0f, 1.0f, 0.42f },
                           Case { 300.0f, 1.0f, 0.42f },
                           Case { -5.0f, 0.0f, 1.0f },
                           Case { std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f } })
    {
        const auto engine = makeEngine ({ 50.0f, 50.0f, 50.0f, 50.0f, c.mix });
        EXPECT_NEAR (engine.wet, c.wet, 1.0e-6f) << "mix " << c.mix;
        EXPECT_NEAR (engine.dry, c.dry, 1.0e-6f) << "mix " << c.mix;
    }
}

TEST (VeilEngine, MotionPicksTheLfoRateRoundingHalvesUp)
{
    struct Case
    {
        float motion;
        int rateIndex;
    };

    // 10, 50 and 90 put 5 · motion exactly on a half: round-half-to-even would give 0, 2 and 4.
    for (const auto& c : { Case { 0.0f, 0 },
                           Case { 9.0f, 0 },
                           Case { 10.0f, 1 },
                           Case { 30.0f, 2 },
                           Case { 50.0f, 3 },
                           Case { 70.0f, 4 },
                           Case { 90.0f, 5 },
                           Case { 100.0f, 5 },
                           Case { 140.0f, 5 } })
    {
        const auto engine = makeEngine ({ 50.0f, 50.0f, 50.0f, c.motion, 100.0f });
        EXPECT_EQ (engine.rateIndex(), c.rateIndex) << "motion " << c.motion;

        // (rate index + 0.5) cycles per beat at 120 bpm: two beats per second.
        EXPECT_NEAR (engine.lfoIncrement, 2.0 * (c.rateIndex + 0.5) / rate, 1.0e-15) << "motion " << c.motion;
    }
}

TEST (VeilEngine, TempoIsTakenOnlyWhenFiniteAndPositive)
{
    struct Case
    {
        double tempo, expectedBpm;
    };

    for (const auto& c : { Case { 90.0, 90.0 }, Case { 0.0, 120.0 }, Case { -60.0, 120.0 }, Case { infinity, 120.0 }, Case { notANumber, 120.0 } })
    {
        auto engine = makeEngine ({ 50.0f, 50.0f, 50.0f, 0.0f, 100.0f });
        engine.reset(); // lastBpm −1: the next setTempo recomputes the increment from the stored tempo

        engine.setTempo (c.tempo, 0.0);

        EXPECT_EQ (engine.bpm, c.expectedBpm) << "tempo " << c.tempo;
        EXPECT_EQ (engine.lastBpm, c.expectedBpm) << "tempo " << c.tempo;
        EXPECT_NEAR (engine.lfoIncrement, c.expectedBpm / 60.0 * 0.5 / rate, 1.0e-15) << "tempo " << c.tempo;
    }

    VeilEngine engine;
    engine.setBpm (infinity);
    engine.setBpm (-1.0);
    EXPECT_EQ (engine.bpm, 120.0);
    engine.setBpm (140.0);
    EXPECT_EQ (engine.bpm, 140.0);
    EXPECT_EQ (engine.lastBpm, -1.0); // setBpm stores the tempo and nothing else
}

TEST (VeilEngine, SmallTempoChangesKeepTheIncrement)
{
    auto engine = makeEngine ({ 50.0f, 50.0f, 50.0f, 0.0f, 100.0f });
    const auto increment = engine.lfoIncrement;

    engine.setTempo (120.005, 0.0);
    EXPECT_EQ (engine.lfoIncrement, increment);

    engine.setTempo (120.5, 0.0);
    EXPECT_NEAR (engine.lfoIncrement, 120.5 / 60.0 * 0.5 / rate, 1.0e-15);
}

TEST (VeilEngine, LfoPhaseFollowsTheHostPosition)
{
    struct Case
    {
        float motion;
        double position, expectedPhase;
    };

    for (const auto& c : { Case { 10.0f, 3.0, 0.5 }, // fmod (1.5 · 3, 1)
                           Case { 0.0f, 3.0, 0.5 },
                           Case { 100.0f, 1.25, 0.875 }, // fmod (5.5 · 1.25, 1)
                           Case { 10.0f, -2.0, 0.0 },
                           Case { 10.0f, notANumber, 0.0 },
                           Case { 10.0f, infinity, 0.0 } })
    {
        auto engine = makeEngine ({ 50.0f, 50.0f, 50.0f, c.motion, 100.0f });
        engine.setTempo (120.0, c.position);
        EXPECT_NEAR (engine.lfoPhase, c.expectedPhase, 1.0e-12) << "motion " << c.motion << ", position " << c.position;
    }
}

TEST (VeilEngine, AStoppedTransportStartsEveryBlockAtTheSamePhase)
{
    auto engine = makeEngine();
    engine.setTempo (120.0, 3.0);
    const auto startPhase = engine.lfoPhase;

    auto buffer = makeNoise (2, 512, 1);
    engine.process (buffer);
    EXPECT_NEAR (engine.lfoPhase, std::fmod (startPhase + 512 * engine.lfoIncrement, 1.0), 1.0e-9);

    engine.setTempo (120.0, 3.0);
    EXPECT_EQ (engine.lfoPhase, startPhase);
}

TEST (VeilEngine, ResetClearsTheSignalStateButKeepsTheSettings)
{
    auto engine = makeEngine ({ 70.0f, 80.0f, 20.0f, 60.0f, 90.0f });
    engine.setTempo (133.0, 7.3);
    auto buffer = makeNoise (2, 1024, 2);
    engine.process (buffer);

    const auto settings = engine;
    engine.reset();

    EXPECT_TRUE (channelStateUntouched (engine, 0));
    EXPECT_TRUE (channelStateUntouched (engine, 1));
    EXPECT_EQ (engine.lfoPhase, 0.0);
    EXPECT_EQ (engine.lastBpm, -1.0);
    EXPECT_EQ (engine.lfoIncrement, settings.lfoIncrement);
    EXPECT_EQ (engine.bpm, 133.0);
    EXPECT_TRUE (sameBits (engine.wet, settings.wet) && sameBits (engine.motion, settings.motion)
                 && sameBits (engine.cutoffShape, settings.cutoffShape));
}

TEST (VeilEngine, WithEveryShapeAtZeroItStillFiltersAndColours)
{
    auto engine = makeEngine ({ 0.0f, 0.0f, 0.0f, 0.0f, 100.0f });
    auto buffer = makeNoise (2, 4096, 3);
    const auto original = buffer;
    engine.process (buffer);

    // A plain dry pass would give outputClip (0.42 · x); the filtered paths must add to it.
    auto difference = 0.0f;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        difference = std::max (difference, std::abs (buffer.getSample (0, i) - VeilEngine::outputClip (0.42f * original.getSample (0, i))));

    EXPECT_GT (difference, 0.01f);
}

TEST (VeilEngine, OutputClipFollowsItsDefinition)
{
    for (const auto x : { 0.0f, 0.3f, -1.0f, 5.0f, -1000.0f })
        EXPECT_NEAR (VeilEngine::outputClip (x), 0.97 * std::tanh (0.96 * static_cast<double> (x)), 2.0e-6) << "x = " << x;
}

TEST (VeilEngine, LeavesBufferAndStateUntouchedWhenItMustNotRun)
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
                           Case { "zero samples", true, 100.0f, 0 } })
    {
        auto engine = makeEngine ({ 60.0f, 60.0f, 60.0f, 60.0f, c.mix });
        engine.setTempo (120.0, 2.2);
        auto warmUp = makeNoise (2, 256, 5);
        engine.process (warmUp);
        engine.enabled = c.enabled;

        const auto before = engine;
        auto buffer = makeNoise (2, c.numSamples, 6);
        const auto original = buffer;

        engine.process (buffer);

        EXPECT_TRUE (kalmor::test::sameBuffer (buffer, original)) << c.what;
        EXPECT_TRUE (sameState (engine, before)) << c.what;
    }
}

TEST (VeilEngine, TouchesOnlyChannelsZeroAndOne)
{
    struct Case
    {
        int numChannels;
        bool secondStateUsed;
    };

    for (const auto& c : { Case { 1, false }, Case { 2, true }, Case { 4, true } })
    {
        auto engine = makeEngine();
        auto buffer = makeNoise (c.numChannels, 512, 9);
        const auto original = buffer;

        engine.process (buffer);

        SCOPED_TRACE (std::to_string (c.numChannels) + " channels");
        EXPECT_FALSE (kalmor::test::sameChannel (buffer, original, 0));
        EXPECT_EQ (channelStateUntouched (engine, 1), ! c.secondStateUsed);

        for (int channel = 1; channel < c.numChannels; ++channel)
            EXPECT_EQ (kalmor::test::sameChannel (buffer, original, channel), channel >= 2) << "channel " << channel;
    }
}

TEST (VeilEngine, MonoSubtractsTheSecondChannelsLastColour)
{
    // A mono buffer leaves colour[1] alone, and path 3 still reads it: a held value changes the output.
    auto plain = makeEngine();
    auto held = makeEngine();
    held.colour[1] = 0.2f;

    auto a = makeNoise (1, 256, 4);
    auto b = a;
    plain.process (a);
    held.process (b);

    EXPECT_EQ (held.colour[1], 0.2f);
    EXPECT_FALSE (kalmor::test::sameBuffer (a, b));
}

TEST (VeilEngine, NonFiniteInputCountsAsSilenceAndNeverPoisonsTheState)
{
    auto engine = makeEngine ({ 40.0f, 90.0f, 70.0f, 30.0f, 100.0f });
    auto buffer = makeNoise (2, 256, 3);
    buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 20, std::numeric_limits<float>::infinity());
    buffer.setSample (1, 30, -std::numeric_limits<float>::infinity());

    engine.process (buffer);
    auto after = makeNoise (2, 256, 4);
    engine.process (after);

    EXPECT_LE (kalmor::test::peakOrInfinity (buffer), 0.97f);
    EXPECT_LE (kalmor::test::peakOrInfinity (after), 0.97f);

    for (size_t c = 0; c < 2; ++c)
        EXPECT_TRUE (std::isfinite (engine.feedback[c] + engine.colour[c] + engine.outputLevel[c] + engine.filterState[c].first.band
                                    + engine.filterState[c].second.band + engine.filterState[c].third.low));
}

TEST (VeilEngine, SeededRandomSettingsGiveBoundedOutputThatDecaysToSilence)
{
    // The processor runs every block under ScopedNoDenormals; so do these long tails.
    const juce::ScopedNoDenormals noDenormals;
    juce::Random random (20240612);

    for (int trial = 0; trial < 24; ++trial)
    {
        Settings s;
        s.cutoffShape = 100.0f * random.nextFloat();
        s.resonance = 100.0f * random.nextFloat();
        s.texture = 100.0f * random.nextFloat();
        s.motion = 100.0f * random.nextFloat();
        s.mix = 1.0f + 99.0f * random.nextFloat();
        const auto tempo = 20.0 + 280.0 * random.nextDouble();
        const auto position = 64.0 * random.nextDouble();

        auto engine = makeEngine (s);
        engine.setTempo (tempo, position);

        SCOPED_TRACE ("trial " + std::to_string (trial));

        auto noise = makeNoise (2, 8192, 2000 + trial, 1.0f);
        engine.process (noise);
        EXPECT_LE (kalmor::test::peakOrInfinity (noise), 0.97f);

        // Two seconds of silence: even the slowest filter (tuning 0.0015, damping 0.18) has died away.
        juce::AudioBuffer<float> silence (2, 512);

        for (int block = 0; block < 172; ++block)
        {
            silence.clear();
            engine.process (silence);
        }

        EXPECT_LT (kalmor::test::peakOrInfinity (silence), 1.0e-5f);
    }
}

TEST (VeilEngine, AllocatesNothingOnTheAudioPath)
{
    auto engine = makeEngine();
    auto buffer = makeNoise (2, 512, 11);

    kalmor::test::AllocationProbe probe;
    engine.setParameters (10.0f, 90.0f, 40.0f, 70.0f, 60.0f);
    engine.setTempo (128.0, 17.25);
    engine.process (buffer);
    engine.reset();
    engine.setTempo (128.0, 17.5);
    engine.process (buffer);

    EXPECT_EQ (probe.count(), 0);
}

namespace
{
/** The engine's definition written out plainly in double precision with the C library's sin
    and tanh: the fast single-precision implementation must stay close to it. */
class VeilReference
{
public:
    VeilReference (const Settings& s, double tempo, double position)
        : cutoffShape (unit (s.cutoffShape)), resonance (unit (s.resonance)), texture (unit (s.texture)), motion (unit (s.motion))
    {
        wet = std::clamp (1.24 * unit (s.mix), 0.0, 1.0);
        dry = 1.0 - 0.58 * wet;
        const auto rateIndex = std::round (5.0 * motion);
        lfoIncrement = tempo / 60.0 * (rateIndex + 0.5) / rate;
        lfoPhase = std::fmod ((rateIndex + 0.5) * position, 1.0);
    }

    void process (std::array<double, 2>& frame)
    {
        const auto ss = [] (double x)
        {
            const auto a = std::clamp (x, 0.0, 1.0);
            return (3.0 - 2.0 * a) * a * a;
        };
        const auto tuning = [] (double cutoff)
        { return std::clamp (2.0 * std::sin (pi * cutoff / rate), 0.0015, 0.62); };
        const auto damping = [] (double q)
        { return std::clamp (1.0 / q, 0.18, 1.75); };

        const auto v = ss ((0.27 * cutoffShape + 0.31 * resonance + 0.24 * texture + 0.18 * motion) * wet);
        const auto B = ss (1.18 * cutoffShape + 0.22 * v);
        const auto Q = 1.06 + 7.6 * resonance + 1.25 * v;
        const auto W = ss (1.02 * texture + 0.16 * v);
        const auto A = ss (1.02 * motion + 0.2 * v);

        lfoPhase += lfoIncrement;
        lfoPhase -= std::floor (lfoPhase);
        const auto s1 = std::sin (2.0 * pi * lfoPhase);
        const auto s2 = std::sin (2.1 * texture + pi * lfoPhase);
        const auto F = (0.5 + 0.5 * s2) * 1.52 * W;
        const auto fB = std::clamp ((0.5 + 0.5 * s1) * 4200.0 * A + 2600.0 + 9200.0 * B, 120.0, 18000.0);

        for (size_t c = 0; c < 2; ++c)
        {
            const auto x = frame[c];
            auto& f = filters[c];

            inputLevel[c] = 0.994 * inputLevel[c] + 0.006 * std::abs (x);
            const auto e = std::clamp (22.0 * inputLevel[c], 0.0, 1.0);
            const auto l = std::sin (2.0 * pi * (lfoPhase + (c == 0 ? -0.11 : 0.11)));

            const auto fc1 = std::clamp (((0.5 + 0.5 * l) * 3.7 * A + 0.58 + 0.78 * A + F) * (e * (520.0 + 4300.0 * B) + 95.0 + 11800.0 * B * B), 45.0, 15000.0);
            const auto f1 = tuning (fc1);
            f[1] += f1 * (x - f[0] - damping (Q) * f[1]);
            f[0] += f1 * f[1];

            const auto fc2 = std::clamp (fc1 * (1.85 + 0.16 * Q + 1.1 * W), 70.0, 17000.0);
            const auto f2 = tuning (fc2);
            f[3] += f2 * (x - f[2] - damping ((0.62 + 0.34 * W) * Q) * f[3]);
            f[2] += f2 * f[3];

            const auto f3 = tuning (fB);
            f[5] += f3 * (x - f[4] - damping (0.76 + 0.06 * Q) * f[5]);
            f[4] += f3 * f[5];

            const auto band1 = f[1], band2 = f[3], X = f[4];
            const auto Z = band2 * (0.76 + 0.96 * W) + band1 * (1.72 + 0.92 * resonance + 0.34 * v);
            colour[c] = 0.994 * colour[c] + (0.006 + 0.01 * A) * Z;

            const auto path1 = (((x - X) * (0.18 + 0.16 * resonance) + X * (0.68 + 0.14 * B) + Z * (0.42 + 0.05 * Q + 0.16 * v)) * W
                                + (x - band1 * (0.94 + 0.82 * W + 0.2 * v) - band2 * (0.36 + 0.34 * A)) * (1.0 - W))
                               * (0.52 + 0.3 * B);
            const auto path2 = (Z * (0.48 + 0.68 * A) + X * (0.88 - 0.34 * A) + (x - X) * (0.18 + 0.24 * A)) * (0.46 + 0.24 * resonance + 0.12 * v);
            const auto path3 = (colour[c] - (0.28 + 0.3 * W) * colour[1 - c]) * (0.25 + 0.42 * A);
            const auto path4 = (0.18 + 0.18 * wet) * v * (Z - 0.08 * x);

            const auto k = 0.87 + 0.06 * A;
            const auto y = std::tanh ((path1 + path2 + path3 + path4) * (1.0 + 0.09 * Q)) * (0.9 - 0.018 * Q) * (1.0 - k) + k * feedback[c];
            feedback[c] = y;

            outputLevel[c] = 0.9965 * outputLevel[c] + 0.0035 * std::abs (y);
            const auto g = outputLevel[c] > 0.26 ? std::sqrt (0.26 / (outputLevel[c] + 0.000001)) : 1.0;

            frame[c] = 0.97 * std::tanh (0.96 * (g * (0.88 - 0.015 * Q) * y * wet + x * dry));
        }
    }

private:
    static double unit (float percent) { return static_cast<double> (percent) / 100.0; }

    static constexpr double pi = 3.141592653589793;
    double cutoffShape, resonance, texture, motion, wet, dry, lfoIncrement, lfoPhase;
    std::array<double, 2> inputLevel {}, colour {}, feedback {}, outputLevel {};
    std::array<std::array<double, 6>, 2> filters {}; // low1, band1, low2, band2, low3, band3
};
} // namespace

TEST (VeilEngine, FollowsItsDefinitionSampleBySample)
{
    for (const auto& s : { Settings { 0.0f, 0.0f, 0.0f, 0.0f, 100.0f },
                           Settings { 50.0f, 40.0f, 50.0f, 40.0f, 70.0f },
                           Settings { 100.0f, 100.0f, 100.0f, 100.0f, 100.0f },
                           Settings { 20.0f, 90.0f, 10.0f, 90.0f, 45.0f } })
    {
        auto engine = makeEngine (s);
        engine.setTempo (128.0, 5.3);
        VeilReference reference (s, 128.0, 5.3);

        auto buffer = makeNoise (2, 8192, 88, 0.4f);
        const auto input = buffer;
        kalmor::test::processInUnevenBlocks (buffer, [&engine] (auto& block)
                                             { engine.process (block); });

        auto worst = 0.0;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            std::array<double, 2> frame { static_cast<double> (input.getSample (0, i)), static_cast<double> (input.getSample (1, i)) };
            reference.process (frame);

            for (int channel = 0; channel < 2; ++channel)
                worst = std::max (worst, std::abs (static_cast<double> (buffer.getSample (channel, i)) - frame[static_cast<size_t> (channel)]));
        }

        EXPECT_LT (worst, 1.0e-5) << "cutoff shape " << s.cutoffShape << ", resonance " << s.resonance << ", texture " << s.texture
                                  << ", motion " << s.motion << ", mix " << s.mix;
    }
}
