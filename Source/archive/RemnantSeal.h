#pragma once

#include "Remnant.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/** The seal and identity keys of a Remnant, all computed on demand from its members.

    The seal is a seeded 64-bit FNV-1a hash over a text of the sealed values, each written
    with exactly three decimals. It is stored with every Remnant as "keeperSeal"; a
    Remnant whose values were edited outside the system no longer matches it.

    The prefixes and the start value below are part of every stored Archive: changing
    any of them makes every existing Remnant read as invalid.
*/
namespace RemnantSeal
{
/** 23 characters; names the current form (24 values, motion and character left out). */
inline constexpr const char* currentPrefix = "KalmorRemnantSeal/v2.0|";

/** 23 characters; names the legacy form (all 26 values). Accepted on reading only. */
inline constexpr const char* legacyPrefix = "KalmorRemnantSeal/v1.0|";

/** The hash's start value; deliberately not the published FNV offset basis. */
inline constexpr std::uint64_t hashStart = 0x4b616c6d6f725631ull; // "KalmorV1" in ASCII

inline constexpr std::uint64_t fnvPrime = 0x00000100000001b3ull;

/** Seeded FNV-1a over the text's UTF-8 bytes. */
std::uint64_t hashSealText (const juce::String& text) noexcept;

/** Lower-case hexadecimal without leading zeros ("0" for zero). */
juce::String toHex (std::uint64_t value);
} // namespace RemnantSeal

/** Appends the value limited to 0..100 (NaN as 0) with exactly three decimals, rounded to
    the nearest thousandth with halves to even, followed by "|": 7.5 gives "7.500|". */
void appendSealValue (juce::String& sealText, float value);

/** The current-form seal: values 0..22 and 25. */
juce::String computeRemnantSeal (const Remnant& remnant);

/** The legacy-form seal: values 0..21, 23, 24, 22, 25. Only the seal check uses it. */
juce::String computeLegacyRemnantSeal (const Remnant& remnant);

/** True when the Remnant is invalid: a non-empty stored seal that matches neither form
    (compared ignoring case). An empty stored seal is trusted, and a Remnant whose origin
    is "MERGED" is never invalid. */
bool checkRemnantSeal (const Remnant& remnant, const juce::String& storedSeal);

/** date|time, or the current seal when date and time are both empty. */
juce::String remnantStableKey (const Remnant& remnant);

/** seal|date|time|name, always with all four parts. */
juce::String remnantMergeKey (const Remnant& remnant);

/** seal|date|time: the merge key without the name, so a renamed Remnant is still the same
    one to every instance that shares the Archive file. */
juce::String remnantIdentityKey (const Remnant& remnant);

/** A Remnant's date text in local time, shaped like "9 Mar 2026". */
juce::String formatRemnantDate (const juce::Time& localTime);

/** A Remnant's time text in local time on the 12-hour clock, shaped like "7:05:09pm". */
juce::String formatRemnantTime (const juce::Time& localTime);
