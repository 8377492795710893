#include "WebHostProtocol.h"

namespace WebHostProtocol
{
namespace
{
std::string commandLine (const char* name, const char* key, const juce::String& value)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("cmd", name);

    if (key != nullptr)
        object->setProperty (key, value);

    // One line: JUCE escapes line breaks and every character outside ASCII.
    return (juce::JSON::toString (juce::var (object), true) + "\n").toStdString();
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
