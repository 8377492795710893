/*
 * Follows a Remnant through toValueTree and fromValueTree and pins the stored format on both
 * sides. Writing is tested for property order, types and the few values it repairs; reading for
 * older keys and words, odd value types and numbers out of range. The seal ties the two directions
 * together: writing stores one, reading checks it against the stored values and only then
 * recomputes the intensities, and a Remnant found invalid keeps its old seal for the next save.
 * Several tests build a bare tree or edit a written one, so that few properties decide the result.
 */
#include "ArchiveTestHelpers.h"

#include "archive/EngineIntensities.h"
#include "archive/EngineOrder.h"
#include "archive/Remnant.h"
#include "archive/RemnantSeal.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
using kalmor::test::expectSameRemnant;
using kalmor::test::makeRemnant;

Remnant withChange (Remnant remnant, const std::function<void (Remnant&)>& change)
{
    change (remnant);
    return remnant;
}

TEST (RemnantTree, WritesItsPropertiesInTheFixedOrder)
{
    // Some keys are older names written next to the current ones: rupture_rate repeats
    // veil_cutoffShape and mirror_size repeats mirror_space. A property that is added, removed or
    // moved has to be reflected here and in the count below.
    const char* const expectedKeys[] = {
        "name", "date", "time", "collection", "origin", "fate", "morphSourceKey", "morphSourceName", "hiddenByMerge", "mergedSourceKeys", "maxMix", "favourite", "erosionMuted", "scatterMuted", "veilMuted", "mirrorMuted", "engineOrder", "erosion", "scatter", "rupture", "mirror", "erosion_drive", "erosion_tone", "erosion_mix", "scatter_grainSize", "scatter_grainDensity", "scatter_spray", "scatter_pitchShift", "scatter_formant", "scatter_rupture", "scatter_mix", "remnantVersion", "veil_cutoffShape", "veil_resonance", "veil_texture", "veil_motion", "veil_mix", "rupture_rate", "rupture_sizeDepth", "rupture_glitch", "rupture_pulse", "rupture_mix", "mirror_space", "mirror_size", "mirror_decay", "mirror_shimmer", "mirror_reverse", "mirror_motion", "mirror_character", "mirror_mix", "keeperSeal"
    };

    auto remnant = makeRemnant ("Order");
    // These four members get forms that writing has to translate: the list becomes lines, the
    // empty collection DEFAULT, 250 the limit 100, and the order 2, 2, 0, 9 the permutation 2, 0,
    // 1, 3.
    remnant.mergedSourceKeys = { "a|1", "b|2" };
    remnant.collection = {};
    remnant.maxMix = 250.0f;
    remnant.engineOrder = { 2, 2, 0, 9 };

    const auto tree = remnant.toValueTree();

    EXPECT_TRUE (tree.hasType ("Remnant"));
    EXPECT_EQ (tree.getNumChildren(), 0);
    // A wrong count stops the test here, so the loop below asks only for properties that exist;
    // the count also catches an extra key at the end.
    ASSERT_EQ (tree.getNumProperties(), 51);

    for (int i = 0; i < 51; ++i)
        EXPECT_EQ (tree.getPropertyName (i).toString(), expectedKeys[i]) << i;

    EXPECT_TRUE (tree["name"].isString());
    EXPECT_TRUE (tree["hiddenByMerge"].isBool());
    EXPECT_TRUE (tree["maxMix"].isDouble());
    EXPECT_TRUE (tree["remnantVersion"].isInt());
    EXPECT_EQ (static_cast<int> (tree["remnantVersion"]), 2);
    EXPECT_EQ (tree["collection"].toString(), "DEFAULT");
    EXPECT_EQ (tree["mergedSourceKeys"].toString(), "a|1\nb|2");
    EXPECT_EQ (static_cast<double> (tree["maxMix"]), 100.0); // only the ceiling is limited on writing
    EXPECT_EQ (tree["engineOrder"].toString(), "2,0,1,3");
    EXPECT_EQ (tree["rupture_rate"], tree["veil_cutoffShape"]);
    EXPECT_EQ (tree["rupture_mix"], tree["veil_mix"]);
    EXPECT_EQ (tree["mirror_size"], tree["mirror_space"]);
    EXPECT_EQ (static_cast<double> (tree["veil_texture"]), static_cast<double> (remnant.fragment[Fragment::veilTexture]));
    EXPECT_EQ (tree["keeperSeal"].toString(), computeRemnantSeal (remnant));
}

