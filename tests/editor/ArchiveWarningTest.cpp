// A failing Archive save is shown on both faces: the page's state pushes carry it, and the
// painted face (its archive overlay included) draws it, until a save succeeds.

#include "EditorTestSupport.h"
#include "archive/ArchiveStore.h"
#include "processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** The painted face as the editor paints itself, the web view's window aside. */
juce::Image paintedFace (KalmorAudioProcessorEditor& editor)
{
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    juce::Graphics g (image);
    editor.paint (g);
    return image;
}

/** The warning strip's colour at the top left, where nothing else is that red. */
bool showsWarningStrip (const juce::Image& face)
{
    const auto pixel = face.getPixelAt (4, 4);
    return pixel.getRed() > 40 && pixel.getRed() > 3 * pixel.getGreen();
}

juce::String lastPushedWarning (RecordedEditor& e)
{
    const auto pushes = e.takePushes();
    return pushes.empty() ? juce::String ("<no push>") : pushes.back().message["archiveWarning"].toString();
}
} // namespace

TEST (ArchiveWarning, BothFacesShowAFailingSaveUntilASaveSucceeds)
{
    installTwoRemnantArchive();
    RecordedEditor e;
    e.takePushes();
    EXPECT_FALSE (showsWarningStrip (paintedFace (*e.editor)));

    const auto archive = ArchiveStore().getArchiveFile();
    ASSERT_TRUE (archive.deleteFile() && archive.createDirectory().wasOk());
    e.send (juce::String (R"({"action":"renameRemnant","index":0,"name":"Ash"})"));
    e.processor->waitForArchiveSaves();

    EXPECT_TRUE (lastPushedWarning (e).startsWith ("Archive not saved: a folder is in the way"));
    EXPECT_TRUE (showsWarningStrip (paintedFace (*e.editor)));

    e.editor->openArchive();
    EXPECT_TRUE (showsWarningStrip (paintedFace (*e.editor))) << "over the archive overlay too";

    ASSERT_TRUE (archive.deleteRecursively());
    KalmorProcessorTestAccess::retryArchiveSave (*e.processor);
    e.processor->waitForArchiveSaves();

    EXPECT_EQ (lastPushedWarning (e), "");
    EXPECT_FALSE (showsWarningStrip (paintedFace (*e.editor)));
    EXPECT_EQ (ArchiveStore::readArchiveFile (archive)->remnants[0].name, "Ash");
}
