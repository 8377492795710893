// The Fragment waveform: 56 bars whose heights come from the Fragment's engine values, redrawn
// at a fixed cadence (never every frame), and the same maths for the archive's mini-waveforms.

var WAVE_BAR_COUNT = 56;
var WAVE_MAX_HEIGHT = 86;
// A timer may run a little before the time it was set for, as the page's clock sees it.
var WAVE_WAKE_TOLERANCE_MS = 1;
var WAVE_GLOW = {
    erosion: "rgba(204,42,26,.34)",
    scatter: "rgba(240,236,232,.20)",
    rupture: "rgba(139,85,255,.34)",
    mirror: "rgba(64,168,255,.34)",
    none: "rgba(96,96,96,.10)",
};
var WAVE_MODE_GLOW = { delta: "rgba(64,168,255,.34)", morph: "rgba(139,85,255,.34)" };
var wavePhase = 0;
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
    for (var i = 0; i < ENGINE_KEYS.length; i++) {
        var key = ENGINE_KEYS[i];
        var value = mutes[key] ? 0 : engineValue(fragment, key);
        if (value > bestValue) {
            best = key;
            bestValue = value;
        }
    }
    return { key: best, value: bestValue };
}

// What the bar heights of a Fragment depend on apart from the bar and the phase, worked out once
// for all its bars; null when nothing is drawn. Mutes only choose the dominant engine.
function fragmentWaveShape(fragment, muted) {
    if (!isPlainObject(fragment))
        return null;
    var dominant = fragmentDominantEngine(fragment, muted);
    if (dominant.key === "none")
        return null;
    return {
        energy: Math.min(1, dominant.value / 100),
        m: engineValue(fragment, "mirror") / 100,
        s: engineValue(fragment, "scatter") / 100,
        r: engineValue(fragment, "rupture") / 100,
        e: engineValue(fragment, "erosion") / 100,
        k: isFiniteNumber(fragment.enginesAtMax) ? fragment.enginesAtMax
            : ENGINE_KEYS.filter(function (key) { return engineValue(fragment, key) >= 100; }).length,
    };
}

function waveShapeHeight(shape, index, count, phase, maxHeight) {
    var p = isFiniteNumber(phase) ? phase : 0;
    var top = isFiniteNumber(maxHeight) ? maxHeight : WAVE_MAX_HEIGHT;
    if (!shape || !(count > 1))
        return 0;
    var m = shape.m, s = shape.s, r = shape.r, e = shape.e, k = shape.k;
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
    var height = (10 + 44 * Math.abs(n) * shape.energy) * ruptureFactor * erosionFactor * centreFactor * specialFactor;
    return clampNumber(height, 2, top);
}

// Height of bar i of n at phase p, at most maxHeight.
function fragmentWaveHeight(fragment, index, count, phase, muted, maxHeight) {
    return waveShapeHeight(fragmentWaveShape(fragment, muted), index, count, phase, maxHeight);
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
    var shape = fragmentWaveShape(remnant, muted);
    for (var i = 0; i < REMNANT_WAVE_BARS; i++)
        heights.push(Math.round(waveShapeHeight(shape, i, REMNANT_WAVE_BARS, 0, 22)));
    if (key) {
        if (remnantWaveCache.size >= REMNANT_WAVE_CACHE_LIMIT)
            remnantWaveCache.clear();
        remnantWaveCache.set(key, heights.slice());
    }
    return heights;
}

// The bars are drawn, not laid out: 56 elements with moving heights, glows and transitions cost
// a style recalculation on every frame in a web view without accelerated compositing. The
// canvas keeps their look: each bar is a 4 x 82 px rounded bar with its engine's gradient and
// two glows, scaled vertically about its centre, and eased towards its new height over 0.48 s.
var WAVE_BAR_WIDTH = 4;
var WAVE_BAR_HEIGHT = 82;
var WAVE_BAR_PITCH = 7;
var WAVE_BARS_WIDTH = WAVE_BAR_COUNT * WAVE_BAR_PITCH - (WAVE_BAR_PITCH - WAVE_BAR_WIDTH);
// The glow's canvas reaches past the bars by the widest glow (2.2 x 18 px of blur).
var WAVE_GLOW_MARGIN = 44;
var WAVE_GLOW_WIDTH = WAVE_BARS_WIDTH + 2 * WAVE_GLOW_MARGIN;
var WAVE_GLOW_HEIGHT = WAVE_BAR_HEIGHT + 2 * WAVE_GLOW_MARGIN;
// The glow is soft: half the resolution is enough, and a quarter of the pixels to blend.
var WAVE_GLOW_RESOLUTION = 1 / 2;
// Along the bars the glow changes slowly: each of its rows spans two of its columns.
var WAVE_GLOW_ROW_SPAN = 2;
var WAVE_TRANSITION_MS = 480;
var WAVE_BAR_GRADIENTS = {
    erosion: ["#cc2a1a", "rgba(96,96,96,.75)"],
    scatter: ["#f0ece8", "rgba(144,144,144,.78)"],
    rupture: ["#8b55ff", "rgba(96,80,140,.72)"],
    mirror: ["#40a8ff", "rgba(60,96,140,.76)"],
    none: ["#383838", "#383838"],
};

