/*
 * Exercises the editor's load and export dialogs and its file drops without a person or a native
 * dialog. Actions go in as the page's JSON messages; the launcher installed here records the
 * requested dialog and keeps its callback, which the test then calls with a file of its choice.
 * The results are read from the pushes sent to the page, the player's state, any open alert box
 * and the file on disk. Taking the pushes empties the record, so each test drains it before the
 * step it wants to judge.
 */
#include "editor/EditorTestSupport.h"
#include "velthar/VeltharFiles.h"
#include "velthar/VeltharTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>

using namespace kalmor::test;

namespace
{
/** The file-player edition's editor, past its first push, whose dialogs are answered by
    the test instead of a person. */
struct DialogEditor : RecordedEditor
{
    DialogEditor()
    {
        EXPECT_TRUE (processor->isVelthar());
        processor->prepareToPlay (48000.0, 512);
        editor->setFileDialogLauncher ([this] (const KalmorAudioProcessorEditor::FileDialog& dialog, std::function<void (const juce::File&)> onClosed)
                                       {
                                           // Every request is listed, but one callback is held at
                                           // a time: a second dialog would replace it, and the
                                           // size checks on the list would show that.
                                           dialogs.push_back (dialog);
                                           pending = std::move (onClosed); });
        send (juce::String (R"({"action":"ready"})"));
        // Drops what the ready message caused, so later counts start from zero.
        takePushes();
    }

    // Modal components are global to the process, so a box left open by one case would be found by
    // openAlert() in the next.
    ~DialogEditor() { closeAlerts(); }

    /** Sends the action, then answers the dialog it opened with `chosen` (empty: cancel). */
    void answer (const juce::String& actionJson, const juce::File& chosen)
    {
        send (actionJson);
        takePushes(); // the action's own push
        // This assertion leaves answer() alone and not the calling test, which goes on to its own
        // checks after the failure is recorded.
        ASSERT_TRUE (pending != nullptr) << actionJson;
        // The callback is taken out before it runs, leaving null behind, so it cannot be used
        // twice and the next answer() can tell whether a new dialog was opened.
        auto onClosed = std::exchange (pending, nullptr);
        onClosed (chosen);
    }

