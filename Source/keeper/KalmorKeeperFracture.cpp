#include "processor/KalmorAudioProcessor.h"

#include "archive/EngineIntensities.h"
#include "archive/SafeClamp.h"

namespace
{
constexpr int valueDrawBound = 101; // nextInt bound: whole values 0..100
constexpr int pitchStepCount = 5; // -24, -12, 0, +12, +24 semitones
constexpr float pitchStepPercent = 25.0f; // one octave step on the 0..100 scale: 12 / 48 · 100
} // namespace

//==============================================================================
void KalmorAudioProcessor::fracture()
{
    HostParameterWrites writes;
    {
        const juce::ScopedLock sl (stateLock);

        // The result hold normally ends on its own timer; a deadline that has already passed
        // ends it here, so a late timer never keeps Fracture refused.
        const auto deadline = offerResultDeadline.load (std::memory_order_relaxed);

        if (offerResultShowing.load (std::memory_order_relaxed) && deadline > 0 && keeperClockMs() >= deadline)
            offerResultShowing.store (false, std::memory_order_relaxed);

        const auto state = getKeeperState();

        if (state == KeeperState::fracturing || state == KeeperState::deciding || offerResultShowing.load (std::memory_order_relaxed))
            return;

        keeperState.store (static_cast<int> (KeeperState::fracturing), std::memory_order_relaxed);
        fromArchive = false;
        offerable = false;

        // Without mute persistence every Fracture starts with all engines audible. The unmutes
        // belong to this Fragment only: no Remnant learns them.
        if (! mutePersistence)
            for (int i = 0; i < numEngines; ++i)
                setEngineMutedLocked (i, false, false, writes);

        if (! orderLock)
            storeEngineOrder (drawShuffledEngineOrder());

        const bool morphPath = morphMode && hasUsableCurrentRemnant (false);

        if (morphPath)
        {
            const auto& source = remnants[static_cast<size_t> (currentRemnantIndex)];
            fragment = blendFragments (generateRandomFragment(), source.fragment);
            offerable = true;
            globalMixCeiling.store (kalmor::clampPercent (source.maxMix), std::memory_order_relaxed);
            morphFragmentAvailable = true;
            morphFragmentActive = true;
            storedMorphFragment = fragment;
        }
        else
        {
            const bool leavesScarredCeiling = currentRemnantIndex >= 0
                                              && currentRemnantIndex < static_cast<int> (remnants.size())
                                              && remnants[static_cast<size_t> (currentRemnantIndex)].maxMix < 100.0f;

            fragment = generateRandomFragment();
            offerable = true;
            morphFragmentActive = false;
            morphMode = false;
            currentRemnantIndex = -1;
            currentRemnantName = {};
            morphFragmentAvailable = false;
            storedMorphFragment = {};
            globalMixCeiling.store (100.0f, std::memory_order_relaxed);

            // A scarred Remnant held the mix down; a fresh Fragment starts at full mix again.
            if (leavesScarredCeiling)
                globalMix.store (100.0f, std::memory_order_relaxed);
        }

        limitGlobalMixToCeiling (writes);

        keeperState.store (static_cast<int> (KeeperState::liminal), std::memory_order_relaxed);
        engineParamsDirty.store (true);
        holdHostParameterStep (writes);
    }

    flushHostParameterWrites (writes);
    requestUiRefresh();
}

Fragment KalmorAudioProcessor::generateRandomFragment()
{
    const auto draw = [this]
    { return static_cast<float> (keeperRandom.nextInt (valueDrawBound)); };

    // The draws run in this order, one statement each, so a seed always gives the same Fragment.
    Fragment f;
    f[Fragment::erosionDrive] = draw();
    f[Fragment::erosionTone] = draw();
    f[Fragment::erosionMix] = draw();
    f[Fragment::scatterGrainSize] = draw();
    f[Fragment::scatterGrainDensity] = draw();
    f[Fragment::scatterSpray] = draw();
    f[Fragment::scatterPitchShift] = static_cast<float> (keeperRandom.nextInt (pitchStepCount)) * pitchStepPercent;
    f[Fragment::scatterFormant] = draw();
    f[Fragment::scatterRupture] = draw();
    f[Fragment::scatterMix] = draw();
    f[Fragment::veilCutoffShape] = draw();
    f[Fragment::veilResonance] = draw();
    f[Fragment::veilTexture] = draw();
    f[Fragment::veilMotion] = draw();
    f[Fragment::veilMix] = draw();
    f[Fragment::mirrorSpace] = draw();
    f[Fragment::mirrorDecay] = draw();
    f[Fragment::mirrorShimmer] = draw();
    f[Fragment::mirrorReverse] = draw();
    f[Fragment::mirrorMix] = draw();

    computeEngineIntensities (f);
    f.valid = true;
    return f;
}

Fragment KalmorAudioProcessor::blendFragments (const Fragment& a, const Fragment& b)
{
    Fragment blend;

    for (int i = 0; i < Fragment::numValues; ++i)
        blend[i] = blendValue (a[i], b[i]);

    computeEngineIntensities (blend);
    blend.valid = true;
    return blend;
}

float KalmorAudioProcessor::blendValue (float a, float b)
{
    return kalmor::clampPercent ((a + b) * 0.5f);
}

EngineOrder KalmorAudioProcessor::drawShuffledEngineOrder()
{
    // Fisher-Yates from the default order every time, so the result never depends on the
    // order that was in force.
    auto order = defaultEngineOrder;

    for (int i = numEngines - 1; i > 0; --i)
    {
        const int j = keeperRandom.nextInt (i + 1);
        std::swap (order[static_cast<size_t> (i)], order[static_cast<size_t> (j)]);
    }

    return order;
}

juce::int64 KalmorAudioProcessor::keeperClockMs() const
{
    // One monotonic 64-bit millisecond clock for writing and comparing the hold's deadline:
    // the same one that runs the offer's delayed calls.
    return keeperClock->nowMs();
}
