/*
 * Builds a handful of glyphs from geometric paths when constructed and registers them as a custom
 * typeface. Helpers return filled shapes, since glyphs are filled rather than stroked; line
 * drawings pass through outlineOf first.
 */
#include "KalmorSymbolTypeface.h"

namespace
{
// Outlines are in units of the font height, with the baseline at y = 0 and up negative.
constexpr float symbolAscent = 0.8f;
constexpr float glyphWidth = 0.9f;
constexpr float centreX = 0.45f;
constexpr float centreY = -0.34f; // the middle of a capital letter
constexpr float lineWidth = 0.065f;

juce::Path star()
{
    juce::Path p;
    // Top point at -0.36 - 0.39 = -0.75, inside the ascent of 0.8; the lower points end just above
    // the baseline.
    p.addStar ({ centreX, centreY - 0.02f }, 5, 0.16f, 0.39f);
    return p;
}

juce::Path outlineOf (const juce::Path& shape)
{
    juce::Path stroked;
    juce::PathStrokeType (lineWidth, juce::PathStrokeType::mitered).createStrokedPath (stroked, shape);
    return stroked;
}

juce::Path whiteDiamondWithDot()
{
    constexpr float r = 0.36f;
    juce::Path diamond;
    diamond.startNewSubPath (centreX, centreY - r);
    diamond.lineTo (centreX + r, centreY);
    diamond.lineTo (centreX, centreY + r);
    diamond.lineTo (centreX - r, centreY);
    diamond.closeSubPath();

    auto p = outlineOf (diamond);
    // Added after the stroking, so the dot stays solid.
    p.addEllipse (centreX - 0.055f, centreY - 0.055f, 0.11f, 0.11f);
    return p;
}

juce::Path chains()
{
    // Two oval links, one through the other, on a rising diagonal.
    juce::Path links;
    const auto link = [&links] (float x, float y)
    {
        juce::Path one;
        one.addRoundedRectangle (-0.22f, -0.1f, 0.44f, 0.2f, 0.1f);
        // The link is built around the origin, so it turns about its own centre before being moved
        // into place.
        links.addPath (one, juce::AffineTransform::rotation (-juce::MathConstants<float>::pi / 4.0f).translated (x, y));
    };

    link (centreX - 0.14f, centreY + 0.14f);
    link (centreX + 0.14f, centreY - 0.14f);
    return outlineOf (links);
}
} // namespace

KalmorSymbolTypeface::KalmorSymbolTypeface()
{
    setCharacteristics ("Kalmor Symbols", "Regular", symbolAscent, L' ');

    addGlyph (0x2605, star(), glyphWidth); // ★
    addGlyph (0x2606, outlineOf (star()), glyphWidth); // ☆
    juce::Path dash;
    // Spans 0.04 to 0.96 of a 1.0 advance, so adjacent dashes show a small gap.
    dash.addRectangle (0.04f, -0.3f, 0.92f, lineWidth);
    addGlyph (0x2014, dash, 1.0f); // —
    addGlyph (0x27d0, whiteDiamondWithDot(), glyphWidth); // ⟐
    addGlyph (0x26d3, chains(), 1.0f); // ⛓
}

std::vector<juce::juce_wchar> KalmorSymbolTypeface::characters()
{
    // Must list exactly the glyphs added in the constructor, in ascending order, because
    // KalmorFallbackTypeface searches it by bisection.
    return { 0x2014, 0x2605, 0x2606, 0x26d3, 0x27d0 };
}