TEST (RemnantTree, RoundTripsEveryMember)
{
    // The entries use values that writing and reading leave alone, such as an upper-case
    // collection or an order that is already a permutation, because a repaired value would not
    // come back equal.
    const Remnant cases[] = {
        makeRemnant ("Plain"),
        withChange (makeRemnant ("Lineage", 11.0f), [] (Remnant& r)
                    {
                        r.collection = "PADS";
                        r.origin = "MORPHED";
                        r.fate = "SCARRED";
                        r.morphSourceKey = "1 Jan 2026|12:00:00am";
                        r.morphSourceName = "Source";
                        r.maxMix = 60.0f;
                        r.favourite = true;
                        r.engineMuted = { true, false, true, false };
                        r.engineOrder = { 3, 1, 0, 2 }; }),
        withChange (makeRemnant ("Merged", 23.5f), [] (Remnant& r)
                    {
                        r.origin = "MERGED";
                        r.hiddenByMerge = true;
                        // The keys contain bars, and one has empty date and time parts. They
                        // survive because the list is joined by line breaks, not bars.
                        r.mergedSourceKeys = { "s1|9 Mar 2026|7:05:09pm|A", "s2|||B" };
                        // A ceiling of 0 is a real value and must not be confused with a missing
                        // one, which reads as 100.
                        r.maxMix = 0.0f;
                        r.fate = "EXTINCT"; }),
        withChange (makeRemnant (juce::String::fromUTF8 ("Ünïcödé \xe2\x9c\xa6 name")), [] (Remnant& r)
                    {
                        r.date = {};
                        r.time = {};
                        r.collection = "MY SET"; }),
        withChange (Remnant {}, [] (Remnant& r)
                    { r.fragment.valid = true; }),
    };

    // Reading marks the fragment valid, which is why the last entry has to set that flag before
    // the comparison.
    for (const auto& original : cases)
        expectSameRemnant (Remnant::fromValueTree (original.toValueTree()), original, original.name.toStdString());
}

TEST (RemnantTree, AnEmptyTreeReadsAsAValidDefaultRemnant)
{
    // The tree's type name is not checked, and missing properties fall back to their defaults. The
    // exception is fragment.valid, which reading sets even when no value was found.
    const auto remnant = Remnant::fromValueTree (juce::ValueTree ("Anything"));
    auto expected = Remnant {};
    expected.fragment.valid = true;

    expectSameRemnant (remnant, expected);
}

