/*
 * Builds an editor whose web view writes to a shared log, then sorts the logged scripts into state
 * pushes, meter scripts and the rest. Taking one kind leaves the others in the log in their order,
 * so the two take calls can be mixed. The pump helpers run the message loop by hand on the calling
 * thread, which is how delayed calls and posted messages get to run in a test.
 */
#include "EditorTestSupport.h"

#include "processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

RecordedEditor::RecordedEditor()
{
    // The factory has to be in place before createEditor() runs, or the editor would not get a
    // RecordingPort. The lambda shares ownership of the log, which therefore outlives the port.
    factory = std::make_unique<KalmorWebViewComponent::ScopedPortFactory> ([l = log] (const KalmorWebViewComponent::Options&)
                                                                           { return std::make_unique<RecordingPort> (l); });
    processor = std::make_unique<KalmorAudioProcessor>();
    editor.reset (dynamic_cast<KalmorAudioProcessorEditor*> (processor->createEditor()));
}

RecordedEditor::~RecordedEditor()
{
    editor.reset();
    processor.reset();
}

void RecordedEditor::send (const juce::var& payload)
{
    // On failure this returns from send(), so the null listener is never called.
    ASSERT_NE (log->listener, nullptr);
    log->listener->webPageEvent ("kalmorAction", payload);
}

std::vector<RecordedEditor::Push> RecordedEditor::takePushes()
{
    std::vector<Push> pushes;
    const juce::String prefix = "window.kalmorReceiveState && window.kalmorReceiveState(";

    for (const auto& script : log->scripts)
    {
        if (! script.startsWith (prefix))
            continue;

        // Drops the prefix and the closing ");", so a call ending in State({"a":1}); leaves
        // {"a":1} to parse.
        const auto json = script.substring (prefix.length(), script.length() - 2);
        Push push;
        push.message = juce::JSON::parse (json);
        push.full = push.message.hasProperty ("remnants");
        pushes.push_back (push);
    }

    std::vector<juce::String> rest;

    for (const auto& script : log->scripts)
        if (! script.startsWith (prefix))
            rest.push_back (script);

    log->scripts = rest;
    return pushes;
}

std::vector<juce::String> RecordedEditor::takeMeterScripts()
{
    std::vector<juce::String> meters, rest;

    for (const auto& script : log->scripts)
        (script.contains ("kalmorReceiveMeters") ? meters : rest).push_back (script);

    log->scripts = rest;
    return meters;
}

void installTwoRemnantArchive()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tovin Audio").getChildFile ("Kalmor");
    folder.createDirectory();
    juce::File (KALMOR_FIXTURES_DIR).getChildFile ("archive-two-remnants.kalmor").copyFileTo (folder.getChildFile ("KalmorArchive.kalmor"));
}

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        // True means do not block: with an empty queue the call returns false, and the short sleep
        // keeps the wait from spinning.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }

    return true;
}

std::function<bool()> markDelayedCalls (int delayMs)
{
    // Shared with the marker, which may still be pending when a wait gives up.
    auto ran = std::make_shared<bool> (false);
    juce::Timer::callAfterDelay (delayMs, [ran]
                                 { *ran = true; });
    return [ran]
    { return *ran; };
}

bool waitPastDelayedCalls (int delayMs, int timeoutMs)
{
    return pumpUntil (markDelayedCalls (delayMs), delayMs + timeoutMs);
}

void saveSnapshot (const juce::Image& image, const juce::String& fileName)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("native-snapshots");
    folder.createDirectory();
    const auto file = folder.getChildFile (fileName);
    // FileOutputStream appends to an existing file, so an older image must go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

#include "support/XvfbDisplay.h"

namespace
{
// Before any JUCE window code runs: the editor's components and the web host need X11.
[[maybe_unused]] const bool displayReady = ensureXDisplay();
} // namespace
