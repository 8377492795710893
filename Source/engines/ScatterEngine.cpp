#include "ScatterEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
constexpr double defaultSampleRate = 44100.0;
constexpr double ringSeconds = 4.0;
constexpr double fadeSeconds = 0.012;
constexpr int minimumFadeLength = 8;
constexpr int minimumHoldLength = 64;
constexpr int largestInt = std::numeric_limits<int>::max();

constexpr float pi = 3.14159265358979323846f;

// Grain length from the grain-size value: 25 ms to 650 ms.
constexpr float shortestGrainSeconds = 0.025f;
constexpr float grainSecondsRange = 0.625f;
constexpr float grainSizeCurve = 1.55f;

// Spawn rate from the density value: 4 to 64 grains per second.
constexpr float slowestSpawnRate = 4.0f;
constexpr float spawnRateRange = 60.0f;
constexpr float densityCurve = 1.2f;

// Stutter hold period: 180 ms at rupture 0 down to 20 ms at rupture 100.
constexpr float holdSecondsRange = 0.16f;
constexpr float shortestHoldSeconds = 0.02f;

constexpr float panGain = 1.35f; // equal-power pan, lifted so a centred grain sits near unity
constexpr float directShare = 0.84f; // share of the direct grain sum beside the body
constexpr float burstThreshold = 0.02f; // rupture (0..1) above which bursts can happen
constexpr float holdThreshold = 0.01f; // rupture (0..1) above which the stutter hold runs

using kalmor::finiteOrSilence;
using kalmor::onePoleStep;

/** The Hann window (1 − cos (2π · x)) · 0.5 for x in 0..1, written as cos² (π · (x − ½)) with
    cos as its Taylor polynomial to the 12th power, evaluated in Estrin's form to keep the
    dependency chain short. Within 3e-7 of the exact window (the single-precision cosf form is
    within 3e-7 too) at a fraction of cosf's cost: with up to 64 grains it runs up to three
    million times per second of audio. x must lie in 0..1, which the caller sees to (a playing
    grain's age / duration lies in [0, 1) anyway): no clamp here and no branch, so that the
    pass over the pool runs four grains at a time. */
float grainWindow (float x) noexcept
{
    constexpr float c1 = -1.0f / 2.0f;
    constexpr float c2 = 1.0f / 24.0f;
    constexpr float c3 = -1.0f / 720.0f;
    constexpr float c4 = 1.0f / 40320.0f;
    constexpr float c5 = -1.0f / 3628800.0f;
    constexpr float c6 = 1.0f / 479001600.0f;

    const auto t = pi * (x - 0.5f); // −π/2..π/2
    const auto u = t * t;
    const auto u2 = u * u;
    const auto u4 = u2 * u2;

    const auto low = 1.0f + c1 * u;
    const auto middle = c2 + c3 * u;
    const auto high = c4 + c5 * u + c6 * u2;
    const auto c = low + u2 * middle + u4 * high;
    return c * c;
}

/** The divisor of a grain's window position: its duration, at least 1 so that its reciprocal
    stays finite. The reciprocal is held as a float per slot, worked out once at the spawn, so
    that the pass over the pool neither divides nor converts an integer for it. */
float windowSpanOf (int duration) noexcept
{
    return static_cast<float> (std::max (duration, 1));
}

/** A grain's gain at each of count samples from age startAge on: its window times its edge
    fade times its amplitude. With fixedCount non-zero, count is fixedCount, known when
    compiling. */
template <size_t fixedCount>
[[gnu::always_inline]] inline void fillGrainGains (float* __restrict gain,
                                                   size_t runTimeCount,
                                                   int startAge,
                                                   int duration,
                                                   int fadeSamples,
                                                   float overSpan,
                                                   float overFade,
                                                   float amplitude) noexcept
{
    const auto count = fixedCount != 0 ? fixedCount : runTimeCount;

    for (size_t j = 0; j < count; ++j)
    {
        const auto grainAge = startAge + static_cast<int> (j);
        const auto w = grainWindow (static_cast<float> (grainAge) * overSpan);

        // The fade in (age / fade) and out ((duration − age) / fade), whichever is below 1: a
        // grain is at least 2 · fadeLength + 1 samples long, so at most one of them is.
        const auto edgeSamples = std::min (std::min (grainAge, duration - grainAge), fadeSamples);
        const auto edge = static_cast<float> (edgeSamples) * overFade;
        gain[j] = w * edge * amplitude;
    }
}

