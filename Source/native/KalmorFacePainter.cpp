#include "KalmorFacePainter.h"

#include "KalmorFonts.h"
#include "native/KalmorPalette.h"

#include <cmath>
#include <optional>

namespace
{
using namespace kalmor::palette;

const juce::Colour frameInside { 0xff101111 };

constexpr float smallText = 8.0f;
constexpr float resultTextHeight = 26.0f;
constexpr int numBars = 56;
constexpr float sweepTicks = 38.0f;

enum State
{
    idle = 0,
    fracturing = 1,
    liminal = 2,
    deciding = 3
};

void text (juce::Graphics& g, const juce::String& s, juce::Rectangle<int> area, juce::Justification justification)
{
    g.drawText (s, area.toFloat(), justification, true);
}

/** A 1-pixel line from (x0, y) to (x1, y), x1 excluded. */
void horizontalLine (juce::Graphics& g, int y, int x0, int x1)
{
    if (x1 > x0)
        g.fillRect (x0, y, x1 - x0, 1);
}

/** A 1-pixel line from (x, y0) to (x, y1), y1 excluded. */
void verticalLine (juce::Graphics& g, int x, int y0, int y1)
{
    if (y1 > y0)
        g.fillRect (x, y0, 1, y1 - y0);
}

float pulse (float ticks, float rate) { return 0.5f + 0.5f * std::sin (rate * ticks); }

const juce::Colour centrePanel { 0x66121212 };

/** The centre panel's translucent fill over the frame's inside (or, in its first column,
    over the panel's edge line), blended by JUCE itself so that one opaque fill in place of
    the two gives the very same pixels. */
juce::Colour blendedCentreColour (bool overEdgeLine = false)
{
    const auto blend = [] (juce::Colour under)
    {
        juce::Image pixel (juce::Image::RGB, 1, 1, true, juce::SoftwareImageType());
        juce::Graphics g (pixel);
        g.fillAll (under);
        g.setColour (centrePanel);
        g.fillAll();
        return pixel.getPixelAt (0, 0);
    };

    static const auto inside = blend (frameInside);
    static const auto edge = blend (line);
    return overEdgeLine ? edge : inside;
}

/** Fills area with a gradient that changes only from left to right: a few rows are drawn
    once and laid down the area, which blends the same pixels at a fraction of the cost of
    computing the gradient for every one. */
void fillHorizontalGradient (juce::Graphics& g, juce::ColourGradient gradient, juce::Rectangle<int> area)
{
    constexpr int tileRows = 16;

    if (area.isEmpty())
        return;

    juce::Image tile (juce::Image::ARGB, area.getWidth(), std::min (tileRows, area.getHeight()), true, juce::SoftwareImageType());

    {
        juce::Graphics tg (tile);
        gradient.point1 -= area.getPosition().toFloat();
        gradient.point2 -= area.getPosition().toFloat();
        tg.setGradientFill (gradient);
        tg.fillAll();
    }

    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area);

    for (int row = 0; row < area.getHeight(); row += tile.getHeight())
        g.drawImageAt (tile, area.getX(), area.getY() + row);
}

/** The result sweep: from the left edge for a preserved result, from the right for a lost
    one, growing over sweepTicks. */
struct Sweep
{
    juce::ColourGradient gradient;
    juce::Rectangle<int> area;
};

std::optional<Sweep> resultSweep (juce::Rectangle<int> area, const KalmorFaceState& state)
{
    if (! state.resultShowing || area.isEmpty())
        return {};

    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto cy = static_cast<float> (y + h / 2);
    const auto tint = KalmorFacePainter::getStatusColour (state);
    const auto q = juce::jlimit (0.0f, 1.0f, state.resultAnimTicks / sweepTicks);
    const auto e = std::max (1, static_cast<int> (static_cast<float> (w) * q));
    const auto fx = static_cast<float> (x), fw = static_cast<float> (w), fe = static_cast<float> (e);

    if (state.lastResultPreserved)
        return Sweep { juce::ColourGradient (tint.withAlpha (0.16f), fx, cy, juce::Colours::transparentBlack, fx + fe, cy, false), { x, y, e, h } };

    return Sweep { juce::ColourGradient (tint.withAlpha (0.2f), fx + fw - fe, cy, juce::Colours::transparentBlack, fx + fw, cy, false), { x + w - e, y, e, h } };
}

