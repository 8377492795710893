#include "XvfbDisplay.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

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

/** A bare server has no window manager, so the atoms a window manager creates do not exist.
    JUCE 7 looks some of them up without creating them and, outside a standalone app (where
    it installs a forgiving X error handler), writes WM_PROTOCOLS with atom 0 when a window
    goes on the desktop: BadAtom, and Xlib's default handler ends the process. Create them
    as any desktop has them. The server runs with -noreset, so they outlive this connection. */
bool createWindowManagerAtoms()
{
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    const char* names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" };

    for (const auto* name : names)
        XInternAtom (display, name, False);

    XSync (display, False);
    XCloseDisplay (display);
    return true;
}
} // namespace

bool ensureXDisplay (const char* screen)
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
        ::execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset", static_cast<char*> (nullptr));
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
    return createWindowManagerAtoms();
}
