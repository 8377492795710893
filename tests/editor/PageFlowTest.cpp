// The real editor and processor with the real page in the real web host, on an X display:
// the page's own controls are pressed by scripts evaluated in the page, and what the page
// shows comes back through the page's own event path.

#include "EditorTestAccess.h"
#include "PageDriver.h"
#include "ScreenCapture.h"
#include "keeper/ManualKeeperClock.h"
#include "processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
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

/** The page flows drive the Keeper on its manual clock. */
struct PageFlow : PageDriver
{
    PageFlow()
    {
        auto manualClock = std::make_unique<ManualKeeperClock>();
        clock = manualClock.get();
        processor = std::make_unique<KalmorAudioProcessor> (std::move (manualClock));
    }

    ManualKeeperClock* clock = nullptr;
};
} // namespace

TEST (PageFlow, ThePagesControlsDriveTheProcessorAndThePageFollows)
{
    installTwoRemnantArchive();
    PageFlow f;
    auto& p = *f.processor;
    p.setGlobalMix (37.0f, true);
    f.open();

    // "ready" -> the full push is applied: the page shows the processor's mix and Archive.
    ASSERT_EQ (f.waitUntilReady(), "");
    EXPECT_TRUE (f.pageShows ("document.getElementById('globalMixValue').textContent === '37%'"
                              " && document.getElementById('archiveCount').textContent === '2'"))
        << f.probe ("[document.getElementById('globalMixValue').textContent, document.getElementById('archiveCount').textContent]").toString();
    EXPECT_TRUE (EditorTestAccess::getWebView (*f.editor)->isPageEmbedded());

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
    EXPECT_EQ (EditorTestAccess::getResultCounter (*f.editor), 0);

    f.clock->advanceBy (KalmorAudioProcessor::offerDecisionDelay);
    EXPECT_EQ (EditorTestAccess::getResultCounter (*f.editor), 1);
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

    // Its own fonts (data: URIs) passed its policy; a load from this machine does not.
    EXPECT_EQ (f.probe ("[...document.fonts].filter((face) => face.status !== 'loaded').map((face) => face.family).join()").toString(), "");
    f.probe ("(new Image()).src = 'http://127.0.0.1:9/probe'");
    EXPECT_TRUE (f.pageShows ("window.__kalmorErrorLog.some((e) => e.message === \"Refused by the page's policy: img-src http://127.0.0.1:9/probe\")"))
        << f.probe ("JSON.stringify(window.__kalmorErrorLog)").toString();
}
