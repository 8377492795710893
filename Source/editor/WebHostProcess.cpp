#include "WebHostProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
void closeQuietly (int& fd)
{
    if (fd >= 0)
        ::close (fd);

    fd = -1;
}

/** Waits until fd is ready for `events`, or the wake pipe is readable (false then). */
bool waitFor (int fd, short events, int wakeFd)
{
    for (;;)
    {
        pollfd fds[2] = { { fd, events, 0 }, { wakeFd, POLLIN, 0 } };

        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        if ((fds[1].revents & POLLIN) != 0)
            return false;

        if (fds[0].revents != 0)
            return true;
    }
}
} // namespace

WebHostProcess::WebHostProcess (const juce::File& program, const juce::File& dataFolder)
{
    int input[2] = { -1, -1 };
    int output[2] = { -1, -1 };
    int wake[2] = { -1, -1 };

    if (::pipe2 (input, O_CLOEXEC) != 0 || ::pipe2 (output, O_CLOEXEC) != 0 || ::pipe2 (wake, O_CLOEXEC) != 0)
    {
        for (auto* fd : { &input[0], &input[1], &output[0], &output[1], &wake[0], &wake[1] })
            closeQuietly (*fd);

        ended = true;
        triggerAsyncUpdate();
        return;
    }

    wakeRead = wake[0];
    wakeWrite = wake[1];

    const auto programPath = program.getFullPathName().toStdString();
    const auto dataPath = dataFolder.getFullPathName().toStdString();
    const auto parentId = std::to_string (::getpid());
    std::vector<std::string> arguments { programPath, "--parent", parentId };

    if (dataFolder != juce::File())
    {
        arguments.push_back ("--data-folder");
        arguments.push_back (dataPath);
    }

    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, output[1], STDOUT_FILENO);
    // The host's other open files stay with the host.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    // A host may block or ignore signals on its threads; the web host starts clean.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t noSignals, defaultSignals;
    sigemptyset (&noSignals);
    sigemptyset (&defaultSignals);
    sigaddset (&defaultSignals, SIGPIPE);
    sigaddset (&defaultSignals, SIGTERM);
    sigaddset (&defaultSignals, SIGINT);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &defaultSignals);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The web host ends when the thread that started it ends (PR_SET_PDEATHSIG follows the
    // spawning thread, not the process). Started from the writer thread, which lives exactly
    // as long as this object, it can neither outlive us nor die with a short-lived thread of
    // the host's that happened to open the window.
    toChild = input[1];
    fromChild = output[0];
    ::fcntl (toChild, F_SETFL, ::fcntl (toChild, F_GETFL) | O_NONBLOCK);

    int result = 0;
    pid_t id = -1;

    {
        std::unique_lock<std::mutex> lock (queueLock);
        bool spawnDone = false;

        writer = std::thread ([&, this]
                              {
                                  pid_t spawnedId = -1;
                                  const auto spawnResult = ::posix_spawn (&spawnedId, programPath.c_str(), &actions, &attributes, argv.data(), environ);

                                  {
                                      const std::lock_guard<std::mutex> resultLock (queueLock);
                                      result = spawnResult;
                                      id = spawnedId;
                                      spawnDone = true;
                                  }

                                  queueChanged.notify_all();

                                  // Nothing of the constructor's scope is touched from here on.
                                  if (spawnResult == 0)
                                      writerLoop(); });

        queueChanged.wait (lock, [&]
                           { return spawnDone; });
    }

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    closeQuietly (input[0]);
    closeQuietly (output[1]);

    if (result != 0)
    {
        writer.join();
        closeQuietly (toChild);
        closeQuietly (fromChild);
        ended = true;
        triggerAsyncUpdate();
        return;
    }

    childId = id;
    reader = std::thread ([this]
                          { readerLoop(); });
}

WebHostProcess::~WebHostProcess()
{
    listener = nullptr;
    stopChild();
    cancelPendingUpdate();
    closeQuietly (wakeRead);
    closeQuietly (wakeWrite);
}

void WebHostProcess::stopChild()
{
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        stopping = true;
        queue.clear();
    }

    queueChanged.notify_all();

    // The writer may be waiting for room in the pipe: the wake pipe releases it.
    if (wakeWrite >= 0 && writer.joinable())
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (wakeWrite, &byte, 1);
    }

    if (writer.joinable())
        writer.join();

    // End of input tells the web host to quit.
    closeQuietly (toChild);

    if (childId > 0)
    {
        // Reaped by us, or gone without us: a host that ignores SIGCHLD, or reaps every child
        // itself, leaves waitpid nothing to find (ECHILD). Then the id may already belong to
        // another process, so it is never signalled.
        const auto reapedOrGone = [this] (int options)
        {
            for (;;)
            {
                const auto result = ::waitpid (childId, nullptr, options);

                if (result == childId || (result < 0 && errno == ECHILD))
                    return true;

                if (result < 0 && errno == EINTR)
                    continue;

                return false;
            }
        };

        bool done = false;

        for (int attempt = 0; attempt < 100 && ! (done = reapedOrGone (WNOHANG)); ++attempt)
            juce::Thread::sleep (10);

        if (! done)
        {
            // Still our unreaped child (a zombie at worst), so the id is still its own.
            ::kill (childId, SIGKILL);
            reapedOrGone (0);
        }

        childId = -1;
    }

    if (reader.joinable())
        reader.join();

    closeQuietly (fromChild);
}

