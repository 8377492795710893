// The Archive's four maps: Field, Stars, Compass and Line. Each draws the browser's filtered list,
// redraws only while it is the active view and the archive's signature changed, and builds its
// points off-screen. Names reach the maps only as text (title and textContent).

// The four map surfaces are built alike: a section holding the surface (its fixed decoration
// and a layer for the points) and the text shown when there is nothing to place. The
// decoration is this page's own markup.
var ARCHIVE_MAP_SHELLS = [
    {
        section: ["archive-heatmap", "archiveHeatmap"], surface: ["heatmap-grid", "heatmapGrid"], empty: ["heatmapEmpty", "no remnants to map"],
        decor: '<span class="heatmap-ring r1"></span><span class="heatmap-ring r2"></span><span class="heatmap-ring r3"></span>'
            + '<span class="heatmap-cross"></span><span class="heatmap-diamond"></span><span class="heatmap-glow"></span>'
            + '<span class="map-axis heatmap-axis-x">Spatial</span><span class="map-axis heatmap-axis-y">Intensity</span>',
    },
    {
        section: ["archive-constellation", "archiveConstellation"], surface: ["constellation-map", "constellationMap"], empty: ["constellationEmpty", "no remnants to constellate"],
        decor: '<span class="orbit o1"></span><span class="orbit o2"></span><span class="orbit o3"></span><span class="constellation-core"></span>'
            + '<svg class="constellation-svg" id="constellationSvg" aria-hidden="true"></svg>',
    },
    {
        section: ["archive-engine", "archiveEngine"], surface: ["engine-map", "engineMap"], empty: ["engineEmpty", "no remnants to veil"],
        decor: '<span class="engine-ring e1"></span><span class="engine-ring e2"></span><span class="engine-ring e3"></span>'
            + '<span class="engine-spoke up"></span><span class="engine-spoke right"></span><span class="engine-spoke down"></span><span class="engine-spoke left"></span>'
            + '<span class="map-axis engine-axis-top">Erosion</span><span class="map-axis engine-axis-right">Veil</span>'
            + '<span class="map-axis engine-axis-bottom">Mirror</span><span class="map-axis engine-axis-left">Scatter</span>',
    },
    {
        section: ["archive-lineage", "archiveLineage"], surface: ["lineage-map", "lineageMap"], empty: ["lineageEmpty", "no lineage to trace"],
        decor: '<svg class="lineage-svg" id="lineageMapSvg" aria-hidden="true"></svg>',
    },
];

function buildArchiveMapShells() {
    var body = byId("modalBody");
    if (!body || byId(ARCHIVE_MAP_SHELLS[0].section[1]))
        return;
    var before = byId("emptyMsg");
    ARCHIVE_MAP_SHELLS.forEach(function (shell) {
        var section = document.createElement("div");
        section.className = "archive-map " + shell.section[0];
        section.id = shell.section[1];
        var surface = document.createElement("div");
        surface.className = shell.surface[0];
        surface.id = shell.surface[1];
        surface.innerHTML = shell.decor + '<div class="map-points"></div>';
        var empty = document.createElement("div");
        empty.className = "map-empty";
        empty.id = shell.empty[0];
        empty.textContent = shell.empty[1];
        section.appendChild(surface);
        section.appendChild(empty);
        body.insertBefore(section, before);
    });
}

buildArchiveMapShells();

function remnantEngineValues(remnant) {
    var num = function (v) { return isFiniteNumber(v) ? v : 0; };
    return {
        erosion: num(remnant.erosion),
        scatter: num(remnant.scatter),
        rupture: num(remnant.rupture),
        mirror: isFiniteNumber(remnant.veil) ? remnant.veil : num(remnant.mirror),
    };
}