    /** The export's error box, when one is open: {title, what it reads out: "<title>. <message>"}. */
    static std::optional<std::pair<juce::String, juce::String>> openAlert()
    {
        auto& modal = *juce::ModalComponentManager::getInstance();

        for (int i = 0; i < modal.getNumModalComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
                return std::make_pair (alert->getName(), alert->getDescription());

        return std::nullopt;
    }

    static void closeAlerts()
    {
        auto& modal = *juce::ModalComponentManager::getInstance();
        // Cancelling takes effect later, through the message loop, hence the pumping until the
        // count reaches zero.
        modal.cancelAllModalComponents();
        EXPECT_TRUE (pumpUntil ([&modal]
                                { return modal.getNumModalComponents() == 0; },
                                5000));
    }

    std::vector<KalmorAudioProcessorEditor::FileDialog> dialogs;
    std::function<void (const juce::File&)> pending;
};

// Writes a stereo file at 48 kHz whatever the name's extension says. The default of 4800 frames
// lasts 0.1 s, which keeps renders short; 0 frames gives a file with no audio in it.
juce::File fixture (const juce::String& name, int frames = 4800)
{
    const auto file = testFolder().getChildFile (name);
    EXPECT_TRUE (writeFixture (file, 2, 48000.0, frames)) << name;
    return file;
}

// The content is never audio, so a name such as "broken.wav" tests a file whose extension promises
// more than it holds.
juce::File textFile (const juce::String& name)
{
    const auto file = testFolder().getChildFile (name);
    EXPECT_TRUE (file.replaceWithText ("not audio"));
    return file;
}
} // namespace

TEST (VeltharDialogs, LoadDialogTable)
{
    struct Case
    {
        const char* what;
        // A function, so that each file is written when its case runs and not when the table is
        // built.
        std::function<juce::File()> chosen;
        bool pushes; // the full state goes out after an attempted load
        bool loaded;
        const char* status;
        const char* name;
    };

    const Case cases[] = {
        { "a WAV", []
          { return fixture ("take.wav"); },
          true,
          true,
          "Loaded",
          "take.wav" },
        { "an upper-case FLAC", []
          { return fixture ("TAKE 2.FLAC"); },
          true,
          true,
          "Loaded",
          "TAKE 2.FLAC" },
        { "garbage with an audio extension", []
          { return textFile ("broken.wav"); },
          true,
          false,
          "Unsupported audio file",
          "" },
        { "a file of another kind", []
          { return textFile ("notes.txt"); },
          true,
          false,
          "Unsupported audio file",
          "" },
        { "an empty WAV", []
          { return fixture ("empty.wav", 0); },
          true,
          false,
          "Empty audio file",
          "" },
        { "cancelled", []
          { return juce::File(); },
          false,
          false,
          "",
          "" },
        { "a folder", []
          { return testFolder(); },
          false,
          false,
          "",
          "" },
        { "a file that has gone", []
          { return testFolder().getChildFile ("gone.wav"); },
          false,
          false,
          "",
          "" },
    };

    for (const auto& c : cases)
    {
        // A new editor and processor for each case: an answer that is ignored must leave the
        // player's status empty, which would not show after an earlier load.
        DialogEditor e;
        e.answer (R"({"action":"veltharLoadAudio"})", c.chosen());

        ASSERT_EQ (e.dialogs.size(), 1u) << c.what;
        EXPECT_EQ (e.dialogs[0].title, "Choose audio for Kalmor Velthar");
        EXPECT_EQ (e.dialogs[0].filters, "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg");
        EXPECT_EQ (e.dialogs[0].startingFile, juce::File());
        EXPECT_EQ (e.dialogs[0].flags, 5);

        const auto pushes = e.takePushes();
        // An attempted load sends one push even when it fails, since the page has to show the new
        // status. A cancelled dialog, a folder and a vanished file are dropped before the player
        // is asked, so they send none.
        ASSERT_EQ (pushes.size(), c.pushes ? 1u : 0u) << c.what;

        if (c.pushes)
        {
            EXPECT_TRUE (pushes[0].full) << c.what;
            EXPECT_EQ (pushes[0].message["velthar"]["status"].toString(), c.status) << c.what;
        }

        const auto state = e.processor->getVeltharPlayer().getState();
        EXPECT_EQ (state.loaded, c.loaded) << c.what;
        EXPECT_EQ (state.status, c.status) << c.what;
        EXPECT_EQ (state.name, c.name) << c.what;
        EXPECT_FALSE (DialogEditor::openAlert().has_value()) << c.what; // loads never show a box
    }
}

TEST (VeltharDialogs, ExportDialogTable)
{
    struct Case
    {
        const char* what;
        const char* action;
        bool loadFirst;
        std::function<juce::File()> chosen;
        const char* error; // the box's message; empty: no box
        const char* status;
        const char* format; // what the written file is; empty: nothing written
    };

    // Captured by value in the cases below, which build their targets from it without creating
    // anything on disk.
    const auto folder = testFolder();

    const Case cases[] = {
        { "full mix to WAV", R"({"action":"veltharExport","mode":"full"})", true, [folder]
          { return folder.getChildFile ("mix.wav"); },
          "",
          "Exported",
          "WAV file" },
        { "delta to AIFF", R"({"action":"veltharExport","mode":"delta"})", true, [folder]
          { return folder.getChildFile ("mix.AIF"); },
          "",
          "Exported",
          "AIFF file" },
        { "cancelled", R"({"action":"veltharExport"})", true, []
          { return juce::File(); },
          "",
          "Loaded",
          "" },
        { "nothing loaded", R"({"action":"veltharExport"})", false, [folder]
          { return folder.getChildFile ("nothing.wav"); },
          "No audio file loaded",
          "",
          "" },
        { "into a folder that does not exist", R"({"action":"veltharExport"})", true, [folder]
          { return folder.getChildFile ("missing").getChildFile ("mix.wav"); },
          "Could not create output file",
          "Loaded",
          "" },
        { "onto a folder", R"({"action":"veltharExport"})", true, [folder]
          { return folder; },
          "Could not create output file",
          "Loaded",
          "" },
    };

    for (const auto& c : cases)
    {
        DialogEditor e;

        if (c.loadFirst)
        {
            // Loaded straight through the player, so the export's dialog is the first one this
            // editor opens.
            ASSERT_TRUE (e.processor->getVeltharPlayer().load (fixture ("Take 3.final.wav"))) << c.what;
        }

        const auto target = c.chosen();

        // Removes a target left from before, so a file found afterwards was written by this case.
        // A folder and the empty file of the cancelled case both fail this test and are left
        // alone.
        if (target.existsAsFile())
            target.deleteFile();
        e.answer (c.action, target);

        // The render runs a slice at a time on the message thread.
        EXPECT_TRUE (pumpUntil ([&]
                                { return ! e.processor->getVeltharPlayer().getState().exporting; },
                                10000))
            << c.what;

        // Holds everything sent since the dialog was answered, including any pushes made while the
        // render was being pumped.
        const auto pushes = e.takePushes();
        const bool cancelled = target == juce::File();
        // Compares two truths at once: a cancelled dialog must send nothing, and any other answer,
        // failed exports included, must send something.
        ASSERT_EQ (pushes.empty(), cancelled) << c.what;

        if (! cancelled)
        {
            EXPECT_TRUE (std::any_of (pushes.begin(), pushes.end(), [] (const auto& push)
                                      { return push.full; }))
                << c.what;
            // The last push counts, because earlier ones may carry the progress of the render. A
            // failed export must end on the status from before it, "Loaded" or empty, with the
            // error shown in the box alone.
            EXPECT_EQ (pushes.back().message["velthar"]["status"].toString(), c.status) << c.what;
        }

        const auto state = e.processor->getVeltharPlayer().getState();
        EXPECT_EQ (state.status, c.status) << c.what;
        EXPECT_FALSE (state.exporting) << c.what;
        EXPECT_EQ (state.loaded, c.loadFirst) << c.what;

        const auto alert = DialogEditor::openAlert();

        if (juce::String (c.error).isEmpty())
        {
            EXPECT_FALSE (alert.has_value()) << c.what;
        }
        else
        {
            ASSERT_TRUE (alert.has_value()) << c.what;
            EXPECT_EQ (alert->first, "Kalmor Velthar Export") << c.what;
            EXPECT_EQ (alert->second, "Kalmor Velthar Export. " + juce::String (c.error)) << c.what;
        }

        if (juce::String (c.format).isNotEmpty())
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            // Opened by content through the registered formats, so the name reported is that of
            // the data written: "mix.AIF" must hold AIFF even though its extension is upper-case.
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (target));
            ASSERT_NE (reader, nullptr) << c.what;
            EXPECT_EQ (reader->getFormatName(), c.format) << c.what;
            EXPECT_EQ (reader->numChannels, 2u) << c.what;
            EXPECT_EQ (reader->bitsPerSample, 24u) << c.what;
            // The sum is 100800 frames, or 2.1 s at 48 kHz.
            EXPECT_EQ (reader->lengthInSamples, 4800 + 96000) << c.what; // the file and a 2 s tail
        }
        else if (! target.isDirectory())
        {
            // A failed or cancelled export must not leave a file behind. The folder case is kept
            // out of this check because its target is the test folder itself, which does exist.
            EXPECT_FALSE (target.exists()) << c.what;
        }
    }
}

