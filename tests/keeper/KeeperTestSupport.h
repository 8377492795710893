#pragma once

#include "ManualKeeperClock.h"
#include "processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Access = KalmorProcessorTestAccess;

/** The value the host sees in the "globalMix" parameter, 0..100. */
float hostMix (KalmorAudioProcessor& p);

/** The host's bypass and solo parameters of the four engines. */
std::array<bool, 4> hostBypasses (KalmorAudioProcessor& p);
std::array<bool, 4> hostSolos (KalmorAudioProcessor& p);

/** A processor whose Keeper runs on a manual clock, with helpers that put the Keeper into
    the states the tests start from. */
class KeeperTest : public ::testing::Test
{
protected:
    KeeperTest();

    /** A Remnant with whole-number values drawn from the seed, its intensities computed,
        and a date and time of its own so that its stable key is unique. */
    static Remnant makeRemnant (int seed, float maxMix = 100.0f, const juce::String& fate = {});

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

    /** Offers and runs the clock to the resolution; returns what onOfferResolved said
        (false also when it was not called). */
    bool offerAndResolve();

    /** Offers a fresh Fragment with a forced outcome and runs the clock to its resolution. */
    bool offerFreshAndResolve (bool preserve);

    /** Calls fracture(); true when it ran and made a new Fragment live. */
    bool fractureRuns();

    /** Sets the global mix as the control surface would: processor, host and last seen value. */
    void setMix (float mix);

    /** The Archive file holds exactly the list in memory. */
    void expectArchiveFileMatchesList();

    std::unique_ptr<KalmorAudioProcessor> processor;
    KalmorAudioProcessor& p;
    ManualKeeperClock& clock;
    std::vector<bool> resolvedOutcomes;
    int stateChangedCalls = 0;
};
