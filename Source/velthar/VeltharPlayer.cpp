#include "VeltharPlayer.h"

#include "velthar/VeltharHeaderCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
const juce::String statusLiveInput { "Live input" };
const juce::String statusLoaded { "Loaded" };
const juce::String statusEmpty { "Empty audio file" };
const juce::String statusUnsupported { "Unsupported audio file" };
const juce::String statusPlaying { "Playing" };
const juce::String statusStopped { "Stopped" };
const juce::String statusExporting { "Exporting" };
const juce::String statusExported { "Exported" };

/** WAV and AIFF store plain samples: the file's size bounds how many frames it holds,
    whatever its header announces. */
bool storesPlainSamples (const juce::AudioFormatReader& reader)
{
    const auto& name = reader.getFormatName();
    return name == "WAV file" || name == "AIFF file";
}

/** Whether JUCE's WAV or AIFF reader can read this file's frames: it decodes 8, 16, 24 and
    32-bit samples only (other widths read as silence), and it never gets past a frame wider
    than its few kilobytes of buffer (the load would never end). */
bool plainFramesReadable (const juce::AudioFormatReader& reader)
{
    const auto bits = reader.bitsPerSample;
    return (bits == 8 || bits == 16 || bits == 24 || bits == 32) && reader.numChannels <= VeltharPlayer::maxPlainChannels;
}

/** Minutes and two-digit seconds, as the page writes times. */
juce::String minutesAndSeconds (juce::int64 frames, double rate)
{
    const auto seconds = static_cast<juce::int64> (static_cast<double> (frames) / rate);
    return juce::String (seconds / 60) + ":" + juce::String (seconds % 60).paddedLeft ('0', 2);
}

bool isDigitalSilence (float* const* channels, int numChannels, int numFrames)
{
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numFrames; ++i)
            if (channels[c][i] != 0.0f)
                return false;

    return true;
}
} // namespace

//==============================================================================
bool VeltharPlayer::isDigitalSilenceAt (const Audio& source, int frame) noexcept
{
    for (int c = 0; c < source.numChannels; ++c)
        if (source.channel (c)[frame] != 0.0f)
            return false;

    return true;
}

bool VeltharPlayer::Audio::allocate (int channels, int frames)
{
    numChannels = 0;
    numFrames = 0;
    samples.allocate (static_cast<size_t> (channels) * static_cast<size_t> (frames), true);

    if (samples == nullptr)
        return false;

    numChannels = channels;
    numFrames = frames;
    return true;
}

void VeltharPlayer::Audio::swapWith (Audio& other) noexcept
{
    samples.swapWith (other.samples);
    std::swap (numChannels, other.numChannels);
    std::swap (numFrames, other.numFrames);
    std::swap (sampleRate, other.sampleRate);
}

//==============================================================================
VeltharPlayer::VeltharPlayer (bool isEnabled, StateChangedCallback onStateChanged)
    : enabled (isEnabled)
    , stateChanged (std::move (onStateChanged))
{
}

VeltharPlayer::~VeltharPlayer() = default;

void VeltharPlayer::notifyStateChanged() const noexcept
{
    if (stateChanged)
        stateChanged();
}

void VeltharPlayer::setStatusOnly (const juce::String& text, StatusLevel level)
{
    const juce::ScopedLock sl (lock);
    forgetEndOfFile();
    status = text;
    statusWarning = level == StatusLevel::warning;
}

void VeltharPlayer::setStatus (const juce::String& text, StatusLevel level)
{
    setStatusOnly (text, level);
    notifyStateChanged();
}

//==============================================================================
void VeltharPlayer::changeTransport (bool play, bool rewind) noexcept
{
    auto word = transport.load();
    std::uint32_t next = 0;

    do
    {
        next = ((word & ~flagBits) + changeStep) | (play ? playingBit : 0u) | (rewind ? rewindBit : (word & rewindBit));
    } while (! transport.compare_exchange_weak (word, next));
}

void VeltharPlayer::forgetEndOfFile() noexcept
{
    // The audio thread sets the flag only together with playing off, and commits only when
    // the word is as it read it: clearing it alone cannot undo anything a block did.
    transport.fetch_and (~endedBit);
}

double VeltharPlayer::currentPosition() const noexcept
{
    return (transport.load() & rewindBit) != 0 ? 0.0 : position.load();
}

void VeltharPlayer::publish (std::shared_ptr<const Audio> next)
{
    published.store (next.get());

    if (current != nullptr)
        retired.push_back (std::move (current));

    current = std::move (next);
    freeRetired (true);
}

