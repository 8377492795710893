#pragma once

#include "KeeperClock.h"
#include "archive/ArchiveStore.h"
#include "archive/EngineIndex.h"
#include "archive/EngineOrder.h"
#include "archive/Fragment.h"
#include "archive/Remnant.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

enum class KeeperState : int
{
    idle = 0,
    fracturing = 1,
    liminal = 2,
    deciding = 3
};

/** The Keeper cycle: Fracture draws a Fragment, Offer hands it to the Keeper, who preserves
    it as a Remnant or consumes it; Remnants are loaded, shuffled to, selected, merged and
    edited. The Keeper owns the live Fragment, the morph, the Remnant list and its files,
    its mood (bias and lost offers), the offer's timing and its random source.

    What lies around it (the engine mutes and order, the global mix and its ceiling, the
    two locks the user sets, and the reports to the editor) belongs to its owner, reached
    through Surroundings.

    Threads:
    - Every operation runs on the message thread with the owner's state lock held; the
      owner takes it (and writes host parameters after releasing it). The delayed
      resolution and the end of the result hold come from the clock and enter through
      Surroundings::runStateChange, which takes the same lock.
    - getState() and isResultHoldShowing() may be read from any thread, the audio thread
      included: atomics.
    - The Archive file is written from snapshots the owner takes under the state lock and
      writes after releasing it (takeArchiveSaveSnapshot, writeArchive, possibly on a
      thread of its own), then reports back under the state lock (finishArchiveSave);
      writes are serialised by a lock of their own and a newer snapshot is never
      overwritten by an older one. Reading the files (readArchive) is for the message thread.
*/
class Keeper
{
public:
    /** What the Keeper needs from its owner. Called with the state lock held. */
    class Surroundings
    {
    public:
        virtual ~Surroundings() = default;

        /** Runs a change that the clock brought, as the owner runs its own operations:
            under the state lock, host writes and reports after it is released. */
        virtual void runStateChange (const std::function<void()>& change) = 0;

        virtual std::array<bool, numEngines> engineMutes() const = 0;

        /** As the user's mute would: ends any solo first; with storeInRemnant the current
            Remnant learns it (through Keeper::storeMutesInCurrentRemnant). */
        virtual void muteEngine (int index, bool muted, bool storeInRemnant) = 0;

        virtual EngineOrder currentEngineOrder() const = 0;
        virtual void useEngineOrder (const EngineOrder& order) = 0;

        virtual float mixCeiling() const = 0;
        virtual void useMixCeiling (float ceiling) = 0;
        virtual float mix() const = 0;

        /** The mix limited to 0..ceiling; the host's parameter follows. */
        virtual void useMix (float newMix) = 0;

        /** The mix limited to 0..100 without telling the host: it cannot hold more. */
        virtual void keepMixInRange() = 0;

        virtual bool mutesPersist() const = 0;
        virtual bool orderLocked() const = 0;

        /** The live Fragment changed: the engines take it up. */
        virtual void fragmentChanged() = 0;

        /** A coalesced notice to the editor. */
        virtual void noteUiRefresh() = 0;

        /** A direct report to the editor once the lock is released. */
        virtual void noteStateChanged() = 0;

        /** The resolution's outcome for the editor, before its state report. */
        virtual void noteOfferResolved (bool preserved) = 0;
    };

    /** The morph: the next Fracture's blend with the current Remnant, and the last morph
        kept so it can be made live and offered again. */
    struct Morph
    {
        bool mode = false; // the next Fracture blends with the current Remnant
        bool active = false; // the live Fragment is a morph
        Fragment stored; // a copy of the last morph Fragment
        bool available = false; // stored may be made live again

        void clear() noexcept { *this = {}; }
    };

    // The words a Remnant's fate and origin take.
    static constexpr const char* fateScarred = "SCARRED";
    static constexpr const char* fateExtinct = "EXTINCT";
    static constexpr const char* originMorphed = "MORPHED";
    static constexpr const char* originMerged = "MERGED";

    static constexpr int offerDecisionDelay = 2600; // ms from an offer to its resolution
    static constexpr int offerResultHold = 2300; // ms from a resolution to the end of its hold
    static constexpr int maximumLostOffers = 3;

    Keeper (Surroundings& surroundings, std::unique_ptr<KeeperClock> clock, const ArchiveStore& store);

    /** Shuts the clock down: no delayed call reaches a Keeper being destroyed. */
    ~Keeper();

    /** Stops every delayed call (waits for one that is running). */
    void shutdown();

    //==============================================================================
    // Reading the Keeper. Under the state lock, except where noted.

    /** Any thread. */
    KeeperState getState() const noexcept { return static_cast<KeeperState> (state.load (std::memory_order_relaxed)); }
    bool isDeciding() const noexcept { return getState() == KeeperState::deciding; }

    /** Any thread: the result hold of the latest resolution is running. */
    bool isResultHoldShowing() const noexcept { return offerResultShowing.load (std::memory_order_relaxed); }

