/*
 * Exports a loaded file through the processor and checks both the written file and the state left
 * behind. Most tests drive a whole processor: they load a fixture, export it, and read the result
 * back with sox or compare its bytes. The block test puts a recording renderer in the processor's
 * place instead, to see the order and sizes of the calls the exporter makes. A successful export
 * holds the file at the render rate plus two seconds of tail, so at 44100 Hz a file of 22050
 * frames gives 22050 + 88200.
 */
#include "VeltharTestSupport.h"
#include "processor/ProcessorTestSupport.h"
#include "velthar/VeltharExporter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kalmor::test;
using Access = KalmorProcessorTestAccess;

namespace
{
// One step of a 24-bit sample on the scale of -1 to 1: 2^23 is 8388608.
constexpr float step24 = 1.0f / 8388608.0f;

/** A Velthar processor prepared as a host would, with a file loaded. */
struct LoadedProcessor
{
    explicit LoadedProcessor (double rate = 44100.0, int blockSize = 512, double fileRate = 44100.0, int fileFrames = 22050)
    {
        // A host sets rate and block size on the processor before it prepares it; prepareToPlay
        // called by itself would leave JUCE's own getSampleRate and getBlockSize unset.
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        source = testFolder().getChildFile ("source.wav");
        writeFixture (source, 2, fileRate, fileFrames, 24);
        // ASSERT_TRUE can't be used in a constructor, so the result is kept for the test to check
        // before it goes on.
        loaded = processor.getVeltharPlayer().load (source);
    }

    KalmorAudioProcessor processor;
    juce::File source;
    bool loaded = false;
};

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

/** A file of `size` bytes that a failed export must leave exactly as it was. */
juce::MemoryBlock writeExistingTarget (const juce::File& target, size_t size)
{
    juce::MemoryBlock bytes (size);
    // The fixed seed gives the same bytes on every run.
    juce::Random random (7);

    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char> (random.nextInt (256));

    target.replaceWithData (bytes.getData(), bytes.getSize());
    return bytes;
}

// The range is half open, from start up to but not including end, and end must not pass the size
// of samples. An empty range gives 0 instead of a division by zero.
double rmsOf (const std::vector<float>& samples, size_t start, size_t end)
{
    double sum = 0.0;

    for (size_t i = start; i < end; ++i)
        sum += static_cast<double> (samples[i]) * static_cast<double> (samples[i]);

    return end > start ? std::sqrt (sum / static_cast<double> (end - start)) : 0.0;
}
} // namespace

TEST (VeltharExport, WithNoLiveFragmentTheFileComesOutAsItWentIn)
{
    struct Case
    {
        const char* target;
        double fileRate;
        double renderRate;
        const char* soxType;
    };

    // The first three cases keep the file's rate and vary the container, with an upper-case
    // extension among them. The last one has to be resampled from 48000 to 44100 Hz.
    const Case cases[] = {
        { "mix.wav", 44100.0, 44100.0, "wav" },
        { "mix.aiff", 44100.0, 44100.0, "aiff" },
        { "mix.AIF", 44100.0, 44100.0, "aiff" },
        { "slow.wav", 48000.0, 44100.0, "wav" },
    };

    for (const auto& c : cases)
    {
        for (const int mode : { 0, 1 })
        {
            SCOPED_TRACE (juce::String (c.target) + (mode == 1 ? " delta" : " full mix"));
            const int fileFrames = static_cast<int> (c.fileRate / 2); // half a second
            LoadedProcessor loaded (c.renderRate, 480, c.fileRate, fileFrames);
            ASSERT_TRUE (loaded.loaded);

            const auto target = testFolder().getChildFile (c.target);
            EXPECT_EQ (loaded.processor.exportVelthar (target, mode), "");

            const auto reading = readWithSox (target);
            const auto input = readWithSox (loaded.source);
            ASSERT_TRUE (reading.has_value());
            ASSERT_TRUE (input.has_value());
            EXPECT_EQ (reading->type, c.soxType);
            EXPECT_EQ (reading->channels, 2);
            EXPECT_EQ (reading->sampleRate, c.renderRate);
            EXPECT_EQ (reading->bits, 24);

            // For slow.wav, 24000 frames at 48000 Hz become 24000 * 44100 / 48000 = 22050 frames,
            // and the tail adds 88200, 110250 in all.
            const auto renderFrames = static_cast<juce::int64> (juce::roundToInt (fileFrames * c.renderRate / c.fileRate));
            const auto tailFrames = static_cast<juce::int64> (2 * c.renderRate);
            ASSERT_EQ (reading->frames, renderFrames + tailFrames);

            // The Keeper is idle, so the processing function passes its input through: the
            // file (resampled when its rate differs), then the silent tail, within the one
            // 24-bit step of the written file.
            const double step = c.fileRate / c.renderRate;

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto& out = reading->samples[static_cast<size_t> (ch)];
                const auto& in = input->samples[static_cast<size_t> (ch)];
                ASSERT_EQ (in.size(), static_cast<size_t> (fileFrames));

                // The read position advances by the step, sample by sample.
                double at = -step;

                for (juce::int64 i = 0; i < reading->frames; ++i)
                {
                    // Starting one step before zero puts frame 0 exactly on 0. For slow.wav the
                    // step is about 1.0884, so frame 1 reads between input frames 1 and 2, with a
                    // weight of about 0.088 on the second.
                    at += step;
                    const auto i0 = static_cast<int> (at);
                    float expected = 0.0f;

                    // Past the end of the file the expected value stays 0, which is the silent
                    // tail.
                    if (at < fileFrames)
                    {
                        const auto t = static_cast<float> (at - i0);
                        // The last input frame has no neighbour to blend with. Held at fileFrames
                        // - 1, the index makes it blend with itself instead of reading past the
                        // end.
                        const int i1 = juce::jmin (i0 + 1, fileFrames - 1);
                        const auto s0 = in[static_cast<size_t> (i0)];
                        expected = s0 + t * (in[static_cast<size_t> (i1)] - s0);
                    }

                    // 1.5 steps are about 1.8e-7, so a sample may be one step off but not two.
                    // ASSERT ends the test at the first bad frame, where EXPECT could report up to
                    // 110250 of them for a channel.
                    ASSERT_NEAR (out[static_cast<size_t> (i)], expected, 1.5f * step24) << "channel " << ch << " frame " << i;
                }
            }
        }
    }
}

