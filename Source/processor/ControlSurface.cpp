/*
 * Keeps mutes, solos, engine order and mix consistent. A solo acts through the mutes: applySolos
 * overwrites them and holds the earlier ones in savedMutes, forgetSolos drops that copy, and
 * holdSoloMutes writes the solo's mutes again if they were changed meanwhile. The ceiling is
 * applied only when a mix goes through setMixWithinCeiling, so lowering it later leaves the stored
 * mix unchanged.
 */
#include "ControlSurface.h"

#include "archive/SafeClamp.h"

#include <algorithm>

namespace
{
bool anySet (const ControlSurface::Flags& flags) noexcept
{
    return std::find (flags.begin(), flags.end(), true) != flags.end();
}
} // namespace

ControlSurface::Flags ControlSurface::getMutes() const noexcept
{
    Flags mutes {};

    for (size_t i = 0; i < mutes.size(); ++i)
        mutes[i] = isMuted (i);

    return mutes;
}

ControlSurface::Flags ControlSurface::getMutesToKeep() const noexcept
{
    return isAnySoloActive() && savedMutesValid ? savedMutes : getMutes();
}

bool ControlSurface::isAnySoloActive() const noexcept
{
    return anySet (solos);
}

int ControlSurface::getSoloIndex() const noexcept
{
    int index = -1;

    for (int i = 0; i < numEngines; ++i)
    {
        if (! solos[static_cast<size_t> (i)])
            continue;

        // A second soloed engine makes the answer ambiguous: flags {true, false, true, false} give
        // -1, not 0.
        if (index >= 0)
            return -1;

        index = i;
    }

    return index;
}

void ControlSurface::applySolos (const Flags& flags) noexcept
{
    const bool anyBefore = anySet (solos);

    if (anySet (flags))
    {
        // Going from one solo set to another keeps the mutes saved before the first.
        if (! anyBefore)
        {
            // The copy must be taken before the loop below overwrites the mutes.
            savedMutes = getMutes();
            savedMutesValid = true;
        }

        for (size_t i = 0; i < numEngines; ++i)
        {
            solos[i] = flags[i];
            setMuted (i, ! flags[i]);
        }
    }
    else
    {
        // With no solo standing, empty flags leave the mutes untouched.
        if (anyBefore && savedMutesValid)
            for (size_t i = 0; i < numEngines; ++i)
                setMuted (i, savedMutes[i]);

        forgetSolos();
    }
}

void ControlSurface::forgetSolos() noexcept
{
    solos = {};
    savedMutesValid = false;
}

bool ControlSurface::holdSoloMutes() noexcept
{
    if (! isAnySoloActive())
        return false;

    bool changed = false;

    // changeMuted stands left of the || so that short-circuiting cannot skip the engines after the
    // first change.
    for (size_t i = 0; i < numEngines; ++i)
        changed = changeMuted (i, ! solos[i]) || changed;

    return changed;
}

EngineOrder ControlSurface::getOrder() const noexcept
{
    EngineOrder current {};

    for (size_t i = 0; i < current.size(); ++i)
        current[i] = getOrderAt (i);

    return current;
}

bool ControlSurface::setOrder (const EngineOrder& newOrder) noexcept
{
    // Slots are swapped one by one, so a reader without the lock can meet a mixture: going from
    // 0,1,2,3 to 1,0,2,3 it may read 1,1,2,3.
    bool changed = false;

    for (size_t i = 0; i < newOrder.size(); ++i)
        if (order[i].exchange (newOrder[i], std::memory_order_relaxed) != newOrder[i])
            changed = true;

    return changed;
}

float ControlSurface::getUsableMixCeiling() const noexcept
{
    return kalmor::clampPercent (getMixCeiling());
}

float ControlSurface::limitToCeiling (float value) const noexcept
{
    return kalmor::clampNaNSafe (value, 0.0f, getUsableMixCeiling());
}

float ControlSurface::setMixWithinCeiling (float value) noexcept
{
    const float limited = limitToCeiling (value);
    setMix (limited);
    return limited;
}
