#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kalmor
{
/** The colour of each level of the level scale, 0 NULL .. 7 SINGULARITY (the page's level
    classes use the same); any other value gives the NULL colour. */
juce::Colour levelColour (int level) noexcept;
} // namespace kalmor
