/*
 * Checks the natively painted interface at two levels. The first tests build a whole editor,
 * either with no web view or with a recorded one, change the Keeper or the processor, refresh, and
 * then read controls and snapshot pixels. The later ones drive KalmorFacePainter directly with
 * hand-made states and compare images pixel by pixel. Where nothing pumps the message loop, a
 * change shows only after an explicit refreshNativeControls(); tests of clicks, delayed ends or a
 * lost web view pump it themselves.
 */
#include "EditorTestAccess.h"
#include "EditorTestSupport.h"
#include "editor/WebHostProcess.h"
#include "native/KalmorFaceLayout.h"
#include "processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** An editor whose web view could not be started: the painted face is the interface.
    Nothing pumps the message loop, so its timer stays still. */
struct FaceEditor
{
    // The default factory returns a null port, which leaves the editor without a web view. The
    // scoped factory is set up in the initialiser list, so it is already in force when the body
    // calls createEditor().
    explicit FaceEditor (KalmorWebViewComponent::PortFactory factory = [] (const KalmorWebViewComponent::Options&)
                         { return std::unique_ptr<WebViewPort>(); })
        : scopedFactory (std::move (factory))
    {
        processor = std::make_unique<KalmorAudioProcessor>();
        editor.reset (dynamic_cast<KalmorAudioProcessorEditor*> (processor->createEditor()));
    }

    ~FaceEditor()
    {
        // The editor works on the processor, so it goes first. The scoped factory is declared
        // before both and is destroyed after them.
        editor.reset();
        processor.reset();
    }

    KalmorWebViewComponent::ScopedPortFactory scopedFactory;
    std::unique_ptr<KalmorAudioProcessor> processor;
    std::unique_ptr<KalmorAudioProcessorEditor> editor;
};

// Slots 0 to 3 are erosion, scatter, veil and mirror, the same order as the engine indices. With
// the values used below, erosion 5 reads as TRACE and veil 60 as HIGH.
Fragment fragmentWith (float erosion, float scatter, float veil, float mirror)
{
    Fragment f;
    f[0] = erosion;
    f[1] = scatter;
    f[2] = veil;
    f[3] = mirror;
    f.valid = true;
    return f;
}

// Gathers eleven controls: three buttons, then a label and a button for each of the four engines.
// The status label is left out because it does not follow the same visibility rule. The pointers
// are borrowed from the editor.
std::vector<juce::Component*> nativeControls (KalmorAudioProcessorEditor& e)
{
    std::vector<juce::Component*> controls { &EditorTestAccess::getFractureButton (e), &EditorTestAccess::getOfferButton (e), &EditorTestAccess::getArchiveButton (e) };

    for (int k = 0; k < 4; ++k)
    {
        controls.push_back (&EditorTestAccess::getEngineLabel (e, k));
        controls.push_back (&EditorTestAccess::getEngineButton (e, k));
    }

    return controls;
}

juce::Image snapshot (KalmorAudioProcessorEditor& e, const juce::String& name)
{
    // At scale 1 one image pixel is one point of the editor, so layout coordinates can be used
    // directly as pixel positions.
    auto image = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    saveSnapshot (image, name);
    return image;
}

::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::uint32 argb)
{
    // The whole ARGB value must match, with no tolerance, so this suits solid lines and fills but
    // not blended or antialiased edges.
    const auto pixel = image.getPixelAt (x, y);

    if (pixel.getARGB() == argb)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << pixel.toDisplayString (true)
                                         << ", expected " << juce::Colour (argb).toDisplayString (true);
}

// Counts pixels whose strongest channel is above half, that is 128 or more of 255. The right and
// bottom edges of the area are excluded. Dark lines such as 0x242424 do not count, while light or
// orange text does.
int brightPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int bright = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.5f)
                ++bright;

    return bright;
}
} // namespace

