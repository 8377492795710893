/*
 * Makes test audio from a known formula and reads it back through another program, so a test can
 * compare any sample with what fixtureSample gives for its channel and frame. writeFixture encodes
 * that signal with JUCE, while readWithSox asks soxi for the file's properties and then has sox
 * decode it to raw floats. runWithFileSizeLimit is separate: it runs a function in a child process
 * where large writes fail.
 */
#include "VeltharTestSupport.h"

#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalmor::test
{
juce::File testFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("velthar-test");
    folder.createDirectory();
    return folder;
}

float fixtureSample (int channel, juce::int64 frame)
{
    // Cycles per frame, not Hz: channel 0 repeats every 100 frames, which is 480 Hz at 48 kHz, and
    // 0.023 gives 1104 Hz there.
    const double cycles = channel == 0 ? 0.01 : 0.023;
    return static_cast<float> ((channel == 0 ? 0.5 : -0.4) * std::sin (juce::MathConstants<double>::twoPi * cycles * static_cast<double> (frame)));
}

bool writeFixture (const juce::File& file, int channels, double sampleRate, int frames, int bits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());

    if (format == nullptr)
        return false;

    // A FileOutputStream on an existing file starts at its end, so an old fixture would stay in
    // front of the new one.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return false;

    const int quality = format->getQualityOptions().isEmpty() ? 0 : format->getQualityOptions().size() - 1;
    const auto depths = format->getPossibleBitDepths();
    const int depth = depths.contains (bits) ? bits : depths.getLast(); // Ogg Vorbis takes 32 only
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels), depth, {}, quality));

    if (writer == nullptr)
        return false;

    // The writer now owns the stream and deletes it. Until this point a failed createWriterFor
    // leaves it with the unique_ptr.
    stream.release();
    juce::AudioBuffer<float> audio (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, fixtureSample (c, i));

    // With no frames the file holds no audio but still counts as written. The writer finishes the
    // file when it is destroyed on return.
    return frames == 0 || writer->writeFromAudioSampleBuffer (audio, 0, frames);
}

namespace
{
juce::String soxInfo (const juce::File& file, const char* flag)
{
    juce::ChildProcess soxi;

    if (! soxi.start (juce::StringArray { "soxi", flag, file.getFullPathName() }))
        return {};

    const auto out = soxi.readAllProcessOutput().trim();
    return soxi.getExitCode() == 0 ? out : juce::String();
}
} // namespace

std::optional<SoxReading> readWithSox (const juce::File& file)
{
    SoxReading reading;
    reading.type = soxInfo (file, "-t");
    reading.channels = soxInfo (file, "-c").getIntValue();
    reading.sampleRate = soxInfo (file, "-r").getDoubleValue();
    reading.bits = soxInfo (file, "-b").getIntValue();
    reading.frames = soxInfo (file, "-s").getLargeIntValue();

    // A failed soxi query gives an empty string, which reads as 0 for the numbers.
    if (reading.type.isEmpty() || reading.channels <= 0)
        return std::nullopt;

    const auto raw = file.getSiblingFile (file.getFileNameWithoutExtension() + "-sox.f32");
    juce::ChildProcess sox;

    if (! sox.start (juce::StringArray { "sox", file.getFullPathName(), "-t", "f32", "-e", "floating-point", "-L", raw.getFullPathName() }))
        return std::nullopt;

    // Draining the output also waits for sox to end, so the exit code and the raw file are final.
    sox.readAllProcessOutput();

    if (sox.getExitCode() != 0)
        return std::nullopt;

    juce::MemoryBlock bytes;
    raw.loadFileAsData (bytes);
    raw.deleteFile();

    const auto count = bytes.getSize() / sizeof (float);
    const auto* values = static_cast<const float*> (bytes.getData());
    reading.samples.assign (static_cast<size_t> (reading.channels), {});

    // The raw floats are interleaved: in stereo, value 5 goes to channel 1 as its frame 2.
    for (size_t i = 0; i < count; ++i)
        reading.samples[i % static_cast<size_t> (reading.channels)].push_back (values[i]);

    return reading;
}

int runWithFileSizeLimit (juce::int64 limitBytes, const std::function<bool()>& body)
{
    // The limit is set in the child alone, because a process cannot simply raise a lowered hard
    // limit again.
    const auto pid = ::fork();

    if (pid == 0)
    {
        ::signal (SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
        const rlimit limit { static_cast<rlim_t> (limitBytes), static_cast<rlim_t> (limitBytes) };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        ::_exit (body() ? 0 : 1);
    }

    int status = 0;
    ::waitpid (pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
} // namespace kalmor::test