    const Fragment& getFragment() const noexcept { return fragment; }
    bool isFromArchive() const noexcept { return fromArchive; }
    bool isOfferable() const noexcept { return offerable; }
    int getCurrentRemnantIndex() const noexcept { return currentRemnantIndex; }
    const juce::String& getCurrentRemnantName() const noexcept { return currentRemnantName; }
    const Morph& getMorph() const noexcept { return morph; }
    int getBias() const noexcept { return bias; }
    int getLostOffers() const noexcept { return lostOffers; }
    bool getPendingDecision() const noexcept { return decision; }
    juce::int64 getResultHoldDeadline() const noexcept { return offerResultDeadline.load (std::memory_order_relaxed); }
    const RemnantList& getRemnants() const noexcept { return remnants; }
    const ArchiveStore& getArchiveStore() const noexcept { return archiveStore; }
    juce::Random& getRandom() noexcept { return random; }
    KeeperClock& getClock() noexcept { return *clock; }

    /** liminal, a valid Fragment, offerable and not from the Archive. */
    bool canOffer() const noexcept;

    /** Within the list, not invalid and not hidden by a merge. */
    bool isRemnantLoadable (int index) const noexcept;
    bool isRemnantIndexInList (int index) const noexcept;

    /** The current Remnant exists and is not invalid (nor hidden, when mustBeVisible). */
    bool hasUsableCurrentRemnant (bool mustBeVisible) const noexcept;

    /** How many engines the live Fragment drives at full intensity. */
    int countEnginesAtMax() const noexcept;

    //==============================================================================
    // Fracture and the offer.

    /** Draws a new Fragment (random, or blended with the current Remnant in morph mode) and
        makes it live. Refused while fracturing, deciding and during the result hold;
        false when refused. */
    bool fracture();

    /** Draws the decision and schedules its resolution; false when canOffer() is false. */
    bool offerFragment();

    /** A new valid Fragment of whole values 0..100 drawn from the random source (21 draws). */
    Fragment generateRandomFragment();

    /** Fisher-Yates from the default order, drawn from the random source. */
    EngineOrder drawShuffledEngineOrder();

    /** The mean of each value of a and b limited to 0..100, intensities recomputed; valid. */
    static Fragment blendFragments (const Fragment& a, const Fragment& b);

    /** (a + b) / 2 limited to 0..100; NaN gives 0. */
    static float blendValue (float a, float b);

    /** The chance that the Keeper preserves an offer at the given bias, 0.18..0.82. */
    static float preservationProbability (int bias) noexcept;

    //==============================================================================
    // Morph mode (refused while deciding; false when refused).
    bool setMorphMode (bool enabled);

    //==============================================================================
    // Remnant selection. Each is refused while deciding; false when refused.
    bool loadRemnant (int index);
    bool shuffleFromArchive();
    bool selectRemnant (int index);
    void restoreCurrentRemnant (int index, const juce::String& stableKey);

    /** Copies the engines' mutes (one engine, or all four for an index above 3) into a
        usable, visible current Remnant; saves when one changed. */
    void storeMutesInCurrentRemnant (int index, const std::array<bool, numEngines>& mutes);

    /** A loaded Remnant remembers the order it is played in (saved even when unchanged). */
    void storeOrderInCurrentRemnant (const EngineOrder& order);

    //==============================================================================
    // Archive editing.

    /** The eight collections a Remnant can be filed into, in the page's order. */
    static const juce::StringArray& builtInCollections();

    void mergeRemnants (const std::vector<int>& indices);
    void severRemnant (int index);
    void deleteRemnant (int index);
    void setRemnantFavourite (int index, bool on);
    void setRemnantCollection (int index, const juce::String& name);
    void renameRemnant (int index, const juce::String& name);

    //==============================================================================
    // The plug-in state's side of the Keeper.

    /** The bias as stored (the next resolution brings it within -3..3), the lost count
        limited to 0..3. */
    void restoreCounters (int storedBias, int storedLostOffers) noexcept;

    /** Makes a sealed session Fragment live, as the state stored it; false when its seal
        failed. */
    bool restoreSessionFragment (const Remnant& session);

    /** Clears the current Remnant and the live Fragment's archive mark; the Fragment stays. */
    void clearSelection();

    /** The project's Remnants join the list: new ones are appended, known ones take the
        harsher history. The caller saves (on the message thread). */
    void mergeIntoArchive (RemnantList incoming);

    //==============================================================================
    // The Archive files. Changes only ask for a save; the owner writes it after the lock.

    /** Reads the list from the files, without the state lock (message thread); no list
        when the files gave none (ArchiveStore::loadFiles). */
    ArchiveStore::LoadResult readArchive();

    /** Under the state lock: what readArchive gave replaces the list in memory (when it gave
        one, and no change is still to be saved: then the list stays and a save merges the
        file into it); a problem it met shows and asks for a save. */
    void replaceRemnants (ArchiveStore::LoadResult loaded);

    /** Asks for the whole list to be written after the lock is released. */
    void requestArchiveSave() noexcept;

