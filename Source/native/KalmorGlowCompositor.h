#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

/** Lays the centre panel's soft glows over its opaque background and draws the result with one
    copy.

    The glows carry no detail, so they are drawn into a small premultiplied image at a quarter
    of the resolution (beginGlow). draw then scales that image up bilinearly, blends it over the
    background as JUCE would, adds the result sweep if one is set (a gradient that changes only
    from left to right, so one row of it serves every row), and copies the opaque result in.
    Each small row is scaled across once; the rows in between are blends of two of those, a
    plain byte loop the compiler vectorises.

    Its images and rows are kept from one paint to the next: while the size stays the same a
    paint allocates nothing. Only the part of the area inside the graphics context's clip is
    computed.

    Message thread only (the editor's paint).
*/
class KalmorGlowCompositor
{
public:
    /** How much smaller the glows are drawn than they show. */
    static constexpr int downscale = 4;

    /** A cleared premultiplied image for the glows of area, downscale times smaller (rounded
        up). Draw into it with a transform that maps area onto it. */
    juce::Image& beginGlow (juce::Rectangle<int> area);

    /** After beginGlow: a gradient to fill over sweepArea once the glows are laid down. Only
        the gradient's left-to-right change is used; sweepArea is in the same coordinates as
        the area. */
    void setSweep (const juce::ColourGradient& gradient, juce::Rectangle<int> sweepArea);

    /** Draws the area into g: the background (the first column over its own background), the
        glows laid over it, then the sweep. */
    void draw (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour background, juce::Colour firstColumnBackground);

private:
    void prepareColumns (int outputWidth, int smallWidth);
    void prepareSweep (juce::Rectangle<int> area, int columnStart, int columnEnd);
    void scaleRowAcross (int smallRow, int columnStart, int columnEnd, juce::uint8* out);

    juce::Image small, full, sweepRow;
    juce::ColourGradient sweepGradient;
    juce::Rectangle<int> sweepArea;
    bool hasSweep = false;

    // Per output column: the two small columns it lies between and the weight of the second,
    // 0..255.
    std::vector<int> firstColumn, secondColumn, columnWeight;
    int preparedWidth = -1, preparedSmallWidth = -1;

    // The background's share under a glow of alpha a, as JUCE's blend computes it
    // (channel × (256 − a) >> 8), for every a, in 16-bit lanes.
    std::array<juce::uint64, 256> under {}, underFirst {};
    juce::uint32 preparedBackground = 0, preparedFirstBackground = 0;
    bool underPrepared = false;

    // One small row laid over the background, in 16-bit lanes; the scaled-across rows (three
    // bytes a pixel, in the order of juce::PixelRGB); the sweep's added colour and the share
    // of what lies under it, per byte of an output row.
    std::vector<juce::uint64> blended;
    std::vector<juce::uint8> acrossRows;
    std::vector<juce::uint8> sweepAdd;
    std::vector<juce::uint16> sweepKeep;
};
