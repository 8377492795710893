#pragma once

#include <cstdint>

/** The editor's bookkeeping of what the page still needs: whether a state push is owed,
    whether the next one must carry the whole Remnant list, which Archive list version the
    page last got whole, and the last meter value sent. The editor decides when to ask; this
    decides what the answer is.

    Message thread only.
*/
class PushScheduler
{
public:
    /** A push goes out now: returns whether it carries the Remnants (asked for, the page has
        never had them, or a full push is owed), and settles what it delivers. */
    bool beginPush (bool includeRemnants) noexcept;

    /** Something the page shows changed; `full` when the Remnant list did. Sent at the next
        flush rather than at once. */
    void markDirty (bool full) noexcept;

    /** Whether a flush has anything to send. */
    bool hasPending() const noexcept { return dirty || fullPending; }

    bool isStateDirty() const noexcept { return dirty; }
    bool isFullPending() const noexcept { return fullPending; }
    bool areRemnantsNeverSent() const noexcept { return remnantsNeverSent; }

    /** Remembers the processor's Archive list version; true when it differs from the one
        remembered before (another instance's Remnants joined: the page needs the whole list). */
    bool takeListVersion (std::uint64_t version) noexcept;

    /** Whether a meter value differs enough from the last one sent to go out; remembers it
        when it does. */
    bool takeMeter (float correlation) noexcept;

private:
    bool dirty = true;
    bool fullPending = true;
    bool remnantsNeverSent = true;
    std::uint64_t listVersion = 0;
    float lastSentCorrelation = 999.0f;
};
