/*
 * Hands snapshots from the caller to a single worker through a one-place slot, and collects the
 * results for the caller to fetch. submit fills the slot, run empties it and writes, and
 * takeFinished returns what was written; one condition variable wakes both the worker and
 * waitUntilIdle.
 */
#include "ArchiveWriter.h"

ArchiveWriter::ArchiveWriter (Keeper& keeperToUse, std::function<void()> onFinishedToUse)
    : keeper (keeperToUse), onFinished (std::move (onFinishedToUse))
{
}

ArchiveWriter::~ArchiveWriter()
{
    // Nothing the user did is dropped when the instance goes: what waits is written first.
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Set under the mutex so the worker cannot miss it between testing its condition and going
        // to sleep.
        stopping = true;
    }

    changed.notify_all();

    if (worker.joinable())
        worker.join();
}

void ArchiveWriter::submit (Keeper::ArchiveSnapshot snapshot)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        waiting = std::move (snapshot);
    }

    // The slot is filled before the thread starts, so a new worker finds its work at once.
    if (! worker.joinable())
        worker = std::thread ([this]
                              { run(); });

    changed.notify_all();
}

std::vector<ArchiveWriter::Finished> ArchiveWriter::takeFinished()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return std::exchange (finished, {});
}

bool ArchiveWriter::isIdle() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    // While a save runs the slot is already empty, so both have to be checked.
    return ! waiting.has_value() && ! writing;
}

bool ArchiveWriter::waitUntilIdle (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this]
                             { return ! waiting.has_value() && ! writing; });
}

void ArchiveWriter::run()
{
    juce::Thread::setCurrentThreadName ("Kalmor Archive writer");
    std::unique_lock<std::mutex> lock (mutex);

    for (;;)
    {
        changed.wait (lock, [this]
                      { return waiting.has_value() || stopping; });

        // A waiting snapshot wins over stopping, which is how the last one still gets written.
        if (! waiting.has_value())
            return; // stopping, and nothing left to write

        auto next = std::move (*waiting);
        waiting.reset();
        writing = true;
        lock.unlock();

        auto result = keeper.writeArchive (next);

        lock.lock();
        // The result is stored under the same lock that clears writing, so a caller that sees idle
        // can already take it.
        finished.push_back ({ std::move (next), std::move (result) });
        writing = false;
        lock.unlock();

        changed.notify_all();

        if (onFinished)
            onFinished();

        lock.lock();
    }
}
