#pragma once

#include "WebHostProtocol.h"
#include "WebViewPort.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

/** The web host process (kalmor-webhost) behind the web view: started with posix_spawn
    and two pipes, one JSON object per line each way.

    Threads:
    - The message thread constructs and destroys this object and calls the port's
      operations. Commands go into a queue under queueLock and return at once.
    - The writer thread starts the web host (the constructor waits for the spawn only),
      so the web host's parent-death signal is tied to a thread that lives exactly as long
      as this object. It then takes commands from the queue in order and writes them to the
      web host's stdin; the message thread never waits for a pipe.
    - The reader thread reads the web host's stdout, parses each line and puts the result
      in the inbox under inboxLock, then triggers the async update, which hands the
      messages to the listener on the message thread. It counts the lines it refuses in an
      atomic that any thread may read.
    - The destructor ends the writer thread and closes the web host's stdin (either ends
      it), reaps it (killing it if it does not end within a short grace, never once it is
      gone: a host that ignores SIGCHLD has it reaped by the system), joins both threads
      and cancels any pending update, so nothing is delivered after destruction.
*/
class WebHostProcess final : public WebViewPort,
                             private juce::AsyncUpdater
{
public:
    /** Starts `program` with the given per-user data folder (empty: nothing persists).
        When it cannot be started the listener hears webViewLost. */
    WebHostProcess (const juce::File& program, const juce::File& dataFolder);
    ~WebHostProcess() override;

    /** kalmor-webhost beside the loaded module (Kalmor.so in the bundle, or the executable). */
    static juce::File findBesideModule();

    void setListener (Listener* newListener) override;
    void goToURL (const juce::String& fileUrl) override;
    void showMissingPage() override;
    void evaluateJavascript (const juce::String& script) override;

    bool isRunning() const noexcept { return childId > 0; }
    bool isStarted() const override { return isRunning(); }
    pid_t getProcessId() const noexcept { return childId; }

    /** Lines from the web host dropped unparsed: too long, not UTF-8 or nested too deep. */
    int getRefusedLineCount() const noexcept { return refusedLines.load (std::memory_order_relaxed); }

private:
    void send (std::string line);
    void writerLoop();
    void readerLoop();
    void handleAsyncUpdate() override;
    void stopChild();

    Listener* listener = nullptr;
    pid_t childId = -1;
    int toChild = -1;
    int fromChild = -1;
    int wakeRead = -1; // becomes readable when the threads must stop
    int wakeWrite = -1;

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::string> queue;
    bool stopping = false;

    std::mutex inboxLock;
    std::vector<WebHostProtocol::HostMessage> inbox;
    bool ended = false; // the web host closed its output
    std::atomic<int> refusedLines { 0 };

    std::thread writer;
    std::thread reader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebHostProcess)
};
