// The Keeper's offer: the decision drawn at once, revealed after offerDecisionDelay, and
// the result hold that follows every resolution.

#include "processor/KalmorAudioProcessor.h"

#include "archive/RemnantSeal.h"
#include "archive/SafeClamp.h"

namespace
{
constexpr int maximumBias = 3;
constexpr int maximumLostOffers = 3;
constexpr float minimumProbability = 0.18f;
constexpr float maximumProbability = 0.82f;
// Each bias step moves the chance by 10.5 points around 0.5, so -3 gives 0.185 and +3 gives 0.815.
// Both lie inside the probability limits, which therefore act only on a bias from outside -3..3.
constexpr float probabilityPerBiasStep = 0.105f;
constexpr float scarPerLostMorph = 10.0f; // mix-ceiling points a consumed morph costs its source

/** bias + step within -3..3, computed wide: a restored state may carry any int. */
int movedBias (int bias, int step) noexcept
{
    // Widening before the addition keeps the largest int plus 1 from overflowing; that sum then
    // limits to 3, just as 3 + 1 does.
    const auto moved = static_cast<juce::int64> (bias) + step;
    return static_cast<int> (juce::jlimit<juce::int64> (-maximumBias, maximumBias, moved));
}
} // namespace

float KalmorAudioProcessor::preservationProbability (int bias) noexcept
{
    const float p = 0.5f + probabilityPerBiasStep * static_cast<float> (bias);
    return kalmor::clampNaNSafe (p, minimumProbability, maximumProbability);
}

// The sign is tested before the cast because -1, the value for no current Remnant, would turn into
// a huge size_t. An empty list rejects every index.
bool KalmorAudioProcessor::isRemnantIndexInList (int index) const noexcept
{
    return index >= 0 && static_cast<size_t> (index) < remnants.size();
}

// Draws and stores the decision under the lock, then leaves the rest to resolveOffer after the
// delay. Nothing is appended or scarred until then.
void KalmorAudioProcessor::offerFragment()
{
    std::uint64_t generation = 0;
    {
        const juce::ScopedLock sl (stateLock);

        if (! canOffer())
            return;

        // Three lost offers in a row guarantee the next one, without a draw.
        bool preserved = true;

        // A bias of 0 preserves when the draw is below 0.5. With the guarantee in force no number
        // is taken from keeperRandom, which Fracture's draws share, so the later sequence depends
        // on this branch.
        if (consecutiveLostOffers <= 2)
            preserved = preservationProbability (keeperBias) > keeperRandom.nextFloat();

        keeperDecision = preserved;
        keeperState.store (static_cast<int> (KeeperState::deciding));
        // The local copy is taken under the lock and captured by value, so the delayed call still
        // carries this offer's number after the member has moved on.
        generation = ++offerGeneration;
    }

    requestUiRefresh();
    keeperClock->callAfter (offerDecisionDelay, [this, generation]
                            { resolveOffer (generation); });
}

