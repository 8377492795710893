#pragma once

#include "DspHelpers.h"
#include "EngineContract.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

/** Engine 1, the granular texture stage.

    Records the input into a 4-second ring per channel and replays it as up to 64 overlapping
    Hann-windowed grains: panned, pitched in whole octaves, some reversed, some louder bursts.
    Grain length and spawn rate blend free values with the nearest beat divisions. The grain
    sum is smoothed into a "body", optionally held in a stutter, soft-clipped and mixed with
    the dry signal.

    Threads: prepare runs while no block is processed and is the only call that allocates;
    everything else runs on the audio thread (or in the offline export while real-time
    processing is suspended). No locks, no atomics.
*/
class ScatterEngine
{
public:
    static constexpr int maximumGrains = 64;

    /** The engine's values, each on the 0..100 scale (clamped again here; NaN counts as 0). */
    struct Settings
    {
        float grainSize = 0.0f; // 0..100: grain length, 25 ms to 650 ms
        float grainDensity = 0.0f; // 0..100: spawn rate, 4 to 64 grains per second
        float spray = 0.0f; // 0..100: how far behind the write head grains start
        float pitchShift = 50.0f; // 0..100: whole octaves, two down (0) to two up (100)
        float formant = 0.0f; // 0..100: body smoothing, beat snapping, reversal
        float rupture = 0.0f; // 0..100: bursts and the stutter hold
        float mix = 0.0f; // 0..100: wet share
    };

    /** Stores the rate (Hz; a non-finite or non-positive rate counts as 44100), sizes both
        rings to 4 seconds of silence and clears the processing state. The block size is not
        needed: any block length is processed without allocation. */
    void prepare (double newSampleRate, int maximumBlockSize);

    /** Silences the rings, stops every grain and clears the followers and the stutter hold;
        the parameter-derived values stay. Only the part of the rings written since the last
        reset is cleared, so a reset with nothing written costs next to nothing. */
    void reset() noexcept;

    /** Derives grain length, spawn interval, pitch, smoothing, hold and the wet and dry gains,
        then retunes from the stored tempo. */
    void setParameters (const Settings& newSettings) noexcept;

    /** Takes a finite positive tempo (beats per minute), keeps the stored one otherwise, and
        snaps grain length and spawn interval toward beat divisions of it. The host position is
        not used. */
    void setTempo (double newBpm, double positionInQuarterNotes = 0.0) noexcept;

    /** Whether the next blocks may be processed (the processor sets it before every block). */
    void setEnabled (bool shouldBeEnabled) noexcept { enabled = shouldBeEnabled; }

    /** True when process would change the buffer: enabled, prepared and a wet gain above 0. */
    bool isActive() const noexcept { return enabled && prepared && wet > 0.0f; }

    /** The wet gain, 0..1, from the last settings. */
    float getWet() const noexcept { return wet; }

    /** The stored tempo in beats per minute (120 until a usable one arrives). */
    double getTempo() const noexcept { return bpm; }

    /** Processes channels 0 and 1 in place (the sidechain is not used); returns at once unless
        active. A one-channel buffer is processed as mono. A non-finite input sample is
        treated as silence, so that it can neither reach the rings nor poison the body. */
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain = nullptr) noexcept;

    /** Reseeds the grain generator, so that a run can be reproduced. */
    void seedRandom (juce::int64 seed) noexcept;

