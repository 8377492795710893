#pragma once

#include <juce_core/juce_core.h>

/** The web host's line protocol: one JSON object per line in each direction.

    The lines from the web host carry what a page sent, so they are read as untrusted:
    a size cap, a nesting cap, and only the shapes listed here are accepted.
*/
namespace WebHostProtocol
{
/** Longest line accepted from the web host, in bytes; a longer one is dropped whole. */
constexpr size_t maxLineBytes = 16 * 1024 * 1024;

/** Deepest nesting of arrays and objects accepted in a page event (JUCE's parser recurses). */
constexpr int maxNestingDepth = 64;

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
    unsigned long windowId = 0;
    juce::String text; // the url, or the error message
    juce::String eventId;
    juce::var payload;
};

/** The command lines, newline included. */
std::string loadCommand (const juce::String& fileUrl);
std::string showMissingCommand();
std::string evalCommand (const juce::String& script);

/** True when the JSON text nests arrays and objects no deeper than maxDepth (strings are
    skipped properly); it does not check that the text is valid JSON. */
bool nestingWithin (const juce::String& json, int maxDepth);

/** Reads one line from the web host; type none when the line is malformed or unknown. */
HostMessage parseHostLine (const juce::String& line);
} // namespace WebHostProtocol