TEST (NativeFace, WithoutItsHelperTheEditorIsTheCompleteFace)
{
    // A port that is never made, and the real web host pointed at a program that is not there.
    const KalmorWebViewComponent::PortFactory factories[] = {
        [] (const KalmorWebViewComponent::Options&)
        { return std::unique_ptr<WebViewPort>(); },
        [] (const KalmorWebViewComponent::Options&)
        { return std::make_unique<WebHostProcess> (juce::File ("/nonexistent/kalmor-webhost"), juce::File()); },
    };

    for (const auto& factory : factories)
    {
        FaceEditor face (factory);
        auto& e = *face.editor;
        // Looked at straight after construction, with no message loop in between: a web view that
        // fails to start must already be gone by the time createEditor() returns.
        EXPECT_EQ (EditorTestAccess::getWebView (e), nullptr);
        EXPECT_FALSE (EditorTestAccess::getPageCopy (e).exists());

        for (auto* control : nativeControls (e))
            EXPECT_TRUE (control->isVisible()) << control->getName();

        // The status label stays hidden even while the other controls show. Its text and colour
        // are still kept up to date, and other tests read them from it.
        EXPECT_FALSE (EditorTestAccess::getStatusLabel (e).isVisible());

        // The controls were refreshed: the ARCHIVE count and a disabled offer.
        EXPECT_EQ (EditorTestAccess::getArchiveButton (e).getButtonText(), "ARCHIVE  0");
        EXPECT_FALSE (EditorTestAccess::getOfferButton (e).isEnabled());
    }
}

TEST (NativeFace, PixelProbesOfTheFace)
{
    FaceEditor face;
    auto& e = *face.editor;
    auto& p = *face.processor;
    const auto l = KalmorFaceLayout::forSize (e.getWidth(), e.getHeight());
    const auto w = l.w, h = l.h, S = l.side, H = l.header, FT = l.footerTop, C4 = l.column;
    // The pill sits in the left panel's opposite number of the header: its right edge is w - S -
    // 96 + 74, which is 22 pixels left of the right panel's edge.
    const juce::Rectangle<int> pill (w - S - 96, H + 10, 74, 22);

    // Taken before anything changes, because this image also serves below as the reference for the
    // lit pill.
    const auto idle = snapshot (e, "face-idle-100.png");

    struct Probe
    {
        const char* what;
        int x, y;
        juce::uint32 argb;
    };

    // The last column is w - 1 and the last row h - 1, so the outline probes fail if the frame is
    // drawn one pixel too far out and clipped. The other probes sit on straight lines and flat
    // panels, away from corners and text, where the colour is exact.
    const Probe probes[] = {
        { "frame outline, top left", 0, 0, 0xff242424 },
        { "frame outline, right", w - 1, h / 2, 0xff242424 },
        { "frame outline, bottom", w / 2, h - 1, 0xff242424 },
        { "header line", S / 2, H, 0xff242424 },
        { "left panel", 12, h - 20, 0xff080808 },
        { "right panel", w - 12, h - 20, 0xff080808 },
        { "right panel edge", w - S, h - 20, 0xff242424 },
        { "footer line", S + 5, FT - 9, 0xff242424 },
        { "first footer divider", S + C4, h - 5, 0xff242424 },
        { "third footer divider", S + 3 * C4, h - 5, 0xff242424 },
        { "pill outline without signal", pill.getX(), pill.getCentreY(), 0xff383838 },
    };

    for (const auto& probe : probes)
        EXPECT_TRUE (pixelIs (idle, probe.x, probe.y, probe.argb)) << probe.what;

    // The title holds drawn text (an unknown font family would leave it empty).
    EXPECT_GT (brightPixels (idle, { 28, 0, 230, H }), 40);

    // A live Fragment lights the pill: an orange outline around a green-tinted fill.
    KeeperTestAccess::makeLive (KalmorProcessorTestAccess::keeper (p), fragmentWith (5.0f, 40.0f, 60.0f, 100.0f));
    // Engine 1 is the second column, so the muted look is expected one column width to the right
    // of S.
    p.setEngineMuted (1, true);
    // No timer runs here, so without this call the snapshot could still show the state from before
    // the Fragment and the mute.
    e.refreshNativeControls();
    const auto live = snapshot (e, "face-live-muted-100.png");

    EXPECT_TRUE (pixelIs (live, pill.getX(), pill.getCentreY(), 0xffe06a1e));
    // Three pixels in from the corner is past the outline and inside the fill. The tint is judged
    // by how far green exceeds red, not by an exact colour, and the idle image at the same spot
    // must be neutral.
    const auto inside = live.getPixelAt (pill.getX() + 3, pill.getY() + 3);
    const auto insideIdle = idle.getPixelAt (pill.getX() + 3, pill.getY() + 3);
    EXPECT_GT (inside.getGreen(), inside.getRed() + 4) << inside.toDisplayString (true);
    EXPECT_NEAR (insideIdle.getGreen(), insideIdle.getRed(), 2) << insideIdle.toDisplayString (true);

    // Scatter is muted: its footer column is tinted red, its neighbour is not, and it has its dot.
    const auto muted = live.getPixelAt (S + C4 + 3, FT - 5);
    // The same offset one column to the left, so that the mute tint is the only expected
    // difference between the two samples.
    const auto open = live.getPixelAt (S + 3, FT - 5);
    EXPECT_GT (muted.getRed(), open.getRed() + 30) << muted.toDisplayString (true);
    EXPECT_EQ (open.getRed(), open.getGreen());
    // An eighth of the centre width is half of one of the four columns, so this x is the middle of
    // the second column.
    EXPECT_TRUE (pixelIs (live, S + C4 + l.centreWidth / 8, FT - 2, 0xffcc2a1a));

    // A result replaces the status text with the italic result word.
    e.handleOfferResolved (true);
    const auto result = snapshot (e, "face-preserved-100.png");
    // The limit of 40 only asks that a word is there; the exact count depends on how the font is
    // rasterised.
    EXPECT_GT (brightPixels (result, { S, FT - 79, l.centreWidth, 42 }), 40);

    // The display's own delayed end, so nothing of it outlives the test.
    EXPECT_TRUE (pumpUntil ([&e]
                            { return ! EditorTestAccess::isResultShowing (e); },
                            5000));
}