TEST (RemnantTree, ReadsOlderKeysAndWords)
{
    struct Case
    {
        const char* what;
        std::function<void (juce::ValueTree&)> setUp;
        std::function<void (const Remnant&)> check;
    };

    // Collections are upper-cased on reading, and an unbound, empty or missing one becomes
    // DEFAULT, so "My Set" and "MY SET" end up as one collection.
    const Case cases[] = {
        { "lower-case collection", [] (auto& t)
          { t.setProperty ("collection", "pads", nullptr); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.collection, "PADS"); } },
        { "unbound collection", [] (auto& t)
          { t.setProperty ("collection", "unbound", nullptr); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.collection, "DEFAULT"); } },
        { "empty collection", [] (auto& t)
          { t.setProperty ("collection", "", nullptr); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.collection, "DEFAULT"); } },
        { "missing collection", [] (auto&) {}, [] (const Remnant& r)
          { EXPECT_EQ (r.collection, "DEFAULT"); } },
        { "own collection", [] (auto& t)
          { t.setProperty ("collection", "My Set", nullptr); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.collection, "MY SET"); } },
        { "only the old veil key", [] (auto& t)
          { t.setProperty ("rupture_rate", 40.0, nullptr); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.fragment[Fragment::veilCutoffShape], 40.0f); } },
        { "both veil keys", [] (auto& t)
          {
              // With both names present the current one wins: 10 is read and the 40 under the
              // older name is ignored, even though it was set later.
              t.setProperty ("veil_cutoffShape", 10.0, nullptr);
              t.setProperty ("rupture_rate", 40.0, nullptr); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.fragment[Fragment::veilCutoffShape], 10.0f); } },
        { "every old veil key", [] (auto& t)
          {
              t.setProperty ("rupture_sizeDepth", 21.0, nullptr);
              t.setProperty ("rupture_glitch", 22.0, nullptr);
              t.setProperty ("rupture_pulse", 23.0, nullptr);
              t.setProperty ("rupture_mix", 24.0, nullptr); },
          [] (const Remnant& r)
          {
              EXPECT_EQ (r.fragment[Fragment::veilResonance], 21.0f);
              EXPECT_EQ (r.fragment[Fragment::veilTexture], 22.0f);
              EXPECT_EQ (r.fragment[Fragment::veilMotion], 23.0f);
              EXPECT_EQ (r.fragment[Fragment::veilMix], 24.0f);
          } },
        { "old mirror key", [] (auto& t)
          { t.setProperty ("mirror_size", 33.0, nullptr); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.fragment[Fragment::mirrorSpace], 33.0f); } },
        { "origin bound", [] (auto& t)
          { t.setProperty ("origin", "bound", nullptr); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.origin, "MORPHED"); } },
        { "fate bound with no origin", [] (auto& t)
          { t.setProperty ("fate", "Bound", nullptr); },
          [] (const Remnant& r)
          {
              // With no origin stored, the word moves from fate to origin as MORPHED, and fate is
              // left empty.
              EXPECT_EQ (r.origin, "MORPHED");
              EXPECT_EQ (r.fate, "");
          } },
        { "merged and bound", [] (auto& t)
          {
              // An origin that is already MERGED takes precedence, so the fate is kept as it
              // stands.
              t.setProperty ("origin", "MERGED", nullptr);
              t.setProperty ("fate", "BOUND", nullptr); },
          [] (const Remnant& r)
          {
              EXPECT_EQ (r.origin, "MERGED");
              EXPECT_EQ (r.fate, "BOUND");
          } },
        { "ceiling 250", [] (auto& t)
          { t.setProperty ("maxMix", 250.0, nullptr); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.maxMix, 100.0f); } },
        { "ceiling -3", [] (auto& t)
          { t.setProperty ("maxMix", -3.0, nullptr); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.maxMix, 0.0f); } },
        { "ceiling NaN", [] (auto& t)
          { t.setProperty ("maxMix", std::numeric_limits<double>::quiet_NaN(), nullptr); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.maxMix, 0.0f); } },
        { "missing ceiling", [] (auto&) {}, [] (const Remnant& r)
          { EXPECT_EQ (r.maxMix, 100.0f); } },
        { "blank merge-key lines", [] (auto& t)
          { t.setProperty ("mergedSourceKeys", "a\n\n  \nb", nullptr); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.mergedSourceKeys, juce::StringArray ("a", "b")); } },
        { "every kind of line break", [] (auto& t)
          { t.setProperty ("mergedSourceKeys", "a\r\nb\rc\n d ", nullptr); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.mergedSourceKeys, juce::StringArray ("a", "b", "c", " d ")); } },
        { "short engine order", [] (auto& t)
          { t.setProperty ("engineOrder", "3", nullptr); },
          [] (const Remnant& r)
          { EXPECT_EQ (r.engineOrder, (EngineOrder { 3, 1, 2, 0 })); } },
        { "huge, infinite and NaN values", [] (auto& t)
          {
              // 1.0e300 does not fit a float, and narrowing it is undefined, so the limit has to
              // be applied while the value is still a double. NaN compares false with both limits,
              // yet has to end as 0.
              t.setProperty ("erosion_drive", 1.0e300, nullptr);
              t.setProperty ("erosion_tone", -std::numeric_limits<double>::infinity(), nullptr);
              t.setProperty ("erosion_mix", std::numeric_limits<double>::quiet_NaN(), nullptr);
              t.setProperty ("scatter_mix", -1.0e300, nullptr); },
          [] (const Remnant& r)
          {
              EXPECT_EQ (r.fragment[Fragment::erosionDrive], 100.0f);
              EXPECT_EQ (r.fragment[Fragment::erosionTone], 0.0f);
              EXPECT_EQ (r.fragment[Fragment::erosionMix], 0.0f);
              EXPECT_EQ (r.fragment[Fragment::scatterMix], 0.0f);
          } },
        { "numbers and flags as text, as XML gives them", [] (auto& t)
          {
              // XML attributes carry no types, so numbers and flags can arrive as text. "1e400" is
              // too large for a double and still ends at the ceiling's limit of 100.
              t.setProperty ("scatter_spray", "12.5", nullptr);
              t.setProperty ("favourite", "1", nullptr);
              t.setProperty ("scatterMuted", "true", nullptr);
              t.setProperty ("hiddenByMerge", "0", nullptr);
              t.setProperty ("maxMix", "1e400", nullptr); },
          [] (const Remnant& r)
          {
              EXPECT_EQ (r.fragment[Fragment::scatterSpray], 12.5f);
              EXPECT_TRUE (r.favourite);
              EXPECT_TRUE (r.engineMuted[1]);
              EXPECT_FALSE (r.hiddenByMerge);
              EXPECT_EQ (r.maxMix, 100.0f);
          } },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree tree ("Remnant");
        c.setUp (tree);
        SCOPED_TRACE (c.what);
        const auto remnant = Remnant::fromValueTree (tree);
        EXPECT_TRUE (remnant.fragment.valid);
        // None of these trees stores a seal, and without one a Remnant is not marked invalid.
        EXPECT_FALSE (remnant.invalid);
        c.check (remnant);
    }
}