function heatmapMetrics(remnant) {
    var v = remnantEngineValues(remnant);
    return {
        intensity: clampNumber(Math.round(0.30 * v.erosion + 0.22 * v.scatter + 0.28 * v.rupture + 0.20 * v.mirror), 0, 100),
        spatial: clampNumber(Math.round(0.48 * v.mirror + 0.30 * v.scatter + 0.14 * v.rupture + 0.08 * v.erosion), 0, 100),
    };
}

// A metric placed in 10..90 % of its spread; with no spread, near the middle instead of dividing by 0.
function heatmapCoordinate(value, min, max, seed) {
    if (max - min >= 1)
        return 10 + (value - min) / (max - min) * 80;
    return 50 + Math.sin(seed * 1.618) * 4;
}

function remnantMapColour(remnant) {
    if (remnant.origin === "MORPHED" || remnant.origin === "MERGED")
        return REMNANT_COLOURS[remnant.origin];
    return REMNANT_COLOURS[remnantDominantKey(remnant)];
}

function remnantCoreColour(remnant) {
    return remnant ? remnantMapColour(remnant)[0] : "rgba(178,116,255,.88)";
}

function remnantFeatureDistance(a, b) {
    var va = remnantEngineValues(a), vb = remnantEngineValues(b);
    var sum = 0;
    ENGINE_KEYS.forEach(function (key) { sum += (va[key] - vb[key]) * (va[key] - vb[key]); });
    var d = Math.sqrt(sum);
    if (a.origin !== b.origin) d += 18;
    if (a.fate !== b.fate) d += 10;
    return d;
}

function constellationLinkCount(shown) {
    return Math.min(8, Math.max(3, Math.ceil(shown * 0.22)));
}

function clampMapPercent(value) {
    return clampNumber(isFinite(value) ? value : 50, 4, 96);
}

var archiveMapPointTemplate = document.createElement("button");
archiveMapPointTemplate.type = "button";

function createArchiveMapPoint(remnant, x, y, className, title) {
    var point = archiveMapPointTemplate.cloneNode(false);
    var colour = remnantMapColour(remnant);
    var prefix = className === "heatmap-point" ? "--heat-" : "--map-";
    var classes = className;
    if (remnant.index === selectedRemnantIndex)
        classes += " selected";
    if (remnant.fav && className !== "lineage-node")
        classes += " fav";
    if (mergeMode && mergeSelection.indexOf(remnant.index) >= 0)
        classes += " merge-selected";
    point.className = classes;
    point.setAttribute("data-remnant-index", String(remnant.index));
    // Numbers and colours from the page's own tables only; the title is set as text.
    point.style.cssText = "left:" + x.toFixed(3) + "%;top:" + y.toFixed(3) + "%;" + prefix + "col:" + colour[0] + ";" + prefix + "glow:" + colour[2];
    point.title = title;
    return point;
}

// The redraw rule shared by the four maps. Returns the surface to draw into, or null for no drawing.
function beginMapRender(view, surfaceId, items) {
    var surface = byId(surfaceId);
    if (!surface)
        return null;
    var active = archiveView === view;
    if (active && archiveMapRenderSignatures[view] === archiveRenderSignature && surface.dataset.drawn === "1")
        return null;
    var layer = surface.querySelector(".map-points");
    if (layer && layer.firstChild)
        layer.textContent = "";
    var svg = surface.querySelector("svg");
    if (svg && svg.firstChild)
        svg.textContent = "";
    surface.dataset.drawn = active ? "1" : "0";
    archiveMapRenderSignatures[view] = active ? archiveRenderSignature : "";
    return active ? layer : null;
}

function showMapEmpty(id, show) {
    var empty = byId(id);
    if (empty)
        empty.style.display = show ? "" : "none";
}

