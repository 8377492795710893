#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kalmor
{
/** The colour of each level of the level scale (LevelScale::levelArgb), 0 NULL .. 7
    SINGULARITY; any other value gives the NULL colour. */
juce::Colour levelColour (int level) noexcept;
} // namespace kalmor
