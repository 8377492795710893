#pragma once

#include <juce_graphics/juce_graphics.h>

/** The few symbols the painted face shows that the display face lacks and many systems have
    no font for: ★ ☆ — ⟐ ⛓, drawn as our own outlines (the page draws the rarer ones as inline
    SVG for the same reason). Holds nothing else.

    Built once; read on the message thread.
*/
class KalmorSymbolTypeface : public juce::CustomTypeface
{
public:
    KalmorSymbolTypeface();

    /** The characters this face holds, sorted. */
    static std::vector<juce::juce_wchar> characters();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KalmorSymbolTypeface)
};
