#include "KalmorStateMessage.h"

#include "archive/EngineIndex.h"
#include "archive/RemnantSeal.h"

#include <cmath>

namespace KalmorStateMessage
{
namespace
{
/** Names made once: building a message for a large Archive sets tens of thousands of
        properties. */
struct Keys
{
    const juce::Identifier state { "state" }, isVelthar { "isVelthar" }, hostBypassed { "hostBypassed" }, canOffer { "canOffer" },
        fromArchive { "fromArchive" }, currentRemnantIndex { "currentRemnantIndex" }, remnantName { "remnantName" },
        morphMode { "morphMode" }, morphFragmentActive { "morphFragmentActive" }, keeperBias { "keeperBias" },
        mutePersistence { "mutePersistence" }, orderLock { "orderLock" }, deltaMode { "deltaMode" }, globalMix { "globalMix" },
        globalMixCeiling { "globalMixCeiling" }, stereoCorrelation { "stereoCorrelation" }, soloIndex { "soloIndex" },
        soloStates { "soloStates" }, livePerformanceMode { "livePerformanceMode" }, livePressure { "livePressure" },
        liveMidiNotes { "liveMidiNotes" }, liveMidiCcs { "liveMidiCcs" }, velthar { "velthar" }, engineOrder { "engineOrder" },
        muted { "muted" }, fragment { "fragment" }, remnants { "remnants" }, result { "result" };

    const juce::Identifier loaded { "loaded" }, playing { "playing" }, looping { "looping" }, exporting { "exporting" },
        position { "position" }, length { "length" }, name { "name" }, status { "status" };

    const juce::Identifier valid { "valid" }, erosion { "erosion" }, scatter { "scatter" }, rupture { "rupture" }, mirror { "mirror" },
        veil { "veil" }, enginesAtMax { "enginesAtMax" }, levels { "levels" }, cls { "cls" };

    const juce::Identifier index { "index" }, date { "date" }, time { "time" }, collection { "collection" }, origin { "origin" },
        fate { "fate" }, stableKey { "stableKey" }, morphSourceKey { "morphSourceKey" }, morphSourceName { "morphSourceName" },
        hiddenByMerge { "hiddenByMerge" }, mergedSourceCount { "mergedSourceCount" }, maxMix { "maxMix" }, fav { "fav" },
        invalid { "invalid" }, waveData { "waveData" }, id { "id" }, preserved { "preserved" };
};

const Keys& keys()
{
    static const Keys k;
    return k;
}

juce::String stateName (int state)
{
    switch (state)
    {
        case 1:
            return "fracturing";
        case 2:
            return "liminal";
        case 3:
            return "deciding";
        default:
            return "idle";
    }
}

/** Floats go out widened to double: the text carries the float's exact value. */
juce::var number (float value) { return static_cast<double> (value); }

template <size_t size, typename Value>
juce::var arrayOf (const std::array<Value, size>& values)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated (static_cast<int> (size));

    for (const auto& value : values)
        list.add (value);

