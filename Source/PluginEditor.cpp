/*
 * Runs the plug-in window, which has two faces over one processor: a web page fed by scripts, and
 * a painted face with native buttons for when no web view runs. Clicks go to the processor; its
 * callbacks and a 16 ms timer then lead to refreshNativeControls for the painted face and
 * pushState for the page. While resultShowing is set, the native texts are frozen on the last
 * result. Whether webView is null decides which face is live, so it has to be set or cleared
 * before the native controls are shown or hidden.
 */
#include "PluginEditor.h"

#include "BinaryData.h"
#include "archive/EngineIndex.h"
#include "editor/KalmorStateMessage.h"
#include "editor/PrivateFolder.h"
#include "native/KalmorFonts.h"
#include "native/KalmorLevelColour.h"
#include "native/KalmorPalette.h"

namespace
{
// The size at 100 percent: the window opens at it and setUiScale multiplies it.
constexpr int baseWidth = 980;
constexpr int baseHeight = 420;
// How long a result stays up before clearResultDisplay runs, in milliseconds.
constexpr int resultDisplayMs = 2300;

using namespace kalmor::palette;

constexpr float labelTextHeight = 9.0f;
// A muted engine keeps its level name and colour; only the alpha drops to this.
constexpr float mutedAlpha = 0.3f;
const juce::String noLevel = juce::String::fromUTF8 ("\xe2\x80\x94"); // an em dash
} // namespace

// The caller owns the returned editor and deletes it when the window closes.
juce::AudioProcessorEditor* KalmorAudioProcessor::createEditor()
{
    return new KalmorAudioProcessorEditor (*this);
}

