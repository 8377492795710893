// Feeds arbitrary bytes to the file player's load, as a dropped or chosen audio file reaches
// it: the first byte picks the file's extension (so each reader's own format is reached), the
// rest is the file.
//
// Besides the sanitizers and the run's time and memory limits, two properties are checked,
// each a finding when broken:
// - a file that loads holds audio, and no more than its bytes can hold at the lowest accepted
//   rate: a header's length is trusted no further than the data;
// - a file that does not load leaves the status saying why.

#include "velthar/VeltharPlayer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}

/** Once per run: a folder of its own for the inputs, removed at exit. */
struct FuzzEnvironment
{
    FuzzEnvironment()
    {
        folder.createDirectory();
        static const std::string path = folder.getFullPathName().toStdString();
        std::atexit ([]
                     { std::filesystem::remove_all (path); });
    }

    juce::File folder { juce::File::createTempFile ("kalmor-audiofile-fuzz") };
};

FuzzEnvironment& fuzzEnvironment()
{
    // Never destroyed: at exit JUCE's own statics may already be gone.
    static auto* environment = new FuzzEnvironment();
    return *environment;
}

constexpr const char* extensions[] = { "wav", "aiff", "flac", "ogg", "mp3" };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;

    const auto* extension = extensions[data[0] % std::size (extensions)];
    const auto file = fuzzEnvironment().folder.getChildFile (juce::String ("input.") + extension);

    if (! file.replaceWithData (data + 1, size - 1))
        return 0;

    {
        VeltharPlayer player (true, {});
        player.prepare (48000.0);
        const bool loaded = player.load (file);
        const auto state = player.getState();

        if (loaded)
        {
            // Plain samples: one byte per frame at least; compressed: the plausibility bound.
            const bool plain = data[0] % std::size (extensions) < 2;
            const auto framesPerByte = plain ? 1.0 : static_cast<double> (VeltharPlayer::maxCompressedFramesPerByte);
            const auto longest = static_cast<double> (size - 1) * framesPerByte / VeltharPlayer::minFileSampleRate;

            require (state.loaded && state.length > 0.0);
            require (state.length <= longest && state.length <= VeltharPlayer::maxDecodedSeconds);
        }
        else
        {
            require (! state.loaded && state.status.isNotEmpty() && state.warning);
        }
    }

    file.deleteFile();
    return 0;
}
