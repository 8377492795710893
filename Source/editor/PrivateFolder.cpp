#include "PrivateFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFolder
{
namespace
{
juce::File baseFolder()
{
    // The runtime directory is the user's own by design (0700, removed at logout); the
    // shared temporary directory is where anyone can create names.
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && juce::File::isAbsolutePath (runtime))
    {
        struct stat info
        {
        };

        if (::stat (runtime, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0)
            return juce::File (runtime);
    }

    return juce::File::getSpecialLocation (juce::File::tempDirectory);
}
} // namespace

bool isOursAndPrivate (const juce::File& folder, bool tighten)
{
    // Opened without following a link, then judged by what was opened: the checks and the
    // chmod apply to the same directory, whatever happens to the name meanwhile.
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct stat info
    {
    };

    bool ours = ::fstat (fd, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid();

    if (ours && (info.st_mode & 0077) != 0)
        ours = tighten && ::fchmod (fd, 0700) == 0;

    ::close (fd);
    return ours;
}

juce::File forPageCopies()
{
    const auto base = baseFolder();
    const auto named = base.getChildFile ("kalmor-" + juce::String (static_cast<juce::int64> (::geteuid())));

    if ((::mkdir (named.getFullPathName().toRawUTF8(), 0700) == 0 || errno == EEXIST) && isOursAndPrivate (named, true))
        return named;

    // Someone else holds the name: a fresh folder of our own (mkdtemp makes it 0700).
    static std::mutex lock;
    static juce::File fresh;
    const std::lock_guard<std::mutex> guard (lock);

    if (fresh != juce::File() && fresh.getParentDirectory() == base && isOursAndPrivate (fresh, false))
        return fresh;

    std::string pattern = (named.getFullPathName() + "-XXXXXX").toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
        return {};

    fresh = juce::File (juce::String (pattern));
    return fresh;
}
} // namespace PrivateFolder
