#pragma once

#include "Fragment.h"

#include <array>

/** Every name under which each engine is known in the model; one index orders mutes, solos,
    host parameter pairs (declared with the other host parameters in KalmorParameters), the
    engine order, the chain's fades and the live-MIDI rows.

    Engine 2 is "Veil" in labels, host parameters and mute keys, but "rupture" wherever
    its intensity or level is keyed.
*/
struct EngineInfo
{
    const char* label;
    const char* intensityKey;
    int intensityIndex;
    int firstParameterIndex; // first of this engine's Fragment values
    int numParameters;
    const char* muteKey;
};

enum EngineIndex
{
    erosionEngineIndex = 0,
    scatterEngineIndex = 1,
    veilEngineIndex = 2,
    mirrorEngineIndex = 3,
    numEngines = 4
};

inline constexpr std::array<EngineInfo, numEngines> engineInfos { {
    { "EROSION", "erosion", Fragment::erosionIntensity, Fragment::erosionDrive, 3, "erosionMuted" }, // page: ENGINES[]
    { "SCATTER", "scatter", Fragment::scatterIntensity, Fragment::scatterGrainSize, 7, "scatterMuted" }, // page: ENGINES[]
    { "VEIL", "rupture", Fragment::ruptureIntensity, Fragment::veilCutoffShape, 5, "veilMuted" }, // page: ENGINES[]
    { "MIRROR", "mirror", Fragment::mirrorIntensity, Fragment::mirrorSpace, 7, "mirrorMuted" }, // page: ENGINES[]
} };
