// The processor's side of the Archive files: read at construction and when a restored
// state carries no Archive, written after every change that asked for it.

#include "KalmorAudioProcessor.h"

#include "archive/SafeClamp.h"

void KalmorAudioProcessor::loadArchive()
{
    // The files are read without the lock; only the finished list is swapped in under it.
    auto loaded = keeper.readArchive();

    if (! loaded.has_value())
        return;

    StateChange change (*this);
    keeper.replaceRemnants (std::move (*loaded));

    // After a load no Remnant is current, so nothing limits the mix any more.
    globalMixCeiling.store (100.0f, std::memory_order_relaxed);
    limitGlobalMixToCeiling (change.writes());
}

void KalmorAudioProcessor::saveArchive()
{
    // The list is copied under the lock and written after it (StateChange).
    const StateChange change (*this);
    keeper.requestArchiveSave();
}