//==============================================================================
KalmorAudioProcessorEditor::KalmorAudioProcessorEditor (KalmorAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processor (p)
{
    // Calls resized() at once, while webView is still null and the children are not yet added;
    // their bounds can be set all the same.
    setSize (baseWidth, baseHeight);
    setResizable (false, false);

    // The painted face covers every pixel: nothing behind it needs painting first.
    setOpaque (true);

    // The native face's controls, visible unless a web view exists (createWebView hides them).
    for (auto* button : allButtons())
    {
        // The button only refers to the look-and-feel, which this editor owns, so the destructor
        // detaches it again.
        button->setLookAndFeel (&buttonLookAndFeel);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    fractureButton.setColour (juce::TextButton::textColourOffId, ash);
    fractureButton.onClick = [this]
    { handleFractureClick(); };
    addAndMakeVisible (fractureButton);

    offerButton.setColour (juce::TextButton::textColourOffId, dim);
    // Stays disabled until refreshNativeControls finds canOffer set in a snapshot.
    offerButton.setEnabled (false);
    offerButton.onClick = [this]
    { handleOfferClick(); };
    addAndMakeVisible (offerButton);

    archiveButton.setColour (juce::TextButton::textColourOffId, dim);
    archiveButton.onClick = [this]
    { openArchive(); };
    addAndMakeVisible (archiveButton);

    for (size_t k = 0; k < engineLabels.size(); ++k)
    {
        auto& label = engineLabels[k];
        label.setFont (kalmor::fonts::body (labelTextHeight));
        label.setColour (juce::Label::textColourId, dim);
        label.setJustificationType (juce::Justification::centred);
        label.setText (engineInfos[k].label, juce::dontSendNotification);
        addAndMakeVisible (label);
    }

    for (size_t k = 0; k < engineButtons.size(); ++k)
    {
        auto& button = engineButtons[k];
        button.setColour (juce::TextButton::textColourOffId, faint);
        button.setColour (juce::TextButton::textColourOnId, faint);
        // The toggle shows the mute; the processor decides it, not the click.
        button.setToggleable (true);
        button.setClickingTogglesState (false);
        button.setButtonText (noLevel);
        // k is captured by value, so each button keeps its own engine index after the loop ends.
        button.onClick = [this, k]
        { toggleEngineMute (static_cast<int> (k)); };
        addAndMakeVisible (button);
    }

    // Never shown: paint draws its text while a result shows.
    addChildComponent (statusLabel);
    statusLabel.setFont (kalmor::fonts::body (labelTextHeight));
    statusLabel.setColour (juce::Label::textColourId, dim);
    statusLabel.setJustificationType (juce::Justification::centred);
    statusLabel.setText ("WAITING", juce::dontSendNotification);

    // openArchive hid the controls, and the timer skips its regular refresh while the overlay is
    // open, so both are caught up here.
    archiveOverlay.onClose = [this]
    {
        setNativeControlsVisible (true);
        refreshNativeControls();
    };
    // Only marks the state; a later flushPendingState sends it to the page, so several quick edits
    // can share one push.
    archiveOverlay.onArchiveEdited = [this]
    { markStateDirty (true); };

    // The SafePointer turns null when the editor is deleted, so a late call does nothing instead
    // of reaching a dead window.
    processor.onStateChanged = [safe = juce::Component::SafePointer<KalmorAudioProcessorEditor> (this)]
    {
        if (safe != nullptr)
            safe->handleStateChanged();
    };

    processor.onOfferResolved = [safe = juce::Component::SafePointer<KalmorAudioProcessorEditor> (this)] (bool preserved)
    {
        if (safe != nullptr)
            safe->handleOfferResolved (preserved);
    };

    // Takes the present list version as the starting point, so that handleStateChanged compares
    // against what existed when the window opened.
    pushes.takeListVersion (processor.getArchiveListVersion());
    shownArchiveWarning = processor.getArchiveWarning();
    // Comes after the controls and callbacks are set up, because without a helper process it shows
    // and refreshes those controls straight away.
    createWebView();
    // About 60 ticks a second. The tick counts in timerCallback rest on this: 3 ticks are 48 ms,
    // 12 are 192 ms.
    startTimer (16);
}

KalmorAudioProcessorEditor::~KalmorAudioProcessorEditor()
{
    // Stopped first, so that no tick finds the editor half torn down.
    stopTimer();

    for (auto* button : allButtons())
        if (&button->getLookAndFeel() == &buttonLookAndFeel)
            button->setLookAndFeel (nullptr);

    // The processor outlives its editor, so it must not go on holding callbacks made for this
    // window.
    processor.onStateChanged = nullptr;
    processor.onOfferResolved = nullptr;

    // A window closed during a Global Mix drag never sends the drag's end: the host would
    // keep the gesture open (and go on recording it) after the slider is gone.
    processor.endGlobalMixGesture();

    // Ends the web host and reaps it before the page copy goes.
    webView.reset();

    // tempHtmlFile is empty unless createWebView wrote a copy, so with no copy there is nothing to
    // delete.
    if (tempHtmlFile != juce::File() && tempHtmlFile.existsAsFile())
        tempHtmlFile.deleteFile();
}

// The loops that style, show, hide and detach the buttons all go through this list. A new button
// left out of it would miss the look-and-feel and stay visible over the page.
std::array<juce::TextButton*, 7> KalmorAudioProcessorEditor::allButtons()
{
    return { &fractureButton, &offerButton, &archiveButton, &engineButtons[0], &engineButtons[1], &engineButtons[2], &engineButtons[3] };
}

//==============================================================================
void KalmorAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Uses the same forSize layout as resized(), so the painted frames and the button bounds agree
    // at each window size.
    facePainter.paint (g, KalmorFaceLayout::forSize (getWidth(), getHeight()), faceState());

    // Last, over everything else.
    paintArchiveOverlay (g);

    // Over the face and its overlay alike: the user must know the Archive is not saved.
    if (shownArchiveWarning.isNotEmpty())
    {
        const auto strip = getLocalBounds().removeFromTop (24);
        g.setColour (juce::Colour (0xf0300c0c));
        g.fillRect (strip);
        g.setColour (juce::Colour (0xffff7a66));
        g.setFont (12.0f);
        g.drawFittedText (shownArchiveWarning, strip.reduced (10, 2), juce::Justification::centredLeft, 2);
    }
}

// Gathers one frame's input for the painter. The processor's values come from a single snapshot,
// so they belong to the same moment; false asks for it without the Remnant list, which the face
// does not draw.
KalmorFaceState KalmorAudioProcessorEditor::faceState() const
{
    KalmorFaceState state;
    const auto snapshot = processor.takeUiSnapshot (false);
    state.fragmentValid = snapshot.fragment.valid;

    for (int k = 0; k < 4; ++k)
        state.intensities[static_cast<size_t> (k)] = snapshot.fragment[k];

    state.keeperState = snapshot.keeperState;
    state.muted = snapshot.muted;

    state.resultShowing = resultShowing;
    state.lastResultPreserved = lastResultPreserved;
    state.animTicks = animTicks;
    state.resultAnimTicks = resultAnimTicks;
    // The label is hidden but still holds the status text and colour: whatever sets the label
    // changes the painted text at the next repaint.
    state.statusLabelText = statusLabel.getText();
    state.statusLabelColour = statusLabel.findColour (juce::Label::textColourId);
    return state;
}

void KalmorAudioProcessorEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());

    // Positions follow from the layout, while the button heights and margins are fixed pixels at
    // each scale.
    const auto l = KalmorFaceLayout::forSize (getWidth(), getHeight());
    const auto S = l.side, FT = l.footerTop, CW = l.centreWidth, C4 = l.column, CY = l.centreY;

    // The left column is S wide with 26 pixel margins. This button spans CY - 70 to CY - 8 and the
    // next starts at CY + 12, leaving a 20 pixel gap.
    fractureButton.setBounds (26, CY - 70, S - 52, 62);
    offerButton.setBounds (26, CY + 12, S - 52, 52);
    // Same margins in the right column, which starts at w - S. Being 62 high and starting at CY -
    // 31, the button is centred on CY.
    archiveButton.setBounds (l.w - S + 26, CY - 31, S - 52, 62);
    statusLabel.setBounds (S, FT - 39, CW, 24);

    for (int k = 0; k < 4; ++k)
    {
        // Column k starts at S + k * C4. The label ends at FT + 14 and the button starts at FT +
        // 21, inset 10 pixels on both sides of its column.
        engineLabels[static_cast<size_t> (k)].setBounds (S + k * C4, FT, C4, 14);
        engineButtons[static_cast<size_t> (k)].setBounds (S + k * C4 + 10, FT + 21, C4 - 20, 19);
    }

    layoutArchive();
}

