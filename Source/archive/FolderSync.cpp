/*
 * Flushes a directory's own entries to disk on Linux, macOS and BSD; on other platforms the
 * function body is empty.
 */
#include "FolderSync.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kalmor
{
void syncFolder ([[maybe_unused]] const juce::File& folder)
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
#endif
}
} // namespace kalmor
