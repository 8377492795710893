// The Keeper: a winged eye drawn once at start-up, its looks, its bias glow, and the stereo
// phase scope of grains inside its eye. The figure is three stacked SVGs in one 240 x 240 box:
// the blurred body, the grains, and the eye's rims on top. The grains change every redraw, and
// keeping them apart means the blurred layers are never painted again after start-up. Where
// nothing composites the layers apart (a web view without a GPU repaints everything under a
// changed pixel), the body is shown as a picture of itself, drawn once per look.

var KEEPER_CENTRE = 120;
var KEEPER_LOOKS = ["liminal", "fracturing-bg", "deciding-bg", "lost-bg", "preserve-bg"];
var KEEPER_ANIMATED_LOOKS = ["fracturing-bg", "deciding-bg", "lost-bg", "preserve-bg"];
var keeperLook = "";

// ---- the figure -------------------------------------------------------------------------------

function fmt(n) {
    return String(Math.round(n * 100) / 100);
}

function diamondPath(half) {
    var c = KEEPER_CENTRE;
    return "M" + c + " " + fmt(c - half) + " L" + fmt(c + half) + " " + c + " L" + c + " " + fmt(c + half) + " L" + fmt(c - half) + " " + c + " Z";
}

// One quarter of the almond, from its tip on the horizontal axis to its crown on the vertical one.
function almondQuarter(w, h, sx, sy) {
    var c = KEEPER_CENTRE;
    return "M" + fmt(c + sx * w) + " " + c + " C" + fmt(c + sx * w * 0.62) + " " + fmt(c + sy * h * 0.34) + " " + fmt(c + sx * w * 0.3) + " " + fmt(c + sy * h) + " " + c + " " + fmt(c + sy * h);
}

function almondArc(w, h, sy) {
    var c = KEEPER_CENTRE;
    return "M" + fmt(c - w) + " " + c + " Q" + c + " " + fmt(c + sy * h * 2) + " " + fmt(c + w) + " " + c;
}

// The four mirror images of a figure drawn in the lower right quadrant (sx, sy = +1).
var QUADRANTS = [[-1, -1], [1, -1], [-1, 1], [1, 1]];

// n curves spread over the quadrants by mirroring; a count that is not a multiple of four ends
// with curves on the horizontal axis mirrored left and right, so the figure stays symmetric.
function mirroredCurves(n, draw) {
    var paths = [];
    var perQuadrant = Math.floor(n / 4);
    for (var j = 0; j < perQuadrant; j++)
        QUADRANTS.forEach(function (q) { paths.push(draw(j, perQuadrant, q[0], q[1])); });
    for (var k = 0; paths.length < n; k++)
        paths.push(draw(perQuadrant + (k >> 1), perQuadrant + 1, k % 2 ? 1 : -1, 0));
    return paths;
}

function filamentPath(j, count, sx, sy, reach) {
    var c = KEEPER_CENTRE;
    var t = count > 1 ? j / (count - 1) : 0.5;
    var x0 = c + sx * (42 + 10 * t), y0 = c + sy * (6 + 8 * t);
    var x1 = c + sx * (74 + 14 * t), y1 = c + sy * (14 + 34 * t);
    var x2 = c + sx * Math.min(116, reach - 6 * t), y2 = c + sy * Math.min(112, 34 + 78 * t);
    return "M" + fmt(x0) + " " + fmt(y0) + " Q" + fmt(x1) + " " + fmt(y1) + " " + fmt(x2) + " " + fmt(y2);
}

function scratchPath(j, count, sx, sy) {
    var c = KEEPER_CENTRE;
    var t = count > 1 ? j / (count - 1) : 0.5;
    return "M" + fmt(c + sx * (28 + 16 * t)) + " " + fmt(c + sy * (16 + 4 * t)) + " Q" + fmt(c + sx * (44 + 12 * t)) + " " + fmt(c + sy * (13 - 6 * t)) + " " + fmt(c + sx * (58 + 10 * t)) + " " + fmt(c + sy * (4 + 2 * t));
}

function quarterScales(n, w0, w1, h0, h1) {
    var perQuadrant = n / 4;
    var paths = [];
    for (var j = 0; j < perQuadrant; j++) {
        var t = perQuadrant > 1 ? j / (perQuadrant - 1) : 0;
        QUADRANTS.forEach(function (q) { paths.push(almondQuarter(w0 + (w1 - w0) * t, h0 + (h1 - h0) * t, q[0], q[1])); });
    }
    return paths;
}

function radialLines(n, r0, r1, angles) {
    var c = KEEPER_CENTRE;
    var paths = [];
    angles.forEach(function (deg) {
        QUADRANTS.forEach(function (q) {
            if (paths.length >= n)
                return;
            var a = deg * Math.PI / 180;
            var dx = Math.cos(a) * q[0], dy = Math.sin(a) * q[1];
            paths.push("M" + fmt(c + dx * r0) + " " + fmt(c + dy * r0) + " L" + fmt(c + dx * r1) + " " + fmt(c + dy * r1));
        });
    });
    return paths;
}

