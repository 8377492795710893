/*
 * Checks the editor's native fonts by drawing short texts into small off-screen images and
 * inspecting their pixels, or by comparing glyph outlines directly. render makes the images,
 * litPixels measures how much ink one holds and sameImage tells two of them apart. The tests hand
 * nothing to one another, so their order does not matter; one of them also saves its samples as a
 * snapshot.
 */
#include "EditorTestSupport.h"
#include "native/KalmorFonts.h"

#include <gtest/gtest.h>

namespace
{
/** Draws text in white on black and returns the image. */
juce::Image render (const juce::Font& font, const juce::String& text)
{
    // The fixed size matters to sameImage, which takes its bounds from the first image and needs
    // both to be equal in size.
    juce::Image image (juce::Image::ARGB, 160, 48, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawText (text, juce::Rectangle<float> (4.0f, 4.0f, 152.0f, 40.0f), juce::Justification::centredLeft, false);
    return image;
}

// White text on black makes brightness a measure of ink; the 0.25 threshold leaves out the
// faintest antialiased edge pixels.
int litPixels (const juce::Image& image)
{
    int lit = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.25f)
                ++lit;

    return lit;
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}
} // namespace

TEST (NativeFonts, DisplayFaceComesFromTheEmbeddedFile)
{
    // FreeType here reads WOFF2: the display face must be the page's own, not a stand-in.
    EXPECT_TRUE (kalmor::fonts::displayFaceIsEmbedded());
}

TEST (NativeFonts, EveryFaceDrawsEveryTextItShows)
{
    struct Case
    {
        juce::Font font;
        const char* text;
    };

    const Case cases[] = {
        { kalmor::fonts::display (25.0f), "K A L M O R" },
        { kalmor::fonts::display (17.0f, true), "FRACTURE" },
        { kalmor::fonts::display (26.0f, true), "PRESERVED" },
        { kalmor::fonts::display (13.0f, true), "01" },
        { kalmor::fonts::display (24.0f), "A R C H I V E" },
        { kalmor::fonts::body (8.0f), "F R A G M E N T" },
        { kalmor::fonts::body (10.0f), "\xe2\x80\x94" }, // —
        { kalmor::fonts::symbols (13.0f), "\xe2\x98\x85" }, // ★
        { kalmor::fonts::symbols (13.0f), "\xe2\x98\x86" }, // ☆
        { kalmor::fonts::symbols (13.0f), "\xe2\x80\x94" }, // —
        { kalmor::fonts::symbols (13.0f), "\xe2\x9f\x90" }, // ⟐
        { kalmor::fonts::symbols (13.0f), "\xe2\x9b\x93" }, // ⛓
        { kalmor::fonts::display (20.0f), "\xe2\x9b\x93 12" }, // from the symbols face
    };

    // Every sample stacked into one sheet, kept beside the test for people to look at.
    juce::Image sheet (juce::Image::ARGB, 160, 48 * static_cast<int> (std::size (cases)), true, juce::SoftwareImageType());
    juce::Graphics g (sheet);
    int y = 0;

    for (const auto& c : cases)
    {
        const auto image = render (c.font, juce::String::fromUTF8 (c.text));
        // A blank result fails, and the low limit leaves room for a thin dash. A replacement box
        // would pass too, so the next test compares outlines.
        EXPECT_GT (litPixels (image), 4) << c.text;
        g.drawImageAt (image, 0, y);
        // Each sample is 48 pixels high, so the 13 cases fill the sheet's 624 pixels exactly.
        y += 48;
    }

    saveSnapshot (sheet, "fonts.png");
}

TEST (NativeFonts, MissingCharactersComeFromTheNextFaceNotABox)
{
    // The display face has no star: it must take the symbol face's outline, not its own box.
    auto display = kalmor::fonts::display (20.0f).getTypefacePtr();
    auto symbols = kalmor::fonts::symbols (20.0f).getTypefacePtr();

    for (const juce::juce_wchar c : { 0x2605, 0x2606, 0x27d0, 0x26d3 })
    {
        juce::Path fromDisplay, fromSymbols;
        // The character code is passed as the glyph number, so this relies on the typefaces
        // numbering glyphs by character.
        ASSERT_TRUE (display->getOutlineForGlyph (static_cast<int> (c), fromDisplay));
        ASSERT_TRUE (symbols->getOutlineForGlyph (static_cast<int> (c), fromSymbols));
        // Two empty outlines would compare equal below, so the symbol must really have a shape.
        EXPECT_FALSE (fromSymbols.isEmpty());
        EXPECT_EQ (fromDisplay.toString(), fromSymbols.toString()) << static_cast<int> (c);
    }

    // And the symbols differ from one another (no shared replacement glyph).
    EXPECT_FALSE (sameImage (render (kalmor::fonts::symbols (20.0f), juce::String::fromUTF8 ("\xe2\x98\x85")),
                             render (kalmor::fonts::symbols (20.0f), juce::String::fromUTF8 ("\xe2\x98\x86"))));
}

TEST (NativeFonts, ItalicIsSlantedUpright)
{
    const auto upright = render (kalmor::fonts::display (26.0f), "LOST");
    const auto italic = render (kalmor::fonts::display (26.0f, true), "LOST");
    EXPECT_FALSE (sameImage (upright, italic));
    // A slant moves ink without adding much, so the counts must stay within a fifth: 500 upright
    // pixels allow 400 to 600 in italic.
    EXPECT_NEAR (litPixels (upright), litPixels (italic), litPixels (upright) / 5);
}
