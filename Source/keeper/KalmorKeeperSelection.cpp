// Remnant selection: loading a Remnant live, the Archive shuffle, selecting without
// loading, finding the current Remnant again after a state restore, and the host writes
// that follow them.

#include "processor/KalmorAudioProcessor.h"

#include "archive/EngineOrder.h"
#include "archive/RemnantSeal.h"
#include "archive/SafeClamp.h"

#include <algorithm>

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
    KeeperHostWrites writes;
    {
        const juce::ScopedLock sl (stateLock);

        if (! loadRemnantLocked (index, writes))
            return;
    }

    applyKeeperHostWrites (writes);
}

bool KalmorAudioProcessor::loadRemnantLocked (int index, KeeperHostWrites& writes)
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

    // As muting each engine by hand would: any solo ends first, then the Remnant's own
    // mutes apply and the bypass parameters follow. The write-back into the current
    // Remnant would find its own values, so nothing is saved.
    if (std::any_of (soloStates.begin(), soloStates.end(), [] (bool s)
                     { return s; }))
    {
        soloStates = {};
        savedMutesValid = false;
        lastSoloValues = {};
        writes.clearSoloParameters = true;
    }

    EngineOrder order = remnant.engineOrder;
    sanitiseEngineOrder (order);

    for (size_t i = 0; i < 4; ++i)
    {
        engineMuted[i].store (remnant.engineMuted[i]);
        lastBypassValues[i] = remnant.engineMuted[i];
        writes.bypass[i] = remnant.engineMuted[i];
        engineOrder[i].store (order[i]);
    }

    writes.writeBypassParameters = true;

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
    KeeperHostWrites writes;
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

        if (! loadRemnantLocked (choice, writes))
            return;
    }

    applyKeeperHostWrites (writes);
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
    KeeperHostWrites writes;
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
            if (! loadRemnantLocked (keyedIndex, writes))
                return;
        }
        else if (isRemnantIndexInList (index))
        {
            if (! loadRemnantLocked (index, writes))
                return;
        }
        else
        {
            currentRemnantIndex = -1;
            currentRemnantName = {};
            fromArchive = false;
        }
    }

    applyKeeperHostWrites (writes);
}

void KalmorAudioProcessor::setGlobalMixLocked (float mix, KeeperHostWrites& writes)
{
    const float limited = kalmor::clampNaNSafe (mix, 0.0f, kalmor::clampPercent (globalMixCeiling.load()));
    globalMix.store (limited);
    lastParameterValues.globalMix = limited;
    writes.writeGlobalMix = true;
    writes.globalMix = limited;
}

void KalmorAudioProcessor::applyKeeperHostWrites (const KeeperHostWrites& writes)
{
    auto setInGesture = [] (juce::AudioParameterBool* parameter, bool on)
    {
        if (parameter == nullptr)
            return;

        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
        parameter->endChangeGesture();
    };

    if (writes.clearSoloParameters)
        for (auto* parameter : soloParameters)
            setInGesture (parameter, false);

    if (writes.writeBypassParameters)
        for (size_t i = 0; i < 4; ++i)
            setInGesture (bypassParameters[i], writes.bypass[i]);

    if (writes.writeGlobalMix && globalMixParameter != nullptr)
    {
        globalMixParameter->setValueNotifyingHost (globalMixParameter->convertTo0to1 (writes.globalMix));

        // The parameter moves in whole steps while a ceiling can be fractional: remember
        // what it holds now, or the next block would take the rounding for a host move.
        const float readBack = globalMixParameter->get();
        const juce::ScopedLock sl (stateLock);
        lastParameterValues.globalMix = readBack;
    }
}