/** Steps 1 to 7: the frame, the header and side panels with their lines, the title, the
    subtitle (by how many engines are at their maximum) and the version. */
void paintFrame (juce::Graphics& g, const KalmorFaceLayout& l, int subtitle, bool fillEverything)
{
    const auto w = l.w, h = l.h, S = l.side, H = l.header;

    if (fillEverything)
    {
        g.fillAll (black);
        g.setColour (frameInside);
        g.fillRect (1, 1, w - 2, h - 2);
    }

    g.setColour (black);
    g.fillRect (0, 0, w, H);
    g.fillRect (0, H, S, h - H - 1);
    g.fillRect (w - S, H, S, h - H - 1);

    g.setColour (line);
    g.drawRect (0, 0, w, h, 1);
    horizontalLine (g, H, 0, w);
    verticalLine (g, S, H, h - 1);
    verticalLine (g, w - S, H, h - 1);

    g.setFont (kalmor::fonts::display (0.42f * static_cast<float> (H)));
    g.setColour (ash);
    text (g, "K A L M O R", { 28, 0, 230, H }, juce::Justification::centredLeft);

    static const char* const subtitles[] = { "TOVIN AUDIO", "KEEPER'S GAZE", "INSTABILITY", "COLLAPSE", "SINGULARITY" };
    const juce::Colour subtitleColours[] = { dim, red, ember, red, amber };
    const auto index = static_cast<size_t> (juce::jlimit (0, 4, subtitle));
    g.setFont (kalmor::fonts::body (smallText));
    g.setColour (subtitleColours[index]);
    text (g, subtitles[index], { 0, 0, w, H }, juce::Justification::centred);
    g.setColour (dim);
    text (g, "v1.0.0", { w - 132, 0, 104, H }, juce::Justification::centredRight);
}

/** The window outside the centre panel: the header band, the two side panels and the bottom
    outline under the centre. */
std::array<juce::Rectangle<int>, 4> bandsAroundCentre (const KalmorFaceLayout& l)
{
    const auto w = l.w, h = l.h, S = l.side, H = l.header;
    return { juce::Rectangle<int> (0, 0, w, H), juce::Rectangle<int> (0, H, S, h - H), juce::Rectangle<int> (w - S, H, S, h - H), juce::Rectangle<int> (S, h - 1, l.centreWidth, 1) };
}

/** The kept frame is drawn at the context's pixel scale; past the pixels of a 4K screen (about
    25 MB) it is painted directly instead of kept. */
constexpr int maxFramePixels = 3840 * 2160;

/** An intensity fit to scale a bar: NaN or out of range never reaches the drawing. */
float safeIntensity (float value) { return std::isfinite (value) ? juce::jlimit (0.0f, 100.0f, value) : 0.0f; }
} // namespace

juce::String KalmorFacePainter::getStatusText (const KalmorFaceState& state)
{
    if (state.resultShowing)
        return state.lastResultPreserved ? "PRESERVED" : "LOST";

    switch (state.keeperState)
    {
        case fracturing:
            return "FRACTURING";
        case liminal:
            return "LIMINAL";
        case deciding:
            return "THE KEEPER CONSIDERS";
        default:
            return "WAITING";
    }
}

juce::Colour KalmorFacePainter::getStatusColour (const KalmorFaceState& state)
{
    if (state.resultShowing)
        return state.lastResultPreserved ? amber : red;

    switch (state.keeperState)
    {
        case fracturing:
            return ember;
        case liminal:
            return grey;
        case deciding:
            return red;
        default:
            return faint;
    }
}

