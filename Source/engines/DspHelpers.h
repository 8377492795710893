#pragma once

#include <cstdint>

/** Small numerical helpers shared by the four effect engines.

    All of them are pure functions of their arguments (the band-pass step also updates the
    state it is handed), safe to call on the audio thread: no allocation, no locks.
*/
namespace kalmor
{
/** 0.93 · tanh (1.08 · x): the output stage of Erosion and Scatter, bounded to ±0.93. */
float softClip (float x) noexcept;

/** (3 − 2a) · a² with a = x clamped to 0..1; NaN gives 0. */
float smoothstep01 (float x) noexcept;

/** Two-integrator state-variable filter state, one per channel, owned by the caller. */
struct StateVariableState
{
    float low = 0.0f;
    float band = 0.0f;
};

/** One step of the state-variable filter. The tuning coefficient is kept within
    0.0015..0.62 and the damping (1 / q) within 0.18..1.75, so the filter stays stable for any
    cutoff and quality, including 0 Hz and non-finite values.

    @param cutoffHz    cutoff in Hz
    @param q           quality factor
    @param sampleRate  sample rate in Hz
    @returns           the new band-pass output; the new low-pass output is in state.low
*/
float stateVariableBandPass (StateVariableState& state, float x, float cutoffHz, float q, double sampleRate) noexcept;

/** The tuning coefficient of the state-variable step: 2 · sin (π · cutoffHz / sampleRate),
    kept within 0.0015..0.62 (NaN goes to 0.0015). */
float stateVariableCoefficient (float cutoffHz, float sampleRate) noexcept;

/** The damping of the state-variable step: 1 / q, kept within 0.18..1.75 (NaN goes to 0.18). */
float stateVariableDamping (float q) noexcept;

/** (1 − cos (2π · x)) · 0.5: 0 at x = 0 and x = 1, 1 at x = 0.5. */
float hannWindow (float x) noexcept;

/** The candidate nearest to x among c0..c3 (given in ascending order). On a tie the earlier
    candidate wins: a later one is taken only when strictly nearer. */
float nearestOfFour (float x, float c0, float c1, float c2, float c3) noexcept;

/** Rounds to the nearest whole number, halves away from zero (2.5 → 3, −2.5 → −3).
    juce::roundToInt rounds halves to even, which is not what the engines' tables expect. */
float roundHalfAwayFromZero (float x) noexcept;

/** x clamped to lo..hi; NaN goes to lo. */
float clampFinite (float x, float lo, float hi) noexcept;

/** x clamped to 0..1; NaN goes to 0. */
float clamp01 (float x) noexcept;

/** Truncates x toward zero after clamping it to lo..hi, so an absurd or non-finite value can
    never overflow the conversion; NaN goes to lo. */
int truncateToIntClamped (double x, int lo, int hi) noexcept;

/** Wraps a position into [0, length). The result is never length itself (a float sum such as
    −0.004 + 176400 rounds up to exactly 176400) and a non-finite position or a length below 1
    gives 0. */
float wrapPosition (float position, int length) noexcept;

/** True for a tempo the engines may take: finite and positive (beats per minute). */
bool isUsableTempo (double bpm) noexcept;
} // namespace kalmor
