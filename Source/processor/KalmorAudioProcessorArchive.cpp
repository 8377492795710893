#include "KalmorAudioProcessor.h"

#include "archive/SafeClamp.h"

void KalmorAudioProcessor::loadArchive()
{
    bool replaced = false;
    {
        const juce::ScopedLock sl (stateLock);
        replaced = archiveStore.load (remnants);
    }

    if (replaced)
        pushMixStateAfterArchiveLoad();
}

void KalmorAudioProcessor::pushMixStateAfterArchiveLoad()
{
    // After a load no Remnant is current, so nothing limits the mix any more.
    float mix = 0.0f;
    {
        const juce::ScopedLock sl (stateLock);
        globalMixCeiling.store (100.0f, std::memory_order_relaxed);
        mix = kalmor::clampPercent (globalMix.load (std::memory_order_relaxed));
        globalMix.store (mix, std::memory_order_relaxed);
        lastParameterValues.globalMix = mix;
    }

    // Host parameters are written outside the lock.
    if (globalMixParameter != nullptr)
        globalMixParameter->setValueNotifyingHost (globalMixParameter->convertTo0to1 (mix));
}

bool KalmorAudioProcessor::saveArchive()
{
    const juce::ScopedLock sl (stateLock);
    ++archiveSaveRequests;
    return archiveStore.save (remnants);
}
