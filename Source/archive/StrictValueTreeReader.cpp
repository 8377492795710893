/*
 * Parses a binary ValueTree in one forward pass over a borrowed buffer. The entry point bounds the
 * input size, wraps the bytes in a Cursor and lets a Reader recurse from the root, taking for each
 * tree its type name, a property count, name and value pairs, a child count and the children. The
 * whole recursion shares one Cursor, so each read starts where the last one stopped and the order
 * of the reads is the format itself. A failure travels up as an empty optional, a null pointer or
 * an invalid tree, and each level gives up at once, so no partial tree gets out.
 */
#include "StrictValueTreeReader.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace
{
// Value markers of juce::var's stream form; only the kinds this system writes are accepted.
constexpr std::uint8_t markerInt = 1;
constexpr std::uint8_t markerBoolTrue = 2;
constexpr std::uint8_t markerBoolFalse = 3;
constexpr std::uint8_t markerDouble = 4;
constexpr std::uint8_t markerString = 5;

// The smallest encodings, used to reject counts the remaining bytes could never hold.
constexpr size_t minPropertyBytes = 2 + 2; // one-character name + NUL, size 1 + bool marker
constexpr size_t minTreeBytes = 2 + 1 + 1; // one-character type + NUL, two zero counts

/** True for well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF)
    without a NUL byte. */
bool isWellFormedUtf8 (const std::uint8_t* p, size_t numBytes) noexcept
{
    const auto* end = p + numBytes;

    while (p < end)
    {
        const auto lead = *p++;

        if (lead == 0)
            return false;

        if (lead < 0x80)
            continue;

        // The lead byte settles three things: how many trailing bytes must follow, the smallest
        // code that needs this length, and the top bits of the code.
        size_t numTrailing = 0;
        std::uint32_t lowest = 0;
        std::uint32_t code = 0;

        if ((lead & 0xe0) == 0xc0)
        {
            numTrailing = 1;
            lowest = 0x80;
            code = lead & 0x1fu;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            numTrailing = 2;
            lowest = 0x800;
            code = lead & 0x0fu;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            numTrailing = 3;
            lowest = 0x10000;
            code = lead & 0x07u;
        }
        else
        {
            return false;
        }

        // The loop below advances p without looking at end, so a text cut off inside a character
        // has to fail here.
        if (static_cast<size_t> (end - p) < numTrailing)
            return false;

        for (size_t i = 0; i < numTrailing; ++i)
        {
            const auto trailing = *p++;

            if ((trailing & 0xc0) != 0x80)
                return false;

            // Each trailing byte adds six bits: E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
            code = (code << 6) | (trailing & 0x3fu);
        }

        // C0 80 decodes to 0, below the 0x80 that justifies two bytes, so it is overlong; ED A0 80
        // decodes to 0xD800, a surrogate.
        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
    }

    return true;
}

/** A cursor over the input that fails, rather than reads past the end, on every step. */
class Cursor
{
public:
    Cursor (const std::uint8_t* d, size_t n) noexcept
        : data (d), size (n) {}

    // Cannot wrap: each step checks the bytes left before it moves position, so position never
    // exceeds size.
    size_t remaining() const noexcept { return size - position; }

    std::optional<std::uint8_t> readByte() noexcept
    {
        if (remaining() < 1)
            return std::nullopt;

        return data[position++];
    }

    /** JUCE's compressed int, accepted only in the minimal, non-negative form that
        OutputStream::writeCompressedInt produces for a count or a size. */
    std::optional<int> readCount() noexcept
    {
        const auto sizeByte = readByte();

        if (! sizeByte)
            return std::nullopt;

        const auto numBytes = static_cast<size_t> (*sizeByte);

        if (numBytes > 4 || remaining() < numBytes) // also rejects the sign bit 0x80
            return std::nullopt;

        // The low byte comes first: 02 2C 01 gives 0x2C + (0x01 << 8) = 300, and a lone 00 skips
        // the loop and gives 0.
        std::uint32_t value = 0;

        for (size_t i = 0; i < numBytes; ++i)
            value |= static_cast<std::uint32_t> (data[position + i]) << (8 * i);

        position += numBytes;

        // position has already moved on, so this looks at the last, most significant byte. 02 05
        // 00 would spell 5, which 01 05 spells in fewer bytes.
        if (numBytes > 0 && data[position - 1] == 0) // a zero top byte: not minimal
            return std::nullopt;

        // Four bytes can set bit 31, which would not fit the int returned below.
        if (value > 0x7fffffffu)
            return std::nullopt;

        return static_cast<int> (value);
    }

    /** A NUL-terminated UTF-8 text; empty texts are refused where a name is required. */
    std::optional<juce::String> readName() noexcept
    {
        const auto* start = data + position;
        // With nothing remaining the search covers 0 bytes and finds nothing, so the end of the
        // input fails like a missing terminator.
        const auto* nul = static_cast<const std::uint8_t*> (std::memchr (start, 0, remaining()));

        if (nul == nullptr || nul == start)
            return std::nullopt;

        const auto length = static_cast<size_t> (nul - start);

        if (! isWellFormedUtf8 (start, length))
            return std::nullopt;

        // The extra one steps over the NUL, leaving the cursor on the field after the name.
        position += length + 1;
        return juce::String (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (start)),
                             juce::CharPointer_UTF8 (reinterpret_cast<const char*> (nul)));
    }

    // Returns a pointer into the input, not a copy, so it is good only while the caller's buffer
    // lives. Taking 0 bytes gives a non-null pointer even at the very end, which lets a bool,
    // whose payload is empty, pass the null check in readValue().
    const std::uint8_t* take (size_t numBytes) noexcept
    {
        if (remaining() < numBytes)
            return nullptr;

        const auto* start = data + position;
        position += numBytes;
        return start;
    }

private:
    const std::uint8_t* data;
    size_t size;
    size_t position = 0;
};

