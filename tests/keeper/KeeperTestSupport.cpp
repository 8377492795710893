/*
 * Puts the Keeper into a chosen state and carries offers and Fractures through without real
 * waiting. The helpers write the Keeper's private fields through KeeperTestAccess and set the
 * matching ceiling in world, so that both sides agree before the tested operation runs. An offer
 * is made, its saves are written through world, and the manual clock is moved on by the decision
 * delay. Files go to a temporary folder that lives as long as the fixture.
 */
#include "KeeperTestSupport.h"

#include "archive/ArchiveTestHelpers.h"
#include "archive/ArchiveTree.h"
#include "archive/EngineIntensities.h"

namespace
{
juce::File makeArchiveFolder()
{
    // This only picks an unused name; the folder exists once createDirectory() has run.
    auto folder = juce::File::createTempFile ("kalmor-keeper");
    folder.createDirectory();
    return folder;
}
} // namespace

// Relies on the members' declaration order: the clock reference is bound before the holder is
// moved into the Keeper, and it stays valid because the move passes on the pointer, not the
// object.
KeeperTest::KeeperTest()
    : folder (makeArchiveFolder())
    , clockHolder (std::make_unique<ManualKeeperClock>())
    , clock (*clockHolder)
    , keeper (world, std::move (clockHolder), ArchiveStore (folder))
{
    world.keeper = &keeper;
    keeper.getRandom().setSeed (20260317);
}

KeeperTest::~KeeperTest()
{
    // The Keeper is destroyed only after this body, so it is shut down before its folder
    // disappears.
    keeper.shutdown();
    folder.deleteRecursively();
}

Remnant KeeperTest::makeRemnant (int seed, float maxMix, const juce::String& fate)
{
    return kalmor::test::makeSeededRemnant (seed, maxMix, fate);
}

RemnantList& KeeperTest::addRemnants (int count)
{
    auto& list = remnants();

    for (int i = 1; i <= count; ++i)
        list.push_back (makeRemnant (i));

    return list;
}

void KeeperTest::makeFreshFragmentLive (int seed)
{
    liveFragment() = makeRemnant (seed).fragment;
    KeeperTestAccess::offerable (keeper) = true;
    KeeperTestAccess::fromArchive (keeper) = false;
    KeeperTestAccess::currentRemnantIndex (keeper) = -1;
    KeeperTestAccess::currentRemnantName (keeper) = {};
    KeeperTestAccess::morph (keeper).mode = false;
    KeeperTestAccess::morph (keeper).active = false;
    world.ceiling = 100.0f;
    KeeperTestAccess::setState (keeper, KeeperState::liminal);
}

void KeeperTest::makeMorphLive (int sourceIndex)
{
    const auto& source = remnants().at (static_cast<size_t> (sourceIndex));
    auto& live = liveFragment();
    live = makeRemnant (500 + sourceIndex).fragment;

    for (int v = 0; v < Fragment::numValues; ++v)
        live[v] = (live[v] + source.fragment[v]) * 0.5f;

    // The averaging changed the values, so the intensities computed for the drawn Fragment no
    // longer fit.
    computeEngineIntensities (live);
    live.valid = true;

    KeeperTestAccess::offerable (keeper) = true;
    KeeperTestAccess::fromArchive (keeper) = false;
    KeeperTestAccess::currentRemnantIndex (keeper) = sourceIndex;
    KeeperTestAccess::currentRemnantName (keeper) = source.name;
    auto& morph = KeeperTestAccess::morph (keeper);
    morph.mode = true;
    morph.active = true;
    morph.available = true;
    morph.stored = live;
    world.ceiling = source.maxMix;
    // Only lowers the mix: 100 becomes 70 under a ceiling of 70, while 20 stays 20.
    world.globalMix = juce::jmin (world.globalMix, source.maxMix);
    KeeperTestAccess::setState (keeper, KeeperState::liminal);
}

void KeeperTest::seedNextDecision (bool preserve)
{
    // A run of three lost offers would guarantee the next one whatever the draw.
    if (! preserve && keeper.getLostOffers() > 2)
        KeeperTestAccess::lostOffers (keeper) = 0;

    // About one seed in twenty fits, so the search is short. The result holds only if nothing else
    // draws from the Keeper's generator before the decision.
    for (juce::int64 seed = 1;; ++seed)
    {
        const float draw = juce::Random (seed).nextFloat();

        if (preserve ? draw < 0.05f : draw > 0.95f)
        {
            keeper.getRandom().setSeed (seed);
            return;
        }
    }
}

bool KeeperTest::offerAndResolve()
{
    // Compared afterwards, so that an earlier offer's outcome is not taken for this one's.
    const auto before = world.resolvedOutcomes.size();
    keeper.offerFragment();
    finishChange();
    clock.advanceBy (Keeper::offerDecisionDelay);
    return world.resolvedOutcomes.size() > before && world.resolvedOutcomes.back();
}

bool KeeperTest::offerFreshAndResolve (bool preserve)
{
    makeFreshFragmentLive();
    seedNextDecision (preserve);
    return offerAndResolve();
}

bool KeeperTest::fractureRuns()
{
    const auto before = keeper.getFragment().values;
    keeper.fracture();
    finishChange();
    return keeper.getState() == KeeperState::liminal && keeper.isOfferable() && ! keeper.isFromArchive()
           && keeper.getFragment().values != before;
}

void KeeperTest::setMix (float mix)
{
    world.globalMix = mix;
    world.hostMix = mix;
}

juce::File KeeperTest::archiveFileAfterSaves()
{
    finishChange();
    return keeper.getArchiveStore().getArchiveFile();
}

void KeeperTest::expectArchiveFileMatchesList()
{
    juce::MemoryBlock onDisk;
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE (archiveFileAfterSaves().loadFileAsData (onDisk)) << "no Archive file";

    juce::MemoryOutputStream expected;
    createArchiveTree (keeper.getRemnants()).writeToStream (expected);
    EXPECT_TRUE (onDisk == expected.getMemoryBlock()) << "the Archive file differs from the list in memory";
}
