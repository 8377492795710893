// What a user sees of the page in the real web view: Kalmor Velthar's editor with the real page
// in the real web host on an X display, read back from the screen. Each probe samples the
// pixels where a piece of text or a control must show, so a box that clips a line, a panel
// that covers a label or a native control drawn in its desktop colours fails here, whatever
// the page's own layout numbers say.

#include "editor/EditorTestAccess.h"
#include "editor/PageDriver.h"
#include "editor/ScreenCapture.h"
#include "keeper/ManualKeeperClock.h"
#include "processor/ProcessorTestSupport.h"
#include "velthar/VeltharTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace kalmor::test;

namespace
{
/** A box in the page, in CSS pixels of the page's viewport. */
struct PageBox
{
    double left = 0, top = 0, width = 0, height = 0;
    bool found = false;
};

/** The box of the element `selector`. */
PageBox pageBox (PageDriver& f, const juce::String& selector)
{
    const auto answer = f.probe ("(function () { var e = document.querySelector(" + juce::JSON::toString (selector)
                                 + "); if (!e) return null; var r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()");

    PageBox box;

    if (auto* values = answer.getArray(); values != nullptr && values->size() == 4)
        box = { (*values)[0], (*values)[1], (*values)[2], (*values)[3], true };

    return box;
}

/** What the editor's window shows on the screen, and where the page's origin lies in it. The
    editor opens at 100 % scale, so one CSS pixel is one screen pixel. */
struct Shot
{
    juce::Image image;
    juce::Point<int> origin, onDesktop; // the page's origin in the image; the image's on the screen

    juce::Rectangle<int> inShot (const PageBox& b, int grow = 0) const
    {
        const auto left = juce::roundToInt (std::floor (b.left)) - grow;
        const auto top = juce::roundToInt (std::floor (b.top)) - grow;
        const auto right = juce::roundToInt (std::ceil (b.left + b.width)) + grow;
        const auto bottom = juce::roundToInt (std::ceil (b.top + b.height)) + grow;
        return juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom) + origin;
    }

    static int brightness (juce::Colour c) { return juce::jmax (c.getRed(), c.getGreen(), c.getBlue()); }

    /** The rows of `area` that carry ink, each weighed by its brightest pixel against the
        area's full strength (rows below a tenth of the brightest are noise): text that a panel
        covers or a box clips has fewer rows, or dimmer ones. */
    struct Ink
    {
        int first = -1, last = -1, peak = 0;
        double height = 0; // rows of ink, a dim row counting as part of one
        juce::String profile; // each row's brightest pixel, for the failure message
    };

    Ink ink (juce::Rectangle<int> area) const
    {
        return inkOf (area, [this] (int x, int y)
                      { return brightness (image.getPixelAt (x, y)); });
    }

    /** The ink of what differs between two shots of the same screen. */
    static Ink inkOfDifference (const Shot& a, const Shot& b, juce::Rectangle<int> area)
    {
        return a.inkOf (area, [&] (int x, int y)
                        {
                            const auto p = a.image.getPixelAt (x, y), q = b.image.getPixelAt (x, y);
                            return juce::jmax (std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue())); });
    }

    template <typename Value>
    Ink inkOf (juce::Rectangle<int> area, Value value) const
    {
        area = area.getIntersection (image.getBounds());
        std::vector<int> rowPeaks;

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            int rowPeak = 0;

            for (int x = area.getX(); x < area.getRight(); ++x)
                rowPeak = juce::jmax (rowPeak, value (x, y));

            rowPeaks.push_back (rowPeak);
        }

        Ink result;

        for (auto p : rowPeaks)
            result.peak = juce::jmax (result.peak, p);

        // The mean of the three brightest rows: a line of text has at least three rows at full
        // strength, and one row a little brighter than the rest must not dim all the others.
        auto sorted = rowPeaks;
        std::sort (sorted.begin(), sorted.end(), std::greater<>());
        const auto full = sorted.size() < 3 ? static_cast<double> (result.peak) : (sorted[0] + sorted[1] + sorted[2]) / 3.0;

        for (size_t i = 0; i < rowPeaks.size(); ++i)
        {
            result.profile << (i == 0 ? "" : " ") << rowPeaks[i];

            if (result.peak >= 24 && rowPeaks[i] * 10 >= result.peak)
            {
                result.height += std::min (1.0, rowPeaks[i] / full);
                result.last = area.getY() + static_cast<int> (i);

                if (result.first < 0)
                    result.first = result.last;
            }
        }

        return result;
    }
};