/** destination = dryGain · dry + softClip (wet) · wetGain over count samples for one or two
    channels (right null for one), softClip's curve 0.93 · tanh (1.08 · x) by tanhAbsolute (to
    3e-7 of kalmor::softClip), the two channels' tanh sharing one division: no branch, and the
    divider, the loop's slowest unit, used once per sample. With fixedCount non-zero, count is
    fixedCount, known when compiling. */
template <size_t fixedCount>
KALMOR_WIDE_VECTORS void softClipAndMix (float* __restrict left,
                                         float* __restrict right,
                                         const float* __restrict wetLeft,
                                         const float* __restrict wetRight,
                                         const float* __restrict dryLeft,
                                         const float* __restrict dryRight,
                                         size_t runTimeCount,
                                         float wetGain,
                                         float dryGain) noexcept
{
    const auto count = fixedCount != 0 ? fixedCount : runTimeCount;

    if (right == nullptr)
    {
        for (size_t i = 0; i < count; ++i)
            left[i] = dryGain * dryLeft[i] + 0.93f * kalmor::tanhAbsolute (1.08f * wetLeft[i]) * wetGain;

        return;
    }

    for (size_t i = 0; i < count; ++i)
    {
        float clippedLeft, clippedRight;
        kalmor::tanhAbsolutePair (1.08f * wetLeft[i], 1.08f * wetRight[i], clippedLeft, clippedRight);
        left[i] = dryGain * dryLeft[i] + 0.93f * clippedLeft * wetGain;
        right[i] = dryGain * dryRight[i] + 0.93f * clippedRight * wetGain;
    }
}
} // namespace

static_assert (kalmor::isKalmorEngine<ScatterEngine>);

void ScatterEngine::prepare (double newSampleRate, int /*maximumBlockSize*/)
{
    sampleRate = kalmor::isUsableSampleRate (newSampleRate) ? newSampleRate : defaultSampleRate;
    ringLength = kalmor::truncateToIntClamped (ringSeconds * sampleRate, 1, largestInt);

    frames.assign (2 * static_cast<size_t> (ringLength), 0.0f);

    writePosition = 0;
    spawnPhase = 0.0f;
    fadeLength = std::max (minimumFadeLength, kalmor::truncateToIntClamped (fadeSeconds * sampleRate, 0, largestInt));
    lanes = {};
    liveSlots = 0;
    sums = {};
    prepared = true;
    samplesRecordedSinceReset = 0;
    reset();
}

void ScatterEngine::reset() noexcept
{
    // Everything past the recorded stretch is still silent from the previous reset or prepare.
    std::fill_n (frames.begin(), std::min (2 * static_cast<size_t> (samplesRecordedSinceReset), frames.size()), 0.0f);

    samplesRecordedSinceReset = 0;
    writePosition = 0;
    spawnPhase = 0.0f;
    smoothLeft = 0.0f;
    smoothRight = 0.0f;
    heldLeft = 0.0f;
    heldRight = 0.0f;
    holdCounter = 0;

    std::fill_n (lanes.active.begin(), liveSlots, 0);
    liveSlots = 0;
}

