#pragma once

#include "DspHelpers.h"
#include "EngineContract.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

/** Engine 3, the reverb and reverse-bloom stage.

    Per channel, a pre-shaper drives a tank of six parallel feedback combs and four series
    allpasses, whose output is tone-shaped and saturated. The two channels are widened in
    mid/side, joined by a reverse bloom (windows of the last few seconds of input played
    backwards), cross-mixed by a very slow LFO, ducked by the sidechain when one is connected,
    and mixed with the dry signal through a soft clip.

    Threads: prepare runs while no block is processed and is the only call that allocates;
    everything else runs on the audio thread (or in the offline export while real-time
    processing is suspended). No locks, no atomics.
*/
class MirrorEngine
{
public:
    static constexpr int combsPerChannel = 6;
    static constexpr int allpassesPerChannel = 4;

    /** The engine's values, each on the 0..100 scale (clamped again here; NaN counts as 0). */
    struct Settings
    {
        float space = 0.0f; // 0..100: width, cross-channel spread, reverse window length
        float decay = 0.0f; // 0..100: comb feedback, wet level
        float shimmer = 0.0f; // 0..100: bloom, harmonics and quantised colour
        float reverse = 0.0f; // 0..100: level of the reverse bloom
        float mix = 0.0f; // 0..100: wet share
    };

    /** Stores the rate (Hz; a non-finite or non-positive rate counts as 44100), sizes the
        reverse histories and the tank lines, and clears the processing state. The block size
        is not needed: any block length is processed without allocation. */
    void prepare (double newSampleRate, int maximumBlockSize);

    /** Silences the histories and the tank, clears the followers and the LFO and sets the
        ducking gains back to 1; the parameter-derived values and the window geometry stay.
        Only what was written since the last reset is cleared, so a reset with nothing
        written costs next to nothing. */
    void reset() noexcept;

    /** Derives the tank, bloom, reverse window and ducking depth and the wet and dry gains. */
    void setParameters (const Settings& newSettings) noexcept;

    /** Takes a finite positive tempo (beats per minute), keeps the stored one otherwise, and
        recomputes the ducking coefficients (10 ms attack, one-beat release). The host position
        is not used. */
    void setTempo (double newBpm, double positionInQuarterNotes = 0.0) noexcept;

    /** Whether the next blocks may be processed (the processor sets it before every block). */
    void setEnabled (bool shouldBeEnabled) noexcept { enabled = shouldBeEnabled; }

    /** True when process would change the buffer: enabled, prepared and a wet gain above 0. */
    bool isActive() const noexcept { return enabled && prepared && wet > 0.0f; }

    /** The wet gain, 0..1, from the last settings. */
    float getWet() const noexcept { return wet; }

    /** The stored tempo in beats per minute (120 until a usable one arrives). */
    double getTempo() const noexcept { return bpm; }

    /** Processes channels 0 and 1 in place, ducked by `sidechain` when it is non-null and holds
        at least one channel and the block's length. Returns at once unless active. A
        one-channel buffer is processed as mono. Non-finite input or sidechain samples are
        treated as silence, so that they cannot poison the tank or the followers. */
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain) noexcept;

    /** 0.96 · tanh (0.86 · x): the output stage, bounded to ±0.96. */
    static float outputClip (float x) noexcept;