void VeltharPlayer::freeRetired (bool waitForAudioThread)
{
    // A block that began before the swap may still read the old buffer; it lets go at the
    // end of the block, so the wait is at most one block's work. A block held up for longer
    // than that leaves the buffer to the next call.
    const auto deadline = juce::Time::getMillisecondCounter() + (waitForAudioThread ? 100u : 0u);

    for (;;)
    {
        const auto* reading = inUse.load();
        retired.erase (std::remove_if (retired.begin(), retired.end(), [reading] (const auto& audio)
                                       { return audio.get() != reading; }),
                       retired.end());

        if (retired.empty() || juce::Time::getMillisecondCounter() >= deadline)
            return;

        std::this_thread::yield();
    }
}

//==============================================================================
std::unique_ptr<juce::AudioFormatReader> VeltharPlayer::createReaderFor (const juce::File& file)
{
    if (! formatsRegistered)
    {
        // WAV, AIFF, FLAC, Ogg Vorbis and, with JUCE_USE_MP3AUDIOFORMAT, JUCE's own MP3 reader.
        formatManager.registerBasicFormats();
        formatsRegistered = true;
    }

    for (auto* format : formatManager)
    {
        if (! format->canHandleFile (file))
            continue;

        auto stream = file.createInputStream();

        if (stream == nullptr)
            continue;

        // JUCE's readers parse metadata chunks as their sizes and counts claim.
        if (! VeltharHeaderCheck::chunksFitTheFile (*stream) || ! stream->setPosition (0))
            continue;

        // The stream stays ours until a reader has taken it over; one that fails to open
        // leaves it to be freed here, exactly once.
        if (auto* reader = format->createReaderFor (stream.get(), false))
        {
            stream.release();
            return std::unique_ptr<juce::AudioFormatReader> (reader);
        }
    }

    return nullptr;
}

VeltharPlayer::Decoded VeltharPlayer::decode (const juce::File& file, Audio& decoded)
{
    const auto reader = createReaderFor (file);

    if (reader == nullptr)
        return { false, statusUnsupported };

    if (reader->lengthInSamples <= 0 || reader->numChannels == 0)
        return { false, statusEmpty };

    const double rate = reader->sampleRate;

    if (! (rate >= minFileSampleRate && rate <= maxFileSampleRate))
        return { false, "Unsupported sample rate: audio files must be 8 to 768 kHz" };

    const int channels = juce::jmin (2, static_cast<int> (reader->numChannels));
    const juce::int64 fileBytes = juce::jmax (juce::int64 { 1 }, file.getSize());
    const juce::int64 claimed = reader->lengthInSamples;

    // A header may announce any length: a hostile one must not make us allocate for it.
    juce::int64 plausibleFrames = fileBytes * maxCompressedFramesPerByte;

    if (storesPlainSamples (*reader))
    {
        if (! plainFramesReadable (*reader))
            return { false, statusUnsupported };

        const auto bytesPerFrame = static_cast<juce::int64> (reader->numChannels) * (reader->bitsPerSample / 8);
        plausibleFrames = fileBytes / bytesPerFrame;
    }

    const auto longest = juce::jmin (static_cast<juce::int64> (maxDecodedFrames), static_cast<juce::int64> (maxDecodedSeconds * rate));
    const auto frames = static_cast<int> (juce::jmin (claimed, plausibleFrames, longest));

    if (frames <= 0)
        return { false, statusEmpty };

    // Zeroed memory that nothing has touched yet costs no memory: a length the file does
    // not really hold is never paid for, as the read below stops where its data end.
    Audio whole;

    if (! whole.allocate (channels, frames))
        return { false, statusUnsupported };

    // Past the end of its data a decoder pads with digital silence up to the length its
    // header claimed. Silence decoded after the file's last byte was taken in is that
    // padding: the read stops at the first piece of it, and the kept audio ends where its
    // last sound does.
    int kept = 0;
    bool padded = false;

    for (int start = 0; start < frames; start += decodeChunkFrames)
    {
        const int count = juce::jmin (decodeChunkFrames, frames - start);
        float* destinations[2] = { whole.channel (0) + start, channels > 1 ? whole.channel (1) + start : nullptr };
        const bool allBytesTaken = reader->input == nullptr || reader->input->isExhausted();

        if (! reader->read (destinations, channels, start, count))
        {
            padded = true;
            break;
        }

        if (allBytesTaken && isDigitalSilence (destinations, channels, count))
        {
            padded = true;
            break;
        }

        kept = start + count;
        padded = allBytesTaken;
    }

    if (padded)
        while (kept > 0 && isDigitalSilenceAt (whole, kept - 1))
            --kept;

    if (kept <= 0)
        return { false, statusEmpty };

    if (kept == frames)
    {
        decoded.swapWith (whole);
    }
    else
    {
        if (! decoded.allocate (channels, kept))
            return { false, statusUnsupported };

        for (int c = 0; c < channels; ++c)
            std::memcpy (decoded.channel (c), whole.channel (c), static_cast<size_t> (kept) * sizeof (float));
    }

    decoded.sampleRate = rate;

    const auto keptTime = minutesAndSeconds (kept, rate);

    if (kept == longest && claimed > longest)
        return { true, "Cut to " + keptTime + ": the player holds 60 minutes at most (at 48 kHz; less at higher rates)" };

    // A tenth of a second is within what encoders pad and what length estimates miss.
    if (static_cast<double> (claimed - kept) > rate / 10.0)
        return { true, "Loaded " + keptTime + ": the file holds less than its header claims (" + minutesAndSeconds (claimed, rate) + ")" };

    return { true, {} };
}

