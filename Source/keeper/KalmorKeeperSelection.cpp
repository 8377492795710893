// Remnant selection: loading a Remnant live, the Archive shuffle, selecting without
// loading, finding the current Remnant again after a state restore, and the host writes
// that follow them.

#include "processor/KalmorAudioProcessor.h"

#include "archive/EngineOrder.h"
#include "archive/RemnantSeal.h"
#include "archive/SafeClamp.h"

namespace
{
constexpr float mixTolerance = 0.001f;
constexpr int maximumShuffleRedraws = 8;
} // namespace

bool KalmorAudioProcessor::isRemnantLoadable (int index) const
{
    const juce::ScopedLock sl (stateLock);

    if (! isRemnantIndexInList (index))
        return false;

    const auto& remnant = remnants[static_cast<size_t> (index)];
    return ! remnant.invalid && ! remnant.hiddenByMerge;
}

void KalmorAudioProcessor::loadRemnant (int index)
{
    HostParameterWrites writes;
    {
        const juce::ScopedLock sl (stateLock);

        loadRemnantLocked (index, writes);
        holdHostParameterStep (writes);
    }

    flushHostParameterWrites (writes);
}

bool KalmorAudioProcessor::loadRemnantLocked (int index, HostParameterWrites& writes)
{
    if (isKeeperDeciding() || ! isRemnantLoadable (index))
        return false;

    const auto& remnant = remnants[static_cast<size_t> (index)];

    const bool wasScarred = isRemnantIndexInList (currentRemnantIndex)
                            && remnants[static_cast<size_t> (currentRemnantIndex)].maxMix < 100.0f;
    const float newCeiling = kalmor::clampPercent (remnant.maxMix);
    const float oldCeiling = globalMixCeiling.load();

    fragment = remnant.fragment;
    fragment.valid = true;
    currentRemnantIndex = index;
    fromArchive = true;
    offerable = false;
    currentRemnantName = remnant.name;

    // As muting each engine by hand would: any solo ends first and the bypass parameters
    // follow. The Remnant is current already, so the write-back finds its own values.
    EngineOrder order = remnant.engineOrder;
    sanitiseEngineOrder (order);

    for (int i = 0; i < numEngines; ++i)
        setEngineMutedLocked (i, remnant.engineMuted[static_cast<size_t> (i)], true, writes);

    storeEngineOrder (order);

    globalMixCeiling.store (newCeiling);

    // Leaving a scarred Remnant for a roomier one gives the mix the new room at once.
    if (wasScarred && newCeiling > oldCeiling + mixTolerance)
        setGlobalMixLocked (newCeiling, writes);
    else
        setGlobalMixLocked (globalMix.load(), writes);

    morphMode = false;
    morphFragmentActive = false;
    storedMorphFragment = Fragment();
    morphFragmentAvailable = false;

    keeperState.store (static_cast<int> (KeeperState::liminal));
    engineParamsDirty.store (true);
    requestUiRefresh();
    return true;
}

void KalmorAudioProcessor::shuffleFromArchive()
{
    HostParameterWrites writes;
    {
        const juce::ScopedLock sl (stateLock);

        if (isKeeperDeciding())
            return;

        std::vector<int> loadable;

        for (size_t i = 0; i < remnants.size(); ++i)
            if (isRemnantLoadable (static_cast<int> (i)))
                loadable.push_back (static_cast<int> (i));

        if (loadable.empty())
            return;

        const int count = static_cast<int> (loadable.size());
        auto draw = [&]
        { return loadable[static_cast<size_t> (keeperRandom.nextInt (count))]; };

        int choice = draw();

        // With a single loadable Remnant, that one is taken even when it is current.
        if (count > 1)
            for (int redraw = 0; redraw < maximumShuffleRedraws && choice == currentRemnantIndex; ++redraw)
                choice = draw();

        loadRemnantLocked (choice, writes);
        holdHostParameterStep (writes);
    }

    flushHostParameterWrites (writes);
}

void KalmorAudioProcessor::selectRemnant (int index)
{
    {
        const juce::ScopedLock sl (stateLock);

        if (isKeeperDeciding() || ! isRemnantLoadable (index))
            return;

        currentRemnantIndex = index;
        currentRemnantName = remnants[static_cast<size_t> (index)].name;
    }

    requestUiRefresh();
}

void KalmorAudioProcessor::restoreCurrentRemnant (int index, const juce::String& stableKey)
{
    HostParameterWrites writes;
    {
        const juce::ScopedLock sl (stateLock);

        if (isKeeperDeciding())
            return;

        int keyedIndex = -1;

        if (stableKey.isNotEmpty())
        {
            for (size_t i = 0; i < remnants.size() && keyedIndex < 0; ++i)
                if (remnantStableKey (remnants[i]) == stableKey)
                    keyedIndex = static_cast<int> (i);
        }

        if (keyedIndex >= 0)
        {
            // The key names this Remnant: a refused load does not fall back to the index.
            loadRemnantLocked (keyedIndex, writes);
        }
        else if (isRemnantIndexInList (index))
        {
            loadRemnantLocked (index, writes);
        }
        else
        {
            currentRemnantIndex = -1;
            currentRemnantName = {};
            fromArchive = false;
        }

        holdHostParameterStep (writes);
    }

    flushHostParameterWrites (writes);
}

void KalmorAudioProcessor::setGlobalMixLocked (float mix, HostParameterWrites& writes)
{
    globalMix.store (mix);
    limitGlobalMixToCeiling (writes);
}