private:
    /** A feedback comb; its buffer holds delayLength + 1 samples, so it delays by that many.
        All combs take the engine's combFeedback. */
    struct CombLine
    {
        std::vector<float> buffer;
        int delayLength = 0;
    };

    /** A Schroeder allpass with a fixed gain of 0.5; it delays by delayLength + 1 samples. */
    struct AllpassLine
    {
        std::vector<float> buffer;
        int delayLength = 0;
    };

    /** Where one channel's circular lines stand, kept side by side from block to block, so a
        block starts its passes over them without gathering each line's state first. */
    template <size_t numLines>
    struct LineWalk
    {
        std::array<float*, numLines> firsts {}; // each line's buffer, set by prepare
        std::array<float*, numLines> ends {}; // one past each buffer's last sample
        std::array<float*, numLines> positions {}; // each line's next sample
        int untilWrap = 0; // at most the samples before the first line wraps; 0: unknown
    };

    double sampleRate = 44100.0;
    double bpm = 120.0;
    float combFeedback = 0.72f; // every comb's feedback gain
    float wet = 0.0f;
    float dry = 1.0f;
    float space = 0.0f; // 0..1
    float decay = 0.0f; // 0..1
    float shimmer = 0.0f; // 0..1
    float spread = 0.0f; // cross-channel amount, 0..1
    float bloom = 0.0f; // 0..1
    float reverse = 0.0f; // 0..1
    float width = 1.0f; // side gain, 1..1.66
    float quantiseAmount = 0.0f; // share of the quantised signal
    float colourAmount = 0.0f;
    float saturationBlend = 0.0f;
    float reverseMix = 0.0f; // gain of the reverse bloom
    float harmonicGain = 0.0f;
    float sineGain = 0.0f;
    float outputDrive = 1.0f; // gain into the output clip
    float bloomGain = 0.0f; // level-dependent wet gain
    float duckDepth = 0.82f;
    float attackCoefficient = 0.965f;
    float releaseCoefficient = 0.999f;
    // Per-sample constants of process, from the settings and the rate.
    float levelCoefficient = 0.99972f; // input level follower
    float levelRise = 0.00022f;
    double lfoIncrement = 0.0; // cross-mix LFO cycles per sample
    float crossAmount = 0.028f;
    float crossMixFeed = 0.038f;
    std::array<std::vector<float>, 2> reverseBuffer; // input history per channel
    int writePosition = 0; // next history index
    int reverseOffset = 0; // samples from a window's starting write position back to its oldest sample
    int windowLength = 0; // reverse window length in samples
    int windowPosition = 0; // samples into the current window, 0..windowLength − 1
    int fadeLength = 0; // reverse window fade in samples
    std::array<std::array<CombLine, combsPerChannel>, 2> combs;
    std::array<std::array<AllpassLine, allpassesPerChannel>, 2> allpasses;
    std::array<LineWalk<combsPerChannel>, 2> combWalks;
    std::array<LineWalk<allpassesPerChannel>, 2> allpassWalks;
    std::array<float, 2> lowTone {};
    std::array<float, 2> preLow {};
    std::array<float, 2> bassTrack {};
    std::array<float, 2> tankTone {};
    std::array<float, 2> reverseSmooth {};
    std::array<float, 2> slowTone {};
    std::array<float, 2> inputLevel {};
    std::array<float, 2> highTone {};
    std::array<float, 2> duckEnvelope {};
    std::array<float, 2> smoothedDuckGain { 1.0f, 1.0f }; // per channel, the gain the sidechain ducking follows
    bool duckGainsRecovered = false; // no recovery step can change either ducking gain any more
    double lfoPhase = 0.0; // cross-mix LFO phase in cycles, 0..1
    bool enabled = false;
    bool prepared = false;

    /** Samples per processing step. Below the shortest allpass (230 samples) and comb, so a
        chunk's line outputs were all written before the chunk began and each line can be
        worked through in one vectorised pass. */
    static constexpr int maximumChunk = 128;

    /** The tank's coefficients, from the settings. */
    struct TankCoefficients
    {
        float preLow, bassTrack, preDrive, inversePreDriveRoot, preLowGain, preHighGain, crossFeed;
        float tankTone, lowTone, highGain, slowTone, highTone;
        float toneGain, slowGain, hGain, highToneGain, saturationDrive, plainShare;
    };

    TankCoefficients tankCoefficients() const noexcept;

    /** Derives process's per-sample constants from the settings and the rate. */
    void updateBlockConstants() noexcept;

    TankCoefficients tankSettings {}; // from the last settings

    using ChunkPair = std::array<std::array<float, maximumChunk>, 2>;

    /** Each channel's tank tone over a chunk, the tone after sample i at index i + 1. Index 0
        holds the tone before the chunk where it is needed: the right channel's, which the left
        combs take one sample late. */
    using ToneTrack = std::array<std::array<float, maximumChunk + 1>, 2>;

    /** Channels 0..numChannels − 1 of the tank over a chunk: the pre-shaper (a low-passed and
        a bass-reduced copy of the input, saturated) turns `input` into the injection, which
        feeds the combs with the cross-feed of the other channel's tone; the combs' and
        allpasses' outputs, tone shaping and saturation go into `output`, the tank tone after
        each sample into `toneTrack` (from index 1; index 0 and, in mono, the right channel's
        whole track hold the right tone before the chunk). */
    template <size_t numChannels>
    void processTanks (const ChunkPair& input, ChunkPair& output, ToneTrack& toneTrack, int numSamples) noexcept;

    /** Without a sidechain: both ducking gains numSamples steps on toward 1, as duckGain's
        followers recover. */
    void recoverDuckGains (size_t numSamples) noexcept;

    /** Feeds a chunk of injected samples, each plus the cross-feed times `crossTone`'s sample
        at the same index, into one channel's combs. Inlined into processTanks, so that it is
        built with that function's vector width. */
    [[gnu::always_inline]] inline void writeCombs (const float* injected, const float* crossTone, size_t numSamples, size_t channel) noexcept;

    int windowLengthFor (float spaceAmount) const noexcept;
    int reverseOffsetFor (float spaceAmount, int window) const noexcept;

    // Samples processed since the last reset, saturating at the history length: every line
    // and history is written from index 0 onward after a reset, so only this many samples of
    // each need clearing.
    int samplesWrittenSinceReset = 0;

    /** The walks point into the lines: a copy of the engine takes over the original's pointers.
        Called before the walks are used, this moves them onto this engine's own lines, each
        position as far into its line as it was. */
    void followOwnLines() noexcept;
};