var waveSurfaces = null;
// Per bar: the height it eases from, the one it eases to (both as fractions of the tallest bar)
// and when the easing began. Allocated once; a redraw only writes numbers.
var waveBarFrom = new Float64Array(WAVE_BAR_COUNT);
var waveBarTo = new Float64Array(WAVE_BAR_COUNT);
var waveBarStart = new Float64Array(WAVE_BAR_COUNT);
var waveBarNow = new Float64Array(WAVE_BAR_COUNT);
var waveLook = { dominant: "none", glow: 1, glowColour: WAVE_GLOW.none, signal: false, key: "" };
var waveSprites = null;
var waveNeedsPaint = false;
var lastWavePaintAt = -Infinity;
// Frames drawn while the bars move or the scope changes: at most 15 a second, four frames apart at
// 60 Hz, and while live one per cadence step (wavePaintInterval). The bars take new heights once a
// step and most of each ease is done in its first frames; the shimmer takes almost two seconds. In
// a web view that renders in software, every paint costs its process 2 to 3 ms of fixed work
// before a pixel is drawn: more frames than this cost the page a share of a core without showing
// smoother motion.
var WAVE_PAINT_INTERVAL_MS = 66;
// The live shimmer, .72 to .96 opacity and back, ease-in-out over 1.8 s each way.
var WAVE_SHIMMER_MS = 1800;
var waveShimmerSince = 0;

// CSS's cubic-bezier(x1, y1, x2, y2) timing function at progress x.
function cubicBezierEase(x1, y1, x2, y2, x) {
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    function at(a, b, t) { return ((1 + 3 * a - 3 * b) * t + (3 * b - 6 * a)) * t * t + 3 * a * t; }
    function slope(a, b, t) { return 3 * (1 + 3 * a - 3 * b) * t * t + 2 * (3 * b - 6 * a) * t + 3 * a; }
    var t = x;
    for (var i = 0; i < 8; i++) {
        var error = at(x1, x2, t) - x;
        var d = slope(x1, x2, t);
        if (Math.abs(error) < 1e-7)
            break;
        if (Math.abs(d) < 1e-6)
            break;
        t -= error / d;
    }
    if (!(t >= 0 && t <= 1) || Math.abs(at(x1, x2, t) - x) > 1e-5) {
        var lo = 0, hi = 1;
        t = x;
        for (var j = 0; j < 40; j++) {
            if (at(x1, x2, t) < x)
                lo = t;
            else
                hi = t;
            t = (lo + hi) / 2;
        }
    }
    return at(y1, y2, t);
}

// Bars retargeted by the same redraw share their progress: the curve is solved once for them all.
var waveEaseMemo = { progress: NaN, value: 0 };

function waveBarEase(progress) {
    if (progress !== waveEaseMemo.progress) {
        waveEaseMemo.progress = progress;
        waveEaseMemo.value = cubicBezierEase(0.2, 0.8, 0.2, 1, progress);
    }
    return waveEaseMemo.value;
}

function initWaveform() {
    var outer = byId("waveBars");
    if (outer && !waveSurfaces) {
        var holder = document.createElement("div");
        holder.className = "wave-shimmer";
        // The glow lies under the bars, drawn at a lower resolution and stretched.
        var glow = document.createElement("canvas");
        glow.className = "wave-glow-canvas";
        var bars = document.createElement("canvas");
        bars.className = "wave-bar-canvas";
        holder.appendChild(glow);
        holder.appendChild(bars);
        outer.appendChild(holder);
        waveSurfaces = {
            glow: createCanvasSurface(glow, WAVE_GLOW_WIDTH, WAVE_GLOW_HEIGHT / WAVE_GLOW_ROW_SPAN, WAVE_GLOW_RESOLUTION, requestWavePaint),
            bars: createCanvasSurface(bars, WAVE_BARS_WIDTH, WAVE_BAR_HEIGHT, 1, requestWavePaint),
        };
    }
    buildKeeperFigure();
    renderWave();
    if (!waveLoopStarted) {
        waveLoopStarted = true;
        scheduleWaveWake(performance.now());
    }
}

