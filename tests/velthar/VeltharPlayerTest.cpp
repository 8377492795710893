/*
 * Drives a VeltharPlayer directly, with no audio processor around it, and checks what it plays and
 * what getState() reports. Apart from one stored MP3, the audio comes from writeFixture, and
 * fixtureSample gives the value expected at a channel and frame, so lossless output can be
 * compared sample by sample. The usual order is prepare with the output rate, load, play, then
 * push blocks through runBlock. The play position carries over from one block to the next, so the
 * frame a later check expects depends on how many samples the earlier blocks took. Where notices
 * matter, CountingPlayer counts the callback's calls.
 */
#include "velthar/VeltharPlayer.h"
#include "VeltharTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace kalmor::test;

namespace
{
// One step of a 16-bit sample, about 0.00003. Checks on lossless files allow two steps, which
// leaves room for rounding when the fixture is written and read back.
constexpr float lossless16 = 1.0f / 32768.0f;

/** A player of the standalone edition that counts its state-changed notices. */
struct CountingPlayer
{
    // Declared before the player so that it is initialised before the callback could run.
    int notices = 0;
    // The callback holds this object's address, so a CountingPlayer has to stay where it was
    // built: a copy's callback would still count into the original.
    VeltharPlayer player { true, [this]
                           { ++notices; } };
};

/** Runs one block of `samples` frames, every channel filled with `fill` first. */
juce::AudioBuffer<float> runBlock (VeltharPlayer& player, int channels, int samples, float fill = 0.25f)
{
    // A new AudioBuffer's samples are not initialised, so the fill below is what gives the block a
    // known live input.
    juce::AudioBuffer<float> block (channels, samples);

    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), fill, samples);

    // The block is processed in place. With the default fill, a sample of 0.25 afterwards means
    // the input passed, and 0 means the player silenced it.
    player.processBlock (block);
    return block;
}

// Measures from `start` to the block's end when `count` is negative: a block of 1024 with start
// 256 gives a count of 768.
float rms (const juce::AudioBuffer<float>& block, int channel, int start = 0, int count = -1)
{
    count = count < 0 ? block.getNumSamples() - start : count;
    // An empty range counts as silence instead of being passed on to getRMSLevel.
    return count > 0 ? block.getRMSLevel (channel, start, count) : 0.0f;
}
} // namespace

TEST (VeltharPlayer, EachFormatLoadsWithItsChannelsRateAndLength)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        int frames;
        // Chooses both the length tolerance and the kind of comparison: sample by sample, or by
        // level only.
        bool lossless;
    };

    // The shortest file has 2205 frames, so the single block of 1024 samples played below cannot
    // reach the end of one.
    const Case cases[] = {
        { "stereo.wav", 2, 44100.0, 4410, true },
        { "mono.wav", 1, 48000.0, 4800, true },
        { "stereo.aiff", 2, 48000.0, 2400, true },
        { "mono.aif", 1, 22050.0, 2205, true },
        { "stereo.flac", 2, 44100.0, 4410, true },
        { "mono.flac", 1, 96000.0, 9600, true },
        { "stereo.ogg", 2, 44100.0, 44100, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = testFolder().getChildFile (c.name);
        ASSERT_TRUE (writeFixture (file, c.channels, c.rate, c.frames));

        CountingPlayer counting;
        auto& player = counting.player;
        player.prepare (c.rate); // one file frame per output sample
        ASSERT_TRUE (player.load (file));

        const auto state = player.getState();
        EXPECT_TRUE (state.loaded);
        EXPECT_FALSE (state.playing);
        EXPECT_EQ (state.status, "Loaded");
        EXPECT_EQ (state.name, c.name);
        // Length is in seconds of the file: 4410 frames at 44100 Hz are 0.1.
        EXPECT_NEAR (state.length, c.frames / c.rate, c.lossless ? 1e-9 : 0.01);
        // The one notice comes from the successful load; prepare adds none.
        EXPECT_EQ (counting.notices, 1);

        player.play();
        const auto block = runBlock (player, 2, 1024);

        for (int ch = 0; ch < 2; ++ch)
        {
            // A mono file plays on both channels.
            const int source = c.channels == 1 ? 0 : ch;

            if (c.lossless)
            {
                for (int i = 0; i < 1024; ++i)
                    ASSERT_NEAR (block.getSample (ch, i), fixtureSample (source, i), 2 * lossless16) << "channel " << ch << " frame " << i;
            }
            else
            {
                // Lossy: the same level as the source on each channel.
                juce::AudioBuffer<float> expected (1, 1024);

                for (int i = 0; i < 1024; ++i)
                    expected.setSample (0, i, fixtureSample (source, i));

                // Lossy coding changes individual samples, so only the RMS of samples 256 to 1023
                // is compared, with the source measured over the same range.
                EXPECT_NEAR (rms (block, ch, 256, 768), rms (expected, 0, 256, 768), 0.05f);
            }
        }
    }
}

