#include "VeltharExporter.h"

#include "archive/FolderSync.h"

#include <cmath>
#include <limits>

namespace
{
const juce::String errorNotVelthar { "Export is only available in Kalmor Velthar" };
const juce::String errorNothingLoaded { "No audio file loaded" };
const juce::String errorCreateFile { "Could not create output file" };
const juce::String errorCreateWriter { "Could not create audio writer" };
const juce::String errorWrite { "Could not write output file" };
const juce::String errorRunning { "An export is already running" };

constexpr int outputChannels = 2;
constexpr int outputBits = 24;

/** Stands between a writer and the file stream we own, and remembers any failed write or
    seek: JUCE's writers ignore the results of their header writes, and the file stream
    must stay ours so that its flush can be checked after the writer has gone. */
class CheckedOutputStream : public juce::OutputStream
{
public:
    CheckedOutputStream (juce::FileOutputStream& fileToUse, bool& failedFlag)
        : file (fileToUse)
        , failed (failedFlag)
    {
    }

    void flush() override { file.flush(); }

    bool setPosition (juce::int64 newPosition) override
    {
        const bool ok = file.setPosition (newPosition);
        failed = failed || ! ok;
        return ok;
    }

    juce::int64 getPosition() override { return file.getPosition(); }

    bool write (const void* data, size_t numBytes) override
    {
        const bool ok = file.write (data, numBytes);
        failed = failed || ! ok;
        return ok;
    }

private:
    juce::FileOutputStream& file;
    bool& failed;
};

/** Puts the processor back as the export found it, whichever way the render ends. */
class RendererRestore
{
public:
    RendererRestore (VeltharExporter::Renderer& r, bool changesDelta)
        : renderer (r)
        , savedRate (r.getPreparedSampleRate())
        , savedBlockSize (r.getPreparedBlockSize())
        , restoreDelta (changesDelta)
    {
    }

    void setSavedDelta (bool delta) { savedDelta = delta; }

    ~RendererRestore()
    {
        if (restoreDelta)
            renderer.exchangeDeltaMode (savedDelta);

        renderer.prepareForRender (savedRate, savedBlockSize);
    }

private:
    VeltharExporter::Renderer& renderer;
    const double savedRate;
    const int savedBlockSize;
    const bool restoreDelta;
    bool savedDelta = false;

    JUCE_DECLARE_NON_COPYABLE (RendererRestore)
};
} // namespace

//==============================================================================
/** Everything a render holds between its steps. */
struct VeltharExporter::Running
{
    VeltharPlayer::ExportSnapshot snapshot;
    RenderPlan plan;
    Mode mode = Mode::fullMix;
    juce::File target;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::FileOutputStream> file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::unique_ptr<RendererRestore> restore;
    juce::AudioBuffer<float> work;
    juce::MidiBuffer noMidi;
    double readPosition = 0.0;
    juce::int64 done = 0;
    bool writeFailed = false; // the writer's stream reports here
};

VeltharExporter::VeltharExporter (VeltharPlayer& playerToRead, Renderer& rendererToUse)
    : player (playerToRead)
    , renderer (rendererToUse)
{
}

VeltharExporter::VeltharExporter (VeltharPlayer& playerToRead, std::unique_ptr<Renderer> rendererToOwn)
    : player (playerToRead)
    , ownedRenderer (std::move (rendererToOwn))
    , renderer (*ownedRenderer)
{
}

VeltharExporter::~VeltharExporter()
{
    cancel();
}

juce::String VeltharExporter::exportToFile (const juce::File& target, Mode mode)
{
    const auto error = begin (target, mode);

    if (error.isNotEmpty())
        return error;

    while (renderSome (std::numeric_limits<int>::max()))
    {
    }

    return finish();
}

juce::String VeltharExporter::begin (const juce::File& target, Mode mode)
{
    if (! player.isEnabled())
        return errorNotVelthar;

    // One render at a time, from this exporter or any other.
    if (isRunning() || player.getState().exporting)
        return errorRunning;

    const auto snapshot = player.beginExport();

    if (! snapshot.has_value())
        return errorNothingLoaded;

    renderer.suspendRealTimeProcessing (true);

    running = std::make_unique<Running>();
    running->snapshot = *snapshot;
    running->plan = planFor (*snapshot, mode);
    running->mode = mode;
    running->target = target;

    const auto error = openRender (target);

    if (error.isNotEmpty())
        closeRender (false, {});

    return error;
}