TEST (NativeFace, WhileAWebViewExistsTheControlsStayHiddenAndTheFaceShowsUntilReady)
{
    RecordedEditor recorded;
    auto& e = *recorded.editor;
    // An assertion and not an expectation, because the next line dereferences the pointer.
    ASSERT_NE (EditorTestAccess::getWebView (e), nullptr);
    EXPECT_FALSE (EditorTestAccess::getWebView (e)->isVisible());

    // An explicit request to show the controls must have no effect as long as a web view exists,
    // even one that is still hidden.
    e.setNativeControlsVisible (true);

    for (auto* control : nativeControls (e))
        EXPECT_FALSE (control->isVisible());

    // The hidden web view leaves the painted face in view.
    const auto loading = snapshot (e, "face-loading-100.png");
    EXPECT_TRUE (pixelIs (loading, 0, 0, 0xff242424));
    EXPECT_GT (brightPixels (loading, { 28, 0, 230, 60 }), 40);

    // The juce::String is spelled out because a bare literal converts equally well to juce::var,
    // which would make the call to send() ambiguous.
    recorded.send (juce::String ("{\"action\":\"ready\"}"));
    EXPECT_TRUE (EditorTestAccess::getWebView (e)->isVisible());

    for (auto* control : nativeControls (e))
        EXPECT_FALSE (control->isVisible());

    // The helper ended: the face takes over with its controls.
    ASSERT_NE (recorded.log->listener, nullptr);
    // The web view is not expected to be gone when this call returns. The removal may need the
    // message loop, so the wait below allows it up to two seconds.
    recorded.log->listener->webViewLost();
    EXPECT_TRUE (pumpUntil ([&e]
                            { return EditorTestAccess::getWebView (e) == nullptr; },
                            2000));

    for (auto* control : nativeControls (e))
        EXPECT_TRUE (control->isVisible());
}

