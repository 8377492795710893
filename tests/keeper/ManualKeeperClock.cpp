/*
 * Holds callbacks in a list and runs them only when a test advances the time, by due time and, for
 * equal times, in the order they were scheduled.
 */
#include "ManualKeeperClock.h"

#include <algorithm>

namespace
{
template <typename Entry>
bool dueBefore (const Entry& a, const Entry& b)
{
    return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
}
} // namespace

void ManualKeeperClock::callAfter (int delayMs, std::function<void()> callback)
{
    if (! shutDown)
        pending.push_back ({ now + juce::jmax (0, delayMs), nextSequence++, std::move (callback) });
}

void ManualKeeperClock::shutdown()
{
    shutDown = true;
    pending.clear();
}

void ManualKeeperClock::advanceBy (juce::int64 ms)
{
    const auto target = now + ms;

    for (;;)
    {
        auto next = std::min_element (pending.begin(), pending.end(), dueBefore<Pending>);

        // A callback due exactly at the target still runs.
        if (next == pending.end() || next->due > target)
            break;

        now = juce::jmax (now, next->due);
        // Moved out and erased before the call, because the callback may schedule another and so
        // invalidate the iterator. One that falls due by the target runs in the same advance.
        auto callback = std::move (next->callback);
        pending.erase (next);
        callback();
    }

    now = target;
}

std::function<void()> ManualKeeperClock::copyOfPending (size_t n) const
{
    auto sorted = pending;
    std::sort (sorted.begin(), sorted.end(), dueBefore<Pending>);
    return sorted.at (n).callback;
}
