#pragma once

#include "keeper/Keeper.h"

#include <vector>

/** What lies around a Keeper under test: plain mutes, order and mix, with the mix limited
    to the ceiling as the processor limits it, and a record of every report. It knows no
    solos and no host: the processor's tests cover how it relays the Keeper's changes. */
class TestSurroundings : public Keeper::Surroundings
{
public:
    /** The Keeper whose Remnant learns a stored mute; set once the Keeper exists. */
    Keeper* keeper = nullptr;

    std::array<bool, numEngines> mutes {};
    EngineOrder order = defaultEngineOrder;
    float ceiling = 100.0f;
    float globalMix = 100.0f;
    float hostMix = 100.0f; // what the host was last told
    bool mutePersistence = true;
    bool orderLock = true;

    int fragmentChanges = 0;
    int uiRefreshes = 0;
    int stateChangedReports = 0;
    std::vector<bool> resolvedOutcomes;

    /** Writes the Archive if the change asked for a save, as the processor does once its
        lock is released. */
    void finishChange();

    void runStateChange (const std::function<void()>& change) override;
    std::array<bool, numEngines> engineMutes() const override { return mutes; }
    void muteEngine (int index, bool muted, bool storeInRemnant) override;
    EngineOrder currentEngineOrder() const override { return order; }
    void useEngineOrder (const EngineOrder& newOrder) override { order = newOrder; }
    float mixCeiling() const override { return ceiling; }
    void useMixCeiling (float newCeiling) override { ceiling = newCeiling; }
    float mix() const override { return globalMix; }
    void useMix (float newMix) override;
    void keepMixInRange() override;
    bool mutesPersist() const override { return mutePersistence; }
    bool orderLocked() const override { return orderLock; }
    void fragmentChanged() override { ++fragmentChanges; }
    void noteUiRefresh() override { ++uiRefreshes; }
    void noteStateChanged() override { ++stateChangedReports; }
    void noteOfferResolved (bool preserved) override { resolvedOutcomes.push_back (preserved); }
};
