#include "MirrorEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace
{
constexpr double defaultSampleRate = 44100.0;
constexpr int largestInt = std::numeric_limits<int>::max();

constexpr float twoPi = 6.28318530717958647692f;

// Delay lengths in samples, fixed whatever the rate (each line delays by one more).
constexpr std::array<std::array<int, MirrorEngine::combsPerChannel>, 2> combDelays { { { 1559, 1867, 2131, 2477, 2909, 3359 },
                                                                                       { 1571, 1879, 2143, 2503, 2939, 3389 } } };
constexpr std::array<std::array<int, MirrorEngine::allpassesPerChannel>, 2> allpassDelays { { { 229, 421, 647, 929 },
                                                                                              { 233, 431, 653, 941 } } };

constexpr float preparedCombFeedback = 0.72f; // until the first setParameters
constexpr float allpassGain = 0.5f;
constexpr float injectionGain = 0.115f; // into the tank, keeps the combs well below clipping
constexpr float tankCrossFeed = 0.022f; // of the other channel's tank tone, times spread
constexpr float tankOutputGain = 0.46f;

// Reverse bloom geometry in seconds: window 1.1..3.2 s, offset 1.45..3.65 s, fade 70 ms.
constexpr float shortestWindowSeconds = 1.1f;
constexpr float windowSecondsRange = 2.1f;
constexpr float shortestOffsetSeconds = 1.45f;
constexpr float offsetSecondsRange = 2.2f;
constexpr double reverseFadeSeconds = 0.07;
constexpr int minimumReverseFade = 16;
constexpr float reverseSmoothing = 0.955f;

// Ducking: the follower covers 95 % of a step in 10 ms (attack) or one beat (release).
constexpr double duckSettleShare = 0.05;
constexpr double duckAttackSeconds = 0.01;
constexpr double slowestDuckTempo = 20.0;
constexpr double fastestDuckTempo = 300.0;
constexpr float duckThreshold = 0.012f;
constexpr float duckSlope = 8.5f;
constexpr float lowestDuckGain = 0.24f;
constexpr float duckRecovery = 0.001f; // per sample toward 1 while no sidechain is connected

constexpr float outputClipScale = 0.96f;
constexpr float outputClipDrive = 0.86f;

constexpr float stereoCrossModulation = 0.2f;
constexpr float crossMixCentre = 0.64f;

using kalmor::finiteOrSilence;
using kalmor::onePoleStep;

/** Steps per unit of the quantiser's coarse copy, 120 down to 86 as its share grows. */
float quantiseSteps (float amount) noexcept
{
    return 120.0f - 86.0f * amount;
}

/** The sample with `amount` of it replaced by its copy rounded to 1 / steps (roundHalfAwayFromZero's
    rounding, inline for the vectorised loop). */
float quantised (float sample, float amount, float steps) noexcept
{
    return amount * kalmor::roundHalfAwayFromZeroBranchFree (steps * sample) / steps + (1.0f - amount) * sample;
}

template <typename Line>
void clearFirst (Line& line, int count) noexcept
{
    const auto n = std::min (static_cast<size_t> (count), line.buffer.size());
    std::fill_n (line.buffer.begin(), n, 0.0f);
}

/** `length`, shortened to the samples from `positions` on before the first of the walk's
    lines wraps. */
template <typename Walk, typename Positions>
[[gnu::always_inline]] inline int beforeFirstWrap (const Walk& walk, const Positions& positions, int length) noexcept
{
    for (size_t k = 0; k < positions.size(); ++k)
        length = std::min (length, static_cast<int> (walk.ends[k] - positions[k]));

    return length;
}

/** Moves each of the walk's lines on by `length` samples, which reach no further than its end,
    back to its start at the end. */
template <typename Walk, typename Positions>
[[gnu::always_inline]] inline void moveOn (const Walk& walk, Positions& positions, int length) noexcept
{
    for (size_t k = 0; k < positions.size(); ++k)
    {
        positions[k] += length;

        if (positions[k] >= walk.ends[k])
            positions[k] = walk.firsts[k];
    }
}

/** Calls visit (starts, offset, length) for the stretches of a walk's circular lines over
    which none of them wraps, starts[k] pointing at line k's first sample of the stretch: one
    contiguous loop runs through all the lines, and a short block pays a few passes, not one
    per line. Moves the walk on past the samples when `advance` is set, else leaves it where it
    was. Most calls fit below the walk's untilWrap and skip the search for the stretches, which
    leaves untilWrap exact. */
template <bool advance, typename Walk, typename Visit>
[[gnu::always_inline]] inline void forEachCommonStretch (Walk& walk, int numSamples, Visit&& visit) noexcept
{
    if (numSamples < walk.untilWrap)
    {
        visit (walk.positions, size_t { 0 }, static_cast<size_t> (numSamples));

        if constexpr (advance)
        {
            for (auto& position : walk.positions)
                position += numSamples;

            walk.untilWrap -= numSamples;
        }

        return;
    }

    auto positions = walk.positions;

    for (auto done = 0; done < numSamples;)
    {
        const auto length = beforeFirstWrap (walk, positions, numSamples - done);
        visit (positions, static_cast<size_t> (done), static_cast<size_t> (length));
        moveOn (walk, positions, length);
        done += length;
    }

    if constexpr (advance)
    {
        walk.positions = positions;
        walk.untilWrap = beforeFirstWrap (walk, positions, largestInt);
    }
}

/** Each of six combs takes the injection (plus crossFeed times the other channel's tone) and
    its own output times the shared feedback, over a stretch where none of their lines wraps. */
[[gnu::always_inline]] inline void feedCombs (const float* __restrict injected,
                                              const float* __restrict crossTone,
                                              float* __restrict a,
                                              float* __restrict b,
                                              float* __restrict c,
                                              float* __restrict d,
                                              float* __restrict e,
                                              float* __restrict f,
                                              const float feedback,
                                              const float crossFeed,
                                              size_t length) noexcept
{
    for (size_t j = 0; j < length; ++j)
    {
        const auto x = injected[j] + crossFeed * crossTone[j];
        a[j] = x + feedback * a[j];
        b[j] = x + feedback * b[j];
        c[j] = x + feedback * c[j];
        d[j] = x + feedback * d[j];
        e[j] = x + feedback * e[j];
        f[j] = x + feedback * f[j];
    }
}

/** The mean of six comb outputs over a stretch where none of their lines wraps, summed in
    line order. */
[[gnu::always_inline]] inline void sumCombs (float* __restrict mean,
                                             const float* __restrict a,
                                             const float* __restrict b,
                                             const float* __restrict c,
                                             const float* __restrict d,
                                             const float* __restrict e,
                                             const float* __restrict f,
                                             size_t length) noexcept
{
    // A product by the reciprocal instead of a division per sample: the divider is the slowest
    // unit of a vectorised loop, and the mean moves by an ulp at most.
    constexpr float sixth = 1.0f / 6.0f;

    for (size_t j = 0; j < length; ++j)
        mean[j] = (0.0f + a[j] + b[j] + c[j] + d[j] + e[j] + f[j]) * sixth;
}

/** Four allpasses in series over a stretch where none of their lines wraps. The lines are
    separate buffers: declared so, the loop is vectorised across samples. */
[[gnu::always_inline]] inline void runAllpasses (float* __restrict signal, float* __restrict a, float* __restrict b, float* __restrict c, float* __restrict d, size_t length) noexcept
{
    for (size_t j = 0; j < length; ++j)
    {
        auto x = signal[j];
        auto z = a[j];
        a[j] = x + allpassGain * z;
        x = z - x;
        z = b[j];
        b[j] = x + allpassGain * z;
        x = z - x;
        z = c[j];
        c[j] = x + allpassGain * z;
        x = z - x;
        z = d[j];
        d[j] = x + allpassGain * z;
        x = z - x;
        signal[j] = x;
    }
}

/** The history index that window position inWindow plays, the latest sample having been
    written just before writeIndex: the sample (offset − window + 1 + 2 · inWindow) samples
    before the latest one, the window's stretch backwards. */
long long reverseIndex (int writeIndex, int inWindow, int window, int offset, long long length) noexcept
{
    const auto back = static_cast<long long> (writeIndex) - 2LL * inWindow + window - 1 - offset;

    // The history is sized so that back lies within −length..length − 1; the remainder (a
    // division per sample) is only for a geometry it was not sized for.
    auto index = back < 0 ? back + length : back;

    if (index < 0 || index >= length)
    {
        index = back % length;

        if (index < 0)
            index += length;
    }

    return index;
}

/** The window's fade in and out at position inWindow; 1 (which leaves a sample exactly as it
    is) between the fades and when the fade is a sample or less. */
float reverseFadeGain (int inWindow, int window, int fade) noexcept
{
    if (fade > 1)
    {
        if (inWindow < fade)
            return kalmor::smoothstep01 (static_cast<float> (inWindow) / static_cast<float> (fade));

        if (inWindow > window - fade)
            return kalmor::smoothstep01 (static_cast<float> (window - inWindow) / static_cast<float> (fade));
    }

    return 1.0f;
}

/** a when the flag is 1, b when it is 0, exactly (a and b finite): the ducking followers' choice
    of coefficient as arithmetic, which the compiler does not turn back into a branch, as the
    sidechain's noise would mispredict one. */
float blend (float flag, float a, float b) noexcept
{
    return flag * a + (1.0f - flag) * b;
}

/** One step of MirrorEngine::duckGain's followers for one channel, its values bit for bit. */
float duckStep (float& envelope, float& smoothed, float sidechainSample, float attack, float release, float depth) noexcept
{
    const auto level = std::abs (sidechainSample);

    onePoleStep (envelope, blend (static_cast<float> (level > envelope), attack, release), level);

    const auto target = 1.0f - kalmor::clamp01 ((envelope - duckThreshold) * duckSlope) * depth;
    onePoleStep (smoothed, blend (static_cast<float> (smoothed > target), attack, release), target);

    return kalmor::clampFinite (smoothed, lowestDuckGain, 1.0f);
}
} // namespace

