// State changes as scopes: the lock held while the change is made, and what must not
// happen under it (host parameter writes, file saves, editor reports) done after it.

#include "KalmorAudioProcessor.h"
#include "KalmorSettings.h"

namespace
{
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
} // namespace

bool KalmorAudioProcessor::HostParameterWrites::any() const noexcept
{
    return restored.has_value() || globalMix.has_value() || mutePersistence.has_value() || anySet (bypass) || anySet (solo);
}

//==============================================================================
KalmorAudioProcessor::StateChange::StateChange (KalmorAudioProcessor& owner)
    : processor (owner)
{
    processor.stateLock.enter();
    ++processor.pendingChange.depth;
}

KalmorAudioProcessor::StateChange::~StateChange()
{
    auto& pending = processor.pendingChange;

    // Whatever the scope changed, the block's next host-parameter step compares against it.
    processor.requestHostParameterScan();

    if (--pending.depth > 0)
    {
        processor.stateLock.exit();
        return;
    }

    const auto writes = std::exchange (pending.writes, {});
    const bool reportState = std::exchange (pending.stateChangedReport, false);
    const auto offerResolved = std::exchange (pending.offerResolved, std::nullopt);

    // Files are written from snapshots taken here, under the lock, after it is released.
    auto archive = processor.keeper.takeArchiveSaveSnapshot();
    std::optional<KalmorSettings::Values> settings;

    if (std::exchange (pending.settingsSave, false))
        settings = KalmorSettings::Values { processor.surface.mutesPersist(), processor.surface.isOrderLocked() };

    // Until the writes are done the block leaves the host parameters alone, as it does
    // while the lock is busy: otherwise it would read a parameter that is about to change
    // against a last-seen value that already changed, and act on the gap.
    if (writes.any())
        processor.hostWritesInFlight.fetch_add (1);

    processor.stateLock.exit();

    processor.flushHostParameterWrites (writes);

    if (archive.has_value())
        processor.archiveWriter->submit (std::move (*archive));

    // A file that cannot be written is not reported: the new values hold for this instance.
    if (settings.has_value())
        KalmorSettings::save (*settings);

    if (offerResolved.has_value() && processor.onOfferResolved)
        processor.onOfferResolved (*offerResolved);

    if (reportState)
        processor.reportStateChanged();
}

KalmorAudioProcessor::HostParameterWrites& KalmorAudioProcessor::StateChange::writes() noexcept
{
    return processor.pendingChange.writes;
}

//==============================================================================
void KalmorAudioProcessor::flushHostParameterWrites (const HostParameterWrites& writes)
{
    // Outside stateLock: a host that holds its own lock around a call into us must not
    // deadlock against ours.
    if (! writes.any())
        return;

    if (writes.restored.has_value())
        flushRestoredHostParameters (*writes.restored);

    if (writes.globalMix.has_value() && hostParameters.globalMix != nullptr)
    {
        hostParameters.globalMix->setValueNotifyingHost (hostParameters.globalMix->convertTo0to1 (*writes.globalMix));

        // The parameter snaps to whole steps; the block must compare against what it holds.
        const float readBack = hostParameters.globalMix->get();
        {
            const juce::ScopedLock sl (stateLock);
            lastParameterValues.globalMix = readBack;
        }
        requestHostParameterScan();
    }

    if (writes.mutePersistence.has_value())
        setWithGesture (hostParameters.mutePersistence, *writes.mutePersistence);

    for (size_t i = 0; i < numEngines; ++i)
    {
        if (writes.bypass[i].has_value())
            setWithGesture (hostParameters.bypass[i], *writes.bypass[i]);

        if (writes.solo[i].has_value())
            setWithGesture (hostParameters.solo[i], *writes.solo[i]);
    }

    if (writes.restored.has_value())
        restoreSavedHostValues (writes.restored->hostValues);

    hostWritesInFlight.fetch_sub (1);
}

void KalmorAudioProcessor::flushRestoredHostParameters (const RestoredHostParameters& restored)
{
    // Without gestures: a restore is not a user edit for the host to record.
    if (hostParameters.mutePersistence != nullptr)
        hostParameters.mutePersistence->setValueNotifyingHost (restored.mutePersistence ? 1.0f : 0.0f);

    if (hostParameters.globalMix != nullptr)
    {
        hostParameters.globalMix->setValueNotifyingHost (hostParameters.globalMix->convertTo0to1 (restored.globalMix));

        // The parameter snaps to whole steps; the block must compare against what it holds.
        const float readBack = hostParameters.globalMix->get();
        {
            const juce::ScopedLock sl (stateLock);
            lastParameterValues.globalMix = readBack;
        }
        requestHostParameterScan();
    }

    for (size_t i = 0; i < numEngines; ++i)
    {
        if (hostParameters.bypass[i] != nullptr)
            hostParameters.bypass[i]->setValueNotifyingHost (restored.bypass[i] ? 1.0f : 0.0f);

        if (hostParameters.solo[i] != nullptr)
            hostParameters.solo[i]->setValueNotifyingHost (0.0f);
    }
}

void KalmorAudioProcessor::restoreSavedHostValues (const std::array<std::optional<float>, KalmorParameters::count>& hostValues)
{
    // Last, over what the restore wrote from its members: a value the host saw that reads
    // the same (a toggle at 0.39 is off like 0) goes back as it was, and one that no block
    // had taken yet goes back to wait for the next block.
    const auto& parameters = getParameters();

    for (size_t i = 0; i < hostValues.size() && static_cast<int> (i) < parameters.size(); ++i)
    {
        auto* parameter = parameters[static_cast<int> (i)];

        if (hostValues[i].has_value() && parameter->getValue() != *hostValues[i])
            parameter->setValueNotifyingHost (*hostValues[i]);
    }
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
