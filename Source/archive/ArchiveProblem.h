#pragma once

#include <juce_core/juce_core.h>

/** Why the Archive could not be written (or read in full), as the user is told it.

    A plain value; any thread.
*/
struct ArchiveProblem
{
    enum class Kind
    {
        none,
        busy, // another instance held the lock for longer than the try allows: not a failure
        noFolder, // no per-user folder could be resolved
        readOnly,
        diskFull,
        tooLarge,
        inTheWay, // a folder (or a file) sits where the Archive, its folder or a companion file goes
        writeFailed
    };

    Kind kind = Kind::none;
    juce::File path; // what is in the way, or the file that could not be written
    juce::String detail; // the system's own words, for writeFailed

    bool isFailure() const noexcept { return kind != Kind::none && kind != Kind::busy; }

    /** The kind an errno value from opening, writing, syncing or renaming a file stands for. */
    static ArchiveProblem fromErrno (int error, const juce::File& path);

    /** The line both faces show while a save is failing; empty for none and busy. */
    juce::String describe() const;

    bool operator== (const ArchiveProblem& other) const
    {
        return kind == other.kind && path == other.path && detail == other.detail;
    }

    bool operator!= (const ArchiveProblem& other) const { return ! operator== (other); }
};
