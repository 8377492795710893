#pragma once

#include "Remnant.h"

#include <juce_core/juce_core.h>

#include <set>

/** What one instance asks to put on disk: its whole list, and what it knows of the file. */
struct ArchiveSaveRequest
{
    RemnantList remnants;

    /** Identity keys (remnantIdentityKey) of the Remnants this instance deleted since its
        last successful save: they stay gone even though the file still has them. */
    std::set<juce::String> removedKeys;

    /** Identity keys that were in the file when this instance last loaded or saved it: a
        Remnant of the list that is among them but no longer in the file was deleted by
        another instance. */
    std::set<juce::String> knownKeys;

    /** The list replaces whatever the file holds (a migration, or a test's fixture). */
    bool replaceAll = false;
};

/** How two copies of the Archive come together: a project's copy on restore, and the file
    another instance wrote when this one saves. Pure functions; any thread. */
namespace ArchiveMerge
{
/** The same Remnant from elsewhere: the harsher history wins (the smaller mix ceiling, the
    worse fate) and an empty origin or source list is filled in. */
void takeHarsherHistory (Remnant& local, const Remnant& incoming);

/** The same Remnant as another instance holds it: what the user edits (name, collection,
    favourite, mutes, order, its place in a merge) comes from whichever copy was edited
    later, the local one on a tie; then the harsher history. */
void takeLaterEdit (Remnant& local, const Remnant& incoming);

/** The list to write: the request's Remnants in their order, each met in the file taking
    the later edit; those deleted elsewhere (known but gone from the file) left out; then,
    in file order, the file's Remnants this instance does not hold and did not delete.
    Without a file that read whole (nullptr) nothing counts as deleted elsewhere. */
RemnantList mergeWithFile (const ArchiveSaveRequest& request, const RemnantList* inFile);
} // namespace ArchiveMerge
