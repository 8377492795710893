#include "EngineChain.h"

#include "ProcessorDsp.h"
#include "archive/EngineIndex.h"
#include "archive/SafeClamp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Preparation
constexpr double defaultSampleRate = 44100.0;
constexpr double maximumSampleRate = 768000.0; // engines size seconds-long buffers from the rate
constexpr double transitionSeconds = 0.045;
constexpr int minimumTransitionLength = 64;
constexpr double tempoTolerance = 0.01; // bpm; smaller changes do not retune Scatter or Mirror

// Live modulation, in parameter points (0..100) at full amount
constexpr float pressureModulation = 0.55f; // share of the offset that pressure drives
constexpr float macroModulation = 0.72f; // share of the offset that a macro drives

// Engine chain
constexpr float activeWetThreshold = 0.0001f; // an unmuted engine with less wet is skipped
constexpr float activeFadeThreshold = 0.0008f; // a muted engine runs until its fade is below this
constexpr float idleCompensationStep = 0.0035f; // per block, toward 1, while an engine is skipped
constexpr float compensationStep = 0.0024f; // per sample: about 416 samples time constant
constexpr float fadeStep = 0.0017f; // per sample: a full fade takes about 4,200 samples

// Output stage
constexpr float mixStep = 0.0016f; // per sample: about 625 samples (14 ms at 44.1 kHz)
constexpr float outputCompensationStep = 0.0018f; // per sample: about 555 samples
constexpr float transitionStep = 0.006f; // per sample during a transition: about 166 samples
constexpr float peakDecay = 0.99935f; // per sample: about 1,540 samples (35 ms)
constexpr float limiterAttack = 0.075f; // per sample: within about 13 samples
constexpr float limiterRelease = 0.0014f; // per sample: about 714 samples (16 ms)
constexpr float meterStep = 0.08f; // per block: about 12 blocks

// About +60 dBFS: far above any real signal, far below where a sum of squares overflows.
constexpr float inputSafetyLimit = 1000.0f;

float finiteOrSilence (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

/** What the engines and the output stage may be fed: non-finite samples become silence and
    absurd ones are held to ±inputSafetyLimit. */
float safeInput (float x) noexcept
{
    return std::clamp (finiteOrSilence (x), -inputSafetyLimit, inputSafetyLimit);
}

// The per-block helpers from here on are always inlined into processMainChannels, which is
// built for wide vectors too: a call of its own per engine, with its own set-up, was a good
// part of what a short block costs.

/** Makes one channel's input safe for the chain, in place, with the dry copy beside it. */
[[gnu::always_inline]] inline void takeDrySamples (float* __restrict samples, float* __restrict dry, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = safeInput (samples[i]);
        samples[i] = x;
        dry[i] = x;
    }
}

/** Takes one channel's input for the chain: non-finite and absurd samples made safe in place,
    the dry copy beside them, and the copy's sum of squares. */
[[gnu::always_inline]] inline float takeDryChannel (float* __restrict samples, float* __restrict dry, int numSamples) noexcept
{
    takeDrySamples (samples, dry, numSamples);
    return kalmor::sumOfSquares (dry, numSamples);
}

/** takeDryChannel over both channels of a stereo block, each channel's samples and energy
    exactly as that function gives them, the energies in one pass: a short block pays one
    set-up. */
[[gnu::always_inline]] inline std::array<float, 2> takeDryStereo (float* __restrict left,
                                                                  float* __restrict right,
                                                                  float* __restrict dryLeft,
                                                                  float* __restrict dryRight,
                                                                  int numSamples) noexcept
{
    takeDrySamples (left, dryLeft, numSamples);
    takeDrySamples (right, dryRight, numSamples);
    return kalmor::sumsOfSquares (dryLeft, dryRight, numSamples);
}

/** Whether each engine appears exactly once: the order the processor nearly always hands in,
    which then needs no rebuilding. */