    return list;
}

juce::var mutedObject (const std::array<bool, 4>& muted)
{
    const auto& k = keys();
    auto* object = new juce::DynamicObject();
    object->setProperty (k.erosion, muted[0]);
    object->setProperty (k.scatter, muted[1]);
    object->setProperty (k.rupture, muted[2]);
    object->setProperty (k.mirror, muted[3]);
    return object;
}

/** The four intensities, "veil" with Mirror's value again, as values or as levels. */
void addIntensities (juce::DynamicObject& object, const Fragment& fragment)
{
    const auto& k = keys();
    object.setProperty (k.erosion, number (fragment[Fragment::erosionIntensity]));
    object.setProperty (k.scatter, number (fragment[Fragment::scatterIntensity]));
    object.setProperty (k.rupture, number (fragment[Fragment::ruptureIntensity]));
    object.setProperty (k.mirror, number (fragment[Fragment::mirrorIntensity]));
    object.setProperty (k.veil, number (fragment[Fragment::mirrorIntensity]));
}

juce::var levelsObject (const Fragment& fragment)
{
    const auto& k = keys();
    auto* object = new juce::DynamicObject();
    object->setProperty (k.erosion, levelObject (fragment[Fragment::erosionIntensity]));
    object->setProperty (k.scatter, levelObject (fragment[Fragment::scatterIntensity]));
    object->setProperty (k.rupture, levelObject (fragment[Fragment::ruptureIntensity]));
    object->setProperty (k.mirror, levelObject (fragment[Fragment::mirrorIntensity]));
    object->setProperty (k.veil, levelObject (fragment[Fragment::mirrorIntensity]));
    return object;
}

juce::var remnantObject (const Remnant& remnant, int position)
{
    const auto& k = keys();
    auto* object = new juce::DynamicObject();
    object->setProperty (k.index, position);
    object->setProperty (k.name, remnant.name);
    object->setProperty (k.date, remnant.date);
    object->setProperty (k.time, remnant.time);
    object->setProperty (k.collection, remnant.collection);
    object->setProperty (k.origin, remnant.origin);
    object->setProperty (k.fate, remnant.fate);
    object->setProperty (k.stableKey, remnantStableKey (remnant));
    object->setProperty (k.morphSourceKey, remnant.morphSourceKey);
    object->setProperty (k.morphSourceName, remnant.morphSourceName);
    object->setProperty (k.hiddenByMerge, remnant.hiddenByMerge);
    object->setProperty (k.mergedSourceCount, remnant.mergedSourceKeys.size());
    object->setProperty (k.maxMix, number (remnant.maxMix));
    object->setProperty (k.fav, remnant.favourite);
    object->setProperty (k.invalid, remnant.invalid);
    addIntensities (*object, remnant.fragment);
    object->setProperty (k.levels, levelsObject (remnant.fragment));
    object->setProperty (k.engineOrder, arrayOf (remnant.engineOrder));
    object->setProperty (k.muted, mutedObject (remnant.engineMuted));
    object->setProperty (k.waveData, arrayOf (waveDataFor (position)));
    return object;
}
} // namespace

EngineLevel levelIndexFor (float value) noexcept
{
    if (value <= 0.0f)
        return 0;
    if (value < 10.0f)
        return 1;
    if (value < 30.0f)
        return 2;
    if (value < 50.0f)
        return 3;
    if (value < 70.0f)
        return 4;
    if (value < 90.0f)
        return 5;
    if (value < 100.0f)
        return 6;

    return 7;
}

juce::String levelName (EngineLevel level)
{
    static const char* const names[] = { "NULL", "TRACE", "LOW", "MEDIUM", "HIGH", "EXTREME", "VOID", "SINGULARITY" };
    return level >= 0 && level < 8 ? names[level] : "NULL";
}

juce::var levelObject (float value)
{
    // Eight levels: made once, shared by every message (JSON objects are reference-counted).
    static const auto objects = []
    {
        std::array<juce::var, 8> made;

        for (int level = 0; level < 8; ++level)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty (keys().name, levelName (level));
            object->setProperty (keys().cls, "lv-" + levelName (level).toLowerCase());
            made[static_cast<size_t> (level)] = object;
        }

        return made;
    }();

    return objects[static_cast<size_t> (levelIndexFor (value))];
}

std::array<int, 28> waveDataFor (int position) noexcept
{
    std::array<int, 28> values {};
    const auto phase = static_cast<float> (position + 1) * 1.7f;

    for (size_t k = 0; k < values.size(); ++k)
        values[k] = juce::roundToInt (std::abs (std::sin (static_cast<float> (k) * 0.72f + phase)) * 24.0f + 5.0f);

    return values;
}

