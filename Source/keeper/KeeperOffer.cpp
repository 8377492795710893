// The Keeper's offer: the decision drawn at once, revealed after offerDecisionDelay, and
// the result hold that follows every resolution.

#include "Keeper.h"

#include "archive/RemnantSeal.h"
#include "archive/SafeClamp.h"

namespace
{
constexpr int maximumBias = 3;
constexpr float minimumProbability = 0.18f;
constexpr float maximumProbability = 0.82f;
constexpr float probabilityPerBiasStep = 0.105f;
constexpr float scarPerLostMorph = 10.0f; // mix-ceiling points a consumed morph costs its source

/** bias + step within -3..3, computed wide: a restored state may carry any int. */
int movedBias (int bias, int step) noexcept
{
    const auto moved = static_cast<juce::int64> (bias) + step;
    return static_cast<int> (juce::jlimit<juce::int64> (-maximumBias, maximumBias, moved));
}
} // namespace

float Keeper::preservationProbability (int bias) noexcept
{
    const float p = 0.5f + probabilityPerBiasStep * static_cast<float> (bias);
    return kalmor::clampNaNSafe (p, minimumProbability, maximumProbability);
}

bool Keeper::canOffer() const noexcept
{
    return getState() == KeeperState::liminal && fragment.valid && offerable && ! fromArchive;
}

bool Keeper::offerFragment()
{
    if (! canOffer())
        return false;

    // Three lost offers in a row guarantee the next one, without a draw.
    bool preserved = true;

    if (lostOffers < maximumLostOffers)
        preserved = preservationProbability (bias) > random.nextFloat();

    decision = preserved;
    setState (KeeperState::deciding);
    const auto generation = ++offerGeneration;

    surroundings.noteUiRefresh();
    clock->callAfter (offerDecisionDelay, [this, generation]
                      { surroundings.runStateChange ([this, generation]
                                                     { resolveOffer (generation); }); });
    return true;
}

void Keeper::resolveOffer (std::uint64_t generation)
{
    // A call left over from an earlier offer must not resolve this one.
    if (! isDeciding() || generation != offerGeneration)
        return;

    const bool preserved = decision || lostOffers >= maximumLostOffers;

    const bool morphed = morph.active;
    const int sourceIndex = currentRemnantIndex;
    const bool sourceExists = morphed && isRemnantIndexInList (sourceIndex);
    const bool wasScarredSource = sourceExists && remnants[static_cast<size_t> (sourceIndex)].maxMix < 100.0f;
    int newIndex = -1;

    if (preserved)
    {
        Remnant preservedRemnant;
        preservedRemnant.fragment = fragment;

        if (morphed)
        {
            preservedRemnant.origin = originMorphed;

            if (sourceExists)
            {
                const auto& source = remnants[static_cast<size_t> (sourceIndex)];
                preservedRemnant.maxMix = source.maxMix;
                preservedRemnant.morphSourceKey = remnantStableKey (source);
                preservedRemnant.morphSourceName = source.name;

                if (source.fate == fateScarred || source.fate == fateExtinct)
                    preservedRemnant.fate = source.fate;
            }
        }

        const auto mutes = surroundings.engineMutes();
        const auto order = surroundings.currentEngineOrder();

        for (size_t i = 0; i < numEngines; ++i)
        {
            preservedRemnant.engineMuted[i] = mutes[i];
            preservedRemnant.engineOrder[i] = order[i];
        }

        // Date and time from one reading, so they cannot straddle a second or midnight.
        const auto now = juce::Time::getCurrentTime();
        preservedRemnant.date = formatRemnantDate (now);
        preservedRemnant.time = formatRemnantTime (now);

        // Only the index survives the append: the list may reallocate.
        remnants.push_back (preservedRemnant);
        newIndex = static_cast<int> (remnants.size()) - 1;
        requestArchiveSave();
    }

    bias = movedBias (bias, preserved ? -1 : 1);

    if (preserved)
    {
        lostOffers = 0;
    }
    else
    {
        lostOffers = juce::jlimit (0, maximumLostOffers, lostOffers + 1);

        if (sourceExists)
        {
            auto& source = remnants[static_cast<size_t> (sourceIndex)];
            source.maxMix = kalmor::clampPercent (source.maxMix - scarPerLostMorph);
            source.fate = source.maxMix <= 0.0f ? fateExtinct : fateScarred;
            requestArchiveSave();
        }
    }

    offerResultShowing.store (true);
    offerResultDeadline.store (clock->nowMs() + offerResultHold);
    resultHoldGeneration = generation;

    morph.clear();

    if (preserved)
    {
        const auto& created = remnants[static_cast<size_t> (newIndex)];
        fragment = created.fragment;
        fragment.valid = true;
        fromArchive = true;
        offerable = false;
        currentRemnantIndex = newIndex;
        currentRemnantName = created.name;

        const float ceiling = kalmor::clampPercent (created.maxMix);
        surroundings.useMixCeiling (ceiling);
        surroundings.useMix (ceiling);
        setState (KeeperState::liminal);
    }
    else
    {
        fragment = Fragment();
        fromArchive = false;
        offerable = false;
        currentRemnantIndex = -1;
        currentRemnantName = {};
        surroundings.useMixCeiling (100.0f);

        // Leaving a scarred ceiling gives the full mix back; otherwise it only stays in range.
        surroundings.useMix (wasScarredSource ? 100.0f : kalmor::clampPercent (surroundings.mix()));
        setState (KeeperState::idle);
    }

    surroundings.noteOfferResolved (preserved);
    surroundings.noteStateChanged();

    clock->callAfter (offerResultHold, [this, generation]
                      { surroundings.runStateChange ([this, generation]
                                                     { clearOfferResult (generation); }); });
}

void Keeper::clearOfferResult (std::uint64_t generation)
{
    // A late call from an earlier resolution never cuts a newer hold short.
    if (generation != resultHoldGeneration)
        return;

    offerResultShowing.store (false);
    offerResultDeadline.store (0);
    surroundings.noteStateChanged();
}