bool isPermutation (const EngineOrder& order) noexcept
{
    unsigned int seen = 0;

    for (const int engine : order)
        if (engine >= 0 && engine < EngineChain::numEngines)
            seen |= 1u << engine;

    return seen == (1u << EngineChain::numEngines) - 1u;
}

// The glides in closed form, a stretch of this many samples at a time.
constexpr int glideStretch = 64;
constexpr kalmor::GlidePowers<glideStretch> compensationGlide { static_cast<double> (compensationStep) };
constexpr kalmor::GlidePowers<glideStretch> fadeGlide { static_cast<double> (fadeStep) };
constexpr kalmor::GlidePowers<glideStretch> mixGlide { static_cast<double> (mixStep) };
constexpr kalmor::GlidePowers<glideStretch> outputCompensationGlide { static_cast<double> (outputCompensationStep) };

/** One channel of an engine's crossfade: the engine's input, its output (crossfaded in place),
    where the crossfaded copy goes, and the glides' state. */
struct CrossfadeChannel
{
    const float* input;
    float* output;
    float* copy;
    float inputEnergy;
    float& compensation;
    float& fade;
};

/** One channel's glides over one stretch: compensation from `target + gainOffset` toward
    `target`, fade from `fadeTarget + weightOffset` toward `fadeTarget`. */
struct StretchGlides
{
    float target;
    float gainOffset;
    float fadeTarget;
    float weightOffset;
};

/** Eight crossfaded samples of one channel from `i` on (`j` samples into the stretch, a
    multiple of eight), written to the output and the copy and added to the energy. */
[[gnu::always_inline]] inline void crossfadeGroup (const float* __restrict input,
                                                   float* __restrict output,
                                                   float* __restrict copy,
                                                   int i,
                                                   int j,
                                                   const StretchGlides& glides,
                                                   kalmor::EnergySum& energy) noexcept
{
    kalmor::FloatLanes glide, fading, x, wet;
    kalmor::loadLanes (glide, compensationGlide.remaining + j);
    kalmor::loadLanes (fading, fadeGlide.remaining + j);
    kalmor::loadLanes (x, input + i);
    kalmor::loadLanes (wet, output + i);
    const kalmor::FloatLanes gain = glides.target + glides.gainOffset * glide;
    const kalmor::FloatLanes weight = glides.fadeTarget + glides.weightOffset * fading;
    const kalmor::FloatLanes y = x + weight * (gain * wet - x);
    kalmor::storeLanes (output + i, y);
    kalmor::storeLanes (copy + i, y);
    energy.addGroup (y);
}

/** One crossfaded sample `i`, `j` samples into its stretch: crossfadeGroup's steps for the
    samples after a block's last whole eight. */
[[gnu::always_inline]] inline void crossfadeSample (const float* __restrict input,
                                                    float* __restrict output,
                                                    float* __restrict copy,
                                                    int i,
                                                    int j,
                                                    const StretchGlides& glides,
                                                    kalmor::EnergySum& energy) noexcept
{
    const auto gain = glides.target + glides.gainOffset * compensationGlide.remaining[j];
    const auto weight = glides.fadeTarget + glides.weightOffset * fadeGlide.remaining[j];
    const auto x = input[i];
    const auto y = x + weight * (gain * output[i] - x);
    output[i] = y;
    copy[i] = y;
    energy.addRest (y);
}

/** The glides' values after a stretch of `length` samples. */
[[gnu::always_inline]] inline void endStretch (const StretchGlides& glides, int length, float& gain, float& weight) noexcept
{
    gain = glides.target + glides.gainOffset * compensationGlide.remaining[length - 1];
    weight = glides.fadeTarget + glides.weightOffset * fadeGlide.remaining[length - 1];
}

/** The engine's crossfade with its loudness compensation over one channel: the compensation
    glides toward the target that matches the engine's output (its energy taken here) to the
    input's energy, and the fade toward `fadeTarget`, both in closed form, so the loop holds
    no chain from sample to sample. The same pass leaves what the next engine's crossfade
    needs, a copy of the output, and returns the output's energy, summed as sumOfSquares sums
    it. The output's energy is taken in the same call: a short block pays one set-up. */
