#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <string>

/** Writes one line of JSON exactly as juce::JSON::toString (all on one line) writes the same
    objects: ", " and ": " between items, strings escaped as JUCE escapes them (every
    character outside printable ASCII as \uXXXX, beyond the basic plane as a surrogate pair),
    doubles through JUCE's own formatting, NaN and infinities as null.

    Written straight into one buffer: the editor's full state message carries the whole
    Archive, and building and walking a tree of JSON objects for it cost the message thread
    tens of milliseconds. The caller writes keys and values in order; nothing checks that
    the result nests correctly.

    A plain value; one thread at a time.
*/
class JsonLine
{
public:
    explicit JsonLine (size_t expectedBytes) { text.reserve (expectedBytes); }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();

    /** A key: ASCII without characters that need escaping. */
    void key (const char* name);

    void value (bool b);
    void value (int i);
    void value (double d);
    void value (const juce::String& s);

    /** Text that is already JSON (a level object made once). */
    void raw (const std::string& json);

    template <size_t size, typename Value>
    void array (const std::array<Value, size>& values)
    {
        beginArray();

        for (const auto& v : values)
            value (v);

        endArray();
    }

    const std::string& getText() const noexcept { return text; }
    juce::String toString() const { return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())); }

private:
    void separate();
    void escapeCodeUnit (unsigned int unit);
    void appendEscaped (const juce::String& s);

    std::string text;
    bool needsComma = false;
};
