#include "VeltharTestSupport.h"
#include "velthar/VeltharPlayer.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kalmor::test;

namespace
{
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

juce::uint8* byteAt (juce::MemoryBlock& bytes, size_t offset)
{
    return static_cast<juce::uint8*> (bytes.getData()) + offset;
}

/** The offset of the first occurrence of a four-character chunk id. */
size_t chunkOffset (const juce::MemoryBlock& bytes, const char* id)
{
    const auto* data = static_cast<const char*> (bytes.getData());

    for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, id, 4) == 0)
            return i;

    ADD_FAILURE() << "no " << id << " chunk";
    return 0;
}

void putLittleEndian32 (juce::MemoryBlock& bytes, size_t offset, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        *byteAt (bytes, offset + static_cast<size_t> (i)) = static_cast<juce::uint8> (value >> (8 * i));
}

/** A plain WAV header of 8-bit mono at `rate` for `dataBytes` bytes that follow. */
juce::MemoryBlock wavHeader (juce::uint32 rate, juce::uint32 dataBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // integer samples
    out.writeShort (1); // one channel
    out.writeInt (static_cast<int> (rate));
    out.writeInt (static_cast<int> (rate)); // bytes per second
    out.writeShort (1); // bytes per frame
    out.writeShort (8); // bits
    out.write ("data", 4);
    out.writeInt (static_cast<int> (dataBytes));
    return out.getMemoryBlock();
}

/** An AIFF file of `channels` x `bits` at 44.1 kHz whose sound chunk holds `dataBytes` bytes
    of 0x40, its header claiming `frames` frames. */
juce::MemoryBlock aiffFile (int channels, int bits, int frames, int dataBytes)
{
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (4 + 26 + 16 + dataBytes);
    out.write ("AIFFCOMM", 8);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian (static_cast<short> (channels));
    out.writeIntBigEndian (frames);
    out.writeShortBigEndian (static_cast<short> (bits));
    const juce::uint8 rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 }; // 80-bit extended
    out.write (rate44100, sizeof (rate44100));
    out.write ("SSND", 4);
    out.writeIntBigEndian (8 + dataBytes);
    out.writeIntBigEndian (0); // offset
    out.writeIntBigEndian (0); // block size
    juce::MemoryBlock data (static_cast<size_t> (dataBytes));
    data.fillWith (0x40);
    out.write (data.getData(), data.getSize());
    return out.getMemoryBlock();
}

juce::File writeBytes (const char* name, const juce::MemoryBlock& bytes)
{
    const auto file = testFolder().getChildFile (name);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}
} // namespace

TEST (VeltharLoadLimits, AHeaderClaimingMoreFramesThanTheFileHoldsIsTrustedNoFurtherThanItsData)
{
    constexpr int realFrames = 4410;
    constexpr double rate = 44100.0;

    const auto flac = testFolder().getChildFile ("real.flac");
    ASSERT_TRUE (writeFixture (flac, 2, rate, realFrames));
    const auto flacBytes = bytesOf (flac);

    // The FLAC stream info's 36-bit frame count, in the low nibble of byte 21 and bytes 22 to 25.
    ASSERT_EQ (std::memcmp (flacBytes.getData(), "fLaC", 4), 0);
    auto claimedFlac = [&flacBytes] (juce::uint8 top, juce::uint32 low)
    {
        auto bytes = flacBytes;
        *byteAt (bytes, 21) = static_cast<juce::uint8> ((*byteAt (bytes, 21) & 0xf0) | top);

        for (int i = 0; i < 4; ++i)
            *byteAt (bytes, 25 - static_cast<size_t> (i)) = static_cast<juce::uint8> (low >> (8 * i));

        return bytes;
    };

    const auto wav = testFolder().getChildFile ("real.wav");
    ASSERT_TRUE (writeFixture (wav, 2, rate, realFrames));
    auto wavBytes = bytesOf (wav);
    putLittleEndian32 (wavBytes, chunkOffset (wavBytes, "data") + 4, 0xfffffff0u);

    struct Case
    {
        const char* what;
        const char* name;
        juce::MemoryBlock bytes;
        int moreFrames; // what the file's bytes could hold beyond its real frames
    };

    // The WAV's bound is its size: its header's bytes, taken as frames, may come on top.
    const auto wavHeaderFrames = static_cast<int> (wavBytes.getSize() / 4) - realFrames;

    const Case cases[] = {
        { "a FLAC claiming 2^36 - 1 frames", "liar36.flac", claimedFlac (0x0f, 0xffffffffu), 0 },
        { "a FLAC claiming 2^32 - 1 frames", "liar32.flac", claimedFlac (0x00, 0xffffffffu), 0 },
        { "a FLAC claiming ten times its frames", "liar10.flac", claimedFlac (0x00, 10 * realFrames), 0 },
        { "a WAV whose data chunk claims 4 GB", "liar.wav", wavBytes, wavHeaderFrames },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VeltharPlayer player (true, {});
        player.prepare (rate);
        ASSERT_TRUE (player.load (writeBytes (c.name, c.bytes)));

        const auto state = player.getState();
        EXPECT_GE (state.length * rate, realFrames - 1.0);
        EXPECT_LE (state.length * rate, realFrames + c.moreFrames + 1.0);
        EXPECT_TRUE (state.status.startsWith ("Loaded 0:00: the file holds less than its header claims")) << state.status;
        EXPECT_TRUE (state.warning);
    }

    // The honest file says only "Loaded".
    VeltharPlayer player (true, {});
    ASSERT_TRUE (player.load (flac));
    EXPECT_EQ (player.getState().status, "Loaded");
    EXPECT_FALSE (player.getState().warning);
}

