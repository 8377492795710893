#include "PluginEditor.h"

#include "BinaryData.h"
#include "editor/KalmorStateMessage.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int baseWidth = 980;
constexpr int baseHeight = 420;
constexpr int resultDisplayMs = 2300;

const juce::Colour preservedColour { 0xffe8a030 };
const juce::Colour lostColour { 0xffcc2a1a };
const juce::Colour backdropColour { 0xff080808 };
} // namespace

juce::AudioProcessorEditor* KalmorAudioProcessor::createEditor()
{
    return new KalmorAudioProcessorEditor (*this);
}

//==============================================================================
KalmorAudioProcessorEditor::KalmorAudioProcessorEditor (KalmorAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processor (p)
{
    const char* engineNames[] = { "EROSION", "SCATTER", "VEIL", "MIRROR" };

    for (size_t i = 0; i < engineLabels.size(); ++i)
        engineLabels[i].setText (engineNames[i], juce::dontSendNotification);

    setSize (baseWidth, baseHeight);
    setResizable (false, false);

    for (auto* button : allButtons())
    {
        button->setLookAndFeel (&buttonLookAndFeel);
        addChildComponent (*button);
    }

    addChildComponent (statusLabel);

    for (auto& label : engineLabels)
        addChildComponent (label);

    archiveOverlay.onClose = [this]
    {
        setNativeControlsVisible (true);
        refreshNativeControls();
    };
    archiveOverlay.onArchiveEdited = [this]
    { markStateDirty (true); };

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

    createWebView();
    startTimer (16);
}

KalmorAudioProcessorEditor::~KalmorAudioProcessorEditor()
{
    stopTimer();

    for (auto* button : allButtons())
        if (&button->getLookAndFeel() == &buttonLookAndFeel)
            button->setLookAndFeel (nullptr);

    processor.onStateChanged = nullptr;
    processor.onOfferResolved = nullptr;

    // Ends the web host and reaps it before the page copy goes.
    webView.reset();

    if (tempHtmlFile != juce::File() && tempHtmlFile.existsAsFile())
        tempHtmlFile.deleteFile();
}

std::array<juce::TextButton*, 7> KalmorAudioProcessorEditor::allButtons()
{
    return { &fractureButton, &offerButton, &archiveButton, &engineButtons[0], &engineButtons[1], &engineButtons[2], &engineButtons[3] };
}

//==============================================================================
void KalmorAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The painted face comes later; until the page is ready the window is plain.
    g.fillAll (backdropColour);

    // Last, over everything else.
    paintArchiveOverlay (g);
}

void KalmorAudioProcessorEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());

    layoutArchive();
}

//==============================================================================
// The archive overlay: the ARCHIVE button's target, laid out with the controls, painted
// over the face, and fed the clicks and wheel movements that reach the editor.
void KalmorAudioProcessorEditor::openArchive()
{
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
    archiveOverlay.mouseDown (event.getEventRelativeTo (this).getPosition());
}

void KalmorAudioProcessorEditor::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    archiveOverlay.mouseWheelMove (event.getEventRelativeTo (this).getPosition(), wheel);
}

bool KalmorAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray&)
{
    // Audio files dropped on the window go to the file player, which is not built yet.
    return false;
}

void KalmorAudioProcessorEditor::filesDropped (const juce::StringArray&, int, int)
{
}

void KalmorAudioProcessorEditor::refreshNativeControls()
{
    // The native face's refresh comes with the painted face; nothing of it is visible
    // while a web view exists.
}

void KalmorAudioProcessorEditor::setNativeControlsVisible (bool shouldBeVisible)
{
    for (auto* button : allButtons())
        button->setVisible (shouldBeVisible);

    statusLabel.setVisible (shouldBeVisible);

    for (auto& label : engineLabels)
        label.setVisible (shouldBeVisible);
}

