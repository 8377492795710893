// The real editor and processor with the real page in the real web host, on an X display:
// the page's own controls are pressed by scripts evaluated in the page, and what the page
// shows comes back through the page's own event path.

#include "EditorTestSupport.h"
#include "ScreenCapture.h"
#include "editor/WebHostProcess.h"
#include "keeper/ManualKeeperClock.h"
#include "processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
const juce::File webHost { KALMOR_WEBHOST_PATH };
constexpr int pageTimeoutMs = 20000;
constexpr int stepTimeoutMs = 20000; // generous: the sanitizer build on a loaded machine is slow

/** The real web host behind the editor's web view, with a tap: events named "kalmorProbe"
    are answers to the test's own scripts and stop here; everything else passes through. */
class TappedWebHost : public WebViewPort,
                      private WebViewPort::Listener
{
public:
    struct Taps
    {
        std::map<int, juce::var> probes;
        std::vector<juce::var> actions; // what the page sent as "kalmorAction", in order
        std::vector<juce::String> refused;
        TappedWebHost* host = nullptr;
    };

    TappedWebHost (std::shared_ptr<Taps> tapsToUse, const juce::File& dataFolder)
        : taps (std::move (tapsToUse)), inner (webHost, dataFolder)
    {
        taps->host = this;
        inner.setListener (this);
    }

    ~TappedWebHost() override
    {
        inner.setListener (nullptr);
        taps->host = nullptr;
    }

    void setListener (WebViewPort::Listener* l) override { outer = l; }
    void goToURL (const juce::String& url) override { inner.goToURL (url); }
    void showMissingPage() override { inner.showMissingPage(); }
    void evaluateJavascript (const juce::String& script) override { inner.evaluateJavascript (script); }

private:
    void webWindowReady (unsigned long id) override
    {
        if (outer != nullptr)
            outer->webWindowReady (id);
    }

    void webPageEvent (const juce::String& id, const juce::var& payload) override
    {
        if (id == "kalmorProbe")
        {
            taps->probes[static_cast<int> (payload["seq"])] = payload["value"];
            return;
        }

        if (id == "kalmorAction")
            taps->actions.push_back (payload);

        if (outer != nullptr)
            outer->webPageEvent (id, payload);
    }

    void webNavigationRefused (const juce::String& url) override { taps->refused.push_back (url); }

    void webViewLost() override
    {
        if (outer != nullptr)
            outer->webViewLost();
    }

    std::shared_ptr<Taps> taps;
    WebHostProcess inner;
    WebViewPort::Listener* outer = nullptr;
};

/** Records what a host sees of one parameter: gestures and values, in order. */
struct ParameterRecorder : juce::AudioProcessorParameter::Listener
{
    std::vector<juce::String> events;

    void parameterValueChanged (int, float value) override { events.push_back ("value " + juce::String (juce::roundToInt (value * 100.0f))); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }
};

juce::AudioProcessorParameter* parameterWithId (juce::AudioProcessor& p, const juce::String& id)
{
    for (auto* parameter : p.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withId != nullptr && withId->getParameterID() == id)
            return parameter;

    return nullptr;
}

/** Scripts that act as a user's pointer on the page's controls: the events are raised on the
    element found at the control's centre, so a control covered by another one is not reached. */
const char* const pressScript = R"JS(
window.__kalmorPress = function (selector, type) {
    var control = document.querySelector(selector);
    if (!control) return 'missing ' + selector;
    var box = control.getBoundingClientRect();
    var x = box.left + box.width / 2, y = box.top + box.height / 2;
    var target = document.elementFromPoint(x, y);
    if (!target || !(target === control || control.contains(target) || target.contains(control)))
        return 'covered: ' + (target ? target.outerHTML.slice(0, 80) : 'nothing');
    var init = { bubbles: true, cancelable: true, composed: true, view: window, clientX: x, clientY: y,
                 button: 0, buttons: 1, pointerId: 1, pointerType: 'mouse', isPrimary: true };
    if (type !== 'up') {
        target.dispatchEvent(new PointerEvent('pointerdown', init));
        target.dispatchEvent(new MouseEvent('mousedown', init));
    }
    if (type !== 'down') {
        init.buttons = 0;
        target.dispatchEvent(new PointerEvent('pointerup', init));
        target.dispatchEvent(new MouseEvent('mouseup', init));
        target.dispatchEvent(new MouseEvent('click', init));
    }
    return 'pressed';
};
window.__kalmorSlide = function (selector, value) {
    var slider = document.querySelector(selector);
    slider.value = String(value);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    return Number(slider.value);
};
)JS";

