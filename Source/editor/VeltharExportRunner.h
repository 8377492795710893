#pragma once

#include "velthar/VeltharExporter.h"

#include <juce_events/juce_events.h>

#include <functional>

/** Runs an export on the message thread a slice at a time, so that the window stays live
    and the user can stop it: each timer tick renders for a few milliseconds and shows how
    far the render has come in the player's status.

    Message thread only. Destroying the runner stops an export still running.
*/
class VeltharExportRunner : private juce::Timer
{
public:
    /** Called once a render that began has ended on its own: the empty string on success,
        else the text to show the user. Not called after stop() or from the destructor. */
    using Finished = std::function<void (const juce::String& error)>;

    VeltharExportRunner (std::unique_ptr<VeltharExporter> exporterToRun, VeltharPlayer& playerToShowIn);
    ~VeltharExportRunner() override;

    /** The empty string when the render began (it runs on from the timer), else the text
        to show the user. */
    juce::String start (const juce::File& target, VeltharExporter::Mode mode, Finished onFinished);

    /** Stops a running render: nothing is written; the status says so. */
    void stop();

    bool isRunning() const noexcept { return exporter->isRunning(); }

    /** Milliseconds of rendering per tick: long enough to render quickly, short enough that
        the window answers at once. */
    static constexpr double sliceMilliseconds = 20.0;

    /** One tick, as the timer runs it (tests drive it). */
    void renderSlice();

private:
    void timerCallback() override { renderSlice(); }

    std::unique_ptr<VeltharExporter> exporter;
    VeltharPlayer& player;
    Finished finished;
    int shownPercent = -1;

    JUCE_DECLARE_NON_COPYABLE (VeltharExportRunner)
};
