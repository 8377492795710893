/*
 * Checks that the level table has distinct names and distinct, opaque colours, and that lookups
 * outside it fall back instead of failing.
 */
#include "archive/LevelScale.h"

#include <gtest/gtest.h>

#include <set>

TEST (LevelScale, EachLevelHasItsOwnNameAndColourAndOthersFallBackToNull)
{
    // A set drops duplicates, so its size reaches numLevels only if no two levels share a name or
    // a colour.
    std::set<juce::String> names;
    std::set<juce::uint32> colours;

    for (int level = 0; level < LevelScale::numLevels; ++level)
    {
        names.insert (LevelScale::levelName (level));
        colours.insert (LevelScale::levelArgb (level));
        EXPECT_EQ (LevelScale::levelArgb (level) >> 24, 0xffu) << "opaque, level " << level;
    }

    EXPECT_EQ (names.size(), static_cast<size_t> (LevelScale::numLevels));
    EXPECT_EQ (colours.size(), static_cast<size_t> (LevelScale::numLevels));

    // numLevels is itself the first index past the end; outside indices take level 0's colour.
    for (const int outside : { -1, LevelScale::numLevels, 1000 })
    {
        EXPECT_EQ (LevelScale::levelName (outside), "NULL") << outside;
        EXPECT_EQ (LevelScale::levelArgb (outside), LevelScale::levelArgb (0)) << outside;
    }

    // The top of the scale and a value that is no number share the last level.
    EXPECT_EQ (LevelScale::levelName (LevelScale::levelIndexFor (100.0f)), "SINGULARITY");
    EXPECT_EQ (LevelScale::levelIndexFor (std::numeric_limits<float>::quiet_NaN()), LevelScale::numLevels - 1);
}
