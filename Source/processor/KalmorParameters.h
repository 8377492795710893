#pragma once

#include <array>
#include <memory>

namespace juce
{
class RangedAudioParameter;
}

/** The plug-in's own host parameters, declared once: the processor creates them from this
    table, and the host check and the tests read it.

    A host stores automation and saved values under the ids, so an id never changes. The
    table is in the order a host lists the parameters; "Archive Shuffle" came last and stays
    there.
*/
class KalmorParameters
{
public:
    enum class Kind
    {
        toggle, // a switch: on at 0.5 and above
        percent // 0..100 in whole steps, linear
    };

    struct Declaration
    {
        const char* id;
        const char* name;
        Kind kind;
        float defaultValue; // in the parameter's own units: 0 or 1, or 0..100
    };

    /** The version hint that every parameter id carries. */
    static constexpr int versionHint = 1;

    enum Index
    {
        fracture,
        offer,
        erosionBypass,
        erosionSolo,
        scatterBypass,
        scatterSolo,
        veilBypass,
        veilSolo,
        mirrorBypass,
        mirrorSolo,
        mutePersistence,
        globalMix,
        archiveShuffle,
        count
    };

    // Mute Persistence defaults to on here; the processor gives it the settings file's value.
    static constexpr std::array<Declaration, count> table { {
        { "fracture", "Fracture", Kind::toggle, 0.0f },
        { "offer", "Offer", Kind::toggle, 0.0f },
        { "erosionBypass", "Erosion Bypass", Kind::toggle, 0.0f },
        { "erosionSolo", "Erosion Solo", Kind::toggle, 0.0f },
        { "scatterBypass", "Scatter Bypass", Kind::toggle, 0.0f },
        { "scatterSolo", "Scatter Solo", Kind::toggle, 0.0f },
        { "veilBypass", "Veil Bypass", Kind::toggle, 0.0f },
        { "veilSolo", "Veil Solo", Kind::toggle, 0.0f },
        { "mirrorBypass", "Mirror Bypass", Kind::toggle, 0.0f },
        { "mirrorSolo", "Mirror Solo", Kind::toggle, 0.0f },
        { "mutePersistence", "Mute Persistence", Kind::toggle, 1.0f },
        { "globalMix", "Global Mix", Kind::percent, 100.0f },
        { "archiveShuffle", "Archive Shuffle", Kind::toggle, 0.0f },
    } };

    /** The bypass and solo switches of an engine (0..3, in engine index order). */
    static constexpr Index bypassOf (int engine) noexcept { return static_cast<Index> (erosionBypass + 2 * engine); }
    static constexpr Index soloOf (int engine) noexcept { return static_cast<Index> (erosionSolo + 2 * engine); }

    static constexpr const Declaration& at (Index index) noexcept { return table[static_cast<size_t> (index)]; }

    /** A new parameter as declared: an AudioParameterBool for a toggle, an
        AudioParameterFloat for a percentage. */
    static std::unique_ptr<juce::RangedAudioParameter> create (Index index);

    /** The same with another default (in the parameter's own units). */
    static std::unique_ptr<juce::RangedAudioParameter> create (Index index, float defaultValue);
};
