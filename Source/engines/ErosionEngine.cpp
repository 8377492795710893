#include "ErosionEngine.h"

#include "DspHelpers.h"
#include "EngineContract.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float twoPi = 6.28318530717958647692f;

// Tilt pivot: the part of the signal above about 2 kHz is raised or lowered.
constexpr float tiltPivotHz = 2000.0f;
// Tone low-pass: 4800 Hz at tone 0 up to 14800 Hz at tone 100.
constexpr float toneLowestHz = 4800.0f;
constexpr float toneRangeHz = 10000.0f;

constexpr float bassCoefficient = 0.9965f;
constexpr float bassLift = 0.46f;

constexpr float envelopeRise = 0.006f;
constexpr float envelopeFall = 0.0009f;
constexpr float transientThreshold = 1.35f;
constexpr float maximumKeep = 0.78f;

// kalmor::softClip's constants: 0.93 · tanh (1.08 · x).
constexpr float softClipScale = 0.93f;
constexpr float softClipDrive = 1.08f;

constexpr float levelCoefficient = 0.9992f;
constexpr float levelRate = 0.0008f;
constexpr float silenceLevel = 0.00001f;
constexpr float minimumMatchGain = 0.42f;
constexpr float maximumMatchGain = 1.45f;
constexpr float matchGainRate = 0.0016f;

using kalmor::onePoleStep;
} // namespace

static_assert (kalmor::isKalmorEngine<ErosionEngine>);

void ErosionEngine::prepare (double newSampleRate, int /*maximumBlockSize*/) noexcept
{
    sampleRate = kalmor::isUsableSampleRate (newSampleRate) ? newSampleRate : 44100.0;
    reset();
}

void ErosionEngine::reset() noexcept
{
    channelStates.fill (ChannelState {});
}

void ErosionEngine::setParameters (const Settings& newSettings) noexcept
{
    const auto d = kalmor::unitFromPercent (newSettings.drive);
    const auto toneValueClamped = kalmor::clampToPercent (newSettings.tone);
    const auto tone = toneValueClamped / 100.0f;
    const auto p = std::pow (d, 1.2f);

    drive = d;
    preGain = 1.0f + 24.0f * p;
    knee = 0.62f + 0.48f * d;
    bias = 0.42f * d;
    biasRest = kalmor::fastTanh (bias);
    softWeight = 0.3f + 0.56f * d;
    tanhWeight = 1.0f - softWeight;
    biasWeight = 0.36f * d;
    mainWeight = 1.0f - 0.36f * d;
    hardWeight = 0.28f * std::pow (d, 2.2f);
    outputTrim = 1.0f / std::sqrt (0.7f + 0.36f * preGain);

    wet = kalmor::unitFromPercent (newSettings.mix);
    dry = 1.0f - wet;

    tilt = (toneValueClamped - 50.0f) / 50.0f;

    const auto rate = static_cast<float> (sampleRate);
    tiltCoefficient = std::exp (-twoPi * tiltPivotHz / rate);
    toneCoefficient = std::exp (-twoPi * (toneLowestHz + toneRangeHz * tone) / rate);
}

void ErosionEngine::setTempo (double /*newBpm*/, double /*positionInQuarterNotes*/) noexcept
{
}

float ErosionEngine::shape (float input, float gain) const noexcept
{
    const auto s = input * gain;
    const auto t = kalmor::tanhAbsolute (s);
    const auto rational = softWeight * s / (1.0f + knee * std::abs (s));
    const auto plain = tanhWeight * t;

    // tanh (s + bias) − tanh (bias) by the addition theorem, t · (1 − biasRest²) / (1 + t · biasRest):
    // one tanh fewer per sample, and no cancellation between two nearly equal values.
    const auto biased = biasWeight * t * (1.0f - biasRest * biasRest) / (1.0f + t * biasRest);
    const auto steep = hardWeight * kalmor::tanhAbsolute (1.85f * s);

    return (mainWeight * (rational + plain) + biased + steep) * outputTrim;
}