int KalmorFacePainter::countDisplayedEnginesAtMax (const KalmorFaceState& state) noexcept
{
    if (! state.fragmentValid)
        return 0;

    int n = 0;

    for (const auto value : state.intensities)
        if (value >= 100.0f)
            ++n;

    return n;
}

void KalmorFacePainter::paint (juce::Graphics& g, const KalmorFaceLayout& l, const KalmorFaceState& state, Quality quality)
{
    const auto w = l.w, h = l.h, S = l.side, H = l.header, F = l.footer, FT = l.footerTop, CW = l.centreWidth, C4 = l.column, CY = l.centreY;
    const auto n = countDisplayedEnginesAtMax (state);

    // A window narrower than its two side panels would put them outside it: nothing of the
    // face may land beyond the window, whatever its size.
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (0, 0, w, h);

    if (g.isClipEmpty())
        return;

    const juce::Rectangle<int> centre (S, H, CW, h - H - 1);
    const juce::Rectangle<int> shapeArea (S + 42, H + 12, CW - 84, FT - H - 33);

    // Header, panels and the bottom outline cover the rest of the window, so the fast face
    // fills only what shows: the centre gets the colour its two fills blend to.
    const auto fast = quality == Quality::fast && CW > 0 && H > 0 && h - H - 1 > 0;

    // Frame and panels, title, subtitle and version: kept between paints by the fast face.
    if (! fast)
        paintFrame (g, l, n, true);
    else if (! drawKeptFrame (g, l, n, centre))
        paintFrame (g, l, n, false);

    // The centre panel and what lives in it.
    if (fast)
    {
        // The glows, drawn small, come with the centre's background and the result sweep.
        auto& glowImage = glows.beginGlow (centre);
        auto drewGlow = false;

        {
            juce::Graphics lg (glowImage);
            lg.addTransform (juce::AffineTransform::translation (static_cast<float> (-centre.getX()), static_cast<float> (-centre.getY()))
                                 .scaled (1.0f / static_cast<float> (KalmorGlowCompositor::downscale)));
            const auto backdrop = paintCentreBackdrop (lg, centre, state, Layers::glowOnly);
            const auto halo = paintFragmentShape (lg, shapeArea, state, Layers::glowOnly);
            drewGlow = backdrop || halo;
        }

        const auto sweep = resultSweep (centre, state);

        if (sweep.has_value())
            glows.setSweep (sweep->gradient, sweep->area);

        if (drewGlow || sweep.has_value())
        {
            glows.draw (g, centre, blendedCentreColour(), blendedCentreColour (true));
        }
        else
        {
            g.setColour (blendedCentreColour());
            g.fillRect (centre);
            g.setColour (blendedCentreColour (true));
            g.fillRect (centre.withWidth (1));
        }

        // At some sizes the halo's outer layers reach past the centre panel: that little
        // stays at full resolution, one band at a time, so that no layer is rasterised over
        // more rows than the band holds.
        for (const auto& band : bandsAroundCentre (l))
        {
            const juce::Graphics::ScopedSaveState outside (g);

            if (g.reduceClipRegion (band))
                paintFragmentShape (g, shapeArea, state, Layers::glowOnly);
        }

        paintFragmentShape (g, shapeArea, state, Layers::withoutGlow);
    }
    else
    {
        g.setColour (centrePanel);
        g.fillRect (centre);
        paintCentreBackdrop (g, centre, state);
        paintFragmentShape (g, shapeArea, state);
    }

    g.setColour (juce::Colour (0xaa080808));
    g.fillRect (S, H, CW, 42);
    g.setColour (line);
    horizontalLine (g, H + 42, S, w - S);
    g.setFont (kalmor::fonts::body (smallText));
    g.setColour (dim);
    text (g, "F R A G M E N T", { S + 22, H, std::max (0, CW - 44), 42 }, juce::Justification::centredLeft);

    // The signal pill: the strip's rightmost 118 pixels, inset.
    const juce::Rectangle<int> pill (w - S - 96, H + 10, 74, 22);
    const auto signalColour = state.fragmentValid ? ember : faint;

    if (state.fragmentValid)
    {
        g.setColour (juce::Colour (0x33224a1e));
        g.fillRect (pill);
    }

    g.setColour (signalColour);
    g.drawRect (pill, 1);
    text (g, state.fragmentValid ? "ACTIVE" : "NO SIGNAL", pill, juce::Justification::centred);

    paintWaveformBars (g, { S + 44, CY - 36, CW - 88, 72 }, state);

    if (! state.resultShowing)
    {
        g.setColour (dim);
        text (g, getStatusText (state), { S, FT - 47, CW, 24 }, juce::Justification::centred);
    }

    // The footer, one column per engine; a muted engine's column glows red.
    g.setColour (juce::Colour (0xaa080808));
    g.fillRect (S, FT - 9, CW, F);
    g.setColour (line);
    horizontalLine (g, FT - 9, S, w - S);

    if (FT - 9 < h - 1)
        for (int k = 1; k < 4; ++k)
            verticalLine (g, S + k * C4, FT - 9, h - 1);

    for (int k = 0; k < 4; ++k)
    {
        if (! state.muted[static_cast<size_t> (k)])
            continue;

        g.setColour (red.withAlpha (0.25f));
        g.fillRect (S + k * C4, FT - 9, C4, F);
        g.setColour (red);
        g.fillEllipse (static_cast<float> (S + k * C4 + CW / 8 - 2), static_cast<float> (FT - 4), 4.0f, 4.0f);
    }

    if (state.resultShowing)
    {
        g.setFont (kalmor::fonts::display (resultTextHeight, true));
        g.setColour (state.statusLabelColour);
        text (g, state.statusLabelText, { S, FT - 79, CW, 42 }, juce::Justification::centred);
    }
}

