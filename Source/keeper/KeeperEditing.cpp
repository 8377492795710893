// Archive editing: merge and sever, delete, favourite, collection and rename. Every edit
// asks for a save and marks what it touched with the time, so that among instances sharing
// the file the later edit wins; a deletion is remembered until a save carries it.

#include "Keeper.h"

#include "archive/EngineIntensities.h"
#include "archive/RemnantSeal.h"
#include "archive/SafeClamp.h"

#include <algorithm>

namespace
{
constexpr size_t minimumMergeSources = 2;
constexpr size_t maximumMergeSources = 4;

/** Merged values: everything but mirror_motion and mirror_character, which stay 0. */
bool isMergedValue (int index) noexcept
{
    return (index >= Fragment::erosionDrive && index <= Fragment::mirrorReverse) || index == Fragment::mirrorMix;
}
} // namespace

const juce::StringArray& Keeper::builtInCollections()
{
    static const juce::StringArray collections { "DEFAULT", "VOCALS", "DRUMS", "BASS", "PADS", "ATMOS", "TEXTURE", "RUINED" }; // page: COLLECTIONS
    return collections;
}

void Keeper::mergeRemnants (const std::vector<int>& indices)
{
    if (isDeciding())
        return;

    std::vector<size_t> sources;

    for (const int index : indices)
    {
        if (! isRemnantLoadable (index))
            continue;

        const auto position = static_cast<size_t> (index);

        if (std::find (sources.begin(), sources.end(), position) == sources.end())
            sources.push_back (position);
    }

    if (sources.size() < minimumMergeSources || sources.size() > maximumMergeSources)
        return;

    Remnant merged;
    merged.origin = originMerged;
    merged.markEdited();
    merged.collection = "DEFAULT";

    const auto now = juce::Time::getCurrentTime();
    merged.date = formatRemnantDate (now);
    merged.time = formatRemnantTime (now);

    const auto n = static_cast<int> (sources.size());
    const auto share = static_cast<float> (n);
    std::array<int, 4> muteVotes {};
    float ceilingSum = 0.0f;

    for (size_t s = 0; s < sources.size(); ++s)
    {
        const auto& source = remnants[sources[s]];
        merged.mergedSourceKeys.add (remnantMergeKey (source));

        // The merge carries the worst fate among its sources.
        if (source.fate == fateExtinct)
            merged.fate = fateExtinct;
        else if (source.fate == fateScarred && merged.fate != fateExtinct)
            merged.fate = fateScarred;

        for (int v = 0; v < Fragment::numValues; ++v)
            if (isMergedValue (v))
                merged.fragment[v] += source.fragment[v] / share;

        for (size_t e = 0; e < 4; ++e)
            if (source.engineMuted[e])
                ++muteVotes[e];

        if (s == 0)
            merged.engineOrder = source.engineOrder;

        ceilingSum += kalmor::clampPercent (source.maxMix);
    }

    merged.maxMix = kalmor::clampPercent (ceilingSum / share);

    // A strict majority mutes: both of two, two of three, three of four.
    for (size_t e = 0; e < 4; ++e)
        merged.engineMuted[e] = muteVotes[e] > n / 2;

    merged.clampParameters();
    computeEngineIntensities (merged.fragment);
    merged.fragment.valid = true;

    if (refuseArchiveGrowth (estimateRemnantBytes (merged)))
        return;

    for (const auto position : sources)
    {
        remnants[position].hiddenByMerge = true;
        remnants[position].markEdited();
    }

    remnants.push_back (merged);
    loadRemnant (static_cast<int> (remnants.size()) - 1);
    requestArchiveSave();
}

void Keeper::severRemnant (int index)
{
    if (! isRemnantIndexInList (index))
        return;

    const auto sourceKeys = remnants[static_cast<size_t> (index)].mergedSourceKeys;

    if (remnants[static_cast<size_t> (index)].origin != originMerged || sourceKeys.isEmpty())
        return;

    if (isDeciding() && index == currentRemnantIndex)
        return;

    for (auto& remnant : remnants)
    {
        if (sourceKeys.contains (remnantMergeKey (remnant)))
        {
            remnant.hiddenByMerge = false;
            remnant.markEdited();
        }
    }

    deleteRemnant (index);
}

void Keeper::deleteRemnant (int index)
{
    if (! isRemnantIndexInList (index))
        return;

    if (isDeciding() && index == currentRemnantIndex)
        return;

    forgetRemnant (remnants[static_cast<size_t> (index)]);
    remnants.erase (remnants.begin() + index);

    if (index == currentRemnantIndex)
    {
        clearLiveFragment();
        setState (KeeperState::idle);
        surroundings.fragmentChanged();
        surroundings.useMixCeiling (100.0f);

        // Already within 0..100 unless something outside the rules put it there; the
        // host parameter cannot hold more, so it needs no write.
        surroundings.keepMixInRange();
    }
    else if (index < currentRemnantIndex)
    {
        --currentRemnantIndex;
    }

    requestArchiveSave();
    surroundings.noteUiRefresh();
}

void Keeper::clearLiveFragment()
{
    currentRemnantIndex = -1;
    currentRemnantName = {};
    fragment = Fragment();
    fromArchive = false;
    offerable = false;
    morph.clear();
}

void Keeper::setRemnantFavourite (int index, bool on)
{
    if (! isRemnantIndexInList (index))
        return;

    remnants[static_cast<size_t> (index)].favourite = on;
    remnants[static_cast<size_t> (index)].markEdited();
    requestArchiveSave();
}

void Keeper::setRemnantCollection (int index, const juce::String& name)
{
    if (! isRemnantIndexInList (index))
        return;

    auto collection = name.trim().toUpperCase();

    if (! builtInCollections().contains (collection))
        collection = "DEFAULT"; // "UNBOUND", the empty name and anything unknown

    remnants[static_cast<size_t> (index)].collection = collection;
    remnants[static_cast<size_t> (index)].markEdited();
    requestArchiveSave();
}

void Keeper::renameRemnant (int index, const juce::String& name)
{
    if (! isRemnantIndexInList (index))
        return;

    // Taken as typed up to the length limit; the name shown for the current Remnant stays
    // the one it had when it became current.
    auto& remnant = remnants[static_cast<size_t> (index)];
    const auto limited = Remnant::limitName (name);
    const auto before = remnant.name.getNumBytesAsUTF8();
    const auto after = limited.getNumBytesAsUTF8();

    if (after > before && refuseArchiveGrowth (after - before))
        return;

    remnant.name = limited;
    remnant.markEdited();
    requestArchiveSave();
}
