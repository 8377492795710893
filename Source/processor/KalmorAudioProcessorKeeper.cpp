// The processor's side of the Keeper: each operation is one state change around the
// Keeper's own, and the Keeper reaches the mutes, the order, the mix and the editor
// through these Surroundings.

#include "KalmorAudioProcessor.h"

#include "archive/SafeClamp.h"

//==============================================================================
void KalmorAudioProcessor::fracture()
{
    // Stays open until the Keeper returns, so callbacks made on the way, such as muteEngine or
    // useMix, can add their host writes to this same change.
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
    // A query changes nothing and has nothing to deliver afterwards, so the plain lock is enough.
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

// A state restore passes what the project held: the index can be any int, -1 when absent, and the
// key can be empty.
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
    // Declared before the call, so it ends after it: whatever the passed function changes shares
    // one lock and one delivery.
    const StateChange scope (*this);
    change();
}

// These are the mutes in force, which under a solo are the solo's; getStateInformation saves
// getMutesToKeep instead.
std::array<bool, numEngines> KalmorAudioProcessor::engineMutes() const
{
    return surface.getMutes();
}

// A callback has no StateChange object at hand, so it uses the pending writes directly and must
// run inside an open change. Like a mute made by hand, it ends any solo first.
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
    // Sets the order alone; engineParamsDirty is raised separately through fragmentChanged.
    surface.setOrder (order);
}

float KalmorAudioProcessor::mixCeiling() const
{
    return surface.getMixCeiling();
}

// The mix is not lowered here. A new ceiling takes hold of it when useMix runs afterwards, so the
// ceiling has to be set first.
void KalmorAudioProcessor::useMixCeiling (float ceiling)
{
    surface.setMixCeiling (kalmor::clampPercent (ceiling));
}

float KalmorAudioProcessor::mix() const
{
    return surface.getMix();
}

void KalmorAudioProcessor::useMix (float newMix)
{
    // Stored before limiting, because limitGlobalMixToCeiling reads the mix back from the surface
    // and sends the limited value to the host.
    surface.setMix (newMix);
    limitGlobalMixToCeiling (pendingChange.writes);
}

// Brings the mix into the percent range only: the ceiling is not applied and the host is not
// written.
void KalmorAudioProcessor::keepMixInRange()
{
    surface.setMix (kalmor::clampPercent (surface.getMix()));
}

bool KalmorAudioProcessor::mutesPersist() const
{
    return surface.mutesPersist();
}

bool KalmorAudioProcessor::orderLocked() const
{
    return surface.isOrderLocked();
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
    // Repeated notes within one change set the same flag again and do not queue further reports.
    pendingChange.stateChangedReport = true;
}

void KalmorAudioProcessor::noteOfferResolved (bool preserved)
{
    // A later resolution within the same change replaces the earlier one.
    pendingChange.offerResolved = preserved;
}
