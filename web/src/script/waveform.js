// The Fragment waveform: 56 bars whose heights come from the Fragment's engine values, redrawn
// at a fixed cadence (never every frame), and the same maths for the archive's mini-waveforms.

var WAVE_BAR_COUNT = 56;
var WAVE_MAX_HEIGHT = 86;
var WAVE_FRAME_SLACK_MS = 8;
var WAVE_FRAME_MS = 17;
var WAVE_GLOW = {
    erosion: "rgba(204,42,26,.34)",
    scatter: "rgba(240,236,232,.20)",
    rupture: "rgba(139,85,255,.34)",
    mirror: "rgba(64,168,255,.34)",
    none: "rgba(96,96,96,.10)",
};
var wavePhase = 0;
var waveBars = [];
var waveShimmer = { element: null, className: "" };
var lastWaveDrawAt = -Infinity;
var waveLoopStarted = false;

function engineValue(fragment, key) {
    var raw = key === "mirror" ? mirrorValueOf(fragment) : fragment[key];
    return isFiniteNumber(raw) ? raw : 0;
}

// The engine with the largest value under the given mutes; ties go to the earlier engine;
// "none" when nothing is above 0.
function fragmentDominantEngine(fragment, muted) {
    if (!isPlainObject(fragment))
        return { key: "none", value: 0 };
    var mutes = muted || allUnmuted();
    var best = "none";
    var bestValue = 0;
    ENGINE_KEYS.forEach(function (key) {
        var value = mutes[key] ? 0 : engineValue(fragment, key);
        if (value > bestValue) {
            best = key;
            bestValue = value;
        }
    });
    return { key: best, value: bestValue };
}

// Height of bar i of n at phase p, at most maxHeight. Mutes only choose the dominant engine.
function fragmentWaveHeight(fragment, index, count, phase, muted, maxHeight) {
    var p = isFiniteNumber(phase) ? phase : 0;
    var top = isFiniteNumber(maxHeight) ? maxHeight : WAVE_MAX_HEIGHT;
    if (!isPlainObject(fragment) || !(count > 1))
        return 0;
    var dominant = fragmentDominantEngine(fragment, muted);
    if (dominant.key === "none")
        return 0;
    var energy = Math.min(1, dominant.value / 100);
    var m = engineValue(fragment, "mirror") / 100;
    var s = engineValue(fragment, "scatter") / 100;
    var r = engineValue(fragment, "rupture") / 100;
    var e = engineValue(fragment, "erosion") / 100;
    var k = isFiniteNumber(fragment.enginesAtMax) ? fragment.enginesAtMax
        : ENGINE_KEYS.filter(function (key) { return engineValue(fragment, key) >= 100; }).length;
    var i = index;
    var x = i / (count - 1);
    var q = 56 / Math.max(1, count);

    var n = Math.sin(i * 0.61 * q + p * (0.045 + s * 0.05)) + 0.55 * Math.sin(i * 0.19 * q + p * 0.021) + 0.85 * m * Math.sin(i * 0.07 * q - p * 0.016);
    var step = Math.max(2, Math.round(10 - 7 * r));
    var ruptureFactor = r > 0.02 ? (i % step === 0 ? 1.35 : 0.78) : 1;
    var erosionFactor = 1 + 0.32 * e * Math.abs(Math.sin(i * 0.43 * q));
    var centreFactor = 0.72 + 0.56 * Math.abs(x - 0.5);
    var specialFactor = 1;
    if (k >= 4)
        specialFactor = i % 2 === 1 ? 1.8 : 0.55;
    else if (k === 2)
        specialFactor = 0.72 + 0.35 * Math.sin(p * 0.05 + i);
    var height = (10 + 44 * Math.abs(n) * energy) * ruptureFactor * erosionFactor * centreFactor * specialFactor;
    return clampNumber(height, 2, top);
}

// Every full push recomputes the bars of every Remnant, and they depend only on its four values,
// its count of engines at 100 and the mutes: bars already computed are reused (a copy each time).
var remnantWaveCache = new Map();
var REMNANT_WAVE_CACHE_LIMIT = 100000;

function remnantWaveDataFor(remnant, muted) {
    var mutes = muted || allUnmuted();
    var key = isPlainObject(remnant)
        ? ENGINE_KEYS.map(function (k) { return engineValue(remnant, k); }).join(",") + "|" + remnant.enginesAtMax + "|"
            + ENGINE_KEYS.map(function (k) { return mutes[k] ? 1 : 0; }).join("")
        : "";
    var cached = key ? remnantWaveCache.get(key) : undefined;
    if (cached)
        return cached.slice();
    var heights = [];
    for (var i = 0; i < REMNANT_WAVE_BARS; i++)
        heights.push(Math.round(fragmentWaveHeight(remnant, i, REMNANT_WAVE_BARS, 0, muted, 22)));
    if (key) {
        if (remnantWaveCache.size >= REMNANT_WAVE_CACHE_LIMIT)
            remnantWaveCache.clear();
        remnantWaveCache.set(key, heights.slice());
    }
    return heights;
}

