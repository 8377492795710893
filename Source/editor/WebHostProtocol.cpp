#include "WebHostProtocol.h"

#include <cstring>

namespace WebHostProtocol
{
namespace
{
/** Appends text as a JSON string literal. Text outside ASCII goes as it is, in UTF-8; quotes,
    backslashes and every control character are escaped, so a line break never splits the
    line. Written by hand: a full push carries the whole Archive, and this runs on the
    message thread for every byte of it. */
void appendJsonString (std::string& out, const juce::String& text)
{
    static const char hex[] = "0123456789abcdef";
    const auto needsEscape = [] (unsigned char c)
    { return c < 0x20 || c == '"' || c == '\\' || c == 0x7f; };

    out += '"';

    for (const auto* p = text.toRawUTF8(); *p != 0;)
    {
        // Runs that need nothing are copied whole.
        const auto* run = p;

        while (*p != 0 && ! needsEscape (static_cast<unsigned char> (*p)))
            ++p;

        out.append (run, static_cast<size_t> (p - run));

        if (*p == 0)
            break;

        const auto c = static_cast<unsigned char> (*p++);

        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char> (c);
        }
        else if (c == '\n')
        {
            out += "\\n";
        }
        else if (c == '\r')
        {
            out += "\\r";
        }
        else
        {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }

    out += '"';
}

std::string commandLine (const char* name, const char* key, const juce::String& value)
{
    // A state script escapes about one byte in five (the quotes of its keys and texts).
    const auto bytes = std::strlen (value.toRawUTF8()); // JUCE's own count decodes every character
    std::string line;
    line.reserve (bytes + bytes / 4 + 64);
    line += "{\"cmd\":\"";
    line += name;
    line += '"';

    if (key != nullptr)
    {
        line += ",\"";
        line += key;
        line += "\":";
        appendJsonString (line, value);
    }

    line += "}\n";
    return line;
}

HostMessage::Type typeNamed (const juce::String& name)
{
    using Type = HostMessage::Type;

    if (name == "window")
        return Type::window;
    if (name == "loaded")
        return Type::loaded;
    if (name == "loadFailed")
        return Type::loadFailed;
    if (name == "refused")
        return Type::refused;
    if (name == "event")
        return Type::event;
    if (name == "error")
        return Type::error;

    return Type::none;
}
} // namespace

std::string loadCommand (const juce::String& fileUrl) { return commandLine ("load", "url", fileUrl); }
std::string showMissingCommand() { return commandLine ("showMissing", nullptr, {}); }
std::string evalCommand (const juce::String& script) { return commandLine ("eval", "script", script); }

bool isValidUtf8 (std::string_view text) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (text.data());
    const auto* const end = p + text.size();

    while (p < end)
    {
        const auto lead = *p;

        if (lead < 0x80)
        {
            ++p;
            continue;
        }

        // The continuation bytes a lead byte asks for, and the range its first one must
        // fall in: narrower after E0, ED, F0 and F4, which rules out overlong forms,
        // surrogates and code points past U+10FFFF.
        std::ptrdiff_t extra = 0;
        unsigned char low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
            extra = 2;
        else if (lead >= 0xf0 && lead <= 0xf4)
            extra = 3;
        else
            return false; // a stray continuation byte, C0/C1, or F5..FF

        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
        else if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;

        if (end - p <= extra)
            return false; // cut short by the end of the line

        if (p[1] < low || p[1] > high)
            return false;

        for (std::ptrdiff_t i = 2; i <= extra; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return false;

        p += extra + 1;
    }

    return true;
}

bool nestingWithin (std::string_view json, int maxDepth) noexcept
{
    int depth = 0;
    char quote = 0; // the quote that opened the string we are in, or 0 outside strings
    bool escaped = false;

    for (const auto c : json)
    {
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;

            continue;
        }

        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }

    return true;
}

HostMessage parseHostLine (std::string_view line)
{
    HostMessage message;

    const auto refuse = [&message] (LineFault fault)
    {
        message.fault = fault;
        return message;
    };

    if (line.empty())
        return message;

    if (line.size() > maxLineBytes)
        return refuse (LineFault::tooLong);

    if (! isValidUtf8 (line))
        return refuse (LineFault::notUtf8);

    // The outer line is the web host's own and flat; the page's JSON travels inside a string.
    if (! nestingWithin (line, 2))
        return refuse (LineFault::tooDeep);

    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (line.data(), static_cast<int> (line.size())));

    if (! parsed.isObject())
        return message;

    const auto type = typeNamed (parsed["type"].toString());

    switch (type)
    {
        case HostMessage::Type::window:
        {
            const auto& id = parsed["id"];

            if (! (id.isInt() || id.isInt64() || id.isDouble()))
                return message;

            const auto value = static_cast<double> (id);

            if (! (value > 0.0 && value < 4294967296.0))
                return message;

            message.windowId = static_cast<unsigned long> (value);
            break;
        }

        case HostMessage::Type::event:
        {
            const auto json = parsed["json"].toString();
            const auto* const jsonBytes = json.toRawUTF8();

            if (! nestingWithin ({ jsonBytes, std::strlen (jsonBytes) }, maxNestingDepth))
                return refuse (LineFault::tooDeep);

            const auto event = juce::JSON::parse (json);

            if (! event.isObject() || ! event["id"].isString())
                return message;

            message.eventId = event["id"].toString();
            message.payload = event["payload"];
            break;
        }

        case HostMessage::Type::loaded:
        case HostMessage::Type::loadFailed:
        case HostMessage::Type::refused:
            message.text = parsed["url"].toString();
            break;

        case HostMessage::Type::error:
            message.text = parsed["message"].toString();
            break;

        case HostMessage::Type::none:
            return message;
    }

    message.type = type;
    return message;
}
} // namespace WebHostProtocol
