// The editor's side of Kalmor Velthar's file player: the load and export dialogs, the export's
// error box, and audio files dropped on the window. Nothing here acts in the plug-in edition.

#include "PluginEditor.h"

#include "velthar/VeltharFiles.h"

namespace
{
constexpr int loadDialogFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
constexpr int exportDialogFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting;

/** A dropped path the player may be given: absolute (a drag source's relative path would
    be resolved against whatever the working directory happens to be), not a folder, and
    with one of the player's extensions. */
bool isDroppedAudioFile (const juce::String& path)
{
    if (! juce::File::isAbsolutePath (path))
        return false;

    const juce::File file (path);
    return VeltharFiles::isAudioFile (file) && ! file.isDirectory();
}
} // namespace

void KalmorAudioProcessorEditor::launchFileDialog (const FileDialog& dialog, std::function<void (const juce::File&)> onClosed)
{
    if (fileDialogLauncher != nullptr)
    {
        fileDialogLauncher (dialog, std::move (onClosed));
        return;
    }

    // A new dialog replaces one still open: destroying the old chooser closes it without
    // calling it back, so only the newest dialog ever answers.
    fileChooser = std::make_unique<juce::FileChooser> (dialog.title, dialog.startingFile, dialog.filters, true);
    fileChooser->launchAsync (dialog.flags, [onClosed = std::move (onClosed)] (const juce::FileChooser& chooser)
                              { onClosed (chooser.getResult()); });
}

void KalmorAudioProcessorEditor::chooseVeltharAudio()
{
    // The loaded file stays while an export reads it.
    if (! processor.isVelthar() || isVeltharExporting())
        return;

    const FileDialog dialog { VeltharFiles::loadDialogTitle, VeltharFiles::loadDialogFilters, {}, loadDialogFlags };

    launchFileDialog (dialog, [safe = juce::Component::SafePointer<KalmorAudioProcessorEditor> (this)] (const juce::File& chosen)
                      {
                          if (safe != nullptr && chosen != juce::File() && chosen.existsAsFile())
                              safe->loadVeltharAudioFile (chosen); });
}

void KalmorAudioProcessorEditor::chooseVeltharExport (int mode)
{
    if (! processor.isVelthar() || isVeltharExporting())
        return;

    const auto state = processor.getVeltharPlayer().getState();
    const FileDialog dialog { VeltharFiles::exportDialogTitle, VeltharFiles::exportDialogFilters, VeltharFiles::defaultExportFile (state.name, mode), exportDialogFlags };

    launchFileDialog (dialog, [safe = juce::Component::SafePointer<KalmorAudioProcessorEditor> (this), mode] (const juce::File& chosen)
                      {
                          if (safe != nullptr && chosen != juce::File())
                              safe->startVeltharExport (chosen, mode); });
}

void KalmorAudioProcessorEditor::startVeltharExport (const juce::File& target, int mode)
{
    if (isVeltharExporting())
        return;

    // The render runs a slice at a time on this thread, so the window stays live and Stop
    // can end it; the error, if any, is shown once it has ended.
    auto showOutcome = [safe = juce::Component::SafePointer<KalmorAudioProcessorEditor> (this)] (const juce::String& error)
    {
        // No associated component: the box may outlive this window, and JUCE keeps that
        // component as a plain pointer.
        if (error.isNotEmpty())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, VeltharFiles::exportErrorTitle, error);

        if (safe != nullptr)
            safe->pushState (true);
    };

    const auto exportMode = mode == 1 ? VeltharExporter::Mode::delta : VeltharExporter::Mode::fullMix;
    veltharExport = std::make_unique<VeltharExportRunner> (processor.makeVeltharExporter(), processor.getVeltharPlayer());
    const auto error = veltharExport->start (target, exportMode, showOutcome);

    if (error.isNotEmpty())
        showOutcome (error);
    else
        pushState (true);
}

bool KalmorAudioProcessorEditor::loadVeltharAudioFile (const juce::File& file, const juce::String& shownName)
{
    const auto loaded = veltharFileLoader != nullptr ? veltharFileLoader (file) : processor.getVeltharPlayer().load (file, shownName);

    // The status line tells the page what became of the file either way.
    pushState (true);
    return loaded;
}

bool KalmorAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (! processor.isVelthar())
        return false;

    for (const auto& path : files)
        if (isDroppedAudioFile (path))
            return true;

    return false;
}

void KalmorAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    if (! processor.isVelthar())
        return;

    // The first dropped file that loads wins; each failed attempt still shows its status.
    for (const auto& path : files)
        if (isDroppedAudioFile (path) && loadVeltharAudioFile (juce::File (path)))
            return;
}
