/*
 * Sorts the errno value of a failed system call into a kind of problem, and later words that kind
 * as one sentence for the user. Both switches depend on the enum, so a new kind has to be
 * considered in each.
 */
#include "ArchiveProblem.h"

#include <cerrno>
#include <cstring>

ArchiveProblem ArchiveProblem::fromErrno (int error, const juce::File& path)
{
    switch (error)
    {
        case EACCES:
        case EPERM:
        case EROFS:
            return { Kind::readOnly, path, {} };

        case ENOSPC:
        case EDQUOT:
        case EFBIG: // past the process's file size limit: no room, as far as it can tell
            return { Kind::diskFull, path, {} };

        case EISDIR:
        case ENOTDIR:
        case ENOTEMPTY:
        case EEXIST:
            return { Kind::inTheWay, path, {} };

        // Of these cases only this one keeps the system's text, since describe prints detail for
        // writeFailed alone.
        default:
            return { Kind::writeFailed, path, juce::String (std::strerror (error)) };
    }
}

juce::String ArchiveProblem::describe() const
{
    const auto where = path.getFullPathName();
    juce::String cause;

    // Without a default, a kind that has no case here would leave cause empty and the sentence
    // without a reason.
    switch (kind)
    {
        case Kind::none:
        case Kind::busy:
            return {};

        case Kind::noFolder:
            cause = "no folder for it could be found (is HOME set?)";
            break;

        case Kind::readOnly:
            cause = "its folder is read-only (" + where + ")";
            break;

        case Kind::diskFull:
            cause = "the disk is full (" + where + ")";
            break;

        case Kind::tooLarge:
            cause = "it would grow past the size Kalmor can read back";
            break;

        case Kind::inTheWay:
            // The disk is asked now, not when the save failed: a folder removed since is called a
            // file.
            cause = juce::String (path.isDirectory() ? "a folder" : "a file") + " is in the way: " + where;
            break;

        case Kind::writeFailed:
            cause = "writing " + where + " failed (" + detail + ")";
            break;
    }

    return "Archive not saved: " + cause + ". Your changes are kept and saved as soon as it works.";
}
