/*
 * Fixes the text and hash behind a Remnant's seal, then the checks and keys built on it. A seal is
 * the hash of a prefix followed by limited values, each written with three decimals and a bar; the
 * current and legacy forms differ in prefix, in the values they take and in their order. The
 * golden seals guard the final result, while a separately written hash shows which text leads to
 * it. The later tests cover which edits a seal notices, when a stored one is rejected, and how
 * keys are joined.
 */
#include "archive/RemnantSeal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

namespace
{
/** A Remnant with distinct, fractional values everywhere, so every position in the seal text matters. */
Remnant sampleRemnant()
{
    Remnant remnant;

    // The steps give 0.5, 3.75, 7 and so on, multiples of a quarter that a float holds exactly, so
    // three decimals write them without rounding.
    for (int i = 0; i < Fragment::numValues; ++i)
        remnant.fragment[i] = static_cast<float> (i) * 3.25f + 0.5f;

    remnant.name = "Ashen Gate";
    remnant.date = "9 Mar 2026";
    remnant.time = "7:05:09pm";
    return remnant;
}

/** FNV-1a written out independently, so the test does not lean on the code it checks. */
juce::String referenceSeal (const std::string& text)
{
    std::uint64_t state = 0x4b616c6d6f725631ull;

    for (const auto c : text)
    {
        // The cast keeps a negative char from being sign-extended, which would flip the upper bits
        // of the state too. FNV-1a mixes the byte in before multiplying, and the unsigned product
        // wraps modulo 2^64.
        state ^= static_cast<unsigned char> (c);
        state *= 0x100000001b3ull;
    }

    // The hex text has no leading zeros, so a seal can be shorter than 16 digits, as the 15-digit
    // legacy seal of a default Remnant below is.
    return juce::String::toHexString (static_cast<juce::int64> (state));
}

TEST (RemnantSeal, PrefixesAreFixedAnd23CharactersLong)
{
    EXPECT_STREQ (RemnantSeal::currentPrefix, "KalmorRemnantSeal/v2.0|");
    EXPECT_STREQ (RemnantSeal::legacyPrefix, "KalmorRemnantSeal/v1.0|");
    EXPECT_EQ (juce::String (RemnantSeal::currentPrefix).length(), 23);
    EXPECT_EQ (juce::String (RemnantSeal::legacyPrefix).length(), 23);
    EXPECT_NE (RemnantSeal::hashStart, 0xcbf29ce484222325ull); // not the published offset basis
}

TEST (RemnantSeal, GoldenSealsArePinned)
{
    // Every stored Archive depends on these: a change here makes all existing Remnants invalid.
    EXPECT_EQ (computeRemnantSeal (Remnant {}), "25686f40846c630a");
    EXPECT_EQ (computeLegacyRemnantSeal (Remnant {}), "61c6bc19d57424d");
    EXPECT_EQ (computeRemnantSeal (sampleRemnant()), "48ca014cc263ad05");
    EXPECT_EQ (computeLegacyRemnantSeal (sampleRemnant()), "2c8582a45e0b42bb");
}

TEST (RemnantSeal, HashesTheTextOfTheSealedValuesInOrder)
{
    Remnant remnant;
    remnant.fragment[Fragment::erosionDrive] = 7.5f;
    remnant.fragment[Fragment::mirrorReverse] = 100.0f;
    remnant.fragment[Fragment::mirrorMotion] = 12.0f;
    remnant.fragment[Fragment::mirrorCharacter] = 34.0f;
    remnant.fragment[Fragment::mirrorMix] = 0.0625f;

    std::string current = "KalmorRemnantSeal/v2.0|";
    std::string legacy = "KalmorRemnantSeal/v1.0|";

    for (int i = 0; i < 4; ++i)
        current += "0.000|", legacy += "0.000|";

    current += "7.500|", legacy += "7.500|";

    for (int i = Fragment::erosionTone; i <= Fragment::mirrorShimmer; ++i)
        current += "0.000|", legacy += "0.000|";

    current += "100.000|0.062|"; // motion and character left out; 0.0625 rounds half to even
    // The legacy text has motion 12 and character 34 ahead of reverse 100, not after it, and the
    // hash depends on that order.
    legacy += "12.000|34.000|100.000|0.062|";

    EXPECT_EQ (computeRemnantSeal (remnant), referenceSeal (current));
    EXPECT_EQ (computeLegacyRemnantSeal (remnant), referenceSeal (legacy));
}

TEST (AppendSealValue, WritesThreeDecimalsOfTheLimitedValue)
{
    struct Case
    {
        float value;
        const char* expected;
    };

    // The limit to 0..100 comes first and the rounding second: 150 and infinity become 100, NaN
    // becomes 0 and negative zero loses its sign, while 99.9996 is inside the range and only
    // rounds up to 100.000.
    const Case cases[] = {
        { 0.0f, "0.000|" },
        { 7.5f, "7.500|" },
        { 100.0f, "100.000|" },
        { 150.0f, "100.000|" },
        { -3.0f, "0.000|" },
        { -0.0f, "0.000|" },
        { std::numeric_limits<float>::quiet_NaN(), "0.000|" },
        { std::numeric_limits<float>::infinity(), "100.000|" },
        { 0.0625f, "0.062|" }, // exactly halfway: to even
        { 0.1875f, "0.188|" }, // exactly halfway: to even
        { 1.0001f, "1.000|" },
        { 1.0004f, "1.000|" },
        { 1.0006f, "1.001|" },
        { 99.9996f, "100.000|" },
        { 12.3456f, "12.346|" },
        { 0.001f, "0.001|" },
    };

    for (const auto& c : cases)
    {
        juce::String text ("x|");
        appendSealValue (text, c.value);
        EXPECT_EQ (text, juce::String ("x|") + c.expected) << c.value;
    }
}

// Only what alters the sealed text may alter the seal, so the name, mutes, order or ceiling of a
// stored Remnant can change without making it invalid.
TEST (RemnantSeal, ChangesExactlyWhenASealedValueTextChanges)
{
    struct Case
    {
        const char* what;
        std::function<void (Remnant&)> change;
        bool sealChanges;
    };

    const Case cases[] = {
        { "an intensity", [] (Remnant& r)
          { r.fragment[Fragment::erosionIntensity] += 0.01f; },
          true },
        { "erosion drive", [] (Remnant& r)
          { r.fragment[Fragment::erosionDrive] += 1.0f; },
          true },
        { "mirror reverse", [] (Remnant& r)
          { r.fragment[Fragment::mirrorReverse] += 0.002f; },
          true },
        { "mirror mix", [] (Remnant& r)
          { r.fragment[Fragment::mirrorMix] = 1.0f; },
          true },
        { "mirror motion", [] (Remnant& r)
          { r.fragment[Fragment::mirrorMotion] = 99.0f; },
          false },
        { "mirror character", [] (Remnant& r)
          { r.fragment[Fragment::mirrorCharacter] = 1.0f; },
          false },
        { "a move inside the same thousandth", [] (Remnant& r)
          { r.fragment[Fragment::scatterSpray] = 1.0004f; },
          false },
        { "a value beyond 100", [] (Remnant& r)
          { r.fragment[Fragment::veilMix] = 150.0f; },
          false },
        { "name", [] (Remnant& r)
          { r.name = "Other"; },
          false },
        { "date", [] (Remnant& r)
          { r.date = "1 Jan 2020"; },
          false },
        { "collection", [] (Remnant& r)
          { r.collection = "PADS"; },
          false },
        { "mutes", [] (Remnant& r)
          { r.engineMuted = { true, true, false, true }; },
          false },
        { "order", [] (Remnant& r)
          { r.engineOrder = { 3, 2, 1, 0 }; },
          false },
        { "ceiling", [] (Remnant& r)
          { r.maxMix = 10.0f; },
          false },
    };

    Remnant base = sampleRemnant();
    // These two values set up the no-change cases: 1.0001 and 1.0004 both write 1.000, and 100 is
    // the limit that 150 is cut to. With the sample's own spray value, the move to 1.0004 would
    // change the seal.
    base.fragment[Fragment::scatterSpray] = 1.0001f;
    base.fragment[Fragment::veilMix] = 100.0f;
    const auto baseSeal = computeRemnantSeal (base);

    for (const auto& c : cases)
    {
        auto changed = base;
        c.change (changed);
        EXPECT_EQ (computeRemnantSeal (changed) != baseSeal, c.sealChanges) << c.what;
    }
}

// checkRemnantSeal returns true for an invalid seal. An absent seal passes, letter case is
// ignored, either form is accepted, and the origin MERGED switches the check off.
TEST (CheckRemnantSeal, FlagsOnlySealsThatMatchNeitherForm)
{
    const auto remnant = sampleRemnant();
    auto merged = remnant;
    merged.origin = "MERGED";

    struct Case
    {
        const char* what;
        // Held by reference, so the Remnants must outlive the table; both are locals declared
        // above it.
        const Remnant& remnant;
        juce::String stored;
        bool invalid;
    };

    const Case cases[] = {
        { "no stored seal", remnant, {}, false },
        { "current seal", remnant, computeRemnantSeal (remnant), false },
        { "current seal in upper case", remnant, computeRemnantSeal (remnant).toUpperCase(), false },
        { "legacy seal", remnant, computeLegacyRemnantSeal (remnant), false },
        { "random text", remnant, "not-a-seal", true },
        { "another Remnant's seal", remnant, computeRemnantSeal (Remnant {}), true },
        { "random text on a merged Remnant", merged, "not-a-seal", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (checkRemnantSeal (c.remnant, c.stored), c.invalid) << c.what;
}

TEST (RemnantKeys, JoinDateTimeSealAndName)
{
    auto remnant = sampleRemnant();
    const auto seal = computeRemnantSeal (remnant);

    EXPECT_EQ (remnantStableKey (remnant), "9 Mar 2026|7:05:09pm");
    EXPECT_EQ (remnantMergeKey (remnant), seal + "|9 Mar 2026|7:05:09pm|Ashen Gate");

    // The stable key is date and time joined by a bar, and it falls back to the seal once both are
    // empty. The seal computed earlier still holds after clearing them, because neither is part of
    // the sealed text.
    remnant.time = {};
    EXPECT_EQ (remnantStableKey (remnant), "9 Mar 2026|");

    remnant.date = {};
    EXPECT_EQ (remnantStableKey (remnant), seal);
    EXPECT_EQ (remnantMergeKey (remnant), seal + "|||Ashen Gate");
}

// The stable key carries only date and time here, to the second; the merge key adds seal and name
// and so tells the two apart.
TEST (RemnantKeys, TwoRemnantsOfTheSameSecondShareTheirStableKey)
{
    auto first = sampleRemnant();
    auto second = first;
    second.fragment[Fragment::erosionDrive] = 1.0f;
    second.name = "Other";

    EXPECT_EQ (remnantStableKey (first), remnantStableKey (second));
    EXPECT_NE (remnantMergeKey (first), remnantMergeKey (second));
}

TEST (RemnantDateAndTime, TakeTheirFixedShape)
{
    struct Case
    {
        int year, month, day, hours, minutes, seconds; // month 0-based, local time
        const char* date;
        const char* time;
    };

    // Hours turn into a 12-hour clock: 19 becomes 7pm, 0 becomes 12am and 12 becomes 12pm. Day and
    // hour have no leading zero, while minutes and seconds have two digits.
    const Case cases[] = {
        { 2026, 2, 9, 19, 5, 9, "9 Mar 2026", "7:05:09pm" },
        { 2026, 0, 1, 0, 0, 0, "1 Jan 2026", "12:00:00am" }, // midnight
        { 2025, 11, 31, 12, 0, 0, "31 Dec 2025", "12:00:00pm" }, // noon
        { 2024, 5, 3, 11, 59, 59, "3 Jun 2024", "11:59:59am" },
        { 2024, 8, 30, 23, 10, 5, "30 Sep 2024", "11:10:05pm" },
        { 2030, 3, 7, 1, 0, 7, "7 Apr 2030", "1:00:07am" },
    };

    for (const auto& c : cases)
    {
        // The closing true reads the fields as local time; read as UTC, the expected hours would
        // shift with the machine's time zone.
        const juce::Time when (c.year, c.month, c.day, c.hours, c.minutes, c.seconds, 0, true);
        EXPECT_EQ (formatRemnantDate (when), c.date);
        EXPECT_EQ (formatRemnantTime (when), c.time);
    }
}
} // namespace
