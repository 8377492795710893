// Feeds arbitrary bytes to KalmorAudioProcessor::setStateInformation, as a host hands over
// a project's state chunk, in a fresh processor whose Archive lives in memory: the merge and
// its checks run as they would on disk, without a file written (and fsync'd) per input.
//
// Besides the sanitizers, two properties are checked, each a finding when broken:
// - whatever was restored, the state written afterwards is one whole stream that the
//   strict reader accepts;
// - restoring that written state again keeps the processor's state as it was.

#include "archive/StrictValueTreeReader.h"
#include "processor/KalmorAudioProcessor.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace juce
{
// JUCE's Linux message loop step; declared by its plug-in client, not by juce_events.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}

/** Once per run: a message manager on this thread, and HOME in a fresh folder, so no
    input ever touches a real user's Archive or settings. */
struct FuzzEnvironment
{
    FuzzEnvironment()
    {
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        static const std::string folder = home.getFullPathName().toStdString();
        std::atexit ([]
                     { std::filesystem::remove_all (folder); });
    }

    juce::File home { juce::File::createTempFile ("kalmor-state-fuzz") };
    juce::ScopedJuceInitialiser_GUI initialiser;
};

FuzzEnvironment& fuzzEnvironment()
{
    // Never destroyed: at exit JUCE's own statics may already be gone, and shutting it down
    // after them frees their memory twice. The process ends right after anyway.
    static auto* environment = new FuzzEnvironment();
    return *environment;
}

juce::MemoryBlock stateOf (KalmorAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& environment = fuzzEnvironment();

    // Each input starts from an empty Archive (a new in-memory store) and no settings file.
    // Restoring a state never writes one: the check is only a stat per input.
    if (const auto config = environment.home.getChildFile (".config"); config.exists())
        config.deleteRecursively();

    {
        KalmorAudioProcessor processor (KeeperClock::createMessageThreadClock(), ArchiveStore::inMemory());
        processor.setStateInformation (data, static_cast<int> (std::min<std::size_t> (size, INT_MAX)));

        const auto written = stateOf (processor);
        require (StrictValueTreeReader::read (written).isValid());

        processor.setStateInformation (written.getData(), static_cast<int> (written.getSize()));
        require (stateOf (processor) == written);
    }

    // No loop runs here, so what the processor posted to the message queue (its update and
    // timer messages) would pile up there from input to input. Delivered now, after the
    // processor is gone, they only free themselves.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }

    // Every name an input brings is pooled for good (JUCE sweeps the pool only every 30 s), so
    // the pool would keep growing from input to input: each lookup would search more names,
    // and an input that leaves more blocks allocated than it found makes libFuzzer run it
    // again under the leak checker. Only names nothing holds any more go.
    juce::StringPool::getGlobalPool().garbageCollect();

    return 0;
}
