#include "VeilEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float pi = 3.14159265358979323846f;
constexpr float twoPi = 2.0f * pi;

// The two channels' LFOs run 0.11 cycles behind (channel 0) and ahead of (channel 1) the
// shared phase: sin (2π (phase ∓ 0.11)) = s1 · cos (0.22π) ∓ c1 · sin (0.22π), with s1 and c1
// the shared phase's sine and cosine, saves two sines per sample.
constexpr float channelOffsetCosine = 0.77051324277578925f; // cos (2π · 0.11)
constexpr float channelOffsetSine = 0.63742398974868975f; // sin (2π · 0.11)

constexpr float inputLevelCoefficient = 0.994f;
constexpr float envelopeScale = 22.0f;
constexpr float colourCoefficient = 0.994f;
constexpr float outputLevelCoefficient = 0.9965f;
constexpr float outputLevelLimit = 0.26f;

// Cutoff ranges in Hz.
constexpr float firstLowestHz = 45.0f;
constexpr float firstHighestHz = 15000.0f;
constexpr float secondLowestHz = 70.0f;
constexpr float secondHighestHz = 17000.0f;
constexpr float thirdLowestHz = 120.0f;
constexpr float thirdHighestHz = 18000.0f;

using kalmor::onePoleStep;

/** One step of the inline state-variable filters: same clamps as the shared helper. */
void stateVariableStep (kalmor::StateVariableState& state, float x, float tuning, float damping) noexcept
{
    state.band += tuning * (x - state.low - damping * state.band);
    state.low += tuning * state.band;
}

using SignalState = VeilEngine::SignalState;

/** Samples per processing step. Each chunk runs in passes with its intermediate values on the
    stack: the recursions (envelope, filters and colour, feedback and level) run with both
    channels side by side and nothing else in their loops, and the stateless work between them
    (filter tuning, colour paths and saturation, limiter and output clip) in loops of their own
    that the compiler vectorises. */
constexpr int chunkSize = 64;

using ChunkValues = std::array<float, chunkSize>;

/** True when every cutoff the engine can ask for (at most the third filter's highest, at least
    the first's lowest) gives an angle where stateVariableCoefficient takes its series or its
    upper limit, so that tuneFast gives its values. Cutoffs are clamped before the call, and the
    angle grows monotonically with them. */
bool tuningStaysInSeriesRange (float rate) noexcept
{
    constexpr float seriesLimit = 0.5f;
    const auto highestAngle = pi * thirdHighestHz / rate;
    return highestAngle >= 0.0f && highestAngle < pi - seriesLimit;
}

/** stateVariableCoefficient for an angle within 0..π − 0.5, branch-free: beyond 0.5 rad the
    series taken at 0.5 rad (2 · sin is 0.96 there) is clamped to the same upper limit. */
inline float tuneFast (float cutoffHz, float rate) noexcept
{
    constexpr float seriesLimit = 0.5f;
    constexpr float minimumTuning = 0.0015f;
    constexpr float maximumTuning = 0.62f;

    const auto angle = kalmor::clampFiniteBranchFree (pi * cutoffHz / rate, 0.0f, seriesLimit);
    const auto a2 = angle * angle;
    const auto sine = angle * (1.0f + a2 * (-1.0f / 6.0f + a2 * (1.0f / 120.0f + a2 * (-1.0f / 5040.0f + a2 * (1.0f / 362880.0f)))));
    return kalmor::clampFiniteBranchFree (2.0f * sine, minimumTuning, maximumTuning);
}

/** The tuning over a chunk where the fast form does not hold (rates low enough for the
    third filter's highest cutoff to pass its range). */
void tuneExactly (const ChunkValues& cutoff, ChunkValues& tuning, size_t numSamples, float rate) noexcept
{
    for (size_t i = 0; i < numSamples; ++i)
        tuning[i] = kalmor::stateVariableCoefficient (cutoff[i], rate);
}

/** The LFO phase's step, one sample. */
inline void advanceLfoPhase (SignalState& state, const VeilBlockGains& g) noexcept
{
    state.lfoPhase += g.lfoIncrement;

    if (state.lfoPhase >= 1.0)
        state.lfoPhase -= std::floor (state.lfoPhase);
}

/** Without channels the LFO still runs on. */
void advanceLfo (SignalState& state, const VeilBlockGains& g, size_t numSamples) noexcept
{
    for (size_t i = 0; i < numSamples; ++i)
        advanceLfoPhase (state, g);
}

