#pragma once

#include "ArchiveProblem.h"

#include <juce_core/juce_core.h>

/** An advisory lock (flock) on a lock file beside the Archive, held for one load or one
    read-merge-write, so that instances in any number of processes take turns.

    The lock is only ever tried, for a short bounded time: a caller that does not get it
    carries on without (a load: every file it reads was put in place by an atomic rename)
    or retries later (a save). It is released when the object is destroyed.

    Threads: one object belongs to the thread that made it. Two objects on the same file,
    even in one process, exclude each other (each opens its own descriptor).
*/
class ArchiveFileLock
{
public:
    /** Tries to take the lock on `lockFile` for at most `timeoutMs`; a missing lock file is
        created when `create` is set (a save), else the lock is simply not held (a load, which
        must not write anything: with no lock file, no save has run yet). */
    ArchiveFileLock (const juce::File& lockFile, int timeoutMs, bool create);
    ~ArchiveFileLock();

    bool isHeld() const noexcept { return held; }

    /** Why it is not held: busy when another holder kept it, else what stopped the lock
        file from opening (a read-only folder, something in the way). */
    const ArchiveProblem& getProblem() const noexcept { return problem; }

private:
    int descriptor = -1;
    bool held = false;
    ArchiveProblem problem;

    JUCE_DECLARE_NON_COPYABLE (ArchiveFileLock)
};