TEST (NativeFace, ControlsLayoutAtEachScale)
{
    FaceEditor face;
    auto& e = *face.editor;

    using R = juce::Rectangle<int>;

    struct Case
    {
        // A function rather than a stored rectangle, because the bounds have to be read again
        // after each change of scale.
        std::function<R (KalmorAudioProcessorEditor&)> control;
        const char* what;
        R at75, at100, at200;
    };

    auto engineLabel = [] (int k)
    { return [k] (KalmorAudioProcessorEditor& ed)
      { return EditorTestAccess::getEngineLabel (ed, k).getBounds(); }; };
    auto engineButton = [] (int k)
    { return [k] (KalmorAudioProcessorEditor& ed)
      { return EditorTestAccess::getEngineButton (ed, k).getBounds(); }; };

    // Heights stay fixed while widths and positions follow the window. At 100 % the side panel is
    // 196 wide, so its buttons are 196 - 52 = 144 wide, and ARCHIVE starts at 980 - 196 + 26 =
    // 810. Engine columns are 588 / 4 = 147 wide, so the MIRROR label starts at 196 + 3 * 147 =
    // 637. An engine button is inset by 10 on both sides: Veil starts at 196 + 2 * 147 + 10 = 500
    // and is 127 wide.
    const Case cases[] = {
        { [] (auto& ed)
          { return EditorTestAccess::getFractureButton (ed).getBounds(); },
          "FRACTURE",
          { 26, 83, 138, 62 },
          { 26, 135, 144, 62 },
          { 26, 344, 238, 62 } },
        { [] (auto& ed)
          { return EditorTestAccess::getOfferButton (ed).getBounds(); },
          "offer",
          { 26, 165, 138, 52 },
          { 26, 217, 144, 52 },
          { 26, 426, 238, 52 } },
        { [] (auto& ed)
          { return EditorTestAccess::getArchiveButton (ed).getBounds(); },
          "ARCHIVE",
          { 571, 122, 138, 62 },
          { 810, 174, 144, 62 },
          { 1696, 383, 238, 62 } },
        { [] (auto& ed)
          { return EditorTestAccess::getStatusLabel (ed).getBounds(); },
          "status",
          { 190, 222, 355, 24 },
          { 196, 321, 588, 24 },
          { 290, 725, 1380, 24 } },
        { engineLabel (0), "EROSION label", { 190, 261, 88, 14 }, { 196, 360, 147, 14 }, { 290, 764, 345, 14 } },
        { engineLabel (3), "MIRROR label", { 454, 261, 88, 14 }, { 637, 360, 147, 14 }, { 1325, 764, 345, 14 } },
        { engineButton (0), "Erosion button", { 200, 282, 68, 19 }, { 206, 381, 127, 19 }, { 300, 785, 325, 19 } },
        { engineButton (2), "Veil button", { 376, 282, 68, 19 }, { 500, 381, 127, 19 }, { 990, 785, 325, 19 } },
    };

    // One editor goes through all three sizes in turn, so the test also shows that a change of
    // scale lays the controls out again. The sizes are 980 by 420 times the percentage, for
    // example 0.75 * 980 = 735.
    for (const auto& [percent, size] : { std::pair { 75, R (0, 0, 735, 315) }, std::pair { 100, R (0, 0, 980, 420) }, std::pair { 200, R (0, 0, 1960, 840) } })
    {
        e.setUiScale (percent);
        // With another window size all the bounds below would differ, so the test stops here
        // instead of reporting each of them.
        ASSERT_EQ (e.getLocalBounds(), size);

        for (const auto& c : cases)
        {
            const auto expected = percent == 75 ? c.at75 : (percent == 100 ? c.at100 : c.at200);
            EXPECT_EQ (c.control (e), expected) << c.what << " at " << percent << " %";
        }
    }
}