//==============================================================================
// The archive overlay: the ARCHIVE button's target, laid out with the controls, painted
// over the face, and fed the clicks and wheel movements that reach the editor.
void KalmorAudioProcessorEditor::openArchive()
{
    // Child components draw after their parent's paint(), so buttons left visible would lie on top
    // of the overlay.
    setNativeControlsVisible (false);
    archiveOverlay.open();
}

void KalmorAudioProcessorEditor::layoutArchive()
{
    archiveOverlay.layoutArchive();
}

void KalmorAudioProcessorEditor::paintArchiveOverlay (juce::Graphics& g)
{
    archiveOverlay.paintArchiveOverlay (g);
}

void KalmorAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    // The event may carry another component's coordinates; the overlay works in the editor's.
    archiveOverlay.mouseDown (event.getEventRelativeTo (this).getPosition());
}

void KalmorAudioProcessorEditor::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    archiveOverlay.mouseWheelMove (event.getEventRelativeTo (this).getPosition(), wheel);
}

//==============================================================================
void KalmorAudioProcessorEditor::handleFractureClick()
{
    processor.pulseFractureParameter();
    processor.fracture();
    // Holds only until the refresh below puts the processor's own state in its place. While a
    // result shows, that refresh returns early and this text stands.
    statusLabel.setText ("FRACTURING", juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, ember);
    refreshNativeControls();
}

void KalmorAudioProcessorEditor::handleOfferClick()
{
    processor.pulseOfferParameter();
    processor.offerFragment();
    // The refresh below keeps the dots if the keeper is already deciding, and otherwise puts
    // "offer" back, unless a result is showing.
    offerButton.setButtonText ("...");
    refreshNativeControls();
}

void KalmorAudioProcessorEditor::toggleEngineMute (int engine)
{
    // Flips the processor's own value rather than the button's toggle state, which is just a copy
    // made at the last refresh.
    processor.setEngineMuted (engine, ! processor.isEngineMuted (engine));
    refreshNativeControls();
}

