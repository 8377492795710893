#pragma once

#include <juce_core/juce_core.h>

/** Where the painted face and its controls go, from the window's size alone. Integer
    arithmetic throughout: every division truncates, as the controls and the painting must
    agree to the pixel. */
struct KalmorFaceLayout
{
    int w = 0, h = 0;
    int side = 0; // S: width of each side panel
    int header = 0; // H
    int footer = 0; // F
    int footerTop = 0; // FT: the footer line
    int centreWidth = 0; // CW
    int column = 0; // C4: one engine's column in the footer
    int centreY = 0; // CY: the centre line of the panels

    static KalmorFaceLayout forSize (int width, int height) noexcept
    {
        KalmorFaceLayout l;
        l.w = std::max (0, width);
        l.h = std::max (0, height);
        l.side = juce::jlimit (190, 290, l.w / 5);
        l.header = juce::jlimit (54, 74, l.h / 7);
        l.footer = juce::jlimit (54, 76, l.h / 7);
        l.footerTop = l.h - l.footer;
        l.centreWidth = l.w - 2 * l.side;
        l.column = l.centreWidth / 4;
        l.centreY = (l.footerTop - 9 + l.header) / 2;
        return l;
    }
};
