/*
 * Turns Veil's parameter amounts into the constants that processChunk reads for each sample. The
 * constructor works in order: v comes first, four shaped amounts build on it, and the filter,
 * path, feedback and output values follow from those. VeilEngine::process rebuilds the whole
 * object whenever gainsStale is set, then passes it on read-only.
 */
#pragma once

#include "DspHelpers.h"

/** Everything in Veil's sample loop that depends only on its parameters, tempo and rate:
    derived when one of them changes. */
struct VeilBlockGains
{
    /** From the engine's amounts (0..1), its wet and dry gains, LFO increment (cycles per
        sample) and rate (Hz). */
    struct Amounts
    {
        /* Filled by position in VeilEngine::process, so reordering these floats would swap values
           without a compile error. */
        float cutoffShape, resonance, texture, motion, wet, dry;
        double lfoIncrement, sampleRate;
    };

    explicit VeilBlockGains (const Amounts& e) noexcept
    {
        using kalmor::smoothstep01;

        /* The weights sum to 1, so the curve's input stays within 0..1 for amounts in that range. */
        v = smoothstep01 ((0.27f * e.cutoffShape + 0.31f * e.resonance + 0.24f * e.texture + 0.18f * e.motion) * kalmor::clamp01 (e.wet));
        shape = smoothstep01 (1.18f * e.cutoffShape + 0.22f * v);
        quality = 1.06f + 7.6f * e.resonance + 1.25f * v;
        textureAmount = smoothstep01 (1.02f * e.texture + 0.16f * v);
        motionAmount = smoothstep01 (1.02f * e.motion + 0.2f * v);

        const auto B = shape;
        const auto Q = quality;
        const auto W = textureAmount;
        const auto A = motionAmount;

        sweepDepth = 1.52f * W;
        /* The LFO term runs 0..1, so the third cutoff sweeps upward from thirdCentre: with A and B
           at 1, from 11800 to 16000 Hz. */
        thirdSweep = 4200.0f * A;
        thirdCentre = 2600.0f + 9200.0f * B;

        firstLfoDepth = 3.7f * A;
        firstOffset = 0.58f + 0.78f * A;
        envelopeRange = 520.0f + 4300.0f * B;
        restingCutoff = 95.0f + 11800.0f * B * B;
        firstDamping = kalmor::stateVariableDamping (Q);

        /* Multiplies the first cutoff after its clamp; with Q at 1.06 and W at 0 it is about 2.02,
           roughly an octave up. */
        secondSpread = 1.85f + 0.16f * Q + 1.1f * W;
        secondDamping = kalmor::stateVariableDamping ((0.62f + 0.34f * W) * Q);

        thirdQuality = 0.76f + 0.06f * Q;

        secondBandGain = 0.76f + 0.96f * W;
        firstBandGain = 1.72f + 0.92f * e.resonance + 0.34f * v;
        /* Against the fixed 0.994 decay, the steady gain is colourRate / 0.006: 1 at A = 0, about
           2.67 at A = 1. */
        colourRate = 0.006f + 0.01f * A;

        path1HighGain = 0.18f + 0.16f * e.resonance;
        path1LowGain = 0.68f + 0.14f * B;
        path1ColourGain = 0.42f + 0.05f * Q + 0.16f * v;
        path1FirstCut = 0.94f + 0.82f * W + 0.2f * v;
        path1SecondCut = 0.36f + 0.34f * A;
        path1Gain = 0.52f + 0.3f * B;

        path2ColourGain = 0.48f + 0.68f * A;
        path2LowGain = 0.88f - 0.34f * A;
        path2HighGain = 0.18f + 0.24f * A;
        path2Gain = 0.46f + 0.24f * e.resonance + 0.12f * v;

        path3Cross = 0.28f + 0.3f * W;
        path3Gain = 0.25f + 0.42f * A;

        path4Gain = (0.18f + 0.18f * e.wet) * v;

        /* Stays below 1 (0.87 to 0.93) so the feedback decays; processChunk scales its input by 1
           - feedbackShare, keeping steady levels unchanged. */
        feedbackShare = 0.87f + 0.06f * A;
        saturationDrive = 1.0f + 0.09f * Q;
        saturationGain = 0.9f - 0.018f * Q;
        outputGain = 0.88f - 0.015f * Q;

        lfoIncrement = e.lfoIncrement;
        textureOffset = 2.1f * e.texture;
        wet = e.wet;
        dry = e.dry;
        rate = static_cast<float> (e.sampleRate);
        thirdDamping = kalmor::stateVariableDamping (thirdQuality);
    }

    float v, shape, quality, textureAmount, motionAmount;
    float sweepDepth, thirdSweep, thirdCentre;
    float firstLfoDepth, firstOffset, envelopeRange, restingCutoff, firstDamping;
    float secondSpread, secondDamping, thirdQuality;
    float secondBandGain, firstBandGain, colourRate;
    float path1HighGain, path1LowGain, path1ColourGain, path1FirstCut, path1SecondCut, path1Gain;
    float path2ColourGain, path2LowGain, path2HighGain, path2Gain;
    float path3Cross, path3Gain, path4Gain;
    float feedbackShare, saturationDrive, saturationGain, outputGain;
    double lfoIncrement;
    float textureOffset, wet, dry, rate, thirdDamping;
};
