/*
 * Runs a processor through a list of changes and checks that the blocks after each one allocate
 * nothing.
 */
#include "RealTimeSteps.h"

#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

void expectBlocksAllocateNothing (juce::AudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const std::vector<RealTimeStep>& steps, int blocksPerStep)
{
    for (const auto& step : steps)
    {
        step.change();
        const kalmor::test::AllocationProbe probe;

        // The buffer is not refilled, so a block works on what the previous one left.
        for (int b = 0; b < blocksPerStep; ++b)
            p.processBlock (buffer, midi);

        EXPECT_EQ (probe.count(), 0) << step.name;
    }
}
