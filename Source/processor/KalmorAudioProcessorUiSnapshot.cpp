/*
 * Gathers what the editor page shows into one copied value, so the page can be built without
 * holding the processor's lock. Fields read before stateLock is taken may come from slightly
 * different moments. Those read inside it share a single hold, so no StateChange can land between
 * them. The file player's state is fetched after the release, which keeps its lock from nesting
 * inside stateLock.
 */
#include "processor/KalmorAudioProcessor.h"

ProcessorUiSnapshot KalmorAudioProcessor::takeUiSnapshot (bool includeRemnants) const
{
    ProcessorUiSnapshot snapshot;

    // Atomics first, then one pass under the lock for everything it guards; the page
    // is built from the copy after the lock is released.
    snapshot.isVelthar = isVelthar();
    snapshot.hostBypassed = isHostBypassed();
    snapshot.stereoCorrelation = getStereoCorrelation();
    snapshot.deltaMode = surface.isDelta();
    snapshot.livePerformanceMode = liveMidi.isEnabled();
    snapshot.livePressure = liveMidi.getPressure();
    snapshot.liveMidiNotes = liveMidi.getNotes();
    snapshot.liveMidiCcs = liveMidi.getControllers();

    {
        const juce::ScopedLock sl (stateLock);

        snapshot.keeperState = static_cast<int> (keeper.getState());
        snapshot.canOffer = keeper.canOffer();
        snapshot.fromArchive = keeper.isFromArchive();
        snapshot.currentRemnantIndex = keeper.getCurrentRemnantIndex();
        snapshot.remnantName = keeper.getCurrentRemnantName();
        snapshot.morphMode = keeper.getMorph().mode;
        snapshot.morphFragmentActive = keeper.getMorph().active;
        snapshot.keeperBias = keeper.getBias();
        snapshot.mutePersistence = surface.mutesPersist();
        snapshot.orderLock = surface.isOrderLocked();
        snapshot.globalMix = surface.getMix();
        snapshot.globalMixCeiling = surface.getMixCeiling();
        snapshot.soloIndex = getSoloIndex();
        snapshot.soloStates = surface.getSolos();
        snapshot.engineOrder = getEngineOrder();
        snapshot.muted = surface.getMutes();

        snapshot.fragment = keeper.getFragment();
        snapshot.enginesAtMax = keeper.countEnginesAtMax();
        snapshot.remnantCount = keeper.getRemnants().size();
        snapshot.archiveWarning = keeper.getArchiveProblem().describe();

        // The count above is filled either way; only copying the whole list, done while the lock
        // is held, is optional. With hasRemnants set, an empty list means there are none, not that
        // it was left out.
        if (includeRemnants)
        {
            snapshot.hasRemnants = true;
            snapshot.remnants = keeper.getRemnants();
        }
    }

    // The file player reports through its own lock, never under stateLock.
    snapshot.player = veltharPlayer.getState();
    return snapshot;
}

std::optional<bool> KalmorAudioProcessor::getRemnantFavourite (int index) const
{
    const juce::ScopedLock sl (stateLock);

    // Check and read share one hold, so the list cannot change between them. An empty result means
    // no such remnant, as distinct from false, one that is not a favourite.
    if (! keeper.isRemnantIndexInList (index))
        return std::nullopt;

    return keeper.getRemnants()[static_cast<size_t> (index)].favourite;
}