class PageFlow
{
public:
    PageFlow()
    {
        factory = std::make_unique<KalmorWebViewComponent::ScopedPortFactory> ([t = taps] (const KalmorWebViewComponent::Options& options)
                                                                               { return std::make_unique<TappedWebHost> (t, options.userDataFolder); });
        auto manualClock = std::make_unique<ManualKeeperClock>();
        clock = manualClock.get();
        processor = std::make_unique<KalmorAudioProcessor> (std::move (manualClock));
    }

    ~PageFlow()
    {
        editor.reset();
        processor.reset();
    }

    void open()
    {
        editor.reset (dynamic_cast<KalmorAudioProcessorEditor*> (processor->createEditor()));
        editor->setTopLeftPosition (20, 20);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    /** Runs a JavaScript expression in the page and returns its value (JSON-able), or void
        when the page did not answer in time. */
    juce::var probe (const juce::String& expression)
    {
        const auto seq = ++lastSeq;
        editor->getWebView()->evaluateJavascript ("window.__JUCE__.backend.emitEvent('kalmorProbe', {seq: " + juce::String (seq)
                                                  + ", value: (function () { try { return (" + expression + "); } catch (e) { return 'threw: ' + e; } })()});");
        pumpUntil ([&]
                   { return taps->probes.count (seq) > 0; },
                   stepTimeoutMs);
        return taps->probes.count (seq) > 0 ? taps->probes[seq] : juce::var();
    }

    /** Probes until the expression is true in the page. */
    bool pageShows (const juce::String& expression, int timeoutMs = stepTimeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

        while (juce::Time::getMillisecondCounter() < end)
        {
            if (probe ("!!(" + expression + ")").equals (true))
                return true;

            pumpUntil ([]
                       { return false; },
                       20);
        }

        return false;
    }

    juce::String press (const juce::String& selector, const juce::String& type = "click")
    {
        return probe ("window.__kalmorPress(" + juce::JSON::toString (selector) + ", '" + type + "')").toString();
    }

    juce::StringArray actionNames() const
    {
        juce::StringArray names;

        for (const auto& a : taps->actions)
            names.add (a["action"].toString());

        return names;
    }

    std::shared_ptr<TappedWebHost::Taps> taps = std::make_shared<TappedWebHost::Taps>();
    std::unique_ptr<KalmorWebViewComponent::ScopedPortFactory> factory;
    ManualKeeperClock* clock = nullptr;
    std::unique_ptr<KalmorAudioProcessor> processor;
    std::unique_ptr<KalmorAudioProcessorEditor> editor;
    int lastSeq = 0;
};

void waitRealTime (int milliseconds)
{
    pumpUntil ([]
               { return false; },
               milliseconds);
}
} // namespace

