/*
 * Draws text buttons as a dark panel with a tinted glow, thin lines above and below, and a
 * caption. The button's own text picks both the tint and the typeface, so changing a caption can
 * change the look. Background and caption are painted by separate calls that share no state; each
 * reads what it needs from the button.
 */
#include "KalmorButtonLookAndFeel.h"

#include "KalmorFonts.h"

namespace
{
const juce::Colour panelColour { 0x94080808 };

constexpr float enabledGlow = 0.12f;
constexpr float disabledGlow = 0.035f;
constexpr float highlightGlow = 0.06f;
constexpr float downGlow = 0.1f;
constexpr float enabledLines = 0.18f;
constexpr float disabledLines = 0.07f;
constexpr float downPanel = 0.24f;
constexpr float highlightPanel = 0.16f;

// The uint8 type selects the 0 to 255 overload of withAlpha(), making this about a third opaque;
// the float overload expects 0 to 1.
constexpr juce::uint8 disabledTextAlpha = 87;
constexpr float downBrighter = 0.36f;
constexpr float highlightBrighter = 0.2f;

constexpr float displayTextHeight = 17.0f;
constexpr float bodyTextHeight = 10.0f;
} // namespace

juce::Colour KalmorButtonLookAndFeel::tintFor (const juce::String& buttonText)
{
    const auto text = buttonText.toLowerCase();

    // Tested first, so a caption with both words gets this tint.
    if (text.contains ("fracture"))
        return juce::Colour (0xffcc2a1a);

    if (text.contains ("archive"))
        return juce::Colour (0xffe06a1e);

    return juce::Colour (0xff909090);
}

bool KalmorButtonLookAndFeel::usesDisplayFace (const juce::String& buttonText)
{
    const auto text = buttonText.toLowerCase();
    // The last two must match the whole caption, while the others may appear anywhere in it.
    return text.contains ("offer") || text.contains ("fracture") || text.contains ("archive") || text == "preserved" || text == "lost";
}

juce::Colour KalmorButtonLookAndFeel::textColourFor (const juce::TextButton& button, bool highlighted, bool down)
{
    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);

    // Disabled wins over pressed, and pressed over highlighted.
    if (! button.isEnabled())
        return colour.withAlpha (disabledTextAlpha);

    if (down)
        return colour.brighter (downBrighter);

    if (highlighted)
        return colour.brighter (highlightBrighter);

    return colour;
}

void KalmorButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    const auto w = static_cast<float> (std::max (0, button.getWidth() - 2));
    const auto h = static_cast<float> (std::max (0, button.getHeight() - 2));
    const auto tint = tintFor (button.getButtonText());
    const auto enabled = button.isEnabled();
    // The parts add up: enabled, highlighted and pressed gives 0.12 + 0.06 + 0.1 = 0.28.
    const auto glow = (enabled ? enabledGlow : disabledGlow) + (highlighted ? highlightGlow : 0.0f);

    g.setColour (panelColour);
    g.fillRect (1.0f, 1.0f, w, h);

    g.setGradientFill (juce::ColourGradient (tint.withAlpha (glow + (down ? downGlow : 0.0f)), w / 2.0f + 1.0f, h / 2.0f + 1.0f, juce::Colours::transparentBlack, w + 1.0f, h + 1.0f, true));
    g.fillRect (1.0f, 1.0f, w, h);

    g.setColour (tint.withAlpha (enabled ? enabledLines : disabledLines));
    g.fillRect (1.0f, 1.0f, w, 1.0f);
    g.fillRect (1.0f, h, w, 1.0f);

    if (highlighted || down)
    {
        g.setColour (tint.withAlpha (down ? downPanel : highlightPanel));
        g.fillRect (4.0f, 4.0f, std::max (0.0f, w - 6.0f), std::max (0.0f, h - 6.0f));
    }
}

void KalmorButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    const auto text = button.getButtonText();
    const juce::Rectangle<int> area (8, 2, std::max (0, button.getWidth() - 16), std::max (0, button.getHeight() - 4));

    g.setFont (usesDisplayFace (text) ? kalmor::fonts::display (displayTextHeight, true) : kalmor::fonts::body (bodyTextHeight));
    g.setColour (textColourFor (button, highlighted, down));
    g.drawFittedText (text, area, juce::Justification::centred, 1);
}