void ScatterEngine::setParameters (const Settings& newSettings) noexcept
{
    const auto rate = static_cast<float> (sampleRate);
    const auto size = kalmor::unitFromPercent (newSettings.grainSize);
    const auto density = kalmor::unitFromPercent (newSettings.grainDensity);

    freeLength = (std::pow (size, grainSizeCurve) * grainSecondsRange + shortestGrainSeconds) * rate;
    freeInterval = rate / (std::pow (density, densityCurve) * spawnRateRange + slowestSpawnRate);
    spray = kalmor::unitFromPercent (newSettings.spray);

    // Whole octaves from two down to two up; halves (12.5, 37.5, 62.5, 87.5) round away from 50.
    const auto octaves = kalmor::roundHalfAwayFromZero (2.0f * (kalmor::clampToPercent (newSettings.pitchShift) - 50.0f) / 50.0f);
    pitchRatio = std::ldexp (1.0f, static_cast<int> (octaves));

    formant = kalmor::unitFromPercent (newSettings.formant);
    ruptureAmount = kalmor::unitFromPercent (newSettings.rupture);
    smoothing = 0.8f + 0.13f * formant;
    syncAmount = 0.18f + 0.24f * formant;

    const auto holdSeconds = (1.0f - ruptureAmount) * holdSecondsRange + shortestHoldSeconds;
    holdLength = std::max (minimumHoldLength, kalmor::truncateToIntClamped (static_cast<double> (holdSeconds) * sampleRate, 0, largestInt));

    wet = 0.95f * kalmor::clampToPercent (newSettings.mix) / 100.0f;
    dry = 1.0f - 0.88f * wet;

    setTempo (bpm);
}

void ScatterEngine::setTempo (double newBpm, double /*positionInQuarterNotes*/) noexcept
{
    if (kalmor::isUsableTempo (newBpm))
        bpm = newBpm;

    const auto beat = static_cast<float> (60.0 / bpm * sampleRate); // samples per beat

    syncedLength = kalmor::nearestOfFour (freeLength / beat, 0.125f, 0.25f, 0.5f, 1.0f) * beat;
    syncedInterval = kalmor::nearestOfFour (freeInterval / beat, 0.0625f, 0.125f, 0.25f, 0.5f) * beat;

    grainLength = syncedLength * syncAmount + freeLength * (1.0f - syncAmount);
    spawnInterval = syncedInterval * syncAmount + freeInterval * (1.0f - syncAmount);
}

void ScatterEngine::seedRandom (juce::int64 seed) noexcept
{
    random.setSeed (seed);
}

int ScatterEngine::limitGrainLength (int length) const noexcept
{
    const auto shortest = 2 * fadeLength + 1;

    if (length < shortest)
        return shortest;

    return std::min (length, ringLength - 2);
}

void ScatterEngine::spawnGrain() noexcept
{
    const auto free = std::find (lanes.active.begin(), lanes.active.end(), 0);

    if (free == lanes.active.end())
        return;

    const auto slot = static_cast<size_t> (std::distance (lanes.active.begin(), free));

    const auto lengthScale = 0.72f + 0.66f * random.nextFloat();
    auto length = limitGrainLength (kalmor::truncateToIntClamped (static_cast<double> (lengthScale * grainLength), 0, largestInt));

    const auto reverseChance = 0.1f + 0.1f * spray + 0.16f * formant + 0.12f * ruptureAmount;
    const auto step = reverseChance > random.nextFloat() ? -pitchRatio : pitchRatio;

    const bool forward = step > 0.0f;

    if (forward)
    {
        // A forward grain must not read past the write head before it ends.
        const auto reach = static_cast<float> (ringLength - fadeLength - 2) / std::max (step, 1.0f);
        const auto limit = kalmor::truncateToIntClamped (static_cast<double> (reach), std::numeric_limits<int>::min(), largestInt);
        length = limitGrainLength (std::min (length, limit));
    }

    auto amplitude = 0.38f + 0.48f * random.nextFloat();

    if (ruptureAmount > burstThreshold && 0.28f * ruptureAmount > random.nextFloat())
        amplitude *= 0.35f + 1.45f * random.nextFloat();

    const auto lengthSamples = static_cast<float> (length);
    const auto behind = std::max (0.0f, static_cast<float> (ringLength - length - 1) * (0.08f + 0.92f * spray));
    const auto lead = static_cast<float> (fadeLength) + (forward ? std::abs (step) * lengthSamples : 0.0f);
    const auto readPosition = kalmor::wrapPosition (static_cast<float> (writePosition) - lead - behind * random.nextFloat(), ringLength);

    const auto pan = 1.7f * random.nextFloat() - 0.85f; // −0.85..+0.85
    const auto angle = (pan + 1.0f) * pi / 4.0f;

    lanes.readPosition[slot] = readPosition;
    lanes.step[slot] = step;
    lanes.amplitude[slot] = amplitude;
    lanes.gainLeft[slot] = panGain * std::cos (angle);
    lanes.gainRight[slot] = panGain * std::sin (angle);
    lanes.duration[slot] = length;
    lanes.inverseSpan[slot] = 1.0f / windowSpanOf (length);
    lanes.age[slot] = 0;
    lanes.active[slot] = 1;
    liveSlots = std::max (liveSlots, static_cast<int> (slot) + 1);
}

