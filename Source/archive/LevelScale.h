#pragma once

#include <juce_core/juce_core.h>

/** The level scale of a 0..100 value (an engine's intensity in a Fragment): eight named
    levels, each with its colour, shared by the page's state message and the painted face.

    Pure functions of their arguments; any thread.
*/
namespace LevelScale
{
/** 0 NULL, 1 TRACE, 2 LOW, 3 MEDIUM, 4 HIGH, 5 EXTREME, 6 VOID, 7 SINGULARITY. */
using EngineLevel = int;
constexpr int numLevels = 8;

/** Compared in single precision, first match wins; NaN is SINGULARITY. */
EngineLevel levelIndexFor (float value) noexcept;

/** The level's name; outside 0..7 "NULL". */
juce::String levelName (EngineLevel level);

/** The level's colour as 0xAARRGGBB (the page's level classes use the same); outside 0..7
    the NULL colour. */
juce::uint32 levelArgb (EngineLevel level) noexcept;
} // namespace LevelScale