function renderArchiveHeatmap(items) {
    var grid = beginMapRender("heatmap", "heatmapGrid", items);
    if (archiveView !== "heatmap") {
        showMapEmpty("heatmapEmpty", false);
        return;
    }
    showMapEmpty("heatmapEmpty", items.length === 0);
    if (!grid)
        return;
    var metrics = items.map(heatmapMetrics);
    var minS = 0, maxS = 100, minI = 0, maxI = 100;
    if (metrics.length) {
        minS = Math.min.apply(null, metrics.map(function (m) { return m.spatial; }));
        maxS = Math.max.apply(null, metrics.map(function (m) { return m.spatial; }));
        minI = Math.min.apply(null, metrics.map(function (m) { return m.intensity; }));
        maxI = Math.max.apply(null, metrics.map(function (m) { return m.intensity; }));
    }
    var batch = document.createDocumentFragment();
    items.forEach(function (remnant, k) {
        var i = remnant.index;
        var m = metrics[k];
        var x = clampNumber(heatmapCoordinate(m.spatial, minS, maxS, i + 1) + Math.sin((i + 1) * 12.9898) * 1.2, 5, 95);
        var y = clampNumber(100 - heatmapCoordinate(m.intensity, minI, maxI, i + 3) + Math.cos((i + 1) * 78.233) * 1.2, 5, 95);
        batch.appendChild(createArchiveMapPoint(remnant, x, y, "heatmap-point",
            remnantDisplayLabel(remnant) + " · Intensity " + m.intensity + " · Spatial " + m.spatial));
    });
    grid.appendChild(batch);
}

function renderArchiveConstellation(items) {
    var map = beginMapRender("constellation", "constellationMap", items);
    if (archiveView !== "constellation") {
        showMapEmpty("constellationEmpty", false);
        return;
    }
    showMapEmpty("constellationEmpty", items.length === 0);
    if (!map || !items.length)
        return;
    var reference = remnants[selectedRemnantIndex] || items[0];
    var distances = items.map(function (r) { return remnantFeatureDistance(reference, r); });
    var maxD = Math.max.apply(null, [1].concat(distances));
    var batch = document.createDocumentFragment();
    items.forEach(function (remnant, at) {
        var i = remnant.index;
        var k = at + 1;
        var x = 50, y = 50;
        if (i !== selectedRemnantIndex) {
            var closeness = 1 - distances[at] / maxD;
            var radius = 12 + (1 - closeness) * 34 + Math.sin((i + 1) * 1.91) * 4;
            var angle = (k * 137.508 + i * 11.3) * Math.PI / 180;
            x = 50 + Math.cos(angle) * radius;
            y = 50 + Math.sin(angle) * radius * 0.72;
        }
        batch.appendChild(createArchiveMapPoint(remnant, clampMapPercent(x), clampMapPercent(y), "archive-map-point",
            remnantDisplayLabel(remnant) + " · Distance " + Math.round(distances[at])));
    });
    map.appendChild(batch);

    var svg = byId("constellationSvg");
    var width = map.clientWidth, height = map.clientHeight;
    if (!svg || !width || !height)
        return;
    svg.setAttribute("viewBox", "0 0 " + width + " " + height);
    var targets = items.map(function (r, at) { return { r: r, d: distances[at] }; })
        .filter(function (t) { return t.r.index !== selectedRemnantIndex; })
        .sort(function (a, b) { return a.d - b.d; })
        .slice(0, constellationLinkCount(items.length));
    var points = new Map();
    Array.prototype.forEach.call(map.children, function (p) { points.set(+p.getAttribute("data-remnant-index"), p); });
    var cx = width / 2, cy = height / 2;
    targets.forEach(function (t) {
        var p = points.get(t.r.index);
        var tx = parseFloat(p.style.left) / 100 * width, ty = parseFloat(p.style.top) / 100 * height;
        var mx = (cx + tx) / 2, my = (cy + ty) / 2 + Math.sin((t.r.index + 1) * 0.8) * 10;
        var path = document.createElementNS(SVG_NS, "path");
        path.setAttribute("class", "constellation-line" + (t.r.index === lineageHoverIndex || t.r.index === selectedRemnantIndex ? " active" : ""));
        path.setAttribute("data-target", String(t.r.index));
        path.setAttribute("d", "M" + cx.toFixed(1) + " " + cy.toFixed(1) + " Q" + mx.toFixed(1) + " " + my.toFixed(1) + " " + tx.toFixed(1) + " " + ty.toFixed(1));
        svg.appendChild(path);
    });
}

