#pragma once

#include "archive/ArchiveStore.h"
#include "archive/EngineIntensities.h"
#include "processor/KalmorAudioProcessor.h"

#include <cstdlib>

/** Sets up the states the benchmark measures, which only the Keeper could otherwise reach. */
class KalmorProcessorBenchAccess
{
public:
    static void seedKeeper (KalmorAudioProcessor& p, juce::int64 seed) { p.keeper.getRandom().setSeed (seed); }
    static void seedScatter (KalmorAudioProcessor& p, juce::int64 seed) { p.chain.seedScatter (seed); }

    /** Makes the Fragment live as a restored session Fragment would be. */
    static void makeLive (KalmorAudioProcessor& p, const Fragment& live)
    {
        Remnant session;
        session.fragment = live;
        session.fragment.valid = true;

        const KalmorAudioProcessor::StateChange change (p);
        p.keeper.restoreSessionFragment (session);
    }
};

namespace kalmor::bench
{
/** The processor reads the per-user Archive when it is made: point it at an empty folder so
    a benchmark never touches a real user's files. */
inline void useScratchHome()
{
    static const juce::File home = []
    {
        auto folder = juce::File::createTempFile ("kalmor-bench-home");
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        return folder;
    }();
    juce::ignoreUnused (home);
}

/** An Archive of `count` Remnants in the per-user file, the same for every run: names with
    quotes and non-ASCII text, a few scars, favourites and vessels. */
inline void writeArchive (int count)
{
    RemnantList list;
    juce::Random random (1000);

    for (int i = 0; i < count; ++i)
    {
        Remnant remnant;

        for (int v = Fragment::erosionDrive; v < Fragment::numValues; ++v)
            remnant.fragment[v] = static_cast<float> (random.nextInt (101));

        computeEngineIntensities (remnant.fragment);
        remnant.fragment.valid = true;
        remnant.name = "Remnant " + juce::String (i) + juce::String::fromUTF8 (" \xe2\x80\x94 \"ash\"");
        remnant.date = juce::String (1 + i % 28) + " Mar 2026";
        remnant.time = juce::String (1 + i % 12) + ":" + juce::String (i % 60).paddedLeft ('0', 2) + ":" + juce::String ((i / 60) % 60).paddedLeft ('0', 2) + "pm";
        remnant.collection = i % 3 == 0 ? "VOCALS" : "DEFAULT";
        remnant.fate = i % 17 == 0 ? "SCARRED" : "";
        remnant.favourite = i % 5 == 0;
        list.push_back (remnant);
    }

    ArchiveStore().save (list);
}
} // namespace kalmor::bench