TEST (RemnantTree, ReadsEachKindOfStoredValueAsArchivesAlwaysHave)
{
    // Archive files written by any version read the same way: text counts as far as it reads as
    // a number, and a flag is on for any non-zero number or the words "true" and "yes".
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct NumberCase
    {
        const char* what;
        juce::var stored;
        float drive;
    };

    const NumberCase numbers[] = {
        { "whole number", 40, 40.0f },
        { "fraction", 42.5, 42.5f },
        { "above the scale", 250.0, 100.0f },
        { "below the scale", -5, 0.0f },
        { "NaN", nan, 0.0f },
        { "plain text number", "42.5", 42.5f },
        { "number with trailing letters", "12abc", 12.0f },
        { "letters only", "abc", 0.0f },
        { "exponent", "1e1", 10.0f },
        { "true", true, 1.0f },
        { "false", false, 0.0f },
    };

    for (const auto& c : numbers)
    {
        SCOPED_TRACE (c.what);
        juce::ValueTree tree ("Remnant");
        tree.setProperty ("erosion_drive", c.stored, nullptr);
        EXPECT_EQ (Remnant::fromValueTree (tree).fragment[Fragment::erosionDrive], c.drive);
    }

    struct FlagCase
    {
        const char* what;
        juce::var stored;
        bool favourite;
    };

    // Flags depend on the stored kind: the number 0.5 is not zero and counts as on, while the text
    // "0.5" reads as the whole number 0 and counts as off. NaN differs from 0, so here it is on,
    // although as a fragment value it reads as 0.
    const FlagCase flags[] = {
        { "true", true, true },
        { "false", false, false },
        { "non-zero whole number", 2, true },
        { "zero", 0, false },
        { "fraction", 0.5, true },
        { "NaN", nan, true },
        { "text fraction", "0.5", false },
        { "text number with trailing letters", "12abc", true },
        { "text true in capitals and spaces", " TRUE ", true },
        { "text yes", "yes", true },
        { "text no", "no", false },
    };

    for (const auto& c : flags)
    {
        SCOPED_TRACE (c.what);
        juce::ValueTree tree ("Remnant");
        tree.setProperty ("favourite", c.stored, nullptr);
        EXPECT_EQ (Remnant::fromValueTree (tree).favourite, c.favourite);
    }

    juce::ValueTree textCeiling ("Remnant");
    // Reading stops at the space, so the ceiling follows the same text rule as the fragment
    // values: 55.5 remains and the rest is dropped.
    textCeiling.setProperty ("maxMix", "55.5 percent", nullptr);
    EXPECT_EQ (Remnant::fromValueTree (textCeiling).maxMix, 55.5f);

    juce::ValueTree numberAsText ("Remnant");
    numberAsText.setProperty ("name", 12, nullptr);
    EXPECT_EQ (Remnant::fromValueTree (numberAsText).name, "12");
}