TEST (VeltharExport, ALiveFragmentShapesTheMixAndTheDeltaDifferentlyAndRingsIntoTheTail)
{
    std::vector<SoxReading> readings;

    for (const int mode : { 0, 1 })
    {
        LoadedProcessor loaded;
        ASSERT_TRUE (loaded.loaded);
        auto& p = loaded.processor;
        // Both rounds use the same seed and the same fragment, so their setup differs only in the
        // export mode.
        Access::chain (p).seedScatter (11);
        KeeperTestAccess::makeLive (Access::keeper (p), typicalFragment());

        auto& player = p.getVeltharPlayer();
        player.setLooping (false);
        player.play();
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        p.processBlock (block, midi); // the player moves on: the export must not disturb it
        // The block just processed took the player off its start, so an export that rewound it
        // would show up in the comparison of positions below.
        const auto before = player.getState();

        const auto target = testFolder().getChildFile (mode == 1 ? "delta.wav" : "full.wav");
        ASSERT_EQ (p.exportVelthar (target, mode), "");

        // The player, the processor and the host's processing are as they were.
        const auto after = player.getState();
        EXPECT_EQ (after.status, "Exported");
        EXPECT_TRUE (after.loaded);
        EXPECT_EQ (after.playing, before.playing);
        EXPECT_EQ (after.position, before.position);
        EXPECT_EQ (after.length, before.length);
        EXPECT_EQ (after.name, "source.wav");
        EXPECT_FALSE (after.exporting);
        // This holds after the delta round too: the mode used for the export must not stay
        // switched on in the processor.
        EXPECT_FALSE (uiState (p).deltaMode);
        EXPECT_EQ (Access::chain (p).getSampleRate(), 44100.0);
        EXPECT_EQ (Access::chain (p).getBlockSize(), 512);
        EXPECT_FALSE (p.isSuspended());
        EXPECT_EQ (p.getKeeperState(), KeeperState::liminal);

        const auto reading = readWithSox (target);
        ASSERT_TRUE (reading.has_value());
        ASSERT_EQ (reading->frames, 22050 + 88200);
        // Kept in the order of the modes: index 0 is the full mix, index 1 the delta.
        readings.push_back (*reading);
    }

    const auto& full = readings[0].samples[0];
    const auto& delta = readings[1].samples[0];
    double difference = 0.0;

    // Only the 22050 frames of the file itself are compared, not the tail. The largest gap between
    // the two files counts, so a single clearly different sample is enough.
    for (size_t i = 0; i < 22050; ++i)
        difference = std::max (difference, static_cast<double> (std::abs (full[i] - delta[i])));

    EXPECT_GT (difference, 0.01);

    // Mirror's reverb goes on after the file has ended.
    EXPECT_GT (rmsOf (full, 22050, 22050 + 22050), 1.0e-4);
}

