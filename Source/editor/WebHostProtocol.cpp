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

bool nestingWithin (const juce::String& json, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;

    for (auto p = json.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;

            continue;
        }

        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }

    return true;
}

HostMessage parseHostLine (const juce::String& line)
{
    HostMessage message;

    // The outer line is the web host's own and flat; the page's JSON travels inside a string.
    if (line.length() == 0 || ! nestingWithin (line, 2))
        return message;

    const auto parsed = juce::JSON::parse (line);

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

            if (! nestingWithin (json, maxNestingDepth))
                return message;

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