// Inlined into playStretch's loop over the pool: the set-up the grain loops share (their
// constants) is then paid once per stretch, not once per grain, which short blocks feel.
template <bool nearWriteHead>
[[gnu::always_inline]] inline void ScatterEngine::playGrain (size_t slot, const StretchContext& context, const GrainConstants shared, int first, int length) noexcept
{
    // One grain over `length` samples from `first` on, in two passes: its gain at each sample
    // (a pure function of its age, vectorised), then where it reads, the reads and the sums. The arithmetic is the same, step for step, as when the
    // pool was walked one sample at a time; only the order of the grains' work changed.
    const auto ringSize = shared.ringSize;
    const auto span = shared.span;
    const auto fadeSamples = shared.fadeSamples;
    const auto duration = lanes.duration[slot];
    const auto amplitude = lanes.amplitude[slot];
    const auto step = lanes.step[slot];
    const auto startAge = lanes.age[slot];
    const auto count = static_cast<size_t> (std::min (length, duration - startAge)); // ≥ 1: the grain is playing

    alignas (16) std::array<float, outputChunk> gain;

    // Products by reciprocals, not two divisions per sample: the divider is this loop's slowest
    // unit, and the window and fade move by an ulp at most. Both reciprocals are worked out
    // ahead (at the spawn and once per stretch), not per grain and stretch.
    const auto overSpan = lanes.inverseSpan[slot];
    const auto overFade = shared.overFade;

    // A grain that plays the whole of a full or half chunk (most of them, most of the time)
    // takes the loop with its length known when compiling: none of the checks and leftover
    // steps of a length known only at run time, which every grain pays once per stretch.
    if (count == outputChunk)
        fillGrainGains<outputChunk> (gain.data(), count, startAge, duration, fadeSamples, overSpan, overFade, amplitude);
    else if (count == outputChunk / 2)
        fillGrainGains<outputChunk / 2> (gain.data(), count, startAge, duration, fadeSamples, overSpan, overFade, amplitude);
    else
        fillGrainGains<0> (gain.data(), count, startAge, duration, fadeSamples, overSpan, overFade, amplitude);

    const auto lane = slot % sumLanes;
    auto* __restrict sumLeft = sums.left[lane].data() + first;
    auto* __restrict sumRight = sums.right[lane].data() + first;
    const auto gainLeft = lanes.gainLeft[slot];
    const auto gainRight = lanes.gainRight[slot];

    // The grain plays from sample first to first + count − 1 of the chunk.
    ++sums.playingChanges[static_cast<size_t> (first)];
    --sums.playingChanges[static_cast<size_t> (first) + count];

    // Where it reads (a short recursion) and the reads and sums in one loop: the reads hang
    // off the recursion but hold nothing up, so they run in its shadow.
    auto position = lanes.readPosition[slot];

    if constexpr (! nearWriteHead)
    {
        // Most stretches keep well inside the ring: the position then never wraps and the next
        // sample is always the one after. Such a stretch runs without the wrap checks below, the
        // same steps in the same order. The stretch's bounds (see GrainConstants) hold whatever
        // the grain's direction and the rounding of the sums, and a NaN fails them.
        const auto start = static_cast<double> (position);

        if (start > shared.innerLow && start < shared.innerHigh)
        {
            const auto* ring = context.frames;
            const auto rightOffset = context.rightOffset;

            for (size_t j = 0; j < count; ++j)
            {
                const auto here = static_cast<int> (position);
                const auto t = position - static_cast<float> (here);
                position = position + step;

                const auto* hereFrame = ring + 2 * static_cast<size_t> (here);
                const auto* nextFrame = hereFrame + 2;
                const auto left = (1.0f - t) * hereFrame[0] + t * nextFrame[0];
                const auto right = (1.0f - t) * hereFrame[rightOffset] + t * nextFrame[rightOffset];
                sumLeft[j] += left * gain[j] * gainLeft;
                sumRight[j] += right * gain[j] * gainRight;
            }

            finishGrain (slot, position, startAge + static_cast<int> (count));
            return;
        }
    }

    for (size_t j = 0; j < count; ++j)
    {
        const auto here = static_cast<int> (position);
        const auto t = position - static_cast<float> (here);

        // One step moves at most four samples, so one add or subtract of the span brings the
        // position back exactly as the general wrap would; what that misses (a sum that rounds
        // onto the span itself) takes the general wrap.
        auto advanced = position + step;

        if (advanced >= span)
            advanced -= span;
        else if (advanced < 0.0f)
            advanced += span;

        if (! (advanced >= 0.0f && advanced < span))
            advanced = kalmor::wrapPosition (advanced, ringSize);

        position = advanced;

        const auto next = here + 1 < ringSize ? here + 1 : 0;
        float hereLeft, nextLeft, hereRight, nextRight;

        if constexpr (nearWriteHead)
        {
            // The whole chunk was written before the grains ran: a sample that the write head
            // had not reached yet at this point of the chunk is read from its copy as it was.
            const auto sample = first + static_cast<int> (j);
            hereLeft = context.readLeft (here, sample);
            nextLeft = context.readLeft (next, sample);
            hereRight = context.readRight (here, sample);
            nextRight = context.readRight (next, sample);
        }
        else
        {
            const auto* hereFrame = context.frames + 2 * static_cast<size_t> (here);
            const auto* nextFrame = context.frames + 2 * static_cast<size_t> (next);
            hereLeft = hereFrame[0];
            nextLeft = nextFrame[0];
            hereRight = hereFrame[context.rightOffset];
            nextRight = nextFrame[context.rightOffset];
        }

        const auto left = (1.0f - t) * hereLeft + t * nextLeft;
        const auto right = (1.0f - t) * hereRight + t * nextRight;
        sumLeft[j] += left * gain[j] * gainLeft;
        sumRight[j] += right * gain[j] * gainRight;
    }

    finishGrain (slot, position, startAge + static_cast<int> (count));
}