[[gnu::always_inline]] inline float crossfadeEngineChannel (const CrossfadeChannel& channel, int numSamples, float fadeTarget) noexcept
{
    constexpr int lanes = kalmor::EnergySum::lanes;
    static_assert (glideStretch % lanes == 0, "a stretch must hold whole groups of the energy's lanes");

    const float* const input = channel.input;
    float* const output = channel.output;
    float* const copy = channel.copy;
    const auto target = kalmor::engineCompensationTarget (channel.inputEnergy, kalmor::sumOfSquares (output, numSamples), numSamples);
    kalmor::EnergySum energy;
    auto gain = channel.compensation;
    auto weight = channel.fade;

    for (int start = 0; start < numSamples; start += glideStretch)
    {
        const auto length = std::min (glideStretch, numSamples - start);
        const auto wholeGroups = length - length % lanes;
        const StretchGlides glides { target, gain - target, fadeTarget, weight - fadeTarget };
        int j = 0;

        for (; j < wholeGroups; j += lanes)
            crossfadeGroup (input, output, copy, start + j, j, glides, energy);

        for (; j < length; ++j)
            crossfadeSample (input, output, copy, start + j, j, glides, energy);

        endStretch (glides, length, gain, weight);
    }

    channel.compensation = gain;
    channel.fade = weight;
    return energy.total();
}

/** crossfadeEngineChannel over both channels of a stereo block in one pass, each channel's
    values and energy exactly as that function gives them: a short block pays the pass's
    set-up once, not once per channel. */
[[gnu::always_inline]] inline std::array<float, 2> crossfadeEngineStereo (const CrossfadeChannel& left, const CrossfadeChannel& right, int numSamples, float fadeTarget) noexcept
{
    constexpr int lanes = kalmor::EnergySum::lanes;

    // The pointers in locals: a store through an output could otherwise be taken to change them.
    const float* const inputLeft = left.input;
    const float* const inputRight = right.input;
    float* const outputLeft = left.output;
    float* const outputRight = right.output;
    float* const copyLeft = left.copy;
    float* const copyRight = right.copy;

    const auto engineEnergy = kalmor::sumsOfSquares (outputLeft, outputRight, numSamples);
    const auto targetLeft = kalmor::engineCompensationTarget (left.inputEnergy, engineEnergy[0], numSamples);
    const auto targetRight = kalmor::engineCompensationTarget (right.inputEnergy, engineEnergy[1], numSamples);
    kalmor::EnergySum energyLeft;
    kalmor::EnergySum energyRight;
    auto gainLeft = left.compensation;
    auto gainRight = right.compensation;
    auto weightLeft = left.fade;
    auto weightRight = right.fade;

    const auto crossfadeStretch = [&] (int start, int length)
    {
        const auto wholeGroups = length - length % lanes;
        const StretchGlides glidesLeft { targetLeft, gainLeft - targetLeft, fadeTarget, weightLeft - fadeTarget };
        const StretchGlides glidesRight { targetRight, gainRight - targetRight, fadeTarget, weightRight - fadeTarget };
        int j = 0;

        for (; j < wholeGroups; j += lanes)
        {
            crossfadeGroup (inputLeft, outputLeft, copyLeft, start + j, j, glidesLeft, energyLeft);
            crossfadeGroup (inputRight, outputRight, copyRight, start + j, j, glidesRight, energyRight);
        }

        for (; j < length; ++j)
        {
            crossfadeSample (inputLeft, outputLeft, copyLeft, start + j, j, glidesLeft, energyLeft);
            crossfadeSample (inputRight, outputRight, copyRight, start + j, j, glidesRight, energyRight);
        }

        endStretch (glidesLeft, length, gainLeft, weightLeft);
        endStretch (glidesRight, length, gainRight, weightRight);
    };

    // A block of one stretch gets a copy of its own, without the loop over stretches: that
    // loop's bookkeeping, and the values it made the compiler keep on the stack, were a good
    // part of what a short block's crossfade cost.
    if (numSamples <= glideStretch)
        crossfadeStretch (0, numSamples);
    else
        for (int start = 0; start < numSamples; start += glideStretch)
            crossfadeStretch (start, std::min (glideStretch, numSamples - start));

    left.compensation = gainLeft;
    right.compensation = gainRight;
    left.fade = weightLeft;
    right.fade = weightRight;
    return kalmor::totalsOf (energyLeft, energyRight);
}
/** The output stage over `channels` channels (one or two, known when it is built, so the
    per-sample steps of both channels unroll and the state stays in registers). */