TEST (PageFlow, ThePagesControlsDriveTheProcessorAndThePageFollows)
{
    installTwoRemnantArchive();
    PageFlow f;
    auto& p = *f.processor;
    p.setGlobalMix (37.0f, true);
    f.open();

    // "ready" -> the full push is applied: the page shows the processor's mix and Archive.
    ASSERT_TRUE (pumpUntil ([&]
                            { return f.editor->isWebReady(); },
                            pageTimeoutMs))
        << "the page never sent ready";
    f.editor->getWebView()->evaluateJavascript (pressScript);
    ASSERT_TRUE (f.probe ("typeof window.__kalmorPress === 'function'").equals (true));
    EXPECT_TRUE (f.pageShows ("document.getElementById('globalMixValue').textContent === '37%'"
                              " && document.getElementById('archiveCount').textContent === '2'"))
        << f.probe ("[document.getElementById('globalMixValue').textContent, document.getElementById('archiveCount').textContent]").toString();
    EXPECT_TRUE (f.editor->getWebView()->isPageEmbedded());

    const auto screenshot = juce::File (KALMOR_ARTEFACTS_DIR).getChildFile ("editor-with-page.png");
    juce::String captureError;
    EXPECT_TRUE (captureRootWindow (screenshot, captureError)) << captureError;

    // Fracture pressed in the page: the Keeper goes liminal and the page shows it.
    ASSERT_EQ (f.press ("#fractureBtn .ritual-glyph"), "pressed");
    ASSERT_TRUE (pumpUntil ([&]
                            { return p.getKeeperState() == KeeperState::liminal; },
                            stepTimeoutMs))
        << "the page sent: " << f.actionNames().joinIntoString (", ") << "; Keeper state " << static_cast<int> (p.getKeeperState());
    EXPECT_TRUE (f.pageShows ("document.getElementById('keeperSvg').classList.contains('liminal')"
                              " && document.getElementById('offerBtn').classList.contains('enabled')"));
    ASSERT_TRUE (p.canOffer());

    // Offer pressed (after the page's 260 ms guard against a double press): the Keeper
    // decides on its own clock, and the numbered result reaches the page with the new Remnant.
    waitRealTime (300);
    for (juce::int64 seed = 1;; ++seed)
        if (juce::Random (seed).nextFloat() < 0.05f)
        {
            KalmorProcessorTestAccess::keeper (p).getRandom().setSeed (seed);
            break;
        }

    ASSERT_EQ (f.press ("#offerBtn .ritual-glyph"), "pressed");
    ASSERT_TRUE (pumpUntil ([&]
                            { return p.getKeeperState() == KeeperState::deciding; },
                            stepTimeoutMs));
    EXPECT_TRUE (f.pageShows ("document.body.classList.contains('deciding-state')"));
    EXPECT_EQ (f.editor->getResultCounter(), 0);

    f.clock->advanceBy (KalmorAudioProcessor::offerDecisionDelay);
    EXPECT_EQ (f.editor->getResultCounter(), 1);
    EXPECT_TRUE (f.pageShows ("kalmorLastResultId === 1 && document.getElementById('archiveCount').textContent === '3'"))
        << f.probe ("[kalmorLastResultId, document.getElementById('archiveCount').textContent]").toString();

    // A drag of the global mix: the host sees one gesture around the value changes, and the
    // final value with it.
    ParameterRecorder recorder;
    auto* mix = parameterWithId (p, "globalMix");
    ASSERT_NE (mix, nullptr);
    mix->addListener (&recorder);
    f.taps->actions.clear();

    ASSERT_EQ (f.press ("#globalMixSlider", "down"), "pressed");
    EXPECT_EQ (static_cast<int> (f.probe ("window.__kalmorSlide('#globalMixSlider', 60)")), 60);
    waitRealTime (40);
    EXPECT_EQ (static_cast<int> (f.probe ("window.__kalmorSlide('#globalMixSlider', 25)")), 25);
    ASSERT_EQ (f.press ("#globalMixSlider", "up"), "pressed");

    ASSERT_TRUE (pumpUntil ([&]
                            { return ! recorder.events.empty() && recorder.events.back() == "end"; },
                            stepTimeoutMs))
        << juce::StringArray (recorder.events.data(), static_cast<int> (recorder.events.size())).joinIntoString (", ");
    mix->removeListener (&recorder);

    EXPECT_EQ (recorder.events.front(), "begin");
    EXPECT_EQ (std::count (recorder.events.begin(), recorder.events.end(), "begin"), 1);
    EXPECT_EQ (std::count (recorder.events.begin(), recorder.events.end(), "end"), 1);
    EXPECT_EQ (recorder.events[recorder.events.size() - 2], "value 25");
    EXPECT_EQ (hostParameterValue (p, "globalMix"), 25.0f);

    const auto names = f.actionNames();
    ASSERT_FALSE (names.isEmpty());
    EXPECT_EQ (names[0], "beginGlobalMixGesture");
    EXPECT_EQ (names[names.size() - 1], "endGlobalMixGesture");

    // Nothing failed in the page, and it never tried to leave.
    EXPECT_EQ (f.probe ("window.__kalmorErrorLog.length").toString(), "0") << f.probe ("JSON.stringify(window.__kalmorErrorLog)").toString();
    EXPECT_TRUE (f.taps->refused.empty()) << f.taps->refused.front();
}
