#pragma once

#include <juce_graphics/juce_graphics.h>

/** The face's colours, shared by the editor, the painted face and the archive overlay so the
    three always agree. */
namespace kalmor::palette
{
inline const juce::Colour black { 0xff080808 };
inline const juce::Colour line { 0xff242424 };
inline const juce::Colour faint { 0xff383838 };
inline const juce::Colour dim { 0xff606060 };
inline const juce::Colour grey { 0xff909090 };
inline const juce::Colour bone { 0xffc8c4c0 };
inline const juce::Colour ash { 0xfff0ece8 };
inline const juce::Colour ember { 0xffe06a1e };
inline const juce::Colour amber { 0xffe8a030 };
inline const juce::Colour red { 0xffcc2a1a };
} // namespace kalmor::palette
