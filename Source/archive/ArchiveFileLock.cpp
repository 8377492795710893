/*
 * Takes an exclusive flock by polling: the constructor opens the lock file and tries every 2 ms
 * without blocking until the deadline, then records either that it is held or why not.
 */
#include "ArchiveFileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

ArchiveFileLock::ArchiveFileLock (const juce::File& lockFile, int timeoutMs, bool create)
{
    descriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);

    if (descriptor < 0)
    {
        problem = ArchiveProblem::fromErrno (errno, errno == EISDIR ? lockFile : lockFile.getParentDirectory());
        return;
    }

    // A negative timeout counts as 0, which still gives one try, because the deadline is checked
    // after the attempt.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (juce::jmax (0, timeoutMs));

    for (;;)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
        {
            held = true;
            return;
        }

        if (errno != EWOULDBLOCK && errno != EINTR)
            break;

        if (juce::Time::getMillisecondCounter() >= deadline)
            break;

        juce::Thread::sleep (2);
    }

    problem = { ArchiveProblem::Kind::busy, lockFile, {} };
}

ArchiveFileLock::~ArchiveFileLock()
{
    // Closing the descriptor releases the lock.
    if (descriptor >= 0)
        ::close (descriptor);
}
