#include "EditorTestAccess.h"
#include "EditorTestSupport.h"
#include "editor/WebHostProcess.h"
#include "processor/ProcessorTestSupport.h"
#include "support/ChildProcesses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace
{
/** Listens to a real web host the way the web view component does. */
struct Recorder : WebViewPort::Listener
{
    unsigned long windowId = 0;
    std::vector<juce::String> loaded, refused, eventIds;
    std::vector<juce::var> payloads;
    bool lost = false;

    void webWindowReady (unsigned long id) override { windowId = id; }
    void webPageEvent (const juce::String& id, const juce::var& payload) override
    {
        eventIds.push_back (id);
        payloads.push_back (payload);
    }
    void webPageLoaded (const juce::String& url) override { loaded.push_back (url); }
    void webNavigationRefused (const juce::String& url) override { refused.push_back (url); }
    void webViewLost() override { lost = true; }
};

juce::File writePage (const juce::String& body)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("pages");
    folder.createDirectory();
    const auto page = folder.getNonexistentChildFile ("page", ".html");
    page.replaceWithText ("<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>");
    return page;
}

const juce::File webHost { KALMOR_WEBHOST_PATH };
} // namespace

TEST (WebHost, LoadEventsScriptsAndTheNavigationLock)
{
    Recorder recorder;
    WebHostProcess host (webHost, juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("webdata"));
    host.setListener (&recorder);
    ASSERT_TRUE (host.isRunning());
    ASSERT_TRUE (pumpUntil ([&]
                            { return recorder.windowId != 0; },
                            20000));

    // Never embedded, so never shown: the page still runs and reports.
    const auto page = writePage ("<script>window.__JUCE__.backend.emitEvent('kalmorAction', {action: 'ready', text: '\\u00e9\"\\n'});</script>");
    host.goToURL (juce::URL (page).toString (true));

    ASSERT_TRUE (pumpUntil ([&]
                            { return ! recorder.loaded.empty() && ! recorder.payloads.empty(); },
                            20000));
    EXPECT_EQ (recorder.eventIds[0], "kalmorAction");
    EXPECT_EQ (recorder.payloads[0]["action"].toString(), "ready");
    EXPECT_EQ (recorder.payloads[0]["text"].toString(), juce::String::fromUTF8 ("\xc3\xa9\"\n"));

    // Evaluated scripts run in order, with what a state push carries.
    host.evaluateJavascript ("window.__JUCE__.backend.emitEvent('probe', {n: 1, s: " + juce::JSON::toString (juce::String::fromUTF8 ("</script>\xe2\x80\xa8 \"x\"")) + "});");
    host.evaluateJavascript ("window.__JUCE__.backend.emitEvent('probe', {n: 2});");
    ASSERT_TRUE (pumpUntil ([&]
                            { return recorder.payloads.size() >= 3; },
                            10000));
    EXPECT_EQ (static_cast<int> (recorder.payloads[1]["n"]), 1);
    EXPECT_EQ (recorder.payloads[1]["s"].toString(), juce::String::fromUTF8 ("</script>\xe2\x80\xa8 \"x\""));
    EXPECT_EQ (static_cast<int> (recorder.payloads[2]["n"]), 2);

    // A command ends only at "\n": the Unicode line and paragraph separators and NEL, raw in
    // a script's text, leave it whole.
    const auto separators = juce::String::fromUTF8 ("a\xe2\x80\xa8"
                                                    "b\xe2\x80\xa9"
                                                    "c\xc2\x85"
                                                    "d");
    host.evaluateJavascript ("window.__JUCE__.backend.emitEvent('probe', {n: 3, s: '" + separators + "'});");

    // A script in the page can post any text: a line nested past the cap is counted and
    // dropped, and the lines after it still come.
    host.evaluateJavascript ("window.webkit.messageHandlers.kalmor.postMessage('{\"id\":\"kalmorAction\",\"x\":\\'' + ']'.repeat(10000)"
                             " + '\\',\"payload\":' + '['.repeat(10000) + '}');");
    host.evaluateJavascript ("window.__JUCE__.backend.emitEvent('probe', {n: 4});");
    ASSERT_TRUE (pumpUntil ([&]
                            { return recorder.payloads.size() >= 5; },
                            10000));
    EXPECT_EQ (static_cast<int> (recorder.payloads[3]["n"]), 3);
    EXPECT_EQ (recorder.payloads[3]["s"].toString(), separators);
    EXPECT_EQ (static_cast<int> (recorder.payloads[4]["n"]), 4);
    EXPECT_EQ (host.getRefusedLineCount(), 1);

    // Any other page, and every new window, is refused; the page stays.
    const auto other = writePage ("<script>window.__JUCE__.backend.emitEvent('kalmorAction', {action: 'fracture'});</script>");
    host.evaluateJavascript ("location.href = " + juce::JSON::toString (juce::URL (other).toString (true)) + ";");
    ASSERT_TRUE (pumpUntil ([&]
                            { return recorder.refused.size() >= 1; },
                            10000));
    host.evaluateJavascript ("location.href = 'https://example.org/';");
    ASSERT_TRUE (pumpUntil ([&]
                            { return recorder.refused.size() >= 2; },
                            10000));
    host.evaluateJavascript ("window.open('https://example.org/');");
    host.evaluateJavascript ("window.__JUCE__.backend.emitEvent('probe', {still: location.pathname});");
    ASSERT_TRUE (pumpUntil ([&]
                            { return recorder.payloads.size() >= 6; },
                            10000));
    EXPECT_EQ (recorder.payloads[5]["still"].toString(), page.getFullPathName());

    for (const auto& id : recorder.eventIds)
        EXPECT_NE (id, juce::String()); // and the other page's fracture never came

    EXPECT_EQ (std::count_if (recorder.payloads.begin(), recorder.payloads.end(), [] (const juce::var& p)
                              { return p["action"].toString() == "fracture"; }),
               0);
}

