// Fracture: a new Fragment drawn at random, or blended with the current Remnant in morph
// mode, and the morph mode that chooses between the two.

#include "Keeper.h"

#include "archive/EngineIntensities.h"
#include "archive/SafeClamp.h"

namespace
{
constexpr int valueDrawBound = 101; // nextInt bound: whole values 0..100
constexpr int pitchStepCount = 5; // -24, -12, 0, +12, +24 semitones
constexpr float pitchStepPercent = 25.0f; // one octave step on the 0..100 scale: 12 / 48 · 100
} // namespace

//==============================================================================
bool Keeper::fracture()
{
    // The result hold normally ends on its own timer; a deadline that has already passed
    // ends it here, so a late timer never keeps Fracture refused.
    const auto deadline = offerResultDeadline.load (std::memory_order_relaxed);

    if (offerResultShowing.load (std::memory_order_relaxed) && deadline > 0 && clock->nowMs() >= deadline)
        offerResultShowing.store (false, std::memory_order_relaxed);

    const auto current = getState();

    if (current == KeeperState::fracturing || current == KeeperState::deciding || offerResultShowing.load (std::memory_order_relaxed))
        return false;

    setState (KeeperState::fracturing);
    fromArchive = false;
    offerable = false;

    // Without mute persistence every Fracture starts with all engines audible. The unmutes
    // belong to this Fragment only: no Remnant learns them.
    if (! surroundings.mutesPersist())
        for (int i = 0; i < numEngines; ++i)
            surroundings.muteEngine (i, false, false);

    if (! surroundings.orderLocked())
        surroundings.useEngineOrder (drawShuffledEngineOrder());

    if (morph.mode && hasUsableCurrentRemnant (false))
    {
        const auto& source = remnants[static_cast<size_t> (currentRemnantIndex)];
        fragment = blendFragments (generateRandomFragment(), source.fragment);
        offerable = true;
        surroundings.useMixCeiling (kalmor::clampPercent (source.maxMix));
        morph.available = true;
        morph.active = true;
        morph.stored = fragment;
    }
    else
    {
        const bool leavesScarredCeiling = isRemnantIndexInList (currentRemnantIndex)
                                          && remnants[static_cast<size_t> (currentRemnantIndex)].maxMix < 100.0f;

        fragment = generateRandomFragment();
        offerable = true;
        currentRemnantIndex = -1;
        currentRemnantName = {};
        morph.clear();
        surroundings.useMixCeiling (100.0f);

        // A scarred Remnant held the mix down; a fresh Fragment starts at full mix again.
        if (leavesScarredCeiling)
            surroundings.useMix (100.0f);
    }

    surroundings.useMix (surroundings.mix());

    setState (KeeperState::liminal);
    surroundings.fragmentChanged();
    surroundings.noteUiRefresh();
    return true;
}

Fragment Keeper::generateRandomFragment()
{
    const auto draw = [this]
    { return static_cast<float> (random.nextInt (valueDrawBound)); };

    // The draws run in this order, one statement each, so a seed always gives the same Fragment.
    Fragment f;
    f[Fragment::erosionDrive] = draw();
    f[Fragment::erosionTone] = draw();
    f[Fragment::erosionMix] = draw();
    f[Fragment::scatterGrainSize] = draw();
    f[Fragment::scatterGrainDensity] = draw();
    f[Fragment::scatterSpray] = draw();
    f[Fragment::scatterPitchShift] = static_cast<float> (random.nextInt (pitchStepCount)) * pitchStepPercent;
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

Fragment Keeper::blendFragments (const Fragment& a, const Fragment& b)
{
    Fragment blend;

    for (int i = 0; i < Fragment::numValues; ++i)
        blend[i] = blendValue (a[i], b[i]);

    computeEngineIntensities (blend);
    blend.valid = true;
    return blend;
}

float Keeper::blendValue (float a, float b)
{
    return kalmor::clampPercent ((a + b) * 0.5f);
}

EngineOrder Keeper::drawShuffledEngineOrder()
{
    // Fisher-Yates from the default order every time, so the result never depends on the
    // order that was in force.
    auto order = defaultEngineOrder;

    for (int i = numEngines - 1; i > 0; --i)
    {
        const int j = random.nextInt (i + 1);
        std::swap (order[static_cast<size_t> (i)], order[static_cast<size_t> (j)]);
    }

    return order;
}

//==============================================================================
bool Keeper::setMorphMode (bool enabled)
{
    // The pending resolution must concern the Fragment that was offered.
    if (isDeciding())
        return false;

    if (enabled)
    {
        morph.mode = hasUsableCurrentRemnant (false);

        if (morph.mode)
        {
            const auto& source = remnants[static_cast<size_t> (currentRemnantIndex)];
            surroundings.useMixCeiling (kalmor::clampPercent (source.maxMix));
            surroundings.useMix (surroundings.mix());
        }

        if (morph.mode && morph.available && morph.stored.valid)
        {
            fragment = morph.stored;
            fragment.valid = true;
            fromArchive = false;
            offerable = true;
            morph.active = true;
            setState (KeeperState::liminal);
            surroundings.fragmentChanged();
        }
        else
        {
            morph.active = false;
        }
    }
    else
    {
        if (morph.mode && hasUsableCurrentRemnant (false))
        {
            // The source's own values come back; its stored order does not.
            const auto source = remnants[static_cast<size_t> (currentRemnantIndex)];
            fragment = source.fragment;
            fragment.valid = true;
            fromArchive = true;
            offerable = false;
            currentRemnantName = source.name;
            surroundings.useMixCeiling (kalmor::clampPercent (source.maxMix));
            surroundings.useMix (surroundings.mix());

            for (int i = 0; i < numEngines; ++i)
                surroundings.muteEngine (i, source.engineMuted[static_cast<size_t> (i)], true);

            setState (KeeperState::liminal);
            surroundings.fragmentChanged();
        }

        // The stored morph stays, so it can be made live and offered again.
        morph.mode = false;
        morph.active = false;
    }

    surroundings.noteStateChanged();
    return true;
}
