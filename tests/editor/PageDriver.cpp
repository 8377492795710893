/*
 * Runs the real editor with its page and lets a test ask the page questions and press its
 * controls. Scripts go in through the editor's web view; answers come back as numbered events,
 * which TappedWebHost stores in the shared PageTaps before the editor would see them. The test
 * sets the processor, then calls open, then waitUntilReady, and only then press, which needs the
 * script installed there. Waiting is done by running the message loop, since the answers arrive
 * through it.
 */
#include "PageDriver.h"
#include "EditorTestAccess.h"

#include "editor/WebHostProcess.h"

namespace
{
const juce::File webHost { KALMOR_WEBHOST_PATH };

/** The real web host behind the editor's web view, with a tap: events named "kalmorProbe"
    are answers to the test's own scripts and stop here; everything else passes through. */
class TappedWebHost : public WebViewPort,
                      private WebViewPort::Listener
{
public:
    TappedWebHost (std::shared_ptr<PageTaps> tapsToUse, const juce::File& dataFolder)
        : taps (std::move (tapsToUse)), inner (webHost, dataFolder)
    {
        inner.setListener (this);
    }

    // Detaches first, so nothing inner does while it is being destroyed can call back into this
    // half-destroyed object.
    ~TappedWebHost() override { inner.setListener (nullptr); }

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
            // Filed under its own number, so an answer that arrives after its probe gave up is not
            // taken for a later one's.
            taps->probes[static_cast<int> (payload["seq"])] = payload["value"];
            return;
        }

        // Recorded and still forwarded below, so the editor acts on it as usual.
        if (id == "kalmorAction")
            taps->actions.push_back (payload);

        if (outer != nullptr)
            outer->webPageEvent (id, payload);
    }

    // Kept for the test to check; unlike the other callbacks, this one is not passed on to outer.
    void webNavigationRefused (const juce::String& url) override { taps->refused.push_back (url); }

    void webViewLost() override
    {
        if (outer != nullptr)
            outer->webViewLost();
    }

    std::shared_ptr<PageTaps> taps;
    WebHostProcess inner;
    WebViewPort::Listener* outer = nullptr;
};
} // namespace

/** The events are raised on the element found at the control's centre, so a control covered
    by another one is not reached. */
const char* const pagePressScript = R"JS(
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

PageDriver::PageDriver()
{
    // Must be in place before open creates the editor. The lambda holds its own reference to the
    // taps, so the hosts it makes write to the same record the test reads.
    factory = std::make_unique<KalmorWebViewComponent::ScopedPortFactory> ([t = taps] (const KalmorWebViewComponent::Options& options)
                                                                           { return std::make_unique<TappedWebHost> (t, options.userDataFolder); });
}

PageDriver::~PageDriver()
{
    // The editor works on the processor, so it has to go first.
    editor.reset();
    processor.reset();
}

void PageDriver::open()
{
    // The caller owns what createEditor returns, and the processor must already be set.
    editor.reset (dynamic_cast<KalmorAudioProcessorEditor*> (processor->createEditor()));
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (0);
    editor->setVisible (true);
}

juce::String PageDriver::waitUntilReady()
{
    if (! pumpUntil ([&]
                     { return EditorTestAccess::isWebReady (*editor); },
                     pageTimeoutMs))
        return "the page never sent ready";

    EditorTestAccess::getWebView (*editor)->evaluateJavascript (pagePressScript);

    if (! probe ("typeof window.__kalmorPress === 'function'").equals (true))
        return "the press script did not run in the page";

    return {};
}

juce::var PageDriver::probe (const juce::String& expression)
{
    const auto seq = ++lastSeq;
    // The expression is wrapped in a function with a try block, so an exception comes back as text
    // starting with "threw: " instead of leaving the probe to time out. It must be a single
    // expression, as it sits inside return (...).
    EditorTestAccess::getWebView (*editor)->evaluateJavascript ("window.__JUCE__.backend.emitEvent('kalmorProbe', {seq: " + juce::String (seq)
                                                                + ", value: (function () { try { return (" + expression + "); } catch (e) { return 'threw: ' + e; } })()});");
    pumpUntil ([&]
               { return taps->probes.count (seq) > 0; },
               stepTimeoutMs);
    // Looks before indexing, because operator[] on the map would insert an empty answer for this
    // number.
    return taps->probes.count (seq) > 0 ? taps->probes[seq] : juce::var();
}

bool PageDriver::pageShows (const juce::String& expression, int timeoutMs)
{
    // The deadline is checked between probes, so one slow probe can overrun it, and a timeout of 0
    // returns false without asking the page.
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (juce::Time::getMillisecondCounter() < end)
    {
        // The !! makes a truthy value a real boolean; a timeout's void or a "threw: " text does
        // not equal true.
        if (probe ("!!(" + expression + ")").equals (true))
            return true;

        waitRealTime (20);
    }

    return false;
}

juce::String PageDriver::press (const juce::String& selector, const juce::String& type)
{
    // Nothing at the control's centre means it is still outside the view: a panel sliding in,
    // or a layout not settled yet on a busy machine. Anything else is the answer.
    const auto script = "window.__kalmorPress(" + juce::JSON::toString (selector) + ", '" + type + "')";
    const auto end = juce::Time::getMillisecondCounter() + 5000u;
    auto result = probe (script).toString();

    // Repeating cannot press twice, because the script returns "covered: nothing" before it sends
    // events.
    while (result == "covered: nothing" && juce::Time::getMillisecondCounter() < end)
    {
        waitRealTime (50);
        result = probe (script).toString();
    }

    return result;
}

juce::StringArray PageDriver::actionNames() const
{
    juce::StringArray names;

    for (const auto& a : taps->actions)
        names.add (a["action"].toString());

    return names;
}

void waitRealTime (int milliseconds)
{
    // The condition is never true, so the loop runs for the full time and, unlike a sleep, keeps
    // delivering messages.
    pumpUntil ([]
               { return false; },
               milliseconds);
}
