#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>
#include <vector>

namespace kalmor::test
{
/** A folder of the test's own, inside the fresh HOME every test gets. */
juce::File testFolder();

/** The value every fixture holds at frame i of channel c: distinct per channel, smooth
    enough for interpolation, and well inside -1..1. */
float fixtureSample (int channel, juce::int64 frame);

/** Writes a fixture with JUCE's own writer for the file's extension (wav, aif, aiff, flac,
    ogg), 16 bits (24 for WAV and AIFF when asked). False when it could not be written. */
bool writeFixture (const juce::File& file, int channels, double sampleRate, int frames, int bits = 16);

/** What sox, an independent reader, makes of an audio file. */
struct SoxReading
{
    juce::String type;
    int channels = 0;
    double sampleRate = 0.0;
    int bits = 0;
    juce::int64 frames = 0;
    std::vector<std::vector<float>> samples; // [channel][frame]
};

/** Nothing when sox cannot read the file. */
std::optional<SoxReading> readWithSox (const juce::File& file);

/** Runs the body in a forked child whose files may not grow past limitBytes, as on a full
    disk. Returns the child's exit code: 0 when the body returned true. */
int runWithFileSizeLimit (juce::int64 limitBytes, const std::function<bool()>& body);
} // namespace kalmor::test
