#include "ArchiveWriter.h"

ArchiveWriter::ArchiveWriter (Keeper& keeperToUse, std::function<void()> onFinishedToUse)
    : juce::Thread ("Kalmor Archive writer"), keeper (keeperToUse), onFinished (std::move (onFinishedToUse))
{
    startThread();
}

ArchiveWriter::~ArchiveWriter()
{
    // Nothing the user did is dropped when the instance goes: the last snapshot is written.
    waitUntilIdle (10000);
    signalThreadShouldExit();
    wake.signal();
    stopThread (10000);
}

void ArchiveWriter::submit (Keeper::ArchiveSnapshot snapshot)
{
    {
        const juce::ScopedLock sl (lock);
        waiting = std::move (snapshot);
        idle.reset();
    }

    wake.signal();
}

std::vector<ArchiveWriter::Finished> ArchiveWriter::takeFinished()
{
    const juce::ScopedLock sl (lock);
    return std::exchange (finished, {});
}

bool ArchiveWriter::isIdle() const
{
    const juce::ScopedLock sl (lock);
    return ! waiting.has_value() && ! writing;
}

bool ArchiveWriter::waitUntilIdle (int timeoutMs)
{
    return idle.wait (timeoutMs);
}

void ArchiveWriter::run()
{
    while (! threadShouldExit())
    {
        std::optional<Keeper::ArchiveSnapshot> next;

        {
            const juce::ScopedLock sl (lock);
            next = std::exchange (waiting, std::nullopt);
            writing = next.has_value();

            if (! writing)
                idle.signal();
        }

        if (! next.has_value())
        {
            wake.wait (-1);
            continue;
        }

        auto result = keeper.writeArchive (*next);

        {
            const juce::ScopedLock sl (lock);
            finished.push_back ({ std::move (*next), std::move (result) });
            writing = false;
        }

        if (onFinished)
            onFinished();
    }
}