bool KalmorFacePainter::paintCentreBackdrop (juce::Graphics& g, juce::Rectangle<int> area, const KalmorFaceState& state, Layers layers)
{
    if (area.isEmpty())
        return false;

    const auto n = countDisplayedEnginesAtMax (state);
    const auto tint = getStatusColour (state);
    const auto p = pulse (state.animTicks, 0.075f);

    float a = 0.0f;

    if (state.resultShowing)
    {
        a = state.lastResultPreserved ? 0.105f : 0.135f;
    }
    else
    {
        switch (state.keeperState)
        {
            case fracturing:
                a = 0.05f + 0.03f * p;
                break;
            case liminal:
                a = 0.026f + 0.014f * p;
                break;
            case deciding:
                a = 0.075f + 0.05f * p;
                break;
            default:
                break;
        }

        if (n == 3)
            a = std::max (a, 0.105f + 0.055f * p);
        else if (n >= 4)
            a = std::max (a, 0.16f + 0.1f * p);
    }

    if (a <= 0.0f)
        return false;

    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const auto cx = static_cast<float> (x + w / 2), cy = static_cast<float> (y + h / 2);
    const auto R = 0.6f * static_cast<float> (std::max (w, h));

    if (layers != Layers::withoutGlow)
    {
        g.setGradientFill (juce::ColourGradient (tint.withAlpha (a), cx, cy, juce::Colours::transparentBlack, cx + R, cy + 0.55f * R, true));
        g.fillRect (area);
    }

    // The sweep's leading edge is sharp: it stays at full resolution with the shape.
    if (state.resultShowing && layers != Layers::glowOnly)
    {
        if (const auto sweep = resultSweep (area, state))
            fillHorizontalGradient (g, sweep->gradient, sweep->area);
    }
    else if (! state.resultShowing && n >= 4 && layers != Layers::withoutGlow)
    {
        g.setColour (ash.withAlpha (0.1f + 0.25f * std::pow (pulse (state.animTicks, 0.42f), 7.0f)));
        g.fillRect (area);
    }

    return true;
}