/** One chunk. With fastTuning, the filters' tuning passes are built into the chunk (no call per
    pass, which short blocks pay for), the first two filters' for both channels in one pass; they
    stay passes of their own, as folded into the loops that give the cutoffs they ran slower.
    A non-zero fixedLength is the chunk's length (length must equal it), known when compiling:
    the passes then run without the checks and leftover loops of a length known only at run
    time, a cost per chunk that short blocks pay per block. */
template <size_t numChannels, bool fastTuning, size_t fixedLength = 0>
KALMOR_WIDE_VECTORS void processChunk (std::array<float*, 2>& channels, size_t length, SignalState& state, const VeilBlockGains& g) noexcept
{
    const auto numSamples = fixedLength != 0 ? fixedLength : length;
    ChunkValues secondarySweep, thirdCutoff, thirdTuning;
    std::array<ChunkValues, numChannels> channelLfo, input, level, firstCutoff, secondCutoff, firstTuning, secondTuning;
    std::array<ChunkValues, numChannels> band1, band2, third, path3, driven, output, limit;

    // 1. The LFO: the phase one sample after another, then its sines (branch-free, so the
    //    loop is vectorised; within 1e-7 of the C library's), then what follows from them alone.
    ChunkValues phases;

    for (size_t i = 0; i < numSamples; ++i)
    {
        advanceLfoPhase (state, g);
        phases[i] = static_cast<float> (state.lfoPhase);
    }

    for (size_t i = 0; i < numSamples; ++i)
    {
        const auto phase = phases[i];
        const auto s1 = kalmor::fastSin (twoPi * phase);
        const auto c1 = kalmor::fastCos (twoPi * phase);
        const auto s2 = kalmor::fastSin (g.textureOffset + pi * phase);

        secondarySweep[i] = (0.5f + 0.5f * s2) * g.sweepDepth;
        thirdCutoff[i] = kalmor::clampFiniteBranchFree ((0.5f + 0.5f * s1) * g.thirdSweep + g.thirdCentre, thirdLowestHz, thirdHighestHz);

        const auto offsetTerm = c1 * channelOffsetSine;
        channelLfo[0][i] = s1 * channelOffsetCosine - offsetTerm;

        if constexpr (numChannels == 2)
            channelLfo[1][i] = s1 * channelOffsetCosine + offsetTerm;
    }

    if constexpr (fastTuning)
    {
        for (size_t i = 0; i < numSamples; ++i)
            thirdTuning[i] = tuneFast (thirdCutoff[i], g.rate);
    }
    else
    {
        tuneExactly (thirdCutoff, thirdTuning, numSamples, g.rate);
    }

    // 2. The input's envelope, then from it the first two filters' tuning. The stateless
    //    passes take the channels side by side: short blocks pay per pass.
    for (size_t i = 0; i < numSamples; ++i)
        for (size_t c = 0; c < numChannels; ++c)
            input[c][i] = kalmor::finiteOrSilence (channels[c][i]);

    {
        auto inputLevel = state.inputLevel;

        for (size_t i = 0; i < numSamples; ++i)
        {
            for (size_t c = 0; c < numChannels; ++c)
            {
                onePoleStep (inputLevel[c], inputLevelCoefficient, std::abs (input[c][i]));
                level[c][i] = inputLevel[c];
            }
        }

        state.inputLevel = inputLevel;
    }

    for (size_t i = 0; i < numSamples; ++i)
    {
        for (size_t c = 0; c < numChannels; ++c)
        {
            const auto e = kalmor::clampFiniteBranchFree (envelopeScale * level[c][i], 0.0f, 1.0f);

            const auto cutoff1 = kalmor::clampFiniteBranchFree (((0.5f + 0.5f * channelLfo[c][i]) * g.firstLfoDepth + g.firstOffset + secondarySweep[i])
                                                                    * (e * g.envelopeRange + g.restingCutoff),
                                                                firstLowestHz,
                                                                firstHighestHz);
            firstCutoff[c][i] = cutoff1;
            secondCutoff[c][i] = kalmor::clampFiniteBranchFree (cutoff1 * g.secondSpread, secondLowestHz, secondHighestHz);
        }
    }

    if constexpr (fastTuning)
    {
        for (size_t i = 0; i < numSamples; ++i)
        {
            for (size_t c = 0; c < numChannels; ++c)
            {
                firstTuning[c][i] = tuneFast (firstCutoff[c][i], g.rate);
                secondTuning[c][i] = tuneFast (secondCutoff[c][i], g.rate);
            }
        }
    }
    else
    {
        for (size_t c = 0; c < numChannels; ++c)
        {
            tuneExactly (firstCutoff[c], firstTuning[c], numSamples, g.rate);
            tuneExactly (secondCutoff[c], secondTuning[c], numSamples, g.rate);
        }
    }

    // 3. The filters and the colour. Channel 1's path 3 reads channel 0's colour of the same
    //    sample, channel 0's reads channel 1's of the sample before (in mono, its stored one).
    {
        auto filterState = state.filterState;
        auto colour = state.colour;

        for (size_t i = 0; i < numSamples; ++i)
        {
            const auto previousColour = colour;

            for (size_t c = 0; c < numChannels; ++c)
            {
                const auto x = input[c][i];
                auto& filters = filterState[c];

                stateVariableStep (filters.first, x, firstTuning[c][i], g.firstDamping);
                stateVariableStep (filters.second, x, secondTuning[c][i], g.secondDamping);
                stateVariableStep (filters.third, x, thirdTuning[i], g.thirdDamping); // stateVariableBandPass, tuned in pass 1

                band1[c][i] = filters.first.band;
                band2[c][i] = filters.second.band;
                third[c][i] = filters.third.low;

                const auto Z = filters.second.band * g.secondBandGain + filters.first.band * g.firstBandGain;
                colour[c] = colourCoefficient * colour[c] + g.colourRate * Z;
            }

            path3[0][i] = (colour[0] - g.path3Cross * previousColour[1]) * g.path3Gain;

            if constexpr (numChannels == 2)
                path3[1][i] = (colour[1] - g.path3Cross * colour[0]) * g.path3Gain;
        }

        state.filterState = filterState;
        state.colour = colour;
    }

    // 4. The colour paths and the saturation, up to the feedback. In stereo the two channels'
    //    tanh share one division, the slowest unit of the vectorised loop.
    const auto saturationInput = [&](size_t c, size_t i) __attribute__ ((always_inline))
    {
        const auto x = input[c][i];
        const auto X = third[c][i];
        const auto W = g.textureAmount;

        const auto Z = band2[c][i] * g.secondBandGain + band1[c][i] * g.firstBandGain;

        const auto path1 = (((x - X) * g.path1HighGain + X * g.path1LowGain + Z * g.path1ColourGain) * W
                            + (x - band1[c][i] * g.path1FirstCut - band2[c][i] * g.path1SecondCut) * (1.0f - W))
                           * g.path1Gain;
        const auto path2 = (Z * g.path2ColourGain + X * g.path2LowGain + (x - X) * g.path2HighGain) * g.path2Gain;
        const auto path4 = g.path4Gain * (Z - 0.08f * x);

        return (path1 + path2 + path3[c][i] + path4) * g.saturationDrive;
    };

    if constexpr (numChannels == 2)
    {
        for (size_t i = 0; i < numSamples; ++i)
        {
            float saturatedLeft, saturatedRight;
            kalmor::tanhAbsolutePair (saturationInput (0, i), saturationInput (1, i), saturatedLeft, saturatedRight);
            driven[0][i] = saturatedLeft * g.saturationGain * (1.0f - g.feedbackShare);
            driven[1][i] = saturatedRight * g.saturationGain * (1.0f - g.feedbackShare);
        }
    }
    else
    {
        for (size_t i = 0; i < numSamples; ++i)
            driven[0][i] = kalmor::tanhAbsolute (saturationInput (0, i)) * g.saturationGain * (1.0f - g.feedbackShare);
    }

    // 5. The feedback, the output level and the limiter's gain.
    {
        auto feedback = state.feedback;
        auto outputLevel = state.outputLevel;

        for (size_t i = 0; i < numSamples; ++i)
        {
            for (size_t c = 0; c < numChannels; ++c)
            {
                const auto y = driven[c][i] + g.feedbackShare * feedback[c];
                feedback[c] = y;
                onePoleStep (outputLevel[c], outputLevelCoefficient, std::abs (y));
                output[c][i] = y;

                // Here rather than in the vectorised pass below: the square root's error handling
                // is a branch that keeps that loop from vectorising.
                limit[c][i] = outputLevel[c] > outputLevelLimit ? std::sqrt (outputLevelLimit / (outputLevel[c] + 0.000001f)) : 1.0f;
            }
        }

        state.feedback = feedback;
        state.outputLevel = outputLevel;
    }

    // 6. The limited wet signal, the mix and the output clip (outputClip's curve to 3e-7), the
    //    channels' tanh again sharing a division in stereo.
    const auto clipInput = [&](size_t c, size_t i) __attribute__ ((always_inline))
    {
        const auto mixed = limit[c][i] * g.outputGain * output[c][i] * g.wet + input[c][i] * g.dry;
        return 0.96f * mixed;
    };

    if constexpr (numChannels == 2)
    {
        // Only scratch arrays are read and the host's channels only written: no overlap check.
        KALMOR_NO_OVERLAP
        for (size_t i = 0; i < numSamples; ++i)
        {
            float clippedLeft, clippedRight;
            kalmor::tanhAbsolutePair (clipInput (0, i), clipInput (1, i), clippedLeft, clippedRight);
            channels[0][i] = 0.97f * clippedLeft;
            channels[1][i] = 0.97f * clippedRight;
        }
    }
    else
    {
        // Only scratch arrays are read and the host's channels only written: no overlap check.
        KALMOR_NO_OVERLAP
        for (size_t i = 0; i < numSamples; ++i)
            channels[0][i] = 0.97f * kalmor::tanhAbsolute (clipInput (0, i));
    }
}

} // namespace

