/*
 * Checks how a button's text and state decide its look. The text picks the tint and the typeface,
 * the state picks the text colour, and the background is painted into an image so that single
 * pixels can be compared between states. The colour tests use exact values, while the background
 * test compares brightness, which leaves room for small changes in the drawing.
 */
#include "native/KalmorButtonLookAndFeel.h"

#include <gtest/gtest.h>

TEST (ButtonLookAndFeel, TintAndFaceFollowTheText)
{
    struct Case
    {
        const char* text;
        juce::uint32 tint;
        bool displayFace;
    };

    // The tint follows a word found in the text whatever its case, and other texts get the grey
    // 909090. The typeface is a separate choice: "offer" has the grey tint and still uses the
    // display face.
    const Case cases[] = {
        { "FRACTURE", 0xffcc2a1a, true },
        { "ARCHIVE  12", 0xffe06a1e, true }, // upper case still finds "archive"
        { "offer", 0xff909090, true },
        { "...", 0xff909090, false },
        { "PRESERVED", 0xff909090, true },
        { "lost", 0xff909090, true },
        { "lostness", 0xff909090, false }, // "lost" only as the whole text
        { "HIGH", 0xff909090, false },
        { "\xe2\x80\x94", 0xff909090, false },
    };

    for (const auto& c : cases)
    {
        const auto text = juce::String::fromUTF8 (c.text);
        EXPECT_EQ (KalmorButtonLookAndFeel::tintFor (text).getARGB(), c.tint) << c.text;
        EXPECT_EQ (KalmorButtonLookAndFeel::usesDisplayFace (text), c.displayFace) << c.text;
    }
}

TEST (ButtonLookAndFeel, TextColourForEachButtonState)
{
    struct Case
    {
        const char* what;
        bool enabled, toggled, highlighted, down;
        juce::uint32 off, on, expected;
    };

    // JUCE's brighter moves a channel towards 255 by dividing its distance by 1 + amount. For
    // 0x60, which is 96, the distance is 159: 255 - 159 / 1.36 is 138, or 0x8a, and 255 - 159 /
    // 1.2 is 122, or 0x7a. The pressed row is highlighted too, and its result shows that the two
    // amounts are not added. Alpha is left as it was.
    const Case cases[] = {
        { "plain", true, false, false, false, 0xff606060, 0xff383838, 0xff606060 },
        { "disabled: alpha byte 87", false, false, false, false, 0xff606060, 0xff383838, 0x57606060 },
        { "disabled wins over pressed", false, false, true, true, 0xff606060, 0xff383838, 0x57606060 },
        { "pressed: brighter by 0.36", true, false, true, true, 0xff606060, 0xff383838, 0xff8a8a8a },
        { "highlighted: brighter by 0.2", true, false, true, false, 0xff606060, 0xff383838, 0xff7a7a7a },
        { "toggled on takes the on colour", true, true, false, false, 0xff606060, 0x4ce8a030, 0x4ce8a030 },
        { "a muted level keeps its alpha when highlighted", true, true, true, false, 0xff606060, 0x4ce8a030, 0x4cebaf52 },
    };

    for (const auto& c : cases)
    {
        juce::TextButton button ("x");
        button.setEnabled (c.enabled);
        button.setClickingTogglesState (false);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.setColour (juce::TextButton::textColourOffId, juce::Colour (c.off));
        button.setColour (juce::TextButton::textColourOnId, juce::Colour (c.on));
        EXPECT_EQ (KalmorButtonLookAndFeel::textColourFor (button, c.highlighted, c.down).toDisplayString (true),
                   juce::Colour (c.expected).toDisplayString (true))
            << c.what;
    }
}

TEST (ButtonLookAndFeel, BackgroundGlowsWithItsState)
{
    KalmorButtonLookAndFeel lookAndFeel;
    juce::TextButton button ("FRACTURE");
    button.setBounds (0, 0, 144, 62);

    struct Look
    {
        bool enabled, highlighted, down;
    };

    const auto render = [&] (Look look)
    {
        button.setEnabled (look.enabled);
        // The software image type keeps the pixels in ordinary memory whatever the platform's
        // native image is. The black fill makes them opaque, so a stronger glow reads directly as
        // a higher red value.
        juce::Image image (juce::Image::ARGB, 144, 62, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        lookAndFeel.drawButtonBackground (g, button, juce::Colours::white, look.highlighted, look.down);
        return image;
    };

    const auto plain = render ({ true, false, false });
    const auto disabled = render ({ false, false, false });
    const auto hover = render ({ true, true, false });
    const auto pressed = render ({ true, true, true });

    // Nothing outside the 1-pixel inset.
    EXPECT_EQ (plain.getPixelAt (0, 0).getARGB(), 0xff000000u);
    EXPECT_EQ (pressed.getPixelAt (143, 61).getARGB(), 0xff000000u);

    // The lines: brighter red while enabled.
    EXPECT_GT (plain.getPixelAt (72, 1).getRed(), disabled.getPixelAt (72, 1).getRed() + 10);
    EXPECT_GT (plain.getPixelAt (72, 60).getRed(), disabled.getPixelAt (72, 60).getRed() + 10);

    // The centre: disabled < plain < highlighted < pressed.
    const auto centre = [] (const juce::Image& image)
    { return image.getPixelAt (72, 31).getRed(); };
    EXPECT_LT (centre (disabled), centre (plain));
    EXPECT_LT (centre (plain), centre (hover));
    EXPECT_LT (centre (hover), centre (pressed));
}
