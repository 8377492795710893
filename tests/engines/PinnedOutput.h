#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

/** A compact fingerprint of an engine's output, kept as text under tests/fixtures, so that a
    change in the engine's code that changes what it computes shows up as a failing test.

    Per channel: every 97th sample, and the sum of squares of every 512-sample stretch (which
    catches a change between the kept samples). Samples are compared with an absolute
    tolerance of 2e-5, room for a tanh or sin approximation that differs by an ulp or so.
*/
namespace kalmor::test
{
struct ChannelPrint
{
    std::vector<double> samples;
    std::vector<double> energies;
};

using OutputPrint = std::vector<ChannelPrint>;
using PrintTable = std::map<std::string, OutputPrint>;

constexpr int printSampleStride = 97;
constexpr int printEnergyLength = 512;
constexpr double printSampleTolerance = 2.0e-5;

inline OutputPrint makePrint (const juce::AudioBuffer<float>& buffer)
{
    OutputPrint print (static_cast<size_t> (buffer.getNumChannels()));

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto& channel = print[static_cast<size_t> (c)];
        const auto* samples = buffer.getReadPointer (c);

        for (int i = 0; i < buffer.getNumSamples(); i += printSampleStride)
            channel.samples.push_back (static_cast<double> (samples[i]));

        for (int start = 0; start < buffer.getNumSamples(); start += printEnergyLength)
        {
            const auto end = std::min (start + printEnergyLength, buffer.getNumSamples());
            auto sum = 0.0;

            for (int i = start; i < end; ++i)
                sum += static_cast<double> (samples[i]) * static_cast<double> (samples[i]);

            channel.energies.push_back (sum);
        }
    }

    return print;
}

/** Writes the table as text: a "case <name> <channels>" line, then one "samples" and one
    "energies" line per channel. */
inline bool writePrints (const std::string& path, const std::string& heading, const PrintTable& table)
{
    std::ofstream out (path);
    out << "# " << heading << "\n";

    const auto writeRow = [&out] (const char* label, size_t channel, const std::vector<double>& values)
    {
        out << label << ' ' << channel << ' ' << values.size();
        char text[32];

        for (const auto v : values)
        {
            std::snprintf (text, sizeof (text), " %.7g", v);
            out << text;
        }

        out << '\n';
    };

    for (const auto& [name, print] : table)
    {
        out << "case " << name << ' ' << print.size() << '\n';

        for (size_t c = 0; c < print.size(); ++c)
        {
            writeRow ("samples", c, print[c].samples);
            writeRow ("energies", c, print[c].energies);
        }
    }

    return static_cast<bool> (out);
}

/** Reads a table written by writePrints; an unreadable or malformed file gives an empty table. */
inline PrintTable readPrints (const std::string& path)
{
    std::ifstream in (path);
    PrintTable table;
    OutputPrint* current = nullptr;
    std::string line;

    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;

        std::istringstream fields (line);
        std::string label;
        fields >> label;

        if (label == "case")
        {
            std::string name;
            size_t channels = 0;
            fields >> name >> channels;
            current = &table[name];
            current->assign (channels, {});
            continue;
        }

        size_t channel = 0;
        size_t count = 0;
        fields >> channel >> count;

        if (current == nullptr || channel >= current->size() || ! (label == "samples" || label == "energies"))
            return {};

        auto& values = label == "samples" ? (*current)[channel].samples : (*current)[channel].energies;
        values.resize (count);

        for (auto& v : values)
            fields >> v;

        if (! fields)
            return {};
    }

    return table;
}

/** Expects `actual` to match the golden print within the sample tolerance. An energy's
    tolerance follows from the same bound: for n samples each off by at most e, a sum of
    squares moves by at most 2e · sqrt (n · sum) + n · e². */
inline void expectMatchesPrint (const OutputPrint& expected, const OutputPrint& actual, const std::string& name)
{
    ASSERT_EQ (expected.size(), actual.size()) << name;

    for (size_t c = 0; c < expected.size(); ++c)
    {
        const auto& e = expected[c];
        const auto& a = actual[c];
        ASSERT_EQ (e.samples.size(), a.samples.size()) << name << ", channel " << c;
        ASSERT_EQ (e.energies.size(), a.energies.size()) << name << ", channel " << c;

        auto failures = 0;

        for (size_t i = 0; i < e.samples.size() && failures < 5; ++i)
            if (! (std::abs (a.samples[i] - e.samples[i]) <= printSampleTolerance))
            {
                ++failures;
                ADD_FAILURE() << name << ", channel " << c << ": sample " << i * printSampleStride
                              << " is " << a.samples[i] << ", pinned " << e.samples[i];
            }

        for (size_t i = 0; i < e.energies.size() && failures < 5; ++i)
        {
            const auto n = static_cast<double> (printEnergyLength);
            const auto tolerance = 2.0 * printSampleTolerance * std::sqrt (n * std::max (e.energies[i], a.energies[i]))
                                   + n * printSampleTolerance * printSampleTolerance;

            if (! (std::abs (a.energies[i] - e.energies[i]) <= tolerance))
            {
                ++failures;
                ADD_FAILURE() << name << ", channel " << c << ": energy of samples from " << i * static_cast<size_t> (printEnergyLength)
                              << " is " << a.energies[i] << ", pinned " << e.energies[i];
            }
        }
    }
}

/** The prints of every case of a table, each case run on a fresh engine in stereo and in
    mono and named "<case>-stereo" and "<case>-mono"; `run (aCase, numChannels)` gives the
    processed audio. */
template <typename Case, size_t numCases, typename Run>
PrintTable printEveryCase (const Case (&cases)[numCases], Run&& run)
{
    PrintTable table;

    for (const auto& c : cases)
        for (const int numChannels : { 2, 1 })
            table[std::string (c.name) + (numChannels == 2 ? "-stereo" : "-mono")] = makePrint (run (c, numChannels));

    return table;
}

/** An engine whose output is pinned: the fixture that holds it and the cases that make it. */
struct PinnedEngine
{
    const char* name;
    const char* fixture; // a file under tests/fixtures
    const char* heading; // the fixture's first line
    PrintTable (*run)(); // the prints of every case, from the engine as it is
};

// Each engine's cases live beside its other tests.
PinnedEngine erosionPins();
PinnedEngine mirrorPins();
PinnedEngine scatterPins();
PinnedEngine veilPins();

inline std::string fixturePath (const std::string& fileName)
{
    return std::string (KALMOR_FIXTURES_DIR) + "/" + fileName;
}

/** Expects every case of `actual` to match the fixture's case of the same name, and the
    fixture to hold no other cases. */
inline void expectMatchesFixture (const std::string& fileName, const PrintTable& actual)
{
    const auto golden = readPrints (fixturePath (fileName));
    ASSERT_EQ (golden.size(), actual.size()) << "missing or unreadable fixture " << fileName;

    for (const auto& [name, print] : actual)
    {
        const auto found = golden.find (name);
        ASSERT_NE (found, golden.end()) << name;
        expectMatchesPrint (found->second, print, name);
    }
}
} // namespace kalmor::test
