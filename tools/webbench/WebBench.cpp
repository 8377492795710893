// The page as a user meets it: the editor with the real web host on a private X display, audio
// at real-time pace, and what the page's processes cost. Prints, each with the machine's load:
//   - the time from window open to the page's "ready";
//   - the CPU of the page's processes (the web host and every WebKit process under it), of this
//     process (the host side: audio and message threads) and of the X server, in percent of one
//     core, over windows with no Fragment, with a live Fragment and with the Archive open;
//   - the same over a live window whose paints each change only a 4 x 4 pixel canvas, and the
//     live Fragment's cost above it: the web view's own cost of a page painting at that cadence
//     and taking the meters, measured in the same run as the page it is compared with;
//   - the time from a real X click on an Archive tab, and from a real X key press in a Remnant's
//     name field, to the changed DOM and to the frame after it;
//   - the peak resident memory of the page's processes.
// Usage: kalmor_webbench [--scale <percent>] [--seconds <per window>] [--live-only]
//                        [--page-script <file>] [--page-report <expression>] [--shots <folder>]
// --live-only measures the live Fragment alone; --page-script runs a script in the page once it
// is ready (a style taken away, say), to find what costs by taking things away one at a time;
// --shots keeps a screenshot of each window's last second in that folder; --page-report prints
// the value of a page expression after each window.

#include "PluginEditor.h"
#include "editor/EditorTestAccess.h"
#include "editor/ScreenCapture.h"
#include "editor/WebHostProcess.h"
#include "processor/KalmorParameters.h"
#include "support/XvfbDisplay.h"

#include "../procbench/ProcessorBenchAccess.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

// JUCE's own message loop step (juce_linux_Messaging.cpp), which its headers do not declare.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using Clock = std::chrono::steady_clock;

juce::int64 epochMs()
{
    return juce::Time::currentTimeMillis();
}

std::string load()
{
    std::ifstream file ("/proc/loadavg");
    std::string oneMinute;
    file >> oneMinute;
    return "load " + oneMinute;
}

//==============================================================================
// Processes, from /proc.
struct ProcessInfo
{
    int parent = 0;
    std::string name;
    double cpuTicks = 0.0;
};

std::map<int, ProcessInfo> allProcesses()
{
    std::map<int, ProcessInfo> result;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto id = entry.getFile().getFileName().getIntValue();

        if (id <= 0)
            continue;

        std::ifstream file ("/proc/" + std::to_string (id) + "/stat");
        std::string line;

        if (! std::getline (file, line))
            continue;

        // "pid (name) state ppid ... utime stime ...": the name may hold blanks and brackets.
        const auto open = line.find ('('), close = line.rfind (')');

        if (open == std::string::npos || close == std::string::npos)
            continue;

        std::istringstream rest (line.substr (close + 2));
        std::string field;
        ProcessInfo info;
        info.name = line.substr (open + 1, close - open - 1);

        for (int index = 3; rest >> field; ++index)
        {
            if (index == 4)
                info.parent = std::stoi (field);
            else if (index == 14 || index == 15)
                info.cpuTicks += std::stod (field);

            if (index == 15)
                break;
        }

        // The kernel's name is cut at 15 characters: the program's own name reads better.
        std::ifstream commandLine ("/proc/" + std::to_string (id) + "/cmdline");
        std::string program;

        if (std::getline (commandLine, program, '\0') && ! program.empty())
            info.name = program.substr (program.rfind ('/') + 1);

        result[id] = info;
    }

    return result;
}

/** The web host under this process and everything under it. */
std::vector<int> pageProcesses (const std::map<int, ProcessInfo>& processes)
{
    std::vector<int> found;

    for (const auto& [id, info] : processes)
        if (info.parent == ::getpid() && info.name == "kalmor-webhost")
            found.push_back (id);

    for (size_t i = 0; i < found.size(); ++i)
        for (const auto& [id, info] : processes)
            if (info.parent == found[i])
                found.push_back (id);

    return found;
}

