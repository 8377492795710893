/*
 * Checks that an export rendered slice by slice can be abandoned, can finish unattended, and keeps
 * hold of the audio it reads. A ten-second file goes into a player, and a slow renderer stands in
 * for the processor, noting suspend and prepare calls in vectors outside itself. The tests start
 * the runner, then either render one slice by hand or pump messages until it ends, and compare the
 * player's state, the target file and the recorded calls.
 */
#include "editor/EditorTestSupport.h"
#include "editor/VeltharExportRunner.h"
#include "velthar/VeltharTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kalmor::test;

namespace
{
/** A processor stand-in that takes a millisecond per block, so that a render of a few
    seconds of audio spans many slices, and records what the export asks of it. */
class SlowRenderer : public VeltharExporter::Renderer
{
public:
    // Both vectors are kept by reference so the test can still read them once the exporter that
    // owns this renderer is gone; they must therefore outlive it.
    SlowRenderer (std::vector<bool>& suspendsToRecord, std::vector<std::pair<double, int>>& preparesToRecord)
        : suspends (suspendsToRecord)
        , prepares (preparesToRecord)
    {
    }

    double getPreparedSampleRate() const override { return 48000.0; }
    int getPreparedBlockSize() const override { return 512; }
    int getNumRenderChannels() const override { return 2; }
    bool exchangeDeltaMode (bool) override { return false; }
    void prepareForRender (double rate, int size) override { prepares.emplace_back (rate, size); }
    void suspendRealTimeProcessing (bool s) override { suspends.push_back (s); }

    void renderBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override
    {
        // The buffer is left as it came, since the tests look at timing and length, not sound.
        // With blocks of 512 frames, 576000 frames would take 1125 blocks, so more than a second
        // of sleeping.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

private:
    std::vector<bool>& suspends;
    std::vector<std::pair<double, int>>& prepares;
};

struct RunnerFixture
{
    RunnerFixture()
    {
        const auto source = testFolder().getChildFile ("ten seconds.wav");
        EXPECT_TRUE (writeFixture (source, 2, 48000.0, 480000));
        EXPECT_TRUE (player.load (source));
        // Existing content in the target makes an early write visible: a stopped export must leave
        // this exact text, not an empty or half-written file.
        target.replaceWithText ("the user's earlier export");
        runner = std::make_unique<VeltharExportRunner> (std::make_unique<VeltharExporter> (player, std::make_unique<SlowRenderer> (suspends, prepares)), player);
    }

    /** Files in the target's folder other than the source and the target. */
    int strayFiles() const
    {
        int count = 0;

        for (const auto& file : testFolder().findChildFiles (juce::File::findFiles, false, "*"))
            if (file != target && file.getFileName() != "ten seconds.wav")
                ++count;

        return count;
    }

    int notices = 0;
    VeltharPlayer player { true, [this]
                           { ++notices; } };
    juce::File target = testFolder().getChildFile ("mix.wav");
    std::vector<bool> suspends;
    std::vector<std::pair<double, int>> prepares;
    // Declared last so that it is destroyed first, while the player and the vectors its renderer
    // writes to still exist.
    std::unique_ptr<VeltharExportRunner> runner;
};
} // namespace

TEST (VeltharExportRunner, StoppingOrClosingMidWayWritesNothingAndPutsEverythingBack)
{
    const char* ways[] = { "Stop pressed", "window closed" };

    for (const auto* way : ways)
    {
        SCOPED_TRACE (way);
        RunnerFixture f;
        // Playback starts before the export so that the later check of the playing flag has a
        // state to find restored.
        f.player.play();
        bool finished = false;

        ASSERT_EQ (f.runner->start (f.target, VeltharExporter::Mode::fullMix, [&finished] (const juce::String&)
                                    { finished = true; }),
                   "");
        f.runner->renderSlice();

        // Between two slices: the window is live, the status tells how far the render is.
        auto state = f.player.getState();
        ASSERT_TRUE (f.runner->isRunning());
        EXPECT_TRUE (state.exporting);
        EXPECT_TRUE (state.status.startsWith ("Exporting ")) << state.status;
        EXPECT_TRUE (state.status.endsWith ("%: Stop ends it")) << state.status;

        if (juce::String (way) == "Stop pressed")
            f.runner->stop();
        else
            f.runner.reset();

        state = f.player.getState();
        EXPECT_FALSE (state.exporting);
        EXPECT_EQ (state.status, VeltharExporter::statusStopped);
        EXPECT_TRUE (state.warning);
        EXPECT_TRUE (state.playing); // as before the export
        EXPECT_TRUE (state.loaded);
        EXPECT_FALSE (finished);
        EXPECT_EQ (f.target.loadFileAsString(), "the user's earlier export");
        EXPECT_EQ (f.strayFiles(), 0); // no temporary file left behind
        // Exact equality asks for one suspend and one resume, in that order; a missing resume or a
        // repeated suspend fails too.
        EXPECT_EQ (f.suspends, (std::vector<bool> { true, false }));
        // An assertion and not an expectation, because back() on an empty vector is undefined.
        ASSERT_FALSE (f.prepares.empty());
        EXPECT_EQ (f.prepares.back(), (std::pair<double, int> { 48000.0, 512 })); // the processor's own settings again
    }
}

TEST (VeltharExportRunner, LeftAloneTheRenderCompletesFromTheTimer)
{
    RunnerFixture f;
    // The starting text tells a callback that never ran from one that reported success with an
    // empty string.
    juce::String error = "not called";

    ASSERT_EQ (f.runner->start (f.target, VeltharExporter::Mode::fullMix, [&error] (const juce::String& e)
                                { error = e; }),
               "");
    ASSERT_TRUE (pumpUntil ([&f]
                            { return ! f.runner->isRunning(); },
                            60000));

    EXPECT_EQ (error, "");
    EXPECT_EQ (f.player.getState().status, "Exported");
    const auto reading = readWithSox (f.target);
    ASSERT_TRUE (reading.has_value());
    EXPECT_EQ (reading->frames, 480000 + 96000); // the file and its 2 s tail
    EXPECT_EQ (f.suspends, (std::vector<bool> { true, false }));
}

TEST (VeltharExportRunner, WhileItRunsNothingReplacesTheAudioItReads)
{
    RunnerFixture f;
    ASSERT_EQ (f.runner->start (f.target, VeltharExporter::Mode::fullMix, [] (const juce::String&) {}), "");
    f.runner->renderSlice();
    ASSERT_TRUE (f.runner->isRunning());

    const auto other = testFolder().getChildFile ("other.wav");
    // Mono and 10 ms long (441 frames at 44100 Hz), so if it replaced the loaded file, the length
    // of 10 s checked below would change.
    ASSERT_TRUE (writeFixture (other, 1, 44100.0, 441));
    std::vector<bool> otherSuspends;
    std::vector<std::pair<double, int>> otherPrepares;
    VeltharExporter second (f.player, std::make_unique<SlowRenderer> (otherSuspends, otherPrepares));

    EXPECT_EQ (second.begin (testFolder().getChildFile ("second.wav"), VeltharExporter::Mode::fullMix), "An export is already running");
    // The refusal must come before the second renderer is suspended, as nothing would be running
    // to resume it.
    EXPECT_TRUE (otherSuspends.empty());
    EXPECT_FALSE (f.player.load (other));
    f.player.clear();

    const auto state = f.player.getState();
    EXPECT_TRUE (state.loaded);
    EXPECT_EQ (state.name, "ten seconds.wav");
    EXPECT_NEAR (state.length, 10.0, 1e-9);
    EXPECT_TRUE (f.runner->isRunning());
}
