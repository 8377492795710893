#pragma once

#include "KalmorFaceLayout.h"
#include "KalmorGlowCompositor.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

/** What the painted face shows, read from the processor and the editor for one paint. */
struct KalmorFaceState
{
    int keeperState = 0; // 0 idle, 1 fracturing, 2 liminal, 3 deciding; others paint as idle
    bool fragmentValid = false;
    std::array<float, 4> intensities {}; // Erosion, Scatter, Veil, Mirror, 0..100
    std::array<bool, 4> muted {};
    bool resultShowing = false;
    bool lastResultPreserved = false;
    float animTicks = 0.0f;
    float resultAnimTicks = 0.0f;

    // The hidden status label's text and colour, which the result display writes.
    juce::String statusLabelText;
    juce::Colour statusLabelColour;
};

/** Paints the native face of the plug-in window: the frame and side panels, the title and
    its reactive subtitle, the centre panel with its glow, the Fragment shape and the bar
    waveform, the Keeper's status, the footer with its engine columns, and the result words.

    Everything comes from the layout and the state passed in, so it paints the same in the
    editor, in tests and in the benchmark. What does not move between frames is kept: the
    frame, panels, title, subtitle and version in one image, redrawn only when the window's
    size, the context's pixel scale or the subtitle changes; and the images and rows the glows
    are laid down with. One painter per window. Message thread (it uses the shared fonts).
*/
class KalmorFacePainter
{
public:
    /** exact paints every step as written, at full resolution; fast (the editor's) paints the
        same picture, but the two soft radial glows (the centre's and the Fragment's halo) at a
        quarter of the resolution, scaled up: they are most of the pixel work and carry no
        detail. Tests hold fast to exact. */
    enum class Quality
    {
        exact,
        fast
    };

    void paint (juce::Graphics& g, const KalmorFaceLayout& layout, const KalmorFaceState& state, Quality quality = Quality::fast);

    static juce::String getStatusText (const KalmorFaceState& state);
    static juce::Colour getStatusColour (const KalmorFaceState& state);

    /** 0 without a valid Fragment, else how many of its four intensities are at 100. */
    static int countDisplayedEnginesAtMax (const KalmorFaceState& state) noexcept;

    /** Which layers of the backdrop and the shape to draw: the soft radial glows, the rest,
        or both. */
    enum class Layers
    {
        all,
        glowOnly,
        withoutGlow
    };

    /** Both return true when they drew anything. */
    static bool paintCentreBackdrop (juce::Graphics& g, juce::Rectangle<int> area, const KalmorFaceState& state, Layers layers = Layers::all);
    static bool paintFragmentShape (juce::Graphics& g, juce::Rectangle<int> area, const KalmorFaceState& state, Layers layers = Layers::all);
    static void paintWaveformBars (juce::Graphics& g, juce::Rectangle<int> area, const KalmorFaceState& state);

private:
    /** Draws the kept frame outside the centre; false when this context cannot use it. */
    bool drawKeptFrame (juce::Graphics& g, const KalmorFaceLayout& layout, int subtitle, juce::Rectangle<int> centre);

    /** What the kept frame was drawn for. */
    struct FrameKey
    {
        int w = -1, h = -1, subtitle = -1;
        float scale = 0.0f;

        bool operator== (const FrameKey& other) const noexcept
        {
            return w == other.w && h == other.h && subtitle == other.subtitle && scale == other.scale;
        }
    };

    juce::Image frame;
    FrameKey frameKey;
    KalmorGlowCompositor glows;
};
