#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of the painted face's seven buttons: a dark glass panel lit from inside by a
    tint that names the button's role (red for FRACTURE, orange for ARCHIVE, grey for the
    rest), thin lines above and below, and the ritual words in the display face. Everything
    else is drawn as LookAndFeel_V4 draws it.

    No state of its own; message thread (it paints).
*/
class KalmorButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;

    /** The tint a button's text gives it. */
    static juce::Colour tintFor (const juce::String& buttonText);

    /** True when the text is drawn in the display face (the ritual words). */
    static bool usesDisplayFace (const juce::String& buttonText);

    /** The text colour for a button's state: on or off colour, then disabled or pressed or
        highlighted. */
    static juce::Colour textColourFor (const juce::TextButton& button, bool highlighted, bool down);
};