TEST (VeltharPlayer, MP3LoadsThroughJucesOwnReader)
{
    // This file is read from the fixtures directory, not written by the test, so no fixtureSample
    // values exist for it and only its length and level are checked.
    const auto file = juce::File (KALMOR_FIXTURES_DIR).getChildFile ("velthar-tone.mp3");
    CountingPlayer counting;
    auto& player = counting.player;
    player.prepare (44100.0);
    ASSERT_TRUE (player.load (file));

    const auto state = player.getState();
    EXPECT_EQ (state.name, "velthar-tone.mp3");
    EXPECT_EQ (state.status, "Loaded");
    // Half a second, plus the encoder's delay and padding of at most a few frames.
    EXPECT_GE (state.length, 0.5);
    // The margin of 0.1 s is 4410 samples at 44.1 kHz, a little under four MP3 frames of 1152
    // samples.
    EXPECT_LT (state.length, 0.6);

    player.play();
    // 8192 samples are about 0.19 s, well inside the half second of sound. The level is taken from
    // the second half only, which keeps any delay at the start out of it.
    const auto block = runBlock (player, 2, 8192);

    // Two sines at -6 dB: an RMS near 0.5 / sqrt 2 on each channel.
    EXPECT_NEAR (rms (block, 0, 4096, 4096), 0.354f, 0.05f);
    EXPECT_NEAR (rms (block, 1, 4096, 4096), 0.354f, 0.05f);
}

