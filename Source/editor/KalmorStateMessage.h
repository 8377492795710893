#pragma once

#include "archive/LevelScale.h"
#include "processor/ProcessorUiSnapshot.h"

#include <juce_core/juce_core.h>

/** The outbound half of the bridge: the state message the page applies
    (window.kalmorReceiveState) and the meters message (window.kalmorReceiveMeters), and
    the level objects of the level scale (archive/LevelScale.h).

    Pure functions of their arguments; any thread.
*/
namespace KalmorStateMessage
{
using LevelScale::EngineLevel;
using LevelScale::levelIndexFor;
using LevelScale::levelName;

/** {"name": levelName, "cls": "lv-" + the name in lower case}. */
juce::var levelObject (float value);

/** The mini waveform of the Remnant at list position `position`: 28 values in 5..29. */
std::array<int, 28> waveDataFor (int position) noexcept;

/** The result of the editor's last offer resolution, sent from the first one on. */
struct Result
{
    int id = 0; // 0: no result yet, the key is left out
    bool preserved = false;
};

/** The whole state message as one line of JSON. "remnants" only when the snapshot
    carries them; "archiveWarning" always (empty while the Archive saves). */
juce::String buildStateJson (const ProcessorUiSnapshot& snapshot, Result result);

/** The script that hands a state message to the page; harmless before the page defined
    its receiver. */
juce::String stateScript (const juce::String& stateJson);

/** Whether the meters push sends `value` after `lastSent`: a move of at least 0.003. A
    reading that is not finite is sent once, and not again while it stays so (NaN compares
    unequal to everything, so the plain test would resend it forever). */
bool shouldSendMeter (float value, float lastSent) noexcept;

/** The script that sends the correlation, written with exactly four decimals. A value that
    is not finite is sent as null, which the page reads as "no reading". */
juce::String metersScript (float correlation);
} // namespace KalmorStateMessage