template <size_t numChannels, size_t fixedLength>
KALMOR_WIDE_VECTORS void ErosionEngine::processChunk (const std::array<float*, 2>& channels, int numSamples, std::array<ChannelState, 2>& states) const noexcept
{
    std::array<std::array<float, chunkSize>, numChannels> input;
    std::array<std::array<float, chunkSize>, numChannels> keep;
    std::array<std::array<float, chunkSize>, numChannels> shaped;
    std::array<std::array<float, chunkSize>, numChannels> envelope;
    const auto count = fixedLength != 0 ? fixedLength : static_cast<size_t> (numSamples);

    // The state and the coefficients in locals: the writes to the buffer cannot alias them,
    // and the channels' recursions run side by side.
    std::array<ChannelState, numChannels> s;
    std::copy_n (states.begin(), numChannels, s.begin());

    const auto keepScale = 0.34f + 0.44f * drive;
    const auto bassGain = bassLift * drive * drive;
    const auto tiltAmount = tilt;
    const auto tiltCoefficientLocal = tiltCoefficient;
    const auto fallRate = envelopeFall;
    const auto riseRate = envelopeRise;

    // 1. Transient detector, tilt and bass lift: short recursions, one sample after another.
    //    The envelope is kept per sample; the keep amount it leads to (a division) is worked
    //    out after the loop, where it does not hold up the recursions.
    for (size_t i = 0; i < count; ++i)
    {
        for (size_t c = 0; c < numChannels; ++c)
        {
            auto& state = s[c];
            const auto x = kalmor::finiteOrSilence (channels[c][i]);
            input[c][i] = x;

            const auto a = std::abs (x);
            // The rate as a select, not a table read: the read would sit on the recursion.
            const auto rate = a > state.transientEnvelope ? riseRate : fallRate;
            state.transientEnvelope += rate * (a - state.transientEnvelope);
            envelope[c][i] = state.transientEnvelope;

            // Tilt around the pivot.
            onePoleStep (state.tiltLow, tiltCoefficientLocal, x);
            const auto t = x + tiltAmount * (x - state.tiltLow);

            // Bass lift, growing with the drive.
            onePoleStep (state.bass, bassCoefficient, t);
            shaped[c][i] = t + bassGain * state.bass;
        }
    }

    // 2. How far each sample stands above its own envelope (the share of it kept dry), and the
    //    shaper. Neither holds state: the samples of the chunk are independent of one another,
    //    and with the branch-free tanhAbsolute (softClip's curve to 1.5e-7) the loop is
    //    vectorised, the channels side by side in one pass (short blocks pay per pass).
    const auto gain = preGain;

    for (size_t i = 0; i < count; ++i)
    {
        for (size_t c = 0; c < numChannels; ++c)
        {
            const auto a = std::abs (input[c][i]);
            const auto above = kalmor::clampFiniteBranchFree (a - transientThreshold * envelope[c][i], 0.0f, std::numeric_limits<float>::max());
            keep[c][i] = kalmor::clampFiniteBranchFree (above / (a + 0.001f) * keepScale, 0.0f, maximumKeep);
            shaped[c][i] = softClipScale * kalmor::tanhAbsolute (softClipDrive * shape (shaped[c][i], gain));
        }
    }

    // 3. Tone low-pass, transient keep and the level followers, one sample after another.
    const auto darkLowPass = 0.28f + 0.34f * std::max (-tilt, 0.0f);
    const auto toneCoefficientLocal = toneCoefficient;
    const auto wetGain = wet;
    const auto dryGain = dry;
    std::array<std::array<float, chunkSize>, numChannels> inputLevels;
    std::array<std::array<float, chunkSize>, numChannels> outputLevels;
    std::array<std::array<float, chunkSize>, numChannels> target;

    for (size_t i = 0; i < count; ++i)
    {
        for (size_t c = 0; c < numChannels; ++c)
        {
            auto& state = s[c];
            const auto x = input[c][i];
            const auto y = shaped[c][i];

            // A darker tone (negative tilt) takes more of the low-pass, a transient less.
            onePoleStep (state.toneLow, toneCoefficientLocal, y);
            const auto lowPassAmount = (1.0f - 0.9f * keep[c][i]) * darkLowPass;
            auto z = lowPassAmount * state.toneLow + (1.0f - lowPassAmount) * y;

            z += keep[c][i] * (x - z);
            shaped[c][i] = z;

            state.inputLevel = levelCoefficient * state.inputLevel + levelRate * std::abs (x);
            state.outputLevel = levelCoefficient * state.outputLevel + levelRate * std::abs (z);
            inputLevels[c][i] = state.inputLevel;
            outputLevels[c][i] = state.outputLevel;
        }
    }

    // The gain that would bring the processed level back to the input level: no recursion,
    // so the division runs over the chunk at once, the channels side by side.
    for (size_t i = 0; i < count; ++i)
    {
        for (size_t c = 0; c < numChannels; ++c)
        {
            const auto level = inputLevels[c][i];
            const auto matched = kalmor::clampFiniteBranchFree (level / (outputLevels[c][i] + silenceLevel), minimumMatchGain, maximumMatchGain);
            const auto silent = kalmor::detail::maskBelow (kalmor::detail::bitsOf (level), kalmor::detail::bitsOf (silenceLevel));
            target[c][i] = kalmor::detail::selectBits (silent, 1.0f, matched); // 1 below the silence level
        }
    }

    // The matching gain follows it, one sample after another.
    for (size_t i = 0; i < count; ++i)
    {
        for (size_t c = 0; c < numChannels; ++c)
        {
            auto& state = s[c];
            state.matchGain += matchGainRate * (target[c][i] - state.matchGain);
            channels[c][i] = state.matchGain * shaped[c][i] * wetGain + input[c][i] * dryGain;
        }
    }

    std::copy_n (s.begin(), numChannels, states.begin());
}

void ErosionEngine::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* /*sidechain*/) noexcept
{
    if (! isActive())
        return;

    const auto numChannels = std::min (buffer.getNumChannels(), 2);
    const auto numSamples = buffer.getNumSamples();

    if (numChannels < 1)
        return;

    auto& states = channelStates;

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const auto length = std::min (chunkSize, numSamples - start);
        const std::array<float*, 2> channels { buffer.getWritePointer (0) + start, numChannels > 1 ? buffer.getWritePointer (1) + start : nullptr };

        // Full chunks, and the half chunk that is all of a 32-sample block, take the lengths
        // known when compiling; any other length the general chunk.
        if (numChannels > 1 && length == chunkSize)
            processChunk<2, chunkSize> (channels, length, states);
        else if (numChannels > 1 && length == chunkSize / 2)
            processChunk<2, chunkSize / 2> (channels, length, states);
        else if (numChannels > 1)
            processChunk<2> (channels, length, states);
        else
            processChunk<1> (channels, length, states);
    }
}
