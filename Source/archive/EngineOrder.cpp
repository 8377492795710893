#include "EngineOrder.h"

#include <algorithm>
#include <limits>

namespace
{
/** The separators of the text form: "," and the C library's blanks (space and tab). */
bool isSeparator (juce::juce_wchar c) noexcept { return c == ',' || c == ' ' || c == '\t'; }

/** Reads the token [p, end) the way the C library reads a decimal integer (leading white
    space, an optional sign, digits up to the first non-digit, 0 without digits), except
    that an overflow saturates instead of being undefined. A saturated value lies far
    outside 0..3, so the sanitiser drops it. */
int readDecimalToken (juce::CharPointer_UTF8 p, juce::CharPointer_UTF8 end) noexcept
{
    while (p != end && juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;

    if (p != end && (*p == '-' || *p == '+'))
    {
        negative = (*p == '-');
        ++p;
    }

    constexpr juce::int64 saturation = std::numeric_limits<int>::max();
    juce::int64 magnitude = 0;

    for (; p != end && *p >= '0' && *p <= '9'; ++p)
        magnitude = std::min (saturation, magnitude * 10 + static_cast<juce::int64> (*p - '0'));

    return static_cast<int> (negative ? -magnitude : magnitude);
}
} // namespace

void sanitiseEngineOrder (EngineOrder& order) noexcept
{
    EngineOrder result {};
    std::array<bool, 4> kept {};
    size_t count = 0;

    for (const auto entry : order)
    {
        if (entry < 0 || entry > 3 || kept[static_cast<size_t> (entry)])
            continue;

        kept[static_cast<size_t> (entry)] = true;
        result[count++] = entry;
    }

    for (int index = 0; index < 4; ++index)
        if (! kept[static_cast<size_t> (index)])
            result[count++] = index;

    order = result;
}

juce::String formatEngineOrder (const EngineOrder& order)
{
    auto copy = order;
    sanitiseEngineOrder (copy);

    return juce::String (copy[0]) + "," + juce::String (copy[1]) + "," + juce::String (copy[2]) + "," + juce::String (copy[3]);
}

EngineOrder parseEngineOrder (const juce::String& text)
{
    auto order = defaultEngineOrder;

    // Only the first four tokens matter, so a long text is never split whole.
    if (text.isNotEmpty())
    {
        auto tokenStart = text.getCharPointer();

        for (size_t entry = 0; entry < order.size(); ++entry)
        {
            auto tokenEnd = tokenStart;

            while (! tokenEnd.isEmpty() && ! isSeparator (*tokenEnd))
                ++tokenEnd;

            order[entry] = readDecimalToken (tokenStart, tokenEnd);

            if (tokenEnd.isEmpty())
                break;

            tokenStart = tokenEnd + 1; // each separator ends exactly one token
        }
    }

    sanitiseEngineOrder (order);
    return order;
}
