#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

/** The web host's line protocol: one JSON object per line in each direction.

    The lines from the web host carry what a page sent, so they are read as untrusted:
    a size cap, strict UTF-8, a nesting cap, and only the shapes listed here are accepted.
    The caps are checked on the raw bytes, in one pass without recursion, before any
    parser sees the line.
*/
namespace WebHostProtocol
{
/** Longest line accepted from the web host, in bytes; a longer one is dropped whole. */
constexpr size_t maxLineBytes = 16 * 1024 * 1024;

/** Deepest nesting of arrays and objects accepted in a page event (JUCE's parser recurses,
    about 100 bytes of stack a level). The page's deepest event is three levels. */
constexpr int maxNestingDepth = 64;

/** Why a line was refused before parsing. */
enum class LineFault
{
    none,
    tooLong,
    notUtf8,
    tooDeep
};

struct HostMessage
{
    enum class Type
    {
        none,
        window,
        loaded,
        loadFailed,
        refused,
        event,
        error
    };

    Type type = Type::none;
    LineFault fault = LineFault::none; // set when the line was refused unparsed
    unsigned long windowId = 0;
    juce::String text; // the url, or the error message
    juce::String eventId;
    juce::var payload;
};

/** The command lines, newline included. */
std::string loadCommand (const juce::String& fileUrl);
std::string showMissingCommand();
std::string evalCommand (const juce::String& script);

/** True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing
    past U+10FFFF, no sequence cut short. Never reads past `text.size()`. */
bool isValidUtf8 (std::string_view text) noexcept;

/** True when the JSON text nests arrays and objects no deeper than maxDepth. Strings in
    either quote style (JUCE's parser takes both), with their escapes, are skipped; a stray
    closing bracket never takes the count below zero. It does not check that the text is
    valid JSON. */
bool nestingWithin (std::string_view json, int maxDepth) noexcept;

/** Reads one line from the web host (its bytes, without the newline); type none when the
    line is refused (fault says why), malformed or unknown. */
HostMessage parseHostLine (std::string_view line);
} // namespace WebHostProtocol