TEST (VeltharExport, FailuresReturnTheirTextAndLeaveEverythingAsItWas)
{
    const auto folder = testFolder();
    // A plain file that one case uses as if it were the parent folder of its target.
    const auto aFile = folder.getChildFile ("plain.txt");
    aFile.replaceWithText ("not a folder");

    struct Case
    {
        const char* what;
        juce::File target;
        bool load;
        const char* error;
    };

    // The /proc case fails for root as well, since ordinary files can't be created there; a folder
    // with its write permission removed would not stop root.
    const Case cases[] = {
        { "nothing loaded", folder.getChildFile ("out.wav"), false, "No audio file loaded" },
        { "a folder whose parent is a file", aFile.getChildFile ("out.wav"), true, "Could not create output file" },
        { "a folder no one may write", juce::File ("/proc/kalmor-velthar-out.wav"), true, "Could not create output file" },
        { "a target that is a folder", folder, true, "Could not create output file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KalmorAudioProcessor p;
        p.prepareToPlay (44100.0, 256);
        auto& player = p.getVeltharPlayer();
        const auto source = folder.getChildFile ("source.wav");
        ASSERT_TRUE (writeFixture (source, 2, 44100.0, 4410));

        if (c.load)
        {
            ASSERT_TRUE (player.load (source));
            player.play();
        }

        // Taken after the load and the start of playback, so each case is compared with its own
        // state: the first with an empty player, the others with a playing one.
        const auto before = player.getState();
        // The failure text comes back as the return value only; the player's status keeps the text
        // it had before.
        EXPECT_EQ (p.exportVelthar (c.target, 0), c.error);

        const auto after = player.getState();
        EXPECT_EQ (after.status, before.status);
        EXPECT_EQ (after.playing, before.playing);
        EXPECT_FALSE (after.exporting);
        EXPECT_FALSE (p.isSuspended());
        EXPECT_TRUE (aFile.existsAsFile());
    }
}

TEST (VeltharExport, AFullDiskLeavesTheExistingTargetIntact)
{
    const auto folder = testFolder();
    const auto target = folder.getChildFile ("keep.wav");
    // Written before the limit applies, because its 10 MiB would be far over it.
    const auto original = writeExistingTarget (target, 10 * 1024 * 1024);
    const auto source = folder.getChildFile ("small.wav");
    ASSERT_TRUE (writeFixture (source, 2, 44100.0, 22050));

    // The export of 2.5 s needs about 660 KB; the disk takes 64 KB.
    const int exitCode = runWithFileSizeLimit (64 * 1024, [&source, &target]
                                               {
                                                   // The export would hold 22050 + 88200 = 110250
                                                   // frames of 2 channels and 3 bytes, 661,500 bytes,
                                                   // so it runs into the 65,536 byte limit after about
                                                   // a tenth.
                                                   KalmorAudioProcessor p;
                                                   p.prepareToPlay (44100.0, 512);
                                                   auto& player = p.getVeltharPlayer();

                                                   // ASSERT needs a function that returns void, so the
                                                   // checks in here are reported through the returned
                                                   // bool, and the test expects exit code 0 for true.
                                                   if (! player.load (source))
                                                       return false;

                                                   const auto error = p.exportVelthar (target, 0);
                                                   return error == "Could not write output file" && player.getState().status == "Loaded" && ! p.isSuspended(); });

    EXPECT_EQ (exitCode, 0);
    // The old file has to survive byte for byte, not merely exist.
    EXPECT_TRUE (bytesOf (target) == original);

    // No temporary file is left beside it.
    const auto leftovers = folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
    EXPECT_EQ (leftovers.size(), 2) << folder.getFullPathName(); // keep.wav and small.wav
}

TEST (VeltharExport, ASuccessfulExportReplacesAnExistingFileWhole)
{
    LoadedProcessor loaded;
    ASSERT_TRUE (loaded.loaded);
    const auto target = testFolder().getChildFile ("again.wav");
    writeExistingTarget (target, 10 * 1024 * 1024);

    ASSERT_EQ (loaded.processor.exportVelthar (target, 0), "");
    const auto reading = readWithSox (target);
    ASSERT_TRUE (reading.has_value());
    EXPECT_EQ (reading->frames, 22050 + 88200);
    // The new audio takes about 660 KB. Had it been written over the start of the old 10 MiB file
    // without cutting off the rest, the size would still be above the limit checked here.
    EXPECT_LT (target.getSize(), 1024 * 1024);

    // A FLAC name still gets WAV data: the writer follows only the aif and aiff names.
    const auto flacNamed = testFolder().getChildFile ("mix.flac");
    ASSERT_EQ (loaded.processor.exportVelthar (flacNamed, 0), "");
    // The first four bytes decide: WAV data begins with RIFF, FLAC data with fLaC.
    EXPECT_TRUE (bytesOf (flacNamed).toString().startsWith ("RIFF"));
}

namespace
{
/** Records what the export asks of the processor. */
class RecordingRenderer : public VeltharExporter::Renderer
{
public:
    // Set by a test before the export. prepareForRender only records its arguments and leaves
    // these as they are, so the exporter reads the host's values whenever it asks.
    double preparedRate = 44100.0;
    int preparedBlockSize = 512;
    int renderChannels = 4;
    bool delta = false;

    std::vector<std::pair<double, int>> prepares;
    std::vector<int> blockChannels;
    std::vector<int> blockSamples;
    std::vector<bool> suspends;
    // The delta mode seen by the latest renderBlock call.
    bool deltaWhileRendering = false;

    double getPreparedSampleRate() const override { return preparedRate; }
    int getPreparedBlockSize() const override { return preparedBlockSize; }
    int getNumRenderChannels() const override { return renderChannels; }
    // Returns the mode that was set before, which lets the exporter put it back afterwards.
    bool exchangeDeltaMode (bool d) override { return std::exchange (delta, d); }
    void prepareForRender (double rate, int size) override { prepares.emplace_back (rate, size); }
    void suspendRealTimeProcessing (bool s) override { suspends.push_back (s); }

    void renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // Sizes are noted block by block, so the test can check the number of blocks as well as
        // the shape of each one.
        blockChannels.push_back (buffer.getNumChannels());
        blockSamples.push_back (buffer.getNumSamples());
        deltaWhileRendering = delta;

        // The processing function's own contract: it reads and clears every channel.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.getWritePointer (c)[buffer.getNumSamples() - 1] = 0.0f;
    }
};
} // namespace