function animWave(active) {
    waveActive = !!active;
    renderWave();
}

// at: when the redraw happens (a cadence step taken late passes the time it was due).
function renderWave(at) {
    var root = document.documentElement;
    var dominant = fragmentDominantEngine(cur, engineMuted);
    var signal = !hostBypassed && waveActive && dominant.key !== "none" && dominant.value > 0;
    var energy = signal ? Math.min(1, dominant.value / 100) : 0;
    var glow = signal ? 5 + 13 * energy : 1;

    setCachedStyle(root, "--wave-halo-opacity", signal ? (0.40 + 0.30 * energy).toFixed(3) : "0.18");
    setCachedStyle(root, "--wave-bloom-opacity", signal ? (0.28 + 0.24 * energy).toFixed(3) : "0.12");
    setCachedStyle(root, "--wave-glow", WAVE_GLOW[dominant.key]);
    setCachedStyle(root, "--title-glow-a", signal ? "rgba(240,236,232,.16)" : "transparent");
    setCachedStyle(root, "--title-glow-b", signal ? "rgba(240,236,232,.10)" : "transparent");
    var area = byId("waveArea");
    if (area && area.classList.contains("no-signal") === signal)
        area.classList.toggle("no-signal", !signal);
    updateKeeperCorrelationMeter(signal, dominant.key, energy);

    var now = isFiniteNumber(at) ? at : performance.now();
    lastWaveRenderAt = now;
    if (signal && !waveLook.signal)
        waveShimmerSince = now;
    // Morph, then Delta, colour the glow, as the style sheet colours the halo (modes.css).
    var body = document.body;
    var glowColour = body.classList.contains("morph-mode") ? WAVE_MODE_GLOW.morph
        : body.classList.contains("delta-mode") ? WAVE_MODE_GLOW.delta : WAVE_GLOW[dominant.key];
    waveLook.dominant = dominant.key;
    waveLook.glow = glow;
    waveLook.glowColour = glowColour;
    waveLook.signal = signal;

    // Hidden bars do not ease: they drop to nothing and, when the signal returns, grow from it.
    var eased = signal && !lowPerformanceMode;
    var changed = false;
    var shape = signal ? fragmentWaveShape(cur, engineMuted) : null;
    for (var i = 0; i < WAVE_BAR_COUNT; i++) {
        var target = signal ? Math.round(waveShapeHeight(shape, i, WAVE_BAR_COUNT, wavePhase, WAVE_MAX_HEIGHT) / WAVE_MAX_HEIGHT * 1000) / 1000 : 0;
        if (target === waveBarTo[i] && (eased || waveBarFrom[i] === target))
            continue;
        changed = true;
        waveBarFrom[i] = eased ? waveBarHeightAt(i, now) : target;
        waveBarTo[i] = target;
        waveBarStart[i] = now;
    }
    if (changed || waveSpriteKey() !== waveLook.key)
        requestWavePaint();
}

function waveBarHeightAt(i, now) {
    var from = waveBarFrom[i];
    var to = waveBarTo[i];
    if (from === to)
        return to;
    var progress = (now - waveBarStart[i]) / WAVE_TRANSITION_MS;
    return progress >= 1 ? to : from + (to - from) * waveBarEase(Math.max(0, progress));
}

// Asked for on every paint: the key is only built again when something it is made of changed.
var waveSpriteKeyOf = { dominant: "", glow: NaN, glowColour: "", low: false, barsScale: NaN, glowScale: NaN, key: "" };

function waveSpriteKey() {
    var barsScale = waveSurfaces ? waveSurfaces.bars.scale : 0;
    var glowScale = waveSurfaces ? waveSurfaces.glow.scale : 0;
    var of = waveSpriteKeyOf;
    if (of.dominant !== waveLook.dominant || of.glow !== waveLook.glow || of.glowColour !== waveLook.glowColour
        || of.low !== lowPerformanceMode || of.barsScale !== barsScale || of.glowScale !== glowScale) {
        of.dominant = waveLook.dominant;
        of.glow = waveLook.glow;
        of.glowColour = waveLook.glowColour;
        of.low = lowPerformanceMode;
        of.barsScale = barsScale;
        of.glowScale = glowScale;
        of.key = [waveLook.dominant, waveLook.glow.toFixed(1), waveLook.glowColour, lowPerformanceMode ? 1 : 0,
            barsScale, glowScale].join("|");
    }
    return of.key;
}

