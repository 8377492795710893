#include "VeltharTestSupport.h"
#include "processor/ProcessorTestSupport.h"
#include "processor/RealTimeSteps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kalmor::test;
using Access = KalmorProcessorTestAccess;

namespace
{
/** A Velthar processor with a stereo sidechain, prepared as a host would. */
void prepareWithSidechain (KalmorAudioProcessor& p, int blockSize)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (44100.0, blockSize);
}
} // namespace

TEST (VeltharProcessor, TheFileReplacesTheInputAndSilencesTheSidechain)
{
    KalmorAudioProcessor p;
    ASSERT_TRUE (p.isVelthar());
    prepareWithSidechain (p, 256);
    ASSERT_EQ (p.getTotalNumInputChannels(), 4);

    const auto file = testFolder().getChildFile ("tone.wav");
    ASSERT_TRUE (writeFixture (file, 2, 44100.0, 4410, 24));
    auto& player = p.getVeltharPlayer();
    juce::MidiBuffer midi;

    // Nothing loaded: the idle processor passes the live input, sidechain included.
    auto block = makeNoise (4, 256, 3);
    const auto input = block;
    p.processBlock (block, midi);

    for (int c = 0; c < 4; ++c)
        EXPECT_EQ (block.getSample (c, 100), input.getSample (c, 100));

    // Loaded and stopped: nothing of the live input on any channel.
    ASSERT_TRUE (player.load (file));
    block = input;
    p.processBlock (block, midi);

    for (int c = 0; c < 4; ++c)
        EXPECT_EQ (block.getMagnitude (c, 0, 256), 0.0f) << "channel " << c;

    // Playing through the idle Keeper: the file itself.
    player.play();
    block = input;
    p.processBlock (block, midi);
    EXPECT_NEAR (block.getSample (0, 100), fixtureSample (0, 100), 1.0e-6f);
    EXPECT_NEAR (block.getSample (1, 100), fixtureSample (1, 100), 1.0e-6f);

    // With a live Fragment the sidechain Mirror ducks with is silent, and the output sounds.
    KeeperTestAccess::makeLive (Access::keeper (p), typicalFragment());

    for (int i = 0; i < 8; ++i)
    {
        block = input;
        p.processBlock (block, midi);
        EXPECT_EQ (block.getMagnitude (2, 0, 256), 0.0f);
        EXPECT_EQ (block.getMagnitude (3, 0, 256), 0.0f);
    }

    EXPECT_GT (block.getRMSLevel (0, 0, 256), 0.01f);
}

TEST (VeltharProcessor, PlayingLoopingAndStoppingBlocksDoNotAllocate)
{
    KalmorAudioProcessor p;
    prepareWithSidechain (p, 512);
    const auto file = testFolder().getChildFile ("loop.wav");
    ASSERT_TRUE (writeFixture (file, 2, 48000.0, 1500)); // wraps or ends inside a few blocks

    auto& player = p.getVeltharPlayer();
    ASSERT_TRUE (player.load (file));
    KeeperTestAccess::makeLive (Access::keeper (p), typicalFragment());

    auto buffer = makeNoise (4, 512, 1);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    const std::vector<RealTimeStep> steps = {
        { "loaded and stopped", [] {} },
        { "playing and looping", [&player]
          {
              player.setLooping (true);
              player.play();
          } },
        { "playing to the end without looping", [&player]
          { player.setLooping (false); } },
        { "playing again, then stopped", [&player]
          { player.play(); } },
        { "stopped by the user", [&player]
          { player.stop(); } },
        { "idle Keeper while playing", [&p, &player]
          {
              player.play();
              KeeperTestAccess::setState (Access::keeper (p), KeeperState::idle);
          } },
        { "cleared", [&player]
          { player.clear(); } },
    };

    expectBlocksAllocateNothing (p, buffer, midi, steps, 8);

    EXPECT_FALSE (player.getState().loaded);
}

TEST (VeltharProcessor, StatePushesNeverSilenceABlockPlayedAtRealTimePace)
{
    KalmorAudioProcessor p;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    p.prepareToPlay (rate, blockSize);

    // A sound in every stretch of the file: no block of it is silent by itself.
    const auto file = testFolder().getChildFile ("sounding.wav");
    ASSERT_TRUE (writeFixture (file, 2, rate, 24000));
    auto& player = p.getVeltharPlayer();
    ASSERT_TRUE (player.load (file));
    player.setLooping (true);
    player.play();

    // What the editor's timer does, as often as it can: a state push reads the player.
    std::atomic<bool> running { true };
    std::atomic<int> pushes { 0 };
    std::thread pusher ([&]
                        {
                            while (running.load())
                            {
                                const auto snapshot = uiState (p);
                                EXPECT_TRUE (snapshot.player.playing);
                                pushes.fetch_add (1);
                            } });

    // Two seconds of blocks, each started when a device would ask for it.
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (blockSize / rate));
    auto due = std::chrono::steady_clock::now();
    juce::MidiBuffer midi;
    int silentBlocks = 0;
    constexpr int blocks = 375;

    for (int b = 0; b < blocks; ++b)
    {
        auto block = makeNoise (2, blockSize, b);
        p.processBlock (block, midi);

        // The idle Keeper passes the file through: silence is a block the file never reached.
        if (block.getMagnitude (0, 0, blockSize) == 0.0f || block.getMagnitude (1, 0, blockSize) == 0.0f)
            ++silentBlocks;

        due += period;
        std::this_thread::sleep_until (due);
    }

    running.store (false);
    pusher.join();

    EXPECT_EQ (silentBlocks, 0);
    EXPECT_GT (pushes.load(), blocks); // the pushes really ran alongside the blocks
}
