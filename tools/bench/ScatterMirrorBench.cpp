#include "engines/MirrorEngine.h"
#include "engines/ScatterEngine.h"

#include "BenchSupport.h"

namespace
{
using namespace kalmor::bench;

// Ten seconds: longer than Scatter's ring and Mirror's history, so no engine replays looped input.
constexpr double noiseSeconds = 10.0;

struct ScatterSettings
{
    float grainSize, density, spray, pitch, formant, rupture, mix;
    double bpm;
};

//==============================================================================
// Scatter's cost grows with the number of playing grains (each reads both rings by
// interpolation and evaluates a Hann window); the warm-up fills the pool before timing.
void runScatter (benchmark::State& state, const ScatterSettings& s, double rate = sampleRate)
{
    const juce::ScopedNoDenormals noDenormals; // as in the processor's block
    ScatterEngine engine;
    engine.prepare (rate, blockSize);
    engine.setTempo (s.bpm);
    engine.setParameters ({ s.grainSize, s.density, s.spray, s.pitch, s.formant, s.rupture, s.mix });
    engine.seedRandom (7);
    engine.setEnabled (true);

    NoiseSource source (42, noiseSeconds, rate);
    juce::AudioBuffer<float> warmUp (numChannels, blockSize);

    for (int i = 0; i < static_cast<int> (2.0 * rate) / blockSize; ++i)
    {
        source.fill (warmUp);
        engine.process (warmUp);
    }

    timeBlocks (
        state, source, [&engine] (juce::AudioBuffer<float>& block)
        { engine.process (block); },
        rate);
}

void scatterTypical (benchmark::State& state) { runScatter (state, { 40.0f, 55.0f, 35.0f, 62.5f, 45.0f, 30.0f, 70.0f, 120.0 }); }

// The densest grains: the longest grains at the highest spawn rate. With formant 0 the least
// of both is snapped to the beat, and at 300 bpm the snapped spawn interval is shortest, which
// keeps the most grains playing at once. Rupture 100 adds bursts and the stutter hold.
void scatterWorst (benchmark::State& state) { runScatter (state, { 100.0f, 100.0f, 100.0f, 100.0f, 0.0f, 100.0f, 100.0f, 300.0 }); }

// The same at 96 kHz: twice the samples and twice the rings, whose reads then miss the cache
// more often.
void scatterWorst96k (benchmark::State& state) { runScatter (state, { 100.0f, 100.0f, 100.0f, 100.0f, 0.0f, 100.0f, 100.0f, 300.0 }, 96000.0); }

//==============================================================================
// Mirror's cost barely depends on its settings (every comb, allpass and follower runs on
// every sample); the worst case adds the stereo sidechain and the quantiser.
void runMirror (benchmark::State& state, float space, float decay, float shimmer, float reverse, float mix, bool withSidechain)
{
    const juce::ScopedNoDenormals noDenormals;
    MirrorEngine engine;
    engine.prepare (sampleRate, blockSize);
    engine.setTempo (120.0);
    engine.setParameters ({ space, decay, shimmer, reverse, mix });
    engine.setEnabled (true);

    NoiseSource source (42, noiseSeconds);
    NoiseSource sidechainSource (43, noiseSeconds);
    juce::AudioBuffer<float> sidechain (numChannels, blockSize);

    timeBlocks (state, source, [&] (juce::AudioBuffer<float>& block)
                {
                    if (withSidechain)
                        sidechainSource.fill (sidechain);

                    engine.process (block, withSidechain ? &sidechain : nullptr); });
}

void mirrorTypical (benchmark::State& state) { runMirror (state, 45.0f, 55.0f, 40.0f, 35.0f, 60.0f, false); }
void mirrorWorst (benchmark::State& state) { runMirror (state, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, true); }
} // namespace

BENCHMARK (scatterTypical)->Name ("Scatter/typical");
BENCHMARK (scatterWorst)->Name ("Scatter/worst");
BENCHMARK (scatterWorst96k)->Name ("Scatter/worst96k");
BENCHMARK (timeIdleReset<ScatterEngine>)->Name ("Scatter/idleReset");
BENCHMARK (mirrorTypical)->Name ("Mirror/typical");
BENCHMARK (mirrorWorst)->Name ("Mirror/worst");
BENCHMARK (timeIdleReset<MirrorEngine>)->Name ("Mirror/idleReset");
