#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** A typeface that takes each character from the first of its sources that has it, so a
    face lacking a character never draws its empty box in its place. Optionally slants every
    outline, for an italic where the face has no italic cut.

    Glyphs are copied from the sources on first use. Message thread only.
*/
class KalmorFallbackTypeface : public juce::CustomTypeface
{
public:
    struct Source
    {
        juce::Typeface::Ptr face;
        /** The characters the face has, sorted; empty means every character. */
        std::vector<juce::juce_wchar> characters;
    };

    /** slant: horizontal shift per unit of height above the baseline (0: upright). */
    KalmorFallbackTypeface (const juce::String& family, const juce::String& styleName, std::vector<Source> sources, float slant);

    /** The source that would give this character, or -1 when none has it. */
    int sourceFor (juce::juce_wchar character) const;

protected:
    bool loadGlyphIfPossible (juce::juce_wchar character) override;

private:
    std::vector<Source> sources;
    float slant = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KalmorFallbackTypeface)
};
