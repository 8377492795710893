#pragma once

#include "KeeperTestAccess.h"
#include "ManualKeeperClock.h"
#include "TestSurroundings.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

/** A Keeper on a manual clock, with its Archive in a temporary folder of its own and plain
    surroundings, and helpers that put it into the states the tests start from. */
class KeeperTest : public ::testing::Test
{
protected:
    KeeperTest();
    ~KeeperTest() override;

    /** A Remnant with whole-number values drawn from the seed, its intensities computed,
        and a date and time of its own so that its stable key is unique. */
    static Remnant makeRemnant (int seed, float maxMix = 100.0f, const juce::String& fate = {});

    /** The Keeper's list, to set up and to observe. */
    RemnantList& remnants() { return KeeperTestAccess::remnants (keeper); }

    /** The live Fragment, to set up. */
    Fragment& liveFragment() { return KeeperTestAccess::fragment (keeper); }

    /** Appends Remnants made from seeds 1..count; returns the list. */
    RemnantList& addRemnants (int count);

    /** A freshly drawn Fragment is live and offerable, no Remnant current, as after a
        random Fracture. */
    void makeFreshFragmentLive (int seed = 99);

    /** A morph of the Remnant at sourceIndex is live and offerable, the source current. */
    void makeMorphLive (int sourceIndex);

    /** Seeds the Keeper's random so that its next nextFloat() is below 0.05 (preserve at
        any bias) or above 0.95 (lose at any bias; a run of three lost offers, which would
        guarantee the offer, is cleared). */
    void seedNextDecision (bool preserve);

    /** Offers and runs the clock to the resolution; returns the reported outcome (false
        also when none was reported). */
    bool offerAndResolve();

    /** Offers a fresh Fragment with a forced outcome and runs the clock to its resolution. */
    bool offerFreshAndResolve (bool preserve);

    /** Calls fracture(); true when it ran and made a new Fragment live. */
    bool fractureRuns();

    /** Sets the global mix as the control surface would: the mix and the host's. */
    void setMix (float mix);

    /** Writes what the last operations asked to save, as the owner does after each one. */
    void finishChange() { world.finishChange(); }

    /** The Archive file once the last operations' saves are written. */
    juce::File archiveFileAfterSaves();

    /** The Archive file holds exactly the list in memory. */
    void expectArchiveFileMatchesList();

    juce::File folder;
    TestSurroundings world;
    std::unique_ptr<ManualKeeperClock> clockHolder; // handed to the Keeper
    ManualKeeperClock& clock;
    Keeper keeper;
};
