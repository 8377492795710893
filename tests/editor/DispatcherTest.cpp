/*
 * Drives a real editor and processor with the messages the page would send, and checks what
 * changes in the processor and what is pushed back. A recorded editor collects pushes, meter
 * scripts and loaded addresses; taking the pushes empties the record, so a test does that before
 * the step it wants to measure. Timer ticks are called by hand, which makes the flush and meter
 * rhythm exact. The remaining tests cover the editor's lifetime: its private copy of the page,
 * delayed calls that outlive it, and a mix gesture left open when it closes.
 */
#include "EditorTestAccess.h"
#include "EditorTestSupport.h"
#include "editor/KalmorShellLinks.h"
#include "processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
enum class Push
{
    none,
    partial,
    full
};

// One action can cause several pushes, for example its own and one from a processor callback. The
// last one is what counts here.
Push lastPushKind (const std::vector<RecordedEditor::Push>& pushes)
{
    if (pushes.empty())
        return Push::none;

    return pushes.back().full ? Push::full : Push::partial;
}

/** An editor past its first push, so the next push's kind is the action's own. */
struct ReadyEditor : RecordedEditor
{
    ReadyEditor()
    {
        // The answer to "ready" is a full push, and the first push is full in any case. Taking it
        // here leaves the record empty and the list already sent, so a later full push was asked
        // for by the action.
        send (juce::String ("{\"action\":\"ready\"}"));
        takePushes();
    }
};
} // namespace

