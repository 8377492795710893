#include "KalmorFacePainter.h"

#include "KalmorFonts.h"
#include "native/KalmorPalette.h"

#include <cmath>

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

/** How much smaller the glows are drawn than they show. */
constexpr int glowDownscale = 4;

/** A 32-bit pixel with its four channels spread into 16-bit lanes, so one multiply
    interpolates all four at once (255 × 256 fits a lane). */
juce::uint64 spread (juce::uint32 v) noexcept
{
    return (v & 0x00ff00ffu) | (static_cast<juce::uint64> (v & 0xff00ff00u) << 24);
}

juce::uint32 pack (juce::uint64 p) noexcept
{
    return static_cast<juce::uint32> (p & 0x00ff00ffu) | static_cast<juce::uint32> ((p >> 24) & 0xff00ff00u);
}

/** a + (b - a) × weight / 256 in every lane; weight 0..256. */
juce::uint64 lerp (juce::uint64 a, juce::uint64 b, juce::uint64 weight) noexcept
{
    return ((a * (256 - weight) + b * weight) >> 8) & 0x00ff00ff00ff00ffull;
}

/** Scales the glow src up by glowDownscale, bilinearly on its premultiplied pixels (first
    down the columns at the small width, then along each output row), and lays it over the
    opaque background into dst (RGB, at least glowDownscale times as large), as JUCE would
    blend it. JUCE's own scaled image drawing costs several times more per pixel, and an
    opaque result is drawn by plain copies. */