/** CPU over a stretch of time, per process, from samples taken during it. */
class CpuWindow
{
public:
    void sample()
    {
        const auto processes = allProcesses();
        auto note = [&] (int id, const std::string& group)
        {
            const auto& info = processes.at (id);
            auto [it, isNew] = seen.try_emplace (id, Seen { group + " " + info.name, info.cpuTicks, info.cpuTicks });

            // A process born inside the window counts from zero.
            if (isNew && samples > 0)
                it->second.first = 0.0;

            it->second.last = info.cpuTicks;
        };

        for (auto id : pageProcesses (processes))
            note (id, "page");

        note (::getpid(), "host");

        for (const auto& [id, info] : processes)
            if (info.parent == ::getpid() && info.name == "Xvfb")
                note (id, "x");

        if (samples++ == 0)
            start = Clock::now();

        end = Clock::now();
    }

    /** Percent of one core for the processes whose label starts with group. */
    double percent (const std::string& group, std::string* detail = nullptr) const
    {
        const auto seconds = std::chrono::duration<double> (end - start).count();
        const auto ticksPerSecond = static_cast<double> (::sysconf (_SC_CLK_TCK));
        std::map<std::string, double> byName;
        double total = 0.0;

        for (const auto& [id, s] : seen)
        {
            if (s.label.rfind (group + " ", 0) != 0)
                continue;

            const auto p = 100.0 * (s.last - s.first) / ticksPerSecond / seconds;
            byName[s.label.substr (group.size() + 1)] += p;
            total += p;
        }

        if (detail != nullptr)
            for (const auto& [name, p] : byName)
                *detail += (detail->empty() ? "" : ", ") + name + " " + juce::String (p, 1).toStdString();

        return total;
    }

private:
    struct Seen
    {
        std::string label;
        double first = 0.0, last = 0.0;
    };
    std::map<int, Seen> seen;
    int samples = 0;
    Clock::time_point start, end;
};

long peakKilobytes (int id)
{
    std::ifstream file ("/proc/" + std::to_string (id) + "/status");

    for (std::string line; std::getline (file, line);)
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stol (line.substr (6));

    return 0;
}

//==============================================================================
/** The real web host behind the editor's view; events named "kalmorBench" stop here. */
class TappedWebHost : public WebViewPort,
                      private WebViewPort::Listener
{
public:
    TappedWebHost (std::map<int, juce::var>& answersToUse, const juce::File& dataFolder)
        : answers (answersToUse), inner (program(), dataFolder)
    {
        inner.setListener (this);
    }

    ~TappedWebHost() override { inner.setListener (nullptr); }

    void setListener (WebViewPort::Listener* l) override { outer = l; }
    void goToURL (const juce::String& url) override { inner.goToURL (url); }
    void showMissingPage() override { inner.showMissingPage(); }
    void evaluateJavascript (const juce::String& script) override { inner.evaluateJavascript (script); }

private:
    /** A web host beside this program (a copy of the bench kept with the build it came from),
        else the one built with it. */
    static juce::File program()
    {
        const auto beside = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("kalmor-webhost");
        return beside.existsAsFile() ? beside : juce::File (KALMOR_WEBHOST_PATH);
    }

    void webWindowReady (unsigned long id) override
    {
        if (outer != nullptr)
            outer->webWindowReady (id);
    }

    void webPageEvent (const juce::String& id, const juce::var& payload) override
    {
        if (id == "kalmorBench")
            answers[static_cast<int> (payload["seq"])] = payload["value"];
        else if (outer != nullptr)
            outer->webPageEvent (id, payload);
    }

    void webNavigationRefused (const juce::String&) override {}

    void webViewLost() override
    {
        if (outer != nullptr)
            outer->webViewLost();
    }

    std::map<int, juce::var>& answers;
    WebHostProcess inner;
    WebViewPort::Listener* outer = nullptr;
};

/** Arms a one-shot watch: once the element changes (an attribute for "attr", its value for
    "input"), answers with the time of the change and of the second frame after it, the one
    that has painted it. */
const char* const watchScript = R"JS(
window.__benchWatch = function (seq, selector, kind) {
    var target = document.querySelector(selector);
    var done = false;
    function changed() {
        if (done) return;
        done = true;
        var dom = Date.now();
        requestAnimationFrame(function () { requestAnimationFrame(function () {
            window.__JUCE__.backend.emitEvent('kalmorBench', {seq: seq, value: {dom: dom, frame: Date.now()}});
        }); });
    }
    if (kind === 'input') target.addEventListener('input', changed, {once: true});
    else new MutationObserver(function (records, observer) { observer.disconnect(); changed(); })
        .observe(target, {attributes: true});
    return true;
};
)JS";