// The bars and their glow are worked out pixel by pixel in script and put on their canvases in
// one go. Drawn with the canvas's own calls, each of the 56 stretched bars and glows cost more
// than the pixels it touched, several times the rest of a frame in a software-rendered web view.

// A CSS colour of the forms used here ("#rrggbb", "rgba(r,g,b,a)") as [r, g, b, a].
function waveColour(text) {
    if (text.charAt(0) === "#") {
        var n = parseInt(text.slice(1), 16);
        return [(n >> 16) & 255, (n >> 8) & 255, n & 255, 1];
    }
    var parts = text.replace(/^[^(]*\(|\)$/g, "").split(",").map(parseFloat);
    return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
}

// The pixels of one canvas: its image data, seen as bytes and as whole words.
// A new buffer is all transparent. depth: whether to keep a number per pixel as well.
function wavePixelBuffer(surface, old, depth) {
    var width = surface.canvas.width;
    var height = surface.canvas.height;
    if (old && old.width === width && old.height === height)
        return old;
    var image = surface.context.createImageData(width, height);
    return { width: width, height: height, image: image, data: image.data, words: new Int32Array(image.data.buffer), depth: depth ? new Float32Array(width * height) : null };
}

// Puts a buffer's rows from..to-1 on its canvas. A web view that renders in software repaints the
// whole stack of the page under every changed pixel, so rows that did not change are not put.
// The rows given always hold every pixel the buffer has lit, so a canvas cleared since it was last
// drawn gets all of them back.
function putChangedRows(surface, px, from, to) {
    if (from < to)
        surface.context.putImageData(px.image, 0, 0, 0, from, px.width, to - from);
    surface.drawn = true;
}

// A bar's glow: the glow of "0 0 g" and "0 0 2.2g" box shadows of the bar, in glow pixels. A
// blurred bar is a blurred column times a blurred row, so each shadow is two profiles: across, for
// four positions of the bar within a pixel, and along the bar's height, sampled every quarter
// pixel from its middle outwards.
var WAVE_GLOW_PHASES = 4;
var WAVE_GLOW_STEPS_PER_PIXEL = 4;

function waveGlowProfiles(glow, margin, glowScale) {
    var shadows = [2.2 * glow, glow].map(function (blur) {
        // A shadow of blur b is a Gaussian of deviation b / 2, in pixels whatever the transform.
        var deviation = blur * glowScale / 2;
        var width = WAVE_BAR_WIDTH * glowScale;
        var columns = Math.ceil((WAVE_BAR_WIDTH + 2 * margin) * glowScale) + 1;
        var across = [];
        for (var phase = 0; phase < WAVE_GLOW_PHASES; phase++) {
            var left = margin * glowScale + phase / WAVE_GLOW_PHASES;
            var profile = new Float32Array(columns);
            for (var i = 0; i < columns; i++)
                profile[i] = normalDistribution((i + 0.5 - left) / deviation) - normalDistribution((i + 0.5 - left - width) / deviation);
            across.push(profile);
        }
        var half = WAVE_BAR_HEIGHT * glowScale / 2;
        var reach = (WAVE_BAR_HEIGHT / 2 + margin) * glowScale;
        var along = new Float32Array(Math.ceil(reach * WAVE_GLOW_STEPS_PER_PIXEL) + 2);
        for (var j = 0; j < along.length; j++) {
            var v = j / WAVE_GLOW_STEPS_PER_PIXEL;
            along[j] = normalDistribution((v + half) / deviation) - normalDistribution((v - half) / deviation);
        }
        return { across: across, along: along };
    });
    // Columns whose glow stays below a thousandth of the peak add nothing that shows.
    var columns = shadows[0].across[0].length;
    var peak = 0;
    shadows.forEach(function (shadow) { shadow.across.forEach(function (p) { p.forEach(function (v) { peak = Math.max(peak, v); }); }); });
    var from = 0;
    var visible = function (i) { return shadows.some(function (shadow) { return shadow.across.some(function (p) { return p[i] > peak * 1e-3; }); }); };
    while (from < columns - 1 && !visible(from))
        from += 1;
    var to = columns;
    while (to > from + 1 && !visible(to - 1))
        to -= 1;
    return { shadows: shadows, from: from, to: to, reach: (WAVE_BAR_HEIGHT / 2 + margin) * glowScale };
}

// What a look needs: the bar's gradient ends (premultiplied) and, unless in Performance Mode,
// the glow's colour and profiles.
function buildWaveLook() {
    var colours = (WAVE_BAR_GRADIENTS[waveLook.dominant] || WAVE_BAR_GRADIENTS.none).map(waveColour);
    var look = {
        top: [colours[0][0] * colours[0][3], colours[0][1] * colours[0][3], colours[0][2] * colours[0][3], colours[0][3]],
        bottom: [colours[1][0] * colours[1][3], colours[1][1] * colours[1][3], colours[1][2] * colours[1][3], colours[1][3]],
        glow: null,
    };
    if (!lowPerformanceMode) {
        var margin = Math.min(WAVE_GLOW_MARGIN, Math.ceil(2.2 * waveLook.glow) + 2);
        var colour = waveColour(waveLook.glowColour);
        look.glow = { margin: margin, colour: colour, profiles: waveGlowProfiles(waveLook.glow, margin, waveSurfaces.glow.scale) };
    }
    return look;
}

var waveBarPixels = null;
var waveGlowPixels = null;

// The bars: each a 4 x 82 px pill scaled vertically about its middle, its ends squeezed with it,
// in its vertical gradient, edges antialiased. Bars never overlap: each pixel is written once.
// The gradient is a table of 256 steps, each a colour and its alpha.
var WAVE_GRADIENT_STEPS = 256;

function waveGradientTable(look) {
    if (look.gradient)
        return look.gradient;
    var colours = new Int32Array(WAVE_GRADIENT_STEPS);
    var alphas = new Float32Array(WAVE_GRADIENT_STEPS);
    for (var i = 0; i < WAVE_GRADIENT_STEPS; i++) {
        var t = i / (WAVE_GRADIENT_STEPS - 1);
        var alpha = look.top[3] + (look.bottom[3] - look.top[3]) * t;
        colours[i] = pixelWord((look.top[0] + (look.bottom[0] - look.top[0]) * t) / alpha,
            (look.top[1] + (look.bottom[1] - look.top[1]) * t) / alpha,
            (look.top[2] + (look.bottom[2] - look.top[2]) * t) / alpha, 0);
        alphas[i] = alpha * 255;
    }
    look.gradient = { colours: colours, alphas: alphas };
    return look.gradient;
}

function drawWaveBars(surface, look, opacity) {
    var px = waveBarPixels = wavePixelBuffer(surface, waveBarPixels, false);
    var s = surface.scale;
    var words = px.words;
    var width = px.width;
    var height = px.height;
    var gradient = waveGradientTable(look);
    var colours = gradient.colours;
    var alphas = gradient.alphas;
    var shift = PIXEL_ALPHA_SHIFT;
    var last = WAVE_GRADIENT_STEPS - 1;
    // Each bar's rows are kept between redraws: a bar rewrites the rows it covers now and clears
    // the ones it covered last time, rather than the whole canvas being cleared and filled again.
    // Bars closer than a device pixel could share a column: then the canvas is cleared first.
    if (!px.barRows) {
        px.barRows = new Int32Array(2 * WAVE_BAR_COUNT);
        px.columns = { across: new Float64Array(0), from: new Float64Array(0), to: new Float64Array(0) };
    }
    var rows = px.barRows;
    // The rows any bar covers now or covered last time: only they change on the canvas.
    var changedFrom = height;
    var changedTo = 0;
    if ((WAVE_BAR_PITCH - WAVE_BAR_WIDTH) * s < 1) {
        words.fill(0);
        rows.fill(0);
        changedFrom = 0;
        changedTo = height;
    }
    var span = Math.ceil(WAVE_BAR_WIDTH * s) + 2;
    if (px.columns.across.length < span)
        px.columns = { across: new Float64Array(span), from: new Float64Array(span), to: new Float64Array(span) };
    var acrossOf = px.columns.across;
    var fromOf = px.columns.from;
    var toOf = px.columns.to;
    for (var b = 0; b < WAVE_BAR_COUNT; b++) {
        var h = waveBarNow[b];
        var left = b * WAVE_BAR_PITCH * s;
        var right = left + WAVE_BAR_WIDTH * s;
        var xFrom = Math.floor(left);
        var xTo = Math.min(width, Math.ceil(right));
        // The rows this bar covers now, over all its columns, and each column's own ends.
        var yFrom = height;
        var yTo = 0;
        // The rows that every column covers from top to bottom: there a pixel's cover is its column's.
        var wholeFrom = height;
        var wholeTo = 0;
        var tall = WAVE_BAR_HEIGHT * h * s;
        var top = (WAVE_BAR_HEIGHT * s - tall) / 2;
        var toStep = last / tall;
        if (h > 0) {
            var bottom = top + tall;
            var radiusX = WAVE_BAR_WIDTH * s / 2;
            var radiusY = Math.min(2 * h * s, tall / 2);
            wholeFrom = 0;
            wholeTo = height;
            for (var x = xFrom; x < xTo; x++) {
                var c = x - xFrom;
                var across = (Math.min(x + 1, right) - Math.max(x, left)) * opacity;
                // The rounded end seen from this column's middle.
                var off = Math.abs(Math.min(right, Math.max(left, x + 0.5)) - (left + right) / 2) / radiusX;
                var inset = off < 1 ? radiusY * (1 - Math.sqrt(1 - off * off)) : radiusY;
                acrossOf[c] = across;
                fromOf[c] = top + inset;
                toOf[c] = bottom - inset;
                wholeFrom = Math.max(wholeFrom, Math.ceil(fromOf[c]));
                wholeTo = Math.min(wholeTo, Math.floor(toOf[c]));
                if (across > 0) {
                    yFrom = Math.min(yFrom, Math.max(0, Math.floor(fromOf[c])));
                    yTo = Math.max(yTo, Math.min(height, Math.ceil(toOf[c])));
                }
            }
        }
        if (yFrom >= yTo) {
            yFrom = 0;
            yTo = 0;
        }
        // Rows covered last time and not now are cleared.
        var oldFrom = rows[2 * b];
        var oldTo = rows[2 * b + 1];
        for (var y = oldFrom; y < oldTo; y++) {
            if (y === yFrom)
                y = Math.max(yTo, y);
            if (y >= oldTo)
                break;
            for (var at = y * width + xFrom, end = y * width + xTo; at < end; at++)
                words[at] = 0;
        }
        rows[2 * b] = yFrom;
        rows[2 * b + 1] = yTo;
        if (oldFrom < oldTo) {
            changedFrom = Math.min(changedFrom, oldFrom);
            changedTo = Math.max(changedTo, oldTo);
        }
        if (yFrom < yTo) {
            changedFrom = Math.min(changedFrom, yFrom);
            changedTo = Math.max(changedTo, yTo);
        }
        var columns = xTo - xFrom;
        for (var row = yFrom; row < yTo; row++) {
            // The gradient's step is the same across the row.
            var step = Math.min(last, Math.max(0, Math.round((row + 0.5 - top) * toStep)));
            var colour = colours[step];
            var alpha = alphas[step];
            var i = row * width + xFrom;
            if (row >= wholeFrom && row < wholeTo) {
                for (var k = 0; k < columns; k++, i++) {
                    var whole = acrossOf[k];
                    words[i] = whole > 0 ? colour | (Math.round(alpha * whole) << shift) : 0;
                }
                continue;
            }
            for (var k = 0; k < columns; k++, i++) {
                var cover = (Math.min(row + 1, toOf[k]) - Math.max(row, fromOf[k])) * acrossOf[k];
                words[i] = cover > 0 ? colour | (Math.round(alpha * cover) << shift) : 0;
            }
        }
    }
    putChangedRows(surface, px, changedFrom, changedTo);
}

// The glow: each bar's glow stretched with it, laid over the others. The shadows are faint (a
// few percent each), so their alphas are summed as optical depths and turned into one alpha at
// the end, which is how layers laid over each other add up.
function drawWaveGlow(surface, look, opacity) {
    var px = waveGlowPixels = wavePixelBuffer(surface, waveGlowPixels, true);
    var gs = surface.scale;
    var glow = look.glow;
    var profiles = glow.profiles;
    var depth = px.depth;
    var width = px.width;
    // Every bar's glow is centred on the canvas's middle: the lower half mirrors the upper one, so
    // only the upper rows (and the middle one) are worked out. A row is this many glow pixels tall.
    var middle = px.height / 2;
    var rowPixels = WAVE_GLOW_HEIGHT * gs / px.height;
    var upper = Math.ceil(middle);
    var strength = glow.colour[3];
    var first = profiles.shadows[0];
    var second = profiles.shadows[1];
    // Rows above the tallest glow stay clear: only the rows it reaches now, or reached last time
    // (to clear them), are worked out; a buffer not drawn before, from its first row.
    var reached = upper;
    for (var b = 0; b < WAVE_BAR_COUNT; b++) {
        var h = waveBarNow[b];
        if (h > 0)
            reached = Math.min(reached, Math.max(0, Math.floor(middle - profiles.reach * h / rowPixels)));
    }
    var rowFrom = Math.min(reached, isFiniteNumber(px.reachedRow) ? px.reachedRow : 0);
    px.reachedRow = reached;
    depth.fill(0, rowFrom * width, upper * width);
    for (var b = 0; b < WAVE_BAR_COUNT; b++) {
        var h = waveBarNow[b];
        if (!(h > 0))
            continue;
        var origin = (WAVE_GLOW_MARGIN + b * WAVE_BAR_PITCH - glow.margin) * gs;
        var x0 = Math.floor(origin);
        var phase = Math.min(WAVE_GLOW_PHASES - 1, Math.round((origin - x0) * WAVE_GLOW_PHASES));
        var acrossA = first.across[phase];
        var acrossB = second.across[phase];
        var reach = profiles.reach * h / rowPixels;
        var xFrom = Math.max(0, x0 + profiles.from);
        var xTo = Math.min(width, x0 + profiles.to);
        for (var y = Math.max(0, Math.floor(middle - reach)); y < upper; y++) {
            var step = Math.round(Math.abs(y + 0.5 - middle) * rowPixels / h * WAVE_GLOW_STEPS_PER_PIXEL);
            if (step >= first.along.length)
                continue;
            var a = strength * first.along[step];
            var c = strength * second.along[step];
            for (var i = y * width + xFrom, end = y * width + xTo, k = xFrom - x0; i < end; i++, k++)
                depth[i] += a * acrossA[k] + c * acrossB[k];
        }
    }
    var words = px.words;
    var colourWord = pixelWord(glow.colour[0], glow.colour[1], glow.colour[2], 0);
    var shift = PIXEL_ALPHA_SHIFT;
    // Below this depth a pixel's alpha rounds to 0 (with a little to spare): its exponential is
    // not worked out. Most of the glow's far reach is that faint.
    var faint = -Math.log(1 - 0.5 / (opacity * 255)) * (1 - 1e-6);
    for (var row = rowFrom; row < upper; row++) {
        var mirror = px.height - 1 - row;
        for (var i = row * width, end = i + width, j = mirror * width; i < end; i++, j++) {
            var d = depth[i];
            words[i] = words[j] = d > faint ? colourWord | (Math.round((1 - Math.exp(-d)) * opacity * 255) << shift) : d > 0 ? colourWord : 0;
        }
    }
    putChangedRows(surface, px, rowFrom, px.height - rowFrom);
}

function clearSurface(surface) {
    if (surface.drawn) {
        surface.context.clearRect(0, 0, surface.canvas.width, surface.canvas.height);
        surface.drawn = false;
    }
}

function waveShimmerOpacity(time) {
    if (lowPerformanceMode)
        return 1;
    var elapsed = Math.max(0, time - waveShimmerSince) / WAVE_SHIMMER_MS;
    var cycle = Math.floor(elapsed);
    var part = elapsed - cycle;
    return 0.72 + 0.24 * cubicBezierEase(0.42, 0, 0.58, 1, cycle % 2 ? 1 - part : part);
}

// Draws the bars at this frame's heights; true while they still move (or shimmer).
function paintWave(time) {
    if (!waveSurfaces)
        return false;
    var key = waveSpriteKey();
    if (!waveSprites || waveLook.key !== key) {
        waveSprites = buildWaveLook();
        waveLook.key = key;
    }
    var moving = false;
    var any = false;
    for (var i = 0; i < WAVE_BAR_COUNT; i++) {
        var height = waveBarHeightAt(i, time);
        if (height !== waveBarTo[i])
            moving = true;
        if (height > 0)
            any = true;
        waveBarNow[i] = height;
    }
    var bars = waveSurfaces.bars;
    var glow = waveSurfaces.glow;
    // A drawing replaces every pixel of its canvas: a canvas is only cleared when not drawn.
    var shown = any && waveLook.signal;
    if (!shown || !waveSprites.glow)
        clearSurface(glow);
    if (!shown) {
        clearSurface(bars);
        return moving;
    }
    var opacity = waveShimmerOpacity(time);
    if (waveSprites.glow)
        drawWaveGlow(glow, waveSprites, opacity);
    drawWaveBars(bars, waveSprites, opacity);
    // The shimmer never rests while the bars are shown.
    return moving || !lowPerformanceMode;
}

function liveEngineCount() {
    if (!cur)
        return 0;
    var count = 0;
    for (var i = 0; i < ENGINE_KEYS.length; i++) {
        if (!engineMuted[ENGINE_KEYS[i]] && engineValue(cur, ENGINE_KEYS[i]) > 0)
            count += 1;
    }
    return count;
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

// One loop draws the main view's moving parts. Paints happen only while something on the canvases
// changes, at most one per paint slot: the bars' easing and shimmer, the scope, and the meters all
// share them. The waveform's cadence steps only set new heights to ease to, so they do not need a
// paint of their own: a step is taken in a wake that comes after it fell due, and what it changed
// is drawn in the next paint slot. While a paint is pending, a step that falls due before that
// slot waits for the slot's own wake: nothing of it shows before then, and a wake of its own costs
// the page more than the step itself.
// A paint is drawn in the slot's timer itself: what it puts on the canvases is shown in the next
// frame the browser makes for them. Asking for an animation frame first showed nothing sooner and
// cost the page a measurable share of a core.
// In an editor left open for hours the paints and wakes are most of the page's cost.
var waveWake = { timer: 0, frame: 0, at: Infinity };
var waveInLoop = false;
// When renderWave last set the bars' easings: a step taken late never starts them before that.
var lastWaveRenderAt = -Infinity;

function wavePaintInterval() {
    return Math.max(WAVE_PAINT_INTERVAL_MS, waveActive ? waveRedrawInterval() : 0);
}

function nextWavePaintAt() {
    return lastWavePaintAt + wavePaintInterval();
}

function wavePaintPending() {
    return waveNeedsPaint || correlationNeedsDraw;
}

// Takes the cadence step when it is due by time, as of the time it was due: the cadence keeps to
// its own grid whatever timer or frame a step is taken in.
function takeWaveStep(time, cadence) {
    var due = lastWaveDrawAt + cadence;
    if (due > time)
        return;
    // Long overdue (a sleeping page, a first step): the cadence starts again from now.
    lastWaveDrawAt = time - due >= cadence ? time : due;
    if (!lowPerformanceMode)
        wavePhase += waveActive ? 1 : 0.25;
    renderWave(Math.max(lastWaveRenderAt, lastWaveDrawAt));
}

// A wake steps, and paints when a paint is due. A hidden page gets no frames to show a paint in:
// its timer asks for an animation frame instead, which runs once the page is shown again.
function waveLoop(frameTime) {
    var inFrame = frameTime !== undefined;
    waveWake.timer = 0;
    waveWake.frame = 0;
    waveWake.at = Infinity;
    // A frame's time is when it began, which may be well before the timer that asked for it.
    var time = Math.max(isFiniteNumber(frameTime) ? frameTime : 0, performance.now());
    waveInLoop = true;
    takeWaveStep(time, waveRedrawInterval());
    var paintDue = wavePaintPending() && time >= nextWavePaintAt() - WAVE_WAKE_TOLERANCE_MS;
    var paintNow = paintDue && (inFrame || !document.hidden);
    if (paintNow)
        paintWaveFrame(time);
    waveInLoop = false;
    if (paintDue && !paintNow) {
        waveWake.at = time;
        waveWake.frame = requestAnimationFrame(waveLoop);
        return;
    }
    scheduleWaveWake(wavePaintPending() ? nextWavePaintAt() : lastWaveDrawAt + waveRedrawInterval());
}

function scheduleWaveWake(at) {
    // An asked-for frame takes whatever fell due by then and schedules the next wake itself.
    if (!waveLoopStarted || waveInLoop || waveWake.frame || at >= waveWake.at)
        return;
    if (waveWake.timer)
        clearTimeout(waveWake.timer);
    if (waveWake.frame)
        cancelAnimationFrame(waveWake.frame);
    waveWake.timer = 0;
    waveWake.frame = 0;
    waveWake.at = at;
    // Steps and paints are taken in the timer itself, never before their time.
    waveWake.timer = setTimeout(function () { waveLoop(); }, Math.max(0, Math.ceil(at - performance.now())));
}

// Something on the canvases changed: it is drawn in the next paint slot.
function requestMainViewPaint() {
    scheduleWaveWake(nextWavePaintAt());
}

function requestWavePaint() {
    waveNeedsPaint = true;
    requestMainViewPaint();
}

// Under the open Archive the main view is hidden by the Archive's opaque dialog, yet a web view
// that renders in software repaints and blends every canvas frame under it: there the canvases
// are not drawn. The cadence keeps stepping, and closing the Archive draws them again at once.
var mainViewPaintsHeld = false;

function resumeMainViewPaints() {
    if (!mainViewPaintsHeld)
        return;
    mainViewPaintsHeld = false;
    requestCorrelationRedraw();
    requestWavePaint();
}

function paintWaveFrame(time) {
    lastWavePaintAt = time;
    if (isArchiveOpen()) {
        mainViewPaintsHeld = mainViewPaintsHeld || waveNeedsPaint || correlationNeedsDraw;
        waveNeedsPaint = false;
        correlationNeedsDraw = false;
        return;
    }
    if (waveNeedsPaint)
        waveNeedsPaint = paintWave(time);
    if (correlationNeedsDraw)
        drawKeeperCorrelationMeter();
}
