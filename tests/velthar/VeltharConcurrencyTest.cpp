/*
 * Runs a player from two threads at once and checks what comes out of its audio blocks. The first
 * test loads, starts, stops and clears files while an audio thread processes blocks, and looks for
 * samples no source could have given. The second swaps the roles: the test thread runs the blocks
 * while a helper reads the state and repeats transport calls, which must not silence a block.
 * Atomic flags end the helper threads, which are joined before the results are checked.
 */
#include "VeltharTestSupport.h"
#include "velthar/VeltharPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace kalmor::test;

TEST (VeltharConcurrency, TransportAndLoadsRaceTheAudioThread)
{
    const auto folder = testFolder();
    const auto mono = folder.getChildFile ("mono.wav");
    const auto stereo = folder.getChildFile ("stereo.flac");
    // The files differ in channel count, rate and length, so swapping them changes all three under
    // the audio thread.
    ASSERT_TRUE (writeFixture (mono, 1, 48000.0, 3000));
    ASSERT_TRUE (writeFixture (stereo, 2, 44100.0, 5000));

    std::atomic<int> notices { 0 };
    VeltharPlayer player (true, [&notices]
                          { notices.fetch_add (1, std::memory_order_relaxed); });
    player.prepare (44100.0);

    std::atomic<bool> running { true };
    std::atomic<int> badSamples { 0 };
    std::atomic<int> blocks { 0 };

    // The audio thread: what it hears is the live input (0.25), silence, or a file's samples
    // (within ±0.5), never anything else, whatever the message thread does meanwhile.
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> block (4, 256);

                           while (running.load())
                           {
                               for (int c = 0; c < 4; ++c)
                                   juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.25f, 256);

                               player.processBlock (block);

                               for (int c = 0; c < 4; ++c)
                                   for (int i = 0; i < 256; ++i)
                                       if (const float s = block.getSample (c, i); ! std::isfinite (s) || std::abs (s) > 0.5f)
                                           badSamples.fetch_add (1);

                               blocks.fetch_add (1);
                           } });

    for (int round = 0; round < 200; ++round)
    {
        player.load (round % 2 == 0 ? mono : stereo);
        player.play();
        player.setLooping (round % 3 != 0);
        player.getState();

        // Round 1 leaves the stereo file playing into the next load, while round 35 stops and
        // clears it first.
        if (round % 5 == 0)
            player.stop();

        if (round % 7 == 0)
            player.clear();
    }

    // The rounds may finish before the audio thread has run much, so wait for 100 blocks;
    // otherwise the sample check could pass on nothing.
    while (blocks.load() < 100)
        std::this_thread::yield();

    running.store (false);
    audio.join();

    EXPECT_EQ (badSamples.load(), 0);
    EXPECT_GT (notices.load(), 0);
}

TEST (VeltharConcurrency, StateReadsAndTransportCallsNeverCostABlock)
{
    const auto file = testFolder().getChildFile ("sounding.wav");
    ASSERT_TRUE (writeFixture (file, 2, 44100.0, 22050));

    VeltharPlayer player (true, {});
    player.prepare (44100.0);
    ASSERT_TRUE (player.load (file));
    player.play();

    // The message thread reads the state for every push and repeats calls that leave the
    // file playing; the audio thread runs blocks as fast as it can.
    std::atomic<bool> running { true };
    std::thread message ([&]
                         {
                             for (int i = 0; running.load(); ++i)
                             {
                                 EXPECT_TRUE (player.getState().playing);

                                 if (i % 16 == 0)
                                 {
                                     player.setLooping (true);
                                     player.play();
                                 }
                             } });

    juce::AudioBuffer<float> block (2, 64);
    int silentBlocks = 0;
    constexpr int blocks = 20000;

    // 20000 blocks of 64 frames are 1,280,000 frames, about 58 times the file's 22050, so the file
    // has to loop for the blocks to stay sounding.
    for (int b = 0; b < blocks; ++b)
    {
        block.clear();
        player.processBlock (block);

        // The block was cleared before the call, so a peak of exactly zero means the player left
        // it silent.
        if (block.getMagnitude (0, 0, 64) == 0.0f)
            ++silentBlocks;
    }

    running.store (false);
    message.join();

    EXPECT_EQ (silentBlocks, 0);
    EXPECT_TRUE (player.getState().playing);
}
