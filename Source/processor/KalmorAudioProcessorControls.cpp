/*
 * Turns user and host control actions into changes of the control surface, the Keeper and the live
 * MIDI settings. A setter opens a StateChange, alters the shared members under its lock, and
 * leaves what must follow (host writes, the settings file, the editor's report) in the pending
 * change, to go out once the lock is released. Functions ending in Locked expect the caller's
 * StateChange to be open and take its writes. Where a host parameter is to be written,
 * lastParameterValues gets the same value first, so the block does not mistake the processor's own
 * write for a host change.
 */
#include "KalmorAudioProcessor.h"

#include "archive/SafeClamp.h"

#include <algorithm>

namespace
{

// Tested before an index is cast to size_t: -1 would otherwise become a huge array index.
bool isEngineIndex (int index) noexcept
{
    return index >= 0 && index < numEngines;
}

void pulse (juce::AudioParameterBool* parameter)
{
    // 1 then 0 inside one gesture: a host that records automation records a trigger.
    if (parameter == nullptr)
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (1.0f);
    // The trigger rests at 0, so the next pulse is again a rising edge.
    parameter->setValueNotifyingHost (0.0f);
    parameter->endChangeGesture();
}
} // namespace

// Needed after the ceiling has moved or the mix was set without regard to it: the current mix is
// passed through the ceiling again, and the result goes to the host.
void KalmorAudioProcessor::limitGlobalMixToCeiling (HostParameterWrites& writes)
{
    const float limited = surface.setMixWithinCeiling (surface.getMix());
    lastParameterValues.globalMix = limited;
    writes.globalMix = limited;
}

//==============================================================================
void KalmorAudioProcessor::pulseFractureParameter() { pulse (hostParameters.fracture); }
void KalmorAudioProcessor::pulseOfferParameter() { pulse (hostParameters.offer); }
void KalmorAudioProcessor::pulseArchiveShuffleParameter() { pulse (hostParameters.archiveShuffle); }

//==============================================================================
void KalmorAudioProcessor::setGlobalMix (float value, bool notifyHost)
{
    StateChange change (*this);
    // The surface may keep less than was asked for; the host is sent the limited value, so both
    // show the mix in force.
    const float limited = surface.setMixWithinCeiling (value);

    // Without notifyHost the surface still changes, but neither the host nor the last seen value
    // is touched.
    if (notifyHost && hostParameters.globalMix != nullptr)
    {
        lastParameterValues.globalMix = limited;
        change.writes().globalMix = limited;
    }
}

// The flag keeps begin and end paired: a second begin is ignored, as JUCE expects one open gesture
// per parameter.
void KalmorAudioProcessor::beginGlobalMixGesture()
{
    if (hostParameters.globalMix == nullptr || mixGestureActive.load())
        return;

    hostParameters.globalMix->beginChangeGesture();
    mixGestureActive.store (true);
}

void KalmorAudioProcessor::endGlobalMixGesture()
{
    if (hostParameters.globalMix == nullptr || ! mixGestureActive.load())
        return;

    hostParameters.globalMix->endChangeGesture();
    mixGestureActive.store (false);
}

//==============================================================================
void KalmorAudioProcessor::setMorphMode (bool enabled)
{
    const StateChange change (*this);
    keeper.setMorphMode (enabled);
}

void KalmorAudioProcessor::setDeltaMode (bool enabled)
{
    const StateChange change (*this);

    // Compared under the lock, so setting the mode already in force starts no transition and no
    // report.
    if (surface.isDelta() == enabled)
        return;

    // The block owns the transition counter; it starts the smoothing when it sees this.
    transitionRequested.store (true);
    surface.setDelta (enabled);
    pendingChange.stateChangedReport = true;
}

void KalmorAudioProcessor::setLivePerformanceMode (bool enabled)
{
    StateChange change (*this);

    // On false nothing else happens: the solos stay as they are and no report is made.
    if (! liveMidi.setEnabled (enabled))
        return;

    // Live actions can solo engines, so leaving the mode releases every solo. Passing true clears
    // the host's solo parameters too.
    if (! enabled)
        applySoloStatesLocked ({}, true, change.writes());

    pendingChange.stateChangedReport = true;
}

void KalmorAudioProcessor::setLiveMidiMappings (const std::vector<int>& notes, const std::vector<int>& ccs)
{
    const StateChange change (*this);
    liveMidi.setMappings (notes, ccs);
    pendingChange.stateChangedReport = true;
}

//==============================================================================
void KalmorAudioProcessor::setMutePersistence (bool enabled)
{
    StateChange change (*this);
    surface.setMutePersistence (enabled);
    // This only marks the save inside the open change, so no file is written while the lock is
    // held.
    saveSettings();
    lastParameterValues.mutePersistence = enabled;
    change.writes().mutePersistence = enabled;
    pendingChange.stateChangedReport = true;
}

