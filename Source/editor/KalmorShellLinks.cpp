#include "KalmorShellLinks.h"

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

std::function<void()> standaloneOptionsCallback;

namespace
{
#if JUCE_LINUX || JUCE_BSD
/** The first executable named `name` on PATH, resolved before forking: nothing that may
    allocate or lock runs between fork and exec. */
juce::File findOnPath (const juce::String& name)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/local/bin:/usr/bin:/bin");

    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
    {
        if (! juce::File::isAbsolutePath (folder))
            continue;

        const auto candidate = juce::File (folder).getChildFile (name);

        if (candidate.existsAsFile() && candidate.hasReadAccess() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}

/** Starts the command detached from the host: fork twice, so the program is re-parented
    and never left as a zombie of the host, and exec it directly with the host's open
    files closed and the standard streams on /dev/null. */
void spawnDetached (const juce::StringArray& command)
{
    if (command.isEmpty())
        return;

    const auto program = findOnPath (command[0]);

    if (program == juce::File())
        return;

    // Everything the children use is prepared here, in the parent.
    const auto programPath = program.getFullPathName().toStdString();
    std::vector<std::string> arguments;

    for (const auto& argument : command)
        arguments.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    const auto maxOpenFiles = static_cast<int> (juce::jlimit (256L, 65536L, ::sysconf (_SC_OPEN_MAX)));

    const auto child = ::fork();

    if (child < 0)
        return;

    if (child == 0)
    {
        // Only async-signal-safe calls from here on.
        if (::fork() != 0)
            ::_exit (0);

        const int devNull = ::open ("/dev/null", O_RDWR);

        if (devNull >= 0)
        {
            ::dup2 (devNull, 0);
            ::dup2 (devNull, 1);
            ::dup2 (devNull, 2);
        }

        for (int fd = 3; fd < maxOpenFiles; ++fd)
            ::close (fd);

        ::execve (programPath.c_str(), argv.data(), environ);
        ::_exit (127);
    }

    int status = 0;

    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
}
#endif

void launchCommand (const juce::StringArray& command)
{
#if JUCE_LINUX || JUCE_BSD
    spawnDetached (command);
#else
    // Elsewhere the platform's own default-browser call takes the address as one value.
    if (command.size() == 2)
        juce::URL (command[1]).launchInDefaultBrowser();
#endif
}

KalmorShellLinks::Launcher& currentLauncher()
{
    static KalmorShellLinks::Launcher launcher { launchCommand };
    return launcher;
}
} // namespace

bool KalmorShellLinks::isOpenableAddress (const juce::String& url)
{
    if (! (url.startsWith ("https://") || url.startsWith ("http://")))
        return false;

    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            return false;
    }

    return true;
}

juce::StringArray KalmorShellLinks::commandFor (const juce::String& url)
{
    if (! isOpenableAddress (url))
        return {};

    return { "xdg-open", url };
}

KalmorShellLinks::ScopedLauncher::ScopedLauncher (Launcher replacement)
    : previous (std::exchange (currentLauncher(), std::move (replacement)))
{
}

KalmorShellLinks::ScopedLauncher::~ScopedLauncher()
{
    currentLauncher() = std::move (previous);
}

void ShellUrlMessage::messageCallback()
{
    const auto command = KalmorShellLinks::commandFor (url);

    if (! command.isEmpty() && currentLauncher())
        currentLauncher() (command);
}

void StandaloneOptionsMessage::messageCallback()
{
    if (standaloneOptionsCallback)
        standaloneOptionsCallback();
}

void openInShellAsync (juce::String url)
{
    if (! KalmorShellLinks::isOpenableAddress (url))
        return;

    (new ShellUrlMessage (std::move (url)))->post();
}

bool requestStandaloneOptions()
{
    if (! standaloneOptionsCallback)
        return false;

    (new StandaloneOptionsMessage())->post();
    return true;
}
