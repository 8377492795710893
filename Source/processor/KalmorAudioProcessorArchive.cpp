// The processor's side of the Archive files: read at construction and when a restored
// state carries no Archive, written by archiveWriter after every change that asked for it,
// retried on a timer while a save fails, and the outcome taken up on the message thread.

#include "KalmorAudioProcessor.h"

#include "archive/SafeClamp.h"

void KalmorAudioProcessor::loadArchive()
{
    // The files are read without the lock; only the finished list is swapped in under it.
    auto loaded = keeper.readArchive();
    const bool replaced = loaded.remnants.has_value();

    StateChange change (*this);
    keeper.replaceRemnants (std::move (loaded));

    if (! replaced)
        return;

    // After a load no Remnant is current, so nothing limits the mix any more.
    surface.setMixCeiling (100.0f);
    limitGlobalMixToCeiling (change.writes());
}

void KalmorAudioProcessor::saveArchive()
{
    // The list is copied under the lock and written after it (StateChange).
    const StateChange change (*this);
    keeper.requestArchiveSave();
}

juce::String KalmorAudioProcessor::getArchiveWarning() const
{
    const juce::ScopedLock sl (stateLock);
    return keeper.getArchiveProblem().describe();
}

void KalmorAudioProcessor::handleAsyncUpdate()
{
    for (auto& done : archiveWriter->takeFinished())
    {
        const StateChange change (*this);
        const auto problemBefore = keeper.getArchiveProblem();

        if (keeper.finishArchiveSave (done.snapshot, done.result))
        {
            archiveListVersion.fetch_add (1, std::memory_order_relaxed);
            pendingChange.stateChangedReport = true;
        }

        if (keeper.getArchiveProblem() != problemBefore)
            pendingChange.stateChangedReport = true;
    }
}

void KalmorAudioProcessor::timerCallback()
{
    // A failed save is not retried at once (it would fail again at once): at the next
    // change, or here. With nothing to save, what other instances saved is read in.
    if (! archiveWriter->isIdle())
        return;

    const auto fileStamp = keeper.readArchiveFileStamp();
    std::optional<Keeper::ArchiveSnapshot> refresh;

    {
        const StateChange change (*this);

        if (keeper.isArchiveSavePending())
            keeper.requestArchiveSave();
        else
            refresh = keeper.takeArchiveRefreshSnapshot (fileStamp);
    }

    if (refresh.has_value())
        archiveWriter->submit (std::move (*refresh));
}

void KalmorAudioProcessor::waitForArchiveSaves()
{
    for (int round = 0; round < 100; ++round)
    {
        archiveWriter->waitUntilIdle (10000);
        handleAsyncUpdate();

        if (archiveWriter->isIdle())
            return;
    }
}