TEST (Dispatcher, ActionTable)
{
    struct Case
    {
        const char* payload;
        Push push;
        bool dirty; // stateDirty afterwards
        std::function<bool (KalmorAudioProcessor&)> changed;
    };

    // A missing Remnant reads as not favourite here and as favourite in the check below. Both
    // defaults make the check fail, so a wrong index cannot pass as the expected state.
    auto favourite = [] (int index)
    { return [index] (KalmorAudioProcessor& p)
      { return p.getRemnantFavourite (index).value_or (false); }; };
    auto unchangedFavourites = [] (KalmorAudioProcessor& p)
    { return ! p.getRemnantFavourite (0).value_or (true) && ! p.getRemnantFavourite (1).value_or (true); };

    // A missing index reads as 0, and 1e20 is held at the largest int, which matches no Remnant,
    // so the current index stays -1. Actions that change the list need a full push; a favourite
    // index outside it gets a partial one. An object with an unknown or missing action is still
    // answered, while an array or a bare text is ignored. A solo index of 4 selects nothing but
    // still marks the state dirty. With notifyHost false the mix becomes 40 while the host's
    // parameter stays at 100. The note 1e9 is held at 127.
    const Case cases[] = {
        { R"({"action":"fracture"})", Push::partial, false, [] (auto& p)
          { return p.getKeeperState() == KeeperState::liminal; } },
        { R"({"action":"loadRemnant"})", Push::partial, false, [] (auto& p)
          { return p.takeUiSnapshot (false).currentRemnantIndex == 0; } },
        { R"({"action":"loadRemnant","index":1})", Push::partial, false, [] (auto& p)
          { return p.takeUiSnapshot (false).currentRemnantIndex == 1; } },
        { R"({"action":"loadRemnant","index":1e20})", Push::partial, false, [] (auto& p)
          { return p.takeUiSnapshot (false).currentRemnantIndex == -1; } },
        { R"({"action":"toggleFavourite","index":1})", Push::full, false, favourite (1) },
        { R"({"action":"toggleFavourite","index":-1})", Push::partial, false, unchangedFavourites },
        { R"({"action":"toggleFavourite","index":2})", Push::partial, false, unchangedFavourites },
        { R"({"action":"toggleFavourite","index":"0"})", Push::full, false, favourite (0) }, // a text reads as 0
        { R"({"action":"renameRemnant","index":0,"name":"Ash"})", Push::partial, false, [] (auto& p)
          { return p.takeUiSnapshot (true).remnants[0].name == "Ash"; } },
        { R"({"action":"setRemnantCollection","index":0,"collection":"nope"})", Push::full, false, [] (auto& p)
          { return p.takeUiSnapshot (true).remnants[0].collection == "DEFAULT"; } },
        { R"({"action":"deleteRemnant","index":1})", Push::full, false, [] (auto& p)
          { return p.takeUiSnapshot (true).remnants.size() == 1; } },
        { R"({"action":"mergeRemnants","indices":[0,1]})", Push::full, false, [] (auto& p)
          { return p.takeUiSnapshot (true).remnants.size() == 3; } },
        { R"({"action":"setEngineMute","index":2,"muted":true})", Push::none, true, [] (auto& p)
          { return p.isEngineMuted (2); } },
        { R"({"action":"setEngineSolo","index":1,"soloed":true})", Push::partial, true, [] (auto& p)
          { return p.getSoloIndex() == 1; } }, // its callback pushes
        { R"({"action":"setEngineSolo","index":4,"soloed":true})", Push::none, true, [] (auto& p)
          { return p.getSoloIndex() == -1; } },
        { R"({"action":"setEngineOrder","order":[3,2,1,0]})", Push::full, false, [] (auto& p)
          { return p.getEngineOrder() == std::array<int, 4> { 3, 2, 1, 0 }; } },
        { R"({"action":"setDeltaMode","enabled":true})", Push::partial, false, [] (auto& p)
          { return p.takeUiSnapshot (false).deltaMode; } },
        { R"({"action":"setGlobalMix","value":40})", Push::none, false, [] (auto& p)
          { return hostParameterValue (p, "globalMix") == 40.0f; } },
        { R"({"action":"setGlobalMix","value":40,"notifyHost":false})", Push::none, false, [] (auto& p)
          { return p.takeUiSnapshot (false).globalMix == 40.0f && hostParameterValue (p, "globalMix") == 100.0f; } },
        { R"({"action":"setLivePerformanceMode","enabled":true})", Push::partial, false, [] (auto& p)
          { return p.takeUiSnapshot (false).livePerformanceMode; } },
        { R"({"action":"setLiveMidiMappings","notes":[60,1e9,-3],"ccs":[7]})", Push::partial, false, [] (auto& p)
          { return p.takeUiSnapshot (false).liveMidiNotes[1] == 127 && p.takeUiSnapshot (false).liveMidiCcs[0] == 7; } },
        { R"({"action":"noSuchAction"})", Push::partial, false, [] (auto&)
          { return true; } },
        { R"({"action":""})", Push::partial, false, [] (auto&)
          { return true; } },
        { R"({"index":0})", Push::partial, false, [] (auto&)
          { return true; } },
        { R"([{"action":"fracture"}])", Push::none, false, [] (auto& p)
          { return p.getKeeperState() == KeeperState::idle; } },
        { R"("fracture")", Push::none, false, [] (auto& p)
          { return p.getKeeperState() == KeeperState::idle; } },
    };

    for (const auto& c : cases)
    {
        // The order matters: the archive goes into the fresh folder, and the editor is created
        // after both. A new folder for each row keeps a deletion or merge from changing the next
        // row's start.
        useFreshUserFolder();
        installTwoRemnantArchive();
        ReadyEditor e;
        ASSERT_EQ (e.processor->takeUiSnapshot (true).remnants.size(), 2u);

        e.send (juce::String (c.payload));
        // The pushes are taken before the processor is queried, so they are the ones the action
        // itself caused.
        const auto pushes = e.takePushes();

        EXPECT_EQ (lastPushKind (pushes), c.push) << c.payload;
        EXPECT_EQ (EditorTestAccess::isStateDirty (*e.editor), c.dirty) << c.payload;
        EXPECT_TRUE (c.changed (*e.processor)) << c.payload;
    }
}

TEST (Dispatcher, ReadyShowsTheViewAndPushesEverything)
{
    RecordedEditor e;
    ASSERT_NE (EditorTestAccess::getWebView (*e.editor), nullptr);
    // The web view stays hidden until the page reports that it is ready. Its address has been
    // loaded by then, so the page can run and send that report.
    EXPECT_FALSE (EditorTestAccess::getWebView (*e.editor)->isVisible());
    ASSERT_EQ (e.log->urls.size(), 1u);
    EXPECT_TRUE (e.log->urls[0].startsWith ("file:///"));
    EXPECT_EQ (e.log->missingPages, 0);

    e.send (juce::String ("{\"action\":\"ready\"}"));

    EXPECT_TRUE (EditorTestAccess::isWebReady (*e.editor));
    EXPECT_TRUE (EditorTestAccess::getWebView (*e.editor)->isVisible());
    EXPECT_EQ (lastPushKind (e.takePushes()), Push::full);
}

