#include "PinnedOutput.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kalmor::test
{
// Names the engine in the test's listing instead of printing the case's bytes.
void PrintTo (const PinnedEngine& engine, std::ostream* out)
{
    *out << engine.name;
}
} // namespace kalmor::test

namespace
{
using kalmor::test::PinnedEngine;

class PinnedOutput : public ::testing::TestWithParam<PinnedEngine>
{
};

std::string engineName (const ::testing::TestParamInfo<PinnedEngine>& engine)
{
    return engine.param.name;
}

INSTANTIATE_TEST_SUITE_P (Engines,
                          PinnedOutput,
                          ::testing::Values (kalmor::test::erosionPins(), kalmor::test::mirrorPins(), kalmor::test::scatterPins(), kalmor::test::veilPins()),
                          engineName);
} // namespace

TEST_P (PinnedOutput, OutputStaysPinnedToTheFixture)
{
    kalmor::test::expectMatchesFixture (GetParam().fixture, GetParam().run());
}

// Writes an engine's fixture from the current code. Regenerating it changes the sound the test
// accepts: run it only after a deliberate change of what the engine computes, never to make
// the test pass.
//   kalmor_tests_engines --gtest_also_run_disabled_tests --gtest_filter='*PinnedOutput.DISABLED_*/Scatter'
TEST_P (PinnedOutput, DISABLED_RegenerateFixture)
{
    EXPECT_TRUE (kalmor::test::writePrints (kalmor::test::fixturePath (GetParam().fixture), GetParam().heading, GetParam().run()));
}