static_assert (kalmor::isKalmorEngine<MirrorEngine>);

void MirrorEngine::prepare (double newSampleRate, int /*maximumBlockSize*/)
{
    sampleRate = kalmor::isUsableSampleRate (newSampleRate) ? newSampleRate : defaultSampleRate;
    fadeLength = std::max (minimumReverseFade, kalmor::truncateToIntClamped (reverseFadeSeconds * sampleRate, 0, largestInt));

    // The window is read backwards while the history is written forwards: by its last sample
    // it reaches back reverseOffset + windowLength − 1 samples. Sized for the largest space, so
    // a window never plays input that has already been overwritten.
    const auto longestWindow = windowLengthFor (1.0f);
    const auto historyLength = reverseOffsetFor (1.0f, longestWindow) + longestWindow;

    for (auto& history : reverseBuffer)
        history.assign (static_cast<size_t> (historyLength), 0.0f);

    for (size_t c = 0; c < 2; ++c)
    {
        for (size_t j = 0; j < combsPerChannel; ++j)
        {
            auto& comb = combs[c][j];
            comb.delayLength = combDelays[c][j];
            comb.buffer.assign (static_cast<size_t> (comb.delayLength + 1), 0.0f);
            combWalks[c].firsts[j] = comb.buffer.data();
            combWalks[c].ends[j] = comb.buffer.data() + comb.buffer.size();
        }

        for (size_t j = 0; j < allpassesPerChannel; ++j)
        {
            auto& allpass = allpasses[c][j];
            allpass.delayLength = allpassDelays[c][j];
            allpass.buffer.assign (static_cast<size_t> (allpass.delayLength + 1), 0.0f);
            allpassWalks[c].firsts[j] = allpass.buffer.data();
            allpassWalks[c].ends[j] = allpass.buffer.data() + allpass.buffer.size();
        }
    }

    combFeedback = preparedCombFeedback;
    updateBlockConstants();
    prepared = true;
    setTempo (bpm);
    samplesWrittenSinceReset = 0;
    reset();
}