juce::String buildStateJson (const ProcessorUiSnapshot& s, Result result)
{
    const auto& k = keys();
    auto* message = new juce::DynamicObject();
    const juce::var root (message);

    message->setProperty (k.state, stateName (s.keeperState));
    message->setProperty (k.isVelthar, s.isVelthar);
    message->setProperty (k.hostBypassed, s.hostBypassed);
    message->setProperty (k.canOffer, s.canOffer);
    message->setProperty (k.fromArchive, s.fromArchive);
    message->setProperty (k.currentRemnantIndex, s.currentRemnantIndex);
    message->setProperty (k.remnantName, s.remnantName);
    message->setProperty (k.morphMode, s.morphMode);
    message->setProperty (k.morphFragmentActive, s.morphFragmentActive);
    message->setProperty (k.keeperBias, s.keeperBias);
    message->setProperty (k.mutePersistence, s.mutePersistence);
    message->setProperty (k.orderLock, s.orderLock);
    message->setProperty (k.deltaMode, s.deltaMode);
    message->setProperty (k.globalMix, number (s.globalMix));
    message->setProperty (k.globalMixCeiling, number (s.globalMixCeiling));

    // JSON has no NaN or infinity: a reading that is not finite goes out as null.
    message->setProperty (k.stereoCorrelation, std::isfinite (s.stereoCorrelation) ? number (s.stereoCorrelation) : juce::var());

    message->setProperty (k.soloIndex, s.soloIndex);
    message->setProperty (k.soloStates, arrayOf (s.soloStates));
    message->setProperty (k.livePerformanceMode, s.livePerformanceMode);
    message->setProperty (k.livePressure, std::isfinite (s.livePressure) ? number (s.livePressure) : juce::var (0.0));
    message->setProperty (k.liveMidiNotes, arrayOf (s.liveMidiNotes));
    message->setProperty (k.liveMidiCcs, arrayOf (s.liveMidiCcs));

    auto* player = new juce::DynamicObject();
    player->setProperty (k.loaded, s.player.loaded);
    player->setProperty (k.playing, s.player.playing);
    player->setProperty (k.looping, s.player.looping);
    player->setProperty (k.exporting, s.player.exporting);
    player->setProperty (k.position, std::isfinite (s.player.position) ? s.player.position : 0.0);
    player->setProperty (k.length, std::isfinite (s.player.length) ? s.player.length : 0.0);
    player->setProperty (k.name, s.player.name);
    player->setProperty (k.status, s.player.status);
    message->setProperty (k.velthar, player);

    message->setProperty (k.engineOrder, arrayOf (s.engineOrder));
    message->setProperty (k.muted, mutedObject (s.muted));

    auto* fragment = new juce::DynamicObject();
    fragment->setProperty (k.valid, s.fragment.valid);
    addIntensities (*fragment, s.fragment);
    fragment->setProperty (k.enginesAtMax, s.enginesAtMax);
    fragment->setProperty (k.levels, levelsObject (s.fragment));
    message->setProperty (k.fragment, fragment);

    if (s.hasRemnants)
    {
        juce::Array<juce::var> list;
        list.ensureStorageAllocated (static_cast<int> (s.remnants.size()));

        for (size_t i = 0; i < s.remnants.size(); ++i)
            list.add (remnantObject (s.remnants[i], static_cast<int> (i)));

        message->setProperty (k.remnants, list);
    }

    if (result.id > 0)
    {
        auto* resultObject = new juce::DynamicObject();
        resultObject->setProperty (k.id, result.id);
        resultObject->setProperty (k.preserved, result.preserved);
        message->setProperty (k.result, resultObject);
    }

    return juce::JSON::toString (root, true, 15);
}

juce::String stateScript (const juce::String& stateJson)
{
    return "window.kalmorReceiveState && window.kalmorReceiveState(" + stateJson + ");";
}

bool shouldSendMeter (float value, float lastSent) noexcept
{
    if (! std::isfinite (value) || ! std::isfinite (lastSent))
        return std::isfinite (value) != std::isfinite (lastSent);

    return std::abs (value - lastSent) >= 0.003f;
}

juce::String metersScript (float correlation)
{
    const auto value = std::isfinite (correlation) ? juce::String (correlation, 4) : juce::String ("null");
    return "window.kalmorReceiveMeters && window.kalmorReceiveMeters({\"stereoCorrelation\":" + value + "});";
}
} // namespace KalmorStateMessage