TEST (VeltharLoadLimits, RatesOutsideEightTo768KilohertzAreRefused)
{
    const auto good = testFolder().getChildFile ("good.wav");
    ASSERT_TRUE (writeFixture (good, 1, 44100.0, 441));

    struct Case
    {
        juce::uint32 rate;
        bool loads;
        const char* status;
    };

    const char* refused = "Unsupported sample rate: audio files must be 8 to 768 kHz";
    const Case cases[] = {
        { 0, false, "Unsupported audio file" }, // JUCE's reader refuses these itself
        { 0xffffffffu, false, "Unsupported audio file" },
        { 1, false, refused },
        { 7999, false, refused },
        { 8000, true, "Loaded" },
        { 768000, true, "Loaded" },
        { 768001, false, refused },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        auto bytes = wavHeader (c.rate, 1000);
        juce::MemoryBlock data (1000);
        data.fillWith (0xa0);
        bytes.append (data.getData(), data.getSize());

        VeltharPlayer player (true, {});
        ASSERT_TRUE (player.load (good));
        EXPECT_EQ (player.load (writeBytes ("rate.wav", bytes)), c.loads);

        const auto state = player.getState();
        EXPECT_EQ (state.status, c.status);
        EXPECT_EQ (state.warning, ! c.loads);

        if (c.loads)
        {
            EXPECT_EQ (state.name, "rate.wav");
            EXPECT_NEAR (state.length, 1000.0 / c.rate, 1e-12);
        }
        else
        {
            EXPECT_EQ (state.name, "good.wav"); // the file before stays
        }
    }
}

TEST (VeltharLoadLimits, AFileLongerThanAnHourIsCutToItAndSaysSo)
{
    // 8-bit mono at 8 kHz: an hour and two seconds in 28.8 MB, made here and deleted after.
    constexpr juce::uint32 rate = 8000;
    constexpr juce::uint32 frames = (3600 + 2) * rate;
    auto bytes = wavHeader (rate, frames);
    const auto headerSize = bytes.getSize();
    bytes.setSize (headerSize + frames, false);
    std::memset (byteAt (bytes, headerSize), 0xa0, frames);

    const auto file = writeBytes ("long.wav", bytes);
    bytes.reset();

    VeltharPlayer player (true, {});
    ASSERT_TRUE (player.load (file));
    file.deleteFile();

    const auto state = player.getState();
    EXPECT_EQ (state.length, 3600.0);
    EXPECT_EQ (state.status, "Cut to 60:00: the player holds 60 minutes at most (at 48 kHz; less at higher rates)");
    EXPECT_TRUE (state.warning);
}