namespace
{
template <typename Lines, typename Walk>
void pointWalkAt (Lines& lines, Walk& walk) noexcept
{
    for (size_t k = 0; k < lines.size(); ++k)
    {
        auto* const first = lines[k].buffer.data();
        const auto position = walk.positions[k] - walk.firsts[k];
        walk.firsts[k] = first;
        walk.ends[k] = first + lines[k].buffer.size();
        walk.positions[k] = first + position;
    }
}
} // namespace

void MirrorEngine::followOwnLines() noexcept
{
    // The walks of both channels are set together: one line tells whether they are this
    // engine's own.
    if (combWalks[0].firsts[0] == combs[0][0].buffer.data())
        return;

    for (size_t c = 0; c < 2; ++c)
    {
        pointWalkAt (combs[c], combWalks[c]);
        pointWalkAt (allpasses[c], allpassWalks[c]);
    }
}

void MirrorEngine::reset() noexcept
{
    followOwnLines();

    // Every line and history is written from index 0 on after a reset; beyond the samples
    // written since, everything is still silent.
    const auto written = samplesWrittenSinceReset;

    for (auto& history : reverseBuffer)
        std::fill_n (history.begin(), std::min (static_cast<size_t> (written), history.size()), 0.0f);

    for (auto& channelCombs : combs)
        for (auto& comb : channelCombs)
            clearFirst (comb, written);

    for (auto& channelAllpasses : allpasses)
        for (auto& allpass : channelAllpasses)
            clearFirst (allpass, written);

    for (auto& walk : combWalks)
    {
        walk.positions = walk.firsts;
        walk.untilWrap = 0;
    }

    for (auto& walk : allpassWalks)
    {
        walk.positions = walk.firsts;
        walk.untilWrap = 0;
    }

    samplesWrittenSinceReset = 0;
    writePosition = 0;
    windowPosition = 0;

    for (auto* follower : { &lowTone, &preLow, &bassTrack, &tankTone, &reverseSmooth, &slowTone, &inputLevel, &highTone, &duckEnvelope })
        follower->fill (0.0f);

    smoothedDuckGain.fill (1.0f);
    duckGainsRecovered = false;
    lfoPhase = 0.0;
}

int MirrorEngine::windowLengthFor (float spaceAmount) const noexcept
{
    const auto seconds = shortestWindowSeconds + windowSecondsRange * spaceAmount;
    return std::max (4 * fadeLength, kalmor::truncateToIntClamped (static_cast<double> (seconds) * sampleRate, 0, largestInt / 4));
}

int MirrorEngine::reverseOffsetFor (float spaceAmount, int window) const noexcept
{
    const auto seconds = shortestOffsetSeconds + offsetSecondsRange * spaceAmount;
    return std::max (window + fadeLength, kalmor::truncateToIntClamped (static_cast<double> (seconds) * sampleRate, 0, largestInt / 4));
}