struct Bench
{
    bool pump (const std::function<bool()>& done, int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);

        while (! done())
        {
            if (Clock::now() > end)
                return false;

            // Blocks until a message comes: the editor's timer sends one every 16 ms.
            juce::dispatchNextMessageOnSystemQueue (false);
        }

        return true;
    }

    void wait (int milliseconds)
    {
        pump ([]
              { return false; },
              milliseconds);
    }

    juce::var probe (const juce::String& expression, int timeoutMs = 10000)
    {
        const auto seq = ++lastSeq;
        EditorTestAccess::getWebView (*editor)->evaluateJavascript ("window.__JUCE__.backend.emitEvent('kalmorBench', {seq: " + juce::String (seq)
                                                                    + ", value: (function () { try { return (" + expression + "); } catch (e) { return 'threw: ' + e; } })()});");
        pump ([&]
              { return answers.count (seq) > 0; },
              timeoutMs);
        return answers.count (seq) > 0 ? answers[seq] : juce::var();
    }

    /** Where the element's centre is on the X screen. */
    juce::Point<int> screenPointOf (const juce::String& selector)
    {
        const auto box = probe ("(function () { var r = document.querySelector(" + juce::JSON::toString (selector)
                                + ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
        const auto origin = EditorTestAccess::getWebView (*editor)->getScreenPosition();

        // A page script may have taken the element away: the input lands on the view's corner
        // and the timing that follows says "no change".
        if (! box.isArray() || box.size() != 2)
        {
            std::printf ("webbench: no element %s on the page\n", selector.toRawUTF8());
            return origin;
        }

        return origin + juce::Point<int> (juce::roundToInt (static_cast<double> (box[0])), juce::roundToInt (static_cast<double> (box[1])));
    }

    /** Runs one real X input and reports how long the page took to show its effect. */
    juce::String timeInput (const juce::String& selector, const juce::String& kind, const std::function<void()>& input)
    {
        const auto seq = ++lastSeq;
        probe ("window.__benchWatch(" + juce::String (seq) + ", " + juce::JSON::toString (selector) + ", '" + kind + "')");
        const auto sent = epochMs();
        input();

        if (! pump ([&]
                    { return answers.count (seq) > 0; },
                    10000))
            return "no change";

        const auto& v = answers[seq];
        return juce::String (static_cast<juce::int64> (v["dom"]) - sent) + "/" + juce::String (static_cast<juce::int64> (v["frame"]) - sent);
    }

    void click (juce::Point<int> at)
    {
        XTestFakeMotionEvent (display, -1, at.x, at.y, CurrentTime);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XFlush (display);
    }

    void key (KeySym symbol)
    {
        const auto code = XKeysymToKeycode (display, symbol);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        XFlush (display);
    }

    std::map<int, juce::var> answers;
    int lastSeq = 0;
    Display* display = nullptr;
    std::unique_ptr<KalmorAudioProcessor> processor;
    std::unique_ptr<KalmorAudioProcessorEditor> editor;
};

/** Blocks of noise into the processor at the pace a device would ask for them. */
class AudioFeed
{
public:
    explicit AudioFeed (KalmorAudioProcessor& p)
        : processor (p)
    {
        processor.prepareToPlay (sampleRate, blockSize);
        thread = std::thread ([this]
                              { run(); });
    }

    ~AudioFeed()
    {
        running = false;
        thread.join();
        processor.releaseResources();
    }

private:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    void run()
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (3);
        auto next = Clock::now();

        while (running)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));

            processor.processBlock (block, midi);
            next += std::chrono::microseconds (static_cast<int> (1.0e6 * blockSize / sampleRate));
            std::this_thread::sleep_until (next);
        }
    }

    KalmorAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

/** Prints a window's CPU and returns the page's processes' share. */
double printCpu (const char* label, const CpuWindow& window)
{
    std::string detail;
    const auto page = window.percent ("page", &detail);
    std::printf ("WebView CPU %-13s page %6.1f %% (%s), host side %5.1f %%, X server %5.1f %%  (%s)\n", label, page, detail.c_str(), window.percent ("host"), window.percent ("x"), load().c_str());
    std::fflush (stdout);
    return page;
}

