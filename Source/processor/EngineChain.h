#pragma once

#include "archive/EngineOrder.h"
#include "archive/Fragment.h"
#include "engines/ErosionEngine.h"
#include "engines/MirrorEngine.h"
#include "engines/ScatterEngine.h"
#include "engines/VeilEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

/** The four engines in series, each behind its fade and loudness match, then the output
    stage (overall loudness match, global mix or delta, transition, limiter, soft clip) and
    the stereo correlation meter.

    The processor decides everything a block depends on (order, mutes, mix, delta) and hands
    it in with each block; the chain keeps only audio state of its own.

    Threads: prepare() runs on the host's thread while no block is processed. Every other
    call runs on the audio thread (or on the thread of an offline export while real-time
    processing is suspended): nothing here is locked. getCorrelation() may be called from
    any thread: the meter is one atomic float.
*/
class EngineChain
{
public:
    static constexpr int numEngines = 4;

    /** What the processor decided for one block. */
    struct BlockControls
    {
        EngineOrder order = defaultEngineOrder; // any mixture of indices: made a permutation here
        std::array<bool, numEngines> muted {};
        float globalMix = 100.0f; // 0..100, already limited to the mix ceiling
        bool delta = false; // output the compensated difference alone
    };

    /** The live performance offsets on Veil and Mirror. */
    struct LiveModulation
    {
        bool enabled = false; // off: the plain Fragment values
        float pressure = 0.0f; // 0..1
        float veilMacro = 0.0f; // 0..1
        float mirrorMacro = 0.0f; // 0..1
    };

    /** The output stage's state that persists from block to block, per channel. */
    struct OutputStage
    {
        std::array<float, 2> lastOutput {};
        std::array<float, 2> compensation { 1.0f, 1.0f };
        std::array<float, 2> peakFollower {};
        std::array<float, 2> limiterGain { 1.0f, 1.0f };
        float smoothedMix = 1.0f; // 0..1
        float smoothedCorrelation = 0.0f;
    };

    EngineChain();

    /** Sizes the engines and the work buffers for the rate (a rate of 0 or below means
        none: 44100) and the largest block (at least 1), and resets every fade, compensation
        and the output stage; the mix starts at `globalMix` (0..100) without a glide. The
        engines want their settings again: the next applyFragment sets all four. */
    void prepare (double sampleRate, int maximumBlockSize, float globalMix);

    /** Maps a Fragment's values (0..100) and the live modulation to the four engines'
        settings. Only engines whose settings changed are told. An invalid Fragment takes no
        modulation. */
    void applyFragment (const Fragment& fragment, const LiveModulation& modulation) noexcept;

    /** Starts the output's smoothing (45 ms) from the last output sample. */
    void startTransition() noexcept { transitionCounter = transitionLength; }

    /** The host's tempo (bpm > 0) and position in quarter notes. Veil re-locks its phase
        every time; Scatter and Mirror retune only for a change above 0.01 bpm or a new rate. */
    void followTempo (double bpm, double positionInQuarterNotes) noexcept;

    /** While no Fragment is live: Scatter, Veil and Mirror start clean when one is (Erosion
        keeps its state), the output stage and every fade and compensation are reset, and the
        transition stops. The last output sample and the mix keep their values. */
    void resetWhileIdle() noexcept;

    /** A restored state's mix is taken at once instead of being glided to. */
    void takeMixAtOnce (float globalMix) noexcept;

    /** The host bypasses us: the meter drops to 0. */
    void dropMeter() noexcept;

    /** Runs one block in place on `block` (one or two channels, the main bus only). Blocks
        longer than the prepared size grow the work buffers once. */
    void process (juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>* sidechain, const BlockControls& controls);

    /** The smoothed stereo correlation −1..1 of the output. Any thread. */
    float getCorrelation() const noexcept { return stereoCorrelation.load (std::memory_order_relaxed); }