TEST (NativeFace, RefreshFollowsTheKeeper)
{
    struct Case
    {
        const char* what;
        // Runs on a new processor before the refresh, and is the only thing that differs between
        // the cases apart from what they expect.
        std::function<void (KalmorAudioProcessor&)> setUp;
        const char* status;
        juce::uint32 statusColour;
        bool offerEnabled;
        const char* offerText;
        juce::uint32 offerColour;
        bool fractureEnabled;
        const char* erosionText; // engine 0, unmuted
        juce::uint32 erosionColour;
        const char* veilText; // engine 2, muted in every case
        juce::uint32 veilColour;
    };

    // Leaves the Keeper in the state shown as LIMINAL with a valid Fragment; the Archive and
    // deciding cases start from it and change one thing more.
    const auto live = [] (KalmorAudioProcessor& p)
    { KeeperTestAccess::makeLive (KalmorProcessorTestAccess::keeper (p), fragmentWith (5.0f, 40.0f, 60.0f, 100.0f)); };
    // These are UTF-8 bytes, so the comparisons below go through juce::String::fromUTF8; the plain
    // const char* constructor is meant for ASCII.
    const char* dash = "\xe2\x80\x94";

    // Colours are ARGB with alpha first: 0x4ce8a030 is an orange at 76 of 255, about 30 %, the
    // dimmed look of a muted engine. The last row casts 7 to KeeperState and expects exactly what
    // the idle row does, so a state the editor does not know falls back to the idle look.
    const Case cases[] = {
        { "idle, no Fragment", [] (auto&) {}, "WAITING", 0xff606060, false, "offer", 0xff383838, true, dash, 0xff383838, dash, 0xff383838 },
        { "fracturing", [] (auto& p)
          { KeeperTestAccess::setState (KalmorProcessorTestAccess::keeper (p), KeeperState::fracturing); },
          "FRACTURING",
          0xffe06a1e,
          false,
          "offer",
          0xff383838,
          false,
          dash,
          0xff383838,
          dash,
          0xff383838 },
        { "liminal, offerable", live, "LIMINAL", 0xff909090, true, "offer", 0xff909090, true, "TRACE", 0xff606060, "HIGH", 0x4ce8a030 },
        { "liminal, from the Archive", [live] (auto& p)
          {
              live (p);
              // Only this flag differs from the offerable case. It disables the offer, yet the
              // button keeps the text and colour of an enabled one.
              KeeperTestAccess::fromArchive (KalmorProcessorTestAccess::keeper (p)) = true; },
          "LIMINAL",
          0xff909090,
          false,
          "offer",
          0xff909090,
          true,
          "TRACE",
          0xff606060,
          "HIGH",
          0x4ce8a030 },
        { "deciding", [live] (auto& p)
          {
              live (p);
              // Set after live, which would otherwise leave the Keeper liminal.
              KeeperTestAccess::setState (KalmorProcessorTestAccess::keeper (p), KeeperState::deciding); },
          "THE KEEPER CONSIDERS",
          0xffcc2a1a,
          false,
          "...",
          0xffcc2a1a,
          false,
          "TRACE",
          0xff606060,
          "HIGH",
          0x4ce8a030 },
        { "unknown state", [] (auto& p)
          { KeeperTestAccess::setState (KalmorProcessorTestAccess::keeper (p), static_cast<KeeperState> (7)); },
          "WAITING",
          0xff606060,
          false,
          "offer",
          0xff383838,
          true,
          dash,
          0xff383838,
          dash,
          0xff383838 },
    };

    for (const auto& c : cases)
    {
        // A new processor and editor for each case, so that no text, colour or toggle is left over
        // from the one before.
        FaceEditor face;
        auto& e = *face.editor;
        auto& p = *face.processor;
        p.setEngineMuted (2, true);
        c.setUp (p);
        e.refreshNativeControls();

        EXPECT_EQ (EditorTestAccess::getStatusLabel (e).getText(), c.status) << c.what;
        EXPECT_EQ (EditorTestAccess::getStatusLabel (e).findColour (juce::Label::textColourId).getARGB(), c.statusColour) << c.what;
        EXPECT_EQ (EditorTestAccess::getOfferButton (e).isEnabled(), c.offerEnabled) << c.what;
        EXPECT_EQ (EditorTestAccess::getOfferButton (e).getButtonText(), c.offerText) << c.what;
        EXPECT_EQ (EditorTestAccess::getOfferButton (e).findColour (juce::TextButton::textColourOffId).getARGB(), c.offerColour) << c.what;
        EXPECT_EQ (EditorTestAccess::getFractureButton (e).isEnabled(), c.fractureEnabled) << c.what;

        auto& erosion = EditorTestAccess::getEngineButton (e, 0);
        EXPECT_EQ (erosion.getButtonText(), juce::String::fromUTF8 (c.erosionText)) << c.what;
        EXPECT_EQ (erosion.findColour (juce::TextButton::textColourOffId).getARGB(), c.erosionColour) << c.what;
        EXPECT_FALSE (erosion.getToggleState()) << c.what;

        auto& veil = EditorTestAccess::getEngineButton (e, 2);
        EXPECT_EQ (veil.getButtonText(), juce::String::fromUTF8 (c.veilText)) << c.what;
        // A muted engine's button is toggled on, so its visible text colour is the one under
        // textColourOnId, not the textColourOffId read for Erosion.
        EXPECT_EQ (veil.findColour (juce::TextButton::textColourOnId).getARGB(), c.veilColour) << c.what;
        EXPECT_TRUE (veil.getToggleState()) << c.what;
        // A muted engine has to stay clickable, or it could not be unmuted; this holds without a
        // Fragment as well.
        EXPECT_TRUE (veil.isEnabled()) << c.what;

        // Still 0 in the Archive case too: marking the Fragment as coming from there stores no
        // Remnant.
        EXPECT_EQ (EditorTestAccess::getArchiveButton (e).getButtonText(), "ARCHIVE  0") << c.what;
    }
}

