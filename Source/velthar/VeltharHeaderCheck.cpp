#include "VeltharHeaderCheck.h"

namespace
{
/** More chunks than any real file carries: a file of tiny chunks takes no longer than this. */
constexpr int maxChunks = 4096;

/** The smallest marker or comment entry of an AIFF file, in bytes. */
constexpr juce::int64 minAiffEntryBytes = 8;

juce::uint32 fourCharacters (const char* text)
{
    return juce::ByteOrder::bigEndianInt (text);
}

/** The largest metadata chunk that JUCE's readers parse entry by entry (cue points, labels,
    loops, markers, comments). Real files hold a few dozen entries, a few kilobytes; parsing
    this much takes a fraction of a second. */
constexpr juce::int64 maxParsedMetadataBytes = 256 * 1024;

bool isParsedMetadata (juce::uint32 id, bool aiff)
{
    static const juce::StringArray wavChunks { "cue ", "LIST", "smpl", "inst", "acid", "bext", "axml", "iXML", "Trkn" };
    static const juce::StringArray aiffChunks { "MARK", "COMT", "INST", "basc", "cate" };

    for (const auto& name : aiff ? aiffChunks : wavChunks)
        if (id == fourCharacters (name.toRawUTF8()))
            return true;

    return false;
}

bool readId (juce::InputStream& stream, juce::uint32& id)
{
    juce::uint8 bytes[4];

    if (stream.read (bytes, 4) != 4)
        return false;

    id = juce::ByteOrder::bigEndianInt (bytes);
    return true;
}

bool readSize (juce::InputStream& stream, bool bigEndian, juce::int64& size)
{
    juce::uint8 bytes[4];

    if (stream.read (bytes, 4) != 4)
        return false;

    size = bigEndian ? juce::ByteOrder::bigEndianInt (bytes) : juce::ByteOrder::littleEndianInt (bytes);
    return true;
}

/** Walks the chunks from the stream's position to the end of the file. */
bool chunksFit (juce::InputStream& stream, bool aiff)
{
    const auto fileEnd = stream.getTotalLength();
    const auto sampleChunk = fourCharacters (aiff ? "SSND" : "data");

    for (int count = 0; count < maxChunks; ++count)
    {
        const auto start = stream.getPosition();
        juce::uint32 id = 0;
        juce::int64 size = 0;

        // Fewer than a chunk header's bytes left: the file ends here.
        if (start + 8 > fileEnd || ! readId (stream, id) || ! readSize (stream, aiff, size))
            return true;

        const auto end = start + 8 + size;

        if (end > fileEnd)
            return id == sampleChunk; // nothing after it can be reached anyway

        if (isParsedMetadata (id, aiff) && size > maxParsedMetadataBytes)
            return false;

        if (aiff && (id == fourCharacters ("MARK") || id == fourCharacters ("COMT")))
        {
            const auto entries = static_cast<juce::int64> (static_cast<juce::uint16> (stream.readShortBigEndian()));

            if (2 + entries * minAiffEntryBytes > size)
                return false;
        }

        if (! stream.setPosition (end + (end & 1)))
            return true;
    }

    return false;
}
} // namespace

namespace VeltharHeaderCheck
{
bool chunksFitTheFile (juce::InputStream& stream)
{
    juce::uint32 container = 0, form = 0;
    juce::int64 ignoredSize = 0;

    if (! readId (stream, container))
        return true;

    const bool riff = container == fourCharacters ("RIFF") || container == fourCharacters ("RF64");
    const bool aiffContainer = container == fourCharacters ("FORM");

    if (! (riff || aiffContainer) || ! readSize (stream, aiffContainer, ignoredSize) || ! readId (stream, form))
        return true;

    if (riff && form == fourCharacters ("WAVE"))
        return chunksFit (stream, false);

    if (aiffContainer && (form == fourCharacters ("AIFF") || form == fourCharacters ("AIFC")))
        return chunksFit (stream, true);

    return true;
}
} // namespace VeltharHeaderCheck
