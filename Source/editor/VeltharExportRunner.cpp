/*
 * Drives an exporter from a timer on the message thread. After start() succeeds, each tick renders
 * until its time slice is used up, and the tick that runs out of work finishes the export and
 * hands the result to the callback. stop() and the destructor cancel instead, leaving the callback
 * uncalled.
 */
#include "VeltharExportRunner.h"

namespace
{
/** Blocks rendered between two looks at the clock. */
constexpr int blocksPerStep = 8;
} // namespace

VeltharExportRunner::VeltharExportRunner (std::unique_ptr<VeltharExporter> exporterToRun, VeltharPlayer& playerToShowIn)
    : exporter (std::move (exporterToRun))
    , player (playerToShowIn)
{
}

VeltharExportRunner::~VeltharExportRunner()
{
    stopTimer();
    exporter->cancel();
}

juce::String VeltharExportRunner::start (const juce::File& target, VeltharExporter::Mode mode, Finished onFinished)
{
    const auto error = exporter->begin (target, mode);

    if (error.isNotEmpty())
        return error;

    finished = std::move (onFinished);
    // No percentage equals -1, so a new export shows its progress even at 0%.
    shownPercent = -1;
    startTimer (1);
    return {};
}

void VeltharExportRunner::stop()
{
    stopTimer();
    exporter->cancel();
}

void VeltharExportRunner::renderSlice()
{
    if (! exporter->isRunning())
    {
        stopTimer();
        return;
    }

    const auto until = juce::Time::getMillisecondCounterHiRes() + sliceMilliseconds;
    bool more = true;

    // The clock is read only between steps, so a tick can overrun its 20 ms by up to one step of 8
    // blocks.
    while (more && juce::Time::getMillisecondCounterHiRes() < until)
        more = exporter->renderSome (blocksPerStep);

    if (more)
    {
        // Truncated to whole percents, so 0.999 shows as 99% and the status is set only when the
        // number changes.
        const auto percent = static_cast<int> (exporter->getProgress() * 100.0);

        if (percent != shownPercent)
        {
            shownPercent = percent;
            player.setStatus ("Exporting " + juce::String (percent) + "%: Stop ends it", VeltharPlayer::StatusLevel::info);
        }

        return;
    }

    stopTimer();
    const auto error = exporter->finish();

    // The callback may destroy this runner: nothing of it is touched afterwards.
    if (auto callback = std::move (finished))
        callback (error);
}
