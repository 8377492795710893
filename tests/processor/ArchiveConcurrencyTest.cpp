#include "ProcessorTestSupport.h"
#include "archive/ArchiveStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Built with -DKALMOR_SANITIZE=thread, this is where ThreadSanitizer looks at the Archive
// writer's thread: its saves race the message thread's edits and result deliveries, the audio
// thread's blocks, and a second instance saving the same file.
TEST (ArchiveConcurrency, SavesOffTheMessageThreadRaceEditsBlocksAndAnotherInstance)
{
    constexpr int count = 5;
    RemnantList start;

    for (int i = 0; i < count; ++i)
        start.push_back (distinctRemnant ("R" + juce::String (i), i + 1));

    ASSERT_TRUE (ArchiveStore().save (start));
    KalmorAudioProcessor a, b;
    a.prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
                       {
                           auto buffer = makeNoise (2, 256, 3);
                           juce::MidiBuffer midi;

                           while (! stop.load())
                           {
                               auto block = buffer;
                               a.processBlock (block, midi);
                               ++blocks;
                           } });

    // The edits below race the audio thread's blocks only once it runs: on a loaded machine
    // its first block can come late.
    while (blocks.load() == 0)
        std::this_thread::yield();

    for (int i = 0; i < 400; ++i)
    {
        a.renameRemnant (i % count, "A" + juce::String (i));
        b.setRemnantFavourite ((i + 2) % count, i % 2 == 0);

        if (i % 40 == 0)
            a.setRemnantCollection (i % count, "PADS");

        // b's timer: a retry, or a refresh that reads what a saved.
        if (i % 25 == 0)
            KalmorProcessorTestAccess::retryArchiveSave (b);

        // The writers' results come back through the message queue.
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }

        juce::ignoreUnused (uiState (a).archiveWarning, b.getArchiveWarning(), a.takeUiSnapshot (true).remnants.size());
    }

    stop = true;
    audio.join();
    a.waitForArchiveSaves();
    b.waitForArchiveSaves();

    EXPECT_EQ (a.getArchiveWarning(), "");
    EXPECT_EQ (b.getArchiveWarning(), "");

    const auto onDisk = ArchiveStore::readArchiveFile (ArchiveStore().getArchiveFile());
    ASSERT_TRUE (onDisk.has_value());
    EXPECT_EQ (onDisk->remnants.size(), static_cast<size_t> (count)) << "edits merge; nothing is added or lost";
}
