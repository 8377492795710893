#include "VeltharPlayer.h"

#include <cmath>
#include <cstring>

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

constexpr int readChunkFrames = 1 << 16;

/** WAV and AIFF store plain samples: the file's size bounds how many frames it holds,
    whatever its header announces. */
bool storesPlainSamples (const juce::AudioFormatReader& reader)
{
    const auto& name = reader.getFormatName();
    return name == "WAV file" || name == "AIFF file";
}
} // namespace

//==============================================================================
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

void VeltharPlayer::setStatusOnly (const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    status = text;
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

VeltharPlayer::DecodeResult VeltharPlayer::decode (const juce::File& file, Audio& decoded)
{
    const auto reader = createReaderFor (file);

    if (reader == nullptr)
        return DecodeResult::unsupported;

    if (reader->lengthInSamples <= 0 || reader->numChannels == 0)
        return DecodeResult::empty;

    const int channels = juce::jmin (2, static_cast<int> (reader->numChannels));
    const juce::int64 fileBytes = juce::jmax (juce::int64 { 1 }, file.getSize());

    // A header may announce any length: a hostile one must not make us allocate for it.
    juce::int64 plausibleFrames = fileBytes * maxCompressedFramesPerByte;

    if (storesPlainSamples (*reader))
    {
        const auto bytesPerFrame = static_cast<juce::int64> (reader->numChannels) * juce::jmax (1, static_cast<int> (reader->bitsPerSample) / 8);
        plausibleFrames = fileBytes / bytesPerFrame;
    }

    const auto frames = static_cast<int> (juce::jmin (reader->lengthInSamples, plausibleFrames, static_cast<juce::int64> (maxDecodedFrames)));

    if (frames <= 0)
        return DecodeResult::empty;

    if (! decoded.allocate (channels, frames))
        return DecodeResult::unsupported;

    for (int start = 0; start < frames; start += readChunkFrames)
    {
        const int count = juce::jmin (readChunkFrames, frames - start);
        float* destinations[2] = { decoded.channel (0) + start, channels > 1 ? decoded.channel (1) + start : nullptr };
        reader->read (destinations, channels, start, count);
    }

    const double rate = reader->sampleRate;
    decoded.sampleRate = std::isfinite (rate) && rate > 0.0 ? rate : outputSampleRate.load();
    return DecodeResult::decoded;
}

bool VeltharPlayer::load (const juce::File& file, const juce::String& shownName)
{
    if (! enabled)
        return false;

    Audio decoded;

    switch (decode (file, decoded))
    {
        case DecodeResult::unsupported:
            setStatusOnly (statusUnsupported);
            return false;
        case DecodeResult::empty:
            setStatusOnly (statusEmpty);
            return false;
        case DecodeResult::decoded:
            break;
    }

    {
        const juce::ScopedLock sl (lock);
        audio.swapWith (decoded);
        position = 0.0;
        loaded = audio.numFrames > 0;
        playing = false;
        fileName = shownName.isNotEmpty() ? shownName : file.getFileName();
        status = loaded ? statusLoaded : statusEmpty;
        loadedForAudio.store (loaded);
    }

    // `decoded` now holds the previous file and is freed here, outside the lock.
    notifyStateChanged();
    return true;
}

void VeltharPlayer::play()
{
    {
        const juce::ScopedLock sl (lock);

        if (! loaded)
            return;

        if (position >= audio.numFrames)
            position = 0.0;

        playing = true;
        status = statusPlaying;
    }

    notifyStateChanged();
}

void VeltharPlayer::stop()
{
    {
        const juce::ScopedLock sl (lock);
        playing = false;
        position = 0.0;
        status = loaded ? statusStopped : statusLiveInput;
    }

    notifyStateChanged();
}

void VeltharPlayer::clear()
{
    Audio released;
    {
        const juce::ScopedLock sl (lock);
        audio.swapWith (released);
        audio.sampleRate = released.sampleRate; // the rate stays
        loaded = false;
        playing = false;
        position = 0.0;
        fileName.clear();
        status = statusLiveInput;
        loadedForAudio.store (false);
    }

    notifyStateChanged();
}

void VeltharPlayer::setLooping (bool shouldLoop)
{
    {
        const juce::ScopedLock sl (lock);
        looping = shouldLoop;
    }

    notifyStateChanged();
}

VeltharState VeltharPlayer::getState() const
{
    const juce::ScopedLock sl (lock);
    VeltharState state;
    state.loaded = loaded;
    state.playing = playing;
    state.looping = looping;
    state.exporting = exporting.load();
    state.position = audio.sampleRate > 0.0 ? position / audio.sampleRate : 0.0;
    state.length = audio.sampleRate > 0.0 ? audio.numFrames / audio.sampleRate : 0.0;
    state.name = fileName;
    state.status = status;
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

    const int numSamples = buffer.getNumSamples();
    const int outputs = juce::jmin (buffer.getNumChannels(), 2);
    const juce::ScopedTryLock tryLock (lock);

    if (! tryLock.isLocked())
    {
        // A load or a transport change is swapping things in this very moment. Never the
        // live input while a file is loaded: one block of silence instead.
        if (loadedForAudio.load())
            buffer.clear();

        return;
    }

    if (! loaded)
        return;

    const int n = audio.numFrames;
    const double step = audio.sampleRate / juce::jmax (outputSampleRate.load(), 1.0);
    bool stoppedHere = false;

    for (int j = 0; j < numSamples; ++j)
    {
        if (playing && position >= n)
        {
            if (looping)
            {
                position = std::fmod (position, n < 2 ? 1.0 : static_cast<double> (n));
            }
            else
            {
                playing = false;
                position = 0.0;
                status = statusStopped;
                stoppedHere = true;
            }
        }

        if (! playing)
        {
            for (int c = 0; c < outputs; ++c)
                buffer.setSample (c, j, 0.0f);

            continue;
        }

        for (int c = 0; c < outputs; ++c)
            buffer.setSample (c, j, sampleAt (audio, c, position));

        position += step;
    }

    for (int c = 2; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, numSamples);

    if (stoppedHere)
        notifyStateChanged();
}

//==============================================================================
std::optional<VeltharPlayer::ExportSnapshot> VeltharPlayer::beginExport()
{
    const juce::ScopedLock sl (lock);

    if (! loaded || audio.numFrames <= 0)
        return std::nullopt;

    ExportSnapshot snapshot;
    snapshot.fileSampleRate = audio.sampleRate;
    snapshot.numFrames = audio.numFrames;
    snapshot.fileName = fileName;
    snapshot.statusBefore = status;
    snapshot.playing = playing;
    snapshot.position = position;

    status = statusExporting;
    exporting.store (true);
    return snapshot;
}

void VeltharPlayer::readForExport (juce::AudioBuffer<float>& buffer, int numSamples, double& readPosition, double step) const
{
    const juce::ScopedLock sl (lock);
    const int outputs = juce::jmin (buffer.getNumChannels(), 2);
    const int n = audio.numFrames;

    for (int j = 0; j < numSamples; ++j)
    {
        for (int c = 0; c < outputs; ++c)
            buffer.setSample (c, j, readPosition < n ? sampleAt (audio, c, readPosition) : 0.0f);

        readPosition += step;
    }

    for (int c = 2; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, numSamples);
}

void VeltharPlayer::endExport (const ExportSnapshot& snapshot, bool succeeded)
{
    {
        const juce::ScopedLock sl (lock);
        playing = snapshot.playing;
        position = snapshot.position;
        status = succeeded ? statusExported : snapshot.statusBefore;
        exporting.store (false);
    }

    notifyStateChanged();
}