TEST (Dispatcher, OpenExternalUrlOnlyForWebAddresses)
{
    struct Case
    {
        const char* url;
        bool opened;
    };

    const Case cases[] = {
        { "http://x", true },
        { "https://example.org/manual", true },
        { "HTTPS://example.org", false },
        { "mailto:someone@example.org", false },
        { "javascript:alert(1)", false },
        { "file:///etc/passwd", false },
    };

    ReadyEditor e;

    for (const auto& c : cases)
    {
        std::vector<juce::StringArray> launched;
        // The launcher is replaced for as long as this object lives, so a row that opens its
        // address starts no real program.
        KalmorShellLinks::ScopedLauncher launcher { [&] (const juce::StringArray& command)
                                                    { launched.push_back (command); } };

        // juce::var takes shared ownership of the new object, so it is not deleted here. Building
        // the payload this way also avoids escaping the address into JSON text.
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("action", "openExternalUrl");
        payload->setProperty ("url", c.url);
        e.send (juce::var (payload));
        // The queue is emptied before counting, so a launch that was posted for later is counted
        // in this row and not missed or added to the next.
        drainMessageQueue();

        EXPECT_EQ (launched.size(), c.opened ? 1u : 0u) << c.url;
        // The push is the same for an opened and a refused address, so it does not tell the page
        // which one happened.
        EXPECT_EQ (lastPushKind (e.takePushes()), Push::partial) << c.url;
    }
}

TEST (Dispatcher, UiScaleSizes)
{
    struct Case
    {
        int percent, width, height;
    };

    // 100 percent is 980 by 420, so 125 gives 980 * 1.25 = 1225 and 420 * 1.25 = 525. Values
    // outside 75 to 200 are held at those limits: 50 gives the size of 75, and 300 the size of
    // 200.
    const Case cases[] = { { 50, 735, 315 }, { 75, 735, 315 }, { 100, 980, 420 }, { 125, 1225, 525 }, { 175, 1715, 735 }, { 200, 1960, 840 }, { 300, 1960, 840 } };
    ReadyEditor e;

    for (const auto& c : cases)
    {
        e.send ("{\"action\":\"setUiScale\",\"percent\":" + juce::String (c.percent) + "}");
        EXPECT_EQ (e.editor->getWidth(), c.width) << c.percent;
        EXPECT_EQ (e.editor->getHeight(), c.height) << c.percent;
        EXPECT_EQ (EditorTestAccess::getWebView (*e.editor)->getWidth(), c.width);
    }
}

TEST (Dispatcher, UploadsOutsideTheFilePlayerEditionLeaveNothing)
{
    ReadyEditor e;
    const auto wav = juce::Base64::toBase64 ("RIFF....WAVE", 12);
    e.send (juce::String (R"({"action":"veltharDropAudioStart","name":"a.wav","chunks":1})"));
    e.send ("{\"action\":\"veltharDropAudioChunk\",\"index\":0,\"data\":\"" + wav + "\"}");
    // Checked between the chunk and the finish, because an upload that was stored and then cleared
    // at the end would look the same afterwards.
    EXPECT_EQ (EditorTestAccess::upload (*e.editor).getSize(), 0u);
    e.send (juce::String (R"({"action":"veltharDropAudioFinish"})"));
    EXPECT_EQ (EditorTestAccess::upload (*e.editor).getReceivedChunks(), 0);
    EXPECT_EQ (lastPushKind (e.takePushes()), Push::partial);
}

