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
VeltharExporter::VeltharExporter (VeltharPlayer& playerToRead, Renderer& rendererToUse)
    : player (playerToRead)
    , renderer (rendererToUse)
{
}

juce::String VeltharExporter::exportToFile (const juce::File& target, Mode mode)
{
    if (! player.isEnabled())
        return errorNotVelthar;

    const auto snapshot = player.beginExport();

    if (! snapshot.has_value())
        return errorNothingLoaded;

    renderer.suspendRealTimeProcessing (true);
    const auto error = renderToFile (target, planFor (*snapshot, mode), mode);
    player.endExport (*snapshot, error.isEmpty());
    renderer.suspendRealTimeProcessing (false);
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

juce::String VeltharExporter::renderToFile (const juce::File& target, const RenderPlan& plan, Mode mode)
{
    if (target == juce::File() || target.isDirectory())
        return errorCreateFile;

    // Hidden, beside the target, so the final rename stays on one file system.
    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    auto file = std::make_unique<juce::FileOutputStream> (temporary.getFile(), outputBufferBytes);

    if (! file->openedOk())
        return errorCreateFile;

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::AudioFormat& format = target.hasFileExtension ("aif;aiff") ? static_cast<juce::AudioFormat&> (aiff) : wav;

    bool writeFailed = false;
    auto stream = std::make_unique<CheckedOutputStream> (*file, writeFailed);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), plan.sampleRate, outputChannels, outputBits, {}, 0));

    // The writer owns the stream only when it was created.
    if (writer == nullptr)
        return errorCreateWriter;

    stream.release();

    const bool processed = mode != Mode::fileOnly;
    RendererRestore restore (renderer, processed);

    if (processed)
        restore.setSavedDelta (renderer.exchangeDeltaMode (mode == Mode::delta));

    renderer.prepareForRender (plan.sampleRate, plan.blockSize);

    // Every channel the processor may be prepared with, the sidechain included: the
    // processing function reads and clears them all.
    juce::AudioBuffer<float> work (juce::jmax (outputChannels, renderer.getNumRenderChannels()), plan.blockSize);
    juce::MidiBuffer noMidi;
    double readPosition = 0.0;
    const juce::int64 total = plan.renderFrames + plan.tailFrames;

    for (juce::int64 done = 0; done < total && ! writeFailed;)
    {
        work.clear();
        const auto n = static_cast<int> (juce::jmin (total - done, static_cast<juce::int64> (plan.blockSize)));

        if (done < plan.renderFrames)
            player.readForExport (work, n, readPosition, plan.step);

        if (processed)
            renderer.renderBlock (work, noMidi);

        const float* channels[outputChannels] = { work.getReadPointer (0), work.getReadPointer (1) };

        if (! writer->writeFromFloatArrays (channels, outputChannels, n))
            writeFailed = true;

        done += n;
    }

    // The writer completes its header and lets go of the stream; then the file must reach
    // the disk whole before it may replace anything.
    writer.reset();
    file->flush();
    const bool complete = ! writeFailed && file->getStatus().wasOk();
    file.reset();

    if (! complete || ! temporary.overwriteTargetFileWithTemporary())
        return errorWrite;

    // The rename reaches the disk only with its folder: until then a crash could leave the
    // folder naming the old file, or none.
    kalmor::syncFolder (target.getParentDirectory());
    return {};
}
