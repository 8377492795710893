#include "LevelScale.h"

#include <array>

namespace LevelScale
{
// Where each level from TRACE on ends; the page reads the same list.
constexpr float levelEnds[] = { 10.0f, 30.0f, 50.0f, 70.0f, 90.0f, 100.0f }; // page: LEVEL_ENDS

EngineLevel levelIndexFor (float value) noexcept
{
    if (value <= 0.0f)
        return 0;

    // NaN passes every end: it is SINGULARITY.
    for (size_t end = 0; end < std::size (levelEnds); ++end)
        if (value < levelEnds[end])
            return static_cast<EngineLevel> (end) + 1;

    return numLevels - 1;
}

juce::String levelName (EngineLevel level)
{
    static const char* const names[] = { "NULL", "TRACE", "LOW", "MEDIUM", "HIGH", "EXTREME", "VOID", "SINGULARITY" }; // page: LEVEL_NAMES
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
