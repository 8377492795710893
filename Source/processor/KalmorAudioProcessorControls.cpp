#include "KalmorAudioProcessor.h"

#include "archive/SafeClamp.h"

#include <algorithm>

namespace
{
constexpr int midiValueMax = 127;

bool isEngineIndex (int index) noexcept
{
    return index >= 0 && index < numEngines;
}

bool anySet (const std::array<bool, numEngines>& flags) noexcept
{
    return std::find (flags.begin(), flags.end(), true) != flags.end();
}

bool anySet (const std::array<std::optional<bool>, numEngines>& values) noexcept
{
    for (const auto& value : values)
        if (value.has_value())
            return true;

    return false;
}

void setWithGesture (juce::AudioParameterBool* parameter, bool on)
{
    if (parameter == nullptr)
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
    parameter->endChangeGesture();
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

//==============================================================================
bool KalmorAudioProcessor::HostParameterWrites::any() const noexcept
{
    return globalMix.has_value() || mutePersistence.has_value() || anySet (bypass) || anySet (solo);
}

void KalmorAudioProcessor::holdHostParameterStep (const HostParameterWrites& writes) noexcept
{
    // Called under stateLock. Until the writes are done the block leaves the host parameters
    // alone, as it does while the lock is busy: otherwise it would read a parameter that is
    // about to change against a last-seen value that already changed, and act on the gap.
    if (writes.any())
        hostWritesInFlight.fetch_add (1);
}

void KalmorAudioProcessor::flushHostParameterWrites (const HostParameterWrites& writes)
{
    // Outside stateLock: a host that holds its own lock around a call into us must not
    // deadlock against ours.
    if (! writes.any())
        return;

    if (writes.globalMix.has_value() && globalMixParameter != nullptr)
    {
        globalMixParameter->setValueNotifyingHost (globalMixParameter->convertTo0to1 (*writes.globalMix));

        // The parameter snaps to whole steps; the block must compare against what it holds.
        const float readBack = globalMixParameter->get();
        const juce::ScopedLock sl (stateLock);
        lastParameterValues.globalMix = readBack;
    }

    if (writes.mutePersistence.has_value())
        setWithGesture (mutePersistenceParameter, *writes.mutePersistence);

    for (size_t i = 0; i < numEngines; ++i)
    {
        if (writes.bypass[i].has_value())
            setWithGesture (bypassParameters[i], *writes.bypass[i]);

        if (writes.solo[i].has_value())
            setWithGesture (soloParameters[i], *writes.solo[i]);
    }

    hostWritesInFlight.fetch_sub (1);
}

void KalmorAudioProcessor::reportStateChanged()
{
    // The editor hears of changes on the message thread only; anywhere else the change is
    // reported through the coalesced notice.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (onStateChanged)
            onStateChanged();
    }
    else
    {
        requestUiRefresh();
    }
}

bool KalmorAudioProcessor::hasUsableCurrentRemnant (bool mustBeVisible) const
{
    if (currentRemnantIndex < 0 || currentRemnantIndex >= static_cast<int> (remnants.size()))
        return false;

    const auto& remnant = remnants[static_cast<size_t> (currentRemnantIndex)];
    return ! remnant.invalid && ! (mustBeVisible && remnant.hiddenByMerge);
}

void KalmorAudioProcessor::limitGlobalMixToCeiling (HostParameterWrites& writes)
{
    const float ceiling = kalmor::clampPercent (globalMixCeiling.load (std::memory_order_relaxed));
    const float mix = kalmor::clampNaNSafe (globalMix.load (std::memory_order_relaxed), 0.0f, ceiling);
    globalMix.store (mix, std::memory_order_relaxed);
    lastParameterValues.globalMix = mix;
    writes.globalMix = mix;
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
    HostParameterWrites writes;
    {
        const juce::ScopedLock sl (stateLock);
        const float ceiling = kalmor::clampPercent (globalMixCeiling.load (std::memory_order_relaxed));
        const float mix = kalmor::clampNaNSafe (value, 0.0f, ceiling);
        globalMix.store (mix, std::memory_order_relaxed);

        if (notifyHost && globalMixParameter != nullptr)
        {
            lastParameterValues.globalMix = mix;
            writes.globalMix = mix;
        }

        holdHostParameterStep (writes);
    }

    flushHostParameterWrites (writes);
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
    HostParameterWrites writes;
    {
        const juce::ScopedLock sl (stateLock);

        // The pending resolution must concern the Fragment that was offered.
        if (getKeeperState() == KeeperState::deciding)
            return;

        if (enabled)
        {
            morphMode = hasUsableCurrentRemnant (false);

            if (morphMode)
            {
                const auto& source = remnants[static_cast<size_t> (currentRemnantIndex)];
                globalMixCeiling.store (kalmor::clampPercent (source.maxMix), std::memory_order_relaxed);
                limitGlobalMixToCeiling (writes);
            }

            if (morphMode && morphFragmentAvailable && storedMorphFragment.valid)
            {
                fragment = storedMorphFragment;
                fragment.valid = true;
                fromArchive = false;
                offerable = true;
                morphFragmentActive = true;
                keeperState.store (static_cast<int> (KeeperState::liminal), std::memory_order_relaxed);
                engineParamsDirty.store (true);
            }
            else
            {
                morphFragmentActive = false;
            }
        }
        else
        {
            if (morphMode && hasUsableCurrentRemnant (false))
            {
                // The source's own values come back; its stored order does not.
                const auto source = remnants[static_cast<size_t> (currentRemnantIndex)];
                fragment = source.fragment;
                fragment.valid = true;
                fromArchive = true;
                offerable = false;
                currentRemnantName = source.name;
                globalMixCeiling.store (kalmor::clampPercent (source.maxMix), std::memory_order_relaxed);
                limitGlobalMixToCeiling (writes);

                for (int i = 0; i < numEngines; ++i)
                    setEngineMutedLocked (i, source.engineMuted[static_cast<size_t> (i)], true, writes);

                keeperState.store (static_cast<int> (KeeperState::liminal), std::memory_order_relaxed);
                engineParamsDirty.store (true);
            }

            // The stored morph stays, so it can be made live and offered again.
            morphMode = false;
            morphFragmentActive = false;
        }

        holdHostParameterStep (writes);
    }

    flushHostParameterWrites (writes);
    reportStateChanged();
}

void KalmorAudioProcessor::setDeltaMode (bool enabled)
{
    {
        const juce::ScopedLock sl (stateLock);

        if (deltaMode.load (std::memory_order_relaxed) == enabled)
            return;

        // The block owns the transition counter; it starts the smoothing when it sees this.
        transitionRequested.store (true);
        deltaMode.store (enabled, std::memory_order_relaxed);
    }

    reportStateChanged();
}

void KalmorAudioProcessor::setLivePerformanceMode (bool enabled)
{
    HostParameterWrites writes;
    {
        const juce::ScopedLock sl (stateLock);

        if (livePerformanceMode.load (std::memory_order_relaxed) == enabled)
            return;

        livePerformanceMode.store (enabled, std::memory_order_relaxed);

        // A held delta keeps whatever delta mode it left; only the holds themselves end.
        momentaryDeltaHeld.store (false, std::memory_order_relaxed);
        momentarySoloIndex.store (-1, std::memory_order_relaxed);

        if (! enabled)
        {
            livePressure.store (0.0f, std::memory_order_relaxed);
            veilMacro.store (0.0f, std::memory_order_relaxed);
            mirrorMacro.store (0.0f, std::memory_order_relaxed);
            applySoloStatesLocked ({}, true, writes);
        }

        liveModulationDirty.store (true);
        holdHostParameterStep (writes);
    }

    flushHostParameterWrites (writes);
    reportStateChanged();
}

void KalmorAudioProcessor::setLiveMidiMappings (const std::vector<int>& notes, const std::vector<int>& ccs)
{
    {
        const juce::ScopedLock sl (stateLock);

        for (size_t i = 0; i < std::min (notes.size(), liveMidiNotes.size()); ++i)
            liveMidiNotes[i].store (std::clamp (notes[i], 0, midiValueMax), std::memory_order_relaxed);

        for (size_t i = 0; i < std::min (ccs.size(), liveMidiCcs.size()); ++i)
            liveMidiCcs[i].store (std::clamp (ccs[i], 0, midiValueMax), std::memory_order_relaxed);
    }

    reportStateChanged();
}

//==============================================================================
void KalmorAudioProcessor::setMutePersistence (bool enabled)
{
    HostParameterWrites writes;
    {
        const juce::ScopedLock sl (stateLock);
        mutePersistence = enabled;
        saveSettings();
        lastParameterValues.mutePersistence = enabled;
        writes.mutePersistence = enabled;
        holdHostParameterStep (writes);
    }

    flushHostParameterWrites (writes);
    reportStateChanged();
}

void KalmorAudioProcessor::setOrderLock (bool enabled)
{
    {
        const juce::ScopedLock sl (stateLock);
        orderLock = enabled;
        saveSettings();
    }

    reportStateChanged();
}

//==============================================================================
void KalmorAudioProcessor::setEngineOrder (const std::vector<int>& order)
{
    auto newOrder = defaultEngineOrder;

    for (size_t i = 0; i < std::min (order.size(), newOrder.size()); ++i)
        newOrder[i] = order[i];

    sanitiseEngineOrder (newOrder);

    bool changed = false;
    {
        const juce::ScopedLock sl (stateLock);
        changed = storeEngineOrder (newOrder);

        // A loaded Remnant remembers the order it is played in, saved even when unchanged.
        if (fromArchive && currentRemnantIndex >= 0 && currentRemnantIndex < static_cast<int> (remnants.size()))
        {
            remnants[static_cast<size_t> (currentRemnantIndex)].engineOrder = newOrder;
            saveArchive();
        }

        if (changed)
            engineParamsDirty.store (true);
    }

    if (changed)
        reportStateChanged();
}

void KalmorAudioProcessor::resetEngineOrder()
{
    setEngineOrder ({ defaultEngineOrder.begin(), defaultEngineOrder.end() });
}

void KalmorAudioProcessor::shuffleEngineOrder()
{
    const juce::ScopedLock sl (stateLock);

    if (storeEngineOrder (drawShuffledEngineOrder()))
        engineParamsDirty.store (true);
}

//==============================================================================
void KalmorAudioProcessor::setEngineMuted (int index, bool muted)
{
    if (! isEngineIndex (index))
        return;

    HostParameterWrites writes;
    {
        const juce::ScopedLock sl (stateLock);
        setEngineMutedLocked (index, muted, true, writes);
        holdHostParameterStep (writes);
    }

    flushHostParameterWrites (writes);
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
    const juce::ScopedLock sl (stateLock);
    storeMutesInCurrentRemnantLocked (index);
}

void KalmorAudioProcessor::storeMutesInCurrentRemnantLocked (int index)
{
    if (index < 0 || ! hasUsableCurrentRemnant (true))
        return;

    auto& remnant = remnants[static_cast<size_t> (currentRemnantIndex)];
    const int first = index < numEngines ? index : 0;
    const int last = index < numEngines ? index : numEngines - 1;
    bool changed = false;

    for (int e = first; e <= last; ++e)
    {
        const auto i = static_cast<size_t> (e);
        const bool muted = engineMuted[i].load (std::memory_order_relaxed);
        changed = changed || remnant.engineMuted[i] != muted;
        remnant.engineMuted[i] = muted;
    }

    if (changed)
        saveArchive();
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

    HostParameterWrites writes;
    {
        const juce::ScopedLock sl (stateLock);
        auto flags = soloStates;
        flags[static_cast<size_t> (index)] = soloed;
        applySoloStatesLocked (flags, true, writes);
        holdHostParameterStep (writes);
    }

    flushHostParameterWrites (writes);
    reportStateChanged();
}

void KalmorAudioProcessor::applySoloStates (const std::array<bool, 4>& flags, bool fromUi)
{
    HostParameterWrites writes;
    {
        const juce::ScopedLock sl (stateLock);
        applySoloStatesLocked (flags, fromUi, writes);
        holdHostParameterStep (writes);
    }

    flushHostParameterWrites (writes);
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
