/*
 * Walks an X window tree depth first over a display connection of its own, adding a window's
 * process id before those of its children; a process that owns several windows is listed once for
 * each.
 */
#include "WindowTree.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace
{
// A window may go away while the tree is read; that is no failure here.
int ignoreError (Display*, XErrorEvent*)
{
    return 0;
}

void collect (Display* display, Window window, Atom pidAtom, std::vector<long>& ids, int depth)
{
    // Embedded windows nest a few levels deep; a bound keeps a strange tree finite.
    if (depth > 16)
        return;

    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;

    if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success
        && data != nullptr)
    {
        // Xlib hands back format 32 items as longs, even where a long has 64 bits, so the cast
        // reads one whole item.
        if (type == XA_CARDINAL && format == 32 && count == 1)
            ids.push_back (*reinterpret_cast<long*> (data));

        XFree (data);
    }

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int numChildren = 0;

    // A window that has gone away gives 0 here; the ids gathered so far are kept.
    if (XQueryTree (display, window, &root, &parent, &children, &numChildren) == 0)
        return;

    for (unsigned int i = 0; i < numChildren; ++i)
        collect (display, children[i], pidAtom, ids, depth + 1);

    if (children != nullptr)
        XFree (children);
}
} // namespace

std::vector<long> processIdsOfWindowsUnder (unsigned long window)
{
    std::vector<long> ids;
    const std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);

    if (display == nullptr || window == 0)
        return ids;

    const auto previous = XSetErrorHandler (ignoreError);
    collect (display.get(), static_cast<Window> (window), XInternAtom (display.get(), "_NET_WM_PID", False), ids, 0);
    // The error handler is shared by the whole process: outstanding errors must reach ignoreError
    // before the caller's handler returns.
    XSync (display.get(), False);
    XSetErrorHandler (previous);
    return ids;
}