// Loads each bad file over a good one that is already playing, so that a player which dropped or
// rewound the old file before checking the new one would be caught.
TEST (VeltharPlayer, AFileThatFailsToLoadChangesNothingButTheStatus)
{
    const auto folder = testFolder();
    const auto good = folder.getChildFile ("good.wav");
    ASSERT_TRUE (writeFixture (good, 2, 44100.0, 44100));

    // Writes the bytes and returns the file, so that the table below can create its files in
    // place.
    auto writeBytes = [&folder] (const char* name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    };

    juce::MemoryBlock goodBytes;
    good.loadFileAsData (goodBytes);

    juce::MemoryBlock garbage (4000);
    // The fixed seed gives the same bytes on every run, so a row cannot pass on one run and fail
    // on the next.
    juce::Random random (42);

    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = static_cast<char> (random.nextInt (256));

    // MP3 has no magic number: a decoder that hunts for frame sync words finds some in
    // random bytes, as every MP3 decoder does. Text never holds one (no 0xff byte).
    const auto list = juce::String::repeatedString ("This is a shopping list, not audio.\n", 20);
    // The 36 characters of the line, 20 times over, make 720 bytes of plain ASCII.
    const juce::MemoryBlock text (list.toRawUTF8(), list.getNumBytesAsUTF8());

    // The table below writes its shortened FLAC under this same name, so the whole file's bytes
    // have to be read before the table is built.
    const auto flacFile = folder.getChildFile ("cut.flac");
    ASSERT_TRUE (writeFixture (flacFile, 2, 44100.0, 4410));
    juce::MemoryBlock flacBytes;
    flacFile.loadFileAsData (flacBytes);

    const auto emptyWav = folder.getChildFile ("empty.wav");
    // A file of zero frames still has a valid header: it opens as audio and is refused for a
    // different reason, hence its own status in the table.
    ASSERT_TRUE (writeFixture (emptyWav, 2, 44100.0, 0));

    struct Case
    {
        const char* what;
        juce::File file;
        const char* status;
    };

    // A FLAC starts with a 4-byte marker, a 4-byte block header and 34 bytes of stream info, so 20
    // bytes end inside the stream info.
    const Case cases[] = {
        { "a WAV cut inside its header", writeBytes ("cut.wav", juce::MemoryBlock (goodBytes.getData(), 30)), "Unsupported audio file" },
        { "a FLAC cut inside its stream info", writeBytes ("cut.flac", juce::MemoryBlock (flacBytes.getData(), 20)), "Unsupported audio file" },
        { "garbage named .wav", writeBytes ("noise.wav", garbage), "Unsupported audio file" },
        { "garbage named .aiff", writeBytes ("noise.aiff", garbage), "Unsupported audio file" },
        { "garbage named .flac", writeBytes ("noise.flac", garbage), "Unsupported audio file" },
        { "garbage named .ogg", writeBytes ("noise.ogg", garbage), "Unsupported audio file" },
        { "text named .mp3", writeBytes ("list.mp3", text), "Unsupported audio file" },
        { "text named .wav", writeBytes ("list.wav", text), "Unsupported audio file" },
        { "a WAV under another extension", writeBytes ("good.txt", goodBytes), "Unsupported audio file" },
        { "a file that does not exist", folder.getChildFile ("missing.wav"), "Unsupported audio file" },
        { "a folder", folder, "Unsupported audio file" },
        { "a WAV without samples", emptyWav, "Empty audio file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CountingPlayer counting;
        auto& player = counting.player;
        player.prepare (44100.0);
        ASSERT_TRUE (player.load (good));
        player.play();
        // Moves the position to frame 1000, about 0.023 s. At position 0 a wrongly rewound player
        // would look the same as an untouched one.
        runBlock (player, 2, 1000);
        const auto before = player.getState();
        // Taken after the good load and play, so that only notices from the failing load can make
        // a difference.
        const int noticesBefore = counting.notices;

        EXPECT_FALSE (player.load (c.file));

        const auto after = player.getState();
        EXPECT_EQ (after.status, c.status);
        EXPECT_TRUE (after.loaded);
        EXPECT_TRUE (after.playing);
        EXPECT_EQ (after.name, "good.wav");
        EXPECT_EQ (after.length, before.length);
        EXPECT_EQ (after.position, before.position);
        // A failed load changes the status without sending a notice; the caller learns of it from
        // load's return value.
        EXPECT_EQ (counting.notices, noticesBefore);

        // The previous file plays on where it was.
        const auto block = runBlock (player, 2, 16);
        // The earlier block took frames 0 to 999, so the next sample out must be frame 1000.
        EXPECT_NEAR (block.getSample (0, 0), fixtureSample (0, 1000), 2 * lossless16);
    }
}

TEST (VeltharPlayer, AHeaderThatAnnouncesAnEnormousLengthIsCutToWhatTheFileHolds)
{
    for (const auto* name : { "liar.wav", "liar.aiff" })
    {
        SCOPED_TRACE (name);
        const auto file = testFolder().getChildFile (name);
        ASSERT_TRUE (writeFixture (file, 2, 44100.0, 100));

        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        auto* data = static_cast<juce::uint8*> (bytes.getData());
        const bool aiff = file.hasFileExtension ("aiff");

        // The WAV "data" chunk's size, or the AIFF "COMM" chunk's frame count, made huge.
        bool patched = false;

        // The bound leaves room for an id and the four bytes after it, and the loop ends at the
        // first match.
        for (size_t i = 0; i + 8 <= bytes.getSize() && ! patched; ++i)
        {
            if (! aiff && std::memcmp (data + i, "data", 4) == 0)
            {
                // Read as little-endian this is 0xfffffff0, just under 4 GB.
                const juce::uint8 huge[] = { 0xf0, 0xff, 0xff, 0xff }; // little-endian byte count
                std::memcpy (data + i + 4, huge, 4);
                patched = true;
            }
            else if (aiff && std::memcmp (data + i, "COMM", 4) == 0)
            {
                // Read as big-endian this is 0x7ffffff0, which is still positive as a signed
                // 32-bit number.
                const juce::uint8 huge[] = { 0x7f, 0xff, 0xff, 0xf0 }; // big-endian frame count
                // The frame count sits 10 bytes from the start of the chunk: 4 of id, 4 of size
                // and 2 of channel count.
                std::memcpy (data + i + 10, huge, 4);
                patched = true;
            }
        }

        // Without this check an unpatched file would load normally and the test would pass without
        // testing the header.
        ASSERT_TRUE (patched);
        file.replaceWithData (bytes.getData(), bytes.getSize());

        // The limit below is the whole file's size, header included, at four bytes per stereo
        // frame; length times 44100 turns the player's seconds back into frames.
        VeltharPlayer player (true, {});
        player.prepare (44100.0);

        // Either refused, or cut to the frames the file's bytes can hold.
        if (player.load (file))
            EXPECT_LE (player.getState().length * 44100.0, bytes.getSize() / 4.0);
        else
            EXPECT_EQ (player.getState().status, "Unsupported audio file");
    }
}

// The name must come through whole: treating the backslash as a path separator would shorten it to
// "final.wav".
TEST (VeltharPlayer, TheNameIsTheFilesOwnNameWhateverItHolds)
{
    const auto file = testFolder().getChildFile ("Take 3\\final.wav"); // a backslash is legal here
    ASSERT_TRUE (writeFixture (file, 1, 44100.0, 100));
    VeltharPlayer player (true, {});
    ASSERT_TRUE (player.load (file));
    EXPECT_EQ (player.getState().name, "Take 3\\final.wav");
}

TEST (VeltharPlayer, AFileAtAnotherRatePlaysAtItsOwnSpeed)
{
    const auto file = testFolder().getChildFile ("48k.wav");
    // 24 bits keep the rounding of the file far below the tolerance of 0.00001 used here; a single
    // 16-bit step would already be three times that.
    ASSERT_TRUE (writeFixture (file, 2, 48000.0, 48000, 24));

    VeltharPlayer player (true, {});
    player.prepare (44100.0);
    ASSERT_TRUE (player.load (file));
    EXPECT_DOUBLE_EQ (player.getState().length, 1.0); // seconds of the file

    player.play();
    const auto block = runBlock (player, 2, 441);
    // File frames per output sample, about 1.0884.
    const double step = 48000.0 / 44100.0;

    for (int j = 0; j < 441; ++j)
    {
        // Output sample 1 falls at frame 1.0884, so i0 is 1 and t is 0.0884: the expected value
        // lies that far along the straight line from frame 1 to frame 2.
        const double at = j * step;
        const auto i0 = static_cast<int> (at);
        const auto t = static_cast<float> (at - i0);

        for (int c = 0; c < 2; ++c)
        {
            const float expected = fixtureSample (c, i0) + t * (fixtureSample (c, i0 + 1) - fixtureSample (c, i0));
            ASSERT_NEAR (block.getSample (c, j), expected, 1.0e-5f) << "sample " << j;
        }
    }

    // Position is in seconds of the file: 441 output samples take 480 file frames, and 480 / 48000
    // is 0.01, the same as 441 / 44100.
    EXPECT_NEAR (player.getState().position, 441.0 / 44100.0, 1.0e-9);
}

TEST (VeltharPlayer, TheEndOfTheFileStopsOrWraps)
{
    const auto file = testFolder().getChildFile ("short.wav");
    // 100 frames are fewer than one block, so the end falls inside it; 24 bits allow the tighter
    // tolerance below.
    ASSERT_TRUE (writeFixture (file, 2, 44100.0, 100, 24));

    for (const bool looping : { false, true })
    {
        SCOPED_TRACE (looping ? "looping" : "not looping");
        CountingPlayer counting;
        auto& player = counting.player;
        player.prepare (44100.0);
        ASSERT_TRUE (player.load (file));
        player.setLooping (looping);
        player.play();
        // Taken after load, setLooping and play, so that only what happens at the end of the file
        // is counted.
        const int noticesBefore = counting.notices;

        const auto block = runBlock (player, 2, 256);
        const auto state = player.getState();

        for (int j = 0; j < 256; ++j)
        {
            const bool silent = ! looping && j >= 100;
            // When looping, the frame after 99 is 0 again with no gap, so sample 256 would be
            // frame 56.
            const float expected = silent ? 0.0f : fixtureSample (0, j % 100);
            ASSERT_NEAR (block.getSample (0, j), expected, 1.0e-6f) << "sample " << j;
        }

        EXPECT_EQ (state.playing, looping);
        EXPECT_EQ (state.status, looping ? "Playing" : "Stopped");
        // The block goes through the file twice and 56 frames into a third pass; without looping,
        // the stop puts the position back to 0.
        EXPECT_DOUBLE_EQ (state.position, looping ? 56 / 44100.0 : 0.0);
        // Stopping at the end sends exactly one notice, while wrapping sends none.
        EXPECT_EQ (counting.notices - noticesBefore, looping ? 0 : 1);

        // A failed load after the end says why, not "Stopped".
        EXPECT_FALSE (player.load (testFolder().getChildFile ("missing.wav")));
        // In the looping pass the player is still playing here, and the failure still replaces
        // "Playing".
        EXPECT_EQ (player.getState().status, "Unsupported audio file");

        // Playing again after the end starts from the top.
        player.play();
        // Looping playback did not stop, so play() carries on at frame 56, and the failed load in
        // between has not moved it.
        EXPECT_NEAR (runBlock (player, 2, 1).getSample (0, 0), fixtureSample (0, looping ? 56 : 0), 1.0e-6f);
    }
}

TEST (VeltharPlayer, WhatTheBlockHearsWhileAFileIsLoadedStoppedOrCleared)
{
    const auto file = testFolder().getChildFile ("tone.wav");
    ASSERT_TRUE (writeFixture (file, 2, 44100.0, 4410));
    VeltharPlayer player (true, {});
    player.prepare (44100.0);

    // Nothing loaded: the live input passes, on every channel.
    auto block = runBlock (player, 4, 64);

    for (int c = 0; c < 4; ++c)
        EXPECT_EQ (block.getSample (c, 10), 0.25f);

    // Loaded and stopped: silence on the main channels and on the sidechain's.
    ASSERT_TRUE (player.load (file));
    // The block went in filled with 0.25, so a magnitude of zero shows that the stopped player
    // overwrote the live input.
    block = runBlock (player, 4, 64);

    for (int c = 0; c < 4; ++c)
        EXPECT_EQ (block.getMagnitude (c, 0, 64), 0.0f) << "channel " << c;

    // Playing: the file on 0 and 1, silence on 2 and 3.
    player.play();
    block = runBlock (player, 4, 64);
    EXPECT_NEAR (block.getSample (0, 10), fixtureSample (0, 10), 2 * lossless16);
    EXPECT_NEAR (block.getSample (1, 10), fixtureSample (1, 10), 2 * lossless16);
    EXPECT_EQ (block.getMagnitude (2, 0, 64), 0.0f);
    EXPECT_EQ (block.getMagnitude (3, 0, 64), 0.0f);

    // A stereo file into a mono block: its left channel.
    block = runBlock (player, 1, 64);
    // The four-channel block before this one took frames 0 to 63, so sample 10 here is frame 74.
    EXPECT_NEAR (block.getSample (0, 10), fixtureSample (0, 74), 2 * lossless16);

    // Cleared while playing: neither loaded nor playing, and the live input is back.
    player.clear();
    const auto state = player.getState();
    EXPECT_FALSE (state.loaded);
    EXPECT_FALSE (state.playing);
    EXPECT_EQ (state.name, "");
    EXPECT_EQ (state.status, "Live input");
    block = runBlock (player, 4, 64);

    for (int c = 0; c < 4; ++c)
        EXPECT_EQ (block.getSample (c, 10), 0.25f);

    // With nothing loaded, stop() must not change the status to "Stopped".
    player.stop();
    EXPECT_EQ (player.getState().status, "Live input");
}

// The constructor's first argument is false here and true in the other tests; it decides whether
// load accepts a file.
TEST (VeltharPlayer, ThePlugInEditionLoadsNothingAndNeverTouchesTheInput)
{
    const auto file = testFolder().getChildFile ("tone.wav");
    ASSERT_TRUE (writeFixture (file, 2, 44100.0, 4410));
    int notices = 0;
    VeltharPlayer player (false, [&notices]
                          { ++notices; });

    // The file is a valid one, so the refusal comes from the edition, and the status stays empty
    // instead of naming an unsupported file.
    EXPECT_FALSE (player.load (file));
    EXPECT_EQ (player.getState().status, "");
    EXPECT_EQ (notices, 0);

    player.setLooping (false);
    EXPECT_FALSE (player.getState().looping);
    player.play(); // nothing loaded: nothing changes
    EXPECT_FALSE (player.getState().playing);

    // Even after play(), the input's 0.25 comes back unchanged on both channels.
    const auto block = runBlock (player, 2, 64);
    EXPECT_EQ (block.getSample (0, 5), 0.25f);
    EXPECT_EQ (block.getSample (1, 5), 0.25f);
}
