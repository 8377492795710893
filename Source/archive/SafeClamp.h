#pragma once

namespace kalmor
{
/** Clamps v to [lo, hi]; NaN goes to lo, so values read from outside can never carry a NaN onwards. */
template <typename T>
constexpr T clampNaNSafe (T v, T lo, T hi) noexcept
{
    if (! (v >= lo)) // also true for NaN
        return lo;

    return v > hi ? hi : v;
}

/** A value on the 0..100 scale of engine parameters, intensities and the global mix. */
constexpr float clampPercent (float v) noexcept { return clampNaNSafe (v, 0.0f, 100.0f); }
} // namespace kalmor
