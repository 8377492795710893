#include "LevelScale.h"

#include <array>

namespace LevelScale
{
EngineLevel levelIndexFor (float value) noexcept
{
    if (value <= 0.0f)
        return 0;
    if (value < 10.0f)
        return 1;
    if (value < 30.0f)
        return 2;
    if (value < 50.0f)
        return 3;
    if (value < 70.0f)
        return 4;
    if (value < 90.0f)
        return 5;
    if (value < 100.0f)
        return 6;

    return 7;
}

juce::String levelName (EngineLevel level)
{
    static const char* const names[] = { "NULL", "TRACE", "LOW", "MEDIUM", "HIGH", "EXTREME", "VOID", "SINGULARITY" };
    return level >= 0 && level < numLevels ? names[level] : "NULL";
}

juce::uint32 levelArgb (EngineLevel level) noexcept
{
    static constexpr std::array<juce::uint32, numLevels> colours {
        0xff383838, // NULL
        0xff606060, // TRACE
        0xff909090, // LOW
        0xffc8c4c0, // MEDIUM
        0xffe8a030, // HIGH
        0xffe06a1e, // EXTREME
        0xffcc2a1a, // VOID
        0xffffffff, // SINGULARITY
    };

    return colours[static_cast<size_t> (level >= 0 && level < numLevels ? level : 0)];
}
} // namespace LevelScale