function initWaveform() {
    var outer = byId("waveBars");
    if (outer && !waveBars.length) {
        // The live shimmer is the same for every bar: it runs once on this wrapper instead of
        // 56 times, since a web view without accelerated compositing ticks each animation itself.
        var holder = document.createElement("div");
        holder.className = "wave-shimmer";
        outer.appendChild(holder);
        waveShimmer.element = holder;
        waveShimmer.className = holder.className;
        for (var i = 0; i < WAVE_BAR_COUNT; i++) {
            var bar = document.createElement("div");
            bar.className = "fbar";
            holder.appendChild(bar);
            waveBars.push({ element: bar, scale: "", className: "fbar" });
        }
    }
    buildKeeperFigure();
    renderWave();
    if (!waveLoopStarted) {
        waveLoopStarted = true;
        requestAnimationFrame(waveLoop);
    }
}

function animWave(active) {
    waveActive = !!active;
    renderWave();
}

function renderWave() {
    var root = document.documentElement;
    var dominant = fragmentDominantEngine(cur, engineMuted);
    var signal = !hostBypassed && waveActive && dominant.key !== "none" && dominant.value > 0;
    var energy = signal ? Math.min(1, dominant.value / 100) : 0;

    setCachedStyle(root, "--wave-halo-opacity", signal ? (0.40 + 0.30 * energy).toFixed(3) : "0.18");
    setCachedStyle(root, "--wave-bloom-opacity", signal ? (0.28 + 0.24 * energy).toFixed(3) : "0.12");
    setCachedStyle(root, "--bar-glow", signal ? (5 + 13 * energy).toFixed(1) + "px" : "1px");
    setCachedStyle(root, "--wave-glow", WAVE_GLOW[dominant.key]);
    setCachedStyle(root, "--title-glow-a", signal ? "rgba(240,236,232,.16)" : "transparent");
    setCachedStyle(root, "--title-glow-b", signal ? "rgba(240,236,232,.10)" : "transparent");
    var area = byId("waveArea");
    if (area && area.classList.contains("no-signal") === signal)
        area.classList.toggle("no-signal", !signal);
    updateKeeperCorrelationMeter(signal, dominant.key, energy);

    var shimmerClass = signal ? "wave-shimmer live" : "wave-shimmer";
    if (waveShimmer.element && waveShimmer.className !== shimmerClass) {
        waveShimmer.className = shimmerClass;
        waveShimmer.element.className = shimmerClass;
    }
    var className = "fbar" + (signal ? " active" : "") + (dominant.key !== "none" ? " wave-" + dominant.key : "");
    for (var i = 0; i < waveBars.length; i++) {
        var bar = waveBars[i];
        var scale = signal ? (fragmentWaveHeight(cur, i, WAVE_BAR_COUNT, wavePhase, engineMuted, WAVE_MAX_HEIGHT) / WAVE_MAX_HEIGHT).toFixed(3) : "0";
        if (bar.scale !== scale) {
            bar.scale = scale;
            bar.element.style.setProperty("--bar-scale", scale);
        }
        if (bar.className !== className) {
            bar.className = className;
            bar.element.className = className;
        }
    }
}

function liveEngineCount() {
    if (!cur)
        return 0;
    return ENGINE_KEYS.filter(function (key) { return !engineMuted[key] && engineValue(cur, key) > 0; }).length;
}

function waveRedrawInterval() {
    if (lowPerformanceMode)
        return 1000;
    if (isArchiveOpen())
        return 140;
    if (waveActive)
        return liveEngineCount() > 2 ? 82 : 66;
    return 210;
}

function waveLoop(now) {
    var time = isFiniteNumber(now) ? now : performance.now();
    // Half a frame of slack: at 60 Hz an 82 ms cadence then lands on every 5th frame, not 6th.
    var wait = lastWaveDrawAt + waveRedrawInterval() - WAVE_FRAME_SLACK_MS - time;
    if (wait <= 0) {
        lastWaveDrawAt = time;
        if (!lowPerformanceMode)
            wavePhase += waveActive ? 1 : 0.25;
        renderWave();
        wait = waveRedrawInterval() - WAVE_FRAME_SLACK_MS;
    }
    // Asleep until about a frame before the next redraw is due, rather than woken every frame:
    // in an editor left open for hours the idle frames are most of the cost.
    if (wait > WAVE_FRAME_MS)
        setTimeout(function () { requestAnimationFrame(waveLoop); }, wait - WAVE_FRAME_MS);
    else
        requestAnimationFrame(waveLoop);
}
