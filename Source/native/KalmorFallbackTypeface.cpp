/*
 * Resolves characters through an ordered list of faces and copies the winning glyph into this
 * typeface's own store. JUCE calls loadGlyphIfPossible for a character not held yet; sourceFor
 * picks the face, and addGlyph keeps the outline for later requests.
 */
#include "KalmorFallbackTypeface.h"

#include <algorithm>

KalmorFallbackTypeface::KalmorFallbackTypeface (const juce::String& family, const juce::String& styleName, std::vector<Source> sourcesToUse, float slantToUse)
    : sources (std::move (sourcesToUse))
    , slant (slantToUse)
{
    // The first source sets the line: its ascent places the baseline for every glyph.
    const auto lineAscent = sources.empty() || sources.front().face == nullptr ? 0.8f : sources.front().face->getAscent();
    setCharacteristics (family, styleName, lineAscent, L' ');
}

int KalmorFallbackTypeface::sourceFor (juce::juce_wchar character) const
{
    for (size_t i = 0; i < sources.size(); ++i)
    {
        const auto& source = sources[i];

        if (source.face == nullptr)
            continue;

        // The search relies on the sorted order: in an unsorted list it could miss a character
        // that is there. A face with an empty list accepts any character, so sources placed after
        // it are not reached.
        if (source.characters.empty() || std::binary_search (source.characters.begin(), source.characters.end(), character))
            return static_cast<int> (i);
    }

    return -1;
}

bool KalmorFallbackTypeface::loadGlyphIfPossible (juce::juce_wchar character)
{
    const auto index = sourceFor (character);

    if (index < 0)
        return false;

    auto& face = *sources[static_cast<size_t> (index)].face;
    juce::Array<int> glyphNumbers;
    juce::Array<float> offsets;
    face.getGlyphPositions (juce::String::charToString (character), glyphNumbers, offsets);

    // One glyph gives two offsets, its start and its end; the end, offsets[1], serves as the
    // advance width below.
    if (glyphNumbers.isEmpty() || offsets.size() < 2)
        return false;

    juce::Path outline;
    face.getOutlineForGlyph (glyphNumbers.getFirst(), outline);

    // Above the baseline y is negative: shifting x by -slant * y leans the glyph forward.
    if (slant != 0.0f)
        outline.applyTransform (juce::AffineTransform::shear (-slant, 0.0f));

    addGlyph (character, outline, offsets[1]);
    return true;
}
