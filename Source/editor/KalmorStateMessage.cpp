/*
 * Turns a processor snapshot into the JSON text the page receives, and wraps that text or a single
 * meter reading in the script that delivers it. buildStateJson drives the small writers, which all
 * append to the one JsonLine passed to them, so keys come out in call order and each beginObject
 * or beginArray needs its matching end. Level names and classes come from tables filled on first
 * use and kept until the program ends. Meter readings have a lighter path: shouldSendMeter decides
 * whether a reading differs enough from the last one sent, and metersScript writes it without the
 * rest of the state.
 */
#include "KalmorStateMessage.h"

#include "JsonLine.h"

#include "archive/EngineIndex.h"
#include "archive/RemnantSeal.h"

#include <cmath>

namespace KalmorStateMessage
{
namespace
{
// Indexed by KeeperState.
const char* const keeperStateNames[] = { "idle", "fracturing", "liminal", "deciding" }; // page: KEEPER_STATES

// Any state outside 1 to 3 falls back to the first name, so the table is never read out of bounds:
// 2 gives "liminal", while -1 and 7 both give "idle".
juce::String stateName (int state)
{
    return keeperStateNames[state >= 1 && state <= 3 ? static_cast<size_t> (state) : 0];
}

// Where each level from TRACE on ends, compared in single precision.

/** Floats go out widened to double: the text carries the float's exact value. */
double number (float value) { return static_cast<double> (value); }

/** The eight level objects as JSON text, made once. */
const std::string& levelJson (float value)
{
    // A function-local static is initialised once even if several threads arrive together, and it
    // outlives every call, so returning a reference into it is sound.
    static const auto texts = []
    {
        std::array<std::string, 8> made;

        for (int level = 0; level < 8; ++level)
        {
            JsonLine json (64);
            json.beginObject();
            json.key ("name");
            json.value (levelName (level));
            json.key ("cls");
            json.value ("lv-" + levelName (level).toLowerCase());
            json.endObject();
            made[static_cast<size_t> (level)] = json.toString().toStdString();
        }

        return made;
    }();

    // The array access is unchecked: levelIndexFor has to stay within 0 to 7, matching the eight
    // entries built above.
    return texts[static_cast<size_t> (levelIndexFor (value))];
}

// The array positions are fixed to engines here: 0 erosion, 1 scatter, 2 rupture, 3 mirror. They
// do not follow engineOrder, so reordering the engines leaves these keys attached to the same
// flags.
void writeMuted (JsonLine& json, const std::array<bool, 4>& muted)
{
    json.beginObject();
    json.key ("erosion");
    json.value (muted[0]);
    json.key ("scatter");
    json.value (muted[1]);
    json.key ("rupture");
    json.value (muted[2]);
    json.key ("mirror");
    json.value (muted[3]);
    json.endObject();
}

/** The four intensities, "veil" with Mirror's value again. */
void writeIntensities (JsonLine& json, const Fragment& fragment)
{
    json.key ("erosion");
    json.value (number (fragment[Fragment::erosionIntensity]));
    json.key ("scatter");
    json.value (number (fragment[Fragment::scatterIntensity]));
    json.key ("rupture");
    json.value (number (fragment[Fragment::ruptureIntensity]));
    json.key ("mirror");
    json.value (number (fragment[Fragment::mirrorIntensity]));
    json.key ("veil");
    json.value (number (fragment[Fragment::mirrorIntensity]));
}

void writeLevels (JsonLine& json, const Fragment& fragment)
{
    json.beginObject();
    json.key ("erosion");
    // raw takes text that is already JSON; passing it through value would send the object as a
    // quoted string.
    json.raw (levelJson (fragment[Fragment::erosionIntensity]));
    json.key ("scatter");
    json.raw (levelJson (fragment[Fragment::scatterIntensity]));
    json.key ("rupture");
    json.raw (levelJson (fragment[Fragment::ruptureIntensity]));
    json.key ("mirror");
    json.raw (levelJson (fragment[Fragment::mirrorIntensity]));
    json.key ("veil");
    json.raw (levelJson (fragment[Fragment::mirrorIntensity]));
    json.endObject();
}

// The position in the list serves twice, as the "index" the page gets and as the seed of the drawn
// wave, so a Remnant that moves in the list changes both. The stable key is computed from the
// Remnant alone.
void writeRemnant (JsonLine& json, const Remnant& remnant, int position)
{
    json.beginObject();
    json.key ("index");
    json.value (position);
    json.key ("name");
    json.value (remnant.name);
    json.key ("date");
    json.value (remnant.date);
    json.key ("time");
    json.value (remnant.time);
    json.key ("collection");
    json.value (remnant.collection);
    json.key ("origin");
    json.value (remnant.origin);
    json.key ("fate");
    json.value (remnant.fate);
    json.key ("stableKey");
    json.value (remnantStableKey (remnant));
    json.key ("morphSourceKey");
    json.value (remnant.morphSourceKey);
    json.key ("morphSourceName");
    json.value (remnant.morphSourceName);
    json.key ("hiddenByMerge");
    json.value (remnant.hiddenByMerge);
    json.key ("mergedSourceCount");
    // Only the number of merged sources goes out, not their keys.
    json.value (remnant.mergedSourceKeys.size());
    json.key ("maxMix");
    json.value (number (remnant.maxMix));
    json.key ("fav");
    json.value (remnant.favourite);
    json.key ("invalid");
    json.value (remnant.invalid);
    // Adds its keys straight into the Remnant's own object, beside "name" and "fate"; the levels
    // use the same engine names and therefore need an object of their own.
    writeIntensities (json, remnant.fragment);
    json.key ("levels");
    writeLevels (json, remnant.fragment);
    json.key ("engineOrder");
    json.array (remnant.engineOrder);
    json.key ("muted");
    writeMuted (json, remnant.engineMuted);
    json.key ("waveData");
    json.array (waveDataFor (position));
    json.endObject();
}
} // namespace

// The returned var refers to the shared object, so setting a property on it would change that
// level for every other holder.
juce::var levelObject (float value)
{
    // Eight levels: made once, shared by every caller (JSON objects are reference-counted).
    static const auto objects = []
    {
        std::array<juce::var, 8> made;

        for (int level = 0; level < 8; ++level)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("name", levelName (level));
            object->setProperty ("cls", "lv-" + levelName (level).toLowerCase());
            // The var takes a counted reference to the new object, which keeps it alive; nothing
            // else deletes it.
            made[static_cast<size_t> (level)] = object;
        }

        return made;
    }();

