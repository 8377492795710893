#pragma once

#include "keeper/Keeper.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

/** Writes the Archive on a thread of its own, so no change waits for a disk: at most one
    save in flight, and of the snapshots that arrive meanwhile only the latest is written
    (each carries the whole list and every deletion not yet saved).

    Threads:
    - submit(), takeFinished(), isIdle() and waitUntilIdle() are called on the message
      thread (tests and the destructor too); the worker thread runs Keeper::writeArchive,
      which takes the Keeper's own write lock and never the processor's state lock.
    - `lock` guards `waiting`, `finished` and `writing`; it is held only to move snapshots
      and results in and out, never while a file is written.
    - onFinished is called on the worker thread after each save, without any lock held:
      it must only signal the message thread (the processor triggers an AsyncUpdater).
*/
class ArchiveWriter : private juce::Thread
{
public:
    ArchiveWriter (Keeper& keeper, std::function<void()> onFinished);

    /** Writes what is still waiting, then stops the thread. */
    ~ArchiveWriter() override;

    /** Queues the snapshot, replacing one that has not started. */
    void submit (Keeper::ArchiveSnapshot snapshot);

    struct Finished
    {
        Keeper::ArchiveSnapshot snapshot;
        ArchiveStore::SaveResult result;
    };

    /** The saves that finished since the last call, oldest first. */
    std::vector<Finished> takeFinished();

    /** Nothing waiting and nothing being written. */
    bool isIdle() const;

    /** Blocks until idle (or the timeout passes); true when idle. */
    bool waitUntilIdle (int timeoutMs);

private:
    void run() override;

    Keeper& keeper;
    std::function<void()> onFinished;

    juce::CriticalSection lock;
    std::optional<Keeper::ArchiveSnapshot> waiting;
    std::vector<Finished> finished;
    bool writing = false;
    juce::WaitableEvent wake;
    juce::WaitableEvent idle { true };

    JUCE_DECLARE_NON_COPYABLE (ArchiveWriter)
};
