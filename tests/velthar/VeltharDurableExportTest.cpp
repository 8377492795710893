#include "VeltharTestSupport.h"
#include "processor/KalmorAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace kalmor::test;

namespace
{
/** What fsync was called on while recording, and whether the watched file existed then. */
struct SyncRecord
{
    juce::String path;
    bool watchedExisted = false;
};

std::atomic<bool> recording { false };
std::mutex recordLock;
std::vector<SyncRecord> records;
std::string watchedPath;

juce::String pathOfDescriptor (int fd)
{
    char buffer[4096] = {};
    const auto link = "/proc/self/fd/" + std::to_string (fd);
    const auto length = ::readlink (link.c_str(), buffer, sizeof (buffer) - 1);
    return length > 0 ? juce::String::fromUTF8 (buffer, static_cast<int> (length)) : juce::String();
}
} // namespace

// Every fsync of this executable (ours and JUCE's, both linked in statically) passes through
// here on its way to the C library's, so a test sees what was made durable and in which order.
extern "C" int fsync (int fd)
{
    using Fsync = int (*) (int);
    static const auto real = reinterpret_cast<Fsync> (::dlsym (RTLD_NEXT, "fsync"));

    if (recording.load())
    {
        const std::lock_guard<std::mutex> lock (recordLock);
        records.push_back ({ pathOfDescriptor (fd), ::access (watchedPath.c_str(), F_OK) == 0 });
    }

    return real (fd);
}

TEST (VeltharExport, TheRenameIsMadeDurableWithItsFolder)
{
    KalmorAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    const auto source = testFolder().getChildFile ("source.wav");
    ASSERT_TRUE (writeFixture (source, 2, 44100.0, 4410));
    ASSERT_TRUE (processor.getVeltharPlayer().load (source));

    const auto folder = testFolder().getChildFile ("exports");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    for (const bool replacing : { false, true }) // a new file, then one replaced
    {
        const auto target = folder.getChildFile ("mix.wav");
        watchedPath = target.getFullPathName().toStdString();
        records.clear();

        recording.store (true);
        const auto error = processor.exportVelthar (target, 0);
        recording.store (false);
        ASSERT_EQ (error, "");

        // The audio reaches the disk in a file of its own, before the rename; the folder
        // after it, once it names the new file.
        ASSERT_GE (records.size(), 2u);
        const auto& last = records.back();
        EXPECT_EQ (last.path, folder.getFullPathName());
        EXPECT_TRUE (last.watchedExisted);

        const auto& audio = records[records.size() - 2];
        EXPECT_EQ (juce::File (audio.path).getParentDirectory(), folder);
        EXPECT_NE (audio.path, target.getFullPathName()); // the temporary file beside it
        EXPECT_EQ (audio.watchedExisted, replacing);
    }
}