VeltharExporter::RenderPlan VeltharExporter::planFor (const VeltharPlayer::ExportSnapshot& snapshot, Mode mode) const
{
    RenderPlan plan;
    const double preparedRate = renderer.getPreparedSampleRate();
    const int preparedBlockSize = renderer.getPreparedBlockSize();

    plan.sampleRate = preparedRate > 0.0 ? preparedRate : snapshot.fileSampleRate;
    plan.blockSize = preparedBlockSize <= 0 ? defaultBlockSize : juce::jlimit (minimumBlockSize, maximumBlockSize, preparedBlockSize);

    // A file at a very low rate rendered at a high one grows: the length stays within an
    // int's count of frames, as the player's own lengths do.
    const double frames = std::round (snapshot.numFrames * plan.sampleRate / juce::jmax (snapshot.fileSampleRate, 1.0));
    plan.renderFrames = static_cast<juce::int64> (juce::jmin (frames, static_cast<double> (std::numeric_limits<int>::max())));
    plan.tailFrames = mode == Mode::fileOnly ? 0 : juce::roundToInt (tailSeconds * plan.sampleRate);
    plan.step = snapshot.fileSampleRate / juce::jmax (plan.sampleRate, 1.0);
    return plan;
}

juce::String VeltharExporter::openRender (const juce::File& target)
{
    auto& r = *running;

    if (target == juce::File() || target.isDirectory())
        return errorCreateFile;

    // Hidden, beside the target, so the final rename stays on one file system.
    r.temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    r.file = std::make_unique<juce::FileOutputStream> (r.temporary->getFile(), outputBufferBytes);

    if (! r.file->openedOk())
        return errorCreateFile;

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::AudioFormat& format = target.hasFileExtension ("aif;aiff") ? static_cast<juce::AudioFormat&> (aiff) : wav;

    auto stream = std::make_unique<CheckedOutputStream> (*r.file, r.writeFailed);
    r.writer.reset (format.createWriterFor (stream.get(), r.plan.sampleRate, outputChannels, outputBits, {}, 0));

    // The writer owns the stream only when it was created.
    if (r.writer == nullptr)
        return errorCreateWriter;

    stream.release();

    const bool processed = r.mode != Mode::fileOnly;
    r.restore = std::make_unique<RendererRestore> (renderer, processed);

    if (processed)
        r.restore->setSavedDelta (renderer.exchangeDeltaMode (r.mode == Mode::delta));

    renderer.prepareForRender (r.plan.sampleRate, r.plan.blockSize);

    // Every channel the processor may be prepared with, the sidechain included: the
    // processing function reads and clears them all.
    r.work.setSize (juce::jmax (outputChannels, renderer.getNumRenderChannels()), r.plan.blockSize);
    return {};
}

bool VeltharExporter::renderSome (int maxBlocks)
{
    if (! isRunning())
        return false;

    auto& r = *running;
    const juce::int64 total = r.plan.renderFrames + r.plan.tailFrames;

    for (int block = 0; block < maxBlocks && r.done < total && ! r.writeFailed; ++block)
    {
        r.work.clear();
        const auto n = static_cast<int> (juce::jmin (total - r.done, static_cast<juce::int64> (r.plan.blockSize)));

        if (r.done < r.plan.renderFrames)
            player.readForExport (r.work, n, r.readPosition, r.plan.step);

        if (r.mode != Mode::fileOnly)
            renderer.renderBlock (r.work, r.noMidi);

        const float* channels[outputChannels] = { r.work.getReadPointer (0), r.work.getReadPointer (1) };

        if (! r.writer->writeFromFloatArrays (channels, outputChannels, n))
            r.writeFailed = true;

        r.done += n;
    }

    return r.done < total && ! r.writeFailed;
}

double VeltharExporter::getProgress() const noexcept
{
    if (! isRunning())
        return 0.0;

    const auto total = running->plan.renderFrames + running->plan.tailFrames;
    return total > 0 ? static_cast<double> (running->done) / static_cast<double> (total) : 1.0;
}

juce::String VeltharExporter::finish()
{
    if (! isRunning())
        return {};

    auto& r = *running;

    // The writer completes its header and lets go of the stream; then the file must reach
    // the disk whole before it may replace anything.
    r.writer.reset();
    r.file->flush();
    const bool complete = ! r.writeFailed && r.file->getStatus().wasOk()
                          && r.done >= r.plan.renderFrames + r.plan.tailFrames;
    r.file.reset();
    r.restore.reset();

    const bool replaced = complete && r.temporary->overwriteTargetFileWithTemporary();

    // The rename reaches the disk only with its folder: until then a crash could leave the
    // folder naming the old file, or none.
    if (replaced)
        kalmor::syncFolder (r.target.getParentDirectory());

    closeRender (replaced, {});
    return replaced ? juce::String() : errorWrite;
}

void VeltharExporter::cancel()
{
    if (isRunning())
        closeRender (false, statusStopped);
}

void VeltharExporter::closeRender (bool succeeded, const juce::String& stoppedStatus)
{
    // Writer, stream, processor settings and then the temporary file (deleted unless it
    // replaced the target), in that order.
    auto r = std::move (running);
    r->writer.reset();
    r->file.reset();
    r->restore.reset();
    r->temporary.reset();

    player.endExport (r->snapshot, succeeded, stoppedStatus);
    renderer.suspendRealTimeProcessing (false);
}
