// The Keeper's life, the plug-in state's side of it, and its Archive files.

#include "Keeper.h"

#include "archive/RemnantSeal.h"
#include "archive/SafeClamp.h"

#include <unordered_map>

namespace
{
/** juce::String keyed map. */
struct StringHash
{
    size_t operator() (const juce::String& s) const noexcept { return static_cast<size_t> (s.hashCode64()); }
};

/** The worse fate wins: "EXTINCT" over "SCARRED" over anything else. */
juce::String worseFate (const juce::String& local, const juce::String& incoming)
{
    if (incoming == Keeper::fateExtinct)
        return incoming;

    if (incoming == Keeper::fateScarred && local != Keeper::fateExtinct)
        return incoming;

    return local;
}
} // namespace

Keeper::Keeper (Surroundings& surroundingsToUse, std::unique_ptr<KeeperClock> clockToUse, const ArchiveStore& store)
    : surroundings (surroundingsToUse)
    , clock (std::move (clockToUse))
    , archiveStore (store)
{
    jassert (clock != nullptr);
}

Keeper::~Keeper()
{
    shutdown();
}

void Keeper::shutdown()
{
    clock->shutdown();
}

int Keeper::countEnginesAtMax() const noexcept
{
    int count = 0;

    for (const auto& info : engineInfos)
        if (fragment[info.intensityIndex] >= 100.0f)
            ++count;

    return count;
}

//==============================================================================
void Keeper::restoreCounters (int storedBias, int storedLostOffers) noexcept
{
    // The bias is kept as stored: the offer's probability limits bound its effect, and the
    // next resolution brings it within -3..3.
    bias = storedBias;
    lostOffers = juce::jlimit (0, maximumLostOffers, storedLostOffers);
}

bool Keeper::restoreSessionFragment (const Remnant& session)
{
    // A Fragment that fails its seal restores nothing.
    if (session.invalid)
        return false;

    fragment = session.fragment;
    fragment.valid = true;
    fromArchive = false;
    offerable = false;
    currentRemnantIndex = -1;
    currentRemnantName.clear();
    morph.clear();

    surroundings.useMixCeiling (kalmor::clampPercent (session.maxMix));
    surroundings.useMix (surroundings.mix());

    setState (KeeperState::liminal);
    surroundings.fragmentChanged();
    return true;
}

void Keeper::mergeIntoArchive (RemnantList incoming)
{
    std::unordered_map<juce::String, size_t, StringHash> firstIndexByKey;
    firstIndexByKey.reserve (remnants.size() + incoming.size());

    for (size_t i = 0; i < remnants.size(); ++i)
        firstIndexByKey.emplace (remnantMergeKey (remnants[i]), i);

    for (auto& remnant : incoming)
    {
        const auto key = remnantMergeKey (remnant);
        const auto found = firstIndexByKey.find (key);

        if (found == firstIndexByKey.end())
        {
            firstIndexByKey.emplace (key, remnants.size());
            remnants.push_back (std::move (remnant));
            continue;
        }

        // The same Remnant from another machine: the harsher history wins; its name,
        // collection, favourite mark, mutes, order, values and lineage stay local.
        auto& local = remnants[found->second];
        local.maxMix = juce::jmin (kalmor::clampPercent (local.maxMix), kalmor::clampPercent (remnant.maxMix));
        local.fate = worseFate (local.fate, remnant.fate);

        if (local.origin.isEmpty() && remnant.origin.isNotEmpty())
            local.origin = remnant.origin;

        local.hiddenByMerge = local.hiddenByMerge || remnant.hiddenByMerge;

        if (local.mergedSourceKeys.isEmpty() && ! remnant.mergedSourceKeys.isEmpty())
            local.mergedSourceKeys = remnant.mergedSourceKeys;
    }
}

//==============================================================================
std::optional<RemnantList> Keeper::readArchive()
{
    // A load may rewrite an old file form: one writer at a time.
    const juce::ScopedLock sl (archiveWriteLock);
    RemnantList list;

    if (! archiveStore.load (list))
        return std::nullopt;

    return list;
}

void Keeper::requestArchiveSave() noexcept
{
    archiveSavePending = true;
    ++archiveSaveRequests;
}

std::optional<Keeper::ArchiveSnapshot> Keeper::takeArchiveSaveSnapshot()
{
    if (! std::exchange (archiveSavePending, false))
        return std::nullopt;

    return ArchiveSnapshot { remnants, ++archiveSnapshotsTaken };
}

bool Keeper::writeArchive (const ArchiveSnapshot& snapshot)
{
    const juce::ScopedLock sl (archiveWriteLock);

    // A later list reached the file first: this one is already out of date.
    if (snapshot.sequence <= archiveSnapshotWritten)
        return true;

    archiveSnapshotWritten = snapshot.sequence;
    return archiveStore.save (snapshot.remnants);
}