// The live page with what it draws taken away: the waveform's paints, at their own times, each
// change a 4 x 4 pixel canvas instead, and the scope is not drawn. What this costs is the web
// view's own work for a page that paints at that cadence and takes the meters; what the live
// window costs above it is the page's drawing. This shared machine's speed moves both by as much
// as half between runs, so the two are measured in the same run.
const char* const floorScript = R"(
(function () {
    var canvas = document.createElement('canvas');
    canvas.id = 'benchFloor';
    canvas.width = canvas.height = 4;
    canvas.style.cssText = 'position:fixed;left:0;top:0;width:4px;height:4px;z-index:2147483647;pointer-events:none';
    document.body.appendChild(canvas);
    var context = canvas.getContext('2d');
    var n = 0;
    window.benchPagePaint = paintWaveFrame;
    paintWaveFrame = function (time) {
        lastWavePaintAt = time;
        waveNeedsPaint = true;
        correlationNeedsDraw = false;
        context.fillStyle = (n++ & 1) ? '#111' : '#121212';
        context.fillRect(0, 0, 4, 4);
    };
    return true;
})())";
const char* const pageDrawsAgain = "(function () { paintWaveFrame = window.benchPagePaint; document.getElementById('benchFloor').remove(); requestWavePaint(); return true; })()";

/** The Archive open over a live Fragment: clicks on its tabs and keys in a Remnant's name
    field, each timed to the change it makes, then the CPU with it open. */