TEST (RemnantTree, StoredIntensitiesAreSealedThenRecomputed)
{
    auto remnant = makeRemnant ("Stale");
    // Writing seals the 99 as it stands. Reading has to compare the seal with the stored values
    // before it recomputes the intensities; in the other order the recomputed number would no
    // longer match the seal, and an untouched Remnant would read as invalid.
    remnant.fragment[Fragment::erosionIntensity] = 99.0f; // disagrees with the other values

    const auto read = Remnant::fromValueTree (remnant.toValueTree());

    EXPECT_FALSE (read.invalid);
    auto recomputed = remnant.fragment;
    computeEngineIntensities (recomputed);
    EXPECT_EQ (read.fragment[Fragment::erosionIntensity], recomputed[Fragment::erosionIntensity]);
}

TEST (RemnantTree, AnOutsideEditStaysInvalidAcrossSaves)
{
    auto tree = makeRemnant ("Edited").toValueTree();
    // Only the value changes while the seal stays, so the two no longer agree.
    tree.setProperty ("erosion_drive", 99.5, nullptr);

    const auto firstRead = Remnant::fromValueTree (tree);
    ASSERT_TRUE (firstRead.invalid);
    EXPECT_EQ (firstRead.storedSeal, tree["keeperSeal"].toString());

    // Written back with the seal it was read with, not a fresh one over the edit.
    const auto rewritten = firstRead.toValueTree();
    EXPECT_EQ (rewritten["keeperSeal"], tree["keeperSeal"]);
    // A fresh seal would match the edited values, and the invalid mark would be lost after one
    // save.
    EXPECT_TRUE (Remnant::fromValueTree (rewritten).invalid);

    // Copying a ValueTree yields another handle to the same data, so the next line changes tree as
    // well. Keep this step after the checks that read tree.
    auto merged = tree;
    merged.setProperty ("origin", "MERGED", nullptr);
    EXPECT_FALSE (Remnant::fromValueTree (merged).invalid);
}

TEST (RemnantTree, ALegacySealIsAcceptedAndRewrittenInTheCurrentForm)
{
    const auto remnant = makeRemnant ("Old");
    auto tree = remnant.toValueTree();
    tree.setProperty ("keeperSeal", computeLegacyRemnantSeal (remnant).toUpperCase(), nullptr);

    const auto read = Remnant::fromValueTree (tree);

    EXPECT_FALSE (read.invalid);
    // An accepted seal is not kept in storedSeal. That lets the next write compute a current seal;
    // a kept one would be written back unchanged, as happens for an invalid Remnant.
    EXPECT_TRUE (read.storedSeal.isEmpty());
    EXPECT_EQ (read.toValueTree()["keeperSeal"].toString(), computeRemnantSeal (remnant));
}
} // namespace
