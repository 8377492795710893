#pragma once

#include "editor/KalmorWebViewComponent.h"
#include "editor/PushScheduler.h"
#include "editor/VeltharExportRunner.h"
#include "editor/VeltharUpload.h"
#include "editor/WebAction.h"
#include "native/KalmorArchiveOverlay.h"
#include "native/KalmorButtonLookAndFeel.h"
#include "native/KalmorFacePainter.h"
#include "processor/KalmorAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <array>
#include <functional>
#include <memory>

/** The plug-in window: the page in its web view, the bridge between page and processor
    (actions in, state and meter pushes out), the numbering of the Keeper's results, and
    the painted face with its native controls: behind the page until it is ready, and the
    whole interface wherever the web view cannot start.

    Message thread only: the constructor, the destructor, the timer, the processor's two
    callbacks, the page's actions and every delayed call. The editor takes no lock: it reads
    the processor's state through one copy (takeUiSnapshot) or the processor's own
    operations, which take stateLock themselves.
*/
class KalmorAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::FileDragAndDropTarget,
                                   private juce::Timer
{
public:
    explicit KalmorAudioProcessorEditor (KalmorAudioProcessor&);
    ~KalmorAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    //==============================================================================
    /** Runs one action the page sent ("kalmorAction"), then its follow-up. */
    void handleWebAction (const juce::var& payload);

    void handleStateChanged();
    void handleOfferResolved (bool preserved);
    void clearResultDisplay();

    /** Resizes the window to percent (75..200) of 980 by 420. */
    void setUiScale (int percent);

    //==============================================================================
    // The native face's controls.
    void handleFractureClick();
    void handleOfferClick();
    void openArchive();
    void toggleEngineMute (int engine);

    /** Brings the status label, the buttons and the engine buttons in line with the
        processor, then repaints; does nothing while a result shows. */
    void refreshNativeControls();
    void updateEngineButton (juce::TextButton& button, float value, bool fragmentValid, bool muted);

    /** Shows or hides the native controls; they stay hidden whenever a web view exists. */
    void setNativeControlsVisible (bool shouldBeVisible);

    /** What the painted face shows now. */
    KalmorFaceState faceState() const;

    void pushState (bool includeRemnants);
    void flushPendingState();
    void markStateDirty (bool full);
    void pushMeters();

    /** Replaces how an uploaded audio file reaches the file player (tests). */
    void setVeltharFileLoader (std::function<bool (const juce::File&)> loader) { veltharFileLoader = std::move (loader); }

    /** A file dialog of the file player, as the editor asks for it. */
    struct FileDialog
    {
        juce::String title;
        juce::String filters; // as juce::FileChooser takes them
        juce::File startingFile;
        int flags = 0; // juce::FileBrowserComponent flags
    };

    /** Shows a dialog without waiting for it; calls onClosed later, on the message thread,
        with the chosen file, or with an empty File when the dialog was cancelled. */
    using FileDialogLauncher = std::function<void (const FileDialog&, std::function<void (const juce::File&)> onClosed)>;

    /** Replaces the native dialogs (tests answer them without showing anything). */
    void setFileDialogLauncher (FileDialogLauncher launcher) { fileDialogLauncher = std::move (launcher); }

    /** One timer tick, as the timer runs it every 16 ms. */
    void timerCallback() override;

    /** The folder that holds the page copy: a per-user folder of the temporary directory,
        mode 0700. */
    static juce::File pageCopyFolder();

    /** The web view's per-user data folder (~/.config/Tovin Audio/Kalmor/WebKit). */
    static juce::File webDataFolder();

private:
    /** The row of the page's action table with this name, or nullptr. */
    static const WebAction* findWebAction (const juce::String& name);

    void createWebView();

    /** The web view is gone for good: the painted face becomes the whole interface. */
    void dropWebView();

    // The archive overlay's place in the editor.
    void layoutArchive();
    void paintArchiveOverlay (juce::Graphics& g);

    void chooseVeltharAudio();
    void chooseVeltharExport (int mode);
    bool loadVeltharAudioFile (const juce::File& file, const juce::String& shownName = {});
    void launchFileDialog (const FileDialog& dialog, std::function<void (const juce::File&)> onClosed);

    void startVeltharExport (const juce::File& target, int mode);
    bool isVeltharExporting() const noexcept { return veltharExport != nullptr && veltharExport->isRunning(); }

    void finishUpload (int id);
    void loadWholeUpload (const juce::String& name, const juce::String& data);
    void showVeltharWarning (const juce::String& text);

    std::array<juce::TextButton*, 7> allButtons();

    KalmorAudioProcessor& processor;
    KalmorButtonLookAndFeel buttonLookAndFeel;
    std::unique_ptr<KalmorWebViewComponent> webView;
    bool webReady = false;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::File tempHtmlFile;
    VeltharUpload upload;
    std::unique_ptr<VeltharExportRunner> veltharExport;
    juce::TextButton fractureButton { "FRACTURE" }, offerButton { "offer" }, archiveButton { "ARCHIVE  0" };
    juce::Label statusLabel { {}, "WAITING" };
    std::array<juce::Label, 4> engineLabels;
    std::array<juce::TextButton, 4> engineButtons;
    // The archive overlay, with its name fields, its tab, filters and scroll position.
    KalmorArchiveOverlay archiveOverlay { processor, *this };
    // Keeps what does not change between frames of the painted face.
    KalmorFacePainter facePainter;
    bool resultShowing = false;
    bool lastResultPreserved = false;
    int resultCounter = 0;
    int timerTicks = 0;
    PushScheduler pushes;
    juce::String shownArchiveWarning; // painted over the face while the Archive is not saved
    float resultAnimTicks = 0.0f;
    float animTicks = 0.0f;

    // Set by tests in place of the file player's own loading and of the native dialogs.
    std::function<bool (const juce::File&)> veltharFileLoader;
    FileDialogLauncher fileDialogLauncher;

    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KalmorAudioProcessorEditor)
};
