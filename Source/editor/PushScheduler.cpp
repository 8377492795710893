/*
 * Gathers changes until beginPush() settles them; an owed full push, or a list never sent, turns
 * even a partial request into a full one.
 */
#include "PushScheduler.h"

#include "editor/KalmorStateMessage.h"

#include <utility>

bool PushScheduler::beginPush (bool includeRemnants) noexcept
{
    const auto full = includeRemnants || remnantsNeverSent || fullPending;
    remnantsNeverSent = false;
    dirty = false;

    if (full)
        fullPending = false;

    return full;
}

void PushScheduler::markDirty (bool full) noexcept
{
    dirty = true;

    if (full)
        fullPending = true;
}

bool PushScheduler::takeListVersion (std::uint64_t version) noexcept
{
    return std::exchange (listVersion, version) != version;
}

bool PushScheduler::takeMeter (float correlation) noexcept
{
    if (! KalmorStateMessage::shouldSendMeter (correlation, lastSentCorrelation))
        return false;

    // Stored only when sent, so slow drift adds up: after 0.500, 0.502 is held back and 0.504 goes
    // out.
    lastSentCorrelation = correlation;
    return true;
}