void KalmorAudioProcessorEditor::refreshNativeControls()
{
    // The result display keeps its own texts until it ends.
    if (resultShowing)
        return;

    // One copy serves the label and all the buttons, so they cannot show two different states.
    const auto snapshot = processor.takeUiSnapshot (false);
    const auto state = static_cast<KeeperState> (snapshot.keeperState);

    switch (state)
    {
        case KeeperState::idle:
            statusLabel.setText ("WAITING", juce::dontSendNotification);
            statusLabel.setColour (juce::Label::textColourId, dim);
            break;
        case KeeperState::fracturing:
            statusLabel.setText ("FRACTURING", juce::dontSendNotification);
            statusLabel.setColour (juce::Label::textColourId, ember);
            break;
        case KeeperState::liminal:
            statusLabel.setText ("LIMINAL", juce::dontSendNotification);
            statusLabel.setColour (juce::Label::textColourId, grey);
            break;
        case KeeperState::deciding:
            statusLabel.setText ("THE KEEPER CONSIDERS", juce::dontSendNotification);
            statusLabel.setColour (juce::Label::textColourId, red);
            break;
        // A value outside the four named states leaves the previous text and colour in place.
        default:
            break;
    }

    const auto deciding = state == KeeperState::deciding;
    offerButton.setEnabled (snapshot.canOffer);
    offerButton.setButtonText (deciding ? "..." : "offer");
    offerButton.setColour (juce::TextButton::textColourOffId, deciding ? red : (state == KeeperState::liminal ? grey : faint));

    // A new fracture can start from idle or liminal, but not while one is running or an offer is
    // being decided.
    fractureButton.setEnabled (state != KeeperState::fracturing && ! deciding);

    for (size_t k = 0; k < engineButtons.size(); ++k)
        updateEngineButton (engineButtons[k], snapshot.fragment[static_cast<int> (k)], snapshot.fragment.valid, snapshot.muted[k]);

    // Every Remnant counts, hidden and invalid ones too.
    archiveButton.setButtonText ("ARCHIVE  " + juce::String (static_cast<juce::int64> (snapshot.remnantCount)));
    archiveButton.setEnabled (true);

    repaint();
}

// Shows one engine's level and mute. The level index picks both the name and the colour; with no
// valid fragment the button shows a dash in the faint colour, and a mute then appears only through
// the toggle state.
void KalmorAudioProcessorEditor::updateEngineButton (juce::TextButton& button, float value, bool fragmentValid, bool muted)
{
    // Enabled even without a fragment, so an engine can be muted before there is one.
    button.setEnabled (true);

    auto colour = faint;

    if (fragmentValid)
    {
        const auto level = KalmorStateMessage::levelIndexFor (value);
        colour = kalmor::levelColour (level);

        if (muted)
            colour = colour.withAlpha (mutedAlpha);

        button.setButtonText (KalmorStateMessage::levelName (level));
    }
    else
    {
        button.setButtonText (noLevel);
    }

    // Both toggle states get the same colour, so switching the mute does not bring in a second
    // one.
    button.setColour (juce::TextButton::textColourOffId, colour);
    button.setColour (juce::TextButton::textColourOnId, colour);
    button.setToggleState (muted, juce::dontSendNotification);
}

void KalmorAudioProcessorEditor::setNativeControlsVisible (bool shouldBeVisible)
{
    // The page is the interface wherever a web view exists, loading or not.
    const auto visible = shouldBeVisible && webView == nullptr;

    for (auto* button : allButtons())
        button->setVisible (visible);

    for (auto& label : engineLabels)
        label.setVisible (visible);

    if (visible)
        layoutArchive();
}

//==============================================================================
juce::File KalmorAudioProcessorEditor::pageCopyFolder()
{
    return PrivateFolder::forPageCopies();
}

juce::File KalmorAudioProcessorEditor::webDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Tovin Audio")
        .getChildFile ("Kalmor")
        .getChildFile ("WebKit");
}

