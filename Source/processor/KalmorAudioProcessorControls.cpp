#include "KalmorAudioProcessor.h"

#include "archive/SafeClamp.h"

#include <algorithm>

namespace
{

bool isEngineIndex (int index) noexcept
{
    return index >= 0 && index < numEngines;
}

bool anySet (const std::array<bool, numEngines>& flags) noexcept
{
    return std::find (flags.begin(), flags.end(), true) != flags.end();
}

void pulse (juce::AudioParameterBool* parameter)
{
    // 1 then 0 inside one gesture: a host that records automation records a trigger.
    if (parameter == nullptr)
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (1.0f);
    parameter->setValueNotifyingHost (0.0f);
    parameter->endChangeGesture();
}
} // namespace

void KalmorAudioProcessor::limitGlobalMixToCeiling (HostParameterWrites& writes)
{
    const float ceiling = kalmor::clampPercent (globalMixCeiling.load (std::memory_order_relaxed));
    const float limited = kalmor::clampNaNSafe (globalMix.load (std::memory_order_relaxed), 0.0f, ceiling);
    globalMix.store (limited, std::memory_order_relaxed);
    lastParameterValues.globalMix = limited;
    writes.globalMix = limited;
}

bool KalmorAudioProcessor::storeEngineOrder (const EngineOrder& order) noexcept
{
    bool changed = false;

    for (size_t i = 0; i < order.size(); ++i)
        if (engineOrder[i].exchange (order[i], std::memory_order_relaxed) != order[i])
            changed = true;

    return changed;
}

//==============================================================================
void KalmorAudioProcessor::pulseFractureParameter() { pulse (fractureParameter); }
void KalmorAudioProcessor::pulseOfferParameter() { pulse (offerParameter); }
void KalmorAudioProcessor::pulseArchiveShuffleParameter() { pulse (archiveShuffleParameter); }

//==============================================================================
void KalmorAudioProcessor::setGlobalMix (float value, bool notifyHost)
{
    StateChange change (*this);
    const float ceiling = kalmor::clampPercent (globalMixCeiling.load (std::memory_order_relaxed));
    const float limited = kalmor::clampNaNSafe (value, 0.0f, ceiling);
    globalMix.store (limited, std::memory_order_relaxed);

    if (notifyHost && globalMixParameter != nullptr)
    {
        lastParameterValues.globalMix = limited;
        change.writes().globalMix = limited;
    }
}

void KalmorAudioProcessor::beginGlobalMixGesture()
{
    if (globalMixParameter == nullptr || mixGestureActive.load())
        return;

    globalMixParameter->beginChangeGesture();
    mixGestureActive.store (true);
}

void KalmorAudioProcessor::endGlobalMixGesture()
{
    if (globalMixParameter == nullptr || ! mixGestureActive.load())
        return;

    globalMixParameter->endChangeGesture();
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

    if (deltaMode.load (std::memory_order_relaxed) == enabled)
        return;

    // The block owns the transition counter; it starts the smoothing when it sees this.
    transitionRequested.store (true);
    deltaMode.store (enabled, std::memory_order_relaxed);
    pendingChange.stateChangedReport = true;
}

void KalmorAudioProcessor::setLivePerformanceMode (bool enabled)
{
    StateChange change (*this);

    if (! liveMidi.setEnabled (enabled))
        return;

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
    mutePersistence = enabled;
    saveSettings();
    lastParameterValues.mutePersistence = enabled;
    change.writes().mutePersistence = enabled;
    pendingChange.stateChangedReport = true;
}

void KalmorAudioProcessor::setOrderLock (bool enabled)
{
    const StateChange change (*this);
    orderLock = enabled;
    saveSettings();
    pendingChange.stateChangedReport = true;
}

//==============================================================================
void KalmorAudioProcessor::setEngineOrder (const std::vector<int>& order)
{
    auto newOrder = defaultEngineOrder;

    for (size_t i = 0; i < std::min (order.size(), newOrder.size()); ++i)
        newOrder[i] = order[i];

    sanitiseEngineOrder (newOrder);

    const StateChange change (*this);
    const bool changed = storeEngineOrder (newOrder);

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
    setEngineOrder ({ defaultEngineOrder.begin(), defaultEngineOrder.end() });
}

void KalmorAudioProcessor::shuffleEngineOrder()
{
    const StateChange change (*this);

    if (storeEngineOrder (keeper.drawShuffledEngineOrder()))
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

void KalmorAudioProcessor::setEngineMutedLocked (int index, bool muted, bool storeInRemnant, HostParameterWrites& writes)
{
    if (! isEngineIndex (index))
        return;

    // A hand-made mute ends every solo first, so the mutes saved before it come back.
    if (anySet (soloStates))
        applySoloStatesLocked ({}, true, writes);

    const auto i = static_cast<size_t> (index);
    engineMuted[i].store (muted, std::memory_order_relaxed);

    if (storeInRemnant)
        storeMutesInCurrentRemnantLocked (index);

    lastBypassValues[i] = muted;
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
    return isEngineIndex (index) && engineMuted[static_cast<size_t> (index)].load (std::memory_order_relaxed);
}

//==============================================================================
void KalmorAudioProcessor::setEngineSolo (int index, bool soloed)
{
    if (! isEngineIndex (index))
        return;

    StateChange change (*this);
    auto flags = soloStates;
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
    const bool anyBefore = anySet (soloStates);
    const bool anyNow = anySet (flags);

    if (anyNow)
    {
        // Going from one solo set to another keeps the mutes saved before the first.
        if (! anyBefore)
        {
            for (size_t i = 0; i < numEngines; ++i)
                savedMutes[i] = engineMuted[i].load (std::memory_order_relaxed);

            savedMutesValid = true;
        }

        for (size_t i = 0; i < numEngines; ++i)
        {
            soloStates[i] = flags[i];
            engineMuted[i].store (! flags[i], std::memory_order_relaxed);
            lastSoloValues[i] = flags[i];
        }
    }
    else
    {
        if (anyBefore && savedMutesValid)
            for (size_t i = 0; i < numEngines; ++i)
                engineMuted[i].store (savedMutes[i], std::memory_order_relaxed);

        soloStates = {};
        savedMutesValid = false;
        lastSoloValues = {};
    }

    if (fromUi)
        for (size_t i = 0; i < numEngines; ++i)
            writes.solo[i] = anyNow && flags[i];
}

int KalmorAudioProcessor::getSoloIndex() const
{
    const juce::ScopedLock sl (stateLock);
    int index = -1;

    for (int i = 0; i < numEngines; ++i)
    {
        if (! soloStates[static_cast<size_t> (i)])
            continue;

        if (index >= 0)
            return -1;

        index = i;
    }

    return index;
}

bool KalmorAudioProcessor::isAnySoloActive() const
{
    const juce::ScopedLock sl (stateLock);
    return anySet (soloStates);
}