TEST (Dispatcher, FilePlayerDialogsAndDropsStayShutOutsideTheFilePlayerEdition)
{
    ReadyEditor e;
    // The rest of the test means nothing in the other edition, so it stops here if the processor
    // is one.
    ASSERT_FALSE (e.processor->isVelthar());

    int dialogs = 0, loads = 0;
    // Both hooks count calls instead of opening a dialog or loading a file. The loader reports
    // success, so a load that slipped through would be carried on as a normal one.
    e.editor->setFileDialogLauncher ([&dialogs] (const KalmorAudioProcessorEditor::FileDialog&, std::function<void (const juce::File&)>)
                                     { ++dialogs; });
    e.editor->setVeltharFileLoader ([&loads] (const juce::File&)
                                    { return ++loads > 0; });

    for (const auto* action : { R"({"action":"veltharLoadAudio"})", R"({"action":"veltharExport","mode":"full"})", R"({"action":"veltharExport","mode":"delta"})" })
        e.send (juce::String (action));

    EXPECT_EQ (dialogs, 0);

    // The file exists and is named as audio, so a missing file is not what keeps it from being
    // loaded.
    const auto take = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("take.wav");
    ASSERT_TRUE (take.replaceWithText ("RIFF"));
    const juce::StringArray dropped { take.getFullPathName() };
    e.takePushes();

    EXPECT_FALSE (e.editor->isInterestedInFileDrag (dropped));
    // The drop is delivered even though the editor has just declined it, which shows that
    // filesDropped does its own check and does not rely on being asked first.
    e.editor->filesDropped (dropped, 5, 5);
    EXPECT_EQ (loads, 0);
    EXPECT_TRUE (e.takePushes().empty());
}

TEST (Pushes, FlagsAndTimerFlush)
{
    RecordedEditor e;
    // Both flags start set: the page has received no list yet, so the first push has to include it
    // even when the caller asks for a partial one.
    EXPECT_TRUE (EditorTestAccess::areRemnantsNeverSent (*e.editor));
    EXPECT_TRUE (EditorTestAccess::isFullStatePending (*e.editor));

    // The first push is full whatever it asks for.
    e.editor->pushState (false);
    auto pushes = e.takePushes();
    ASSERT_EQ (pushes.size(), 1u);
    EXPECT_TRUE (pushes[0].full);
    EXPECT_FALSE (EditorTestAccess::isFullStatePending (*e.editor));
    EXPECT_FALSE (EditorTestAccess::isStateDirty (*e.editor));

    e.editor->pushState (false);
    EXPECT_EQ (lastPushKind (e.takePushes()), Push::partial);

    // A flush sends only what is pending, at every 12th tick.
    for (int tick = 0; tick < 24; ++tick)
        e.editor->timerCallback();

    EXPECT_TRUE (e.takePushes().empty());

    e.editor->markStateDirty (true);

    // The 24 ticks above are two whole rounds of 12, so counting starts again from the beginning
    // here. Eleven ticks send nothing and the twelfth sends the pending state. Adding or removing
    // a tick earlier in this test would shift that point.
    for (int tick = 0; tick < 11; ++tick)
        e.editor->timerCallback();

    EXPECT_TRUE (e.takePushes().empty());
    e.editor->timerCallback();
    EXPECT_EQ (lastPushKind (e.takePushes()), Push::full);

    e.editor->markStateDirty (false);

    for (int tick = 0; tick < 12; ++tick)
        e.editor->timerCallback();

    EXPECT_EQ (lastPushKind (e.takePushes()), Push::partial);
}

TEST (Pushes, FirstMeterCheckAlwaysSends)
{
    RecordedEditor e;
    e.editor->timerCallback();
    e.editor->timerCallback();
    // Two ticks bring no meter script and the third does, even though the value is a plain 0. The
    // 30 ticks further down repeat the check without a change and must send nothing.
    EXPECT_TRUE (e.takeMeterScripts().empty());
    e.editor->timerCallback();
    const auto meters = e.takeMeterScripts();
    ASSERT_EQ (meters.size(), 1u);
    EXPECT_TRUE (meters[0].contains ("\"stereoCorrelation\":0.0000"));

    // Unchanged: nothing more.
    for (int tick = 0; tick < 30; ++tick)
        e.editor->timerCallback();

    EXPECT_TRUE (e.takeMeterScripts().empty());
}

TEST (Editor, ResultDisplayNumbersAndClears)
{
    RecordedEditor e;
    e.editor->pushState (false);
    EXPECT_FALSE (e.takePushes().back().message.hasProperty ("result"));

    // Results are numbered from 1, and the second gets 2 while the first is still showing. Two
    // equal results in a row therefore still differ in their id.
    e.editor->handleOfferResolved (true);
    auto pushes = e.takePushes();
    ASSERT_FALSE (pushes.empty());
    EXPECT_TRUE (pushes.back().full);
    EXPECT_EQ (static_cast<int> (pushes.back().message["result"]["id"]), 1);
    EXPECT_TRUE (EditorTestAccess::isResultShowing (*e.editor));

    e.editor->handleOfferResolved (false);
    pushes = e.takePushes();
    EXPECT_EQ (static_cast<int> (pushes.back().message["result"]["id"]), 2);
    EXPECT_FALSE (static_cast<bool> (pushes.back().message["result"]["preserved"]));

    // The result is cleared by a delayed call, so the message loop has to run for it to happen.
    // The 5000 is an upper limit, and the wait ends as soon as the condition holds.
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! EditorTestAccess::isResultShowing (*e.editor); },
                            5000));
}