void MirrorEngine::setParameters (const Settings& newSettings) noexcept
{
    space = kalmor::unitFromPercent (newSettings.space);
    decay = kalmor::unitFromPercent (newSettings.decay);
    shimmer = kalmor::unitFromPercent (newSettings.shimmer);
    reverse = kalmor::unitFromPercent (newSettings.reverse);

    bloom = kalmor::clamp01 (0.62f * shimmer + 0.38f * reverse);
    spread = kalmor::clamp01 (0.24f + 0.42f * space + 0.22f * reverse + 0.12f * shimmer);

    combFeedback = 0.8f + 0.172f * decay;

    width = kalmor::clampFinite (1.08f + 0.42f * space + 0.18f * spread, 1.0f, 1.66f);

    quantiseAmount = 0.004f * bloom * bloom;
    outputDrive = 0.78f;
    colourAmount = 0.035f * bloom;
    saturationBlend = 0.016f + 0.022f * bloom;
    reverseMix = 0.2f + 0.58f * reverse;
    sineGain = 0.025f * bloom * bloom;
    harmonicGain = (0.62f + 0.52f * bloom + 0.12f * decay) * shimmer;
    bloomGain = 0.46f + 0.45f * decay + 0.2f * shimmer + 0.1f * reverse;

    windowLength = windowLengthFor (space);
    reverseOffset = reverseOffsetFor (space, windowLength);

    wet = 0.8f * kalmor::clampToPercent (newSettings.mix) / 100.0f;
    dry = 1.0f - 0.13f * wet;
    duckDepth = kalmor::clampFinite (0.58f + 0.24f * wet + 0.12f * decay, 0.5f, 0.86f);

    // Depends on the settings alone: derived here once, not for every block.
    tankSettings = tankCoefficients();
    updateBlockConstants();
}

void MirrorEngine::updateBlockConstants() noexcept
{
    levelCoefficient = 0.99972f - 0.00008f * bloom;
    levelRise = 0.00022f + 0.00018f * decay;
    lfoIncrement = static_cast<double> (0.013f + 0.022f * spread) / sampleRate; // 0.013..0.035 Hz
    crossAmount = 0.028f + 0.035f * space + 0.024f * shimmer;
    crossMixFeed = 0.038f + 0.038f * spread;
}

void MirrorEngine::setTempo (double newBpm, double /*positionInQuarterNotes*/) noexcept
{
    if (kalmor::isUsableTempo (newBpm))
        bpm = newBpm;

    const auto settle = std::log (duckSettleShare);
    const auto attackSamples = std::max (1.0, duckAttackSeconds * sampleRate);
    const auto releaseSamples = std::max (1.0, 60.0 / std::clamp (bpm, slowestDuckTempo, fastestDuckTempo) * sampleRate);

    attackCoefficient = static_cast<float> (std::exp (settle / attackSamples));
    releaseCoefficient = static_cast<float> (std::exp (settle / releaseSamples));
}

MirrorEngine::TankCoefficients MirrorEngine::tankCoefficients() const noexcept
{
    // Each value is the same expression, in the same order, as where it is used, so the
    // results match an evaluation per sample bit for bit; the pre-shaper's reciprocal root
    // stands for a division per sample.
    TankCoefficients k;
    k.preLow = 0.42f + 0.06f * colourAmount;
    k.bassTrack = 0.989f - 0.038f * shimmer;
    k.preDrive = 1.0f + 0.12f * bloom;
    k.inversePreDriveRoot = 1.0f / std::sqrt (k.preDrive);
    k.preLowGain = 0.16f + 0.1f * colourAmount;
    k.preHighGain = 0.26f + 0.62f * shimmer;
    k.crossFeed = tankCrossFeed * spread;
    k.tankTone = 0.9f + 0.065f * decay;
    k.lowTone = kalmor::clampFinite (0.26f + 0.04f * colourAmount - 0.11f * shimmer, 0.16f, 0.42f);
    k.highGain = 0.42f + 1.05f * shimmer;
    k.slowTone = 0.9981f - 0.008f * shimmer;
    k.highTone = 0.987f - 0.03f * shimmer;
    k.toneGain = 0.48f + 0.34f * decay;
    k.slowGain = 0.84f + 0.9f * decay + 0.52f * shimmer;
    k.hGain = 1.04f + 0.62f * shimmer;
    k.highToneGain = 0.7f + 0.92f * shimmer + 0.12f * decay;
    k.saturationDrive = 1.0f + saturationBlend;
    k.plainShare = 1.0f - saturationBlend;
    return k;
}

void MirrorEngine::writeCombs (const float* injected, const float* crossTone, size_t numSamples, size_t channel) noexcept
{
    const auto feedback = combFeedback;
    const auto crossFeed = tankSettings.crossFeed;

    // All six lines in one pass over the stretches where none wraps.
    forEachCommonStretch<true> (combWalks[channel],
                                static_cast<int> (numSamples),
                                [injected, crossTone, feedback, crossFeed] (const std::array<float*, combsPerChannel>& line, size_t offset, size_t length)
                                { feedCombs (injected + offset, crossTone + offset, line[0], line[1], line[2], line[3], line[4], line[5], feedback, crossFeed, length); });
}

