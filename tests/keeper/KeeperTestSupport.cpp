#include "KeeperTestSupport.h"

#include "archive/ArchiveStore.h"
#include "archive/ArchiveTree.h"
#include "archive/EngineIntensities.h"

#include <stdexcept>

namespace
{
std::unique_ptr<KalmorAudioProcessor> makeProcessorWithFreshArchive()
{
    // Each test starts from an empty Archive on disk.
    ArchiveStore().getFolder().deleteRecursively();
    return std::make_unique<KalmorAudioProcessor>();
}

ManualKeeperClock& installManualClock (KalmorAudioProcessor& p)
{
    auto clock = std::make_unique<ManualKeeperClock>();
    auto& ref = *clock;
    Access::setKeeperClock (p, std::move (clock));
    return ref;
}
} // namespace

namespace
{
juce::RangedAudioParameter& parameterWithId (KalmorAudioProcessor& p, const juce::String& id)
{
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id)
            return *ranged;

    throw std::runtime_error ("no parameter " + id.toStdString());
}

std::array<bool, 4> engineParameters (KalmorAudioProcessor& p, const char* suffix)
{
    const char* engines[] = { "erosion", "scatter", "veil", "mirror" };
    std::array<bool, 4> values {};

    for (size_t i = 0; i < 4; ++i)
        values[i] = parameterWithId (p, juce::String (engines[i]) + suffix).getValue() >= 0.5f;

    return values;
}
} // namespace

float hostMix (KalmorAudioProcessor& p)
{
    auto& parameter = parameterWithId (p, "globalMix");
    return parameter.convertFrom0to1 (parameter.getValue());
}

std::array<bool, 4> hostBypasses (KalmorAudioProcessor& p)
{
    return engineParameters (p, "Bypass");
}

std::array<bool, 4> hostSolos (KalmorAudioProcessor& p)
{
    return engineParameters (p, "Solo");
}

KeeperTest::KeeperTest()
    : processor (makeProcessorWithFreshArchive())
    , p (*processor)
    , clock (installManualClock (p))
{
    Access::keeperRandom (p).setSeed (20260317);
    p.onOfferResolved = [this] (bool preserved)
    { resolvedOutcomes.push_back (preserved); };
    p.onStateChanged = [this]
    { ++stateChangedCalls; };
}

Remnant KeeperTest::makeRemnant (int seed, float maxMix, const juce::String& fate)
{
    juce::Random random (seed);
    Remnant remnant;

    for (int v = Fragment::erosionDrive; v < Fragment::numValues; ++v)
        remnant.fragment[v] = static_cast<float> (random.nextInt (101));

    remnant.fragment[Fragment::mirrorMotion] = 0.0f;
    remnant.fragment[Fragment::mirrorCharacter] = 0.0f;
    computeEngineIntensities (remnant.fragment);
    remnant.fragment.valid = true;
    remnant.name = "Remnant " + juce::String (seed);
    remnant.date = juce::String (1 + seed % 28) + " Mar 2026";
    remnant.time = "7:05:" + juce::String (seed % 60).paddedLeft ('0', 2) + "pm";
    remnant.maxMix = maxMix;
    remnant.fate = fate;
    return remnant;
}

RemnantList& KeeperTest::addRemnants (int count)
{
    auto& list = Access::remnants (p);

    for (int i = 1; i <= count; ++i)
        list.push_back (makeRemnant (i));

    return list;
}

void KeeperTest::makeFreshFragmentLive (int seed)
{
    auto& live = Access::fragment (p);
    live = makeRemnant (seed).fragment;
    Access::offerable (p) = true;
    Access::fromArchive (p) = false;
    Access::currentRemnantIndex (p) = -1;
    Access::currentRemnantName (p) = {};
    Access::morphMode (p) = false;
    Access::morphFragmentActive (p) = false;
    Access::setGlobalMixCeiling (p, 100.0f);
    Access::setKeeperState (p, KeeperState::liminal);
}

void KeeperTest::makeMorphLive (int sourceIndex)
{
    const auto& source = Access::remnants (p).at (static_cast<size_t> (sourceIndex));
    auto& live = Access::fragment (p);
    live = makeRemnant (500 + sourceIndex).fragment;

    for (int v = 0; v < Fragment::numValues; ++v)
        live[v] = (live[v] + source.fragment[v]) * 0.5f;

    computeEngineIntensities (live);
    live.valid = true;

    Access::offerable (p) = true;
    Access::fromArchive (p) = false;
    Access::currentRemnantIndex (p) = sourceIndex;
    Access::currentRemnantName (p) = source.name;
    Access::morphMode (p) = true;
    Access::morphFragmentActive (p) = true;
    Access::morphFragmentAvailable (p) = true;
    Access::storedMorphFragment (p) = live;
    Access::setGlobalMixCeiling (p, source.maxMix);
    Access::setGlobalMix (p, juce::jmin (Access::globalMix (p), source.maxMix));
    Access::setKeeperState (p, KeeperState::liminal);
}

void KeeperTest::seedNextDecision (bool preserve)
{
    // A run of three lost offers would guarantee the next one whatever the draw.
    if (! preserve && Access::consecutiveLostOffers (p) > 2)
        Access::consecutiveLostOffers (p) = 0;

    for (juce::int64 seed = 1;; ++seed)
    {
        const float draw = juce::Random (seed).nextFloat();

        if (preserve ? draw < 0.05f : draw > 0.95f)
        {
            Access::keeperRandom (p).setSeed (seed);
            return;
        }
    }
}

bool KeeperTest::offerAndResolve()
{
    const auto before = resolvedOutcomes.size();
    p.offerFragment();
    clock.advanceBy (KalmorAudioProcessor::offerDecisionDelay);
    return resolvedOutcomes.size() > before && resolvedOutcomes.back();
}

bool KeeperTest::offerFreshAndResolve (bool preserve)
{
    makeFreshFragmentLive();
    seedNextDecision (preserve);
    return offerAndResolve();
}

bool KeeperTest::fractureRuns()
{
    const auto before = Access::fragment (p).values;
    p.fracture();
    return p.getKeeperState() == KeeperState::liminal && Access::offerable (p) && ! Access::fromArchive (p)
           && Access::fragment (p).values != before;
}

void KeeperTest::setMix (float mix)
{
    Access::setGlobalMix (p, mix);
    auto& parameter = parameterWithId (p, "globalMix");
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (mix));
}

void KeeperTest::expectArchiveFileMatchesList()
{
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (ArchiveStore().getArchiveFile().loadFileAsData (onDisk)) << "no Archive file";

    juce::MemoryOutputStream expected;
    createArchiveTree (Access::remnants (p)).writeToStream (expected);
    EXPECT_TRUE (onDisk == expected.getMemoryBlock()) << "the Archive file differs from the list in memory";
}
