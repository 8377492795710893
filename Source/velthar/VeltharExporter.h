#pragma once

#include "velthar/VeltharPlayer.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Renders the player's file offline through the processor into a stereo 24-bit WAV or
    AIFF file: the full mix or the delta, followed by a two-second tail.

    The target is never half-written: the audio goes into a temporary file beside it,
    which replaces the target only once every write, the flush (with fsync) and the close
    have succeeded; the folder is synced after the rename. On any failure an existing target
    stays as it was.

    The render runs whole (exportToFile) or in steps (begin, renderSome until it is done,
    then finish), so that the message thread can take a slice at a time and the user can
    stop it (cancel) in between.

    Threads: message thread only. The processor's real-time processing is suspended from
    begin to finish or cancel, so its preparation and processing never run on two threads
    at once.
*/
class VeltharExporter
{
public:
    enum class Mode
    {
        fullMix = 0,
        delta = 1,
        fileOnly = 2 // the file alone, unprocessed and without tail
    };

    /** The processor as the export drives it. */
    class Renderer
    {
    public:
        virtual ~Renderer() = default;

        /** The rate and block size the processor was last prepared with. */
        virtual double getPreparedSampleRate() const = 0;
        virtual int getPreparedBlockSize() const = 0;

        /** Every channel a block may carry: main and sidechain, inputs and outputs. */
        virtual int getNumRenderChannels() const = 0;

        /** Sets the delta mode at once (no transition) and returns the previous value. */
        virtual bool exchangeDeltaMode (bool delta) = 0;

        virtual void prepareForRender (double sampleRate, int blockSize) = 0;
        virtual void renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;

        /** Suspends or resumes the host's real-time processing; suspending waits for a
            block that is running. */
        virtual void suspendRealTimeProcessing (bool shouldSuspend) = 0;
    };

    VeltharExporter (VeltharPlayer& playerToRead, Renderer& rendererToUse);

    /** The same, keeping the renderer for as long as the exporter lives. */
    VeltharExporter (VeltharPlayer& playerToRead, std::unique_ptr<Renderer> rendererToOwn);

    /** Cancels a render still running. */
    ~VeltharExporter();

    /** The empty string on success, else the text to show the user. */
    juce::String exportToFile (const juce::File& target, Mode mode);

    /** Starts a render: the empty string when it runs, else the text to show the user (and
        nothing runs). */
    juce::String begin (const juce::File& target, Mode mode);

    /** Renders at most `maxBlocks` more blocks; false once nothing is left to render. */
    bool renderSome (int maxBlocks);

    /** Completes the file after the last block: the empty string on success, else the
        text to show the user. The player and the processor are as before the export. */
    juce::String finish();

    /** Stops a running render: nothing is written to the target, the player and the
        processor are as before the export, and the player's status says it was stopped. */
    void cancel();

    bool isRunning() const noexcept { return running != nullptr; }

    /** 0 to 1: how much of the render is done. */
    double getProgress() const noexcept;

    static constexpr const char* statusStopped = "Export stopped: nothing was written";

    static constexpr double tailSeconds = 2.0;
    static constexpr int defaultBlockSize = 512;
    static constexpr int minimumBlockSize = 64;
    static constexpr int maximumBlockSize = 4096;

    /** 32 KB of buffered writes between the writer and the file. */
    static constexpr size_t outputBufferBytes = 32768;

private:
    struct RenderPlan
    {
        double sampleRate = 0.0;
        int blockSize = 0;
        juce::int64 renderFrames = 0;
        juce::int64 tailFrames = 0;
        double step = 1.0; // file frames per output frame
    };

    RenderPlan planFor (const VeltharPlayer::ExportSnapshot& snapshot, Mode mode) const;

    /** Opens the files and prepares the processor; the empty string on success. */
    juce::String openRender (const juce::File& target);

    /** Ends the render: the player and the processor back as they were, real-time
        processing resumed. */
    void closeRender (bool succeeded, const juce::String& stoppedStatus);

    struct Running;

    VeltharPlayer& player;
    std::unique_ptr<Renderer> ownedRenderer;
    Renderer& renderer;
    std::unique_ptr<Running> running;

    JUCE_DECLARE_NON_COPYABLE (VeltharExporter)
};