static_assert (kalmor::isKalmorEngine<VeilEngine>);

void VeilEngine::prepare (double newSampleRate, int /*maximumBlockSize*/) noexcept
{
    sampleRate = kalmor::isUsableSampleRate (newSampleRate) ? newSampleRate : 44100.0;
    gainsStale = true;
    reset();
}

void VeilEngine::reset() noexcept
{
    signal = {};
    lastBpm = -1.0;
}

int VeilEngine::rateIndex() const noexcept
{
    return static_cast<int> (kalmor::roundHalfAwayFromZero (5.0f * kalmor::clamp01 (motion)));
}

void VeilEngine::updateLfoIncrement() noexcept
{
    lastBpm = bpm;
    lfoIncrement = bpm / 60.0 * (rateIndex() + 0.5) / sampleRate;
    gainsStale = true;
}

void VeilEngine::setParameters (const Settings& newSettings) noexcept
{
    cutoffShape = kalmor::unitFromPercent (newSettings.cutoffShape);
    resonance = kalmor::unitFromPercent (newSettings.resonance);
    texture = kalmor::unitFromPercent (newSettings.texture);
    motion = kalmor::unitFromPercent (newSettings.motion);

    wet = kalmor::clamp01 (1.24f * kalmor::clampToPercent (newSettings.mix) / 100.0f);
    dry = 1.0f - 0.58f * wet;
    gainsStale = true;

    updateLfoIncrement();
}