TEST (VeltharDialogs, ExportDialogProposesANameAfterTheLoadedFile)
{
    struct Case
    {
        const char* loaded; // nullptr: nothing loaded
        const char* action;
        const char* proposed;
    };

    // The proposal drops the last extension alone, so "Take 3.final.wav" keeps "Take 3.final"
    // before the suffix. The mode is matched by exact case: "DELTA" gives the full mix, as does a
    // missing mode.
    const Case cases[] = {
        { "Take 3.final.wav", R"({"action":"veltharExport","mode":"delta"})", "Take 3.final_kalmor_delta.wav" },
        { "Take 3.final.wav", R"({"action":"veltharExport","mode":"full"})", "Take 3.final_kalmor_fullmix.wav" },
        { "Take 3.final.wav", R"({"action":"veltharExport","mode":"DELTA"})", "Take 3.final_kalmor_fullmix.wav" },
        { nullptr, R"({"action":"veltharExport"})", "Kalmor_Velthar_kalmor_fullmix.wav" },
    };

    for (const auto& c : cases)
    {
        DialogEditor e;

        if (c.loaded != nullptr)
        {
            ASSERT_TRUE (e.processor->getVeltharPlayer().load (fixture (c.loaded)));
        }

        // An empty file cancels the dialog, which is enough here: the proposal was recorded when
        // the dialog opened.
        e.answer (c.action, {});
        ASSERT_EQ (e.dialogs.size(), 1u);
        const auto& dialog = e.dialogs[0];
        EXPECT_EQ (dialog.title, "Export Kalmor Velthar audio");
        EXPECT_EQ (dialog.filters, "*.wav;*.aif;*.aiff");
        EXPECT_EQ (dialog.flags, 134);
        // The fresh home has no desktop folder: the proposal goes to the home folder.
        EXPECT_EQ (dialog.startingFile, juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (c.proposed)) << c.action;
    }
}