TEST (NativeFace, ResultHoldKeepsItsTextsUntilItEnds)
{
    FaceEditor face;
    auto& e = *face.editor;
    auto& p = *face.processor;
    KeeperTestAccess::makeLive (KalmorProcessorTestAccess::keeper (p), fragmentWith (5.0f, 40.0f, 60.0f, 100.0f));

    // The second result arrives while the first is still showing and must replace its texts at
    // once.
    for (const auto preserved : { true, false })
    {
        e.handleOfferResolved (preserved);
        // The Keeper is liminal, so without the hold this refresh would write LIMINAL and "offer"
        // over the result.
        e.refreshNativeControls();

        EXPECT_EQ (EditorTestAccess::getStatusLabel (e).getText(), preserved ? "PRESERVED" : "LOST");
        EXPECT_EQ (EditorTestAccess::getOfferButton (e).getButtonText(), preserved ? "preserved" : "lost");
        EXPECT_EQ (EditorTestAccess::getOfferButton (e).findColour (juce::TextButton::textColourOffId).getARGB(), preserved ? 0xffe8a030 : 0xffcc2a1a);
    }

    // Has to come after both results and use a delay no shorter than theirs. Only then does its
    // running prove that both of their delayed ends have run.
    const auto bothClearsRan = markDelayedCalls (2300);

    // The display ends by itself, 2300 ms after the first result; the refresh takes over again.
    EXPECT_TRUE (pumpUntil ([&e]
                            { return ! EditorTestAccess::isResultShowing (e); },
                            30000));
    // The Keeper is still liminal with its Fragment, so these are the values of the offerable case
    // again.
    EXPECT_EQ (EditorTestAccess::getStatusLabel (e).getText(), "LIMINAL");
    EXPECT_EQ (EditorTestAccess::getOfferButton (e).getButtonText(), "offer");
    EXPECT_EQ (EditorTestAccess::getOfferButton (e).findColour (juce::TextButton::textColourOffId).getARGB(), 0xff909090u);

    // The second result's own end, which finds the display already over; waited for, so
    // nothing of it is left pending when the editor goes.
    EXPECT_TRUE (pumpUntil (bothClearsRan, 30000));
    EXPECT_FALSE (EditorTestAccess::isResultShowing (e));
    EXPECT_EQ (EditorTestAccess::getOfferButton (e).getButtonText(), "offer");
}

TEST (NativeFace, ClicksReachTheProcessor)
{
    FaceEditor face;
    auto& e = *face.editor;
    auto& p = *face.processor;

    // triggerClick() only posts the click, so nothing has happened until the loop below is pumped.
    EditorTestAccess::getFractureButton (e).triggerClick();
    EXPECT_TRUE (pumpUntil ([&p]
                            { return p.getKeeper().getFragment().valid; },
                            2000));

    EditorTestAccess::getEngineButton (e, 3).triggerClick();
    EXPECT_TRUE (pumpUntil ([&p]
                            { return p.isEngineMuted (3); },
                            2000));
    // Read without further pumping: the button must already show the mute at the moment the
    // processor reports it.
    EXPECT_TRUE (EditorTestAccess::getEngineButton (e, 3).getToggleState());

    // The same button again, to show that a click switches the mute and does not merely set it.
    EditorTestAccess::getEngineButton (e, 3).triggerClick();
    EXPECT_TRUE (pumpUntil ([&p]
                            { return ! p.isEngineMuted (3); },
                            2000));
    EXPECT_FALSE (EditorTestAccess::getEngineButton (e, 3).getToggleState());
}

TEST (NativeFace, PaintStaysInsideTheWindowAtAnySize)
{
    // The face painted at an offset into a larger image: the margin must stay untouched.
    constexpr int margin = 12;
    // Extreme input for the painter: NaN and infinity among the intensities, all engines muted and
    // a very large tick count. A coordinate or size computed from these must not lead it to draw
    // outside the window.
    KalmorFaceState wild;
    wild.fragmentValid = true;
    wild.intensities = { 100.0f, std::numeric_limits<float>::quiet_NaN(), 100.0f, std::numeric_limits<float>::infinity() };
    wild.muted = { true, true, true, true };
    wild.keeperState = 3;
    wild.animTicks = 1.0e7f;

    KalmorFaceState result;
    result.fragmentValid = true;
    result.intensities = { 100.0f, 100.0f, 100.0f, 100.0f };
    result.resultShowing = true;
    result.resultAnimTicks = 20.0f;
    result.statusLabelText = "LOST";
    result.statusLabelColour = juce::Colour (0xffcc2a1a);

    // The first two sizes leave no room for panels or text. At 0 by 0 the image is just margin, 24
    // by 24, so a single painted pixel among the 576 fails the test.
    for (const auto& size : { juce::Point<int> (0, 0), juce::Point<int> (1, 1), juce::Point<int> (120, 40), juce::Point<int> (735, 315), juce::Point<int> (1960, 840) })
    {
        for (const auto* state : { &wild, &result })
        {
            // Cleared to transparent, so any pixel with alpha above zero was painted. The software
            // image type keeps the pixels in memory, independent of the platform's graphics.
            juce::Image image (juce::Image::ARGB, size.x + 2 * margin, size.y + 2 * margin, true, juce::SoftwareImageType());

            {
                // The inner block ends the Graphics object before the pixels are read, so that all
                // drawing has reached the image.
                juce::Graphics g (image);
                // This moves the origin but sets no clip. Keeping inside the window is therefore
                // left to the painter.
                g.setOrigin (margin, margin);
                KalmorFacePainter().paint (g, KalmorFaceLayout::forSize (size.x, size.y), *state);
            }

            int outside = 0;

            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    if (! juce::Rectangle<int> (margin, margin, size.x, size.y).contains (x, y) && image.getPixelAt (x, y).getAlpha() != 0)
                        ++outside;

            EXPECT_EQ (outside, 0) << size.x << " by " << size.y;

            if (size.x == 1960)
                saveSnapshot (image, state == &wild ? "face-singularity-200.png" : "face-lost-200.png");
        }
    }
}

