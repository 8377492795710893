/*
 * Combines the Remnants a save wants to write with those already in the file, so that edits from
 * several instances survive. mergeWithFile pairs entries by identity key; a pair takes its
 * editable fields from the later edit, while the worse fate and the lower maxMix win from either
 * side. Requested entries come first in the result, followed by the file's unmatched ones.
 */
#include "ArchiveMerge.h"

#include "RemnantSeal.h"
#include "SafeClamp.h"

#include <deque>
#include <unordered_map>

namespace
{
struct StringHash
{
    size_t operator() (const juce::String& s) const noexcept { return static_cast<size_t> (s.hashCode64()); }
};

/** The worse fate wins: "EXTINCT" over "SCARRED" over anything else. */
juce::String worseFate (const juce::String& local, const juce::String& incoming)
{
    if (incoming == "EXTINCT")
        return incoming;

    if (incoming == "SCARRED" && local != "EXTINCT")
        return incoming;

    return local;
}
} // namespace

namespace ArchiveMerge
{
void takeHarsherHistory (Remnant& local, const Remnant& incoming)
{
    // Both are clamped before comparing and the lower one wins: 80 here and 60 incoming give 60.
    local.maxMix = juce::jmin (kalmor::clampPercent (local.maxMix), kalmor::clampPercent (incoming.maxMix));
    local.fate = worseFate (local.fate, incoming.fate);

    if (local.origin.isEmpty() && incoming.origin.isNotEmpty())
        local.origin = incoming.origin;

    if (local.mergedSourceKeys.isEmpty() && ! incoming.mergedSourceKeys.isEmpty())
        local.mergedSourceKeys = incoming.mergedSourceKeys;
}

void takeLaterEdit (Remnant& local, const Remnant& incoming)
{
    // On a tie the local fields stay; the history below is merged either way.
    if (incoming.edited > local.edited)
    {
        local.name = incoming.name;
        local.collection = incoming.collection;
        local.favourite = incoming.favourite;
        local.engineMuted = incoming.engineMuted;
        local.engineOrder = incoming.engineOrder;
        local.hiddenByMerge = incoming.hiddenByMerge;
        local.edited = incoming.edited;
    }

    takeHarsherHistory (local, incoming);
}

RemnantList mergeWithFile (const ArchiveSaveRequest& request, const RemnantList* file)
{
    if (request.replaceAll || file == nullptr)
        return request.remnants;

    const auto& inFile = *file;

    // Each key's places in the file, in file order: a key held twice matches twice.
    std::unordered_map<juce::String, std::deque<size_t>, StringHash> placesByKey;
    placesByKey.reserve (inFile.size());

    for (size_t i = 0; i < inFile.size(); ++i)
        placesByKey[remnantIdentityKey (inFile[i])].push_back (i);

    std::vector<bool> matched (inFile.size(), false);
    RemnantList result;
    result.reserve (request.remnants.size() + inFile.size());

    for (const auto& remnant : request.remnants)
    {
        const auto key = remnantIdentityKey (remnant);
        const auto found = placesByKey.find (key);

        // A used-up key stays in the map with an empty queue, so a further requested duplicate is
        // kept rather than taken for deleted: two requested and one in the file give two.
        if (found != placesByKey.end() && ! found->second.empty())
        {
            const auto place = found->second.front();
            found->second.pop_front();
            matched[place] = true;

            result.push_back (remnant);
            takeLaterEdit (result.back(), inFile[place]);
            continue;
        }

        // Known to have been in the file and gone from it: another instance deleted it.
        if (found == placesByKey.end() && request.knownKeys.count (key) > 0)
            continue;

        result.push_back (remnant);
    }

    // Leftover file entries are kept unless this request removed their key; an unmatched second
    // copy of a key counts as leftover too.
    for (size_t i = 0; i < inFile.size(); ++i)
        if (! matched[i] && request.removedKeys.count (remnantIdentityKey (inFile[i])) == 0)
            result.push_back (inFile[i]);

    return result;
}
} // namespace ArchiveMerge