function renderArchiveEngineVeil(items) {
    var map = beginMapRender("engine", "engineMap", items);
    if (archiveView !== "engine") {
        showMapEmpty("engineEmpty", false);
        return;
    }
    showMapEmpty("engineEmpty", items.length === 0);
    if (!map)
        return;
    var batch = document.createDocumentFragment();
    items.forEach(function (remnant) {
        var i = remnant.index;
        var v = remnantEngineValues(remnant);
        var total = Math.max(1, v.erosion + v.scatter + v.rupture + v.mirror);
        var x = 50 + (v.rupture - v.scatter) / total * 70 + Math.sin((i + 1) * 2.13) * 1.8;
        var y = 50 + (v.mirror - v.erosion) / total * 70 + Math.cos((i + 1) * 1.73) * 1.8;
        batch.appendChild(createArchiveMapPoint(remnant, clampMapPercent(x), clampMapPercent(y), "archive-map-point",
            remnantDisplayLabel(remnant) + " · " + ENGINE_LABELS[remnantDominantKey(remnant)] + " · " + heatmapMetrics(remnant).intensity));
    });
    map.appendChild(batch);
}

// ---- Line -------------------------------------------------------------------------------------

function lineageSourceIndexIn(keyIndex, remnant) {
    if (!remnant.morphSourceKey)
        return -1;
    var found = keyIndex.get(remnant.morphSourceKey);
    return found === undefined ? -1 : found;
}

function lineageKeyIndex() {
    var keys = new Map();
    remnants.forEach(function (r, i) {
        if (r.stableKey && !keys.has(r.stableKey))
            keys.set(r.stableKey, i);
    });
    return keys;
}

function lineageSourceIndex(remnant) {
    return lineageSourceIndexIn(lineageKeyIndex(), remnant);
}

// Links, nodes and their places (depth and row) for the shown Remnants. Pure: reads remnants only.
function lineageLayout(items) {
    var shown = new Set(items.map(function (r) { return r.index; }));
    var checkShown = items.some(function (r) { return !r.invalid; });
    var keys = lineageKeyIndex();
    var links = [];
    remnants.forEach(function (r, i) {
        if (r.hiddenByMerge || r.invalid || r.origin !== "MORPHED" || (checkShown && !shown.has(i)))
            return;
        var source = lineageSourceIndexIn(keys, r);
        if (source >= 0)
            links.push({ source: source, target: i });
    });
    var nodes = new Set();
    var children = new Map();
    var parent = new Map();
    links.forEach(function (link) {
        nodes.add(link.source);
        nodes.add(link.target);
        if (!children.has(link.source))
            children.set(link.source, []);
        children.get(link.source).push(link.target);
        if (!parent.has(link.target))
            parent.set(link.target, link.source);
    });
    children.forEach(function (list) { list.sort(function (a, b) { return a - b; }); });
    var ordered = Array.from(nodes).sort(function (a, b) { return a - b; });
    var depthOf = new Map(), rowOf = new Map();
    var nextRow = 0;
    var placing = new Set();
    var noChildren = [];
    var reach = function (node, depth) { depthOf.set(node, Math.max(depthOf.has(node) ? depthOf.get(node) : -1, depth)); };
    // Depth-first without recursion: a long chain of morphs must not exhaust the call stack.
    var placeTree = function (root, depth) {
        reach(root, depth);
        placing.add(root);
        var stack = [{ node: root, depth: depth, next: 0, sum: 0 }];
        while (stack.length) {
            var frame = stack[stack.length - 1];
            var kids = children.get(frame.node) || noChildren;
            if (frame.next < kids.length) {
                var child = kids[frame.next++];
                reach(child, frame.depth + 1);
                if (placing.has(child)) {
                    rowOf.set(child, nextRow++);
                    frame.sum += rowOf.get(child);
                    continue;
                }
                placing.add(child);
                stack.push({ node: child, depth: frame.depth + 1, next: 0, sum: 0 });
                continue;
            }
            rowOf.set(frame.node, kids.length ? frame.sum / kids.length : nextRow++);
            placing.delete(frame.node);
            stack.pop();
            if (stack.length)
                stack[stack.length - 1].sum += rowOf.get(frame.node);
        }
    };
    ordered.forEach(function (node) {
        if (!parent.has(node) || !nodes.has(parent.get(node)))
            placeTree(node, 0);
    });
    ordered.forEach(function (node) {
        if (!rowOf.has(node))
            placeTree(node, 0);
    });
    var deepest = 0;
    depthOf.forEach(function (d) { deepest = Math.max(deepest, d); });
    var positions = new Map();
    ordered.forEach(function (node) {
        positions.set(node, {
            x: deepest === 0 ? 50 : 14 + depthOf.get(node) / deepest * 72,
            y: nextRow <= 1 ? 50 : 12 + rowOf.get(node) / (nextRow - 1) * 76,
        });
    });
    return { links: links, nodes: ordered, children: children, parent: parent, positions: positions };
}

