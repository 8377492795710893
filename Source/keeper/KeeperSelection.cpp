// Remnant selection: loading a Remnant live, the Archive shuffle, selecting without
// loading, and finding the current Remnant again after a state restore.

#include "Keeper.h"

#include "archive/RemnantSeal.h"
#include "archive/SafeClamp.h"

namespace
{
// A new ceiling must beat the old one by more than this to count as roomier, so float rounding
// alone never raises the mix.
constexpr float mixTolerance = 0.001f;
// Bounds the search for a different Remnant. With two loadable, the first draw and all eight
// redraws land on the current one about once in 512 shuffles, and it is then loaded again.
constexpr int maximumShuffleRedraws = 8;
} // namespace

bool Keeper::isRemnantIndexInList (int index) const noexcept
{
    return index >= 0 && static_cast<size_t> (index) < remnants.size();
}

bool Keeper::isRemnantLoadable (int index) const noexcept
{
    if (! isRemnantIndexInList (index))
        return false;

    const auto& remnant = remnants[static_cast<size_t> (index)];
    return ! remnant.invalid && ! remnant.hiddenByMerge;
}

// Morph mode passes false, so a source hidden by a merge can still be blended; storing mutes
// passes true and leaves hidden Remnants untouched.
bool Keeper::hasUsableCurrentRemnant (bool mustBeVisible) const noexcept
{
    if (! isRemnantIndexInList (currentRemnantIndex))
        return false;

    const auto& remnant = remnants[static_cast<size_t> (currentRemnantIndex)];
    return ! remnant.invalid && ! (mustBeVisible && remnant.hiddenByMerge);
}

bool Keeper::loadRemnant (int index)
{
    if (isDeciding() || ! isRemnantLoadable (index))
        return false;

    const auto& remnant = remnants[static_cast<size_t> (index)];

    // The old Remnant's scar and the old ceiling are read before makeRemnantLive() moves
    // currentRemnantIndex; afterwards both sides of the comparison would describe the new Remnant.
    const bool wasScarred = isRemnantIndexInList (currentRemnantIndex)
                            && remnants[static_cast<size_t> (currentRemnantIndex)].maxMix < 100.0f;
    const float newCeiling = kalmor::clampPercent (remnant.maxMix);
    const float oldCeiling = surroundings.mixCeiling();

    makeRemnantLive (index);

    // As muting each engine by hand would: any solo ends first and the bypass parameters
    // follow. The Remnant is current already, so the write-back finds its own values.
    EngineOrder order = remnant.engineOrder;
    sanitiseEngineOrder (order);

    for (int i = 0; i < numEngines; ++i)
        surroundings.muteEngine (i, remnant.engineMuted[static_cast<size_t> (i)], true);

    surroundings.useEngineOrder (order);
    // The ceiling goes in before the mix. Going from a ceiling of 80 to one of 100 sets the mix to
    // 100; going from 80 to 70 passes the present mix through useMix() again.
    surroundings.useMixCeiling (newCeiling);

    // Leaving a scarred Remnant for a roomier one gives the mix the new room at once.
    if (wasScarred && newCeiling > oldCeiling + mixTolerance)
        surroundings.useMix (newCeiling);
    else
        surroundings.useMix (surroundings.mix());

    // A stored morph was blended from an earlier source; left in place, setMorphMode() could bring
    // it back over this Remnant.
    morph.clear();

    setState (KeeperState::liminal);
    surroundings.fragmentChanged();
    surroundings.noteUiRefresh();
    return true;
}

// Does no range check, so the index must be checked first. Setting fromArchive and clearing
// offerable makes canOffer() refuse a Fragment that is already archived.
void Keeper::makeRemnantLive (int index)
{
    const auto& remnant = remnants[static_cast<size_t> (index)];
    fragment = remnant.fragment;
    fragment.valid = true;
    currentRemnantIndex = index;
    fromArchive = true;
    offerable = false;
    currentRemnantName = remnant.name;
}

bool Keeper::shuffleFromArchive()
{
    if (isDeciding())
        return false;

    std::vector<int> loadable;

    for (size_t i = 0; i < remnants.size(); ++i)
        if (isRemnantLoadable (static_cast<int> (i)))
            loadable.push_back (static_cast<int> (i));

    if (loadable.empty())
        return false;

    const int count = static_cast<int> (loadable.size());
    auto draw = [&]
    { return loadable[static_cast<size_t> (random.nextInt (count))]; };

    int choice = draw();

    // With a single loadable Remnant, that one is taken even when it is current.
    if (count > 1)
        for (int redraw = 0; redraw < maximumShuffleRedraws && choice == currentRemnantIndex; ++redraw)
            choice = draw();

    return loadRemnant (choice);
}

// The live Fragment and its flags stay as they are; what changes is the Remnant that a later
// fracture() in morph mode blends with.
bool Keeper::selectRemnant (int index)
{
    if (isDeciding() || ! isRemnantLoadable (index))
        return false;

    currentRemnantIndex = index;
    currentRemnantName = remnants[static_cast<size_t> (index)].name;
    surroundings.noteUiRefresh();
    return true;
}

// The key is tried before the index because deletions shift positions. If several Remnants share
// the key, the first in the list is taken.
void Keeper::restoreCurrentRemnant (int index, const juce::String& stableKey)
{
    if (isDeciding())
        return;

    int keyedIndex = -1;

    if (stableKey.isNotEmpty())
    {
        for (size_t i = 0; i < remnants.size() && keyedIndex < 0; ++i)
            if (remnantStableKey (remnants[i]) == stableKey)
                keyedIndex = static_cast<int> (i);
    }

    // The key names this Remnant: a refused load does not fall back to the index.
    if (keyedIndex >= 0)
        loadRemnant (keyedIndex);
    else if (isRemnantIndexInList (index))
        loadRemnant (index);
    else
        clearSelection();
}

// Unlike clearLiveFragment(), this keeps the Fragment that is live and any stored morph.
void Keeper::clearSelection()
{
    currentRemnantIndex = -1;
    currentRemnantName = {};
    fromArchive = false;
}

// A negative index stores nothing, one below numEngines stores that engine alone, and anything
// higher stores them all.
void Keeper::storeMutesInCurrentRemnant (int index, const std::array<bool, numEngines>& mutes)
{
    if (index < 0 || ! hasUsableCurrentRemnant (true))
        return;

    auto& remnant = remnants[static_cast<size_t> (currentRemnantIndex)];
    const int first = index < numEngines ? index : 0;
    const int last = index < numEngines ? index : numEngines - 1;
    bool changed = false;

    for (int e = first; e <= last; ++e)
    {
        const auto i = static_cast<size_t> (e);
        // Compared before the write below; matching values neither mark an edit nor ask for a
        // save.
        changed = changed || remnant.engineMuted[i] != mutes[i];
        remnant.engineMuted[i] = mutes[i];
    }

    if (changed)
    {
        remnant.markEdited();
        requestArchiveSave();
    }
}

void Keeper::storeOrderInCurrentRemnant (const EngineOrder& order)
{
    // fracture() clears fromArchive before it shuffles the engines, so a fresh Fragment's order is
    // not written into the Remnant that is still current.
    if (! fromArchive || ! isRemnantIndexInList (currentRemnantIndex))
        return;

    auto& remnant = remnants[static_cast<size_t> (currentRemnantIndex)];

    // Only a real change takes a new edit mark, so storing the same order again cannot outrank
    // another instance's edit.
    if (remnant.engineOrder != order)
        remnant.markEdited();

    remnant.engineOrder = order;
    requestArchiveSave();
}
