#pragma once

#include <atomic>

namespace kalmor
{
/** Lowers a flag another thread raises and says whether it was up. A raised flag is seen by
    this read or by the next one, as by an exchange alone; a lowered one costs no locked
    instruction. Safe on the audio thread. */
inline bool takeFlag (std::atomic<bool>& flag) noexcept
{
    return flag.load (std::memory_order_relaxed) && flag.exchange (false);
}
} // namespace kalmor