function lineageTreePath(x1, y1, x2, y2, drift, seed) {
    var dx = Math.max(38, Math.abs(x2 - x1));
    var wobble = Math.sin(seed * 0.7783) * 0.5 + Math.sin(seed * 1.927) * 0.22;
    var c1x = x1 + dx * 0.32;
    var c2x = x2 - dx * 0.42;
    var sameRow = Math.abs(y2 - y1) < 4;
    var settle = sameRow ? Math.min(13, Math.max(7, dx * 0.035)) : Math.min(18, Math.abs(y2 - y1) * 0.18);
    var direction = sameRow ? -1 : (y2 > y1 ? 1 : -1);
    var c1y = y1 + direction * settle + drift * (0.72 + wobble * 0.18);
    var c2y = y2 - direction * settle * 0.45 - drift * (0.44 - wobble * 0.12);
    var f = function (n) { return n.toFixed(1); };
    return "M" + f(x1) + " " + f(y1) + " C" + f(c1x) + " " + f(c1y) + " " + f(c2x) + " " + f(c2y) + " " + f(x2) + " " + f(y2);
}

var LINEAGE_STROKES = [
    ["shadow", "rgba(0,0,0,.90)"], ["glow", null], ["vein-a", null], ["vein-b", null], ["under", null], ["core", null], ["highlight", "rgba(240,236,232,.56)"],
];