TEST (Editor, DelayedClearAfterCloseFindsNoEditor)
{
    {
        // The inner scope destroys the editor while the clear it has just scheduled is still
        // waiting.
        RecordedEditor e;
        e.editor->handleOfferResolved (true);
    }

    // The pending clear runs after the editor is gone and must do nothing. Waiting for it
    // to have run, not for a fixed time, which a busy machine may not give it.
    EXPECT_TRUE (waitPastDelayedCalls (2300)) << "the delayed clear never ran";
}

TEST (Editor, PageCopyIsPrivateAndRemoved)
{
    // Declared outside the scope so that the path is still known after the editor has gone and its
    // removal can be checked.
    juce::File copy;

    {
        RecordedEditor e;
        copy = EditorTestAccess::getPageCopy (*e.editor);
        ASSERT_TRUE (copy.existsAsFile());
        EXPECT_EQ (copy.getParentDirectory(), KalmorAudioProcessorEditor::pageCopyFolder());
        EXPECT_EQ (copy.getSize(), juce::File (KALMOR_PAGE_PATH).getSize());

        // The word struct is needed because stat is also the name of the function called below.
        // The braces set its fields to zero.
        struct stat info
        {
        };
        ASSERT_EQ (::stat (copy.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
        // The mask drops the file type bits and leaves the permissions. 0700 gives the owner full
        // access and everyone else none.
        EXPECT_EQ (info.st_mode & 0777, 0700u);
        EXPECT_TRUE (KalmorAudioProcessorEditor::webDataFolder().isDirectory());
        EXPECT_TRUE (KalmorAudioProcessorEditor::webDataFolder().getFullPathName().endsWith (".config/Tovin Audio/Kalmor/WebKit"));
    }

    EXPECT_FALSE (copy.existsAsFile());
}

TEST (Editor, PageFolderIsNeverOneSomeoneElsePlaced)
{
    // Our own runtime folder for the test, as a session gives one.
    const auto runtime = juce::File::createTempFile ("kalmor-runtime");
    // The runtime folder is made and closed to others before any page folder is requested, because
    // the variable that points to it decides where that folder goes.
    ASSERT_TRUE (runtime.createDirectory());
    ASSERT_EQ (::chmod (runtime.getFullPathName().toRawUTF8(), 0700), 0);
    // The old value is copied now because setenv may invalidate the pointer that getenv returned.
    // An unset variable is kept as an empty text and is unset again at the end.
    const juce::String previous (std::getenv ("XDG_RUNTIME_DIR") != nullptr ? std::getenv ("XDG_RUNTIME_DIR") : "");
    ::setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);

    // This is the usual name for the page folder: "kalmor-" and the effective user id, such as
    // kalmor-1000 for user 1000.
    const auto named = runtime.getChildFile ("kalmor-" + juce::String (static_cast<juce::int64> (::geteuid())));
    const auto elsewhere = runtime.getChildFile ("elsewhere");

    struct Case
    {
        const char* what;
        std::function<bool()> place; // false when it cannot be placed as this user
        bool usesTheName;
    };

    // A folder of our own is kept even when its permissions are too wide, and is expected to be
    // narrowed to 0700. A link is refused although its target is ours, since the name itself has
    // to be a real folder. Where the name cannot be used, another folder in the same runtime
    // folder takes its place.
    const Case cases[] = {
        { "nothing there", []
          { return true; },
          true },
        { "our folder, open to everyone", [&]
          { return named.createDirectory() && ::chmod (named.getFullPathName().toRawUTF8(), 0777) == 0; },
          true },
        { "a link to a folder of ours", [&]
          { return elsewhere.createDirectory() && ::symlink (elsewhere.getFullPathName().toRawUTF8(), named.getFullPathName().toRawUTF8()) == 0; },
          false },
        { "a file", [&]
          { return named.replaceWithText ("x"); },
          false },
        // Only a superuser can give a folder away; the tests run as one here.
        { "another user's folder", [&]
          { return ::geteuid() == 0 && named.createDirectory() && ::chown (named.getFullPathName().toRawUTF8(), 65534, 65534) == 0; },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Whatever the previous row placed is removed first. The false keeps the deletion from
        // following a link, so the link itself goes and not the contents of its target.
        named.deleteRecursively (false);
        elsewhere.deleteRecursively();

        if (! c.place())
        {
            ADD_FAILURE() << "could not place it";
            continue;
        }

        const auto folder = KalmorAudioProcessorEditor::pageCopyFolder();
        // An empty File would mean that no folder could be provided, and the checks after this
        // would have nothing to look at.
        ASSERT_NE (folder, juce::File());
        EXPECT_EQ (folder.getParentDirectory(), runtime);
        EXPECT_EQ (folder == named, c.usesTheName);

        struct stat info
        {
        };
        // lstat describes the entry itself. With stat, a link to a folder would be reported as a
        // folder and the directory check below would pass.
        ASSERT_EQ (::lstat (folder.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISDIR (info.st_mode));
        EXPECT_EQ (info.st_uid, ::geteuid());
        EXPECT_EQ (info.st_mode & 0777, 0700u);
        EXPECT_EQ (KalmorAudioProcessorEditor::pageCopyFolder(), folder) << "every caller finds the same folder";

        // And the editor's page goes there.
        RecordedEditor e;
        EXPECT_EQ (EditorTestAccess::getPageCopy (*e.editor).getParentDirectory(), folder);
        // Looks for the page under the link's target, where it would have landed if the editor had
        // written through the link.
        EXPECT_FALSE (elsewhere.getChildFile (EditorTestAccess::getPageCopy (*e.editor).getFileName()).exists());
    }

    if (previous.isEmpty())
        ::unsetenv ("XDG_RUNTIME_DIR");
    else
        ::setenv ("XDG_RUNTIME_DIR", previous.toRawUTF8(), 1);

    named.deleteRecursively (false);
    runtime.deleteRecursively (false);
}

TEST (Dispatcher, ClosingTheEditorEndsAnOpenMixGesture)
{
    /** A host that records the change gestures of one parameter. */
    struct GestureRecorder : juce::AudioProcessorListener
    {
        // No parameter has index -1, so nothing is recorded until the real index is filled in.
        int watched = -1;
        std::vector<juce::String> gestures;

        // The listener interface requires these two, but value changes and other notices play no
        // part in the test.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            if (index == watched)
                gestures.push_back ("begin");
        }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            if (index == watched)
                gestures.push_back ("end");
        }
    };

    // Closed during a drag, after one, and with none begun.
    const std::vector<const char*> sequences[] = {
        { R"({"action":"beginGlobalMixGesture"})", R"({"action":"setGlobalMix","value":40})" },
        { R"({"action":"beginGlobalMixGesture"})", R"({"action":"endGlobalMixGesture"})" },
        {},
    };
    // In the first sequence the "end" can come only from closing the editor. In the second the
    // drag has already ended, so closing must not add another, and in the third there is nothing
    // to end.
    const std::vector<juce::String> expected[] = { { "begin", "end" }, { "begin", "end" }, {} };

    for (size_t i = 0; i < std::size (sequences); ++i)
    {
        SCOPED_TRACE (i);
        ReadyEditor e;
        GestureRecorder host;

        // Gestures are reported by index, so the parameter is looked up by its ID first. The list
        // holds the base type, which has no paramID, hence the cast.
        for (auto* parameter : e.processor->getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withId != nullptr && withId->paramID == "globalMix")
                host.watched = parameter->getParameterIndex();

        ASSERT_GE (host.watched, 0);
        e.processor->addListener (&host);

        for (const auto* payload : sequences[i])
            e.send (juce::String (payload));

        // Only the editor is destroyed. The processor and its listener stay alive, so an "end"
        // sent while the editor closes is still recorded.
        e.editor.reset();
        EXPECT_EQ (host.gestures, expected[i]);
        // The recorder was declared after the editor and is destroyed before it, so it has to be
        // removed while the processor still exists, or the processor would keep a pointer to a
        // dead listener.
        e.processor->removeListener (&host);
    }
}