void ScatterEngine::finishGrain (size_t slot, float position, int age) noexcept
{
    lanes.readPosition[slot] = position;
    lanes.age[slot] = age;

    if (age >= lanes.duration[slot])
        lanes.active[slot] = 0;
}

KALMOR_WIDE_VECTORS void ScatterEngine::playStretch (const StretchContext& context, int first, int length) noexcept
{
    const auto ringSize = ringLength;
    const auto span = static_cast<float> (ringSize);
    // A grain moves at most four samples per sample (a step of at most two octaves up), and
    // each sum of its position is off by at most an ulp of the span (below span · 2^-23): from
    // a start between these bounds it stays two samples or more inside the ring all stretch.
    const auto spanBound = static_cast<double> (span);
    const auto margin = 4.0 * length + static_cast<double> (length) * spanBound * 0x1.0p-23 + 2.0;
    const GrainConstants shared { ringSize, span, fadeLength, 1.0f / static_cast<float> (fadeLength), margin, spanBound - margin };

    // Whether a grain can come near the stretch of the ring written this chunk: it moves at
    // most four samples per sample, and reads one past its position.
    const auto reach = 4 * length + 2;

    for (size_t slot = 0; slot < static_cast<size_t> (liveSlots); ++slot)
    {
        if (lanes.active[slot] == 0)
            continue;

        // A grain's read position stays in [0, ringLength) as it plays; a position outside it
        // is brought back before the grain reads at it, as the chunk's start lies there too.
        auto position = lanes.readPosition[slot];

        if (! (position >= 0.0f && position < span))
        {
            position = kalmor::wrapPosition (position, ringSize);
            lanes.readPosition[slot] = position;
        }

        auto ahead = static_cast<int> (position) - context.chunkStart;

        if (ahead < 0)
            ahead += ringSize;

        if (ahead <= context.chunkLength + reach || ahead >= ringSize - reach)
            playGrain<true> (slot, context, shared, first, length);
        else
            playGrain<false> (slot, context, shared, first, length);
    }

    while (liveSlots > 0 && lanes.active[static_cast<size_t> (liveSlots - 1)] == 0)
        --liveSlots;
}

