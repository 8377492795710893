/*
 * Wraps the level scale's ARGB number in a JUCE colour.
 */
#include "KalmorLevelColour.h"

#include "archive/LevelScale.h"

namespace kalmor
{
juce::Colour levelColour (int level) noexcept
{
    return juce::Colour (LevelScale::levelArgb (level));
}
} // namespace kalmor
