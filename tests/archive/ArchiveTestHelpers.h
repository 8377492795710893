#pragma once

#include "archive/EngineIntensities.h"
#include "archive/Remnant.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

namespace juce
{
/** Lets GoogleTest show a list of names rather than its bytes. */
inline void PrintTo (const StringArray& strings, std::ostream* os) { *os << "{" << strings.joinIntoString (", ") << "}"; }
} // namespace juce

namespace kalmor::test
{
/** A Remnant in its read form (upper-case texts, intensities that agree with the values),
    with every value distinct so that a swapped or dropped value shows. */
inline Remnant makeRemnant (const juce::String& name, float offset = 0.0f)
{
    Remnant remnant;

    for (int i = Fragment::erosionDrive; i < Fragment::numValues; ++i)
        remnant.fragment[i] = std::fmod (static_cast<float> (i) * 3.75f + offset, 100.0f);

    computeEngineIntensities (remnant.fragment);
    remnant.fragment.valid = true;
    remnant.name = name;
    remnant.date = "9 Mar 2026";
    remnant.time = "7:05:09pm";
    return remnant;
}

/** A Remnant with values drawn from the seed (Mirror's motion and character left at 0) and a
    name, date and time of its own for each seed, as the Keeper's tests fill an Archive. */
inline Remnant makeSeededRemnant (int seed, float maxMix = 100.0f, const juce::String& fate = {})
{
    juce::Random random (seed);
    Remnant remnant;

    for (int v = Fragment::erosionDrive; v < Fragment::numValues; ++v)
        remnant.fragment[v] = static_cast<float> (random.nextInt (101));

    remnant.fragment[Fragment::mirrorMotion] = 0.0f;
    remnant.fragment[Fragment::mirrorCharacter] = 0.0f;
    computeEngineIntensities (remnant.fragment);
    remnant.fragment.valid = true;
    remnant.name = "Remnant " + juce::String (seed);
    remnant.date = juce::String (1 + seed % 28) + " Mar 2026";
    remnant.time = "7:05:" + juce::String (seed % 60).paddedLeft ('0', 2) + "pm";
    remnant.maxMix = maxMix;
    remnant.fate = fate;
    return remnant;
}

/** Field-by-field comparison with a readable failure. */
inline void expectSameRemnant (const Remnant& actual, const Remnant& expected, const std::string& context = {})
{
    SCOPED_TRACE (context);

    for (int i = 0; i < Fragment::numValues; ++i)
        EXPECT_EQ (actual.fragment[i], expected.fragment[i]) << Fragment::keys[static_cast<size_t> (i)];

    EXPECT_EQ (actual.fragment.valid, expected.fragment.valid);
    EXPECT_EQ (actual.name, expected.name);
    EXPECT_EQ (actual.date, expected.date);
    EXPECT_EQ (actual.time, expected.time);
    EXPECT_EQ (actual.collection, expected.collection);
    EXPECT_EQ (actual.origin, expected.origin);
    EXPECT_EQ (actual.fate, expected.fate);
    EXPECT_EQ (actual.morphSourceKey, expected.morphSourceKey);
    EXPECT_EQ (actual.morphSourceName, expected.morphSourceName);
    EXPECT_EQ (actual.hiddenByMerge, expected.hiddenByMerge);
    EXPECT_EQ (actual.mergedSourceKeys, expected.mergedSourceKeys);
    EXPECT_EQ (actual.maxMix, expected.maxMix);
    EXPECT_EQ (actual.favourite, expected.favourite);
    EXPECT_EQ (actual.engineMuted, expected.engineMuted);
    EXPECT_EQ (actual.engineOrder, expected.engineOrder);
    EXPECT_EQ (actual.invalid, expected.invalid);
    EXPECT_EQ (actual.storedSeal, expected.storedSeal);
}

inline juce::StringArray namesOf (const RemnantList& remnants)
{
    juce::StringArray names;

    for (const auto& remnant : remnants)
        names.add (remnant.name);

    return names;
}
} // namespace kalmor::test

namespace kalmor::test
{
/** A fresh folder under the system's temporary folder, removed with everything in it. */
class TempFolder
{
public:
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("kalmor-archive-test-" + juce::Uuid().toString())) // unique across parallel test processes
    {
        folder.createDirectory();
    }

    ~TempFolder() { folder.deleteRecursively(); }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;
};

/** Points HOME somewhere else for one test and puts it back afterwards. */
class ScopedHome
{
public:
    explicit ScopedHome (const char* value)
    {
        if (const auto* old = std::getenv ("HOME"))
            previous = old;

        ::setenv ("HOME", value, 1);
    }

    ~ScopedHome()
    {
        if (previous.has_value())
            ::setenv ("HOME", previous->c_str(), 1);
        else
            ::unsetenv ("HOME");
    }

    ScopedHome (const ScopedHome&) = delete;
    ScopedHome& operator= (const ScopedHome&) = delete;

private:
    std::optional<std::string> previous;
};

inline juce::File fixture (const char* name) { return juce::File (KALMOR_FIXTURES_DIR).getChildFile (name); }

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
} // namespace kalmor::test
