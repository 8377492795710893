#include "engines/VeilEngine.h"
#include "EngineTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

// What every engine must do (untouched when it must not run, channels, bounds, tempo, allocation,
// non-finite input, reset) is in EngineContractTest; the pinned output guards the numbers.
// Here: what Veil does to a signal, against its definition written out in double precision.

using kalmor::test::makeNoise;
using kalmor::test::sameBuffer;

namespace
{
constexpr double rate = 44100.0;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

struct Settings
{
    float cutoffShape = 50.0f, resonance = 50.0f, texture = 50.0f, motion = 50.0f, mix = 100.0f;
};

VeilEngine makeEngine (const Settings& s = {})
{
    VeilEngine engine;
    engine.prepare (rate, 512);
    engine.setParameters ({ s.cutoffShape, s.resonance, s.texture, s.motion, s.mix });
    engine.setEnabled (true);
    return engine;
}

/** The output of a fresh engine for a noise block, from the given tempo and host position. */
juce::AudioBuffer<float> outputFrom (const Settings& s, double bpm, double position)
{
    auto engine = makeEngine (s);
    engine.setTempo (bpm, position);
    auto buffer = makeNoise (2, 4096, 17);
    engine.process (buffer, nullptr);
    return buffer;
}
} // namespace

TEST (VeilEngine, SmallTempoChangesKeepTheLfoRate)
{
    // Within 0.01 bpm the LFO rate is not recomputed; beyond, it is. (A low cutoff shape keeps
    // the filters below the top of their tuning range, where the LFO's sweep is heard.)
    const Settings s { 10.0f, 50.0f, 50.0f, 100.0f, 100.0f };
    EXPECT_TRUE (sameBuffer (outputFrom (s, 120.005, 0.0), outputFrom (s, 120.0, 0.0)));
    EXPECT_FALSE (sameBuffer (outputFrom (s, 120.5, 0.0), outputFrom (s, 120.0, 0.0)));
}

TEST (VeilEngine, LfoPhaseFollowsTheHostPosition)
{
    struct Case
    {
        const char* what;
        float motion;
        double position, samePhaseAt;
    };

    // Motion 10 gives 1.5 cycles per beat (5 · 0.1 = 0.5 rounds up to 1), motion 100 gives 5.5:
    // positions a whole number of cycles apart start the LFO at the same phase. A negative or
    // non-finite position counts as 0.
    for (const auto& c : { Case { "motion 10, two beats on", 10.0f, 3.0, 5.0 },
                           Case { "motion 100, two beats on", 100.0f, 1.25, 3.25 },
                           Case { "negative", 10.0f, -2.0, 0.0 },
                           Case { "NaN", 10.0f, notANumber, 0.0 },
                           Case { "infinity", 10.0f, std::numeric_limits<double>::infinity(), 0.0 } })
    {
        const Settings s { 10.0f, 50.0f, 50.0f, c.motion, 100.0f };
        EXPECT_TRUE (sameBuffer (outputFrom (s, 120.0, c.position), outputFrom (s, 120.0, c.samePhaseAt))) << c.what;
    }

    // Half a cycle on, the filters move the other way.
    const Settings s { 10.0f, 50.0f, 50.0f, 10.0f, 100.0f };
    EXPECT_FALSE (sameBuffer (outputFrom (s, 120.0, 3.0), outputFrom (s, 120.0, 3.0 + 1.0 / 3.0)));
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
                           Settings { 20.0f, 90.0f, 10.0f, 90.0f, 45.0f },
                           // LFO rates on a rounding half (0.5 and 1.5 round up), a mix whose wet
                           // gain saturates at 1 and a small one.
                           Settings { 60.0f, 20.0f, 30.0f, 10.0f, 90.0f },
                           Settings { 30.0f, 60.0f, 70.0f, 30.0f, 15.0f } })
    {
        auto engine = makeEngine (s);
        engine.setTempo (128.0, 5.3);
        VeilReference reference (s, 128.0, 5.3);

        auto buffer = makeNoise (2, 8192, 88, 0.4f);
        const auto input = buffer;
        kalmor::test::processInUnevenBlocks (buffer, [&engine] (auto& block)
                                             { engine.process (block, nullptr); });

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
