#pragma once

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
} // namespace kalmor::bench
