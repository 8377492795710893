// The processor's side of the settings file: read once at construction, written by the
// control surface when a lock changes. Message thread only.

#include "KalmorAudioProcessor.h"
#include "KalmorSettings.h"

void KalmorAudioProcessor::loadSettings()
{
    KalmorSettings::Values defaults;
    defaults.mutePersistence = mutePersistence;
    defaults.orderLock = orderLock;

    const auto stored = KalmorSettings::load (defaults);
    mutePersistence = stored.mutePersistence;
    orderLock = stored.orderLock;
}

void KalmorAudioProcessor::saveSettings()
{
    ++settingsSaveRequests;

    KalmorSettings::Values values;
    {
        const juce::ScopedLock sl (stateLock);
        values.mutePersistence = mutePersistence;
        values.orderLock = orderLock;
    }

    // A file that cannot be written is not reported: the new values hold for this instance.
    KalmorSettings::save (values);
}