    return objects[static_cast<size_t> (levelIndexFor (value))];
}

std::array<int, 28> waveDataFor (int position) noexcept
{
    std::array<int, 28> values {};
    // The wave is decoration computed from the position, not from audio. Position 0 gives phase
    // 1.7, so the first value is |sin 1.7| * 24 + 5, about 28.8, rounded to 29. Every value lies
    // between 5 and 29.
    const auto phase = static_cast<float> (position + 1) * 1.7f;

    for (size_t k = 0; k < values.size(); ++k)
        values[k] = juce::roundToInt (std::abs (std::sin (static_cast<float> (k) * 0.72f + phase)) * 24.0f + 5.0f);

    return values;
}

juce::String buildStateJson (const ProcessorUiSnapshot& s, Result result)
{
    // About 900 bytes per Remnant.
    JsonLine json (2048 + (s.hasRemnants ? s.remnants.size() * 1024 : 0));
    json.beginObject();
    json.key ("state");
    json.value (stateName (s.keeperState));
    json.key ("isVelthar");
    json.value (s.isVelthar);
    json.key ("hostBypassed");
    json.value (s.hostBypassed);
    json.key ("canOffer");
    json.value (s.canOffer);
    json.key ("fromArchive");
    json.value (s.fromArchive);
    json.key ("currentRemnantIndex");
    json.value (s.currentRemnantIndex);
    json.key ("remnantName");
    json.value (s.remnantName);
    json.key ("morphMode");
    json.value (s.morphMode);
    json.key ("morphFragmentActive");
    json.value (s.morphFragmentActive);
    json.key ("keeperBias");
    json.value (s.keeperBias);
    json.key ("mutePersistence");
    json.value (s.mutePersistence);
    json.key ("orderLock");
    json.value (s.orderLock);
    json.key ("deltaMode");
    json.value (s.deltaMode);
    json.key ("globalMix");
    json.value (number (s.globalMix));
    json.key ("globalMixCeiling");
    json.value (number (s.globalMixCeiling));

    // JSON has no NaN or infinity: a reading that is not finite goes out as null.
    json.key ("stereoCorrelation");
    json.value (number (s.stereoCorrelation));

    json.key ("soloIndex");
    json.value (s.soloIndex);
    json.key ("soloStates");
    json.array (s.soloStates);
    json.key ("livePerformanceMode");
    json.value (s.livePerformanceMode);
    json.key ("livePressure");
    // Unlike the correlation above, a pressure that is not finite goes out as 0, so the page
    // always gets a number here; the player's position and length are treated alike.
    json.value (std::isfinite (s.livePressure) ? number (s.livePressure) : 0.0);
    json.key ("liveMidiNotes");
    json.array (s.liveMidiNotes);
    json.key ("liveMidiCcs");
    json.array (s.liveMidiCcs);

    json.key ("velthar");
    json.beginObject();
    json.key ("loaded");
    json.value (s.player.loaded);
    json.key ("playing");
    json.value (s.player.playing);
    json.key ("looping");
    json.value (s.player.looping);
    json.key ("exporting");
    json.value (s.player.exporting);
    json.key ("position");
    json.value (std::isfinite (s.player.position) ? s.player.position : 0.0);
    json.key ("length");
    json.value (std::isfinite (s.player.length) ? s.player.length : 0.0);
    json.key ("name");
    json.value (s.player.name);
    json.key ("status");
    json.value (s.player.status);
    json.key ("warning");
    json.value (s.player.warning);
    json.key ("audioOutput");
    json.value (s.player.audioOutput);
    json.endObject();

    json.key ("engineOrder");
    json.array (s.engineOrder);
    json.key ("muted");
    writeMuted (json, s.muted);

    json.key ("fragment");
    json.beginObject();
    json.key ("valid");
    // The intensities and levels follow even when this is false, so the object keeps the same
    // shape.
    json.value (s.fragment.valid);
    writeIntensities (json, s.fragment);
    json.key ("enginesAtMax");
    json.value (s.enginesAtMax);
    json.key ("levels");
    writeLevels (json, s.fragment);
    json.endObject();

    // Always sent, empty when the Archive is saved, so a warning that went away goes away.
    json.key ("archiveWarning");
    json.value (s.archiveWarning);

    // Without the flag the key is left out altogether, which differs from an empty array: that one
    // says the list was sent and holds nothing.
    if (s.hasRemnants)
    {
        json.key ("remnants");
        json.beginArray();

        for (size_t i = 0; i < s.remnants.size(); ++i)
            writeRemnant (json, s.remnants[i], static_cast<int> (i));

        json.endArray();
    }

    // An id of 0 or less means there is no result to report, and the key is omitted.
    if (result.id > 0)
    {
        json.key ("result");
        json.beginObject();
        json.key ("id");
        json.value (result.id);
        json.key ("preserved");
        json.value (result.preserved);
        json.endObject();
    }

    json.endObject();
    return json.toString();
}