KALMOR_WIDE_VECTORS void ScatterEngine::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* /*sidechain*/) noexcept
{
    if (! isActive() || buffer.getNumChannels() < 1)
        return;

    const auto numSamples = buffer.getNumSamples();
    const bool stereo = buffer.getNumChannels() >= 2;
    auto* left = buffer.getWritePointer (0);
    auto* right = stereo ? buffer.getWritePointer (1) : nullptr;

    auto* ringFrames = frames.data();
    const auto body = 0.22f + 0.42f * formant;
    const auto holdShare = 0.38f * ruptureAmount;
    const auto holdDip = 1.0f - 0.32f * ruptureAmount;
    const bool holding = ruptureAmount > holdThreshold;
    const auto coefficient = smoothing;
    const auto interval = spawnInterval;
    const auto dryGain = dry;
    const auto wetGain = wet;
    const auto length = ringLength;
    const auto period = holdLength;

    // The followers and the hold in locals: playStretch and spawnGrain are calls, so members
    // would be stored and reloaded around every one of them.
    auto bodyLeft = smoothLeft;
    auto bodyRight = smoothRight;
    auto holdLeft = heldLeft;
    auto holdRight = heldRight;
    auto holdCount = holdCounter;
    auto phase = spawnPhase;

    int normalisedCount = 0;
    auto normalise = 1.0f;

    alignas (16) std::array<float, outputChunk> inLeft;
    alignas (16) std::array<float, outputChunk> inRight;
    alignas (16) std::array<float, outputChunk> outLeft;
    alignas (16) std::array<float, outputChunk> outRight;
    alignas (16) std::array<float, outputChunk> overwrittenLeft;
    alignas (16) std::array<float, outputChunk> overwrittenRight;
    auto& sumsLeft = sums.left;
    auto& sumsRight = sums.right;
    auto& playingChanges = sums.playingChanges;

    for (int start = 0; start < numSamples; start += outputChunk)
    {
        const auto count = static_cast<size_t> (std::min (outputChunk, numSamples - start));
        auto* chunkLeft = left + start;
        auto* chunkRight = stereo ? right + start : nullptr;

        // In stereo both channels in one pass: short blocks pay per pass.
        if (stereo)
        {
            for (size_t i = 0; i < count; ++i)
            {
                inLeft[i] = finiteOrSilence (chunkLeft[i]);
                inRight[i] = finiteOrSilence (chunkRight[i]);
            }
        }
        else
        {
            for (size_t i = 0; i < count; ++i)
                inLeft[i] = finiteOrSilence (chunkLeft[i]);

            std::fill_n (inRight.begin(), count, 0.0f);
        }

        // The chunk into the rings first, keeping what it overwrote: a grain may read the
        // oldest samples just ahead of the write head, which the one-sample-at-a-time order
        // would still have found there.
        const auto chunkStart = writePosition;
        const auto chunkLength = static_cast<int> (count);

        auto position = static_cast<size_t> (chunkStart);

        for (size_t i = 0; i < count; ++i, ++position)
        {
            if (position >= static_cast<size_t> (length))
                position = 0;

            auto* frame = ringFrames + 2 * position;
            overwrittenLeft[i] = frame[0];
            frame[0] = inLeft[i];

            if (stereo)
            {
                overwrittenRight[i] = frame[1];
                frame[1] = inRight[i];
            }
        }

        const StretchContext context { ringFrames,
                                       stereo ? size_t { 1 } : size_t { 0 },
                                       overwrittenLeft.data(),
                                       stereo ? overwrittenRight.data() : overwrittenLeft.data(),
                                       chunkStart,
                                       chunkLength,
                                       length };

        // Grain by grain over the stretches between spawns: a spawn takes the write position
        // and the first free slot at its sample, so it must see the grains that ended before.
        phase += 1.0f;
        auto spawnDue = phase >= interval;

        for (int first = 0; first < chunkLength;)
        {
            if (spawnDue)
            {
                phase -= interval;
                writePosition = (chunkStart + first) % length;
                spawnGrain();
            }

            auto end = first + 1;
            spawnDue = false;

            for (; end < chunkLength; ++end)
            {
                phase += 1.0f;

                if (phase >= interval)
                {
                    spawnDue = true;
                    break;
                }
            }

            playStretch (context, first, end - first);
            first = end;
        }

        writePosition = (chunkStart + chunkLength) % length;

        // Every grain that plays in the chunk counts from the start of its first stretch in it.
        auto playingNow = 0;

        for (size_t i = 0; i < count; ++i)
        {
            // Overlapping grains are uncorrelated: scale their sum by 1 / sqrt (count). The
            // count changes only when a grain starts or ends, so the scale is recomputed only then.
            playingNow += playingChanges[i];
            playingChanges[i] = 0;
            const auto playing = playingNow;

            if (playing != normalisedCount)
            {
                normalisedCount = playing;
                normalise = playing < 2 ? 1.0f : 1.0f / std::sqrt (static_cast<float> (playing));
            }

            const auto sumLeft = (sumsLeft[0][i] + sumsLeft[1][i]) + (sumsLeft[2][i] + sumsLeft[3][i]);
            const auto sumRight = (sumsRight[0][i] + sumsRight[1][i]) + (sumsRight[2][i] + sumsRight[3][i]);
            outLeft[i] = normalise * sumLeft;
            outRight[i] = normalise * sumRight;

            for (size_t lane = 0; lane < sumLanes; ++lane)
            {
                sumsLeft[lane][i] = 0.0f;
                sumsRight[lane][i] = 0.0f;
            }
        }

        playingChanges[count] = 0;

        // The body and the stutter hold, after the grains: with no call in the loop their
        // state stays in registers.
        for (size_t i = 0; i < count; ++i)
        {
            const auto directLeft = outLeft[i];
            const auto directRight = outRight[i];

            onePoleStep (bodyLeft, coefficient, directLeft);
            onePoleStep (bodyRight, coefficient, directRight);

            auto mixedLeft = bodyLeft * body + directShare * directLeft;
            auto mixedRight = bodyRight * body + directShare * directRight;

            if (holding)
            {
                --holdCount;

                if (holdCount <= 0)
                {
                    holdCount = period;
                    holdLeft = mixedLeft;
                    holdRight = mixedRight;
                }

                const auto dip = holdCount < period / 2 ? 1.0f : holdDip;
                mixedLeft = (holdShare * holdLeft + (1.0f - holdShare) * mixedLeft) * dip;
                mixedRight = (holdShare * holdRight + (1.0f - holdShare) * mixedRight) * dip;
            }

            outLeft[i] = mixedLeft;
            outRight[i] = mixedRight;
        }

        // The soft clip and the dry mix hold no state: vectorised, with no branch to mispredict.
        // Full and half chunks by the loop of known length (see fillGrainGains).
        if (count == outputChunk)
            softClipAndMix<outputChunk> (chunkLeft, chunkRight, outLeft.data(), outRight.data(), inLeft.data(), inRight.data(), count, wetGain, dryGain);
        else if (count == outputChunk / 2)
            softClipAndMix<outputChunk / 2> (chunkLeft, chunkRight, outLeft.data(), outRight.data(), inLeft.data(), inRight.data(), count, wetGain, dryGain);
        else
            softClipAndMix<0> (chunkLeft, chunkRight, outLeft.data(), outRight.data(), inLeft.data(), inRight.data(), count, wetGain, dryGain);
    }

    samplesRecordedSinceReset = static_cast<int> (std::min (static_cast<long long> (samplesRecordedSinceReset) + numSamples, static_cast<long long> (length)));
    smoothLeft = bodyLeft;
    smoothRight = bodyRight;
    heldLeft = holdLeft;
    heldRight = holdRight;
    holdCounter = holdCount;
    spawnPhase = phase;
}