//==============================================================================
juce::File KalmorAudioProcessorEditor::pageCopyFolder()
{
    // One folder per user, only for that user: another user can neither place a page that
    // we would load with the bridge attached nor read ours.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kalmor-" + juce::String (static_cast<int> (::getuid())));
    const auto path = folder.getFullPathName();

    if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return {};

    struct stat info
    {
    };

    if (::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::getuid())
        return {};

    if ((info.st_mode & 0077) != 0 && ::chmod (path.toRawUTF8(), 0700) != 0)
        return {};

    return folder;
}

juce::File KalmorAudioProcessorEditor::webDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Tovin Audio")
        .getChildFile ("Kalmor")
        .getChildFile ("WebKit");
}

void KalmorAudioProcessorEditor::createWebView()
{
    const auto dataFolder = webDataFolder();
    dataFolder.createDirectory();

    KalmorWebViewComponent::Options options;
    options.userDataFolder = dataFolder.isDirectory() ? dataFolder : juce::File();
    options.eventName = "kalmorAction";
    options.eventListener = [safe = juce::Component::SafePointer<KalmorAudioProcessorEditor> (this)] (const juce::var& payload)
    {
        if (safe != nullptr)
            safe->handleWebAction (payload);
    };

    auto view = std::make_unique<KalmorWebViewComponent> (std::move (options));
    auto safe = juce::Component::SafePointer<KalmorAudioProcessorEditor> (this);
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
    const auto copy = folder.getChildFile ("KalmorWebUI_" + juce::String::toHexString (static_cast<juce::pointer_sized_int> (reinterpret_cast<std::uintptr_t> (this))) + ".html");

    if (! page.isEmpty() && folder != juce::File() && copy.replaceWithData (page.getData(), page.getSize()))
    {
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

//==============================================================================
void KalmorAudioProcessorEditor::handleStateChanged()
{
    refreshNativeControls();
    pushState (false);
}

void KalmorAudioProcessorEditor::handleOfferResolved (bool preserved)
{
    lastResultPreserved = preserved;
    ++resultCounter;
    resultAnimTicks = 0.0f;

    const auto colour = preserved ? preservedColour : lostColour;
    statusLabel.setText (preserved ? "PRESERVED" : "LOST", juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, colour);
    offerButton.setButtonText (preserved ? "preserved" : "lost");
    offerButton.setColour (juce::TextButton::textColourOffId, colour);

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
    resultShowing = false;
    fractureButton.setEnabled (true);
    offerButton.setButtonText ("offer");
    refreshNativeControls();
    pushState (false);
}

void KalmorAudioProcessorEditor::timerCallback()
{
    animTicks += 1.0f;
    ++timerTicks;

    if (processor.updateHostStallState())
    {
        refreshNativeControls();
        stateDirty = true;

        if (webView != nullptr)
            pushState (fullStatePending);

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

    if (webView == nullptr || c == 0)
        refreshNativeControls();
}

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
    if (webView == nullptr)
        return;

    const auto full = includeRemnants || remnantsNeverSent || fullStatePending;
    remnantsNeverSent = false;

    const auto snapshot = processor.takeUiSnapshot (full);
    const auto json = KalmorStateMessage::buildStateJson (snapshot, { resultCounter, lastResultPreserved });
    webView->evaluateJavascript (KalmorStateMessage::stateScript (json));

    stateDirty = false;

    if (full)
        fullStatePending = false;
}

void KalmorAudioProcessorEditor::flushPendingState()
{
    if (webView != nullptr && (stateDirty || fullStatePending))
        pushState (fullStatePending);
}

void KalmorAudioProcessorEditor::markStateDirty (bool full)
{
    stateDirty = true;

    if (full)
        fullStatePending = true;
}

void KalmorAudioProcessorEditor::pushMeters()
{
    if (webView == nullptr)
        return;

    const auto x = processor.getStereoCorrelation();

    if (! KalmorStateMessage::shouldSendMeter (x, lastSentCorrelation))
        return;

    lastSentCorrelation = x;
    webView->evaluateJavascript (KalmorStateMessage::metersScript (x));
}
