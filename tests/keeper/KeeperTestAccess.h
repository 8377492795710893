#pragma once

#include "keeper/Keeper.h"

/** Puts a Keeper into the states its tests start from, which only a run of Fractures,
    offers and loads would otherwise reach. */
class KeeperTestAccess
{
public:
    static void setState (Keeper& k, KeeperState s) { k.setState (s); }
    static Fragment& fragment (Keeper& k) { return k.fragment; }
    static RemnantList& remnants (Keeper& k) { return k.remnants; }
    static std::uint64_t archiveSnapshotsTaken (const Keeper& k) { return k.archiveSnapshotsTaken; }
    static ArchiveStore& archiveStore (Keeper& k) { return k.archiveStore; }
    static int& currentRemnantIndex (Keeper& k) { return k.currentRemnantIndex; }
    static juce::String& currentRemnantName (Keeper& k) { return k.currentRemnantName; }
    static bool& offerable (Keeper& k) { return k.offerable; }
    static bool& fromArchive (Keeper& k) { return k.fromArchive; }
    static Keeper::Morph& morph (Keeper& k) { return k.morph; }
    static int& bias (Keeper& k) { return k.bias; }
    static int& lostOffers (Keeper& k) { return k.lostOffers; }

    static void setResultHold (Keeper& k, bool showing, juce::int64 deadline)
    {
        k.offerResultShowing.store (showing);
        k.offerResultDeadline.store (deadline);
    }

    /** Makes `live` the live Fragment as a Fracture would, without drawing it: valid,
        offerable and liminal, and the owner hears that the Fragment changed. */
    static void makeLive (Keeper& k, const Fragment& live)
    {
        k.fragment = live;
        k.fragment.valid = true;
        k.offerable = true;
        k.setState (KeeperState::liminal);
        k.surroundings.fragmentChanged();
    }

    /** Makes the Remnant at `index` current, as a load would leave it but without loading;
        an index outside the list leaves no name. */
    static void makeCurrent (Keeper& k, int index, bool fromArchive)
    {
        const auto inList = index >= 0 && index < static_cast<int> (k.remnants.size());
        k.currentRemnantIndex = index;
        k.currentRemnantName = inList ? k.remnants[static_cast<size_t> (index)].name : juce::String();
        k.fromArchive = fromArchive;
        k.offerable = false;
    }

    static void setClock (Keeper& k, std::unique_ptr<KeeperClock> clock)
    {
        k.clock->shutdown();
        k.clock = std::move (clock);
    }
};
