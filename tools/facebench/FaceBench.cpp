#include "native/KalmorFacePainter.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

// One paint of the whole native face into a window-sized image, on this thread alone. The
// editor repaints it every 16 ms while a result shows and every 192 ms otherwise, so it must
// stay a small share of the message thread. Each case reports CPU milliseconds per paint
// (the "audioSeconds" counter is set to 1 so the shared reporter prints that figure).

namespace
{
KalmorFaceState liveState()
{
    KalmorFaceState state;
    state.keeperState = 2; // liminal
    state.fragmentValid = true;
    state.intensities = { 35.0f, 62.0f, 48.0f, 81.0f };
    state.muted = { false, true, false, false };
    return state;
}

/** Everything at once: four engines at 100 (flicker, driven bars), all muted, deciding. */
KalmorFaceState heaviestState()
{
    auto state = liveState();
    state.keeperState = 3;
    state.intensities = { 100.0f, 100.0f, 100.0f, 100.0f };
    state.muted = { true, true, true, true };
    return state;
}

KalmorFaceState resultState()
{
    auto state = liveState();
    state.resultShowing = true;
    state.lastResultPreserved = true;
    state.resultAnimTicks = 20.0f;
    state.statusLabelText = "PRESERVED";
    state.statusLabelColour = juce::Colour (0xffe8a030);
    return state;
}

/** With resizing set, every other paint is one pixel narrower: each paint then redraws what
    the painter keeps between frames, as the first paint after a resize does. */
void paintFace (benchmark::State& bench, KalmorFaceState state, bool resizing = false)
{
    // For this case only: a static one would shut JUCE down after its own statics are gone.
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto percent = static_cast<int> (bench.range (0));
    const auto layout = KalmorFaceLayout::forSize (980 * percent / 100, 420 * percent / 100);
    const auto narrower = KalmorFaceLayout::forSize (layout.w - 1, layout.h);
    auto useNarrower = false;
    // RGB, as the window of an opaque editor is on X11.
    juce::Image image (juce::Image::RGB, layout.w, layout.h, true, juce::SoftwareImageType());
    // One painter for the run, as the editor keeps one for its window.
    KalmorFacePainter painter;

    for (auto _ : bench)
    {
        juce::Graphics g (image);
        painter.paint (g, resizing && useNarrower ? narrower : layout, state);
        useNarrower = ! useNarrower;
        state.animTicks += 1.0f;
        benchmark::DoNotOptimize (image.getPixelAt (layout.w / 2, layout.h / 2));
    }

    bench.counters["audioSeconds"] = 1.0;
}

/** A fixed reference on the same image: one radial gradient over the whole window, JUCE's own
    work alone. On a shared machine absolute times drift; the ratio to this case holds better. */
void FaceReferenceGradient (benchmark::State& bench)
{
    // For this case only: a static one would shut JUCE down after its own statics are gone.
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto percent = static_cast<int> (bench.range (0));
    const auto w = 980 * percent / 100, h = 420 * percent / 100;
    juce::Image image (juce::Image::RGB, w, h, true, juce::SoftwareImageType());
    const auto cx = static_cast<float> (w / 2), cy = static_cast<float> (h / 2);

    for (auto _ : bench)
    {
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x40e06a1e), cx, cy, juce::Colours::transparentBlack, cx + cx, cy + cy, true));
        g.fillAll();
        benchmark::DoNotOptimize (image.getPixelAt (w / 2, h / 2));
    }

    bench.counters["audioSeconds"] = 1.0;
}

void FacePaintLive (benchmark::State& bench) { paintFace (bench, liveState()); }
void FacePaintHeaviest (benchmark::State& bench) { paintFace (bench, heaviestState()); }
void FacePaintResult (benchmark::State& bench) { paintFace (bench, resultState()); }
void FacePaintHeaviestResizing (benchmark::State& bench) { paintFace (bench, heaviestState(), true); }
} // namespace

BENCHMARK (FaceReferenceGradient)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);
BENCHMARK (FacePaintLive)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);
BENCHMARK (FacePaintHeaviest)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);
BENCHMARK (FacePaintResult)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);
BENCHMARK (FacePaintHeaviestResizing)->Arg (200)->Unit (benchmark::kMillisecond);