void VeilEngine::setTempo (double newBpm, double positionInQuarterNotes) noexcept
{
    if (kalmor::isUsableTempo (newBpm))
        bpm = newBpm;

    if (std::abs (bpm - lastBpm) > 0.01)
        updateLfoIncrement();

    const auto position = (std::isfinite (positionInQuarterNotes) && positionInQuarterNotes > 0.0) ? positionInQuarterNotes : 0.0;
    signal.lfoPhase = std::fmod ((rateIndex() + 0.5) * position, 1.0);
}

float VeilEngine::outputClip (float x) noexcept
{
    return 0.97f * kalmor::fastTanh (0.96f * x);
}

void VeilEngine::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* /*sidechain*/) noexcept
{
    if (! isActive())
        return;

    const auto numChannels = static_cast<size_t> (std::min (buffer.getNumChannels(), 2));
    const auto numSamples = buffer.getNumSamples();
    // Derived only when a parameter, the tempo or the rate changed: short blocks would pay
    // for it every block.
    if (gainsStale)
    {
        gains = VeilBlockGains ({ cutoffShape, resonance, texture, motion, wet, dry, lfoIncrement, sampleRate });
        seriesTuning = tuningStaysInSeriesRange (gains.rate);
        gainsStale = false;
    }

    const auto& g = gains;
    // The chunks hold the recursions' state in locals while they run, where writes to the
    // buffer cannot alias it.
    auto& state = signal;
    const auto fastTuning = seriesTuning;

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        std::array<float*, 2> channels {};

        for (size_t c = 0; c < numChannels; ++c)
            channels[c] = buffer.getWritePointer (static_cast<int> (c), start);

        const auto length = static_cast<size_t> (std::min (chunkSize, numSamples - start));

        if (numChannels == 2)
        {
            // A 32-sample block is one half chunk: its length known when compiling. Full
            // chunks gained nothing from it (the passes' per-sample work grew by as much).
            if (fastTuning && length == chunkSize / 2)
                processChunk<2, true, chunkSize / 2> (channels, length, state, g);
            else if (fastTuning)
                processChunk<2, true> (channels, length, state, g);
            else
                processChunk<2, false> (channels, length, state, g);
        }
        else if (numChannels == 1)
        {
            if (fastTuning)
                processChunk<1, true> (channels, length, state, g);
            else
                processChunk<1, false> (channels, length, state, g);
        }
        else
            advanceLfo (state, g, length);
    }
}