void KalmorAudioProcessor::resolveOffer (std::uint64_t generation)
{
    bool preserved = false;
    HostParameterWrites writes;
    {
        const juce::ScopedLock sl (stateLock);

        // A call left over from an earlier offer must not resolve this one.
        if (! isKeeperDeciding() || generation != offerGeneration)
            return;

        // The loss count must be read here, before it is updated below: at 3 it preserves whatever
        // the stored decision says.
        preserved = keeperDecision || consecutiveLostOffers > 2;

        const bool morph = morphFragmentActive;
        const int sourceIndex = currentRemnantIndex;
        const bool sourceExists = morph && isRemnantIndexInList (sourceIndex);
        // Taken before a loss lowers the ceiling. A source going from 100 to 90 in this call does
        // not count as scarred, so the mix is kept; one already at 90 brings it back to 100.
        const bool wasScarredSource = sourceExists && remnants[static_cast<size_t> (sourceIndex)].maxMix < 100.0f;
        int newIndex = -1;

        if (preserved)
        {
            Remnant preservedRemnant;
            preservedRemnant.fragment = fragment;

            if (morph)
            {
                preservedRemnant.origin = "MORPHED";

                if (sourceExists)
                {
                    const auto& source = remnants[static_cast<size_t> (sourceIndex)];
                    // The new Remnant inherits the source's ceiling: a morph of a source at 80 is
                    // also held to 80.
                    preservedRemnant.maxMix = source.maxMix;
                    preservedRemnant.morphSourceKey = remnantStableKey (source);
                    preservedRemnant.morphSourceName = source.name;

                    if (source.fate == "SCARRED" || source.fate == "EXTINCT")
                        preservedRemnant.fate = source.fate;
                }
            }

            for (size_t i = 0; i < 4; ++i)
            {
                preservedRemnant.engineMuted[i] = engineMuted[i].load (std::memory_order_relaxed);
                preservedRemnant.engineOrder[i] = engineOrder[i].load (std::memory_order_relaxed);
            }

            // Date and time from one reading, so they cannot straddle a second or midnight.
            const auto now = juce::Time::getCurrentTime();
            preservedRemnant.date = formatRemnantDate (now);
            preservedRemnant.time = formatRemnantTime (now);

            // Only the index survives the append: the list may reallocate.
            remnants.push_back (preservedRemnant);
            newIndex = static_cast<int> (remnants.size()) - 1;
            saveArchive();
        }

        // Results pull the chance the other way: from bias 0, a loss raises the next chance from
        // 0.5 to 0.605, and a preserved offer lowers it to 0.395.
        keeperBias = movedBias (keeperBias, preserved ? -1 : 1);

        if (preserved)
        {
            consecutiveLostOffers = 0;
        }
        else
        {
            consecutiveLostOffers = juce::jlimit (0, maximumLostOffers, consecutiveLostOffers + 1);

            if (sourceExists)
            {
                auto& source = remnants[static_cast<size_t> (sourceIndex)];
                source.maxMix = kalmor::clampPercent (source.maxMix - scarPerLostMorph);
                // Starting at 100, the first lost morph leaves 90 and SCARRED; the tenth leaves 0
                // and EXTINCT. The entry stays in the list, so other indices do not shift.
                source.fate = source.maxMix <= 0.0f ? "EXTINCT" : "SCARRED";
                saveArchive();
            }
        }

        offerResultShowing.store (true);
        // Uses the clock that fracture compares against, so Fracture can end an overdue hold even
        // if the delayed call is late.
        offerResultDeadline.store (keeperClockMs() + offerResultHold);
        resultHoldGeneration = generation;

        morphMode = false;
        morphFragmentActive = false;
        morphFragmentAvailable = false;
        storedMorphFragment = Fragment();

        if (preserved)
        {
            // Looked up again by index after the append, since earlier references into the list
            // may no longer be valid.
            const auto& created = remnants[static_cast<size_t> (newIndex)];
            fragment = created.fragment;
            fragment.valid = true;
            fromArchive = true;
            offerable = false;
            currentRemnantIndex = newIndex;
            currentRemnantName = created.name;

            const float ceiling = kalmor::clampPercent (created.maxMix);
            globalMixCeiling.store (ceiling);
            setGlobalMixLocked (ceiling, writes);
            keeperState.store (static_cast<int> (KeeperState::liminal));
        }
        else
        {
            fragment = Fragment();
            fromArchive = false;
            offerable = false;
            currentRemnantIndex = -1;
            currentRemnantName = {};
            globalMixCeiling.store (100.0f);

            // Leaving a scarred ceiling gives the full mix back; otherwise it only stays in range.
            const float mix = wasScarredSource ? 100.0f : kalmor::clampPercent (globalMix.load());
            setGlobalMixLocked (mix, writes);
            keeperState.store (static_cast<int> (KeeperState::idle));
        }

        holdHostParameterStep (writes);
    }

    flushHostParameterWrites (writes);

    // Called with the lock released and with the local result, because the members may already
    // belong to a newer action.
    if (onOfferResolved)
        onOfferResolved (preserved);

    reportStateChanged();

    keeperClock->callAfter (offerResultHold, [this, generation]
                            { clearOfferResult (generation); });
}

void KalmorAudioProcessor::clearOfferResult (std::uint64_t generation)
{
    {
        const juce::ScopedLock sl (stateLock);

        // A late call from an earlier resolution never cuts a newer hold short.
        if (generation != resultHoldGeneration)
            return;

        offerResultShowing.store (false);
        // Zero means no deadline; fracture's expiry test accepts only values above 0.
        offerResultDeadline.store (0);
    }

    reportStateChanged();
}
