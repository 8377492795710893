/*
 * Walks XML text once from left to right with a running element depth, neither recursing nor
 * building anything. Each '<' is classified by the characters after it, and a matching skip
 * function returns the position behind that construct, so markup inside comments, CDATA or quotes
 * never reaches the counter. Start tags raise the depth, end tags lower it, and the walk stops at
 * the first element beyond the limit.
 */
#include "XmlNestingScan.h"

#include <cstring>

namespace kalmor
{
namespace
{
using Pointer = juce::String::CharPointerType;

// The terminating 0 of the text matches no pattern character, so a text that ends early gives
// false before p can move past its end.
bool startsWith (Pointer p, const char* text) noexcept
{
    for (; *text != 0; ++text, ++p)
        if (*p != static_cast<juce::juce_wchar> (*text))
            return false;

    return true;
}

/** Past the first `terminator` at or after p, or at the end. */
Pointer skipPast (Pointer p, const char* terminator) noexcept
{
    const auto length = static_cast<int> (std::strlen (terminator));

    while (! p.isEmpty())
    {
        if (startsWith (p, terminator))
            return p + length;

        ++p;
    }

    return p;
}

/** Past the '>' that ends a tag, passing over quoted values; sets selfClosing for "/>". */
Pointer skipTag (Pointer p, bool& selfClosing) noexcept
{
    juce::juce_wchar previous = 0;

    while (! p.isEmpty())
    {
        const auto c = *p;

        if (c == '"' || c == '\'')
        {
            ++p;

            while (! p.isEmpty() && *p != c)
                ++p;

            if (! p.isEmpty())
                ++p;

            // Recording the quote means a slash inside a value, as in b="x/" right before the '>',
            // is not taken for a self-closing tag.
            previous = c;
            continue;
        }

        ++p;

        if (c == '>')
        {
            selfClosing = previous == '/';
            return p;
        }

        previous = c;
    }

    // A tag cut off by the end of the text counts as an open element.
    selfClosing = false;
    return p;
}

/** Past a declaration such as <!DOCTYPE ...>, whose internal subset may hold '>' in brackets. */
Pointer skipDeclaration (Pointer p) noexcept
{
    int brackets = 0;

    while (! p.isEmpty())
    {
        const auto c = *p;
        ++p;

        if (c == '[')
            ++brackets;
        else if (c == ']')
            --brackets;
        else if (c == '>' && brackets <= 0)
            break;
    }

    return p;
}
} // namespace

bool nestsDeeperThan (const juce::String& xml, int maxDepth)
{
    auto p = xml.getCharPointer();
    int depth = 0;

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        // The comment and CDATA openings also begin with "<!", so they must be tested before it;
        // otherwise the first '>' inside a comment could end it.
        if (startsWith (p, "<!--"))
        {
            p = skipPast (p + 4, "-->");
        }
        else if (startsWith (p, "<![CDATA["))
        {
            p = skipPast (p + 9, "]]>");
        }
        else if (startsWith (p, "<?"))
        {
            p = skipPast (p + 2, "?>");
        }
        else if (startsWith (p, "<!"))
        {
            p = skipDeclaration (p + 2);
        }
        else if (startsWith (p, "</"))
        {
            p = skipPast (p + 2, ">");
            // Stray end tags stop at 0; a negative depth would hide real nesting that follows.
            depth = juce::jmax (0, depth - 1);
        }
        else
        {
            bool selfClosing = false;
            p = skipTag (p + 1, selfClosing);

            // With maxDepth 2, the third element open at once raises depth to 3 and ends the scan.
            if (! selfClosing && ++depth > maxDepth)
                return true;
        }
    }

    return false;
}
} // namespace kalmor
