#include "ScatterEngine.h"

#include <algorithm>
#include <cmath>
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

float clampPercent (float value) noexcept
{
    return kalmor::clampFinite (value, 0.0f, 100.0f);
}

void onePoleStep (float& state, float coefficient, float target) noexcept
{
    state = coefficient * state + (1.0f - coefficient) * target;
}

/** The Hann window (1 − cos (2π · x)) · 0.5 for x in 0..1, written as cos² (π · (x − ½)) with
    cos as its Taylor polynomial to the 12th power, evaluated in Estrin's form to keep the
    dependency chain short. Within 3e-7 of the exact window (the single-precision cosf form is
    within 3e-7 too) at a fraction of cosf's cost: with up to 64 grains it runs up to three
    million times per second of audio. */
float grainWindow (float x) noexcept
{
    constexpr float c1 = -1.0f / 2.0f;
    constexpr float c2 = 1.0f / 24.0f;
    constexpr float c3 = -1.0f / 720.0f;
    constexpr float c4 = 1.0f / 40320.0f;
    constexpr float c5 = -1.0f / 3628800.0f;
    constexpr float c6 = 1.0f / 479001600.0f;

    const auto t = pi * (kalmor::clamp01 (x) - 0.5f); // −π/2..π/2
    const auto u = t * t;
    const auto u2 = u * u;
    const auto u4 = u2 * u2;

    const auto low = 1.0f + c1 * u;
    const auto middle = c2 + c3 * u;
    const auto high = c4 + c5 * u + c6 * u2;
    const auto c = low + u2 * middle + u4 * high;
    return c * c;
}
} // namespace

void ScatterEngine::prepare (double newSampleRate, int /*maximumBlockSize*/)
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : defaultSampleRate;
    ringLength = kalmor::truncateToIntClamped (ringSeconds * sampleRate, 1, largestInt);

    for (auto& channel : ring)
        channel.assign (static_cast<size_t> (ringLength), 0.0f);

    writePosition = 0;
    spawnPhase = 0.0f;
    fadeLength = std::max (minimumFadeLength, kalmor::truncateToIntClamped (fadeSeconds * sampleRate, 0, largestInt));
    grains.fill ({});
    prepared = true;
    samplesRecordedSinceReset = 0;
    reset();
}

void ScatterEngine::reset() noexcept
{
    // Everything past the recorded stretch is still silent from the previous reset or prepare.
    for (auto& channel : ring)
    {
        const auto recorded = std::min (static_cast<size_t> (samplesRecordedSinceReset), channel.size());
        std::fill_n (channel.begin(), recorded, 0.0f);
    }

    samplesRecordedSinceReset = 0;
    writePosition = 0;
    spawnPhase = 0.0f;
    smoothLeft = 0.0f;
    smoothRight = 0.0f;
    heldLeft = 0.0f;
    heldRight = 0.0f;
    holdCounter = 0;

    for (auto& grain : grains)
        grain.active = false;
}

void ScatterEngine::setParameters (float grainSizeValue,
                                   float grainDensityValue,
                                   float sprayValue,
                                   float pitchShiftValue,
                                   float formantValue,
                                   float ruptureValue,
                                   float mixValue) noexcept
{
    const auto rate = static_cast<float> (sampleRate);
    const auto size = clampPercent (grainSizeValue) / 100.0f;
    const auto density = clampPercent (grainDensityValue) / 100.0f;

    freeLength = (std::pow (size, grainSizeCurve) * grainSecondsRange + shortestGrainSeconds) * rate;
    freeInterval = rate / (std::pow (density, densityCurve) * spawnRateRange + slowestSpawnRate);
    spray = clampPercent (sprayValue) / 100.0f;

    // Whole octaves from two down to two up; halves (12.5, 37.5, 62.5, 87.5) round away from 50.
    const auto octaves = kalmor::roundHalfAwayFromZero (2.0f * (clampPercent (pitchShiftValue) - 50.0f) / 50.0f);
    pitchRatio = std::ldexp (1.0f, static_cast<int> (octaves));

    formant = clampPercent (formantValue) / 100.0f;
    ruptureAmount = clampPercent (ruptureValue) / 100.0f;
    smoothing = 0.8f + 0.13f * formant;
    syncAmount = 0.18f + 0.24f * formant;

    const auto holdSeconds = (1.0f - ruptureAmount) * holdSecondsRange + shortestHoldSeconds;
    holdLength = std::max (minimumHoldLength, kalmor::truncateToIntClamped (static_cast<double> (holdSeconds) * sampleRate, 0, largestInt));

    wet = 0.95f * clampPercent (mixValue) / 100.0f;
    dry = 1.0f - 0.88f * wet;

    setTempo (bpm);
}

