/*
 * Appends JSON tokens to one string, with the flag needsComma as the only state carried between
 * calls besides the text. Each item first calls separate(), which writes a comma if another item
 * came before it; a finished value or closed container sets the flag, an opened container or a key
 * clears it. Bools, ints and doubles go through raw(), texts through appendEscaped().
 */
#include "JsonLine.h"

#include <cmath>

void JsonLine::beginObject()
{
    separate();
    text += '{';
    needsComma = false;
}

void JsonLine::endObject()
{
    text += '}';
    // No stack is needed: whatever happened inside, a closed object is a finished item of its
    // parent, so the next item there needs a comma.
    needsComma = true;
}

void JsonLine::beginArray()
{
    separate();
    text += '[';
    needsComma = false;
}

void JsonLine::endArray()
{
    text += ']';
    needsComma = true;
}

void JsonLine::key (const char* name)
{
    separate();
    text += '"';
    text += name;
    text += "\": ";
    // The value follows its key directly, so its own separate() must write nothing.
    needsComma = false;
}

void JsonLine::value (bool b) { raw (b ? "true" : "false"); }
void JsonLine::value (int i) { raw (std::to_string (i)); }

void JsonLine::value (double d)
{
    if (! std::isfinite (d))
        raw ("null");
    else if (std::abs (d) >= 1.0e-5 && std::abs (d) < 1.0e6 && static_cast<double> (static_cast<int> (d)) == d)
        raw (std::to_string (static_cast<int> (d)) + ".0"); // what JUCE writes for a whole number
    else
        raw (juce::var (d).toString().toStdString());
}

void JsonLine::value (const juce::String& s)
{
    separate();
    text += '"';
    appendEscaped (s);
    text += '"';
    needsComma = true;
}

void JsonLine::raw (const std::string& json)
{
    separate();
    text += json;
    needsComma = true;
}

void JsonLine::separate()
{
    if (needsComma)
        text += ", ";
}

void JsonLine::escapeCodeUnit (unsigned int unit)
{
    static const char hex[] = "0123456789abcdef";
    text += "\\u";
    text += hex[(unit >> 12) & 15];
    text += hex[(unit >> 8) & 15];
    text += hex[(unit >> 4) & 15];
    text += hex[unit & 15];
}

void JsonLine::appendEscaped (const juce::String& s)
{
    auto p = s.getCharPointer();

    for (;;)
    {
        const auto c = static_cast<juce::uint32> (p.getAndAdvance());

        switch (c)
        {
            case 0:
                return;
            case '"':
                text += "\\\"";
                break;
            case '\\':
                text += "\\\\";
                break;
            case '\a':
                text += "\\a";
                break;
            case '\b':
                text += "\\b";
                break;
            case '\f':
                text += "\\f";
                break;
            case '\t':
                text += "\\t";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\n':
                text += "\\n";
                break;
            default:
                if (c >= 32 && c < 127)
                {
                    text += static_cast<char> (c);
                }
                else if (c > 0xffff)
                {
                    // Outside the basic plane: a UTF-16 surrogate pair, as JUCE writes it.
                    const auto v = c - 0x10000;
                    escapeCodeUnit (0xd800 + (v >> 10));
                    escapeCodeUnit (0xdc00 + (v & 0x3ff));
                }
                else
                {
                    // Takes control characters without a short form, 127, and everything from 128
                    // up to 0xffff.
                    escapeCodeUnit (c);
                }
                break;
        }
    }
}