template <size_t channels>
[[gnu::always_inline]] inline void runOutputStage (const std::array<float*, 2>& outputs,
                                                   const std::array<const float*, 2>& dryChannels,
                                                   int numSamples,
                                                   const std::array<float, 2>& compensationTarget,
                                                   float mixTarget,
                                                   bool delta,
                                                   EngineChain::OutputStage& output,
                                                   int& transitionCounter) noexcept
{
    // The state in locals while the loops run: the output samples are floats too, and a write
    // to one would otherwise make the compiler reload every state value after it.
    auto mix = output.smoothedMix;
    auto compensation = output.compensation;
    auto previous = output.lastOutput;
    auto peak = output.peakFollower;
    auto limiter = output.limiterGain;
    auto transitionSamples = transitionCounter;

    for (int start = 0; start < numSamples; start += glideStretch)
    {
        const auto length = std::min (glideStretch, numSamples - start);
        const auto mixOffset = mix - mixTarget;

        // 1. The mix with its compensation: both glides in closed form, no state from sample
        //    to sample, so the loop is vectorised. Nothing non-finite may reach the state that
        //    outlives this block.
        for (size_t c = 0; c < channels; ++c)
        {
            const auto target = compensationTarget[c];
            const auto compensationOffset = compensation[c] - target;
            const auto* dry = dryChannels[c] + start;
            auto* out = outputs[c] + start;

            // Delta mode gives the compensated difference alone, scaled by the mix.
            const bool addDry = ! delta;
            const auto wholeGroups = length - length % kalmor::EnergySum::lanes;
            int j = 0;

            for (; j < wholeGroups; j += kalmor::EnergySum::lanes)
            {
                kalmor::FloatLanes mixGroup, gainGroup, wet, dryGroup;
                kalmor::loadLanes (mixGroup, mixGlide.remaining + j);
                kalmor::loadLanes (gainGroup, outputCompensationGlide.remaining + j);
                kalmor::loadLanes (wet, out + j);
                kalmor::loadLanes (dryGroup, dry + j);
                const kalmor::FloatLanes mixNow = mixTarget + mixOffset * mixGroup;
                const kalmor::FloatLanes gain = target + compensationOffset * gainGroup;
                kalmor::FloatLanes y = (gain * wet - dryGroup) * mixNow;

                if (addDry)
                    y += dryGroup;

                kalmor::keepFiniteLanes (y);
                kalmor::storeLanes (out + j, y);
            }

            for (; j < length; ++j)
            {
                const auto mixNow = mixTarget + mixOffset * mixGlide.remaining[j];
                const auto gain = target + compensationOffset * outputCompensationGlide.remaining[j];
                auto y = (gain * out[j] - dry[j]) * mixNow;

                if (addDry)
                    y += dry[j];

                out[j] = std::abs (y) <= std::numeric_limits<float>::max() ? y : 0.0f;
            }

            compensation[c] = target + compensationOffset * outputCompensationGlide.remaining[length - 1];
        }

        mix = mixTarget + mixOffset * mixGlide.remaining[length - 1];

        // 2. The transition, the peak follower and the limiter, one sample after another.
        for (int j = 0; j < length; ++j)
        {
            const bool inTransition = transitionSamples > 0;

            for (size_t c = 0; c < channels; ++c)
            {
                auto& sample = outputs[c][start + j];
                auto y = sample;

                if (inTransition)
                    y = previous[c] + transitionStep * (y - previous[c]);

                previous[c] = y;

                peak[c] = std::max (peakDecay * peak[c], std::abs (y));
                const float gainTarget = kalmor::limiterTarget (peak[c]);

                // At rest (no reduction wanted, none applied) the limiter's step leaves it at 1.
                if (gainTarget != 1.0f || limiter[c] != 1.0f)
                {
                    const float rate = gainTarget < limiter[c] ? limiterAttack : limiterRelease;
                    limiter[c] += rate * (gainTarget - limiter[c]);
                    y *= limiter[c];
                }

                y = kalmor::outputSoftClip (y);
                sample = kalmor::outputClamp (y);
            }

            if (inTransition)
                --transitionSamples;
        }
    }

    output.smoothedMix = mix;
    output.compensation = compensation;
    output.lastOutput = previous;
    output.peakFollower = peak;
    output.limiterGain = limiter;
    transitionCounter = transitionSamples;
}
} // namespace

