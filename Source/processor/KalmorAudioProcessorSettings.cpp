// The processor's side of the settings file: read once at construction, written by the
// control surface when a lock changes. Message thread only.

#include "KalmorAudioProcessor.h"
#include "KalmorSettings.h"

void KalmorAudioProcessor::loadSettings()
{
    KalmorSettings::Values defaults;
    defaults.mutePersistence = surface.mutesPersist();
    defaults.orderLock = surface.isOrderLocked();

    const auto stored = KalmorSettings::load (defaults);
    surface.setMutePersistence (stored.mutePersistence);
    surface.setOrderLock (stored.orderLock);
}

void KalmorAudioProcessor::saveSettings()
{
    // Both values are taken under the lock and written after it (StateChange).
    const StateChange change (*this);
    ++settingsSaveRequests;
    pendingChange.settingsSave = true;
}