// Ends in one of three ways: no helper process, and the native face stays in charge; the page copy
// is written and loading starts with the view hidden; or no copy could be written, and the view
// shows its missing-page notice at once.
void KalmorAudioProcessorEditor::createWebView()
{
    const auto dataFolder = webDataFolder();
    dataFolder.createDirectory();

    KalmorWebViewComponent::Options options;
    // Left as an empty File when the folder could not be made, so a path that does not exist is
    // not handed on.
    options.userDataFolder = dataFolder.isDirectory() ? dataFolder : juce::File();
    options.eventName = "kalmorAction";
    options.eventListener = [safe = juce::Component::SafePointer<KalmorAudioProcessorEditor> (this)] (const juce::var& payload)
    {
        if (safe != nullptr)
            safe->handleWebAction (payload);
    };

    auto view = std::make_unique<KalmorWebViewComponent> (std::move (options));

    // Without its helper process there is no page to wait for: the painted face and its
    // controls are the interface.
    if (! view->canShowPage())
    {
        // webView is still null here, which lets the controls appear; the local view is destroyed
        // on return.
        setNativeControlsVisible (true);
        refreshNativeControls();
        return;
    }

    auto safe = juce::Component::SafePointer<KalmorAudioProcessorEditor> (this);
    view->onViewLost = [safe]
    {
        // Not from inside the view's own callback: it is about to be destroyed.
        juce::MessageManager::callAsync ([safe]
                                         {
                                             if (safe != nullptr)
                                                 safe->dropWebView(); });
    };
    // File drags over the view go to the editor's own FileDragAndDropTarget methods, so a drop on
    // the page and one on the painted face take the same path.
    view->onFileDragInterest = [safe] (const juce::StringArray& files)
    { return safe != nullptr && safe->isInterestedInFileDrag (files); };
    view->onFilesDropped = [safe] (const juce::StringArray& files, int x, int y)
    {
        if (safe != nullptr)
            safe->filesDropped (files, x, y);
    };

    webView = std::move (view);
    addAndMakeVisible (*webView);
    webReady = false;
    // Until the page is ready the painted face shows in its place, without its buttons.
    webView->setVisible (false);
    webView->setBounds (0, 0, getWidth(), getHeight());
    setNativeControlsVisible (false);

    juce::MemoryBlock page (BinaryData::KalmorWebUI_html, static_cast<size_t> (BinaryData::KalmorWebUI_htmlSize));

    if (page.isEmpty())
    {
        // The development copy, at the path this file was built from; never one relative
        // to the working directory, which whoever starts the host controls.
        const auto development = juce::File (__FILE__).getSiblingFile ("KalmorWebUI.html");

        if (development.existsAsFile())
            development.loadFileAsData (page);
    }

    const auto folder = pageCopyFolder();
    // The editor's address makes the name differ between two windows open in one process, so
    // neither overwrites or deletes the other's copy.
    const auto copy = folder.getChildFile ("KalmorWebUI_" + juce::String::toHexString (static_cast<juce::pointer_sized_int> (reinterpret_cast<std::uintptr_t> (this))) + ".html");

    if (! page.isEmpty() && folder != juce::File() && copy.replaceWithData (page.getData(), page.getSize()))
    {
        // Remembered only once the write has succeeded; the destructor deletes what is named here.
        tempHtmlFile = copy;
        webView->goToURL (juce::URL (tempHtmlFile).toString (true));
    }
    else
    {
        // Visible at once: this page never reports ready.
        copy.deleteFile();
        webView->showMissingPage();
        webView->setVisible (true);
    }

    repaint();
}

void KalmorAudioProcessorEditor::dropWebView()
{
    // The call arrives through callAsync, so a second one may find the view already gone.
    if (webView == nullptr)
        return;

    // Must come before setNativeControlsVisible (true), which shows nothing while webView is set.
    webView.reset();
    webReady = false;
    setNativeControlsVisible (true);
    refreshNativeControls();
}

//==============================================================================
void KalmorAudioProcessorEditor::handleStateChanged()
{
    // The list may have changed under the open overlay: its name fields follow the rows.
    layoutArchive();
    refreshNativeControls();

    // Another instance's Remnants joined the list: the page needs the whole list again.
    pushState (pushes.takeListVersion (processor.getArchiveListVersion()));

    // A warning that has become empty differs too, so the strip disappears by the same path that
    // made it appear.
    if (auto warning = processor.getArchiveWarning(); warning != shownArchiveWarning)
    {
        shownArchiveWarning = std::move (warning);
        repaint();
    }
}

