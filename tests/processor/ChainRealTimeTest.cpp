/*
 * Runs the processor through a list of state changes and checks that the audio blocks around them
 * allocate nothing, once with the sidechain bus disabled and once with it in stereo.
 */
#include "ProcessorTestSupport.h"
#include "RealTimeSteps.h"

#include <gtest/gtest.h>

using Access = KalmorProcessorTestAccess;

TEST (ChainRealTime, LiveBlocksDoNotAllocate)
{
    for (const bool withSidechain : { false, true })
    {
        SCOPED_TRACE (withSidechain ? "stereo sidechain" : "no sidechain");
        KalmorAudioProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        // The sidechain bus is listed even when disabled, because a layout must name as many buses
        // as the processor has.
        layout.inputBuses.add (withSidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.prepareToPlay (48000.0, 512);

        auto buffer = makeNoise (p.getTotalNumInputChannels(), 512, 1);
        juce::MidiBuffer midi;
        // Whatever only a first block does happens here, outside the measured steps.
        p.processBlock (buffer, midi);

        // The steps share one processor and build on each other: delta mode, for instance, comes
        // on with engine 2 muted and engine 3 soloed.
        const std::vector<RealTimeStep> steps = {
            { "idle", [] {} },
            { "liminal, start-up transition", [&p]
              { KeeperTestAccess::makeLive (Access::keeper (p), typicalFragment()); } },
            { "liminal", [] {} },
            { "muted", [&p]
              { p.setEngineMuted (2, true); } },
            { "soloed", [&p]
              { p.setEngineSolo (3, true); } },
            { "delta and its transition", [&p]
              { p.setDeltaMode (true); } },
            { "host edges and a mix change", [&p]
              {
                  setHostParameter (p, "fracture", 1.0f);
                  setHostParameter (p, "scatterSolo", 1.0f);
                  setHostParameter (p, "globalMix", 0.3f);
              } },
            { "new order and coefficients", [&p]
              { p.setEngineOrder ({ 3, 1, 2, 0 }); } },
            { "back to idle", [&p]
              { KeeperTestAccess::setState (Access::keeper (p), KeeperState::deciding); } },
        };

        expectBlocksAllocateNothing (p, buffer, midi, steps, 4);
    }
}