bool VeltharPlayer::load (const juce::File& file, const juce::String& shownName)
{
    // An export reads the loaded audio until it ends: nothing replaces it meanwhile.
    if (! enabled || exporting.load())
        return false;

    auto decoded = std::make_shared<Audio>();
    const auto result = decode (file, *decoded);

    if (! result.ok)
    {
        setStatusOnly (result.status, StatusLevel::warning);
        return false;
    }

    {
        const juce::ScopedLock sl (lock);

        // Stopped first, then the new file: a block that finds the new file finds it stopped.
        changeTransport (false, true);
        publish (std::move (decoded));
        fileName = shownName.isNotEmpty() ? shownName : file.getFileName();
        status = result.status.isNotEmpty() ? result.status : statusLoaded;
        statusWarning = result.status.isNotEmpty();
    }

    notifyStateChanged();
    return true;
}

void VeltharPlayer::play()
{
    {
        const juce::ScopedLock sl (lock);
        freeRetired (false);

        if (current == nullptr || ! audioOutputOpen.load())
            return;

        changeTransport (true, currentPosition() >= current->numFrames);
        status = statusPlaying;
        statusWarning = false;
    }

    notifyStateChanged();
}

void VeltharPlayer::stop()
{
    {
        const juce::ScopedLock sl (lock);
        freeRetired (false);
        changeTransport (false, true);
        status = current != nullptr ? statusStopped : statusLiveInput;
        statusWarning = false;
    }

    notifyStateChanged();
}

void VeltharPlayer::clear()
{
    if (exporting.load())
        return;

    {
        const juce::ScopedLock sl (lock);
        changeTransport (false, true);
        publish (nullptr);
        fileName.clear();
        status = statusLiveInput;
        statusWarning = false;
    }

    notifyStateChanged();
}

void VeltharPlayer::setLooping (bool shouldLoop)
{
    looping.store (shouldLoop);
    notifyStateChanged();
}

void VeltharPlayer::setAudioOutputOpen (bool isOpen)
{
    if (audioOutputOpen.exchange (isOpen) == isOpen)
        return;

    // Nothing claims to play where nothing can be heard.
    if (! isOpen && (transport.load() & playingBit) != 0)
        stop();
    else
        notifyStateChanged();
}

VeltharState VeltharPlayer::getState() const
{
    const juce::ScopedLock sl (lock);
    const auto word = transport.load();
    const bool ended = (word & endedBit) != 0;
    VeltharState state;
    state.loaded = current != nullptr;
    state.playing = state.loaded && (word & playingBit) != 0;
    state.looping = looping.load();
    state.exporting = exporting.load();

    if (current != nullptr && current->sampleRate > 0.0)
    {
        state.position = currentPosition() / current->sampleRate;
        state.length = current->numFrames / current->sampleRate;
    }

    state.name = fileName;
    state.status = ended ? statusStopped : status;
    state.warning = ! ended && statusWarning;
    state.audioOutput = audioOutputOpen.load();
    return state;
}

//==============================================================================
void VeltharPlayer::prepare (double sampleRate) noexcept
{
    outputSampleRate.store (sampleRate);
}

float VeltharPlayer::sampleAt (const Audio& source, int c, double at) noexcept
{
    const int last = source.numFrames - 1;
    const int i0 = juce::jlimit (0, last, static_cast<int> (at));
    const int i1 = juce::jmin (i0 + 1, last);
    const auto t = static_cast<float> (at - i0);
    const float* s = source.channel (source.numChannels == 1 ? 0 : c);
    return s[i0] + t * (s[i1] - s[i0]);
}

