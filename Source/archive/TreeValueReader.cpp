#include "TreeValueReader.h"

#include "SafeClamp.h"

#include <cmath>
#include <limits>

// juce::var's own conversions cast a double straight to int (undefined for NaN and out of range)
// and a number to bool without a NaN check: every number here goes through a double and
// clampNaNSafe first.

bool TreeValueReader::has (const juce::Identifier& key) const
{
    // Neither format can store a void value: one made in memory reads as missing.
    return ! source.getProperty (key).isVoid();
}

double TreeValueReader::numberFrom (const juce::var& value) const
{
    if (dialect == Dialect::archive)
        return static_cast<double> (value);

    if (value.isInt() || value.isInt64() || value.isDouble())
        return static_cast<double> (value);

    if (value.isBool())
        return static_cast<bool> (value) ? 1.0 : 0.0;

    if (value.isString())
    {
        const auto text = value.toString().trim();

        if (text.isNotEmpty() && text.containsOnly ("0123456789+-.eE"))
            return text.getDoubleValue();
    }

    return std::numeric_limits<double>::quiet_NaN();
}

double TreeValueReader::readNumber (const juce::Identifier& key, double fallback, double lo, double hi) const
{
    if (! has (key))
        return fallback;

    return kalmor::clampNaNSafe (numberFrom (source.getProperty (key)), lo, hi);
}

float TreeValueReader::readFloat (const juce::Identifier& key, float fallback, float lo, float hi) const
{
    return static_cast<float> (readNumber (key, static_cast<double> (fallback), static_cast<double> (lo), static_cast<double> (hi)));
}

int TreeValueReader::readInt (const juce::Identifier& key, int fallback, int lo, int hi) const
{
    if (! has (key))
        return fallback;

    const auto& value = source.getProperty (key);

    if (value.isInt())
        return juce::jlimit (lo, hi, static_cast<int> (value));

    if (value.isInt64())
        return static_cast<int> (juce::jlimit (static_cast<juce::int64> (lo), static_cast<juce::int64> (hi), static_cast<juce::int64> (value)));

    const auto limited = kalmor::clampNaNSafe (numberFrom (value), static_cast<double> (lo), static_cast<double> (hi));
    return static_cast<int> (limited); // truncates toward zero, as a stored whole number reads
}

bool TreeValueReader::readBool (const juce::Identifier& key, bool fallback) const
{
    if (! has (key))
        return fallback;

    const auto& value = source.getProperty (key);

    if (dialect == Dialect::archive)
        return static_cast<bool> (value);

    if (value.isBool())
        return static_cast<bool> (value);

    if (value.isString() && value.toString().trim().equalsIgnoreCase ("true"))
        return true;

    const auto number = numberFrom (value);
    return ! std::isnan (number) && std::abs (number) > 0.0;
}

juce::String TreeValueReader::readText (const juce::Identifier& key, const juce::String& fallback) const
{
    if (! has (key))
        return fallback;

    return source.getProperty (key).toString();
}
