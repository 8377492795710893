#include "../bench/BenchSupport.h"
#include "../procbench/ProcessorBenchAccess.h"

namespace
{
using namespace kalmor::bench;

constexpr double fileSeconds = 60.0;

/** Stereo noise at 48 kHz as a 24-bit WAV file. */
juce::File writeNoiseFile (const juce::File& folder, const juce::String& name, double seconds)
{
    const auto file = folder.getChildFile (name);

    if (file.existsAsFile())
        return file;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, numChannels, 24, {}, 0));
    NoiseSource source (3, 7.0);
    juce::AudioBuffer<float> block (numChannels, blockSize);

    for (int done = 0; done < static_cast<int> (seconds * sampleRate); done += blockSize)
    {
        source.fill (block);
        writer->writeFromAudioSampleBuffer (block, 0, blockSize);
    }

    return file;
}

/** The whole offline export of a 60-second file through a typical Fragment: reading the
    file's samples, the processing function and the 24-bit WAV writer, tail included. */
void exportMinute (benchmark::State& state)
{
    useScratchHome();
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    KalmorAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    KalmorProcessorBenchAccess::seedScatter (processor, 7);
    KalmorProcessorBenchAccess::seedKeeper (processor, 42);
    processor.fracture(); // the same typical Fragment as the processing function's benchmark

    if (! processor.getVeltharPlayer().load (writeNoiseFile (folder, "minute.wav", fileSeconds)))
    {
        state.SkipWithError ("the file did not load");
        return;
    }

    const auto target = folder.getChildFile ("export.wav");

    for (auto _ : state)
    {
        if (processor.exportVelthar (target, 0).isNotEmpty())
            state.SkipWithError ("the export failed");
    }

    // Seconds of the file: 50x real time is 20 CPU milliseconds per second.
    state.counters["audioSeconds"] = fileSeconds;
}

/** Loading a 10-minute stereo file: decoding outside the player's lock, then one swap. */
void loadTenMinutes (benchmark::State& state)
{
    useScratchHome();
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto file = writeNoiseFile (juce::File::getSpecialLocation (juce::File::userHomeDirectory), "ten-minutes.wav", 600.0);
    VeltharPlayer player (true, {});

    for (auto _ : state)
    {
        if (! player.load (file))
            state.SkipWithError ("the file did not load");
    }

    state.counters["audioSeconds"] = 600.0;
}
/** A 38 KB FLAC of noise (0.45 s at 44.1 kHz, mono) whose stream info claims 2^36 - 1
    frames: the load must cost what the real audio costs, not what the header claims. */
void loadFlacWithALyingHeader (benchmark::State& state)
{
    useScratchHome();
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto file = folder.getChildFile ("liar.flac");
    constexpr int frames = 19845;
    file.deleteFile(); // a file output stream appends to an existing file

    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 16, {}, 0));
        NoiseSource source (1, 7.0);
        juce::AudioBuffer<float> noise (1, frames);
        source.fill (noise);
        writer->writeFromAudioSampleBuffer (noise, 0, frames);
    }

    // The stream info's 36-bit frame count: the low nibble of byte 21 and bytes 22 to 25.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    auto* data = static_cast<juce::uint8*> (bytes.getData());
    data[21] |= 0x0f;
    std::fill (data + 22, data + 26, juce::uint8 { 0xff });
    file.replaceWithData (bytes.getData(), bytes.getSize());

    VeltharPlayer player (true, {});

    for (auto _ : state)
    {
        if (! player.load (file))
            state.SkipWithError ("the file did not load");
    }

    state.counters["audioSeconds"] = frames / 44100.0;
    state.counters["loadedSeconds"] = player.getState().length;
}
} // namespace

BENCHMARK (exportMinute)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (loadTenMinutes)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (loadFlacWithALyingHeader)->Unit (benchmark::kMillisecond)->Iterations (3);
