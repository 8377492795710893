// Feeds arbitrary bytes to the reader of the web host's lines, split at each newline as the
// editor's reader splits its pipe, exactly as a page script could make them arrive.
//
// Besides the sanitizers (a line that made JUCE's parser recurse deep enough would overflow
// the stack; one read past its end is a heap over-read), three properties are checked, each
// a finding when broken:
// - a line refused before parsing is never taken for a message;
// - a line taken for a message is well-formed UTF-8 and within the length cap;
// - a page event taken nests no deeper than the cap, both quote styles counted.

#include "editor/WebHostProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}

void checkLine (std::string_view line)
{
    using Type = WebHostProtocol::HostMessage::Type;
    const auto message = WebHostProtocol::parseHostLine (line);

    if (message.fault != WebHostProtocol::LineFault::none)
    {
        require (message.type == Type::none);
        return;
    }

    if (message.type == Type::none)
        return;

    require (line.size() <= WebHostProtocol::maxLineBytes);
    require (WebHostProtocol::isValidUtf8 (line));

    if (message.type == Type::event)
    {
        const auto json = juce::JSON::toString (message.payload, true);
        const auto* bytes = json.toRawUTF8();
        // The payload sits one level inside the event object.
        require (WebHostProtocol::nestingWithin ({ bytes, std::strlen (bytes) }, WebHostProtocol::maxNestingDepth - 1));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view input (reinterpret_cast<const char*> (data), size);
    std::size_t start = 0;

    for (;;)
    {
        const auto end = input.find ('\n', start);
        checkLine (input.substr (start, end == std::string_view::npos ? std::string_view::npos : end - start));

        if (end == std::string_view::npos)
            return 0;

        start = end + 1;
    }
}
