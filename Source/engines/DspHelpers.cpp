#include "DspHelpers.h"

#include <initializer_list>

namespace kalmor
{
float nearestOfFour (float x, float c0, float c1, float c2, float c3) noexcept
{
    auto best = c0;
    auto bestDistance = std::abs (x - c0);

    for (const auto candidate : { c1, c2, c3 })
    {
        const auto distance = std::abs (x - candidate);

        if (distance < bestDistance)
        {
            best = candidate;
            bestDistance = distance;
        }
    }

    return best;
}

float roundHalfAwayFromZero (float x) noexcept
{
    return std::round (x);
}

int truncateToIntClamped (double x, int lo, int hi) noexcept
{
    if (! (x >= static_cast<double> (lo))) // also true for NaN
        return lo;

    if (x > static_cast<double> (hi))
        return hi;

    return static_cast<int> (x);
}

float wrapPosition (float position, int length) noexcept
{
    if (length < 1 || ! std::isfinite (position))
        return 0.0f;

    const auto span = static_cast<float> (length);
    auto wrapped = position;

    if (wrapped < 0.0f || wrapped >= span)
        wrapped -= span * std::floor (wrapped / span);

    // The float sum can land on the span itself (−0.004 + 176400 rounds to 176400), or, for a
    // huge position, just outside it: the nearest valid position is then the ring's start.
    if (! (wrapped >= 0.0f) || wrapped >= span)
        return 0.0f;

    return wrapped;
}

bool isUsableTempo (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm > 0.0;
}
} // namespace kalmor
