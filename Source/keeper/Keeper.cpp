// The Keeper's life, the plug-in state's side of it, and its Archive files.

#include "Keeper.h"

#include "archive/ArchiveMerge.h"
#include "archive/RemnantSeal.h"
#include "archive/SafeClamp.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace
{
/** juce::String keyed map. */
struct StringHash
{
    size_t operator() (const juce::String& s) const noexcept { return static_cast<size_t> (s.hashCode64()); }
};

template <typename Number>
bool sameBits (Number a, Number b) noexcept
{
    return std::memcmp (&a, &b, sizeof (Number)) == 0;
}

/** Every field the Archive keeps, the values included: what a save may have changed. */
bool isSameRemnant (const Remnant& a, const Remnant& b)
{
    for (int i = 0; i < Fragment::numValues; ++i)
        if (! sameBits (a.fragment[i], b.fragment[i]))
            return false;

    return a.name == b.name && a.date == b.date && a.time == b.time && a.collection == b.collection
           && a.origin == b.origin && a.fate == b.fate && a.morphSourceKey == b.morphSourceKey
           && a.morphSourceName == b.morphSourceName && a.hiddenByMerge == b.hiddenByMerge
           && a.mergedSourceKeys == b.mergedSourceKeys && sameBits (a.maxMix, b.maxMix)
           && a.favourite == b.favourite && a.engineMuted == b.engineMuted && a.engineOrder == b.engineOrder
           && a.invalid == b.invalid && sameBits (a.edited, b.edited);
}
} // namespace

size_t Keeper::estimateRemnantBytes (const Remnant& remnant)
{
    juce::MemoryOutputStream stream;
    remnant.toValueTree().writeToStream (stream);
    return stream.getDataSize();
}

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
            // Matched by the name as stored; a new one keeps no more of it than a rename may.
            remnant.name = Remnant::limitName (remnant.name);

            if (refuseArchiveGrowth (estimateRemnantBytes (remnant)))
                return;

            firstIndexByKey.emplace (key, remnants.size());
            remnants.push_back (std::move (remnant));
            continue;
        }

        // The same Remnant from another machine: the harsher history wins; its name,
        // collection, favourite mark, mutes, order, values and lineage stay local.
        auto& local = remnants[found->second];
        ArchiveMerge::takeHarsherHistory (local, remnant);
        local.hiddenByMerge = local.hiddenByMerge || remnant.hiddenByMerge;
    }
}

//==============================================================================
ArchiveStore::LoadResult Keeper::readArchive()
{
    // A load may rewrite an old file form: one writer at a time.
    const juce::ScopedLock sl (archiveWriteLock);
    return archiveStore.loadFiles();
}

void Keeper::replaceRemnants (ArchiveStore::LoadResult loaded)
{
    // Changes not yet on disk (a save failing or on its way) would be lost to a list read
    // from the file: the list stays, and the next save merges the file into it instead.
    if (loaded.remnants.has_value() && isArchiveSavePending())
    {
        loaded.remnants.reset();
        loaded.saveNeeded = true;
    }

    if (loaded.remnants.has_value())
    {
        remnants = std::move (*loaded.remnants);
        knownInFile.clear();

        for (const auto& remnant : remnants)
            knownInFile.insert (remnantIdentityKey (remnant));

        archiveBytes = loaded.bytes;
        seenFileStamp = loaded.fileStamp;
    }

    if (loaded.problem.isFailure())
        archiveProblem = loaded.problem;

    if (loaded.saveNeeded)
        requestArchiveSave();
}

void Keeper::requestArchiveSave() noexcept
{
    archiveSavePending = true;
    ++archiveSaveRequests;
}

bool Keeper::adoptWrittenList (const RemnantList& written)
{
    const auto same = written.size() == remnants.size()
                      && std::equal (written.begin(), written.end(), remnants.begin(), isSameRemnant);

    if (same)
        return false;

    // The current Remnant is found again by identity; gone (deleted elsewhere), the live
    // Fragment stays and only the selection ends.
    if (isRemnantIndexInList (currentRemnantIndex))
    {
        const auto key = remnantIdentityKey (remnants[static_cast<size_t> (currentRemnantIndex)]);
        const auto found = std::find_if (written.begin(), written.end(), [&key] (const Remnant& r)
                                         { return remnantIdentityKey (r) == key; });

        if (found == written.end())
            clearSelection();
        else
            currentRemnantIndex = static_cast<int> (found - written.begin());
    }

    remnants = written;
    return true;
}

