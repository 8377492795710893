#include "KalmorLevelColour.h"

namespace kalmor
{
juce::Colour levelColour (int level) noexcept
{
    static constexpr juce::uint32 colours[] = {
        0xff383838, // NULL
        0xff606060, // TRACE
        0xff909090, // LOW
        0xffc8c4c0, // MEDIUM
        0xffe8a030, // HIGH
        0xffe06a1e, // EXTREME
        0xffcc2a1a, // VOID
        0xffffffff, // SINGULARITY
    };

    if (level < 0 || level >= static_cast<int> (std::size (colours)))
        return juce::Colour (colours[0]);

    return juce::Colour (colours[level]);
}
} // namespace kalmor