private:
    double sampleRate = 44100.0;
    double bpm = 120.0;
    int ringLength = 0; // samples per ring, 4 · sampleRate
    // Both rings in one, interleaved (left at 2 · i, right at 2 · i + 1): a grain reads both
    // channels at the same index, so one cache line serves both.
    std::vector<float> frames;
    int writePosition = 0; // next ring index to write
    float spawnInterval = 4410.0f; // samples between spawns, effective value
    float spawnPhase = 0.0f; // samples since the last spawn
    float freeLength = 8820.0f; // samples, from the grain size alone
    float freeInterval = 4410.0f; // samples, from the density alone
    float syncedLength = 8820.0f; // freeLength snapped to a beat division
    float syncedInterval = 4410.0f; // freeInterval snapped to a beat division
    float syncAmount = 0.0f; // 0..1, blend toward the synced values
    float grainLength = 8820.0f; // samples, effective value
    float spray = 0.0f; // 0..1
    float pitchRatio = 1.0f; // 0.25, 0.5, 1, 2 or 4
    float formant = 0.0f; // 0..1
    float ruptureAmount = 0.0f; // 0..1
    float smoothing = 0.88f; // body smoothing coefficient
    float wet = 0.5f;
    float dry = 0.5f;
    float smoothLeft = 0.0f;
    float smoothRight = 0.0f;
    float heldLeft = 0.0f;
    float heldRight = 0.0f;
    int holdCounter = 0; // samples left in the current hold period
    int holdLength = 4096; // samples per hold period
    juce::Random random;
    bool enabled = false;
    bool prepared = false;
    int fadeLength = 220; // grain edge fade in samples

    /** The grain pool as a structure of arrays, one lane per field and one entry per slot, so
        that the passes over the pool run as plain loops the compiler can vectorise. */
    struct GrainLanes
    {
        alignas (16) std::array<float, maximumGrains> readPosition; // fractional ring index, 0..ringLength
        alignas (16) std::array<float, maximumGrains> step; // read increment per sample: the pitch ratio, negative when reversed
        alignas (16) std::array<float, maximumGrains> amplitude;
        alignas (16) std::array<float, maximumGrains> gainLeft;
        alignas (16) std::array<float, maximumGrains> gainRight;
        alignas (16) std::array<int, maximumGrains> duration; // samples
        alignas (16) std::array<float, maximumGrains> inverseSpan; // 1 / duration (duration taken as at least 1)
        alignas (16) std::array<int, maximumGrains> age; // samples played so far
        alignas (16) std::array<int, maximumGrains> active; // 1 playing, 0 free
    };

    /** Starts a grain in the first free slot of the lanes (none when all are playing). */
    void spawnGrain() noexcept;

    /** Samples per output pass: the grains, the soft clip and the dry mix run over this many
        at once. */
    static constexpr int outputChunk = 64;

    /** Partial sums per channel: grain k adds into sum k mod 4, as the order of the additions
        is part of the output. */
    static constexpr size_t sumLanes = 4;

    /** The grains' partial sums and playing marks for the chunk being played. Zero between
        chunks: the pass that reads them clears what it read, which costs less than clearing
        the whole of them again for every chunk. */
    struct ChunkSums
    {
        alignas (16) std::array<std::array<float, outputChunk>, sumLanes> left {};
        alignas (16) std::array<std::array<float, outputChunk>, sumLanes> right {};
        alignas (16) std::array<int, outputChunk + 1> playingChanges {};
    };

    /** What the grains of one chunk share: the rings (already holding the chunk) and what the
        chunk overwrote. They add into the engine's ChunkSums. */
    struct StretchContext
    {
        const float* frames;
        size_t rightOffset; // 1, or 0 for a mono block, whose right sum reads the left ring
        const float* overwrittenLeft;
        const float* overwrittenRight;
        int chunkStart; // ring index of the chunk's first sample
        int chunkLength;
        int ringLength;

        /** Ring sample `index` as it was at the chunk's sample `sample`, before it was read. */
        float readLeft (int index, int sample) const noexcept { return read (0, overwrittenLeft, index, sample); }
        float readRight (int index, int sample) const noexcept { return read (rightOffset, overwrittenRight, index, sample); }

        float read (size_t channelOffset, const float* overwritten, int index, int sample) const noexcept
        {
            // index and chunkStart both lie in [0, ringLength).
            auto intoChunk = index - chunkStart;

            if (intoChunk < 0)
                intoChunk += ringLength;

            return intoChunk > sample && intoChunk < chunkLength ? overwritten[intoChunk]
                                                                 : frames[2 * static_cast<size_t> (index) + channelOffset];
        }
    };

    /** Keeps a grain's read position and age after it played, and frees its slot at its end. */
    void finishGrain (size_t slot, float position, int age) noexcept;

    /** What every grain of a stretch shares, taken from the members once per stretch: the
        grains' lane writes would otherwise reload them (and redo the fade's division) per grain. */
    struct GrainConstants
    {
        int ringSize;
        float span; // ringSize as a float
        int fadeSamples;
        float overFade; // 1 / fadeSamples
        double innerLow, innerHigh; // a read position strictly between them cannot wrap this stretch
    };

    /** Plays the grain in `slot` over samples first..first + length − 1 of the chunk, or until
        it ends. */
    template <bool nearWriteHead>
    void playGrain (size_t slot, const StretchContext& context, GrainConstants shared, int first, int length) noexcept;

    /** Plays every grain over samples first..first + length − 1 of the chunk. */
    void playStretch (const StretchContext& context, int first, int length) noexcept;

    int limitGrainLength (int length) const noexcept;

    GrainLanes lanes {};
    ChunkSums sums {};
    int liveSlots = 0; // slots from liveSlots on are free: the passes over the pool stop there

    // Samples recorded since the last reset, saturating at ringLength: the rings are written
    // from index 0 onward after a reset, so only this many samples need clearing.
    int samplesRecordedSinceReset = 0;
};