template <size_t numChannels>
KALMOR_WIDE_VECTORS void MirrorEngine::processTanks (const ChunkPair& input, ChunkPair& output, ToneTrack& toneTrack, int numSamples) noexcept
{
    // Every line's output for the chunk must have been written before the chunk: the first
    // allpass of each channel is the shortest line.
    static_assert (maximumChunk <= allpassDelays[0][0] + 1 && maximumChunk <= allpassDelays[1][0] + 1);
    static_assert (allpassDelays[0][0] < combDelays[0][0] && allpassDelays[1][0] < combDelays[1][0]);

    const auto n = static_cast<size_t> (numSamples);
    const auto k = tankSettings;
    ChunkPair preShaped;
    ChunkPair work;
    ChunkPair slow;

    // The right tone before the chunk, which the left combs take one sample late. A mono buffer
    // leaves the right tank, and its tone, as they are.
    toneTrack[1][0] = tankTone[1];

    if constexpr (numChannels == 1)
        std::fill_n (toneTrack[1].begin() + 1, n, tankTone[1]);

    // 1. Pre-shaper: two one-pole followers per channel, one sample after another, the
    //    channels side by side. Its saturation is taken in step 5.
    std::array<float, 2> low { preLow };
    std::array<float, 2> bassFollower { bassTrack };

    for (size_t i = 0; i < n; ++i)
    {
        for (size_t c = 0; c < numChannels; ++c)
        {
            const auto x = input[c][i];
            onePoleStep (low[c], k.preLow, x);
            onePoleStep (bassFollower[c], k.bassTrack, x);
            preShaped[c][i] = k.preLowGain * low[c] + 0.72f * x + k.preHighGain * (x - bassFollower[c]);
        }
    }

    for (size_t c = 0; c < numChannels; ++c)
    {
        preLow[c] = low[c];
        bassTrack[c] = bassFollower[c];
    }

    for (size_t c = 0; c < numChannels; ++c)
    {
        auto& w = work[c];

        // 2. The combs' outputs: each delays by more than a chunk, so the whole chunk's
        //    outputs were written before it began. All six in one pass over the stretches where
        //    none wraps (a few passes per chunk, not one per line: short blocks pay per pass),
        //    summed in the per-sample order. The read leaves the walk to writeCombs.
        forEachCommonStretch<false> (combWalks[c], numSamples, [&w] (const std::array<float*, combsPerChannel>& line, size_t offset, size_t length)
                                     { sumCombs (w.data() + offset, line[0], line[1], line[2], line[3], line[4], line[5], length); });

        // 3. The allpasses in series, each also delaying by more than a chunk: every sample
        //    goes through the four in one pass, as the per-sample order has it.
        forEachCommonStretch<true> (allpassWalks[c], numSamples, [&w] (const std::array<float*, allpassesPerChannel>& line, size_t offset, size_t length)
                                    { runAllpasses (w.data() + offset, line[0], line[1], line[2], line[3], length); });
    }

    // 4. Tone shaping: four one-pole followers per channel, one sample after another, the
    //    channels side by side.
    std::array<float, 2> T { tankTone };
    std::array<float, 2> Lo { lowTone };
    std::array<float, 2> Sl { slowTone };
    std::array<float, 2> Hi { highTone };

    for (size_t i = 0; i < n; ++i)
    {
        for (size_t c = 0; c < numChannels; ++c)
        {
            const auto a = work[c][i];

            onePoleStep (T[c], k.tankTone, a);
            onePoleStep (Lo[c], k.lowTone, a);
            const auto h = (a - Lo[c]) * k.highGain;
            onePoleStep (Sl[c], k.slowTone, Lo[c]);
            onePoleStep (Hi[c], k.highTone, h);

            toneTrack[c][i + 1] = T[c];
            slow[c][i] = T[c] + Sl[c];
            work[c][i] = T[c] * k.toneGain
                         + 0.72f * Lo[c]
                         + k.slowGain * Sl[c]
                         + k.hGain * h
                         + k.highToneGain * Hi[c];
        }
    }

    for (size_t c = 0; c < numChannels; ++c)
    {
        tankTone[c] = T[c];
        lowTone[c] = Lo[c];
        slowTone[c] = Sl[c];
        highTone[c] = Hi[c];
    }

    // 5. Harmonics, saturation and the quantiser, stateless: one vectorised pass (short blocks
    //    pay per pass). The tone stays far inside fastSin's range: the injection is bounded by
    //    the pre-shaper's tanh and the combs' feedback is below 1. In stereo the two channels'
    //    tanh share their divisions, the loop's bottleneck. The pre-shaper's saturation, the
    //    combs' injection, is taken in the same pass, in place.
    const auto amount = quantiseAmount;
    const auto steps = quantiseSteps (amount);

    const auto injection = [&k] (float shaped)
    { return injectionGain * (kalmor::tanhAbsolute (k.preDrive * shaped) * k.inversePreDriveRoot); };

    const auto finish = [&] (auto quantising, float shaped)
    {
        if constexpr (decltype (quantising)::value)
            return quantised (shaped, amount, steps);
        else
            return shaped;
    };

    // Inlined, so that it is built with the surrounding function's vector width.
    const auto shape = [&](auto quantising) __attribute__ ((always_inline))
    {
        if constexpr (numChannels == 2)
        {
            // The scratch arrays are this call's own; the output is the caller's: they never overlap.
            KALMOR_NO_OVERLAP
            for (size_t i = 0; i < n; ++i)
            {
                const auto harmonicLeft = sineGain * kalmor::fastSin (3.0f * slow[0][i]);
                const auto harmonicRight = sineGain * kalmor::fastSin (3.0f * slow[1][i]);
                const auto zLeft = work[0][i];
                const auto zRight = work[1][i];
                float bendLeft, bendRight;
                kalmor::tanhAbsolutePair (2.5f * zLeft, 2.5f * zRight, bendLeft, bendRight);

                const auto mLeft = harmonicLeft + harmonicGain * bendLeft + zLeft;
                const auto mRight = harmonicRight + harmonicGain * bendRight + zRight;
                float saturatedLeft, saturatedRight;
                kalmor::tanhAbsolutePair (k.saturationDrive * mLeft, k.saturationDrive * mRight, saturatedLeft, saturatedRight);

                output[0][i] = finish (quantising, tankOutputGain * (saturationBlend * saturatedLeft + k.plainShare * mLeft));
                output[1][i] = finish (quantising, tankOutputGain * (saturationBlend * saturatedRight + k.plainShare * mRight));

                preShaped[0][i] = injection (preShaped[0][i]);
                preShaped[1][i] = injection (preShaped[1][i]);
            }
        }
        else
        {
            // The scratch arrays are this call's own; the output is the caller's: they never overlap.
            KALMOR_NO_OVERLAP
            for (size_t i = 0; i < n; ++i)
            {
                const auto harmonic = sineGain * kalmor::fastSin (3.0f * slow[0][i]);
                const auto Z = work[0][i];
                const auto m = harmonic + harmonicGain * kalmor::tanhAbsolute (2.5f * Z) + Z;
                output[0][i] = finish (quantising, tankOutputGain * (saturationBlend * kalmor::tanhAbsolute (k.saturationDrive * m) + k.plainShare * m));
                preShaped[0][i] = injection (preShaped[0][i]);
            }
        }
    };

    if (quantiseAmount > 0.001f)
        shape (std::true_type {});
    else
        shape (std::false_type {});

    // 6. The combs' input. Per sample, the left tank ran first and took the right tone of the
    //    sample before; the right tank took the left tone of the same sample.
    writeCombs (preShaped[0].data(), toneTrack[1].data(), n, 0);

    if constexpr (numChannels == 2)
        writeCombs (preShaped[1].data(), toneTrack[0].data() + 1, n, 1);
}

