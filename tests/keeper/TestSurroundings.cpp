/*
 * Lets a Keeper run against plain fields: each change runs at once, and the Archive save it may
 * have asked for is written before control returns.
 */
#include "TestSurroundings.h"

#include "archive/SafeClamp.h"

void TestSurroundings::finishChange()
{
    if (keeper == nullptr)
        return;

    if (const auto snapshot = keeper->takeArchiveSaveSnapshot())
        keeper->finishArchiveSave (*snapshot, keeper->writeArchive (*snapshot));
}

void TestSurroundings::runStateChange (const std::function<void()>& change)
{
    change();
    finishChange();
}

void TestSurroundings::muteEngine (int index, bool muted, bool storeInRemnant)
{
    if (index < 0 || index >= numEngines)
        return;

    mutes[static_cast<size_t> (index)] = muted;

    if (storeInRemnant && keeper != nullptr)
        keeper->storeMutesInCurrentRemnant (index, mutes);
}

void TestSurroundings::useMix (float newMix)
{
    // With a ceiling of 60, a newMix of 80 leaves both mixes at 60; keepMixInRange leaves hostMix
    // alone.
    globalMix = kalmor::clampNaNSafe (newMix, 0.0f, kalmor::clampPercent (ceiling));
    hostMix = globalMix;
}

void TestSurroundings::keepMixInRange()
{
    globalMix = kalmor::clampPercent (globalMix);
}