TEST (NativeFace, FastPaintMatchesTheExactPaint)
{
    // The editor paints the soft glows at a quarter of the resolution and the centre in one
    // fill; the picture must stay the one every step paints at full resolution, to within a
    // few levels, and be the same pixels outside the centre panel.
    KalmorFaceState live;
    live.keeperState = 2;
    live.fragmentValid = true;
    live.intensities = { 35.0f, 62.0f, 48.0f, 81.0f };
    live.muted = { false, true, false, false };
    live.animTicks = 40.0f;

    // Copied from live, so the second engine stays muted here and in lost as well.
    auto singularity = live;
    singularity.keeperState = 3;
    singularity.intensities = { 100.0f, 100.0f, 100.0f, 100.0f };
    singularity.animTicks = 7.0f;

    auto lost = live;
    lost.resultShowing = true;
    lost.resultAnimTicks = 25.0f;
    lost.statusLabelText = "LOST";
    lost.statusLabelColour = juce::Colour (0xffcc2a1a);

    const KalmorFaceState idle;

    struct Case
    {
        const char* what;
        const KalmorFaceState* state;
        int width, height;
    };

    const Case cases[] = {
        { "idle", &idle, 980, 420 },
        { "live", &live, 980, 420 },
        { "singularity", &singularity, 980, 420 },
        { "lost", &lost, 980, 420 },
        { "live at 75 %", &live, 735, 315 },
        { "singularity at 200 %", &singularity, 1960, 840 },
    };

    for (const auto& c : cases)
    {
        const auto layout = KalmorFaceLayout::forSize (c.width, c.height);
        // Each call makes its own painter, so neither quality can reuse something the other one
        // left behind.
        const auto render = [&] (KalmorFacePainter::Quality quality)
        {
            juce::Image image (juce::Image::RGB, c.width, c.height, true, juce::SoftwareImageType());
            juce::Graphics g (image);
            KalmorFacePainter().paint (g, layout, *c.state, quality);
            return image;
        };

        const auto exact = render (KalmorFacePainter::Quality::exact);
        const auto fast = render (KalmorFacePainter::Quality::fast);
        const juce::Image::BitmapData a (exact, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (fast, juce::Image::BitmapData::readOnly);

        int worst = 0;
        double total = 0.0;
        int outsideCentre = 0;
        // Its bottom edge is h - 1, which leaves the outline's last row outside. In a window 420
        // high, row 418 is the last one inside and row 419 must match exactly.
        const juce::Rectangle<int> centre (layout.side, layout.header, layout.centreWidth, layout.h - layout.header - 1);

        for (int y = 0; y < c.height; ++y)
        {
            for (int x = 0; x < c.width; ++x)
            {
                const auto p = a.getPixelColour (x, y), q = b.getPixelColour (x, y);
                // The largest difference among the three channels: (10, 20, 30) against (12, 20,
                // 25) gives 5.
                const auto difference = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue()) });
                worst = std::max (worst, difference);
                total += difference;

                if (difference != 0 && ! centre.contains (x, y))
                    ++outsideCentre;
            }
        }

        // Averaged over the whole window, including the part that must not differ. At 980 by 420
        // the differences have to add up to less than 411600. The limit on the worst pixel catches
        // a local error that this mean would hide.
        const auto mean = total / (static_cast<double> (c.width) * c.height);
        EXPECT_EQ (outsideCentre, 0) << c.what;
        EXPECT_LE (worst, 6) << c.what;
        EXPECT_LT (mean, 1.0) << c.what;
    }
}