void ScatterEngine::setTempo (double newBpm) noexcept
{
    if (kalmor::isUsableTempo (newBpm))
        bpm = newBpm;

    const auto beat = static_cast<float> (60.0 / bpm * sampleRate); // samples per beat

    syncedLength = kalmor::nearestOfFour (freeLength / beat, 0.125f, 0.25f, 0.5f, 1.0f) * beat;
    syncedInterval = kalmor::nearestOfFour (freeInterval / beat, 0.0625f, 0.125f, 0.25f, 0.5f) * beat;

    grainLength = syncedLength * syncAmount + freeLength * (1.0f - syncAmount);
    spawnInterval = syncedInterval * syncAmount + freeInterval * (1.0f - syncAmount);
}

float ScatterEngine::readInterpolated (int channel, float position) const noexcept
{
    if (ringLength < 1)
        return 0.0f;

    const auto& samples = ring[static_cast<size_t> (channel)];
    const auto wrapped = kalmor::wrapPosition (position, ringLength);
    const auto index = static_cast<int> (wrapped);
    const auto fraction = wrapped - static_cast<float> (index);
    const auto nextIndex = index + 1 < ringLength ? index + 1 : 0;

    return (1.0f - fraction) * samples[static_cast<size_t> (index)] + fraction * samples[static_cast<size_t> (nextIndex)];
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
    const auto free = std::find_if (grains.begin(), grains.end(), [] (const Grain& g)
                                    { return ! g.active; });

    if (free == grains.end())
        return;

    auto& grain = *free;
    grain.active = true;
    grain.age = 0;

    const auto lengthScale = 0.72f + 0.66f * random.nextFloat();
    auto length = limitGrainLength (kalmor::truncateToIntClamped (static_cast<double> (lengthScale * grainLength), 0, largestInt));

    const auto reverseChance = 0.1f + 0.1f * spray + 0.16f * formant + 0.12f * ruptureAmount;
    grain.step = reverseChance > random.nextFloat() ? -pitchRatio : pitchRatio;

    const bool forward = grain.step > 0.0f;

    if (forward)
    {
        // A forward grain must not read past the write head before it ends.
        const auto reach = static_cast<float> (ringLength - fadeLength - 2) / std::max (grain.step, 1.0f);
        const auto limit = kalmor::truncateToIntClamped (static_cast<double> (reach), std::numeric_limits<int>::min(), largestInt);
        length = limitGrainLength (std::min (length, limit));
    }

    grain.duration = length;
    grain.amplitude = 0.38f + 0.48f * random.nextFloat();

    if (ruptureAmount > burstThreshold && 0.28f * ruptureAmount > random.nextFloat())
        grain.amplitude *= 0.35f + 1.45f * random.nextFloat();

    const auto lengthSamples = static_cast<float> (length);
    const auto behind = std::max (0.0f, static_cast<float> (ringLength - length - 1) * (0.08f + 0.92f * spray));
    const auto lead = static_cast<float> (fadeLength) + (forward ? std::abs (grain.step) * lengthSamples : 0.0f);
    grain.readPosition = kalmor::wrapPosition (static_cast<float> (writePosition) - lead - behind * random.nextFloat(), ringLength);

    const auto pan = 1.7f * random.nextFloat() - 0.85f; // −0.85..+0.85
    const auto angle = (pan + 1.0f) * pi / 4.0f;
    grain.gainLeft = panGain * std::cos (angle);
    grain.gainRight = panGain * std::sin (angle);
}