juce::Point<int> pageOrigin (PageDriver& f)
{
    return EditorTestAccess::getWebView (*f.editor)->getScreenPosition() - f.editor->getScreenPosition();
}

/** The mean level (0..255, the three channels together) of each of `bands` horizontal bands of
    `area`, top to bottom. */
std::vector<double> bandLevels (const Shot& shot, juce::Rectangle<int> area, int bands)
{
    area = area.getIntersection (shot.image.getBounds());
    std::vector<double> levels;

    for (int band = 0; band < bands; ++band)
    {
        const auto top = area.getY() + area.getHeight() * band / bands;
        const auto bottom = area.getY() + area.getHeight() * (band + 1) / bands;
        double sum = 0;

        for (int y = top; y < bottom; ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = shot.image.getPixelAt (x, y);
                sum += (c.getRed() + c.getGreen() + c.getBlue()) / 3.0;
            }

        levels.push_back (sum / juce::jmax (1, (bottom - top) * area.getWidth()));
    }

    return levels;
}

/** Keeps a shot as look-<name>.png beside the other screenshots, for people to look at. */
void keepForPeople (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (KALMOR_ARTEFACTS_DIR).getChildFile ("look-" + name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

/** A shot of the editor's window once the page has painted everything the test changed in it
    (and its transitions, `settleMs` long, have run): the test sets a marker in the page's top
    left corner to a new colour and waits until the screen shows it. One named is kept. */
Shot takeShot (PageDriver& f, const juce::String& name = {}, int settleMs = 320)
{
    static int frame = 0;
    ++frame;
    const auto mark = juce::Colour (static_cast<juce::uint8> (40 + (frame * 53) % 200), 200, static_cast<juce::uint8> (255 - (frame * 29) % 200));
    waitRealTime (settleMs);
    f.probe ("(function () { var m = document.getElementById('look-frame-mark'); if (!m) { m = document.createElement('div'); m.id = 'look-frame-mark';"
             " m.style.cssText = 'position:fixed;left:0;top:0;width:4px;height:4px;z-index:2147483647;pointer-events:none'; document.body.appendChild(m); }"
             " m.style.background = '#"
             + mark.toDisplayString (false) + "'; return true; })()");

    Shot shot;
    shot.onDesktop = f.editor->getScreenPosition();
    shot.origin = pageOrigin (f);
    const auto markAt = shot.origin + juce::Point<int> (2, 2);
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (stepTimeoutMs);
    juce::String error;

    do
    {
        shot.image = captureRootWindow (error, f.editor->getScreenBounds());

        if (shot.image.isValid() && shot.image.getPixelAt (markAt.x, markAt.y) == mark)
            break;

        waitRealTime (40);
    } while (juce::Time::getMillisecondCounter() < end);

    EXPECT_TRUE (shot.image.isValid()) << error;
    EXPECT_EQ (shot.image.getPixelAt (markAt.x, markAt.y).toDisplayString (false), mark.toDisplayString (false)) << "the page did not paint in time";

    if (shot.image.isValid() && name.isNotEmpty())
        keepForPeople (shot.image, name);

    return shot;
}

/** Lays, for each element, a copy of its text in the same face, size and colour, on the page's
    ground in its top left corner, clear of any box or panel: how that text's ink looks in this
    engine. "show" lays the copies and answers both boxes of each; "hide" hides the elements and
    the copies' text, so the difference of a shot before and after is the ink of each alone;
    "clear" removes the copies and shows the elements again. */
juce::var textReferences (PageDriver& f, const juce::StringArray& selectors, const juce::String& phase)
{
    return f.probe ("(function (selectors, phase) {"
                    " var refs = document.querySelectorAll('.look-reference');"
                    " if (phase === 'hide') { selectors.forEach(function (s) { document.querySelector(s).style.visibility = 'hidden'; });"
                    "   refs.forEach(function (r) { r.style.color = 'transparent'; }); return refs.length; }"
                    " refs.forEach(function (r) { r.remove(); });"
                    " selectors.forEach(function (s) { document.querySelector(s).style.visibility = ''; });"
                    " if (phase === 'clear') return selectors.length;"
                    " return selectors.map(function (s, i) {"
                    "   var e = document.querySelector(s), c = getComputedStyle(e), ref = document.createElement('div');"
                    "   ref.className = 'look-reference'; ref.textContent = e.textContent || '-';"
                    "   ref.style.cssText = 'position:fixed;z-index:2147483647;left:4px;top:' + (4 + 34 * i) + 'px;padding:8px;background:#0a0a0a;white-space:nowrap;line-height:normal';"
                    "   ['fontFamily', 'fontSize', 'fontStyle', 'fontWeight', 'letterSpacing', 'textTransform', 'color', 'opacity'].forEach(function (k) { ref.style[k] = c[k]; });"
                    "   document.body.appendChild(ref);"
                    "   var range = document.createRange(); range.selectNodeContents(e);"
                    "   var a = e.textContent ? range.getBoundingClientRect() : e.getBoundingClientRect(), b = ref.getBoundingClientRect();"
                    "   return [a.left, a.top, a.width, a.height, b.left, b.top, b.width, b.height];"
                    " }); })("
                    + juce::JSON::toString (juce::var (selectors)) + ", '" + phase + "')");
}

/** The ink of each element as it shows on the screen, and of its text laid clear. */
struct MeasuredInk
{
    Shot::Ink shown, clear;
};

std::vector<MeasuredInk> measureInk (PageDriver& f, const juce::StringArray& selectors, const juce::String& name)
{
    const auto boxes = textReferences (f, selectors, "show");
    EXPECT_TRUE (boxes.isArray() && boxes.size() == selectors.size()) << boxes.toString();
    const auto shown = takeShot (f, name);
    EXPECT_TRUE (textReferences (f, selectors, "hide").equals (selectors.size()));
    const auto hidden = takeShot (f, {}, 0);
    textReferences (f, selectors, "clear");

    std::vector<MeasuredInk> measured;

    for (int i = 0; boxes.isArray() && i < juce::jmin (boxes.size(), selectors.size()); ++i)
    {
        const auto& b = boxes[i];
        const PageBox element { b[0], b[1], b[2], b[3], true };
        const PageBox reference { b[4], b[5], b[6], b[7], true };
        measured.push_back ({ Shot::inkOfDifference (shown, hidden, shown.inShot (element, 2)),
                              Shot::inkOfDifference (shown, hidden, shown.inShot (reference)) });
    }

    return measured;
}

/** Each line of text shows whole: its ink is as tall as that of the same text laid clear of
    everything (a line cut at its foot, or half under a panel, loses rows). Anti-aliased edges
    differ with the line's sub-pixel place, hence the tolerance of half a row. */
void expectWholeText (PageDriver& f, const juce::StringArray& selectors, const juce::String& name)
{
    const auto measured = measureInk (f, selectors, name);
    ASSERT_EQ (measured.size(), static_cast<size_t> (selectors.size()));

    for (int i = 0; i < selectors.size(); ++i)
    {
        const auto& [shown, clear] = measured[static_cast<size_t> (i)];
        ASSERT_GT (clear.height, 3.0) << selectors[i] << ": the text laid clear shows no ink; row peaks " << clear.profile;
        EXPECT_GE (shown.height, clear.height - 0.5) << selectors[i] << " shows ink " << shown.height << " rows tall where its text laid clear shows "
                                                     << clear.height << "; row peaks " << shown.profile << " against " << clear.profile;
    }
}

/** Real pointer and key events through the X server: what the web view takes from the user,
    where the page's own events are not enough (a select opens its list only for a trusted
    click). `click` presses and releases the left button at `at`; without it the pointer only
    moves there. */
void pointerTo (juce::Point<int> at, bool click)
{
    const std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);
    ASSERT_NE (display, nullptr);
    XTestFakeMotionEvent (display.get(), -1, at.x, at.y, CurrentTime);

    if (click)
    {
        XTestFakeButtonEvent (display.get(), 1, True, CurrentTime);
        XTestFakeButtonEvent (display.get(), 1, False, 30);
    }

    XSync (display.get(), False);
}

void keyStroke (KeySym key)
{
    const std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);
    ASSERT_NE (display, nullptr);
    const auto code = XKeysymToKeycode (display.get(), key);
    XTestFakeKeyEvent (display.get(), code, True, CurrentTime);
    XTestFakeKeyEvent (display.get(), code, False, 30);
    XSync (display.get(), False);
}