void KalmorFacePainter::paintWaveformBars (juce::Graphics& g, juce::Rectangle<int> area, const KalmorFaceState& state)
{
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        return;

    const auto n = countDisplayedEnginesAtMax (state);
    const auto T = state.animTicks;
    const auto valid = state.fragmentValid;
    const auto h = static_cast<float> (area.getHeight());
    const auto step = static_cast<float> (area.getWidth()) / static_cast<float> (numBars);
    const auto barWidth = std::max (1.0f, step - 2.0f);
    const auto middle = static_cast<float> (area.getY() + area.getHeight() / 2);
    const auto gain = valid ? 0.3f + safeIntensity (state.intensities[1]) / 180.0f + safeIntensity (state.intensities[3]) / 260.0f : 0.12f;
    const auto rate = valid ? 0.12f : 0.025f;
    const auto alpha = valid ? 0.78f : 0.42f;

    for (int i = 0; i < numBars; ++i)
    {
        const auto fi = static_cast<float> (i);
        const auto A = std::sin (T * rate + 0.61f * fi);
        const auto B = std::sin (0.043f * T + 0.19f * fi);
        auto height = (0.44f * std::abs (A + 0.55f * B) + 0.08f) * h * gain;
        height = height < 3.0f ? 3.0f : std::min (height, h);

        auto colour = valid ? (i % 9 == 0 ? ember : bone) : faint;

        if (! state.resultShowing)
        {
            if (n == 2)
            {
                height *= 0.72f + 0.36f * std::pow (0.5f + 0.5f * std::sin (0.31f * T + fi), 3.0f);

                if (i % 5 == 0)
                    colour = red;
            }
            else if (n >= 4)
            {
                if (i % 3 == 0)
                    height = (0.65f + 0.3f * std::sin (0.45f * T + fi)) * h;

                colour = i % 2 == 1 ? amber : ash;
            }
        }

        g.setColour (colour.withAlpha (alpha));
        g.fillRect (static_cast<float> (area.getX()) + 1.0f + fi * step, middle - height / 2.0f, barWidth, height);
    }
}

bool KalmorFacePainter::drawKeptFrame (juce::Graphics& g, const KalmorFaceLayout& l, int subtitle, juce::Rectangle<int> centre)
{
    // Drawn at the context's own pixel scale, so it copies in one to one and text stays sharp.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto width = juce::roundToInt (static_cast<float> (l.w) * scale);
    const auto height = juce::roundToInt (static_cast<float> (l.h) * scale);

    if (! (scale > 0.0f) || width <= 0 || height <= 0 || static_cast<juce::int64> (width) * height > maxFramePixels)
        return false;

    const FrameKey key { l.w, l.h, juce::jlimit (0, 4, subtitle), scale };

    if (frame.isNull() || ! (key == frameKey))
    {
        if (frame.isNull() || frame.getWidth() != width || frame.getHeight() != height)
            frame = juce::Image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());

        juce::Graphics fg (frame);
        fg.addTransform (juce::AffineTransform::scale (scale));
        paintFrame (fg, l, key.subtitle, true);
        frameKey = key;
    }

    // The centre is painted over in full every time; only the rest comes from the kept image,
    // band by band where one pixel is one point (plain row copies of just those pixels).
    if (scale == 1.0f)
    {
        for (const auto& band : bandsAroundCentre (l))
            if (g.clipRegionIntersects (band))
                g.drawImageAt (frame.getClippedImage (band), band.getX(), band.getY());

        return true;
    }

    const juce::Graphics::ScopedSaveState saved (g);
    g.excludeClipRegion (centre);

    if (! g.isClipEmpty())
        g.drawImageTransformed (frame, juce::AffineTransform::scale (1.0f / scale));

    return true;
}