void measureArchive (Bench& b, const std::function<void (const char*)>& measure)
{
    // Opened from its button as a user would.
    b.click (b.screenPointOf ("#archiveBtn"));
    b.pump ([&]
            { return b.probe ("!!document.querySelector('.r-name-input')").equals (true); },
            10000);
    b.wait (1500);

    juce::StringArray clicks, keys;

    for (int i = 0; i < 6; ++i)
    {
        const juce::String tab = i % 2 == 0 ? "#tabFav" : "#tabAll";
        const auto at = b.screenPointOf (tab);
        clicks.add (b.timeInput (tab, "attr", [&]
                                 { b.click (at); }));
        b.wait (700);
    }

    const juce::String field = ".r-name-input";
    b.click (b.screenPointOf (field));
    b.wait (500);

    for (int i = 0; i < 6; ++i)
    {
        keys.add (b.timeInput (field, "input", [&]
                               { b.key (static_cast<KeySym> (XK_a + i)); }));
        b.wait (500);
    }

    b.key (XK_Escape);
    std::printf ("WebView click on an Archive tab to changed DOM/painted frame, ms: %s  (%s)\n", clicks.joinIntoString (" ").toRawUTF8(), load().c_str());
    std::printf ("WebView key press in a name field to changed DOM/painted frame, ms: %s  (%s)\n", keys.joinIntoString (" ").toRawUTF8(), load().c_str());
    b.wait (1000);
    measure ("Archive open");
}
} // namespace

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    int scale = 100, seconds = 20;
    bool liveOnly = false;
    juce::String pageScript;
    juce::File shots;
    juce::String pageReport;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String option (argv[i]);
        const juce::String value (i + 1 < argc ? argv[i + 1] : "");

        if (option == "--live-only")
            liveOnly = true;
        else if (option == "--scale" && ++i < argc)
            scale = value.getIntValue();
        else if (option == "--seconds" && ++i < argc)
            seconds = value.getIntValue();
        else if (option == "--page-report" && ++i < argc)
            pageReport = value;
        else if (option == "--shots" && ++i < argc)
            shots = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--page-script" && ++i < argc)
            pageScript = juce::File::getCurrentWorkingDirectory().getChildFile (value).loadFileAsString();
        else
        {
            std::fprintf (stderr, "webbench: unknown option %s\n", argv[i]);
            return 2;
        }
    }

    // A display of our own, large enough for the window at 200 %, and a scratch per-user folder.
    ::unsetenv ("DISPLAY");
    const auto home = juce::File::createTempFile ("kalmor-webbench-home");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    if (! ensureXDisplay ("2400x1200x24"))
    {
        std::fprintf (stderr, "webbench: no X display (is Xvfb installed?)\n");
        return 1;
    }

    kalmor::bench::writeArchive (40);
    const juce::ScopedJuceInitialiser_GUI juce;
    Bench b;
    b.display = XOpenDisplay (nullptr);
    const KalmorWebViewComponent::ScopedPortFactory factory { [&b] (const KalmorWebViewComponent::Options& options)
                                                              { return std::make_unique<TappedWebHost> (b.answers, options.userDataFolder); } };
    b.processor = std::make_unique<KalmorAudioProcessor>();
    std::printf ("WebView bench at %d %% scale, %d s windows\n", scale, seconds);
    int result = 0;

    {
        AudioFeed feed (*b.processor);
        const auto opened = Clock::now();
        b.editor.reset (dynamic_cast<KalmorAudioProcessorEditor*> (b.processor->createEditor()));
        b.editor->setUiScale (scale);
        b.editor->setTopLeftPosition (0, 0);
        b.editor->addToDesktop (0);
        b.editor->setVisible (true);

        if (b.pump ([&]
                    { return EditorTestAccess::isWebReady (*b.editor); },
                    60000))
        {
            const auto readyMs = std::chrono::duration<double, std::milli> (Clock::now() - opened).count();
            std::printf ("WebView page ready %.0f ms after the window opened  (%s)\n", readyMs, load().c_str());
            EditorTestAccess::getWebView (*b.editor)->evaluateJavascript (watchScript);
            // A first start shows the guided tour over the page (on the first push, a frame
            // later); a user who knows it skips it.
            const juce::String skipTour = "(function () { storageSet(INITIATION_STORAGE_KEY, '1'); if (isInitiationOpen()) skipInitiation(); return true; })()";
            b.probe (skipTour);

            if (pageScript.isNotEmpty())
                EditorTestAccess::getWebView (*b.editor)->evaluateJavascript (pageScript);

            // A page just loaded is still compiling its scripts and drawing its pictures for some
            // seconds: the windows measure a page that has settled, as one left open does.
            b.wait (10000);
            b.probe (skipTour);

            auto measure = [&b, seconds, shots, scale, pageReport] (const char* label) -> double
            {
                CpuWindow window;

                for (int s = 0; s <= seconds; ++s)
                {
                    window.sample();

                    if (s < seconds)
                        b.wait (1000);
                }

                const auto page = printCpu (label, window);

                if (pageReport.isNotEmpty())
                    std::printf ("webbench: the page reports %s\n", juce::JSON::toString (b.probe (pageReport), true).toRawUTF8());

                if (shots != juce::File())
                {
                    juce::String error;
                    shots.createDirectory();
                    const auto name = juce::String (label).replaceCharacter (' ', '-') + "-" + juce::String (scale) + ".png";

                    if (! captureRootWindow (shots.getChildFile (name), error))
                        std::printf ("webbench: no screenshot: %s\n", error.toRawUTF8());
                }

                return page;
            };

            if (! liveOnly)
                measure ("no Fragment");

            // Fracture as a host would: its parameter up, then down again. The same Fragment each
            // run: how much moves on the page depends on its values.
            KalmorProcessorBenchAccess::seedKeeper (*b.processor, 26);
            auto* fracture = b.processor->getParameters()[static_cast<int> (KalmorParameters::fracture)];
            fracture->setValueNotifyingHost (1.0f);
            b.wait (200);
            fracture->setValueNotifyingHost (0.0f);

            if (! b.pump ([&]
                          { return b.processor->getKeeperState() == KeeperState::liminal; },
                          20000))
                std::printf ("webbench: no live Fragment after Fracture\n");

            b.wait (2000);
            const auto live = measure ("live Fragment");

            if (b.probe (floorScript).equals (true))
            {
                b.wait (2000);
                const auto floor = measure ("4 x 4 paints");
                std::printf ("WebView live Fragment above the web view's own cost of its paints and meters: %+.1f %% of a core, %.2f times it  (%s)\n",
                             live - floor,
                             floor > 0.0 ? live / floor : 0.0,
                             load().c_str());
                b.probe (pageDrawsAgain);
                b.wait (2000);
            }
            else
            {
                std::printf ("webbench: the page's paints could not be stood in for\n");
            }

            if (! liveOnly)
                measureArchive (b, measure);

            long peak = 0;

            for (auto id : pageProcesses (allProcesses()))
                peak += peakKilobytes (id);

            std::printf ("WebView peak memory of the page's processes %.0f MB  (%s)\n", static_cast<double> (peak) / 1024.0, load().c_str());
        }
        else
        {
            std::fprintf (stderr, "webbench: the page never became ready\n");
            result = 1;
        }

        b.editor.reset();
    }

    b.processor.reset();
    XCloseDisplay (b.display);
    home.deleteRecursively();
    return result;
}
