#pragma once

#include <array>
#include <cstddef>

/** One complete parameter set for the four engines: 26 values on the 0..100 scale.

    The index order is binding: it is the order of the seal texts, of the clamp and of
    every copy between the live Fragment and a Remnant.
*/
struct Fragment
{
    enum Index
    {
        erosionIntensity = 0,
        scatterIntensity,
        ruptureIntensity,
        mirrorIntensity,
        erosionDrive,
        erosionTone,
        erosionMix,
        scatterGrainSize,
        scatterGrainDensity,
        scatterSpray,
        scatterPitchShift,
        scatterFormant,
        scatterRupture,
        scatterMix,
        veilCutoffShape,
        veilResonance,
        veilTexture,
        veilMotion,
        veilMix,
        mirrorSpace,
        mirrorDecay,
        mirrorShimmer,
        mirrorReverse,
        mirrorMotion,
        mirrorCharacter,
        mirrorMix,
        numValues
    };

    /** The key of each value, in index order, as stored in trees and sent to the page. */
    static constexpr std::array<const char*, numValues> keys {
        "erosion",
        "scatter",
        "rupture",
        "mirror",
        "erosion_drive",
        "erosion_tone",
        "erosion_mix",
        "scatter_grainSize",
        "scatter_grainDensity",
        "scatter_spray",
        "scatter_pitchShift",
        "scatter_formant",
        "scatter_rupture",
        "scatter_mix",
        "veil_cutoffShape",
        "veil_resonance",
        "veil_texture",
        "veil_motion",
        "veil_mix",
        "mirror_space",
        "mirror_decay",
        "mirror_shimmer",
        "mirror_reverse",
        "mirror_motion",
        "mirror_character",
        "mirror_mix",
    };

    float& operator[] (int index) noexcept { return values[static_cast<std::size_t> (index)]; }
    float operator[] (int index) const noexcept { return values[static_cast<std::size_t> (index)]; }

    /** Limits every value to 0..100; NaN becomes 0. */
    void clampParameters() noexcept;

    std::array<float, numValues> values {};
    bool valid = false;
};