void MirrorEngine::recoverDuckGains (size_t numSamples) noexcept
{
    // A step that leaves a gain as it is leaves it so for good (the step depends on the gain
    // alone): the loop stops there, which it soon does, at 1 or just below, and once both
    // gains have stopped, later blocks need no step at all.
    if (duckGainsRecovered)
        return;

    auto bothStopped = true;

    for (auto& gain : smoothedDuckGain)
    {
        auto g = gain;
        auto stopped = false;

        for (size_t i = 0; i < numSamples && ! stopped; ++i)
        {
            const auto next = g + duckRecovery * (1.0f - g);
            stopped = next == g;
            g = next;
        }

        gain = g;
        bothStopped = bothStopped && stopped;
    }

    duckGainsRecovered = bothStopped;
}

float MirrorEngine::outputClip (float x) noexcept
{
    return outputClipScale * kalmor::fastTanh (outputClipDrive * x);
}

KALMOR_WIDE_VECTORS void MirrorEngine::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain) noexcept
{
    if (! isActive() || buffer.getNumChannels() < 1)
        return;

    followOwnLines();

    const auto numSamples = buffer.getNumSamples();
    const bool stereo = buffer.getNumChannels() >= 2;
    auto* left = buffer.getWritePointer (0);
    auto* right = stereo ? buffer.getWritePointer (1) : nullptr;

    const bool ducked = sidechain != nullptr
                        && sidechain->getNumChannels() >= 1
                        && sidechain->getNumSamples() >= numSamples;
    const float* sideLeft = ducked ? sidechain->getReadPointer (0) : nullptr;
    const float* sideRight = ducked ? sidechain->getReadPointer (std::min (sidechain->getNumChannels() - 1, 1)) : nullptr;

    const auto historyLength = static_cast<int> (reverseBuffer[0].size());
    const auto levelFall = levelCoefficient;
    const auto levelGain = levelRise;
    const auto lfoStep = lfoIncrement;
    const auto crossShare = crossAmount;
    const auto crossFeed = crossMixFeed;

    ChunkPair input;
    ChunkPair tank;
    ToneTrack tone;
    std::array<float, maximumChunk> modulation; // the cross-mix LFO's angle in radians
    ChunkPair reversed;
    ChunkPair bloomLevel;
    ChunkPair duck;

    const bool reversing = ! reverseBuffer[0].empty() && windowLength > 0;
    const auto fade = std::min (fadeLength, windowLength / 2);

    for (int start = 0; start < numSamples; start += maximumChunk)
    {
        const auto n = std::min (maximumChunk, numSamples - start);
        const auto count = static_cast<size_t> (n);
        auto* chunkLeft = left + start;
        auto* chunkRight = stereo ? right + start : nullptr;

        // The input, kept; in stereo both channels in one pass (short blocks pay per pass).
        if (stereo)
        {
            for (size_t i = 0; i < count; ++i)
            {
                input[0][i] = finiteOrSilence (chunkLeft[i]);
                input[1][i] = finiteOrSilence (chunkRight[i]);
            }
        }
        else
        {
            for (size_t i = 0; i < count; ++i)
                input[0][i] = finiteOrSilence (chunkLeft[i]);
        }

        // The tanks, which also feed the combs.
        if (stereo)
            processTanks<2> (input, tank, tone, n);
        else
            processTanks<1> (input, tank, tone, n);

        // 1. The history and the reverse bloom, one sample after another: a window may play
        //    a sample written earlier in the chunk. Both channels read at the same index and
        //    fade alike.
        if (reversing)
        {
            const auto length = static_cast<long long> (historyLength);
            auto* historyLeft = reverseBuffer[0].data();
            auto* historyRight = reverseBuffer[1].data();
            auto smoothLeft = reverseSmooth[0];
            auto smoothRight = reverseSmooth[1];
            auto position = writePosition;
            auto inWindow = windowPosition;

            const auto step = [&] (size_t i)
            {
                historyLeft[position] = input[0][i];

                if (stereo)
                    historyRight[position] = input[1][i];

                if (++position >= historyLength)
                    position = 0;

                // ">=": a setParameters between blocks can shrink the window below the position.
                if (++inWindow >= windowLength)
                    inWindow = 0;

                const auto index = static_cast<size_t> (reverseIndex (position, inWindow, windowLength, reverseOffset, length));
                const auto gain = reverseFadeGain (inWindow, windowLength, fade);

                smoothLeft = reverseSmoothing * smoothLeft + (1.0f - reverseSmoothing) * (historyLeft[index] * gain);
                reversed[0][i] = smoothLeft;

                if (stereo)
                {
                    smoothRight = reverseSmoothing * smoothRight + (1.0f - reverseSmoothing) * (historyRight[index] * gain);
                    reversed[1][i] = smoothRight;
                }
                else
                {
                    reversed[1][i] = smoothLeft;
                }
            };

            for (size_t i = 0; i < count;)
            {
                // Most samples fall in a stretch where neither the write position nor the window
                // wraps, the window plays between its fades (a gain of exactly 1) and the read
                // index steps down one sample at a time. Such a stretch runs without the
                // per-sample checks, the same steps in the same order.
                auto stretch = static_cast<long long> (count - i);
                stretch = std::min (stretch, static_cast<long long> (historyLength) - 1 - position);
                stretch = std::min (stretch, static_cast<long long> (windowLength) - 1 - inWindow);

                if (fade > 1)
                    stretch = inWindow + 1 >= fade ? std::min (stretch, static_cast<long long> (windowLength - fade - inWindow)) : 0;

                long long firstIndex = 0;

                if (stretch > 1)
                {
                    firstIndex = reverseIndex (position + 1, inWindow + 1, windowLength, reverseOffset, length);
                    stretch = std::min (stretch, firstIndex + 1);

                    // One read-index wrap inside the stretch would break the steady step.
                    const auto lastIndex = reverseIndex (position + static_cast<int> (stretch), inWindow + static_cast<int> (stretch), windowLength, reverseOffset, length);

                    if (lastIndex != firstIndex - (stretch - 1))
                        stretch = 0;
                }

                if (stretch <= 1)
                {
                    step (i++);
                    continue;
                }

                const auto run = static_cast<size_t> (stretch);
                const auto first = static_cast<size_t> (firstIndex);
                auto* writeLeft = historyLeft + position;

                if (stereo)
                {
                    auto* writeRight = historyRight + position;

                    for (size_t j = 0; j < run; ++j)
                    {
                        writeLeft[j] = input[0][i + j];
                        writeRight[j] = input[1][i + j];
                        smoothLeft = reverseSmoothing * smoothLeft + (1.0f - reverseSmoothing) * historyLeft[first - j];
                        smoothRight = reverseSmoothing * smoothRight + (1.0f - reverseSmoothing) * historyRight[first - j];
                        reversed[0][i + j] = smoothLeft;
                        reversed[1][i + j] = smoothRight;
                    }
                }
                else
                {
                    for (size_t j = 0; j < run; ++j)
                    {
                        writeLeft[j] = input[0][i + j];
                        smoothLeft = reverseSmoothing * smoothLeft + (1.0f - reverseSmoothing) * historyLeft[first - j];
                        reversed[0][i + j] = smoothLeft;
                        reversed[1][i + j] = smoothLeft;
                    }
                }

                i += run;
                position += static_cast<int> (stretch);
                inWindow += static_cast<int> (stretch);
            }

            reverseSmooth[0] = smoothLeft;
            reverseSmooth[1] = smoothRight;
            writePosition = position;
            windowPosition = inWindow;
        }
        else
        {
            // No history or no window: the bloom is silent and its followers stay as they are.
            for (size_t i = 0; i < count; ++i)
            {
                reverseBuffer[0][static_cast<size_t> (writePosition)] = input[0][i];

                if (stereo)
                    reverseBuffer[1][static_cast<size_t> (writePosition)] = input[1][i];

                if (++writePosition >= historyLength)
                    writePosition = 0;

                if (++windowPosition >= windowLength)
                    windowPosition = 0;
            }

            std::fill_n (reversed[0].begin(), count, 0.0f);
            std::fill_n (reversed[1].begin(), count, stereo ? 0.0f : reverseSmooth[0]);
        }

        // 2. The input level followers, the channels side by side, and the wet gains they set;
        //    alongside, the cross-mix LFO's phase (its sine is taken in the mix). Both run one
        //    sample after another, in one pass (short blocks pay per pass).
        {
            auto levelLeft = inputLevel[0];
            auto levelRight = inputLevel[1];
            auto phase = lfoPhase;
            const auto& inRight = stereo ? input[1] : input[0];

            for (size_t i = 0; i < count; ++i)
            {
                phase += lfoStep;

                if (phase >= 1.0)
                    phase -= 1.0;

                modulation[i] = twoPi * static_cast<float> (phase);

                levelLeft = std::min (1.0f, levelGain * std::abs (input[0][i]) + levelFall * levelLeft);
                levelRight = std::min (1.0f, levelGain * std::abs (inRight[i]) + levelFall * levelRight);
                bloomLevel[0][i] = 0.54f + bloomGain * std::sqrt (kalmor::clamp01 (5.0f * levelLeft));
                bloomLevel[1][i] = 0.54f + bloomGain * std::sqrt (kalmor::clamp01 (5.0f * levelRight));
            }

            inputLevel[0] = levelLeft;
            inputLevel[1] = levelRight;
            lfoPhase = phase;
        }

        // 3. The ducking gains, one sample after another; without a sidechain the gains only
        //    recover toward 1.
        if (ducked)
        {
            auto envelopeLeft = duckEnvelope[0];
            auto envelopeRight = duckEnvelope[1];
            auto gainLeft = smoothedDuckGain[0];
            auto gainRight = smoothedDuckGain[1];
            const auto* chunkSideLeft = sideLeft + start;
            const auto* chunkSideRight = sideRight + start;

            for (size_t i = 0; i < count; ++i)
            {
                duck[0][i] = duckStep (envelopeLeft, gainLeft, finiteOrSilence (chunkSideLeft[i]), attackCoefficient, releaseCoefficient, duckDepth);
                duck[1][i] = duckStep (envelopeRight, gainRight, finiteOrSilence (chunkSideRight[i]), attackCoefficient, releaseCoefficient, duckDepth);
            }

            duckEnvelope = { envelopeLeft, envelopeRight };
            smoothedDuckGain = { gainLeft, gainRight };
            duckGainsRecovered = false;
        }
        else
        {
            recoverDuckGains (count);
        }

        // 4. The cross-mix LFO's sine, the mix and the output clip (outputClip's curve to
        //    1.5e-7): no state, one vectorised pass (short blocks pay per pass).
        {
            const auto& inRight = stereo ? input[1] : input[0];
            const auto& tankRight = stereo ? tank[1] : tank[0];

            // Inlined, so that it is built with the surrounding function's vector width.
            const auto mixAndClip = [&](auto isDucked, auto isStereo) __attribute__ ((always_inline))
            {
                // Only scratch arrays are read and the host's channels are only written, so no store can
                // reach a later load: no run-time overlap check (and its scalar copy of the loop) is needed.
                KALMOR_NO_OVERLAP
                for (size_t i = 0; i < count; ++i)
                {
                    const auto xL = input[0][i];
                    const auto xR = inRight[i];
                    const auto wL = bloomLevel[0][i] * tank[0][i];
                    const auto wR = bloomLevel[1][i] * tankRight[i];

                    const auto mid = 0.5f * (wL + wR);
                    const auto side = 0.5f * (wL - wR) * width;

                    const auto outLeft = mid + side + reverseMix * reversed[0][i];
                    const auto outRight = mid - side + reverseMix * reversed[1][i];

                    const auto q = stereoCrossModulation * kalmor::fastSin (modulation[i]);
                    const auto cross = (outLeft + outRight) * crossShare;
                    auto mixedLeft = (crossMixCentre + q) * cross + crossFeed * tone[1][i + 1] + outLeft;
                    auto mixedRight = (crossMixCentre - q) * cross + crossFeed * tone[0][i + 1] + outRight;

                    if constexpr (decltype (isDucked)::value)
                    {
                        mixedLeft *= duck[0][i];
                        mixedRight *= duck[1][i];
                    }

                    const auto clipInLeft = (mixedLeft * wet + xL * dry) * outputDrive;

                    if constexpr (decltype (isStereo)::value)
                    {
                        // The two channels' clips share one division.
                        const auto clipInRight = (xR * dry + mixedRight * wet) * outputDrive;
                        float clippedLeft, clippedRight;
                        kalmor::tanhAbsolutePair (outputClipDrive * clipInLeft, outputClipDrive * clipInRight, clippedLeft, clippedRight);
                        chunkLeft[i] = outputClipScale * clippedLeft;
                        chunkRight[i] = outputClipScale * clippedRight;
                    }
                    else
                    {
                        chunkLeft[i] = outputClipScale * kalmor::tanhAbsolute (outputClipDrive * clipInLeft);
                    }
                }
            };

            if (ducked)
            {
                if (stereo)
                    mixAndClip (std::true_type {}, std::true_type {});
                else
                    mixAndClip (std::true_type {}, std::false_type {});
            }
            else
            {
                if (stereo)
                    mixAndClip (std::false_type {}, std::true_type {});
                else
                    mixAndClip (std::false_type {}, std::false_type {});
            }
        }

        samplesWrittenSinceReset = std::min (samplesWrittenSinceReset + n, historyLength);
    }
}