void KalmorAudioProcessor::setOrderLock (bool enabled)
{
    const StateChange change (*this);
    surface.setOrderLock (enabled);
    saveSettings();
    pendingChange.stateChangedReport = true;
}

//==============================================================================
void KalmorAudioProcessor::setEngineOrder (const std::vector<int>& order)
{
    // Starting from the default fills the places a short list leaves open: with a default of
    // 0,1,2,3, the list 3,1 gives 3,1,2,3. Surplus entries are dropped.
    auto newOrder = defaultEngineOrder;

    for (size_t i = 0; i < std::min (order.size(), newOrder.size()); ++i)
        newOrder[i] = order[i];

    // The filled list can hold repeats, as in 3,1,2,3, so it must pass here before the surface or
    // a Remnant gets it.
    sanitiseEngineOrder (newOrder);

    const StateChange change (*this);
    const bool changed = surface.setOrder (newOrder);

    // A loaded Remnant remembers the order it is played in, saved even when unchanged.
    keeper.storeOrderInCurrentRemnant (newOrder);

    if (changed)
    {
        engineParamsDirty.store (true);
        pendingChange.stateChangedReport = true;
    }
}

void KalmorAudioProcessor::resetEngineOrder()
{
    // Going through setEngineOrder also stores the default order in the current Remnant.
    setEngineOrder ({ defaultEngineOrder.begin(), defaultEngineOrder.end() });
}

void KalmorAudioProcessor::shuffleEngineOrder()
{
    const StateChange change (*this);

    if (surface.setOrder (keeper.drawShuffledEngineOrder()))
        engineParamsDirty.store (true);
}

//==============================================================================
void KalmorAudioProcessor::setEngineMuted (int index, bool muted)
{
    if (! isEngineIndex (index))
        return;

    StateChange change (*this);
    setEngineMutedLocked (index, muted, true, change.writes());
}

// The caller holds an open StateChange and passes its writes. With storeInRemnant false the mute
// applies without being stored in the current Remnant here.
void KalmorAudioProcessor::setEngineMutedLocked (int index, bool muted, bool storeInRemnant, HostParameterWrites& writes)
{
    if (! isEngineIndex (index))
        return;

    // A hand-made mute ends every solo first, so the mutes saved before it come back.
    if (surface.isAnySoloActive())
        applySoloStatesLocked ({}, true, writes);

    const auto i = static_cast<size_t> (index);
    surface.setMuted (i, muted);

    // After setMuted, because the store reads the mutes back from the surface.
    if (storeInRemnant)
        storeMutesInCurrentRemnantLocked (index);

    lastParameterValues.bypass[i] = muted;
    writes.bypass[i] = muted;
}

void KalmorAudioProcessor::storeMutesInCurrentRemnant (int index)
{
    const StateChange change (*this);
    storeMutesInCurrentRemnantLocked (index);
}

void KalmorAudioProcessor::storeMutesInCurrentRemnantLocked (int index)
{
    keeper.storeMutesInCurrentRemnant (index, engineMutes());
}

bool KalmorAudioProcessor::isEngineMuted (int index) const
{
    return isEngineIndex (index) && surface.isMuted (static_cast<size_t> (index));
}

//==============================================================================
void KalmorAudioProcessor::setEngineSolo (int index, bool soloed)
{
    if (! isEngineIndex (index))
        return;

    StateChange change (*this);
    // Starting from the present flags makes solos add up: with engine 0 soloed, soloing 2 gives
    // true, false, true, false.
    auto flags = surface.getSolos();
    flags[static_cast<size_t> (index)] = soloed;
    applySoloStatesLocked (flags, true, change.writes());
    pendingChange.stateChangedReport = true;
}

void KalmorAudioProcessor::applySoloStates (const std::array<bool, 4>& flags, bool fromUi)
{
    StateChange change (*this);
    applySoloStatesLocked (flags, fromUi, change.writes());
}

void KalmorAudioProcessor::applySoloStatesLocked (const std::array<bool, 4>& flags, bool fromUi, HostParameterWrites& writes)
{
    surface.applySolos (flags);
    // Read back from the surface, so the last seen values match what it holds and not merely what
    // was asked.
    lastParameterValues.solo = surface.getSolos();
    const bool anyNow = surface.isAnySoloActive();

    // With fromUi false the host's solo parameters are left alone. Otherwise all are written, so
    // empty flags send false for each engine.
    if (fromUi)
        for (size_t i = 0; i < numEngines; ++i)
            writes.solo[i] = anyNow && flags[i];
}

// getStateInformation calls this with stateLock already held, which works because a JUCE
// CriticalSection can be entered again by its own thread.
int KalmorAudioProcessor::getSoloIndex() const
{
    const juce::ScopedLock sl (stateLock);
    return surface.getSoloIndex();
}

bool KalmorAudioProcessor::isAnySoloActive() const
{
    const juce::ScopedLock sl (stateLock);
    return surface.isAnySoloActive();
}
