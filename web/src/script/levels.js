// The level scale, the page's copy of the native one. Level classes are always taken from this
// table by name: a pushed class string never reaches the document.
var LEVELS = [
    { name: "NULL", cls: "lv-null", from: 0, to: 0 },
    { name: "TRACE", cls: "lv-trace", from: 1, to: 9 },
    { name: "LOW", cls: "lv-low", from: 10, to: 29 },
    { name: "MEDIUM", cls: "lv-medium", from: 30, to: 49 },
    { name: "HIGH", cls: "lv-high", from: 50, to: 69 },
    { name: "EXTREME", cls: "lv-extreme", from: 70, to: 89 },
    { name: "VOID", cls: "lv-void", from: 90, to: 99 },
    { name: "SINGULARITY", cls: "lv-singularity", from: 100, to: 100 },
];
var LEVEL_BY_NAME = Object.create(null);
LEVELS.forEach(function (level) { LEVEL_BY_NAME[level.name] = level; });

var ENGINE_KEYS = ["erosion", "scatter", "rupture", "mirror"];
var ENGINE_INDEX = { erosion: 0, scatter: 1, rupture: 2, mirror: 3 };

function isPlainObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
}

function isFiniteNumber(value) {
    return typeof value === "number" && isFinite(value);
}

function clampNumber(value, lo, hi) {
    return value < lo ? lo : value > hi ? hi : value;
}

// A 0..100 value from outside: clamped, and a missing or non-numeric value is the fallback.
function percentValue(value, fallback) {
    return isFiniteNumber(value) ? clampNumber(value, 0, 100) : fallback;
}

function textValue(value) {
    return typeof value === "string" ? value : "";
}

// Thresholds as on the native side, so a fractional value such as 9.5 is TRACE.
function valToLevel(value) {
    if (value <= 0) return "NULL";
    if (value < 10) return "TRACE";
    if (value < 30) return "LOW";
    if (value < 50) return "MEDIUM";
    if (value < 70) return "HIGH";
    if (value < 90) return "EXTREME";
    if (value < 100) return "VOID";
    return "SINGULARITY";
}

function levelObjectFromName(name) {
    var level = LEVEL_BY_NAME[name] || LEVELS[0];
    return { name: level.name, cls: level.cls };
}

function levelObjectForValue(value) {
    return levelObjectFromName(valToLevel(typeof value === "number" && !isNaN(value) ? value : 0));
}

// A pushed level object is kept only when it names one of the eight levels; its class is then
// looked up here rather than copied, since the class ends up in the document's markup.
function levelNameFor(object, value) {
    if (isPlainObject(object) && typeof object.name === "string") {
        var name = object.name.toUpperCase();
        if (LEVEL_BY_NAME[name])
            return name;
    }
    return valToLevel(typeof value === "number" && !isNaN(value) ? value : 0);
}

function normaliseLevelObject(object, value) {
    return levelObjectFromName(levelNameFor(object, value));
}

function mirrorValueOf(item) {
    if (isFiniteNumber(item.mirror)) return item.mirror;
    if (isFiniteNumber(item.veil)) return item.veil;
    return 0;
}

function levelsFromFragmentLike(item) {
    var source = isPlainObject(item) ? item : {};
    var levels = isPlainObject(source.levels) ? source.levels : {};
    var mirror = mirrorValueOf(source);
    return {
        erosion: normaliseLevelObject(levels.erosion, source.erosion),
        scatter: normaliseLevelObject(levels.scatter, source.scatter),
        rupture: normaliseLevelObject(levels.rupture, source.rupture),
        mirror: normaliseLevelObject(levels.mirror || levels.veil, mirror),
        veil: normaliseLevelObject(levels.veil || levels.mirror, mirror),
    };
}

function setLevelElement(id, level) {
    var element = document.getElementById(id);
    if (!element)
        return;
    var safe = normaliseLevelObject(level, 0);
    var text = safe.name === "NULL" ? "—" : safe.name;
    var className = "val " + safe.cls;
    if (element.textContent !== text)
        element.textContent = text;
    if (element.className !== className)
        element.className = className;
}