// Layers, back to front: [class, svg index (0 body, 2 eye), paths or a shape builder].
function keeperLayers() {
    var c = KEEPER_CENTRE;
    return [
        ["k-abyss", 0, [almondArc(102, 42, -1) + " " + almondArc(102, 42, 1).replace("M", "L")]],
        ["k-void", 0, [almondArc(88, 34, -1) + " " + almondArc(88, 34, 1).replace("M", "L")]],
        ["k-entity-bloom", 0, [96, 80, 64].reduce(function (list, w, i) { return list.concat([almondArc(w, [38, 30, 24][i], -1), almondArc(w, [38, 30, 24][i], 1)]); }, [])],
        ["k-entity-core", 0, quarterScales(20, 98, 58, 40, 22)],
        ["k-whisper", 0, quarterScales(20, 106, 66, 46, 18)],
        ["k-dim", 0, quarterScales(12, 110, 72, 50, 28)],
        ["k-needle", 0, radialLines(8, 52, 72, [18, 62])],
        ["k-outer-void", 0, null],
        ["k-wing-ghost", 0, mirroredCurves(18, function (j, n, sx, sy) { return filamentPath(j, n, sx, sy, 118); })],
        ["k-filament-dim", 0, mirroredCurves(12, function (j, n, sx, sy) { return filamentPath(j, n, sx, sy, 110); })],
        ["k-filament", 0, mirroredCurves(10, function (j, n, sx, sy) { return filamentPath(j + 0.5, n + 1, sx, sy, 114); })],
        ["k-filament-hot", 0, mirroredCurves(4, function (j, n, sx, sy) { return filamentPath(0.5, 2, sx, sy, 108); })],
        ["k-filament-hair", 0, mirroredCurves(16, function (j, n, sx, sy) { return filamentPath(j + 0.25, n, sx, sy, 116); })],
        ["k-scratch-bloom", 0, mirroredCurves(12, scratchPath)],
        ["k-scratch-core", 0, mirroredCurves(16, scratchPath)],
        ["k-bone", 0, radialLines(4, 50, 84, [45])],
        ["k-spine", 0, QUADRANTS.map(function (q) { return "M" + fmt(c + q[0] * 1.6) + " " + fmt(c + q[1] * 52) + " L" + fmt(c + q[0] * 0.6) + " " + fmt(c + q[1] * 114); })],
        ["k-cut", 0, [-1, 1].map(function (sx) { return "M" + fmt(c + sx * 74) + " " + fmt(c - 7) + " L" + fmt(c + sx * 70) + " " + fmt(c + 7); })],
        ["k-correlation-field", 0, [diamondPath(46)]],
        ["k-eclipse-rim", 2, [diamondPath(37)]],
        ["k-iris-field", 2, [diamondPath(24)]],
        ["k-iris-rim", 2, [diamondPath(19)]],
        ["k-pupil", 2, [diamondPath(11)]],
        ["k-pupil-hole", 2, [diamondPath(7)]],
    ];
}

var KEEPER_FILTERS = [["k-thin-glow", 1.15], ["k-white-glow", 1.7], ["k-wide-bloom", 5.1], ["k-deep-blur", 4.4]];

function keeperDefs() {
    var defs = svgElement("defs", {});
    KEEPER_FILTERS.forEach(function (f) {
        var filter = svgElement("filter", { id: f[0], x: "-50%", y: "-50%", width: "200%", height: "200%" });
        filter.appendChild(svgElement("feGaussianBlur", { in: "SourceGraphic", stdDeviation: String(f[1]), result: "blur" }));
        var merge = svgElement("feMerge", {});
        merge.appendChild(svgElement("feMergeNode", { in: "blur" }));
        merge.appendChild(svgElement("feMergeNode", { in: "SourceGraphic" }));
        filter.appendChild(merge);
        defs.appendChild(filter);
    });
    var disc = svgElement("radialGradient", { id: "k-outer-void-fill" });
    [["0", "#0c0c0c", "1"], ["0.62", "#020202", "1"], ["1", "#020202", "0"]].forEach(function (stop) {
        disc.appendChild(svgElement("stop", { offset: stop[0], "stop-color": stop[1], "stop-opacity": stop[2] }));
    });
    defs.appendChild(disc);
    return defs;
}

