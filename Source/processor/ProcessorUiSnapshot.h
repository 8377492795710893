#pragma once

#include "archive/Fragment.h"
#include "archive/Remnant.h"
#include "velthar/VeltharState.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/** Everything the editor shows, copied in one go so that the page never sees a half-made
    change. A plain value; the processor fills it (takeUiSnapshot). */
struct ProcessorUiSnapshot
{
    int keeperState = 0;
    bool isVelthar = false;
    bool hostBypassed = false;
    bool canOffer = false;
    bool fromArchive = false;
    int currentRemnantIndex = -1;
    juce::String remnantName;
    bool morphMode = false;
    bool morphFragmentActive = false;
    int keeperBias = 0;
    bool mutePersistence = true;
    bool orderLock = true;
    bool deltaMode = false;
    float globalMix = 100.0f;
    float globalMixCeiling = 100.0f;
    float stereoCorrelation = 0.0f;
    int soloIndex = -1;
    std::array<bool, 4> soloStates {};
    bool livePerformanceMode = false;
    float livePressure = 0.0f;
    std::array<int, 12> liveMidiNotes {};
    std::array<int, 3> liveMidiCcs {};
    VeltharState player;
    std::array<int, 4> engineOrder { 0, 1, 2, 3 };
    std::array<bool, 4> muted {};
    Fragment fragment;
    int enginesAtMax = 0;
    size_t remnantCount = 0; // every Remnant, hidden and invalid ones too
    juce::String archiveWarning; // why the Archive is not saved; empty while it is

    /** Filled only when the Remnants were asked for. */
    bool hasRemnants = false;
    RemnantList remnants;
};
