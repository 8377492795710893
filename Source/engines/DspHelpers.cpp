#include "DspHelpers.h"

#include <cmath>
#include <initializer_list>

namespace kalmor
{
namespace
{
constexpr float pi = 3.14159265358979323846f;
constexpr float twoPi = 2.0f * pi;

constexpr float minimumTuning = 0.0015f;
constexpr float maximumTuning = 0.62f;
constexpr float minimumDamping = 0.18f;
constexpr float maximumDamping = 1.75f;
} // namespace

float softClip (float x) noexcept
{
    return 0.93f * std::tanh (1.08f * x);
}

float smoothstep01 (float x) noexcept
{
    const auto a = clamp01 (x);
    return (3.0f - 2.0f * a) * a * a;
}

float stateVariableCoefficient (float cutoffHz, float sampleRate) noexcept
{
    const auto f = 2.0f * std::sin (pi * cutoffHz / sampleRate);
    return clampFinite (f, minimumTuning, maximumTuning);
}

float stateVariableDamping (float q) noexcept
{
    return clampFinite (1.0f / q, minimumDamping, maximumDamping);
}

float stateVariableBandPass (StateVariableState& state, float x, float cutoffHz, float q, double sampleRate) noexcept
{
    const auto f = stateVariableCoefficient (cutoffHz, static_cast<float> (sampleRate));
    const auto damping = stateVariableDamping (q);

    state.band += f * (x - state.low - damping * state.band);
    state.low += f * state.band;
    return state.band;
}

float hannWindow (float x) noexcept
{
    return (1.0f - std::cos (twoPi * x)) * 0.5f;
}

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

float clampFinite (float x, float lo, float hi) noexcept
{
    if (! (x >= lo)) // also true for NaN
        return lo;

    return x > hi ? hi : x;
}

float clamp01 (float x) noexcept
{
    return clampFinite (x, 0.0f, 1.0f);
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