function buildKeeperFigure() {
    var holder = byId("keeperSvg");
    if (!holder || holder.childElementCount)
        return;
    var sheets = ["keeper-body", "keeper-grains", "keeper-eye"].map(function (cls) {
        var layer;
        if (cls === "keeper-grains") {
            // The scope moves many times a second: it is drawn, between the body and the eye.
            layer = document.createElement("canvas");
            layer.className = "keeper-layer keeper-grains keeper-correlation-grains";
            layer.setAttribute("aria-hidden", "true");
            correlationSurface = createCanvasSurface(layer, CORRELATION_BOX, CORRELATION_BOX, 1, requestCorrelationRedraw);
        } else {
            layer = svgElement("svg", { class: "keeper-layer " + cls, viewBox: "0 0 240 240", "aria-hidden": "true", focusable: "false" });
        }
        holder.appendChild(layer);
        return layer;
    });
    sheets[0].appendChild(keeperDefs());
    keeperLayers().forEach(function (layer) {
        var group = svgElement("g", { class: "k-layer " + layer[0] });
        if (layer[0] === "k-outer-void")
            group.appendChild(svgElement("circle", { cx: String(KEEPER_CENTRE), cy: String(KEEPER_CENTRE), r: "92" }));
        else
            layer[2].forEach(function (d) { group.appendChild(svgElement("path", { d: d })); });
        sheets[layer[1]].appendChild(group);
    });
    var picture = document.createElement("canvas");
    picture.className = "keeper-layer keeper-body-picture";
    picture.setAttribute("aria-hidden", "true");
    // Just before the body, which it stands in for once drawn (keeper.css).
    holder.insertBefore(picture, sheets[0]);
    keeperBody.surface = createCanvasSurface(picture, KEEPER_PICTURE_BOX, KEEPER_PICTURE_BOX, 1, requestKeeperBodyPicture);
    requestKeeperBodyPicture();
}

// ---- the body's picture -----------------------------------------------------------------------

// The picture covers the figure's own box: one reaching past it grew the page's scrollable area,
// and a press could scroll the page. What the glow spills past the box is too faint to see (a
// few percent of white under the figure's own .29 opacity).
var KEEPER_PICTURE_BOX = 240;
var keeperBody = { surface: null, key: "", wanted: "", timer: 0 };