juce::String stateScript (const juce::String& stateJson)
{
    // The && makes the call a no-op while the page has not defined the function. The text is
    // pasted in unquoted as a JavaScript expression, so it must be complete JSON.
    return "window.kalmorReceiveState && window.kalmorReceiveState(" + stateJson + ");";
}

bool shouldSendMeter (float value, float lastSent) noexcept
{
    // Differences with NaN or infinity are useless for the threshold, so only a change between
    // finite and not finite counts: NaN after 0.5 is sent, NaN after NaN is not.
    if (! std::isfinite (value) || ! std::isfinite (lastSent))
        return std::isfinite (value) != std::isfinite (lastSent);

    // With 0.500 last sent, 0.502 is held back and 0.504 goes out. Comparing with the value sent,
    // not the previous reading, lets a slow drift add up until it passes the step.
    return std::abs (value - lastSent) >= 0.003f;
}

juce::String metersScript (float correlation)
{
    // Four decimals are finer than the 0.003 step, so a change large enough to send also shows in
    // the text.
    const auto value = std::isfinite (correlation) ? juce::String (correlation, 4) : juce::String ("null");
    return "window.kalmorReceiveMeters && window.kalmorReceiveMeters({\"stereoCorrelation\":" + value + "});";
}
} // namespace KalmorStateMessage