void VeltharPlayer::processBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! enabled || exporting.load())
        return;

    // Name the buffer before reading it, and make sure it is still the published one: the
    // message thread looks at `inUse` only after it has swapped `published`.
    const Audio* audio = published.load();

    for (;;)
    {
        inUse.store (audio);
        const auto* again = published.load();

        if (again == audio)
            break;

        audio = again;
    }

    if (audio == nullptr)
    {
        inUse.store (nullptr);
        return; // nothing loaded: the live input passes
    }

    const int numSamples = buffer.getNumSamples();
    const int outputs = juce::jmin (buffer.getNumChannels(), 2);
    const int n = audio->numFrames;
    const double step = audio->sampleRate / juce::jmax (outputSampleRate.load(), 1.0);
    const bool loop = looping.load();

    auto word = transport.load();
    bool playing = (word & playingBit) != 0;
    double at = (word & rewindBit) != 0 ? 0.0 : position.load();
    bool endedHere = false;

    for (int j = 0; j < numSamples; ++j)
    {
        if (playing && at >= n)
        {
            if (loop)
            {
                at = std::fmod (at, n < 2 ? 1.0 : static_cast<double> (n));
            }
            else
            {
                playing = false;
                at = 0.0;
                endedHere = true;
            }
        }

        if (! playing)
        {
            for (int c = 0; c < outputs; ++c)
                buffer.setSample (c, j, 0.0f);

            continue;
        }

        for (int c = 0; c < outputs; ++c)
            buffer.setSample (c, j, sampleAt (*audio, c, at));

        at += step;
    }

    for (int c = 2; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, numSamples);

    inUse.store (nullptr);

    // A transport change that came in during the block wins: the word then differs and the
    // block's own change is dropped. A rewind asked for stays asked, so the position written
    // here is then never used.
    position.store (at);
    const std::uint32_t next = (word & ~(playingBit | rewindBit)) | (playing ? playingBit : 0u) | (endedHere ? endedBit : 0u);

    if (next != word && transport.compare_exchange_strong (word, next) && endedHere)
        notifyStateChanged();
}

//==============================================================================
std::optional<VeltharPlayer::ExportSnapshot> VeltharPlayer::beginExport()
{
    const juce::ScopedLock sl (lock);

    if (current == nullptr || current->numFrames <= 0)
        return std::nullopt;

    const auto word = transport.load();
    const bool ended = (word & endedBit) != 0;
    ExportSnapshot snapshot;
    snapshot.fileSampleRate = current->sampleRate;
    snapshot.numFrames = current->numFrames;
    snapshot.fileName = fileName;
    snapshot.statusBefore = ended ? statusStopped : status;
    snapshot.warningBefore = ! ended && statusWarning;
    snapshot.playing = (word & playingBit) != 0;
    snapshot.position = currentPosition();

    exportAudio = current;
    forgetEndOfFile();
    status = statusExporting;
    statusWarning = false;
    exporting.store (true);
    return snapshot;
}

void VeltharPlayer::readForExport (juce::AudioBuffer<float>& buffer, int numSamples, double& readPosition, double step) const
{
    const juce::ScopedLock sl (lock);
    const int outputs = juce::jmin (buffer.getNumChannels(), 2);
    const int n = exportAudio != nullptr ? exportAudio->numFrames : 0;

    for (int j = 0; j < numSamples; ++j)
    {
        for (int c = 0; c < outputs; ++c)
            buffer.setSample (c, j, readPosition < n ? sampleAt (*exportAudio, c, readPosition) : 0.0f);

        readPosition += step;
    }

    for (int c = 2; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, numSamples);
}

void VeltharPlayer::endExport (const ExportSnapshot& snapshot, bool succeeded, const juce::String& stoppedStatus)
{
    {
        const juce::ScopedLock sl (lock);

        // No block touches the player while the flag is set, so the position is put back
        // directly; the playing flag goes back without a rewind.
        position.store (snapshot.position);
        changeTransport (snapshot.playing, false);
        transport.fetch_and (~rewindBit);
        status = succeeded ? statusExported : (stoppedStatus.isNotEmpty() ? stoppedStatus : snapshot.statusBefore);
        statusWarning = succeeded ? false : (stoppedStatus.isNotEmpty() || snapshot.warningBefore);
        exportAudio = nullptr;
        exporting.store (false);
    }

    notifyStateChanged();
}