TEST (VeltharDialogs, AnswersAfterTheWindowClosedDoNothing)
{
    const auto take = fixture ("take.wav");
    const auto broken = textFile ("broken.wav");
    const auto target = testFolder().getChildFile ("late.wav");

    struct Case
    {
        const char* action;
        // For the load it is a broken file, which would turn the status into "Unsupported audio
        // file"; for the export, a path that must not come into being.
        juce::File chosen; // what would change the player if the answer still ran
    };

    for (const auto& c : { Case { R"({"action":"veltharLoadAudio"})", broken }, Case { R"({"action":"veltharExport"})", target } })
    {
        DialogEditor e;
        ASSERT_TRUE (e.processor->getVeltharPlayer().load (take));
        e.send (juce::String (c.action));
        ASSERT_TRUE (e.pending != nullptr);

        // Moved into a local so that the callback outlives the editor destroyed on the next line,
        // as an answer arriving late would.
        auto onClosed = std::exchange (e.pending, nullptr);
        e.editor.reset();
        onClosed (c.chosen);

        EXPECT_EQ (e.processor->getVeltharPlayer().getState().status, "Loaded") << c.action;
        EXPECT_FALSE (target.exists()) << c.action;
    }
}

TEST (VeltharDrops, DropTable)
{
    const auto folder = testFolder();
    const auto good = fixture ("good.wav");
    const auto upper = fixture ("LOUD.WAV");
    const auto flac = fixture ("good.flac");
    const auto broken = textFile ("broken.wav");
    const auto text = textFile ("notes.txt");
    const auto plainFolder = folder.getChildFile ("loops");
    // A directory whose name ends in .wav, to show that the extension by itself does not make a
    // path acceptable.
    const auto folderLikeAudio = folder.getChildFile ("stems.wav");
    ASSERT_TRUE (plainFolder.createDirectory().wasOk());
    ASSERT_TRUE (folderLikeAudio.createDirectory().wasOk());

    struct Case
    {
        const char* what;
        juce::StringArray paths;
        bool interested;
        // Shorter than the list of paths when some are filtered out beforehand or when an earlier
        // one loads. With a broken WAV, a FLAC and a WAV, the first fails, the second loads, and
        // the third is not tried.
        std::vector<juce::File> attempts; // what reaches the player, in order
        const char* loadedName; // empty: nothing loaded
    };

    const Case cases[] = {
        { "a WAV", { good.getFullPathName() }, true, { good }, "good.wav" },
        { "an upper-case extension", { upper.getFullPathName() }, true, { upper }, "LOUD.WAV" },
        { "a text file", { text.getFullPathName() }, false, {}, "" },
        { "a folder", { plainFolder.getFullPathName() }, false, {}, "" },
        { "a folder named like audio", { folderLikeAudio.getFullPathName() }, false, {}, "" },
        { "a text file and a folder", { text.getFullPathName(), plainFolder.getFullPathName() }, false, {}, "" },
        { "a relative path", { "good.wav" }, false, {}, "" },
        { "nothing", {}, false, {}, "" },
        { "a broken WAV, then a FLAC, then a WAV", { broken.getFullPathName(), flac.getFullPathName(), good.getFullPathName() }, true, { broken, flac }, "good.flac" },
        { "a text file, then a WAV", { text.getFullPathName(), good.getFullPathName() }, true, { good }, "good.wav" },
    };

    for (const auto& c : cases)
    {
        DialogEditor e;
        std::vector<juce::File> attempts;
        // Records the order of attempts and still passes on the player's real result, because the
        // editor goes to the next path when a load returns false. A fixed answer would change
        // which files are tried.
        e.editor->setVeltharFileLoader ([&attempts, &e] (const juce::File& f)
                                        {
                                            attempts.push_back (f);
                                            return e.processor->getVeltharPlayer().load (f); });

        EXPECT_EQ (e.editor->isInterestedInFileDrag (c.paths), c.interested) << c.what;
        // Called even when the drag was refused above, so dropping unusable paths has to do
        // nothing by itself.
        e.editor->filesDropped (c.paths, 10, 10);

        EXPECT_EQ (attempts, c.attempts) << c.what;

        // Every attempt, failed or not, sends the full state with the player's status.
        const auto pushes = e.takePushes();
        // One push per attempt: the broken WAV followed by the FLAC makes two, and a drop with
        // nothing usable makes none.
        ASSERT_EQ (pushes.size(), c.attempts.size()) << c.what;

        for (const auto& push : pushes)
            EXPECT_TRUE (push.full) << c.what;

        const auto state = e.processor->getVeltharPlayer().getState();
        EXPECT_EQ (state.name, c.loadedName) << c.what;
        EXPECT_EQ (state.loaded, juce::String (c.loadedName).isNotEmpty()) << c.what;
        EXPECT_TRUE (e.dialogs.empty()) << c.what;
    }
}
