/*
 * Turns loosely typed juce::var values into plain C++ values, with a defined result for each wrong
 * kind. field() picks a member out of the payload and a read function converts it; an absent
 * member comes back void and so takes the same path as one of the wrong type. The int and float
 * readers share asNumber(), so they agree on what a number is.
 */
#include "ActionPayload.h"

#include <cmath>
#include <limits>

namespace ActionPayload
{
namespace
{
/** Only numbers count: JUCE would otherwise read texts and objects through its own
        conversions. */
bool asNumber (const juce::var& value, double& number) noexcept
{
    // Booleans are left out as well, so true reads as 0 and not as 1.
    if (value.isInt() || value.isInt64() || value.isDouble())
    {
        number = static_cast<double> (value);
        return true;
    }

    return false;
}
} // namespace

int readInt (const juce::var& value) noexcept
{
    double number = 0.0;

    if (! asNumber (value, number) || std::isnan (number))
        return 0;

    constexpr auto lowest = static_cast<double> (std::numeric_limits<int>::min());
    constexpr auto highest = static_cast<double> (std::numeric_limits<int>::max());

    // The limits come before the cast, since converting an out-of-range double to int is
    // undefined: 1e20 gives the maximum, while -2.7 passes both tests and gives -2.
    if (number <= lowest)
        return std::numeric_limits<int>::min();

    if (number >= highest)
        return std::numeric_limits<int>::max();

    return static_cast<int> (number);
}

float readFloat (const juce::var& value) noexcept
{
    double number = 0.0;

    if (! asNumber (value, number))
        return 0.0f;

    if (std::isnan (number))
        return std::numeric_limits<float>::quiet_NaN();

    // Narrowing a finite double beyond the float range is undefined, so 1e300 ends at the largest
    // float, and so does infinity.
    constexpr auto highest = static_cast<double> (std::numeric_limits<float>::max());
    return static_cast<float> (juce::jlimit (-highest, highest, number));
}

bool readBool (const juce::var& value, bool fallback) noexcept
{
    return value.isBool() ? static_cast<bool> (value) : fallback;
}

juce::String readText (const juce::var& value)
{
    return value.isString() ? value.toString() : juce::String();
}

std::vector<int> readIntList (const juce::var& value, size_t maxEntries)
{
    std::vector<int> list;

    if (const auto* array = value.getArray())
        for (const auto& entry : *array)
        {
            if (list.size() >= maxEntries)
                break;

            // An entry of the wrong type becomes 0 instead of being dropped, so later entries keep
            // their positions.
            list.push_back (readInt (entry));
        }

    return list;
}

const juce::var& field (const juce::var& payload, const char* name)
{
    if (auto* object = payload.getDynamicObject())
        return object->getProperties()[juce::Identifier (name)];

    // Static because a reference is returned; a local void value would be gone by the time the
    // caller reads it.
    static const juce::var none;
    return none;
}
} // namespace ActionPayload