//==============================================================================
EngineChain::EngineChain()
{
    for (auto& settings : appliedSettings)
        settings.fill (std::numeric_limits<float>::quiet_NaN());
}

void EngineChain::prepare (double newSampleRate, int maximumBlockSize, float globalMix)
{
    // NaN and non-positive rates mean the host gave none. Absurdly high ones are capped: a
    // host must never make us allocate gigabytes.
    const bool hostGaveRate = newSampleRate > 0.0;
    sampleRate = hostGaveRate ? std::min (newSampleRate, maximumSampleRate) : defaultSampleRate;
    blockSize = std::max (1, maximumBlockSize);

    lastScatterTempo = -1.0;
    lastMirrorTempo = -1.0;
    sampleRateAtLastTempo = sampleRate;

    transitionLength = hostGaveRate ? std::max (minimumTransitionLength, static_cast<int> (transitionSeconds * sampleRate))
                                    : minimumTransitionLength;
    transitionCounter = 0;

    output.lastOutput = {};
    takeMixAtOnce (globalMix);
    resetFadesAndOutputStage();

    erosionEngine.prepare (sampleRate, blockSize);
    scatterEngine.prepare (sampleRate, blockSize);
    veilEngine.prepare (sampleRate, blockSize);

    for (auto* work : { &dryBuffer, &engineCopies[0], &engineCopies[1] })
        if (work->getNumChannels() != 2 || work->getNumSamples() != blockSize)
            work->setSize (2, blockSize);

    workBufferLength = blockSize;

    mirrorEngine.prepare (sampleRate, blockSize);

    // The coefficients depend on the rate: every engine must hear its settings again.
    for (auto& settings : appliedSettings)
        settings.fill (std::numeric_limits<float>::quiet_NaN());

    idleStateReset = false;
}

void EngineChain::resetFadesAndOutputStage() noexcept
{
    output.compensation = { 1.0f, 1.0f };
    output.peakFollower = {};
    output.limiterGain = { 1.0f, 1.0f };
    output.smoothedCorrelation = 0.0f;
    stereoCorrelation.store (0.0f, std::memory_order_relaxed);

    for (auto& fade : engineFade)
        fade = {};

    for (auto& compensation : engineCompensation)
        compensation = { 1.0f, 1.0f };
}

