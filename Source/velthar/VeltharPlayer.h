#pragma once

#include "velthar/VeltharState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** The standalone edition's file player: a decoded audio file that the processing
    function plays in place of its live input, with play, stop, loop and clear.

    Threads:
    - load, play, stop, clear, setLooping, setAudioOutputOpen, getState and the export
      calls run on the message thread. A load decodes the file without any lock.
    - processBlock runs on the audio thread (and never while an export runs) and takes no
      lock at all, so no message-thread work can ever cost it a block. It reads the
      decoded file through `published`, an immutable buffer the message thread swaps
      atomically; the audio thread names the buffer it is reading in `inUse`, and the
      message thread frees a replaced buffer only once the audio thread no longer names it.
      Nothing is ever freed on the audio thread.
    - Playing, a pending rewind and the end of the file share one atomic word (`transport`)
      with a count of message-thread changes, so the audio thread commits what a block did
      only when no transport change came in meanwhile; the position and the loop flag are
      atomics of their own.
    - `lock` guards the message thread's own members (name, status, the buffers' owners);
      the audio thread never touches them.
    - prepare runs on the host's thread while no block is processed.
*/
class VeltharPlayer
{
public:
    /** Called after each change the page should see; may be called on the audio thread,
        so it must neither allocate nor block (the processor's coalesced notice). */
    using StateChangedCallback = std::function<void()>;

    VeltharPlayer (bool isEnabled, StateChangedCallback onStateChanged);
    ~VeltharPlayer();

    /** False in the plug-in edition: nothing loads and the live input always passes. */
    bool isEnabled() const noexcept { return enabled; }

    /** The longest decoded file kept: 60 minutes, and never more frames per channel than
        60 minutes at 48 kHz (about 1.4 GB for a stereo file). Longer files are cut to it. */
    static constexpr int maxDecodedSeconds = 60 * 60;
    static constexpr int maxDecodedFrames = maxDecodedSeconds * 48000;

    /** Longest file a compressed format can plausibly decode to, per byte of the file:
        well above what FLAC, Vorbis or MP3 reach even for digital silence, so only a
        header that lies about its length is cut by it. */
    static constexpr juce::int64 maxCompressedFramesPerByte = 8192;

    /** WAV and AIFF files with more channels than this are refused. JUCE's readers take
        their frames a few kilobytes at a time, and read a frame wider than that for ever;
        this keeps every frame under a kilobyte. */
    static constexpr unsigned int maxPlainChannels = 256;

    /** Files at rates outside this range are refused: a rate of a few hertz would make
        every second of output read thousands of seconds of the file, or the reverse. */
    static constexpr double minFileSampleRate = 8000.0;
    static constexpr double maxFileSampleRate = 768000.0;

    /** Files are decoded in pieces of this many frames; a whole piece of digital silence
        read after the file's last byte was taken in is where the decoder ran out of data
        and pads the length its header claimed: the load ends there. */
    static constexpr int decodeChunkFrames = 1 << 16;

    /** How the status line reads: plain information, or something the user must know (a
        refusal, a cut, a failure), which the page marks. */
    enum class StatusLevel
    {
        info,
        warning
    };

    //==============================================================================
    // Message thread.

    /** Decodes the file and makes it the player's file, stopped at its start. A file that
        cannot be read, holds no samples or has a rate outside the accepted range changes
        nothing but the status; nothing loads while an export runs. A file is read only as
        far as its data go, and cut to the longest the player holds; the status says so. `shownName` is
        the name the user knows the file by when it differs from the file's own (an upload
        decoded from a temporary copy); empty means the file's own name. */
    bool load (const juce::File& file, const juce::String& shownName = {});

    void play();
    void stop();
    void clear(); // not while an export runs
    void setLooping (bool shouldLoop);

    /** Whether the application has an audio output open. Without one nothing can be heard:
        playback stops and play() does nothing until an output is open again. Open unless
        told otherwise (a plug-in's host always has one). */
    void setAudioOutputOpen (bool isOpen);

    VeltharState getState() const;

    /** Replaces the status line the panel shows, and posts the state-changed notice. For
        what concerns the player without being one of its own operations: a refused drop,
        a missing audio output. The next operation of the player replaces it in turn. */
    void setStatus (const juce::String& text, StatusLevel level);

    //==============================================================================
    /** The output rate that playback converts to. Host thread, no block running. */
    void prepare (double outputSampleRate) noexcept;

    /** Writes the file (or silence while stopped) over channels 0 and 1 and clears the
        channels from 2 on, while a file is loaded; leaves the buffer alone otherwise.
        Audio thread: no allocation, no lock, no freeing. */
    void processBlock (juce::AudioBuffer<float>& buffer) noexcept;