TEST (NativeFace, KeptLayersFollowEveryChange)
{
    // One painter paints a run of frames, as the editor's does; each must be the very picture a
    // fresh painter gives, whatever the frame before it left behind. Outside the centre panel
    // (the kept frame, title and subtitle) it must also be the exact painting's pixels.
    KalmorFaceState idle;

    KalmorFaceState live;
    live.keeperState = 2;
    live.fragmentValid = true;
    live.intensities = { 35.0f, 62.0f, 48.0f, 81.0f };
    live.animTicks = 40.0f;

    auto singularity = live; // another subtitle
    singularity.intensities = { 100.0f, 100.0f, 100.0f, 100.0f };

    auto preserved = live; // the sweep from the left
    preserved.resultShowing = true;
    preserved.lastResultPreserved = true;
    preserved.resultAnimTicks = 20.0f;
    preserved.statusLabelText = "PRESERVED";
    preserved.statusLabelColour = juce::Colour (0xffe8a030);

    struct Step
    {
        const char* what;
        const KalmorFaceState* state;
        int width, height;
        float scale; // the context's pixel scale
        juce::Rectangle<int> clip; // empty: the whole window
    };

    // The order matters, since each frame is painted over what the one before left in the kept
    // painter. The doubled scale gives an image of 1960 by 840 pixels, the same as the grown
    // window before it, so pixel size alone cannot tell the two apart. The partial repaint comes
    // just before a full one, where a layer kept only in part would show.
    const Step steps[] = {
        { "idle", &idle, 980, 420, 1.0f, {} },
        { "the subtitle changes", &singularity, 980, 420, 1.0f, {} },
        { "the window grows", &singularity, 1960, 840, 1.0f, {} },
        { "the pixel scale doubles", &live, 980, 420, 2.0f, {} },
        { "back to one pixel a point", &live, 980, 420, 1.0f, {} },
        { "a result sweeps in", &preserved, 980, 420, 1.0f, {} },
        { "the result ends", &live, 980, 420, 1.0f, {} },
        { "a part repainted", &preserved, 980, 420, 1.0f, { 300, 100, 200, 150 } },
        { "the whole again, smaller", &idle, 735, 315, 1.0f, {} },
    };

    const auto render = [] (KalmorFacePainter& painter, const Step& step, KalmorFacePainter::Quality quality)
    {
        // The image is sized in pixels while the layout stays in points: 980 by 420 at scale 2
        // needs 1960 by 840.
        juce::Image image (juce::Image::RGB, juce::roundToInt (static_cast<float> (step.width) * step.scale), juce::roundToInt (static_cast<float> (step.height) * step.scale), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (step.scale));

        // Applied after the transform, so the clip is in points. Pixels outside it stay black in
        // all three images and compare as equal.
        if (! step.clip.isEmpty())
            g.reduceClipRegion (step.clip);

        painter.paint (g, KalmorFaceLayout::forSize (step.width, step.height), *step.state, quality);
        return image;
    };

    // Lives across all the steps, unlike the fresh painter made inside the loop; whatever it keeps
    // between frames is what is being tested.
    KalmorFacePainter kept;

    for (const auto& step : steps)
    {
        KalmorFacePainter fresh;
        const auto again = render (kept, step, KalmorFacePainter::Quality::fast);
        const auto first = render (fresh, step, KalmorFacePainter::Quality::fast);
        const auto exact = render (fresh, step, KalmorFacePainter::Quality::exact);
        const auto layout = KalmorFaceLayout::forSize (step.width, step.height);
        // Scaled from points to pixels to match the bitmaps. At scale 2 the bottom edge of a 420
        // high window is 2 * 419 = 838, so the last two pixel rows count as outside.
        const auto centre = (juce::Rectangle<int> (layout.side, layout.header, layout.centreWidth, layout.h - layout.header - 1).toFloat() * step.scale).toNearestInt();

        const juce::Image::BitmapData a (again, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (first, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData c (exact, juce::Image::BitmapData::readOnly);
        int differentFromFresh = 0, differentFromExact = 0;

        // Uses the bitmap's own size, because at scale 2 it is larger than the step's width and
        // height.
        for (int y = 0; y < a.height; ++y)
        {
            for (int x = 0; x < a.width; ++x)
            {
                const auto pixel = a.getPixelColour (x, y).getARGB();

                if (pixel != b.getPixelColour (x, y).getARGB())
                    ++differentFromFresh;

                // Inside the centre the fast painting may differ from the exact one by a few
                // levels, so there it is held only to the fresh painter's picture.
                if (! centre.contains (x, y) && pixel != c.getPixelColour (x, y).getARGB())
                    ++differentFromExact;
            }
        }

        // Differences are counted and checked once, so a failure names the step instead of
        // printing a line for each pixel.
        EXPECT_EQ (differentFromFresh, 0) << step.what;
        EXPECT_EQ (differentFromExact, 0) << step.what;
    }
}
