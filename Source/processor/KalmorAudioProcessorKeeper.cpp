// The processor's side of the Keeper: each operation is one state change around the
// Keeper's own, and the Keeper reaches the mutes, the order, the mix and the editor
// through these Surroundings.

#include "KalmorAudioProcessor.h"

#include "archive/SafeClamp.h"

//==============================================================================
void KalmorAudioProcessor::fracture()
{
    const StateChange change (*this);
    keeper.fracture();
}

void KalmorAudioProcessor::offerFragment()
{
    const StateChange change (*this);
    keeper.offerFragment();
}

void KalmorAudioProcessor::shuffleFromArchive()
{
    const StateChange change (*this);
    keeper.shuffleFromArchive();
}

bool KalmorAudioProcessor::isRemnantLoadable (int index) const
{
    const juce::ScopedLock sl (stateLock);
    return keeper.isRemnantLoadable (index);
}

void KalmorAudioProcessor::loadRemnant (int index)
{
    const StateChange change (*this);
    keeper.loadRemnant (index);
}

void KalmorAudioProcessor::selectRemnant (int index)
{
    const StateChange change (*this);
    keeper.selectRemnant (index);
}

void KalmorAudioProcessor::restoreCurrentRemnant (int index, const juce::String& stableKey)
{
    const StateChange change (*this);
    keeper.restoreCurrentRemnant (index, stableKey);
}

void KalmorAudioProcessor::mergeRemnants (const std::vector<int>& indices)
{
    const StateChange change (*this);
    keeper.mergeRemnants (indices);
}

void KalmorAudioProcessor::severRemnant (int index)
{
    const StateChange change (*this);
    keeper.severRemnant (index);
}

void KalmorAudioProcessor::deleteRemnant (int index)
{
    const StateChange change (*this);
    keeper.deleteRemnant (index);
}

void KalmorAudioProcessor::setRemnantFavourite (int index, bool on)
{
    const StateChange change (*this);
    keeper.setRemnantFavourite (index, on);
}

void KalmorAudioProcessor::setRemnantCollection (int index, const juce::String& name)
{
    const StateChange change (*this);
    keeper.setRemnantCollection (index, name);
}

void KalmorAudioProcessor::renameRemnant (int index, const juce::String& name)
{
    const StateChange change (*this);
    keeper.renameRemnant (index, name);
}

//==============================================================================
void KalmorAudioProcessor::runStateChange (const std::function<void()>& change)
{
    const StateChange scope (*this);
    change();
}

std::array<bool, numEngines> KalmorAudioProcessor::engineMutes() const
{
    std::array<bool, numEngines> mutes {};

    for (size_t i = 0; i < mutes.size(); ++i)
        mutes[i] = engineMuted[i].load (std::memory_order_relaxed);

    return mutes;
}

void KalmorAudioProcessor::muteEngine (int index, bool muted, bool storeInRemnant)
{
    setEngineMutedLocked (index, muted, storeInRemnant, pendingChange.writes);
}

EngineOrder KalmorAudioProcessor::currentEngineOrder() const
{
    return getEngineOrder();
}

void KalmorAudioProcessor::useEngineOrder (const EngineOrder& order)
{
    storeEngineOrder (order);
}

float KalmorAudioProcessor::mixCeiling() const
{
    return globalMixCeiling.load (std::memory_order_relaxed);
}

void KalmorAudioProcessor::useMixCeiling (float ceiling)
{
    globalMixCeiling.store (kalmor::clampPercent (ceiling), std::memory_order_relaxed);
}

float KalmorAudioProcessor::mix() const
{
    return globalMix.load (std::memory_order_relaxed);
}

void KalmorAudioProcessor::useMix (float newMix)
{
    globalMix.store (newMix, std::memory_order_relaxed);
    limitGlobalMixToCeiling (pendingChange.writes);
}

void KalmorAudioProcessor::keepMixInRange()
{
    globalMix.store (kalmor::clampPercent (globalMix.load (std::memory_order_relaxed)), std::memory_order_relaxed);
}

bool KalmorAudioProcessor::mutesPersist() const
{
    return mutePersistence;
}

bool KalmorAudioProcessor::orderLocked() const
{
    return orderLock;
}

void KalmorAudioProcessor::fragmentChanged()
{
    engineParamsDirty.store (true);
}

void KalmorAudioProcessor::noteUiRefresh()
{
    requestUiRefresh();
}

void KalmorAudioProcessor::noteStateChanged()
{
    pendingChange.stateChangedReport = true;
}

void KalmorAudioProcessor::noteOfferResolved (bool preserved)
{
    pendingChange.offerResolved = preserved;
}