//==============================================================================
void EngineChain::applyFragment (const Fragment& fragment, const LiveModulation& modulation) noexcept
{
    float veilAmount = 0.0f;
    float mirrorAmount = 0.0f;

    // Without the mode the plain Fragment values go back: that removes the offsets.
    if (modulation.enabled && fragment.valid)
    {
        const float pressureShare = pressureModulation * kalmor::clampNaNSafe (modulation.pressure, 0.0f, 1.0f);
        veilAmount = kalmor::clampNaNSafe (macroModulation * modulation.veilMacro + pressureShare, 0.0f, 1.0f);
        mirrorAmount = kalmor::clampNaNSafe (macroModulation * modulation.mirrorMacro + pressureShare, 0.0f, 1.0f);
    }

    const auto value = [&fragment] (int index, float offset = 0.0f)
    {
        return kalmor::clampPercent (fragment[index] + offset);
    };

    const std::array<EngineSettings, numEngines> wanted { {
        { value (Fragment::erosionDrive), value (Fragment::erosionTone), value (Fragment::erosionMix) },
        { value (Fragment::scatterGrainSize),
          value (Fragment::scatterGrainDensity),
          value (Fragment::scatterSpray),
          value (Fragment::scatterPitchShift),
          value (Fragment::scatterFormant),
          value (Fragment::scatterRupture),
          value (Fragment::scatterMix) },
        { value (Fragment::veilCutoffShape, 18.0f * veilAmount),
          value (Fragment::veilResonance, 24.0f * veilAmount),
          value (Fragment::veilTexture, 20.0f * veilAmount),
          value (Fragment::veilMotion, 22.0f * veilAmount),
          value (Fragment::veilMix) },
        { value (Fragment::mirrorSpace, 18.0f * mirrorAmount),
          value (Fragment::mirrorDecay, 18.0f * mirrorAmount),
          value (Fragment::mirrorShimmer, 28.0f * mirrorAmount),
          value (Fragment::mirrorReverse, 12.0f * mirrorAmount),
          value (Fragment::mirrorMix) },
    } };

    for (size_t e = 0; e < wanted.size(); ++e)
    {
        // Unused entries are 0 on both sides; a NaN left by prepare never compares equal.
        if (wanted[e] == appliedSettings[e])
            continue;

        appliedSettings[e] = wanted[e];
        idleStateReset = false;
        const auto& s = wanted[e];

        switch (static_cast<int> (e))
        {
            case erosionEngineIndex:
                erosionEngine.setParameters ({ s[0], s[1], s[2] });
                break;
            case scatterEngineIndex:
                scatterEngine.setParameters ({ s[0], s[1], s[2], s[3], s[4], s[5], s[6] });
                break;
            case veilEngineIndex:
                veilEngine.setParameters ({ s[0], s[1], s[2], s[3], s[4] });
                break;
            case mirrorEngineIndex:
                mirrorEngine.setParameters ({ s[0], s[1], s[2], s[3], s[4] });
                break;
            default:
                break;
        }
    }
}

void EngineChain::followTempo (double bpm, double positionInQuarterNotes) noexcept
{
    idleStateReset = false;
    const bool sameRate = sampleRateAtLastTempo == sampleRate;

    if (! (std::abs (bpm - lastScatterTempo) <= tempoTolerance && sameRate))
    {
        scatterEngine.setTempo (bpm, positionInQuarterNotes);
        lastScatterTempo = bpm;
    }

    veilEngine.setTempo (bpm, positionInQuarterNotes);

    if (! (std::abs (bpm - lastMirrorTempo) <= tempoTolerance && sameRate))
    {
        mirrorEngine.setTempo (bpm, positionInQuarterNotes);
        lastMirrorTempo = bpm;
    }

    sampleRateAtLastTempo = sampleRate;
}

void EngineChain::resetWhileIdle() noexcept
{
    erosionEngine.setEnabled (false);
    scatterEngine.setEnabled (false);
    veilEngine.setEnabled (false);
    mirrorEngine.setEnabled (false);

    transitionCounter = 0;

    // Nothing has run or been set since the last reset: everything is as that reset left it,
    // and an idle instance costs next to nothing per block.
    if (idleStateReset)
        return;

    // Erosion keeps its state while idle; the others start clean when a Fragment goes live.
    scatterEngine.reset();
    veilEngine.reset();
    mirrorEngine.reset();
    resetFadesAndOutputStage();
    idleStateReset = true;
}

void EngineChain::takeMixAtOnce (float globalMix) noexcept
{
    output.smoothedMix = kalmor::clampNaNSafe (globalMix, 0.0f, 100.0f) / 100.0f;
}

void EngineChain::dropMeter() noexcept
{
    output.smoothedCorrelation = 0.0f;
    stereoCorrelation.store (0.0f, std::memory_order_relaxed);
}