juce::File WebHostProcess::findBesideModule()
{
    // In the plug-in this is the loaded Kalmor.so, in the standalone the executable.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("kalmor-webhost");
}

void WebHostProcess::setListener (Listener* newListener)
{
    listener = newListener;
}

void WebHostProcess::goToURL (const juce::String& fileUrl) { send (WebHostProtocol::loadCommand (fileUrl)); }
void WebHostProcess::showMissingPage() { send (WebHostProtocol::showMissingCommand()); }
void WebHostProcess::evaluateJavascript (const juce::String& script) { send (WebHostProtocol::evalCommand (script)); }

void WebHostProcess::send (std::string line)
{
    if (childId <= 0)
        return;

    {
        const std::lock_guard<std::mutex> lock (queueLock);
        queue.push_back (std::move (line));
    }

    queueChanged.notify_one();
}

void WebHostProcess::writerLoop()
{
    // A web host that went away must not end the host with SIGPIPE: keep it on this thread
    // as a pending signal and see EPIPE instead.
    sigset_t pipeSignal;
    sigemptyset (&pipeSignal);
    sigaddset (&pipeSignal, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);

    for (;;)
    {
        std::string line;

        {
            std::unique_lock<std::mutex> lock (queueLock);
            queueChanged.wait (lock, [this]
                               { return stopping || ! queue.empty(); });

            if (stopping)
                return;

            line = std::move (queue.front());
            queue.pop_front();
        }

        size_t offset = 0;

        while (offset < line.size())
        {
            const auto written = ::write (toChild, line.data() + offset, line.size() - offset);

            if (written > 0)
            {
                offset += static_cast<size_t> (written);
                continue;
            }

            if (written < 0 && errno == EINTR)
                continue;

            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor (toChild, POLLOUT, wakeRead))
                continue;

            // The web host is gone or we are stopping: what is left is dropped.
            const timespec noWait { 0, 0 };
            sigtimedwait (&pipeSignal, nullptr, &noWait);
            return;
        }
    }
}

void WebHostProcess::readerLoop()
{
    std::string pending;
    bool discarding = false;
    std::vector<char> block (65536);

    for (;;)
    {
        if (! waitFor (fromChild, POLLIN, wakeRead))
            break;

        const auto got = ::read (fromChild, block.data(), block.size());

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break;

        std::vector<WebHostProtocol::HostMessage> parsed;
        size_t start = 0;
        const auto count = static_cast<size_t> (got);

        for (size_t i = 0; i < count; ++i)
        {
            if (block[i] != '\n')
                continue;

            if (! discarding)
            {
                pending.append (block.data() + start, i - start);
                auto message = WebHostProtocol::parseHostLine (pending);

                if (message.type != WebHostProtocol::HostMessage::Type::none)
                    parsed.push_back (std::move (message));
                else if (message.fault != WebHostProtocol::LineFault::none)
                    refusedLines.fetch_add (1, std::memory_order_relaxed);
            }
            else
            {
                refusedLines.fetch_add (1, std::memory_order_relaxed); // the end of an over-long line
            }

            pending.clear();
            discarding = false;
            start = i + 1;
        }

        if (! discarding)
            pending.append (block.data() + start, count - start);

        // A line past the cap is dropped whole, up to its end.
        if (pending.size() > WebHostProtocol::maxLineBytes)
        {
            pending.clear();
            pending.shrink_to_fit();
            discarding = true;
        }

        if (! parsed.empty())
        {
            {
                const std::lock_guard<std::mutex> lock (inboxLock);

                for (auto& message : parsed)
                    inbox.push_back (std::move (message));
            }

            triggerAsyncUpdate();
        }
    }

    {
        const std::lock_guard<std::mutex> lock (inboxLock);
        ended = true;
    }

    triggerAsyncUpdate();
}

void WebHostProcess::handleAsyncUpdate()
{
    std::vector<WebHostProtocol::HostMessage> messages;
    bool hostEnded = false;

    {
        const std::lock_guard<std::mutex> lock (inboxLock);
        messages.swap (inbox);
        hostEnded = ended;
        ended = false;
    }

    using Type = WebHostProtocol::HostMessage::Type;

    for (const auto& message : messages)
    {
        if (listener == nullptr)
            return;

        switch (message.type)
        {
            case Type::window:
                listener->webWindowReady (message.windowId);
                break;
            case Type::loaded:
                listener->webPageLoaded (message.text);
                break;
            case Type::refused:
                listener->webNavigationRefused (message.text);
                break;
            case Type::event:
                listener->webPageEvent (message.eventId, message.payload);
                break;
            case Type::loadFailed:
            case Type::error:
            case Type::none:
                break;
        }
    }

    if (hostEnded && listener != nullptr)
        listener->webViewLost();
}