void KalmorAudioProcessorEditor::handleOfferResolved (bool preserved)
{
    lastResultPreserved = preserved;
    // Sent with each state push, so two equal results in a row can be told apart: "LOST" twice
    // goes out as 1 and then 2.
    ++resultCounter;
    resultAnimTicks = 0.0f;

    const auto colour = preserved ? amber : red;
    statusLabel.setText (preserved ? "PRESERVED" : "LOST", juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, colour);
    offerButton.setButtonText (preserved ? "preserved" : "lost");
    offerButton.setColour (juce::TextButton::textColourOffId, colour);

    // From here refreshNativeControls returns at once, so the texts set above stand until
    // clearResultDisplay.
    resultShowing = true;
    repaint();
    pushState (true);

    // Each resolution clears its own display; one that fires after the window closed does nothing.
    juce::Timer::callAfterDelay (resultDisplayMs, [safe = juce::Component::SafePointer<KalmorAudioProcessorEditor> (this)]
                                 {
                                     if (safe != nullptr)
                                         safe->clearResultDisplay(); });
}

void KalmorAudioProcessorEditor::clearResultDisplay()
{
    // Cleared before the refresh below, which would otherwise return without doing anything.
    resultShowing = false;
    fractureButton.setEnabled (true);
    offerButton.setButtonText ("offer");
    refreshNativeControls();
    pushState (false);
}

// Paces everything that is not driven by a callback: meters on every 3rd tick, pending state on
// every 12th. An open overlay cuts the tick short after its own slow repaint, and a showing result
// cuts it short after advancing its animation, so the order of these checks matters.
void KalmorAudioProcessorEditor::timerCallback()
{
    animTicks += 1.0f;
    ++timerTicks;

    if (processor.updateHostStallState())
    {
        refreshNativeControls();
        pushes.markDirty (false);

        if (webView != nullptr)
            pushState (false);

        // refreshNativeControls returns before its own repaint while a result shows, so one is
        // asked for here as well.
        repaint();
    }

    if (timerTicks % 3 == 0 && webView != nullptr)
        pushMeters();

    const auto c = timerTicks % 12;

    if (archiveOverlay.isOpen())
    {
        if (c == 0)
            repaint();

        return;
    }

    if (c == 0)
        flushPendingState();

    if (resultShowing)
    {
        resultAnimTicks += 1.0f;
        repaint();
        return;
    }

    // The native face animates, so it is refreshed and repainted on each tick; behind a web view
    // every 12th is enough.
    if (webView == nullptr || c == 0)
        refreshNativeControls();
}

// Scales both sides from the base size and keeps the top left corner. 150 gives 1470 by 630, 83
// gives 813.4 by 348.6 and so 813 by 349, and 50 is raised to 75, giving 735 by 315.
void KalmorAudioProcessorEditor::setUiScale (int percent)
{
    const auto p = juce::jlimit (75, 200, percent);
    const auto width = juce::roundToInt (static_cast<float> (p) * static_cast<float> (baseWidth) / 100.0f);
    const auto height = juce::roundToInt (static_cast<float> (p) * static_cast<float> (baseHeight) / 100.0f);
    setBounds (getX(), getY(), width, height);
}

//==============================================================================
void KalmorAudioProcessorEditor::pushState (bool includeRemnants)
{
    // Checked before beginPush, so a push that no page would receive does not touch the scheduler.
    if (webView == nullptr)
        return;

    // The scheduler has the last word on whether this snapshot carries the Remnant list.
    const auto snapshot = processor.takeUiSnapshot (pushes.beginPush (includeRemnants));
    const auto json = KalmorStateMessage::buildStateJson (snapshot, { resultCounter, lastResultPreserved });
    webView->evaluateJavascript (KalmorStateMessage::stateScript (json));
}

void KalmorAudioProcessorEditor::flushPendingState()
{
    // Asks for no list itself; whether an earlier full mark calls for one is left to beginPush.
    if (webView != nullptr && pushes.hasPending())
        pushState (false);
}

void KalmorAudioProcessorEditor::markStateDirty (bool full)
{
    pushes.markDirty (full);
}

void KalmorAudioProcessorEditor::pushMeters()
{
    if (webView == nullptr)
        return;

    const auto x = processor.getStereoCorrelation();

    // The script runs only when the scheduler accepts the value, which spares the page needless
    // calls.
    if (pushes.takeMeter (x))
        webView->evaluateJavascript (KalmorStateMessage::metersScript (x));
}
