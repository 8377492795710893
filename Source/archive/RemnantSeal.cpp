/*
 * Writes a Remnant's Fragment values as text, hashes that text into a seal, and builds the seal
 * check and the lookup keys on it. Both seal forms share sealFor and differ only in prefix and
 * index order. Seals are computed from the current values, intensities included, so a key
 * containing one changes when a sealed value changes at the third decimal.
 */
#include "RemnantSeal.h"

#include "SafeClamp.h"

#include <cmath>
#include <string>

// These guard the length only; a different prefix of 23 characters would still compile and change
// every seal.
static_assert (std::char_traits<char>::length (RemnantSeal::currentPrefix) == 23);
static_assert (std::char_traits<char>::length (RemnantSeal::legacyPrefix) == 23);

namespace
{
/** Current form: every value but mirror_motion and mirror_character. */
constexpr int currentSealOrder[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 25 };

/** Legacy form: all 26, motion and character before mirror_reverse. */
constexpr int legacySealOrder[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24, 22, 25 };

template <size_t numValues>
juce::String sealFor (const Remnant& remnant, const char* prefix, const int (&order)[numValues])
{
    juce::String text (prefix);
    // The longest value text, "100.000|", takes 8 bytes, and the extra 32 cover the prefix and
    // terminator, so appending need not reallocate.
    text.preallocateBytes (8 * numValues + 32);

    for (const auto index : order)
        appendSealValue (text, remnant.fragment[index]);

    return RemnantSeal::toHex (RemnantSeal::hashSealText (text));
}
} // namespace

std::uint64_t RemnantSeal::hashSealText (const juce::String& text) noexcept
{
    auto state = hashStart;

    for (auto p = text.toRawUTF8(); *p != 0; ++p)
    {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would alter the hash's upper bits.
        state ^= static_cast<std::uint8_t> (*p);
        state *= fnvPrime; // unsigned arithmetic wraps modulo 2^64
    }

    return state;
}

juce::String RemnantSeal::toHex (std::uint64_t value)
{
    constexpr const char* digits = "0123456789abcdef";
    char buffer[17] {};
    int start = 16;

    // Digits fill the buffer from the end, leaving the last byte as terminator. Testing after the
    // first pass is what makes zero come out as "0".
    do
    {
        buffer[--start] = digits[value & 0xf];
        value >>= 4;
    } while (value != 0);

    return juce::String (buffer + start);
}

void appendSealValue (juce::String& sealText, float value)
{
    // A float in 0..100 times 1000 needs at most 34 significant bits, so the product is
    // exact in double precision and the rounding below sees the value's true decimals.
    const auto scaled = static_cast<double> (kalmor::clampPercent (value)) * 1000.0;
    const auto whole = std::floor (scaled);
    const auto fraction = scaled - whole;
    auto thousandths = static_cast<int> (whole);

    // 0.0625 scales to 62.5 and stays at 62, written "0.062|"; 0.1875 scales to 187.5 and goes up
    // to 188, written "0.188|".
    if (fraction > 0.5)
        ++thousandths;
    else if (! (fraction < 0.5) && (thousandths % 2) != 0) // exactly halfway: to even
        ++thousandths;

    sealText << (thousandths / 1000) << '.'
             << juce::String (thousandths % 1000).paddedLeft ('0', 3) << '|';
}

juce::String computeRemnantSeal (const Remnant& remnant)
{
    return sealFor (remnant, RemnantSeal::currentPrefix, currentSealOrder);
}

juce::String computeLegacyRemnantSeal (const Remnant& remnant)
{
    return sealFor (remnant, RemnantSeal::legacyPrefix, legacySealOrder);
}

bool checkRemnantSeal (const Remnant& remnant, const juce::String& storedSeal)
{
    if (remnant.origin == "MERGED" || storedSeal.isEmpty())
        return false;

    // Seals are compared as text, so a stored one padded with leading zeros would not match
    // toHex's output.
    if (storedSeal.equalsIgnoreCase (computeRemnantSeal (remnant)))
        return false;

    return ! storedSeal.equalsIgnoreCase (computeLegacyRemnantSeal (remnant));
}

juce::String remnantStableKey (const Remnant& remnant)
{
    // Without this fallback all undated Remnants would share the key "|". One non-empty part is
    // enough for the date and time form.
    if (remnant.date.isEmpty() && remnant.time.isEmpty())
        return computeRemnantSeal (remnant);

    return remnant.date + "|" + remnant.time;
}

juce::String remnantMergeKey (const Remnant& remnant)
{
    // The name comes last, so remnantIdentityKey is this key's beginning.
    return computeRemnantSeal (remnant) + "|" + remnant.date + "|" + remnant.time + "|" + remnant.name;
}

juce::String remnantIdentityKey (const Remnant& remnant)
{
    return computeRemnantSeal (remnant) + "|" + remnant.date + "|" + remnant.time;
}

juce::String formatRemnantDate (const juce::Time& localTime)
{
    return localTime.toString (true, false);
}

juce::String formatRemnantTime (const juce::Time& localTime)
{
    // Seconds are the finest unit, so two times within one second give the same text.
    return localTime.toString (false, true, true, false);
}
