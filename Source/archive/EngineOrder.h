#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** The order in which the processor runs the four engines: entry 0 runs first.

    Every order that comes from outside (a stored Remnant or plug-in state, the page)
    passes through sanitiseEngineOrder, so only a permutation of 0..3 is ever run.
    Its text form is the four integers joined by "," with no blanks, e.g. "0,1,2,3".
*/
using EngineOrder = std::array<int, 4>;

inline constexpr EngineOrder defaultEngineOrder { 0, 1, 2, 3 };

/** Keeps the first occurrence of each entry in 0..3 in its place order, drops repeats and
    out-of-range entries, then appends the missing indices ascending. A permutation
    passes unchanged. */
void sanitiseEngineOrder (EngineOrder& order) noexcept;

/** Text form of a sanitised copy; the argument is left alone. */
juce::String formatEngineOrder (const EngineOrder& order);

/** Reads up to four tokens separated by "," or blanks (each separator ends a token, so two
    in a row yield an empty token that reads as 0); entries not given keep 0, 1, 2, 3.
    The result is sanitised. */
EngineOrder parseEngineOrder (const juce::String& text);