    //==============================================================================
    // The offline export (message thread).

    /** What an export takes from the player before it renders. */
    struct ExportSnapshot
    {
        double fileSampleRate = 0.0;
        int numFrames = 0;
        juce::String fileName;
        juce::String statusBefore;
        bool warningBefore = false;
        bool playing = false;
        double position = 0.0;
    };

    /** Nothing when no file is loaded. Otherwise sets the status "Exporting" and the
        exporting flag, which keeps processBlock out of the player until endExport. */
    std::optional<ExportSnapshot> beginExport();

    /** Fills numSamples of channels 0 and 1 from the file beginExport took (whatever is
        loaded meanwhile), starting at `position` (file frames) and advancing it by `step`
        per sample; silence past the end, no looping. Channels from 2 on are cleared.
        Leaves the player's own position alone. */
    void readForExport (juce::AudioBuffer<float>& buffer, int numSamples, double& position, double step) const;

    /** Puts the playing flag and position back, sets the status "Exported" after a
        complete file, otherwise `stoppedStatus` (a warning) when given, else the status
        from before the export, and clears the exporting flag. */
    void endExport (const ExportSnapshot& snapshot, bool succeeded, const juce::String& stoppedStatus = {});

private:
    /** A decoded file: one or two channels of equal length in one block of memory. */
    struct Audio
    {
        juce::HeapBlock<float> samples;
        int numChannels = 0;
        int numFrames = 0;
        double sampleRate = 44100.0;

        /** False when the memory could not be had. */
        bool allocate (int channels, int frames);
        float* channel (int c) noexcept { return samples.get() + static_cast<size_t> (c) * static_cast<size_t> (numFrames); }
        const float* channel (int c) const noexcept { return samples.get() + static_cast<size_t> (c) * static_cast<size_t> (numFrames); }
        void swapWith (Audio& other) noexcept;
    };

    /** What a decode made of a file: on success `status` is empty, or tells how the file
        was cut; on failure it is the text that says why. */
    struct Decoded
    {
        bool ok = false;
        juce::String status;
    };

    Decoded decode (const juce::File& file, Audio& audio);
    std::unique_ptr<juce::AudioFormatReader> createReaderFor (const juce::File& file);
    void setStatusOnly (const juce::String& text, StatusLevel level);
    void notifyStateChanged() const noexcept;

    /** Makes `next` (null for none) the file the audio thread plays, and frees the one it
        replaces once the audio thread has let go of it. Under `lock`. */
    void publish (std::shared_ptr<const Audio> next);
    void freeRetired (bool waitForAudioThread);

    /** Sets the playing flag, asks for a rewind to the start when `rewind` (a rewind
        already asked for stays asked), and forgets an end of file the audio thread met. */
    void changeTransport (bool play, bool rewind) noexcept;
    void forgetEndOfFile() noexcept;

    /** The position in file frames as the next block will start from it. */
    double currentPosition() const noexcept;

    /** One output sample interpolated from source channel `c` at `position`, which is
        within 0..numFrames. */
    static float sampleAt (const Audio& audio, int c, double position) noexcept;
    static bool isDigitalSilenceAt (const Audio& audio, int frame) noexcept;

    const bool enabled;
    const StateChangedCallback stateChanged;

    juce::AudioFormatManager formatManager; // message thread
    bool formatsRegistered = false; // message thread

    juce::CriticalSection lock;
    std::shared_ptr<const Audio> current; // under lock: what `published` points to
    std::vector<std::shared_ptr<const Audio>> retired; // under lock: replaced, perhaps still read
    std::shared_ptr<const Audio> exportAudio; // under lock: what an export reads
    juce::String fileName; // under lock
    juce::String status; // under lock
    bool statusWarning = false; // under lock

    std::atomic<const Audio*> published { nullptr };
    std::atomic<const Audio*> inUse { nullptr }; // written by the audio thread only

    static constexpr std::uint32_t playingBit = 1;
    static constexpr std::uint32_t rewindBit = 2;
    static constexpr std::uint32_t endedBit = 4; // the audio thread stopped at the end
    static constexpr std::uint32_t flagBits = 7;
    static constexpr std::uint32_t changeStep = 8;

    std::atomic<std::uint32_t> transport { 0 };
    std::atomic<double> position { 0.0 }; // file frames
    std::atomic<bool> looping { true };
    std::atomic<bool> exporting { false };
    std::atomic<bool> audioOutputOpen { true };
    std::atomic<double> outputSampleRate { 44100.0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltharPlayer)
};