void EngineChain::ensureWorkBuffers (int numSamples)
{
    if (numSamples <= workBufferLength)
        return;

    for (auto* work : { &dryBuffer, &engineCopies[0], &engineCopies[1] })
        if (work->getNumChannels() < 2 || work->getNumSamples() < numSamples)
            work->setSize (2, numSamples, false, false, true);

    workBufferLength = numSamples;
}

//==============================================================================
void EngineChain::process (juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>* sidechain, const BlockControls& controls)
{
    if (block.getNumChannels() <= 0 || block.getNumSamples() <= 0)
        return;

    // The processor hands in its own view of one or two channels: only a wider block needs
    // a view onto the first two (no copy, no allocation).
    if (block.getNumChannels() > 2)
    {
        juce::AudioBuffer<float> mainChannels (block.getArrayOfWritePointers(), 2, block.getNumSamples());
        processMainChannels (mainChannels, sidechain, controls);
        return;
    }

    processMainChannels (block, sidechain, controls);
}

KALMOR_WIDE_VECTORS void EngineChain::processMainChannels (juce::AudioBuffer<float>& mainChannels, const juce::AudioBuffer<float>* sidechain, const BlockControls& controls)
{
    const int numChannels = mainChannels.getNumChannels();
    const int numSamples = mainChannels.getNumSamples();

    erosionEngine.setEnabled (true);
    scatterEngine.setEnabled (true);
    veilEngine.setEnabled (true);
    mirrorEngine.setEnabled (true);

    ensureWorkBuffers (numSamples);
    idleStateReset = false;

    // Read once: each engine takes the block by reference, so whatever is read from a buffer
    // after an engine has run would be read again.
    const BlockView view { mainChannels.getArrayOfWritePointers(),
                           dryBuffer.getArrayOfWritePointers(),
                           { engineCopies[0].getArrayOfWritePointers(), engineCopies[1].getArrayOfWritePointers() },
                           numChannels,
                           numSamples };

    // The dry copy. Erosion is never reset and the output stage carries its state across idle
    // periods, so one non-finite or absurdly large input sample would poison them for good:
    // from here on such a sample is silence or held to the safety limit. The final clamp
    // makes the limit inaudible. (Idle blocks pass the input on untouched.)
    std::array<float, 2> dryEnergy {};

    if (numChannels >= 2)
        dryEnergy = takeDryStereo (view.channels[0], view.channels[1], view.dry[0], view.dry[1], numSamples);
    else
        dryEnergy[0] = takeDryChannel (view.channels[0], view.dry[0], numSamples);

    // The block as the next engine gets it: the dry copy until an engine has run.
    BlockCopy current;

    for (int ch = 0; ch < numChannels; ++ch)
        current.samples[static_cast<size_t> (ch)] = view.dry[ch];

    current.energy = dryEnergy;

    // The message thread may have stored a new order while the processor read it: a mixture
    // of the old and the new one is made a permutation again.
    auto order = controls.order;

    if (! isPermutation (order))
        sanitiseEngineOrder (order);

    for (const int engine : order)
        runEngineWrapped (engine, mainChannels, sidechain, controls.muted[static_cast<size_t> (engine)], view, current);

    applyOutputStage (view, dryEnergy, current.energy, controls);
}