    //==============================================================================
    // What the chain holds, for the processor's queries and for tests.
    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }
    int getTransitionLength() const noexcept { return transitionLength; }
    int getTransitionRemaining() const noexcept { return transitionCounter; }
    const std::array<float, 2>& getEngineFade (int engine) const noexcept { return engineFade[static_cast<size_t> (engine)]; }
    const std::array<float, 2>& getEngineCompensation (int engine) const noexcept { return engineCompensation[static_cast<size_t> (engine)]; }
    const OutputStage& getOutputStage() const noexcept { return output; }
    const juce::AudioBuffer<float>& getDryBuffer() const noexcept { return dryBuffer; }
    const ErosionEngine& getErosion() const noexcept { return erosionEngine; }
    const ScatterEngine& getScatter() const noexcept { return scatterEngine; }
    const VeilEngine& getVeil() const noexcept { return veilEngine; }
    const MirrorEngine& getMirror() const noexcept { return mirrorEngine; }

    /** Makes Scatter's grains repeatable (tests and benchmarks). */
    void seedScatter (juce::int64 seed) noexcept
    {
        scatterEngine.seedRandom (seed);
        idleStateReset = false;
    }

private:
    using EngineSettings = std::array<float, 7>; // the largest engine takes seven values

    void processMainChannels (juce::AudioBuffer<float>& mainChannels, const juce::AudioBuffer<float>* sidechain, const BlockControls& controls);
    void ensureWorkBuffers (int numSamples);
    void resetFadesAndOutputStage() noexcept;
    /** The block as it stands between two engines: a copy of each channel and its energy. */
    struct BlockCopy
    {
        std::array<const float*, 2> samples {};
        std::array<float, 2> energy {};
    };

    /** The channels of one block's buffers, as they stay while the block is processed. */
    struct BlockView
    {
        float* const* channels; // the block, one or two channels, processed in place
        float* const* dry; // the dry copy
        std::array<float* const*, 2> copies; // the two copy buffers, taken in turns
        int numChannels;
        int numSamples;
    };

    float engineWet (int engine) const noexcept;
    void runEngine (int engine, juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>* sidechain) noexcept;

    // These two are always inlined into processMainChannels, so that they run in its build for
    // wide vectors and a short block pays no call with its own set-up for them.
    [[gnu::always_inline]] inline void runEngineWrapped (int engine,
                                                         juce::AudioBuffer<float>& block,
                                                         const juce::AudioBuffer<float>* sidechain,
                                                         bool muted,
                                                         const BlockView& view,
                                                         BlockCopy& current) noexcept;
    /** The output stage over the block, then the correlation meter from the block as it leaves. */
    [[gnu::always_inline]] inline void applyOutputStage (const BlockView& view, const std::array<float, 2>& dryEnergy, const std::array<float, 2>& wetEnergy, const BlockControls& controls) noexcept;
    void updateCorrelationMeter (float blockCorrelation) noexcept;

    ErosionEngine erosionEngine;
    ScatterEngine scatterEngine;
    VeilEngine veilEngine;
    MirrorEngine mirrorEngine;

    // The settings each engine was last given; a NaN entry makes the next mapping tell it.
    std::array<EngineSettings, numEngines> appliedSettings {};

    double sampleRate = 44100.0;
    int blockSize = 512;
    double lastScatterTempo = -1.0;
    double lastMirrorTempo = -1.0;
    double sampleRateAtLastTempo = -1.0;

    int transitionLength = 0;
    int transitionCounter = 0;

    // The last resetWhileIdle left every engine and the output stage as they are now.
    bool idleStateReset = false;

    juce::AudioBuffer<float> dryBuffer;
    // Samples per channel that dryBuffer and both engineCopies hold at least (two channels each).
    int workBufferLength = 0;
    // Each engine's output as the next engine's crossfade needs it, in turns: an engine's copy
    // never overwrites its own input.
    std::array<juce::AudioBuffer<float>, 2> engineCopies;

    std::array<std::array<float, 2>, numEngines> engineFade {};
    std::array<std::array<float, 2>, numEngines> engineCompensation { { { 1.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, 1.0f } } };
    OutputStage output;
    std::atomic<float> stereoCorrelation { 0.0f };

    JUCE_DECLARE_NON_COPYABLE (EngineChain)
};
