#include "XvfbDisplay.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct PrivateServer
{
    pid_t id = -1;

    ~PrivateServer()
    {
        if (id > 0)
        {
            ::kill (id, SIGTERM);
            ::waitpid (id, nullptr, 0);
        }
    }
};

PrivateServer server;
} // namespace

bool ensureXDisplay()
{
    if (const char* display = std::getenv ("DISPLAY"); display != nullptr && *display != 0)
        return true;

    int pipeFds[2];

    if (::pipe (pipeFds) != 0)
        return false;

    const auto child = ::fork();

    if (child == 0)
    {
        ::close (pipeFds[0]);
        const auto fd = std::to_string (pipeFds[1]);
        ::execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", static_cast<char*> (nullptr));
        ::_exit (127);
    }

    ::close (pipeFds[1]);

    if (child < 0)
    {
        ::close (pipeFds[0]);
        return false;
    }

    server.id = child;

    // Xvfb writes its display number once it accepts connections.
    std::string number;
    char c = 0;

    while (::read (pipeFds[0], &c, 1) == 1 && c != '\n')
        number += c;

    ::close (pipeFds[0]);

    if (number.empty())
        return false;

    ::setenv ("DISPLAY", (":" + number).c_str(), 1);
    return true;
}