TEST (VeltharExport, RendersWholeBlocksOfTheClampedSizeOverEveryChannel)
{
    const auto source = testFolder().getChildFile ("blocks.wav");
    ASSERT_TRUE (writeFixture (source, 2, 44100.0, 1000));

    struct Case
    {
        int preparedBlockSize;
        int expectedBlockSize;
    };

    // Sizes are held between 64 and 4096, so 32 becomes 64 and 8192 becomes 4096. 0 is not raised
    // to 64 but replaced by 512, and 300 stays as it is.
    for (const auto& c : { Case { 0, 512 }, Case { 32, 64 }, Case { 8192, 4096 }, Case { 300, 300 } })
    {
        SCOPED_TRACE (c.preparedBlockSize);
        VeltharPlayer player (true, {});
        ASSERT_TRUE (player.load (source));
        RecordingRenderer renderer;
        renderer.preparedBlockSize = c.preparedBlockSize;
        // The opposite of what a full mix needs, so the test sees the exporter switch the mode off
        // for the render and on again after it.
        renderer.delta = true;

        const auto target = testFolder().getChildFile ("blocks-out.wav");
        ASSERT_EQ (VeltharExporter (player, renderer).exportToFile (target, VeltharExporter::Mode::fullMix), "");

        const auto total = 1000 + 88200;
        // Rounded up to whole blocks: 89200 frames at 512 need 175 blocks, as 174 cover only
        // 89088. The last block is still rendered at full size, though only 112 of its frames are
        // needed.
        const auto blocks = static_cast<size_t> ((total + c.expectedBlockSize - 1) / c.expectedBlockSize);
        ASSERT_EQ (renderer.blockSamples.size(), blocks);

        for (size_t i = 0; i < blocks; ++i)
        {
            EXPECT_EQ (renderer.blockSamples[i], c.expectedBlockSize);
            EXPECT_EQ (renderer.blockChannels[i], 4); // the sidechain's channels included
        }

        EXPECT_FALSE (renderer.deltaWhileRendering);
        EXPECT_TRUE (renderer.delta); // put back
        // One call for the render with the clamped size, then one that restores the host's own
        // size unclamped, for example 64 and then 32.
        ASSERT_EQ (renderer.prepares.size(), 2u);
        EXPECT_EQ (renderer.prepares[0], std::make_pair (44100.0, c.expectedBlockSize));
        EXPECT_EQ (renderer.prepares[1], std::make_pair (44100.0, c.preparedBlockSize));
        // Real-time processing is suspended once and resumed once, in that order.
        EXPECT_EQ (renderer.suspends, (std::vector<bool> { true, false }));
    }
}

TEST (VeltharExport, ThePlugInEditionDoesNotExport)
{
    VeltharPlayer player (false, {});
    RecordingRenderer renderer;
    const auto target = testFolder().getChildFile ("never.wav");
    // No file is loaded either, yet the edition's text comes back, so the edition is checked
    // before the loaded file.
    EXPECT_EQ (VeltharExporter (player, renderer).exportToFile (target, VeltharExporter::Mode::fullMix), "Export is only available in Kalmor Velthar");
    EXPECT_FALSE (target.exists());
    // The refusal comes before the renderer is suspended, so a running host would not notice it.
    EXPECT_TRUE (renderer.suspends.empty());
}
