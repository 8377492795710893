/*
 * Builds the whole figure from one radius, one centre and one intensity, which are worked out
 * first and then reused by each layer, painted back to front from halo to cracks. Nothing is kept
 * between calls: motion comes from the tick counts in the state, so separate calls for the glow
 * and for the rest line up as long as they get the same area and state. The early return after the
 * halo is what splits the two.
 */
#include "KalmorFacePainter.h"
#include "native/KalmorPalette.h"

#include <cmath>

// The Fragment shape: a procedural eye of rings, petals, shards and cracks, breathing with
// the timer and lit by the Keeper's state.

namespace
{
using namespace kalmor::palette;

constexpr float pi = juce::MathConstants<float>::pi;

// The sine is shifted into 0..1 before the power, so a fractional power never meets a negative
// base. Powers above 1 narrow the wave to brief flashes; a power below 1 holds it near 1 with
// short dips.
float rise (float ticks, float rate, float power) { return std::pow (0.5f + 0.5f * std::sin (rate * ticks), power); }

void stroke (juce::Graphics& g, const juce::Path& path, float thickness)
{
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void fillCircle (juce::Graphics& g, float cx, float cy, float diameter)
{
    g.fillEllipse (cx - diameter / 2.0f, cy - diameter / 2.0f, diameter, diameter);
}
} // namespace

bool KalmorFacePainter::paintFragmentShape (juce::Graphics& g, juce::Rectangle<int> area, const KalmorFaceState& state, Layers layers)
{
    const auto T = state.animTicks;
    // The smaller side sets the scale: a 516 by 517 area gives R of about 131.6. The caller
    // subtracts margins, so a side can be negative here, and the test below also catches that.
    const auto R = 0.255f * static_cast<float> (std::min (area.getWidth(), area.getHeight()));

    // Too small a window leaves no room for the figure.
    if (! (R > 0.0f))
        return false;

    const auto n = countDisplayedEnginesAtMax (state);
    // Breathing of 3.5 percent either way. It scales only the halo and the rings; the eye and its
    // details keep their size.
    const auto b = 1.0f + 0.035f * std::sin (0.07f * T);
    const auto cx = static_cast<float> (area.getX() + area.getWidth() / 2);
    const auto cy = static_cast<float> (area.getY() + area.getHeight() / 2);
    const auto preservedShowing = state.resultShowing && state.lastResultPreserved;
    const auto lostShowing = state.resultShowing && ! state.lastResultPreserved;

    // 1. Intensity.
    float I = 0.018f;

    switch (state.keeperState)
    {
        case 2:
            I = 0.072f;
            break;
        case 1:
            I = 0.18f;
            break;
        case 3:
            I = 0.21f;
            break;
        default:
            break;
    }

    if (n > 0)
        I += 0.035f * static_cast<float> (n);

    if (n == 1)
        I += 0.06f * rise (T, 0.55f, 5.0f);
    else if (n >= 4)
        I += 0.18f * rise (T, 0.38f, 4.0f);

    // A showing result replaces the sum above instead of adding to it, so the flicker stops.
    // Without one, the peak is 0.21 + 0.14 + 0.18 = 0.53, which keeps the alphas below, even I +
    // 0.24, under 1.
    if (state.resultShowing)
        I = state.lastResultPreserved ? 0.32f : 0.36f;

    // 2. Colour, 3. jitter.
    const auto C = state.keeperState == 3 || lostShowing ? red : ember;
    const auto j = ! state.resultShowing && n == 1 ? 0.018f * R * std::sin (0.91f * T) : 0.0f;
    const auto X = cx + j;
    const auto Y = cy - 0.45f * j;

    // 4. Halo.
    const auto haloBoost = preservedShowing ? 1.25f : (lostShowing ? 2.35f : 1.0f);

    auto drewHalo = false;

    // Largest and faintest first, so the layers pile up towards the centre. Idle with no engine at
    // maximum, even the strongest has alpha 0.103 * 0.018, about 0.47 of 255, which rounds to 0:
    // no halo is drawn and a glow-only call returns false.
    for (int k = 7; k >= 0 && layers != Layers::withoutGlow; --k)
    {
        const auto fk = static_cast<float> (k);
        const auto K = (1.0f + 0.27f * fk) * R * b;
        const auto colour = C.withAlpha ((0.026f + 0.011f * (7.0f - fk)) * I * haloBoost);

        // A layer whose alpha rounds to nothing changes no pixel.
        if (colour.getAlpha() == 0)
            continue;

        g.setGradientFill (juce::ColourGradient (colour, X, Y, juce::Colours::transparentBlack, X + K, Y + K, true));
        g.fillEllipse (X - 1.25f * K, Y - 0.72f * K, 2.5f * K, 1.44f * K);
        drewHalo = true;
    }

    if (layers == Layers::glowOnly)
        return drewHalo;

    // 5. Rings.
    for (int i = 0; i < 3; ++i)
    {
        const auto fi = static_cast<float> (i);
        const auto L = (0.76f + 0.33f * fi) * R * b;
        g.setColour (C.withAlpha ((0.18f - 0.035f * fi) * I));
        g.drawEllipse (X - L, Y - L, 2.0f * L, 2.0f * L, 0.75f);
    }

    // 6. Petals.
    g.setColour (C.withAlpha (0.11f * I));

    for (int m = 0; m < 8; ++m)
    {
        const auto base = static_cast<float> (m) * pi / 4.0f;
        // Even and odd petals turn in opposite directions at different speeds, so their spacing
        // keeps changing.
        const auto a = m % 2 == 0 ? base + T * 0.004f : base - T * 0.003f;
        const auto r0 = 0.252f * R, r1 = 0.946f * R;
        juce::Path petal;
        petal.startNewSubPath (X + r0 * std::cos (a), Y + r0 * std::sin (a));
        // The curve ends where it began, making a closed loop. Its control points lie at r1, but
        // the tip reaches only about 0.76 R.
        petal.cubicTo (X + r1 * std::cos (a - 0.18f), Y + r1 * std::sin (a - 0.18f), X + r1 * std::cos (a + 0.18f), Y + r1 * std::sin (a + 0.18f), X + r0 * std::cos (a), Y + r0 * std::sin (a));
        stroke (g, petal, 0.75f);
    }

    // 7. Shards.
    for (int s = 0; s < 18; ++s)
    {
        const auto fs = static_cast<float> (s);
        const auto a = 2.0f * pi * fs / 18.0f + 0.003f * T;
        const auto N = std::sin (0.026f * T + 1.37f * fs);
        const auto r = (0.72f + 0.05f * std::sin (fs)) * R;
        const auto Z = (1.28f + 0.16f * N) * R;
        juce::Path shard;
        shard.startNewSubPath (X + r * std::cos (a), Y + 0.44f * r * std::sin (a));
        shard.cubicTo (X + 0.62f * R * std::cos (a + 0.38f), Y + 0.34f * R * std::sin (a - 0.2f), X + 0.92f * R * std::cos (a - 0.28f), Y + 0.5f * R * std::sin (a + 0.3f), X + Z * std::cos (a + 0.18f * N), Y + 0.58f * Z * std::sin (a + 0.14f * N));
        g.setColour (C.withAlpha ((0.2f + 0.025f * static_cast<float> (s % 5)) * I));
        stroke (g, shard, 0.65f + 0.16f * static_cast<float> (s % 3));
    }

    // 8. The eye, which squints and reopens while a preserved result shows.
    const auto q = preservedShowing ? 0.22f + 0.78f * rise (state.resultAnimTicks, 0.055f, 0.38f) : 1.0f;
    juce::Path eye;
    eye.startNewSubPath (X - 1.34f * R, Y);
    // A cubic rises to three quarters of its control offset, so the upper lid peaks at 0.405 R
    // when q is 1 and about 0.09 R when q is 0.22.
    eye.cubicTo (X - 0.72f * R, Y - 0.54f * R * q, X + 0.72f * R, Y - 0.54f * R * q, X + 1.34f * R, Y);
    eye.cubicTo (X + 0.7f * R, Y + 0.5f * R * q, X - 0.7f * R, Y + 0.5f * R * q, X - 1.34f * R, Y);
    eye.closeSubPath();

    for (int gi = 5; gi >= 0; --gi)
    {
        const auto fg = static_cast<float> (gi);
        g.setColour (C.withAlpha ((0.02f + 0.014f * (5.0f - fg)) * I));
        g.fillPath (eye, juce::AffineTransform::scale (1.0f + 0.1f * fg, 1.0f + 0.055f * fg, X, Y));
    }

    // 9. Pupil and glint.
    const auto Q = (0.34f + 0.015f * std::sin (0.05f * T)) * R;
    g.setColour (C.withAlpha (0.16f * I));
    fillCircle (g, X, Y, 3.1f * Q);
    g.setColour (C.withAlpha (I + 0.12f));
    g.drawEllipse (X - Q, Y - Q, 2.0f * Q, 2.0f * Q, 1.5f);
    g.setColour (red.withAlpha (I + 0.24f));
    fillCircle (g, X, Y, 0.96f * Q);
    g.setColour (juce::Colour (0xeb080808));
    fillCircle (g, X, Y, 0.48f * Q);
    g.setColour (ash.withAlpha (0.75f * I));
    g.fillEllipse (X + 0.12f * Q, Y - 0.22f * Q, 0.13f * Q, 0.13f * Q);

    // 10. Cracks.
    g.setColour (red.withAlpha (0.42f * I));

    for (int c = 0; c < 9; ++c)
    {
        const auto fc = static_cast<float> (c);
        const auto a = 0.01f * T + 0.72f * fc;
        const auto r = (0.16f + 0.018f * fc) * R;
        const auto r2 = (0.46f + 0.035f * fc) * R;
        juce::Path crack;
        crack.startNewSubPath (X + r * std::cos (a), Y + 0.55f * r * std::sin (a));
        crack.cubicTo (X + 0.7f * r2 * std::cos (a + 0.42f), Y + 0.38f * r2 * std::sin (a + 0.18f), X + r2 * std::cos (a - 0.28f), Y + 0.52f * r2 * std::sin (a - 0.2f), X + 1.2f * r2 * std::cos (a + 0.1f), Y + 0.6f * r2 * std::sin (a + 0.1f));
        stroke (g, crack, 0.55f);
    }

    return true;
}
