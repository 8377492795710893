#include "Remnant.h"

#include "EngineIndex.h"
#include "EngineIntensities.h"
#include "EngineOrder.h"
#include "RemnantSeal.h"
#include "SafeClamp.h"
#include "TreeValueReader.h"

namespace
{
/** Written with every Remnant; older versions wrote none or 1. Never read. */
constexpr int currentRemnantVersion = 2;

/** Older names of the five Veil values, written beside the current keys for older readers. */
constexpr const char* legacyVeilKeys[] = { "rupture_rate", "rupture_sizeDepth", "rupture_glitch", "rupture_pulse", "rupture_mix" };
constexpr const char* legacyMirrorSpaceKey = "mirror_size";

juce::Identifier valueKey (int index) { return Fragment::keys[static_cast<size_t> (index)]; }

/** The current key when present, else the legacy key, else 0. */
float readPercentWithFallback (const TreeValueReader& reader, const juce::Identifier& key, const juce::Identifier& legacyKey)
{
    return reader.readFloat (reader.has (key) ? key : legacyKey, 0.0f, 0.0f, 100.0f);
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

    if (edited > 0.0)
        set ("edited", edited);

    return tree;
}

Remnant Remnant::fromValueTree (const juce::ValueTree& tree)
{
    const TreeValueReader reader (tree, TreeValueReader::Dialect::archive);
    Remnant remnant;

    remnant.name = reader.readText ("name");
    remnant.date = reader.readText ("date");
    remnant.time = reader.readText ("time");

    remnant.collection = reader.readText ("collection", "DEFAULT").toUpperCase();

    if (remnant.collection.isEmpty() || remnant.collection == "UNBOUND")
        remnant.collection = "DEFAULT";

    remnant.origin = reader.readText ("origin").toUpperCase();
    remnant.fate = reader.readText ("fate").toUpperCase();
    remnant.morphSourceKey = reader.readText ("morphSourceKey");
    remnant.morphSourceName = reader.readText ("morphSourceName");
    remnant.hiddenByMerge = reader.readBool ("hiddenByMerge", false);
    remnant.mergedSourceKeys = readKeyLines (reader.readText ("mergedSourceKeys"));

    // "BOUND" was the older word for a morphed lineage, met in either field.
    if (remnant.origin == "BOUND")
        remnant.origin = "MORPHED";

    if (remnant.origin.isEmpty() && remnant.fate == "BOUND")
    {
        remnant.origin = "MORPHED";
        remnant.fate = {};
    }

    remnant.maxMix = reader.readFloat ("maxMix", 100.0f, 0.0f, 100.0f);
    remnant.favourite = reader.readBool ("favourite", false);

    for (size_t engine = 0; engine < engineInfos.size(); ++engine)
        remnant.engineMuted[engine] = reader.readBool (engineInfos[engine].muteKey, false);

    remnant.engineOrder = parseEngineOrder (reader.readText ("engineOrder", "0,1,2,3"));

    for (int index = 0; index < Fragment::numValues; ++index)
        remnant.fragment[index] = reader.readFloat (valueKey (index), 0.0f, 0.0f, 100.0f);

    for (int index = Fragment::veilCutoffShape; index <= Fragment::veilMix; ++index)
        remnant.fragment[index] = readPercentWithFallback (reader, valueKey (index), legacyVeilKeys[index - Fragment::veilCutoffShape]);

    remnant.fragment[Fragment::mirrorSpace] = readPercentWithFallback (reader, valueKey (Fragment::mirrorSpace), legacyMirrorSpaceKey);

    remnant.clampParameters();
    remnant.fragment.valid = true;

    // The check covers the stored intensities, so it runs before they are recomputed.
    const auto storedSeal = reader.readText ("keeperSeal");
    remnant.invalid = checkRemnantSeal (remnant, storedSeal);

    if (remnant.invalid)
        remnant.storedSeal = storedSeal;

    computeEngineIntensities (remnant.fragment);

    // Outside the seal: only instances sharing the file compare it. Beyond the year 9999 or
    // not a number, it counts as unknown.
    remnant.edited = reader.readNumber ("edited", 0.0, 0.0, 253402300800000.0);
    return remnant;
}