/** The vertical middle of what the Archive's body shows, in a shot whose page origin is `origin`. */
int visibleBodyMiddle (PageDriver& f, juce::Point<int> origin)
{
    const auto middle = f.probe ("(function () { var b = document.getElementById('modalBody'), r = b.getBoundingClientRect();"
                                 " return r.top + b.clientTop + b.clientHeight / 2; })()");
    return origin.y + juce::roundToInt (static_cast<double> (middle));
}
} // namespace

TEST (PageLook, TheMainViewTheFilePlayerTheArchiveAndItsMapsShowWholeInTheWebView)
{
    installTwoRemnantArchive();
    PageDriver f;
    auto manualClock = std::make_unique<ManualKeeperClock>();
    auto* clock = manualClock.get();
    f.processor = std::make_unique<KalmorAudioProcessor> (std::move (manualClock));
    auto& p = *f.processor;
    ASSERT_TRUE (p.isVelthar());
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    f.open();

    ASSERT_EQ (f.waitUntilReady(), "");
    ASSERT_TRUE (f.pageShows ("document.body.classList.contains('velthar-mode') && document.fonts.status === 'loaded'"));
    ASSERT_EQ (f.editor->getWidth(), 980); // one CSS pixel per screen pixel below
    ASSERT_EQ (f.press ("#initiationSkipBtn"), "pressed");

    // The empty file player: both lines of the load button whole.
    expectWholeText (f, { "#veltharName", "#veltharMeta" }, "file-player-empty");

    // A loaded file: its name whole.
    const auto take = testFolder().getChildFile ("take.wav");
    ASSERT_TRUE (writeFixture (take, 2, 48000.0, 4800));
    ASSERT_TRUE (p.getVeltharPlayer().load (take, "Quiet Jaguar Take.wav"));
    ASSERT_TRUE (f.pageShows ("document.getElementById('veltharName').textContent === 'Quiet Jaguar Take.wav'"));
    expectWholeText (f, { "#veltharName" }, "file-player-loaded");

    // A Fragment, offered with the pointer resting on the Offer glyph, and preserved: the
    // result word under the glyph shows above the file player. The page holds its result
    // ritual for the test's whole look instead of its usual 1.9 s; the shots wait until the
    // sweep, the Keeper's flash and the waveform's seal have run their course, so two shots in a
    // row differ only by what the test hides.
    ASSERT_EQ (f.press ("#fractureBtn .ritual-glyph"), "pressed");
    ASSERT_TRUE (f.pageShows ("document.getElementById('offerBtn').classList.contains('enabled')"));

    // The Keeper's body is shown as a picture of itself once drawn: with a live Fragment the
    // picture must look like the body the web view draws, band by band (the waveform and the
    // scope, which move, are hidden in both shots). A picture that passed the body through its
    // glow filter came out up to 7 levels brighter under the eye.
    ASSERT_TRUE (f.pageShows ("document.getElementById('keeperSvg').classList.contains('liminal') && !keeperBody.timer"
                              " && keeperBody.key !== '' && keeperBody.key === keeperBody.wanted"
                              " && document.querySelector('.keeper-body-picture').classList.contains('drawn')"));
    f.probe ("(function () { var s = document.createElement('style'); s.id = 'look-still'; s.textContent = '.wave-area, .keeper-grains { visibility: hidden !important; }';"
             " document.head.appendChild(s); return true; })()");
    const auto figure = pageBox (f, "#keeperSvg");
    ASSERT_TRUE (figure.found);
    const auto pictured = takeShot (f, "keeper-picture", 700);
    f.probe ("(function () { var s = document.createElement('style'); s.id = 'look-body'; s.textContent = '.keeper-body-picture { display: none !important; }"
             " .keeper-svg .keeper-body { visibility: visible !important; }'; document.head.appendChild(s); return true; })()");
    const auto drawn = takeShot (f, "keeper-body", 700);
    const auto pictureBands = bandLevels (pictured, pictured.inShot (figure), 6);
    const auto bodyBands = bandLevels (drawn, drawn.inShot (figure), 6);

    for (size_t band = 0; band < bodyBands.size(); ++band)
        EXPECT_NEAR (pictureBands[band], bodyBands[band], 1.0) << "band " << band << " of the Keeper's box";

    // Something of the body shows in the middle bands: the comparison is of a drawn figure.
    EXPECT_GT (bodyBands[2], bodyBands[0] + 4.0);
    f.probe ("document.getElementById('look-still').remove(), document.getElementById('look-body').remove(), true");
    waitRealTime (300); // the page ignores a second press this soon after the last one
    f.probe ("RESULT_RITUAL_MS = 600000");
    f.probe ("document.getElementById('offerGlyph').dispatchEvent(new PointerEvent('pointerenter', { pointerType: 'mouse' }))");
    ASSERT_TRUE (f.pageShows ("document.getElementById('offerBtn').classList.contains('ritual-hover')"));

    for (juce::int64 seed = 1;; ++seed)
        if (juce::Random (seed).nextFloat() < 0.05f)
        {
            KalmorProcessorTestAccess::keeper (p).getRandom().setSeed (seed);
            break;
        }

    ASSERT_EQ (f.press ("#offerGlyph"), "pressed");
    ASSERT_TRUE (pumpUntil ([&]
                            { return p.getKeeperState() == KeeperState::deciding; },
                            stepTimeoutMs));
    clock->advanceBy (KalmorAudioProcessor::offerDecisionDelay);
    ASSERT_TRUE (f.pageShows ("document.getElementById('offerLabel').textContent === 'Preserved'"
                              " && document.getElementById('offerBtn').classList.contains('ritual-hover')"));
    waitRealTime (1900);
    expectWholeText (f, { "#offerLabel" }, "main-result");

    // The Archive's list: the vessel selector is the page's own dark control.
    ASSERT_EQ (f.press ("#archiveBtn .ritual-glyph"), "pressed");
    ASSERT_TRUE (f.pageShows ("document.getElementById('overlay').classList.contains('open') && document.querySelector('#remnantList .r-vessel')"));
    {
        const auto shot = takeShot (f, "archive-list", 450);
        const auto select = shot.inShot (pageBox (f, "#remnantList .r-vessel"));
        ASSERT_GT (select.getWidth(), 20);

        // Its ground, above and below the centred text, and its arrow at the right end.
        auto brightest = select.getTopLeft() + juce::Point<int> (3, 3);

        for (const auto y : { select.getY() + 3, select.getBottom() - 4 })
            for (auto x = select.getX() + 3; x < select.getRight() - 3; ++x)
                if (Shot::brightness (shot.image.getPixelAt (x, y)) > Shot::brightness (shot.image.getPixelAt (brightest.x, brightest.y)))
                    brightest = { x, y };

        EXPECT_LT (Shot::brightness (shot.image.getPixelAt (brightest.x, brightest.y)), 60)
            << "the vessel selector's ground at (" << brightest.x - select.getX() << ", " << brightest.y - select.getY() << ") is "
            << shot.image.getPixelAt (brightest.x, brightest.y).toDisplayString (false);
        EXPECT_GE (shot.ink (select.withLeft (select.getRight() - 16).reduced (1)).peak, 80) << "no arrow at the selector's right end";

        // Its list of options, which the web view leaves to GTK: dark as well. Under the
        // selector, where the list opens, most of the ground must change and stay dark.
        const auto under = juce::Rectangle<int> (select.getX() + 2, select.getBottom() + 24, 40, 60);
        pointerTo (select.getCentre() + shot.onDesktop, true);
        const auto area = under.getWidth() * under.getHeight();
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (stepTimeoutMs);
        int changed = 0, light = 0;

        // The list is GTK's own window: wait until it covers the place under the selector.
        do
        {
            waitRealTime (100);
            juce::String error;
            const auto open = captureRootWindow (error, f.editor->getScreenBounds());
            ASSERT_TRUE (open.isValid()) << error;
            changed = light = 0;

            for (auto y = under.getY(); y < under.getBottom(); ++y)
                for (auto x = under.getX(); x < under.getRight(); ++x)
                {
                    const auto before = shot.image.getPixelAt (x, y), after = open.getPixelAt (x, y);
                    changed += std::abs (Shot::brightness (before) - Shot::brightness (after)) > 12 ? 1 : 0;
                    light += Shot::brightness (after) >= 150 ? 1 : 0;
                }

            if (changed * 2 > area)
                keepForPeople (open, "archive-vessel-list");
        } while (changed * 2 <= area && juce::Time::getMillisecondCounter() < end);

        keyStroke (XK_Escape);
        pointerTo ({ 0, 0 }, false); // off the editor, so nothing in the maps below is hovered

        EXPECT_GT (changed * 2, area) << "the list of options did not open under the selector";
        EXPECT_LT (light * 5, area) << light << " of " << area << " pixels of the list of options are light";
    }

    // Escape closed the list and left the Archive open.
    f.probe ("document.activeElement && document.activeElement.blur()");
    ASSERT_TRUE (f.pageShows ("document.getElementById('overlay').classList.contains('open')"));

    // The maps: each fills the body's visible height, no more; the words at its foot show
    // whole, and its middle is the body's middle.
    struct MapCase
    {
        const char* view;
        const char* footText; // a word at the map's foot, or null
        const char* middleMark; // what sits at the map's middle, or null
    };

    const MapCase maps[] = {
        { "heatmap", "#archiveHeatmap .heatmap-axis-x", "#archiveHeatmap .heatmap-cross" },
        { "constellation", nullptr, "#constellationMap .archive-map-point.selected" },
        { "engine", "#archiveEngine .engine-axis-bottom", nullptr },
        { "lineage", nullptr, "#lineageEmpty" },
    };

    ASSERT_TRUE (f.probe ("selectArchiveRemnant(0), selectedRemnantIndex").equals (0));

    for (const auto& map : maps)
    {
        SCOPED_TRACE (map.view);
        f.probe ("switchArchiveView('" + juce::String (map.view) + "')");
        ASSERT_TRUE (f.pageShows ("archiveView === '" + juce::String (map.view) + "' && !document.getElementById('modalBody').classList.contains('archive-view-switching')"));
        if (map.footText != nullptr)
            expectWholeText (f, { map.footText }, juce::String ("archive-") + map.view);

        if (map.middleMark != nullptr)
        {
            const auto measured = measureInk (f, { map.middleMark }, juce::String ("archive-") + map.view);
            ASSERT_EQ (measured.size(), 1u);
            const auto& ink = measured.front().shown;
            ASSERT_GT (ink.height, 3.0) << "row peaks: " << ink.profile;
            EXPECT_NEAR ((ink.first + ink.last) / 2, visibleBodyMiddle (f, pageOrigin (f)), 3) << "row peaks: " << ink.profile;
        }
    }

    EXPECT_EQ (f.probe ("window.__kalmorErrorLog.length").toString(), "0") << f.probe ("JSON.stringify(window.__kalmorErrorLog)").toString();
}
