#pragma once

#include "keeper/Keeper.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

/** Writes the Archive on a thread of its own, so no change waits for a disk: at most one
    save in flight, and of the snapshots that arrive meanwhile only the latest is written
    (each carries the whole list and every deletion not yet saved). The thread starts with
    the first save, so an instance that never saves never starts one.

    Threads:
    - submit(), takeFinished(), isIdle() and waitUntilIdle() are called on the message
      thread (tests and the destructor too); the worker thread runs Keeper::writeArchive,
      which takes the Keeper's own write lock and never the processor's state lock.
    - `mutex` guards `waiting`, `finished`, `writing` and `stopping`; it is held only to
      move snapshots and results in and out, never while a file is written.
    - onFinished is called on the worker thread after each save, without any lock held:
      it must only signal the message thread (the processor triggers an AsyncUpdater).
*/
class ArchiveWriter
{
public:
    ArchiveWriter (Keeper& keeper, std::function<void()> onFinished);

    /** Writes what is still waiting, then ends the thread. */
    ~ArchiveWriter();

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
    void run();

    Keeper& keeper;
    std::function<void()> onFinished;

    mutable std::mutex mutex;
    std::condition_variable changed; // a snapshot arrived, a save ended, or the end is asked for
    std::optional<Keeper::ArchiveSnapshot> waiting;
    std::vector<Finished> finished;
    bool writing = false;
    bool stopping = false;
    std::thread worker; // message thread only

    JUCE_DECLARE_NON_COPYABLE (ArchiveWriter)
};
