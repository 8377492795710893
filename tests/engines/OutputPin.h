#pragma once

#include "EngineTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

/** Output pinning for the engines: a fixed run of an engine is reduced to every 97th output
    sample and each block's sum of squares per channel, written once as a text fixture and
    compared on every test run. It holds the sound still while the engines' code is made faster.

    Fixture format, one case per three lines:
        case <name>
        samples <value> <value> ...
        energies <value> <value> ...
    Lines starting with '#' are comments. */
namespace kalmor::test
{
/** Every this many samples one output sample is kept per channel. */
constexpr int pinnedSampleStride = 97;

/** Two builds of the same engine may differ by an ulp of tanh or sin: this much per sample. */
constexpr double pinnedSampleTolerance = 2.0e-5;

/** What a pinning run keeps of one case. */
struct PinnedOutput
{
    std::string name;
    std::vector<double> samples; // channel by channel, every pinnedSampleStride-th sample
    std::vector<double> energies; // channel by channel, each block's sum of squares
    std::vector<int> blockLengths; // channel by channel, the length of each energy's block; not stored
};

/** Runs `process (block, blockStart)` over `buffer` in uneven blocks (see processInUnevenBlocks)
    and keeps what the fixture holds. */
template <typename Process>
PinnedOutput pinOutput (const std::string& name, juce::AudioBuffer<float>& buffer, Process&& process)
{
    PinnedOutput pinned;
    pinned.name = name;
    const auto numChannels = static_cast<size_t> (buffer.getNumChannels());
    std::vector<std::vector<double>> energies (numChannels);
    std::vector<std::vector<int>> lengths (numChannels);
    int blockStart = 0;

    processInUnevenBlocks (buffer, [&] (juce::AudioBuffer<float>& block)
                           {
                               process (block, blockStart);

                               for (size_t c = 0; c < numChannels; ++c)
                               {
                                   const auto* samples = block.getReadPointer (static_cast<int> (c));
                                   auto sum = 0.0;

                                   for (int i = 0; i < block.getNumSamples(); ++i)
                                       sum += static_cast<double> (samples[i]) * static_cast<double> (samples[i]);

                                   energies[c].push_back (sum);
                                   lengths[c].push_back (block.getNumSamples());
                               }

                               blockStart += block.getNumSamples(); });

    for (size_t c = 0; c < numChannels; ++c)
    {
        const auto* samples = buffer.getReadPointer (static_cast<int> (c));

        for (int i = 0; i < buffer.getNumSamples(); i += pinnedSampleStride)
            pinned.samples.push_back (static_cast<double> (samples[i]));

        pinned.energies.insert (pinned.energies.end(), energies[c].begin(), energies[c].end());
        pinned.blockLengths.insert (pinned.blockLengths.end(), lengths[c].begin(), lengths[c].end());
    }

    return pinned;
}

/** Writes the cases as a fixture, under a comment saying what made it. */
inline bool writePinnedOutputs (const std::string& path, const std::string& comment, const std::vector<PinnedOutput>& cases)
{
    std::ofstream out (path);
    out << "# " << comment << "\n";

    const auto writeValues = [&out] (const char* label, const std::vector<double>& values)
    {
        out << label;
        char text[32];

        for (const auto value : values)
        {
            std::snprintf (text, sizeof (text), " %.9g", value);
            out << text;
        }

        out << "\n";
    };

    for (const auto& c : cases)
    {
        out << "case " << c.name << "\n";
        writeValues ("samples", c.samples);
        writeValues ("energies", c.energies);
    }

    return static_cast<bool> (out);
}

/** Reads a fixture written by writePinnedOutputs; an unreadable file gives no cases. */
inline std::vector<PinnedOutput> readPinnedOutputs (const std::string& path)
{
    std::vector<PinnedOutput> cases;
    std::ifstream in (path);
    std::string line;

    while (std::getline (in, line))
    {
        std::istringstream words (line);
        std::string label;
        words >> label;

        if (label == "case")
        {
            cases.emplace_back();
            words >> cases.back().name;
        }
        else if (! cases.empty() && (label == "samples" || label == "energies"))
        {
            auto& values = label == "samples" ? cases.back().samples : cases.back().energies;

            for (double value; words >> value;)
                values.push_back (value);
        }
    }

    return cases;
}

/** Compares a run with its fixture: samples within pinnedSampleTolerance, and each block's sum of
    squares within what that tolerance allows over its block. For n samples differing by at most
    t, |Σa² − Σb²| = |Σ(a − b)(a + b)| ≤ t·√n · (2√(Σb²) + t·√n); a little more is granted for
    the rounding of the fixture's nine digits. */
inline ::testing::AssertionResult matchesPinned (const PinnedOutput& actual, const PinnedOutput& expected)
{
    if (actual.samples.size() != expected.samples.size() || actual.energies.size() != expected.energies.size()
        || actual.energies.size() != actual.blockLengths.size())
        return ::testing::AssertionFailure() << actual.name << ": " << actual.samples.size() << " samples and " << actual.energies.size()
                                             << " block energies, the fixture has " << expected.samples.size() << " and "
                                             << expected.energies.size();

    for (size_t i = 0; i < actual.samples.size(); ++i)
        if (! (std::abs (actual.samples[i] - expected.samples[i]) <= pinnedSampleTolerance))
            return ::testing::AssertionFailure() << actual.name << ": kept sample " << i << " is " << actual.samples[i] << ", the fixture has "
                                                 << expected.samples[i];

    for (size_t i = 0; i < actual.energies.size(); ++i)
    {
        const auto spread = pinnedSampleTolerance * std::sqrt (static_cast<double> (actual.blockLengths[i]));
        const auto allowed = spread * (2.0 * std::sqrt (expected.energies[i]) + spread) + 1.0e-8 * expected.energies[i];

        if (! (std::abs (actual.energies[i] - expected.energies[i]) <= allowed))
            return ::testing::AssertionFailure() << actual.name << ": block energy " << i << " is " << actual.energies[i] << ", the fixture has "
                                                 << expected.energies[i] << " (allowed ±" << allowed << ")";
    }

    return ::testing::AssertionSuccess();
}

/** Checks every case against the fixture at `path`, matched by name. */
inline void expectMatchesFixture (const std::string& path, const std::vector<PinnedOutput>& cases)
{
    const auto fixture = readPinnedOutputs (path);
    ASSERT_EQ (fixture.size(), cases.size()) << "fixture " << path;

    for (size_t i = 0; i < cases.size(); ++i)
    {
        ASSERT_EQ (fixture[i].name, cases[i].name);
        EXPECT_TRUE (matchesPinned (cases[i], fixture[i]));
    }
}
} // namespace kalmor::test