// The body as it looks now, as a standalone SVG: every layer's computed look written on it, and
// the body's drop shadows (CSS filters) as an SVG filter around all of it, in figure units (a
// drop shadow's blur length is twice the deviation of its blur, as for box shadows).
function keeperBodyPictureSource(body, width) {
    var copy = body.cloneNode(true);
    var from = body.querySelectorAll("g.k-layer");
    var to = copy.querySelectorAll("g.k-layer");
    var looks = [];
    function local(reference) {
        var hash = reference.indexOf("#");
        return hash < 0 ? reference : "url(#" + reference.slice(hash + 1).replace(/["')\s]+$/, "") + ")";
    }
    for (var i = 0; i < from.length; i++) {
        var style = getComputedStyle(from[i]);
        var look = { stroke: style.stroke, "stroke-width": style.strokeWidth, opacity: style.opacity, fill: local(style.fill),
            filter: style.filter === "none" ? "none" : local(style.filter), "stroke-linecap": style.strokeLinecap, "stroke-linejoin": style.strokeLinejoin };
        Object.keys(look).forEach(function (name) { to[i].setAttribute(name, look[name]); });
        to[i].removeAttribute("class");
        looks.push(JSON.stringify(look));
    }
    var shadows = [];
    var pattern = /drop-shadow\((rgba?\([^)]*\)|#[0-9a-f]+|[a-z]+)\s+(-?[\d.]+)px\s+(-?[\d.]+)px\s+([\d.]+)px\)/gi;
    var shadowText = getComputedStyle(body).filter;
    for (var match = pattern.exec(shadowText); match; match = pattern.exec(shadowText))
        shadows.push(match);
    var unitsPerPixel = 240 / Math.max(1, width);
    var all = svgElement("g", {});
    while (copy.lastChild && copy.lastChild.nodeName !== "defs")
        all.insertBefore(copy.lastChild, all.firstChild);
    copy.appendChild(all);
    if (shadows.length) {
        // CSS applies its drop shadows in turn, each to what the ones before it made. The filter
        // gives the shadows alone, each under the ones before it, and the body is drawn over them
        // as it is: passed through the filter it came out brighter than the web view draws it.
        var glow = svgElement("filter", { id: "k-body-shadow", x: "-50%", y: "-50%", width: "200%", height: "200%", "color-interpolation-filters": "sRGB" });
        var last = "SourceGraphic";
        var alone = svgElement("feMerge", {});
        shadows.forEach(function (shadow, n) {
            var name = "s" + n;
            glow.appendChild(svgElement("feGaussianBlur", { in: last, stdDeviation: String(Number(shadow[4]) / 2 * unitsPerPixel), result: name + "b" }));
            glow.appendChild(svgElement("feOffset", { in: name + "b", dx: String(Number(shadow[2]) * unitsPerPixel), dy: String(Number(shadow[3]) * unitsPerPixel), result: name + "o" }));
            glow.appendChild(svgElement("feFlood", { "flood-color": shadow[1], result: name + "c" }));
            glow.appendChild(svgElement("feComposite", { in: name + "c", in2: name + "o", operator: "in", result: name + "s" }));
            var merge = svgElement("feMerge", { result: name });
            merge.appendChild(svgElement("feMergeNode", { in: name + "s" }));
            merge.appendChild(svgElement("feMergeNode", { in: last }));
            glow.appendChild(merge);
            alone.insertBefore(svgElement("feMergeNode", { in: name + "s" }), alone.firstChild);
            last = name;
        });
        glow.appendChild(alone);
        copy.querySelector("defs").appendChild(glow);
        var shadowed = all.cloneNode(true);
        shadowed.setAttribute("filter", "url(#k-body-shadow)");
        copy.insertBefore(shadowed, all);
    }
    copy.removeAttribute("class");
    copy.setAttribute("xmlns", "http://www.w3.org/2000/svg");
    return { key: looks.join() + shadowText + width, svg: copy };
}

// The look changed (or the size): the picture is drawn again once the figure's styles settle.
function requestKeeperBodyPicture() {
    if (keeperBody.timer || !keeperBody.surface)
        return;
    keeperBody.timer = setTimeout(drawKeeperBodyPicture, 0);
}

function drawKeeperBodyPicture() {
    keeperBody.timer = 0;
    var figure = byId("keeperSvg");
    var body = figure && figure.querySelector(".keeper-body");
    var surface = keeperBody.surface;
    if (!body || !surface || !(surface.scale > 0))
        return;
    var source = keeperBodyPictureSource(body, body.clientWidth || body.getBoundingClientRect().width);
    var key = source.key + "|" + surface.scale;
    if (key === keeperBody.key || key === keeperBody.wanted)
        return;
    keeperBody.wanted = key;
    source.svg.setAttribute("width", String(surface.canvas.width));
    source.svg.setAttribute("height", String(surface.canvas.height));
    var image = new Image();
    image.onload = function () {
        // A later look was asked for meanwhile: its own picture follows.
        if (keeperBody.wanted !== key)
            return;
        surface.context.clearRect(0, 0, surface.canvas.width, surface.canvas.height);
        surface.context.drawImage(image, 0, 0, surface.canvas.width, surface.canvas.height);
        surface.drawn = true;
        keeperBody.key = key;
        surface.canvas.classList.add("drawn");
    };
    image.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(new XMLSerializer().serializeToString(source.svg));
}

// ---- looks and bias ---------------------------------------------------------------------------

// An animated look is restarted from its beginning: every look is removed and layout is forced
// before it is set again. Setting the look that is already set does nothing.
function setKeeperClass(look) {
    var figure = byId("keeperSvg");
    var next = KEEPER_LOOKS.indexOf(look) >= 0 ? look : "";
    if (!figure || next === keeperLook)
        return;
    KEEPER_LOOKS.forEach(function (name) { figure.classList.remove(name); });
    if (KEEPER_ANIMATED_LOOKS.indexOf(next) >= 0)
        void figure.offsetWidth;
    if (next)
        figure.classList.add(next);
    keeperLook = next;
    requestKeeperBodyPicture();
}

function setKeeperBias(bias) {
    var value = isFiniteNumber(bias) ? clampNumber(bias, -3, 3) : 0;
    var glow = byId("keeperBias");
    setCachedStyle(glow, "--keeper-bias-color", value !== 0 ? "rgba(240,236,232,.34)" : "transparent");
    setCachedStyle(glow, "--keeper-bias-opacity", (Math.abs(value) / 3 * 0.34).toFixed(3));
}

// ---- style writes through a cache ---------------------------------------------------------------

var styleCache = new WeakMap();

// Sets a CSS property only when its text changes: the waveform and meter rewrite the same values
// many times a second, and an unchanged write would still cost a style recalculation.
function setCachedStyle(element, name, value) {
    if (!element)
        return;
    var cache = styleCache.get(element);
    if (!cache) {
        cache = Object.create(null);
        styleCache.set(element, cache);
    }
    if (cache[name] === value)
        return;
    cache[name] = value;
    element.style.setProperty(name, value);
}

// ---- canvases ------------------------------------------------------------------------------------

// A canvas drawn in its own units (CSS pixels for the waveform, the figure's units for the
// scope): its backing store follows the size it is shown at in device pixels, zoom included, so
// the drawing stays sharp at every scale. resolution < 1 keeps fewer pixels for soft layers.
// onResize runs when the store changed and the canvas needs drawing again.
function createCanvasSurface(canvas, unitWidth, unitHeight, resolution, onResize) {
    var surface = { canvas: canvas, context: canvas.getContext("2d"), scale: 0, drawn: false };
    function resize(devicePixelWidth) {
        var scale = Math.min(8, devicePixelWidth / unitWidth) * resolution;
        if (!(scale > 0) || Math.abs(scale - surface.scale) < 1e-3)
            return;
        surface.scale = scale;
        canvas.width = Math.max(1, Math.round(unitWidth * scale));
        canvas.height = Math.max(1, Math.round(unitHeight * scale));
        surface.drawn = false;
        onResize();
    }
    if (typeof ResizeObserver === "function") {
        new ResizeObserver(function (entries) {
            var entry = entries[entries.length - 1];
            var box = entry.devicePixelContentBoxSize && entry.devicePixelContentBoxSize[0];
            if (box && box.inlineSize > 0)
                resize(box.inlineSize);
            else if (entry.contentRect.width > 0)
                resize(entry.contentRect.width * (window.devicePixelRatio || 1) * (parseFloat(readRootVariable("--ui-zoom")) || 1));
        }).observe(canvas);
    }
    // Until the first measurement: one CSS pixel per unit.
    resize(unitWidth * (window.devicePixelRatio || 1));
    return surface;
}

// ---- the correlation scope --------------------------------------------------------------------

var CORRELATION_GRAIN_COUNT = 126;

function fractionalPart(value) {
    var f = value % 1;
    if (f < 0)
        f += 1;
    return Math.max(0.0001, Math.abs(f));
}

// Fixed seeds: a normal pair from two hashed uniforms, a drift, a size and an alpha per grain.
function correlationGrainSeeds() {
    var seeds = [];
    for (var i = 0; i < CORRELATION_GRAIN_COUNT; i++) {
        var u = fractionalPart(Math.sin((i + 1) * 12.9898) * 43758.5453);
        var v = fractionalPart(Math.sin((i + 1) * 78.233) * 24634.6345);
        var radius = Math.sqrt(-2 * Math.log(u));
        var angle = 2 * Math.PI * v;
        seeds.push({
            z1: Math.cos(angle) * radius,
            z2: Math.sin(angle) * radius,
            drift: Math.sin(i * 4.712) * 0.65,
            size: i % 7 === 0 ? 1.45 : i % 3 === 0 ? 1.12 : 0.86,
            alpha: 0.28 + Math.abs(Math.sin(i * 1.37)) * 0.58,
        });
    }
    return seeds;
}

var CORRELATION_SEEDS = correlationGrainSeeds();

// The last measured correlation, else an estimate from the Fragment's engines.
function currentSpineCorrelation() {
    if (isFiniteNumber(nativeStereoCorrelation))
        return clampNumber(nativeStereoCorrelation, -1, 1);
    if (!cur)
        return 1;
    function part(value) { return clampNumber(isFiniteNumber(value) ? value / 100 : 0, 0, 1); }
    var estimate = 1 - 0.64 * part(mirrorValueOf(cur)) - 0.38 * part(cur.scatter) - 0.28 * part(cur.rupture) + 0.10 * part(cur.erosion);
    return clampNumber(estimate, -0.42, 1);
}

// Positions of the grains for a correlation estimate, energy and phase: a stereo phase scope.
// Written into out (CORRELATION_GRAIN_COUNT x [cx, cy, size, opacity]), so a redraw allocates nothing.
function correlationGrainLayout(estimate, energy, phase, signal, out) {
    var grains = out || new Float64Array(CORRELATION_GRAIN_COUNT * 4);
    var c = clampNumber(estimate, -0.98, 0.98);
    var d = Math.sqrt(Math.max(0, 1 - c * c));
    var anti = Math.max(0, -estimate);
    var amplitude = signal ? 9 + 27 * energy : 0;
    var t = phase * 0.043;
    for (var i = 0; i < CORRELATION_GRAIN_COUNT; i++) {
        var seed = CORRELATION_SEEDS[i];
        var z1 = seed.z1 + 0.10 * Math.sin(t + 0.37 * i);
        var z2 = seed.z2 + 0.10 * Math.cos(0.83 * t + 0.51 * i);
        var left = z1;
        var right = c * z1 + d * z2;
        var x = (left - right) * 0.70710678;
        var y = (left + right) * 0.70710678;
        grains[i * 4] = 120 + 0.72 * amplitude * x + 1.4 * seed.drift * Math.sin(t + i);
        grains[i * 4 + 1] = 120 - 0.72 * amplitude * y + 1.1 * seed.drift * Math.cos(0.7 * t + i);
        grains[i * 4 + 2] = seed.size * (0.86 + 0.32 * energy + 0.20 * anti);
        grains[i * 4 + 3] = signal ? clampNumber((1.12 - 0.16 * Math.sqrt(x * x + y * y)) * seed.alpha * (0.42 + 0.58 * energy), 0, 0.92) : 0;
    }
    return grains;
}

var WAVE_SECOND_ACCENT = { erosion: "#f0ece8", scatter: "#909090", rupture: "#c9b8ff", mirror: "#b8dcff", none: "#606060" };
// The scope's canvas covers the figure's units 70..170 around the eye; its grains are clipped to
// the correlation field's diamond, whose half-width is 46.
var CORRELATION_ORIGIN = 70;
var CORRELATION_BOX = 100;
var CORRELATION_FIELD_HALF = 46;
// The grains' glow: a Gaussian blur of 1.15 units under the grains themselves.
var CORRELATION_GLOW_DEVIATION = 1.15;
var correlationSurface = null;
var correlationGrains = new Float64Array(CORRELATION_GRAIN_COUNT * 4);
// What the scope shows: the look of the last request; redrawn at most once per paint slot.
var correlationLook = { signal: false, dominant: "none", energy: 0 };
var correlationNeedsDraw = false;
// Meters arrive every 48 ms and the waveform redraws on its own cadence: both only ask for a
// redraw, and the scope is drawn with the main view's next paint, with the latest values.
function updateKeeperCorrelationMeter(signal, dominant, energy) {
    var unchanged = correlationLook.signal === signal && correlationLook.dominant === dominant && correlationLook.energy === energy;
    correlationLook.signal = signal;
    correlationLook.dominant = dominant;
    correlationLook.energy = energy;
    // A silent scope that is already clear has nothing to draw: the meter does not wake a frame.
    if (unchanged && !signal && !(correlationSurface && correlationSurface.drawn))
        return;
    // Nor does a meter whose scope would draw exactly what is drawn: a steady correlation between
    // two cadence steps.
    if (signal && !correlationNeedsDraw && correlationShowsNow())
        return;
    requestCorrelationRedraw();
}

// What the scope's drawing was made from; a drawing from the same inputs is the same.
var correlationDrawn = { signal: false, dominant: "", energy: NaN, estimate: NaN, phase: NaN, scale: NaN };

function correlationShowsNow() {
    var drawn = correlationDrawn;
    return !!correlationSurface && correlationSurface.drawn && drawn.signal === correlationLook.signal
        && drawn.dominant === correlationLook.dominant && drawn.energy === correlationLook.energy
        && drawn.estimate === currentSpineCorrelation() && drawn.phase === wavePhase && drawn.scale === correlationSurface.scale;
}

function requestCorrelationRedraw() {
    // Performance Mode: the scope is off (its canvas is hidden), and a meter must not even wake a frame.
    if (lowPerformanceMode) {
        correlationNeedsDraw = false;
        if (correlationSurface)
            clearSurface(correlationSurface);
        return;
    }
    correlationNeedsDraw = true;
    requestMainViewPaint();
}

function correlationFieldPath(ctx) {
    ctx.beginPath();
    ctx.moveTo(KEEPER_CENTRE, KEEPER_CENTRE - CORRELATION_FIELD_HALF);
    ctx.lineTo(KEEPER_CENTRE + CORRELATION_FIELD_HALF, KEEPER_CENTRE);
    ctx.lineTo(KEEPER_CENTRE, KEEPER_CENTRE + CORRELATION_FIELD_HALF);
    ctx.lineTo(KEEPER_CENTRE - CORRELATION_FIELD_HALF, KEEPER_CENTRE);
    ctx.closePath();
}

// The scope is worked out pixel by pixel in script and put on its canvas in one go. Drawn with the
// canvas's own calls, a grain's glow meant blurring the whole scope on every redraw, and each of
// the many small draws cost more than the pixels it touched; in a software-rendered web view that
// was most of the main view's drawing time.
var correlationPixels = null;

// The standard normal distribution function (Abramowitz and Stegun 7.1.26, error below 1.5e-7).
function normalDistribution(x) {
    var z = Math.abs(x) / Math.SQRT2;
    var t = 1 / (1 + 0.3275911 * z);
    var erf = 1 - ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t * Math.exp(-z * z);
    return x >= 0 ? 0.5 * (1 + erf) : 0.5 * (1 - erf);
}

// What stays the same from one redraw to the next at this canvas size: the field's diamond as a
// coverage per pixel (antialiased), the two axes' coverage per column and row, and the buffers.
function correlationPixelBuffers(surface) {
    var width = surface.canvas.width;
    var height = surface.canvas.height;
    var k = surface.scale;
    var px = correlationPixels;
    if (px && px.width === width && px.height === height && px.scale === k)
        return px;
    var field = new Float32Array(width * height);
    for (var y = 0; y < height; y++) {
        var dy = Math.abs(CORRELATION_ORIGIN + (y + 0.5) / k - KEEPER_CENTRE);
        for (var x = 0; x < width; x++) {
            var dx = Math.abs(CORRELATION_ORIGIN + (x + 0.5) / k - KEEPER_CENTRE);
            var inside = (CORRELATION_FIELD_HALF - dx - dy) * k / Math.SQRT2;
            field[y * width + x] = clampNumber(0.5 + inside, 0, 1);
        }
    }
    // An axis 0.22 units wide through the centre covers part of one or two columns (rows).
    function axisCoverage(count) {
        var cover = new Float32Array(count);
        var middle = (KEEPER_CENTRE - CORRELATION_ORIGIN) * k;
        var half = 0.11 * k;
        for (var i = 0; i < count; i++)
            cover[i] = Math.max(0, Math.min(i + 1, middle + half) - Math.max(i, middle - half));
        return cover;
    }
    var image = surface.context.createImageData(width, height);
    px = {
        width: width,
        height: height,
        scale: k,
        field: field,
        columns: axisCoverage(width),
        rows: axisCoverage(height),
        axisColumns: [],
        axisRows: [],
        alpha: new Float32Array(width * height),
        fieldFrom: new Int32Array(height),
        fieldTo: new Int32Array(height),
        reachFrom: new Int32Array(height),
        reachTo: new Int32Array(height),
        image: image,
        words: new Int32Array(image.data.buffer),
        stamps: new Map(),
    };
    for (var row = 0; row < height; row++) {
        var first = 0;
        while (first < width && !(field[row * width + first] > 0))
            first += 1;
        var end = width;
        while (end > first && !(field[row * width + end - 1] > 0))
            end -= 1;
        px.fieldFrom[row] = first;
        px.fieldTo[row] = end;
    }
    px.columns.forEach(function (cover, x) { if (cover > 0) px.axisColumns.push(x); });
    px.rows.forEach(function (cover, y) { if (cover > 0) px.axisRows.push(y); });
    correlationPixels = px;
    return px;
}

// A grain's glow: its square, side pixels wide, blurred with the glow's deviation; as one profile
// per axis, since the blur of a square is the product of two.
function correlationGlowStamp(px, side) {
    var stamp = px.stamps.get(side);
    if (stamp)
        return stamp;
    var deviation = CORRELATION_GLOW_DEVIATION * px.scale;
    // Past two and a half deviations a glow is below half a level of the scope's faint grains.
    var pad = Math.ceil(2.5 * deviation);
    var profile = new Float32Array(side + 2 * pad);
    for (var i = 0; i < profile.length; i++) {
        var centre = i - pad + 0.5;
        profile[i] = normalDistribution(centre / deviation) - normalDistribution((centre - side) / deviation);
    }
    stamp = { pad: pad, profile: profile };
    px.stamps.set(side, stamp);
    return stamp;
}

// The grains as crisp squares on whole device pixels over their glows, the faint axes behind
// them, all inside the correlation field's diamond. Where grains overlap their glows add up a
// little brighter than one blur of them all would, which a cloud of grains does not show.
function drawKeeperCorrelationMeter() {
    correlationNeedsDraw = false;
    var surface = correlationSurface;
    if (!surface || lowPerformanceMode)
        return;
    var signal = correlationLook.signal;
    // Without a signal every grain is transparent: nothing to draw until the signal returns. A
    // drawing replaces every pixel, so the canvas is only cleared when there is none.
    if (!signal) {
        clearSurface(surface);
        return;
    }
    var estimate = currentSpineCorrelation();
    var anti = Math.max(0, -estimate);
    var level = correlationLook.energy;
    var colour = hexColour(anti > 0.04 ? "#cc2a1a" : WAVE_SECOND_ACCENT[correlationLook.dominant] || WAVE_SECOND_ACCENT.none);
    var axisColour = hexColour("#f0ece8");
    var grainOpacity = 0.34 + 0.42 * level + 0.16 * anti;
    var axisOpacity = 0.055 + 0.16 * anti;
    var px = correlationPixelBuffers(surface);
    var k = px.scale;
    var width = px.width;
    var height = px.height;
    var alpha = px.alpha;
    alpha.fill(0);
    // Per row, the columns some grain's glow reached: only those are turned into pixels.
    var reachFrom = px.reachFrom;
    var reachTo = px.reachTo;
    reachFrom.fill(width);
    reachTo.fill(0);
    // Each layer is laid over what is there; with one colour throughout only the alphas add up.
    var grains = correlationGrainLayout(estimate, level, wavePhase, signal, correlationGrains);
    for (var g = 0; g < CORRELATION_GRAIN_COUNT; g++) {
        var a = grains[g * 4 + 3] * grainOpacity;
        if (a <= 0)
            continue;
        var size = grains[g * 4 + 2];
        var side = Math.max(1, Math.round(size * k));
        var left = Math.round((grains[g * 4] - size / 2 - CORRELATION_ORIGIN) * k);
        var top = Math.round((grains[g * 4 + 1] - size / 2 - CORRELATION_ORIGIN) * k);
        var stamp = correlationGlowStamp(px, side);
        var profile = stamp.profile;
        var x0 = left - stamp.pad;
        var y0 = top - stamp.pad;
        var xFrom = Math.max(0, x0), xTo = Math.min(width, x0 + profile.length);
        var yFrom = Math.max(0, y0), yTo = Math.min(height, y0 + profile.length);
        for (var y = yFrom; y < yTo; y++) {
            if (xFrom < reachFrom[y])
                reachFrom[y] = xFrom;
            if (xTo > reachTo[y])
                reachTo[y] = xTo;
            var rowGlow = a * profile[y - y0];
            var at = y * width;
            for (var x = xFrom; x < xTo; x++) {
                var glow = rowGlow * profile[x - x0];
                alpha[at + x] += glow * (1 - alpha[at + x]);
            }
        }
        for (var cy = Math.max(0, top); cy < Math.min(height, top + side); cy++)
            for (var cx = Math.max(0, left); cx < Math.min(width, left + side); cx++)
                alpha[cy * width + cx] += a * (1 - alpha[cy * width + cx]);
    }
    // Whole pixels are written as words; the word for a colour and the step of one alpha level are
    // worked out through the bytes, so the machine's byte order does not matter.
    var words = px.words;
    var colourWord = pixelWord(colour[0], colour[1], colour[2], 0);
    var shift = PIXEL_ALPHA_SHIFT;
    var field = px.field;
    words.fill(0);
    for (var py = 0; py < height; py++) {
        // Outside the field's diamond nothing shows.
        var rowEnd = Math.min(reachTo[py], px.fieldTo[py]);
        for (var pxl = Math.max(reachFrom[py], px.fieldFrom[py]), i = py * width + pxl; pxl < rowEnd; pxl++, i++) {
            var grain = alpha[i];
            if (grain > 0 && field[i] > 0)
                words[i] = colourWord | (Math.round(grain * field[i] * 255) << shift);
        }
    }
    // The axes' pixels again, with the grains over the axes: an axis column in every row, then
    // the axis rows (their crossing is written twice, the same both times).
    var data = px.image.data;
    var axisWord = pixelWord(axisColour[0], axisColour[1], axisColour[2], 0);
    var axisColumns = px.axisColumns;
    var axisRows = px.axisRows;
    for (var line = 0; line < axisColumns.length + axisRows.length; line++) {
        var alongRow = line >= axisColumns.length;
        var fixed = alongRow ? axisRows[line - axisColumns.length] : axisColumns[line];
        var count = alongRow ? width : height;
        for (var n = 0; n < count; n++) {
            var x = alongRow ? n : fixed;
            var y = alongRow ? fixed : n;
            var i = y * width + x;
            var cover = field[i];
            if (!(cover > 0))
                continue;
            var row = px.rows[y] * axisOpacity;
            var column = px.columns[x] * axisOpacity;
            var axis = row + column - row * column;
            var grain = alpha[i];
            if (!(grain > 0)) {
                words[i] = axisWord | (Math.round(axis * cover * 255) << shift);
                continue;
            }
            var under = axis * (1 - grain);
            var mix = under / (grain + under);
            var q = i * 4;
            data[q] = colour[0] + (axisColour[0] - colour[0]) * mix;
            data[q + 1] = colour[1] + (axisColour[1] - colour[1]) * mix;
            data[q + 2] = colour[2] + (axisColour[2] - colour[2]) * mix;
            data[q + 3] = (grain + under) * cover * 255;
        }
    }
    surface.context.putImageData(px.image, 0, 0);
    surface.drawn = true;
    correlationDrawn.signal = signal;
    correlationDrawn.dominant = correlationLook.dominant;
    correlationDrawn.energy = level;
    correlationDrawn.estimate = estimate;
    correlationDrawn.phase = wavePhase;
    correlationDrawn.scale = surface.scale;
}

var pixelBytes = new Uint8ClampedArray(4);
var pixelBytesWord = new Int32Array(pixelBytes.buffer);

// The 32-bit word of an RGBA pixel as image data holds it, as a signed integer. Pixels are written
// through Int32Array views with integer operations only: a word past 2^31 written into a
// Uint32Array goes through floating point, and that store was most of a redraw's time.
function pixelWord(r, g, b, a) {
    pixelBytes[0] = r;
    pixelBytes[1] = g;
    pixelBytes[2] = b;
    pixelBytes[3] = a;
    return pixelBytesWord[0];
}

// How far an alpha level is shifted into its pixel's word: by the machine's byte order.
var PIXEL_ALPHA_SHIFT = pixelWord(0, 0, 0, 1) === 1 ? 0 : 24;

// "#rrggbb" as [r, g, b]. The scope asks for the same few colours on every redraw: each is parsed
// once (callers only read the result).
var hexColours = new Map();

function hexColour(hex) {
    var known = hexColours.get(hex);
    if (known)
        return known;
    var n = parseInt(hex.slice(1), 16);
    var colour = [(n >> 16) & 255, (n >> 8) & 255, n & 255];
    if (hexColours.size < 64)
        hexColours.set(hex, colour);
    return colour;
}
