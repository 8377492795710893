#pragma once

#include "Fragment.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <vector>

/** A Fragment that the Keeper preserved, with what the Archive keeps about it.

    A plain value: nothing in it refers to another Remnant except through the key
    strings in morphSourceKey and mergedSourceKeys.
*/
struct Remnant
{
    /** The longest name a Remnant takes from the page, the native overlay or a project. */
    static constexpr int maxNameLength = 64;

    /** The name as it may be stored: at most maxNameLength characters. */
    static juce::String limitName (const juce::String& name) { return name.substring (0, maxNameLength); }

    /** Limits the 26 Fragment values to 0..100 (NaN becomes 0); the rest is left alone. */
    void clampParameters() noexcept { fragment.clampParameters(); }

    /** The stored form: a "Remnant" tree with 51 properties in a fixed order, the legacy
        Veil and Mirror keys written beside the current ones, then "edited" when known (a
        reader that does not know it passes it over). */
    juce::ValueTree toValueTree() const;

    /** Reads any tree as a Remnant (its type is not examined) and never fails: older keys
        and words are migrated, every number is limited NaN-safe, the seal is checked and
        the intensities are recomputed. The result is valid; it is invalid when its
        stored seal matched neither seal form. */
    static Remnant fromValueTree (const juce::ValueTree& tree);

    Fragment fragment;
    juce::String name;
    juce::String date;
    juce::String time;
    juce::String collection { "DEFAULT" };
    juce::String origin;
    juce::String fate;
    juce::String morphSourceKey;
    juce::String morphSourceName;
    bool hiddenByMerge = false;
    juce::StringArray mergedSourceKeys;
    float maxMix = 100.0f;
    bool favourite = false;
    std::array<bool, 4> engineMuted {};
    std::array<int, 4> engineOrder { 0, 1, 2, 3 };
    bool invalid = false;

    /** When the user last changed what is kept about it (name, collection, favourite, mutes,
        order, its place in a merge), in milliseconds since 1970; 0 when unknown (a file
        from before the mark existed). Instances sharing the Archive let the later edit win. */
    double edited = 0.0;

    /** Marks an edit made now. */
    void markEdited() noexcept { edited = static_cast<double> (juce::Time::currentTimeMillis()); }

    /** The seal read with an invalid Remnant, written back unchanged so that an outside
        edit stays detectable after a save; empty for every other Remnant. */
    juce::String storedSeal;
};

/** The Archive in memory, in Archive order; a Remnant's position is how everyone addresses it.
    New Remnants are only ever appended.
*/
using RemnantList = std::vector<Remnant>;