TEST (WebHost, EndsWithItsInputAndIsReaped)
{
    const auto before = kalmor::test::childProcesses().size();
    pid_t id = -1;

    {
        Recorder recorder;
        WebHostProcess host (webHost, {});
        host.setListener (&recorder);
        id = host.getProcessId();
        ASSERT_TRUE (pumpUntil ([&]
                                { return recorder.windowId != 0; },
                                20000));
    }

    EXPECT_EQ (::waitpid (id, nullptr, WNOHANG), -1); // already reaped: no zombie
    EXPECT_EQ (kalmor::test::childProcesses().size(), before);
}

TEST (WebHost, OutlivesTheThreadThatOpenedIt)
{
    // A host may open the window from a thread that ends while the window stays open; the
    // web host's parent-death signal follows the thread that started it.
    Recorder recorder;
    std::unique_ptr<WebHostProcess> host;
    std::atomic<bool> opened { false }, mayEnd { false };

    std::thread opener ([&]
                        {
                            host = std::make_unique<WebHostProcess> (webHost, juce::File());
                            host->setListener (&recorder);
                            opened = true;

                            while (! mayEnd)
                                std::this_thread::sleep_for (std::chrono::milliseconds (5)); });

    while (! opened)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    // The window line comes after the web host armed its parent-death signal.
    const auto id = host->getProcessId();
    ASSERT_TRUE (pumpUntil ([&]
                            { return recorder.windowId != 0 || recorder.lost; },
                            20000));
    mayEnd = true;
    opener.join();

    pumpUntil ([&]
               { return recorder.lost; },
               1000);
    EXPECT_FALSE (recorder.lost);
    const auto stat = juce::File ("/proc/" + juce::String (id) + "/stat").loadFileAsString();
    EXPECT_FALSE (stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z")) << stat;

    host.reset();
    EXPECT_EQ (::waitpid (id, nullptr, WNOHANG), -1);
}

TEST (WebHost, ClosingNeverSignalsAChildAlreadyGone)
{
    // A host that ignores SIGCHLD has its children reaped by the system: the web host's id is
    // then free for any other process, and closing must neither wait for it nor signal it.
    struct sigaction ignore
    {
    }, previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    ASSERT_EQ (::sigaction (SIGCHLD, &ignore, &previous), 0);

    juce::uint32 closing = 0;

    {
        Recorder recorder;
        WebHostProcess host (webHost, {});
        host.setListener (&recorder);
        const auto id = host.getProcessId();
        ASSERT_TRUE (pumpUntil ([&]
                                { return recorder.windowId != 0; },
                                20000));
        ::kill (id, SIGKILL);
        EXPECT_TRUE (pumpUntil ([&]
                                { return ::kill (id, 0) != 0; },
                                5000));
        closing = juce::Time::getMillisecondCounter();
    }

    const auto closed = juce::Time::getMillisecondCounter() - closing;
    ::sigaction (SIGCHLD, &previous, nullptr);

    // Waiting for a child that can no longer be found ends at once, not after the grace
    // given to a live one (one second) and a SIGKILL to whatever has its id by then.
    EXPECT_LT (closed, 500u);
}

TEST (WebHost, MissingProgramReportsTheViewLost)
{
    Recorder recorder;
    WebHostProcess host (juce::File ("/nonexistent/kalmor-webhost"), {});
    host.setListener (&recorder);
    EXPECT_TRUE (pumpUntil ([&]
                            { return recorder.lost; },
                            5000));
}

TEST (WebHost, EditorOpenedAndClosedFiftyTimesLeavesNoProcess)
{
    // The editor finds the web host beside its module; here the tests are the module.
    const auto besideTests = WebHostProcess::findBesideModule();
    ASSERT_TRUE (besideTests.existsAsFile() || webHost.copyFileTo (besideTests));
    besideTests.setExecutePermission (true);

    const auto before = kalmor::test::childProcesses();
    KalmorAudioProcessor processor;

    for (int cycle = 0; cycle < 50; ++cycle)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        // Let some cycles get as far as the page, others close at once.
        if (cycle % 10 == 0)
            pumpUntil ([&]
                       { return EditorTestAccess::isWebReady (dynamic_cast<KalmorAudioProcessorEditor&> (*editor)); },
                       20000);
        else
            drainMessageQueue();
    }

    // A helper killed at the end of a close can take a moment to leave the process table on a
    // busy machine; one still there after that is a leak.
    pumpUntil ([&]
               { return kalmor::test::childProcesses() == before; },
               5000);
    const auto after = kalmor::test::childProcesses();
    EXPECT_EQ (after, before);

    for (auto id : after)
        if (std::find (before.begin(), before.end(), id) == before.end())
            ADD_FAILURE() << "left behind: " << kalmor::test::describeProcess (id);
}