void EngineChain::runEngineWrapped (int engine,
                                    juce::AudioBuffer<float>& block,
                                    const juce::AudioBuffer<float>* sidechain,
                                    bool muted,
                                    const BlockView& view,
                                    BlockCopy& current) noexcept
{
    const auto e = static_cast<size_t> (engine);
    const int numChannels = view.numChannels;
    const int numSamples = view.numSamples;
    auto& fade = engineFade[e];
    auto& compensation = engineCompensation[e];

    // Both fade channels count, also on a mono bus: a muted engine runs on until it is silent.
    const bool active = (! muted && engineWet (engine) > activeWetThreshold)
                        || fade[0] > activeFadeThreshold
                        || fade[1] > activeFadeThreshold;

    if (! active)
    {
        for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
        {
            compensation[ch] += idleCompensationStep * (1.0f - compensation[ch]);
            fade[ch] = 0.0f;
        }

        return;
    }

    // The engine's input is already copied, with its energy: by the dry copy, or by the
    // crossfade of the engine before it.
    const auto inputEnergy = current.energy;

    runEngine (engine, block, sidechain);

    // The copy goes to whichever of the two copy buffers does not hold this engine's input.
    auto* const* outputs = view.channels;
    auto* const* copies = current.samples[0] == view.copies[0][0] ? view.copies[1] : view.copies[0];
    const float fadeTarget = muted ? 0.0f : 1.0f;
    const CrossfadeChannel left { current.samples[0], outputs[0], copies[0], inputEnergy[0], compensation[0], fade[0] };

    if (numChannels >= 2)
    {
        const CrossfadeChannel right { current.samples[1], outputs[1], copies[1], inputEnergy[1], compensation[1], fade[1] };
        current.energy = crossfadeEngineStereo (left, right, numSamples, fadeTarget);
        current.samples = { copies[0], copies[1] };
    }
    else
    {
        current.energy[0] = crossfadeEngineChannel (left, numSamples, fadeTarget);
        current.samples[0] = copies[0];
    }
}

float EngineChain::engineWet (int engine) const noexcept
{
    switch (engine)
    {
        case erosionEngineIndex:
            return erosionEngine.getWet();
        case scatterEngineIndex:
            return scatterEngine.getWet();
        case veilEngineIndex:
            return veilEngine.getWet();
        case mirrorEngineIndex:
            return mirrorEngine.getWet();
        default:
            return 0.0f;
    }
}

void EngineChain::runEngine (int engine, juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>* sidechain) noexcept
{
    // Only Mirror listens to the sidechain.
    switch (engine)
    {
        case erosionEngineIndex:
            erosionEngine.process (block, nullptr);
            break;
        case scatterEngineIndex:
            scatterEngine.process (block, nullptr);
            break;
        case veilEngineIndex:
            veilEngine.process (block, nullptr);
            break;
        case mirrorEngineIndex:
            mirrorEngine.process (block, sidechain);
            break;
        default:
            break;
    }
}

//==============================================================================
void EngineChain::applyOutputStage (const BlockView& view, const std::array<float, 2>& dryEnergy, const std::array<float, 2>& wetEnergy, const BlockControls& controls) noexcept
{
    const int numChannels = view.numChannels;
    const int numSamples = view.numSamples;
    const float mixTarget = kalmor::clampNaNSafe (controls.globalMix, 0.0f, 100.0f) / 100.0f;

    std::array<float, 2> compensationTarget { 1.0f, 1.0f };
    std::array<const float*, 2> dryChannels {};
    std::array<float*, 2> outputs {};

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto c = static_cast<size_t> (ch);
        compensationTarget[c] = kalmor::outputCompensationTarget (dryEnergy[c], wetEnergy[c], numSamples);
        dryChannels[c] = view.dry[ch];
        outputs[c] = view.channels[ch];
    }

    if (numChannels >= 2)
    {
        runOutputStage<2> (outputs, dryChannels, numSamples, compensationTarget, mixTarget, controls.delta, output, transitionCounter);

        // The meter reads the block as the host gets it, in the same call: one set-up less.
        updateCorrelationMeter (kalmor::blockCorrelation (outputs[0], outputs[1], numSamples));
    }
    else
    {
        runOutputStage<1> (outputs, dryChannels, numSamples, compensationTarget, mixTarget, controls.delta, output, transitionCounter);
        updateCorrelationMeter (1.0f);
    }
}

void EngineChain::updateCorrelationMeter (float blockCorrelation) noexcept
{
    output.smoothedCorrelation += meterStep * (blockCorrelation - output.smoothedCorrelation);
    stereoCorrelation.store (std::clamp (output.smoothedCorrelation, -1.0f, 1.0f), std::memory_order_relaxed);
}