// Builds the trees from the shared cursor. One instance serves one stream, because numTrees runs
// on across the whole recursion.
class Reader
{
public:
    explicit Reader (Cursor& c) noexcept
        : cursor (c) {}

    // The root has depth 1. Success always carries a non-empty type, since readName() refuses
    // empty ones, so isValid() is enough for the caller to tell it from a failure.
    juce::ValueTree readTree (int depth)
    {
        // The depth test bounds the recursion before anything is read; the increment counts this
        // tree towards a total over all levels, not per parent.
        if (depth > StrictValueTreeReader::maxDepth || ++numTrees > StrictValueTreeReader::maxTrees)
            return {};

        const auto type = cursor.readName();

        if (! type)
            return {};

        juce::ValueTree tree (*type);
        const auto numProperties = cursor.readCount();

        // The byte bound stops an inflated count before the loop: with 10 bytes left, 10 / 4
        // allows 2 properties and a count of 3 fails.
        if (! numProperties
            || *numProperties > StrictValueTreeReader::maxPropertiesPerTree
            || static_cast<size_t> (*numProperties) > cursor.remaining() / minPropertyBytes)
            return {};

        for (int i = 0; i < *numProperties; ++i)
        {
            const auto name = cursor.readName();

            if (! name)
                return {};

            const juce::Identifier key (*name);
            auto value = readValue();

            // setProperty() would replace an earlier value, so a repeated name must be caught
            // before it is called.
            if (! value || tree.hasProperty (key))
                return {};

            tree.setProperty (key, std::move (*value), nullptr);
        }

        const auto numChildren = cursor.readCount();

        // Children have no limit of their own per tree; this bound and the running total in
        // numTrees hold them back.
        if (! numChildren || static_cast<size_t> (*numChildren) > cursor.remaining() / minTreeBytes)
            return {};

        for (int i = 0; i < *numChildren; ++i)
        {
            auto child = readTree (depth + 1);

            if (! child.isValid())
                return {};

            tree.appendChild (child, nullptr);
        }

        return tree;
    }

private:
    std::optional<juce::var> readValue()
    {
        const auto numBytes = cursor.readCount();

        // The size includes the marker byte, so 0 leaves no room for one, and an int has size 5.
        if (! numBytes || *numBytes < 1)
            return std::nullopt;

        const auto payloadBytes = static_cast<size_t> (*numBytes) - 1;
        const auto marker = cursor.readByte();
        // The payload is consumed before its kind is judged, so each case below only checks the
        // length and decodes. A missing marker and a short payload both end up as null.
        const auto* payload = marker ? cursor.take (payloadBytes) : nullptr;

        if (payload == nullptr)
            return std::nullopt;

        switch (*marker)
        {
            case markerBoolTrue:
            case markerBoolFalse:
                if (payloadBytes != 0)
                    return std::nullopt;

                return juce::var (*marker == markerBoolTrue);

            case markerInt:
            {
                if (payloadBytes != 4)
                    return std::nullopt;

                // Shifts make the result independent of the host's byte order, and the copy keeps
                // the bit pattern in the signed type: FE FF FF FF becomes 0xFFFFFFFE, which is -2.
                std::uint32_t bits = 0;

                for (size_t i = 0; i < 4; ++i)
                    bits |= static_cast<std::uint32_t> (payload[i]) << (8 * i);

                std::int32_t value = 0;
                std::memcpy (&value, &bits, sizeof (value));
                return juce::var (static_cast<int> (value));
            }

            case markerDouble:
            {
                if (payloadBytes != 8)
                    return std::nullopt;

                std::uint64_t bits = 0;

                for (size_t i = 0; i < 8; ++i)
                    bits |= static_cast<std::uint64_t> (payload[i]) << (8 * i);

                // Only the length is checked, so NaN and infinities pass through with their bits
                // intact.
                double value = 0.0;
                std::memcpy (&value, &bits, sizeof (value));
                return juce::var (value);
            }

            case markerString:
            {
                // The text's bytes and exactly one NUL, which ends them.
                if (payloadBytes < 1 || payload[payloadBytes - 1] != 0)
                    return std::nullopt;

                const auto length = payloadBytes - 1;

                // An empty text is fine here, unlike an empty name: size 2 with the bytes 05 00
                // gives length 0. A NUL before the final one fails this check, so it cannot cut
                // the text short.
                if (! isWellFormedUtf8 (payload, length))
                    return std::nullopt;

                const auto* text = reinterpret_cast<const char*> (payload);
                return juce::var (juce::String (juce::CharPointer_UTF8 (text), juce::CharPointer_UTF8 (text + length)));
            }

            default:
                return std::nullopt;
        }
    }

    // Borrowed from read(), which asks the same cursor afterwards whether bytes are left over.
    Cursor& cursor;
    int numTrees = 0;
};
} // namespace

juce::ValueTree StrictValueTreeReader::read (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes > maxInputBytes)
        return {};

    Cursor cursor (static_cast<const std::uint8_t*> (data), numBytes);
    Reader reader (cursor);
    auto tree = reader.readTree (1);

    // One surplus byte after a complete root tree is enough to refuse the whole input.
    if (! tree.isValid() || cursor.remaining() != 0)
        return {};

    return tree;
}