TEST (VeltharLoadLimits, MetadataChunksThatClaimMoreThanTheFileHoldsAreRefused)
{
    // A real file with one more chunk at its end, its container's size grown to hold it.
    auto withChunk = [] (const char* name, const char* id, juce::uint32 claimedSize, const juce::MemoryBlock& body)
    {
        const auto file = testFolder().getChildFile (name);
        EXPECT_TRUE (writeFixture (file, 1, 44100.0, 441));
        auto bytes = bytesOf (file);
        const bool aiff = file.hasFileExtension ("aiff");

        juce::MemoryOutputStream chunk;
        chunk.write (id, 4);

        if (aiff)
            chunk.writeIntBigEndian (static_cast<int> (claimedSize));
        else
            chunk.writeInt (static_cast<int> (claimedSize));

        chunk << body;
        bytes.append (chunk.getData(), chunk.getDataSize());

        const auto containerSize = static_cast<juce::uint32> (bytes.getSize() - 8);

        for (int i = 0; i < 4; ++i)
            *byteAt (bytes, aiff ? 7 - static_cast<size_t> (i) : 4 + static_cast<size_t> (i)) = static_cast<juce::uint8> (containerSize >> (8 * i));

        return writeBytes (name, bytes);
    };

    auto bodyOf = [] (std::initializer_list<juce::uint8> values)
    {
        juce::MemoryBlock block;

        for (auto v : values)
            block.append (&v, 1);

        return block;
    };

    // An AIFF marker list: a count, then (id, position, a name as a Pascal string) per marker.
    const auto oneMarker = bodyOf ({ 0, 1, 0, 1, 0, 0, 0, 10, 1, 'm' });
    const auto manyMarkers = bodyOf ({ 0xff, 0xff, 0, 1, 0, 0, 0, 10, 1, 'm' });

    struct Case
    {
        const char* what;
        juce::File file;
        bool loads;
    };

    const Case cases[] = {
        { "an AIFF with one marker", withChunk ("marker.aiff", "MARK", 10, oneMarker), true },
        { "an AIFF claiming 65,535 markers in 10 bytes", withChunk ("markers.aiff", "MARK", 10, manyMarkers), false },
        { "an AIFF comment chunk claiming 4 GB", withChunk ("comment.aiff", "COMT", 0xfffffff0u, oneMarker), false },
        { "a WAV with a small label list", withChunk ("list.wav", "LIST", 4, bodyOf ({ 'I', 'N', 'F', 'O' })), true },
        { "a WAV label list claiming 4 GB", withChunk ("biglist.wav", "LIST", 0xfffffff0u, bodyOf ({ 'I', 'N', 'F', 'O' })), false },
        { "a WAV cue chunk of 1 MB, as big as it claims", withChunk ("cues.wav", "cue ", 1 << 20, juce::MemoryBlock (1 << 20, true)), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VeltharPlayer player (true, {});
        EXPECT_EQ (player.load (c.file), c.loads);
        EXPECT_EQ (player.getState().status, c.loads ? "Loaded" : "Unsupported audio file");
    }
}

// JUCE's WAV and AIFF readers decode 8, 16, 24 and 32-bit samples, a few kilobytes of frames at
// a time: a frame of another width read as silence, and a frame wider than their buffer was
// never read at all: the load never ended, and the window that asked for it froze.
TEST (VeltharLoadLimits, FramesTheReadersCannotReadAreRefused)
{
    const auto good = testFolder().getChildFile ("good.wav");
    ASSERT_TRUE (writeFixture (good, 1, 44100.0, 441));

    auto twelveBitWav = wavHeader (44100, 2000);
    *byteAt (twelveBitWav, 32) = 2; // bytes per frame
    *byteAt (twelveBitWav, 34) = 12; // bits
    twelveBitWav.append (juce::MemoryBlock (2000, true).getData(), 2000);

    // The fuzzer's file: two channels of 65,519 bits, a COMM chunk again after a sound chunk.
    const char* fuzzed = "AUZPUk0AAAGQQUlGRkNPTVQAAAAaAAHnSnKBAAAAEFByb2Nlc3NlZCBieSBTb1hDT01NAAAAEgACAAD9r//vQAv6AAAAAAAAAFNTTkRieSBTb1hD"
                         "T01NAAAAEgACAAD9r//vQAv6AAAAAAAAAFNTTkQAAAFIAAAAAAAAAAADRwNHHiYgTVCgTqE=";
    juce::MemoryOutputStream fuzzedBytes;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (fuzzedBytes, fuzzed));

    struct Case
    {
        const char* name;
        const char* fileName;
        juce::MemoryBlock bytes;
        bool loads;
    };

    const Case cases[] = {
        { "two channels of 16 bits", "frames.aiff", aiffFile (2, 16, 100, 400), true },
        { "256 channels of 32 bits, the most", "frames.aiff", aiffFile (256, 32, 10, 10240), true },
        { "257 channels of 16 bits", "frames.aiff", aiffFile (257, 16, 10, 5140), false },
        { "4,000 channels of 16 bits, a frame wider than the reader's buffer", "frames.aiff", aiffFile (4000, 16, 10, 80000), false },
        { "the fuzzer's file", "frames.aiff", fuzzedBytes.getMemoryBlock(), false },
        { "12 bits", "frames.wav", twelveBitWav, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeBytes (c.fileName, c.bytes);
        VeltharPlayer player (true, {});
        ASSERT_TRUE (player.load (good));
        EXPECT_EQ (player.load (file), c.loads);

        const auto state = player.getState();
        EXPECT_EQ (state.status, c.loads ? "Loaded" : "Unsupported audio file");
        EXPECT_EQ (state.name, c.loads ? c.fileName : "good.wav");
    }
}
