#pragma once

#include <juce_core/juce_core.h>

class KalmorAudioProcessorEditor;

/** One action the page may send ("kalmorAction"): its name, the payload fields its handler
    reads, what follows it, and the handler. The editor's table of these is the one list of
    names: web/assemble.mjs reads the names from it into the page, whose emit refuses any
    other, so the two sides cannot drift apart.

    Message thread only.
*/
struct WebAction
{
    /** What runs after an action: nothing, or a refresh and/or a push or a dirty mark. */
    enum class FollowUp
    {
        none,
        pushFull, // without refresh
        refreshPushPartial,
        refreshPushFull,
        refreshDirty
    };

    using Handler = void (*) (KalmorAudioProcessorEditor&, const juce::var& payload);

    const char* name;
    const char* fields; // the payload fields the handler reads, besides "action"
    FollowUp followUp;
    Handler run;
};
