#include "Remnant.h"

#include "EngineIndex.h"
#include "EngineIntensities.h"
#include "EngineOrder.h"
#include "RemnantSeal.h"
#include "SafeClamp.h"

namespace
{
/** Written with every Remnant; older versions wrote none or 1. Never read. */
constexpr int currentRemnantVersion = 2;

/** Older names of the five Veil values, written beside the current keys for older readers. */
constexpr const char* legacyVeilKeys[] = { "rupture_rate", "rupture_sizeDepth", "rupture_glitch", "rupture_pulse", "rupture_mix" };
constexpr const char* legacyMirrorSpaceKey = "mirror_size";

juce::Identifier valueKey (int index) { return Fragment::keys[static_cast<size_t> (index)]; }

/** A number read from outside, limited to 0..100 before it is narrowed to float, so that
    NaN, infinities and huge values all land inside the range. */
float readPercent (const juce::var& value, double fallback) noexcept
{
    const auto number = value.isVoid() ? fallback : static_cast<double> (value);
    return static_cast<float> (kalmor::clampNaNSafe (number, 0.0, 100.0));
}

float readPercent (const juce::ValueTree& tree, const juce::Identifier& key, double fallback)
{
    return readPercent (tree.getProperty (key), fallback);
}

/** The current key when present, else the legacy key, else 0. */
float readPercentWithFallback (const juce::ValueTree& tree, const juce::Identifier& key, const juce::Identifier& legacyKey)
{
    if (tree.hasProperty (key))
        return readPercent (tree, key, 0.0);

    return readPercent (tree, legacyKey, 0.0);
}

juce::String readText (const juce::ValueTree& tree, const juce::Identifier& key, const juce::String& fallback = {})
{
    return tree.hasProperty (key) ? tree.getProperty (key).toString() : fallback;
}

bool readBool (const juce::ValueTree& tree, const juce::Identifier& key)
{
    return static_cast<bool> (tree.getProperty (key, false));
}

/** Lines split at "\n", "\r" or "\r\n"; blank and white-space-only lines are dropped and
    every other line is kept exactly. */
juce::StringArray readKeyLines (const juce::String& text)
{
    juce::StringArray lines;
    auto lineStart = text.getCharPointer();
    auto p = lineStart;

    auto addLine = [&lines] (juce::CharPointer_UTF8 start, juce::CharPointer_UTF8 end)
    {
        const juce::String line (start, end);

        if (line.trim().isNotEmpty())
            lines.add (line);
    };

    while (! p.isEmpty())
    {
        const auto c = *p;

        if (c == '\n' || c == '\r')
        {
            addLine (lineStart, p);
            ++p;

            if (c == '\r' && *p == '\n')
                ++p;

            lineStart = p;
        }
        else
        {
            ++p;
        }
    }

    addLine (lineStart, p);
    return lines;
}
} // namespace

juce::ValueTree Remnant::toValueTree() const
{
    juce::ValueTree tree ("Remnant");

    auto set = [&tree] (const juce::Identifier& key, const juce::var& value)
    { tree.setProperty (key, value, nullptr); };

    auto setValue = [&] (const juce::Identifier& key, int index)
    { set (key, static_cast<double> (fragment[index])); };

    set ("name", name);
    set ("date", date);
    set ("time", time);
    set ("collection", collection.isEmpty() ? juce::String ("DEFAULT") : collection);
    set ("origin", origin);
    set ("fate", fate);
    set ("morphSourceKey", morphSourceKey);
    set ("morphSourceName", morphSourceName);
    set ("hiddenByMerge", hiddenByMerge);
    set ("mergedSourceKeys", mergedSourceKeys.joinIntoString ("\n"));
    set ("maxMix", static_cast<double> (kalmor::clampPercent (maxMix)));
    set ("favourite", favourite);

    for (size_t engine = 0; engine < engineInfos.size(); ++engine)
        set (engineInfos[engine].muteKey, engineMuted[engine]);

    set ("engineOrder", formatEngineOrder (engineOrder));

    for (int index = Fragment::erosionIntensity; index <= Fragment::scatterMix; ++index)
        setValue (valueKey (index), index);

    set ("remnantVersion", currentRemnantVersion);

    for (int index = Fragment::veilCutoffShape; index <= Fragment::veilMix; ++index)
        setValue (valueKey (index), index);

    for (int index = Fragment::veilCutoffShape; index <= Fragment::veilMix; ++index)
        setValue (legacyVeilKeys[index - Fragment::veilCutoffShape], index);

    setValue (valueKey (Fragment::mirrorSpace), Fragment::mirrorSpace);
    setValue (legacyMirrorSpaceKey, Fragment::mirrorSpace);

    for (int index = Fragment::mirrorDecay; index <= Fragment::mirrorMix; ++index)
        setValue (valueKey (index), index);

    // An invalid Remnant keeps the seal it was read with: a fresh seal would make an
    // outside edit look genuine after the next save.
    set ("keeperSeal", invalid && storedSeal.isNotEmpty() ? storedSeal : computeRemnantSeal (*this));

    return tree;
}

Remnant Remnant::fromValueTree (const juce::ValueTree& tree)
{
    Remnant remnant;

    remnant.name = readText (tree, "name");
    remnant.date = readText (tree, "date");
    remnant.time = readText (tree, "time");

    remnant.collection = readText (tree, "collection", "DEFAULT").toUpperCase();

    if (remnant.collection.isEmpty() || remnant.collection == "UNBOUND")
        remnant.collection = "DEFAULT";

    remnant.origin = readText (tree, "origin").toUpperCase();
    remnant.fate = readText (tree, "fate").toUpperCase();
    remnant.morphSourceKey = readText (tree, "morphSourceKey");
    remnant.morphSourceName = readText (tree, "morphSourceName");
    remnant.hiddenByMerge = readBool (tree, "hiddenByMerge");
    remnant.mergedSourceKeys = readKeyLines (readText (tree, "mergedSourceKeys"));

    // "BOUND" was the older word for a morphed lineage, met in either field.
    if (remnant.origin == "BOUND")
        remnant.origin = "MORPHED";

    if (remnant.origin.isEmpty() && remnant.fate == "BOUND")
    {
        remnant.origin = "MORPHED";
        remnant.fate = {};
    }

    remnant.maxMix = readPercent (tree, "maxMix", 100.0);
    remnant.favourite = readBool (tree, "favourite");

    for (size_t engine = 0; engine < engineInfos.size(); ++engine)
        remnant.engineMuted[engine] = readBool (tree, engineInfos[engine].muteKey);

    remnant.engineOrder = parseEngineOrder (readText (tree, "engineOrder", "0,1,2,3"));

    for (int index = 0; index < Fragment::numValues; ++index)
        remnant.fragment[index] = readPercent (tree, valueKey (index), 0.0);

    for (int index = Fragment::veilCutoffShape; index <= Fragment::veilMix; ++index)
        remnant.fragment[index] = readPercentWithFallback (tree, valueKey (index), legacyVeilKeys[index - Fragment::veilCutoffShape]);

    remnant.fragment[Fragment::mirrorSpace] = readPercentWithFallback (tree, valueKey (Fragment::mirrorSpace), legacyMirrorSpaceKey);

    remnant.clampParameters();
    remnant.fragment.valid = true;

    // The check covers the stored intensities, so it runs before they are recomputed.
    const auto storedSeal = readText (tree, "keeperSeal");
    remnant.invalid = checkRemnantSeal (remnant, storedSeal);

    if (remnant.invalid)
        remnant.storedSeal = storedSeal;

    computeEngineIntensities (remnant.fragment);
    return remnant;
}