void upscaleGlow (const juce::Image& src, juce::Image& dst, juce::Colour background, juce::Colour firstColumnBackground)
{
    // The background's share under a glow of alpha a, as JUCE's blend computes it
    // (channel × (256 − a) >> 8), for every a, in lanes.
    std::array<juce::uint64, 256> under {}, underFirst {};
    const auto base = spread (background.getARGB());
    const auto baseFirst = spread (firstColumnBackground.getARGB());

    for (size_t a = 0; a < under.size(); ++a)
    {
        under[a] = ((base * (256 - a)) >> 8) & 0x00ff00ff00ff00ffull;
        underFirst[a] = ((baseFirst * (256 - a)) >> 8) & 0x00ff00ff00ff00ffull;
    }

    const juce::Image::BitmapData in (src, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out (dst, juce::Image::BitmapData::writeOnly);
    const auto sw = in.width, sh = in.height;

    // Source position of an output pixel's centre, in 1/256 of a source pixel.
    const auto position = [] (int i, int limit, int& first, int& second, int& weight)
    {
        const auto p = std::max (0, ((2 * i + 1) * 256) / (2 * glowDownscale) - 128);
        first = std::min (p / 256, limit - 1);
        second = std::min (first + 1, limit - 1);
        weight = p % 256;
    };

    std::vector<int> x0 (static_cast<size_t> (out.width)), x1 (x0.size()), wx (x0.size());

    for (int x = 0; x < out.width; ++x)
        position (x, sw, x0[static_cast<size_t> (x)], x1[static_cast<size_t> (x)], wx[static_cast<size_t> (x)]);

    std::vector<juce::uint64> column (static_cast<size_t> (sw));

    for (int y = 0; y < out.height; ++y)
    {
        int y0 = 0, y1 = 0, wy = 0;
        position (y, sh, y0, y1, wy);

        // Whole 32-bit pixels: every channel is interpolated alike, whatever their order.
        const auto* top = reinterpret_cast<const juce::uint32*> (in.getLinePointer (y0));
        const auto* bottom = reinterpret_cast<const juce::uint32*> (in.getLinePointer (y1));
        auto* line = reinterpret_cast<juce::PixelRGB*> (out.getLinePointer (y));

        for (int x = 0; x < sw; ++x)
            column[static_cast<size_t> (x)] = lerp (spread (top[x]), spread (bottom[x]), static_cast<juce::uint64> (wy));

        for (int x = 0; x < out.width; ++x)
        {
            const auto ix = static_cast<size_t> (x);
            const auto glow = lerp (column[static_cast<size_t> (x0[ix])], column[static_cast<size_t> (x1[ix])], static_cast<juce::uint64> (wx[ix]));
            // Premultiplied: glow + background × (1 − alpha) never passes 255.
            const auto pixel = pack (glow + (x == 0 ? underFirst : under)[static_cast<size_t> ((glow >> 48) & 0xffu)]);
            line[x].setARGB (255, static_cast<juce::uint8> (pixel >> 16), static_cast<juce::uint8> (pixel >> 8), static_cast<juce::uint8> (pixel));
        }
    }
}

/** The centre's backdrop (its radial glow, the result sweep, the flicker) and the Fragment's
    halo, drawn at a quarter of the resolution into an image of their own and laid over the
    centre panel scaled up. */
bool paintGlows (juce::Graphics& g, juce::Rectangle<int> centre, juce::Rectangle<int> shapeArea, const KalmorFaceState& state)
{
    const auto width = (centre.getWidth() + glowDownscale - 1) / glowDownscale;
    const auto height = (centre.getHeight() + glowDownscale - 1) / glowDownscale;

    if (width <= 0 || height <= 0)
        return false;

    juce::Image glow (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());

    {
        juce::Graphics lg (glow);
        lg.addTransform (juce::AffineTransform::translation (static_cast<float> (-centre.getX()), static_cast<float> (-centre.getY()))
                             .scaled (1.0f / static_cast<float> (glowDownscale)));
        const auto backdrop = KalmorFacePainter::paintCentreBackdrop (lg, centre, state, KalmorFacePainter::Layers::glowOnly);
        const auto halo = KalmorFacePainter::paintFragmentShape (lg, shapeArea, state, KalmorFacePainter::Layers::glowOnly);

        if (! backdrop && ! halo)
            return false;
    }

    // A fresh image each paint: nothing of a closed window outlives it (a cache tied to the
    // thread would keep the plug-in's code loaded after the host unloads it).
    juce::Image full (juce::Image::RGB, centre.getWidth(), centre.getHeight(), false, juce::SoftwareImageType());
    upscaleGlow (glow, full, blendedCentreColour(), blendedCentreColour (true));
    g.drawImageAt (full, centre.getX(), centre.getY());
    return true;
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

    // Frame and panels.
    if (! fast)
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

    // Title, the subtitle that reacts to the Fragment, the version.
    g.setFont (kalmor::fonts::display (0.42f * static_cast<float> (H)));
    g.setColour (ash);
    text (g, "K A L M O R", { 28, 0, 230, H }, juce::Justification::centredLeft);

    static const char* const subtitles[] = { "TOVIN AUDIO", "KEEPER'S GAZE", "INSTABILITY", "COLLAPSE", "SINGULARITY" };
    const juce::Colour subtitleColours[] = { dim, red, ember, red, amber };
    const auto subtitle = static_cast<size_t> (juce::jlimit (0, 4, n));
    g.setFont (kalmor::fonts::body (smallText));
    g.setColour (subtitleColours[subtitle]);
    text (g, subtitles[subtitle], { 0, 0, w, H }, juce::Justification::centred);
    g.setColour (dim);
    text (g, "v1.0.0", { w - 132, 0, 104, H }, juce::Justification::centredRight);

    // The centre panel and what lives in it.
    if (fast)
    {
        // The glows come with the centre's background; without any, the plain colours.
        if (! paintGlows (g, centre, shapeArea, state))
        {
            g.setColour (blendedCentreColour());
            g.fillRect (centre);
            g.setColour (blendedCentreColour (true));
            g.fillRect (centre.withWidth (1));
        }

        // At some sizes the halo's outer layers reach past the centre panel: that little
        // stays at full resolution.
        {
            const juce::Graphics::ScopedSaveState outside (g);
            g.excludeClipRegion (centre);

            if (! g.isClipEmpty())
                paintFragmentShape (g, shapeArea, state, Layers::glowOnly);
        }

        paintCentreBackdrop (g, centre, state, Layers::withoutGlow);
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
        const auto q = juce::jlimit (0.0f, 1.0f, state.resultAnimTicks / sweepTicks);
        const auto e = std::max (1, static_cast<int> (static_cast<float> (w) * q));
        const auto fx = static_cast<float> (x), fw = static_cast<float> (w), fe = static_cast<float> (e);

        if (state.lastResultPreserved)
            fillHorizontalGradient (g, juce::ColourGradient (tint.withAlpha (0.16f), fx, cy, juce::Colours::transparentBlack, fx + fe, cy, false), { x, y, e, h });
        else
            fillHorizontalGradient (g, juce::ColourGradient (tint.withAlpha (0.2f), fx + fw - fe, cy, juce::Colours::transparentBlack, fx + fw, cy, false), { x + w - e, y, e, h });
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
