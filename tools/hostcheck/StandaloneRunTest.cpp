// Starts the built Kalmor Velthar program on an X display of its own, with a fresh home and no
// audio device, and checks what a user sees: its window comes up, and a close request ends it
// cleanly, its web host with it.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "support/ChildProcesses.h"
#include "support/XvfbDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
constexpr int windowTimeoutMs = 30000; // a cold start on a busy machine, web host included
constexpr int quitTimeoutMs = 20000;
constexpr int settleTimeoutMs = 5000; // for the web view's own helpers to follow their parent
constexpr int pollMs = 20;

/** The program, started with its output in a file and killed if the test leaves early. */
class RunningProgram
{
public:
    RunningProgram (const juce::File& program, const juce::File& home, const juce::File& log)
        : logFile (log)
    {
        juce::StringArray environment;

        for (auto** entry = environ; *entry != nullptr; ++entry)
            if (! juce::String (*entry).startsWith ("HOME="))
                environment.add (*entry);

        environment.add ("HOME=" + home.getFullPathName());

        std::vector<char*> envp, argv;

        for (auto& e : environment)
            envp.push_back (const_cast<char*> (e.toRawUTF8()));

        envp.push_back (nullptr);
        const auto path = program.getFullPathName();
        argv = { const_cast<char*> (path.toRawUTF8()), nullptr };

        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init (&actions);
        ::posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        ::posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

        if (::posix_spawn (&id, path.toRawUTF8(), &actions, nullptr, argv.data(), envp.data()) != 0)
            id = -1;

        ::posix_spawn_file_actions_destroy (&actions);
    }

    ~RunningProgram()
    {
        if (id > 0 && ! exited)
        {
            ::kill (id, SIGKILL);
            ::waitpid (id, nullptr, 0);
        }
    }

    bool started() const { return id > 0; }

    /** True once the program has ended; its wait status is then in `status`. */
    bool hasExited()
    {
        if (! exited && id > 0 && ::waitpid (id, &status, WNOHANG) == id)
            exited = true;

        return exited;
    }

    juce::String output() const { return logFile.loadFileAsString(); }

    pid_t id = -1;
    int status = 0;

private:
    juce::File logFile;
    bool exited = false;
};

/** A top-level window with this name that is mapped and viewable, or 0. */
Window findViewableWindow (Display* display, Window parent, const juce::String& name)
{
    Window root = 0, parentOfParent = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) == 0)
        return 0;

    Window found = 0;

    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        XTextProperty property {};

        if (XGetWMName (display, children[i], &property) != 0 && property.value != nullptr)
        {
            const auto title = juce::String::fromUTF8 (reinterpret_cast<const char*> (property.value), static_cast<int> (property.nitems));
            XFree (property.value);
            XWindowAttributes attributes {};

            if (title == name && XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                found = children[i];
        }

        if (found == 0)
            found = findViewableWindow (display, children[i], name);
    }

    if (children != nullptr)
        XFree (children);

    return found;
}

/** Asks the window to close, as a window manager's close button does. */
void requestClose (Display* display, Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long> (XInternAtom (display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
}

int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
} // namespace

TEST (StandaloneRun, ShowsItsWindowAndQuitsCleanlyOnACloseRequest)
{
    ASSERT_TRUE (ensureXDisplay());
    const juce::File program (KALMOR_STANDALONE_PROGRAM);
    ASSERT_TRUE (program.existsAsFile()) << program.getFullPathName();

    // A window found in the tree can vanish before it is asked about.
    XSetErrorHandler (ignoreXErrors);
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    // A window manager would have defined these (the private server has them already; a
    // bare one given through DISPLAY may not): JUCE looks them up once, at start, and
    // without them its windows cannot take a close request.
    for (const auto* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "_NET_WM_PING" })
        XInternAtom (display, atom, False);

    XSync (display, False);

    const auto home = juce::File::createTempFile ("kalmor-standalone-home");
    ASSERT_TRUE (home.createDirectory().wasOk());

    // Whatever the program leaves running when it ends becomes ours to see.
    ::prctl (PR_SET_CHILD_SUBREAPER, 1);
    const auto before = kalmor::test::childProcesses();

    {
        RunningProgram run (program, home, home.getChildFile ("output.txt"));
        ASSERT_TRUE (run.started());

        Window window = 0;
        const auto windowDeadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (windowTimeoutMs);

        while (window == 0 && ! run.hasExited() && juce::Time::getMillisecondCounter() < windowDeadline)
        {
            window = findViewableWindow (display, DefaultRootWindow (display), "Kalmor Velthar");

            if (window == 0)
                juce::Thread::sleep (pollMs);
        }

        ASSERT_NE (window, 0u) << (run.hasExited() ? "the program ended before showing its window"
                                                   : "no \"Kalmor Velthar\" window within the time limit")
                               << "\n"
                               << run.output();

        XWindowAttributes attributes {};
        ASSERT_NE (XGetWindowAttributes (display, window, &attributes), 0);
        EXPECT_GT (attributes.width, 0);
        EXPECT_GT (attributes.height, 0);

        requestClose (display, window);
        const auto quitDeadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (quitTimeoutMs);

        while (! run.hasExited() && juce::Time::getMillisecondCounter() < quitDeadline)
            juce::Thread::sleep (pollMs);

        ASSERT_TRUE (run.hasExited()) << "still running " << quitTimeoutMs << " ms after the close request\n"
                                      << run.output();
        EXPECT_TRUE (WIFEXITED (run.status) && WEXITSTATUS (run.status) == 0) << "wait status " << run.status << "\n"
                                                                              << run.output();
        EXPECT_FALSE (run.output().contains ("Leaked objects")) << run.output();
    }

    // The web host went with the program: once the web view's own helpers have followed
    // their parent (they end when their pipe closes), nothing it started is left running.
    auto leftRunning = [&before]
    {
        while (::waitpid (-1, nullptr, WNOHANG) > 0)
        {
        }

        std::vector<int> left;

        for (const auto id : kalmor::test::childProcesses())
            if (std::find (before.begin(), before.end(), id) == before.end())
                left.push_back (id);

        return left;
    };

    const auto settleDeadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (settleTimeoutMs);

    while (! leftRunning().empty() && juce::Time::getMillisecondCounter() < settleDeadline)
        juce::Thread::sleep (pollMs);

    for (const auto id : leftRunning())
    {
        ADD_FAILURE() << "left running: " << kalmor::test::describeProcess (id);
        ::kill (id, SIGKILL);
        ::waitpid (id, nullptr, 0);
    }

    XCloseDisplay (display);
    home.deleteRecursively();
}