int ScatterEngine::playGrains (bool stereo, float& sumLeft, float& sumRight) noexcept
{
    // The hot loop: up to 64 grains per sample. Everything it needs is held in locals, so that
    // the grain writes cannot force the compiler to reload the engine's members, and it makes
    // no call, so that the sums stay in registers. Read positions are inside the ring on entry
    // (see wrapReadPositions).
    const auto length = ringLength;
    const auto span = static_cast<float> (length);
    const auto fadeSamples = fadeLength;
    const auto fade = static_cast<float> (fadeSamples);
    const auto* leftRing = ring[0].data();
    const auto* rightRing = stereo ? ring[1].data() : leftRing;

    auto sumL = 0.0f;
    auto sumR = 0.0f;
    int playing = 0;
    bool outsideRing = false;

    for (auto& grain : grains)
    {
        if (! grain.active)
            continue;

        const auto age = grain.age;
        const auto duration = grain.duration;
        const auto ageSamples = static_cast<float> (age);
        auto w = grainWindow (ageSamples / static_cast<float> (duration));

        if (age < fadeSamples)
            w *= ageSamples / fade;
        else if (age > duration - fadeSamples)
            w *= static_cast<float> (duration - age) / fade;

        // Both channels read at the same point: split the position once.
        const auto position = grain.readPosition;
        const auto index = static_cast<int> (position);
        const auto nextIndex = index + 1 < length ? index + 1 : 0;
        const auto fraction = position - static_cast<float> (index);
        const auto here = static_cast<size_t> (index);
        const auto next = static_cast<size_t> (nextIndex);

        const auto a = (1.0f - fraction) * leftRing[here] + fraction * leftRing[next];
        const auto b = stereo ? (1.0f - fraction) * rightRing[here] + fraction * rightRing[next] : a;

        // One step moves at most four samples, so one add or subtract of the span brings the
        // position back exactly as the general wrap would. What that misses (a sum that rounds
        // onto the span itself) is left outside and wrapped after the loop.
        auto advanced = position + grain.step;

        if (advanced >= span)
            advanced -= span;
        else if (advanced < 0.0f)
            advanced += span;

        outsideRing = outsideRing || ! (advanced >= 0.0f && advanced < span);
        grain.readPosition = advanced;
        grain.age = age + 1;
        ++playing;

        const auto gain = w * grain.amplitude;
        sumL += a * gain * grain.gainLeft;
        sumR += b * gain * grain.gainRight;

        if (grain.age >= duration)
            grain.active = false;
    }

    if (outsideRing)
        wrapReadPositions();

    sumLeft = sumL;
    sumRight = sumR;
    return playing;
}

void ScatterEngine::wrapReadPositions() noexcept
{
    const auto span = static_cast<float> (ringLength);

    for (auto& grain : grains)
        if (! (grain.readPosition >= 0.0f && grain.readPosition < span))
            grain.readPosition = kalmor::wrapPosition (grain.readPosition, ringLength);
}

void ScatterEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! enabled || ! prepared || ! (wet > 0.0f) || buffer.getNumChannels() < 1)
        return;

    const auto numSamples = buffer.getNumSamples();
    const bool stereo = buffer.getNumChannels() >= 2;
    auto* left = buffer.getWritePointer (0);
    auto* right = stereo ? buffer.getWritePointer (1) : nullptr;

    auto& leftRing = ring[0];
    auto& rightRing = ring[1];
    const auto body = 0.22f + 0.42f * formant;
    const auto holdShare = 0.38f * ruptureAmount;
    const auto holdDip = 1.0f - 0.32f * ruptureAmount;

    wrapReadPositions(); // a position set from outside the engine may lie anywhere

    for (int i = 0; i < numSamples; ++i)
    {
        const auto inLeft = std::isfinite (left[i]) ? left[i] : 0.0f;
        const auto inRight = stereo ? (std::isfinite (right[i]) ? right[i] : 0.0f) : 0.0f;
        const auto position = static_cast<size_t> (writePosition);

        leftRing[position] = inLeft;

        if (stereo)
            rightRing[position] = inRight;

        samplesRecordedSinceReset = std::min (samplesRecordedSinceReset + 1, ringLength);

        spawnPhase += 1.0f;

        if (spawnPhase >= spawnInterval)
        {
            spawnPhase -= spawnInterval;
            spawnGrain();
        }

        auto sumLeft = 0.0f;
        auto sumRight = 0.0f;
        const auto playing = playGrains (stereo, sumLeft, sumRight);

        // Overlapping grains are uncorrelated: scale their sum by 1 / sqrt (count).
        const auto normalise = playing < 2 ? 1.0f : 1.0f / std::sqrt (static_cast<float> (playing));
        const auto directLeft = normalise * sumLeft;
        const auto directRight = normalise * sumRight;

        onePoleStep (smoothLeft, smoothing, directLeft);
        onePoleStep (smoothRight, smoothing, directRight);

        auto outLeft = smoothLeft * body + directShare * directLeft;
        auto outRight = smoothRight * body + directShare * directRight;

        if (ruptureAmount > holdThreshold)
        {
            --holdCounter;

            if (holdCounter <= 0)
            {
                holdCounter = holdLength;
                heldLeft = outLeft;
                heldRight = outRight;
            }

            const auto dip = holdCounter < holdLength / 2 ? 1.0f : holdDip;
            outLeft = (holdShare * heldLeft + (1.0f - holdShare) * outLeft) * dip;
            outRight = (holdShare * heldRight + (1.0f - holdShare) * outRight) * dip;
        }

        left[i] = dry * inLeft + kalmor::softClip (outLeft) * wet;

        if (stereo)
            right[i] = kalmor::softClip (outRight) * wet + dry * inRight;

        if (++writePosition >= ringLength)
            writePosition = 0;
    }
}