    /** Under the state lock: a save was asked for and not yet written successfully. */
    bool isArchiveSavePending() const noexcept { return archiveSavePending || archiveSaveUnconfirmed; }

    /** Under the state lock: why the latest save failed; none once one succeeded. */
    const ArchiveProblem& getArchiveProblem() const noexcept { return archiveProblem; }

    /** What to write, numbered in the order the copies were taken. */
    struct ArchiveSnapshot
    {
        ArchiveSaveRequest request;
        std::uint64_t sequence = 0;
        bool refreshOnly = false; // read what the others saved, write nothing
    };

    /** Under the state lock: a copy of the list when a save was asked for. */
    std::optional<ArchiveSnapshot> takeArchiveSaveSnapshot();

    /** Under the state lock: when nothing is waiting to be saved and the archive file is no
        longer the one this instance last read or wrote (`fileStamp`, taken without the
        lock), a snapshot that only reads the others' work into the list. */
    std::optional<ArchiveSnapshot> takeArchiveRefreshSnapshot (std::pair<juce::int64, juce::int64> fileStamp);

    /** The archive file's stamp now (ArchiveStore::getArchiveFileStamp). Any thread. */
    std::pair<juce::int64, juce::int64> readArchiveFileStamp() const { return archiveStore.getArchiveFileStamp(); }

    /** Without the state lock, on any one thread at a time: merges the snapshot with the
        file and writes it, unless a later snapshot was written already (reported as saved,
        with nothing written). */
    ArchiveStore::SaveResult writeArchive (const ArchiveSnapshot& snapshot);

    /** Under the state lock, once writeArchive returned: a failed save stays pending (not
        asked for again: the next change or the owner's retry does) and its problem shows
        until a save succeeds; a successful one clears the problem and,
        when nothing changed since its snapshot, takes up what other instances added,
        changed or deleted. True when the list changed. */
    bool finishArchiveSave (const ArchiveSnapshot& snapshot, const ArchiveStore::SaveResult& result);

    /** How often a save was asked for: shows what an operation persists. */
    int getArchiveSaveRequests() const noexcept { return archiveSaveRequests; }

private:
    friend class KeeperTestAccess;

    /** Runs only for the offer of this generation, and only while it is being decided. */
    void resolveOffer (std::uint64_t generation);

    /** Ends the hold of this generation's resolution; a later resolution's hold stays. */
    void clearOfferResult (std::uint64_t generation);

    void setState (KeeperState newState) noexcept { state.store (static_cast<int> (newState), std::memory_order_relaxed); }

    /** The live Fragment is gone: no current Remnant, nothing to offer, no morph. */
    void clearLiveFragment();

    /** A Fragment goes live as an archived Remnant of the list. */
    void makeRemnantLive (int index);

    Surroundings& surroundings;
    std::unique_ptr<KeeperClock> clock;

    std::atomic<int> state { static_cast<int> (KeeperState::idle) };
    Fragment fragment;
    bool fromArchive = false;
    bool offerable = false;
    int currentRemnantIndex = -1;
    juce::String currentRemnantName;
    Morph morph;
    int bias = 0;
    int lostOffers = 0;
    bool decision = false;

    std::atomic<bool> offerResultShowing { false };
    std::atomic<juce::int64> offerResultDeadline { 0 }; // clock ms at which the hold ends; 0 = none
    std::uint64_t offerGeneration = 0; // the latest offer
    std::uint64_t resultHoldGeneration = 0; // the latest resolution

    /** Under the state lock: an edit that would take the Archive past what its reader
        accepts is refused, and the problem shows. True when refused. */
    bool refuseArchiveGrowth (size_t extraBytes);

    /** Under the state lock: the list a save wrote replaces the one in memory when it
        differs, the current Remnant found again by identity. True when it differed. */
    bool adoptWrittenList (const RemnantList& written);
    ArchiveSnapshot nextArchiveSnapshot(); // the list and its bookkeeping, numbered

    /** The bytes a Remnant adds to the Archive stream. */
    static size_t estimateRemnantBytes (const Remnant& remnant);

    /** Under the state lock: the Remnant is gone from this instance; it stays gone from the
        file too, whatever other instances do with it until the next save. */
    void forgetRemnant (const Remnant& removed);

    RemnantList remnants;
    ArchiveStore archiveStore;
    bool archiveSavePending = false;
    bool archiveSaveUnconfirmed = false; // a snapshot was taken and its save has not succeeded
    int archiveSaveRequests = 0;
    std::uint64_t archiveSnapshotsTaken = 0; // under the state lock
    ArchiveProblem archiveProblem; // under the state lock
    std::set<juce::String> removedSinceSave; // identity keys, under the state lock
    std::set<juce::String> knownInFile; // identity keys, under the state lock
    size_t archiveBytes = 0; // the stream's size at the last load or save, plus growth since
    std::pair<juce::int64, juce::int64> seenFileStamp; // under the state lock

    juce::CriticalSection archiveWriteLock; // one writer at a time, never held with the state lock
    std::uint64_t archiveSnapshotWritten = 0; // under archiveWriteLock

    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE (Keeper)
};
