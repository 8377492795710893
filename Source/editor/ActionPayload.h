#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Reads the fields of an action the page sent. The page is outside input: every number
    goes through one saturating reader, so a missing key, a text, NaN or 1e20 gives a
    defined int and never undefined behaviour.

    Pure functions; any thread.
*/
namespace ActionPayload
{
/** A number as int: non-numbers and NaN give 0, values beyond the int range give its limit,
    fractions are truncated toward zero. */
int readInt (const juce::var& value) noexcept;

/** A number as float: non-numbers give 0; NaN stays NaN for the callee to limit. */
float readFloat (const juce::var& value) noexcept;

/** A JSON boolean; anything else is `fallback`. */
bool readBool (const juce::var& value, bool fallback = false) noexcept;

/** A JSON string; anything else is empty. */
juce::String readText (const juce::var& value);

/** An array of numbers, each through readInt; anything else is empty. At most `maxEntries`
    entries are read. */
std::vector<int> readIntList (const juce::var& value, size_t maxEntries = 64);

/** The named property of an object payload (void when absent). */
const juce::var& field (const juce::var& payload, const char* name);
} // namespace ActionPayload