bool Keeper::refuseArchiveGrowth (size_t extraBytes)
{
    if (archiveBytes + extraBytes <= archiveStore.getMaximumBytes())
    {
        archiveBytes += extraBytes;
        return false;
    }

    archiveProblem = { ArchiveProblem::Kind::tooLarge, archiveStore.getArchiveFile(), {} };
    surroundings.noteStateChanged();
    return true;
}

void Keeper::forgetRemnant (const Remnant& removed)
{
    removedSinceSave.insert (remnantIdentityKey (removed));
}

std::optional<Keeper::ArchiveSnapshot> Keeper::takeArchiveSaveSnapshot()
{
    if (! std::exchange (archiveSavePending, false))
        return std::nullopt;

    archiveSaveUnconfirmed = true;
    return nextArchiveSnapshot();
}

std::optional<Keeper::ArchiveSnapshot> Keeper::takeArchiveRefreshSnapshot (std::pair<juce::int64, juce::int64> fileStamp)
{
    if (isArchiveSavePending() || fileStamp == seenFileStamp || ! archiveStore.isPersistent())
        return std::nullopt;

    // Once per version of the file, whatever the refresh finds.
    seenFileStamp = fileStamp;

    auto snapshot = nextArchiveSnapshot();
    snapshot.refreshOnly = true;
    return snapshot;
}

Keeper::ArchiveSnapshot Keeper::nextArchiveSnapshot()
{
    ArchiveSnapshot snapshot;
    snapshot.request.remnants = remnants;
    snapshot.request.removedKeys = removedSinceSave;
    snapshot.request.knownKeys = knownInFile;
    snapshot.sequence = ++archiveSnapshotsTaken;
    return snapshot;
}

ArchiveStore::SaveResult Keeper::writeArchive (const ArchiveSnapshot& snapshot)
{
    const juce::ScopedLock sl (archiveWriteLock);

    if (snapshot.refreshOnly)
    {
        ArchiveStore::SaveResult read;

        if (auto merged = archiveStore.readMerged (snapshot.request))
            read.written = std::move (*merged);
        else
            read.overtaken = true; // nothing to take up

        return read;
    }

    // A later list reached the file first: this one is already out of date.
    if (snapshot.sequence <= archiveSnapshotWritten)
    {
        ArchiveStore::SaveResult overtaken;
        overtaken.overtaken = true;
        return overtaken;
    }

    auto result = archiveStore.commit (snapshot.request);

    if (result.saved())
        archiveSnapshotWritten = snapshot.sequence;

    return result;
}

bool Keeper::finishArchiveSave (const ArchiveSnapshot& snapshot, const ArchiveStore::SaveResult& result)
{
    if (! result.saved())
    {
        // Not asked for again here, which would only fail again at once: the next change
        // or the owner's retry writes it (isArchiveSavePending stays true until then).
        if (result.problem.isFailure())
            archiveProblem = result.problem;

        return false;
    }

    // An out-of-date snapshot that a later one overtook wrote nothing.
    if (result.overtaken)
        return false;

    if (snapshot.refreshOnly)
    {
        // Nothing was written: deletions still wait for a save, and only a list that nothing
        // changed meanwhile is replaced.
        if (snapshot.sequence != archiveSnapshotsTaken || isArchiveSavePending())
            return false;

        knownInFile.clear();

        for (const auto& remnant : result.written)
            knownInFile.insert (remnantIdentityKey (remnant));

        return adoptWrittenList (result.written);
    }

    archiveProblem = {};

    for (const auto& key : snapshot.request.removedKeys)
        removedSinceSave.erase (key);

    knownInFile.clear();

    for (const auto& remnant : result.written)
        knownInFile.insert (remnantIdentityKey (remnant));

    archiveBytes = result.bytes;
    seenFileStamp = result.fileStamp;

    // Something changed since the snapshot: the next save merges again and takes it up then.
    if (snapshot.sequence != archiveSnapshotsTaken || archiveSavePending)
        return false;

    archiveSaveUnconfirmed = false;
    return adoptWrittenList (result.written);
}