function renderArchiveLineage(items) {
    var map = beginMapRender("lineage", "lineageMap", items);
    if (archiveView !== "lineage") {
        showMapEmpty("lineageEmpty", false);
        return;
    }
    var layout = lineageLayout(items);
    showMapEmpty("lineageEmpty", !items.length || !layout.links.length);
    if (!map || !items.length || !layout.links.length)
        return;
    var batch = document.createDocumentFragment();
    layout.nodes.forEach(function (index) {
        var remnant = remnants[index];
        var position = layout.positions.get(index);
        var node = createArchiveMapPoint(remnant, position.x, position.y, "lineage-node", remnantDisplayLabel(remnant));
        var number = document.createElement("span");
        number.className = "lineage-num";
        number.textContent = twoDigits(index + 1);
        var name = document.createElement("span");
        name.className = "lineage-name";
        name.textContent = remnantDisplayLabel(remnant);
        node.appendChild(number);
        node.appendChild(name);
        if (!layout.parent.has(index))
            node.classList.add("root");
        if (!layout.children.has(index))
            node.classList.add("leaf");
        if (index === lineageHoverIndex)
            node.classList.add("hover");
        batch.appendChild(node);
    });
    map.appendChild(batch);

    var svg = byId("lineageMapSvg");
    var width = map.clientWidth, height = map.clientHeight;
    if (!svg || !width || !height)
        return;
    svg.setAttribute("viewBox", "0 0 " + width + " " + height);
    var defs = svgElement("defs", {});
    var wires = document.createDocumentFragment();
    layout.links.forEach(function (link, k) {
        var from = layout.positions.get(link.source), to = layout.positions.get(link.target);
        var sx = from.x / 100 * width, sy = from.y / 100 * height, tx = to.x / 100 * width, ty = to.y / 100 * height;
        var e = Math.min(42, Math.max(24, Math.abs(tx - sx) * 0.20));
        var dir = tx >= sx ? 1 : -1;
        var x1 = sx + dir * e, x2 = tx - dir * e;
        var seed = (link.source + 1) * 31 + (link.target + 1) * 17;
        var gradientId = "lineageGradient" + k;
        var gradient = svgElement("linearGradient", { id: gradientId, gradientUnits: "userSpaceOnUse", x1: x1.toFixed(1), y1: sy.toFixed(1), x2: x2.toFixed(1), y2: ty.toFixed(1) });
        var sourceColour = remnantCoreColour(remnants[link.source]), targetColour = remnantCoreColour(remnants[link.target]);
        [["0%", sourceColour, ".86"], ["42%", sourceColour, ".50"], ["50%", "#f0ece8", ".42"], ["58%", targetColour, ".50"], ["100%", targetColour, ".86"]].forEach(function (stop) {
            gradient.appendChild(svgElement("stop", { offset: stop[0], "stop-color": stop[1], "stop-opacity": stop[2] }));
        });
        defs.appendChild(gradient);
        var group = svgElement("g", { "class": "lineage-wire", "data-source": String(link.source), "data-target": String(link.target) });
        var main = lineageTreePath(x1, sy, x2, ty, 0, seed);
        var paths = { shadow: main, glow: main, "vein-a": lineageTreePath(x1, sy, x2, ty, -3.2, seed + 11), "vein-b": lineageTreePath(x1, sy, x2, ty, 3.0, seed + 23), under: main, core: main, highlight: main };
        LINEAGE_STROKES.forEach(function (stroke) {
            group.appendChild(svgElement("path", { "class": "wire-" + stroke[0], d: paths[stroke[0]], stroke: stroke[1] || "url(#" + gradientId + ")", fill: "none" }));
        });
        wires.appendChild(group);
    });
    svg.appendChild(defs);
    svg.appendChild(wires);
    updateLineageMapHover();
}

function updateLineageMapHover() {
    document.querySelectorAll("#lineageMap .lineage-node").forEach(function (node) {
        node.classList.toggle("hover", +node.getAttribute("data-remnant-index") === lineageHoverIndex && lineageHoverIndex >= 0);
    });
    var marked = function (index) { return index >= 0 && (index === selectedRemnantIndex || index === lineageHoverIndex); };
    document.querySelectorAll("#lineageMapSvg .lineage-wire").forEach(function (wire) {
        wire.classList.toggle("active", marked(+wire.getAttribute("data-source")) || marked(+wire.getAttribute("data-target")));
    });
}

function renderArchiveMaps(items) {
    renderArchiveHeatmap(archiveView === "heatmap" ? items : []);
    renderArchiveConstellation(archiveView === "constellation" ? items : []);
    renderArchiveEngineVeil(archiveView === "engine" ? items : []);
    renderArchiveLineage(archiveView === "lineage" ? items : []);
}

// The Remnants the active map shows, in its order: the Line map only its nodes, by index.
function archiveMapShownIndices(items) {
    if (archiveView === "lineage")
        return lineageLayout(items).nodes;
    return items.map(function (r) { return r.index; });
}
