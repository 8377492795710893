// The level scale, from the native one (LEVEL_NAMES, LEVEL_ENDS). Level classes are always taken
// from this table by name: a pushed class string never reaches the document.
var LEVELS = LEVEL_NAMES.map(function (name) { return { name: name, cls: "lv-" + name.toLowerCase() }; });
var LEVEL_BY_NAME = Object.create(null);
LEVELS.forEach(function (level) { LEVEL_BY_NAME[level.name] = level; });

// Each engine's intensity key, in the engines' own order (ENGINES rows: label, key, mute key).
var ENGINE_KEYS = ENGINES.map(function (engine) { return engine[1]; });
var ENGINE_INDEX = {};
ENGINE_KEYS.forEach(function (key, index) { ENGINE_INDEX[key] = index; });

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

// The native side's ends, so a fractional value such as 9.5 is TRACE, and NaN, which passes
// every end, is SINGULARITY there as here.
function valToLevel(value) {
    if (value <= 0)
        return LEVEL_NAMES[0];
    for (var i = 0; i < LEVEL_ENDS.length; i++) {
        if (value < LEVEL_ENDS[i])
            return LEVEL_NAMES[i + 1];
    }
    return LEVEL_NAMES[LEVEL_NAMES.length - 1];
}

function levelObjectFromName(name) {
    var level = LEVEL_BY_NAME[name] || LEVELS[0];
    return { name: level.name, cls: level.cls };
}

function levelObjectForValue(value) {
    return levelObjectFromName(valToLevel(typeof value === "number" ? value : 0));
}

// A pushed level object is kept only when it names one of the eight levels; its class is then
// looked up here rather than copied, since the class ends up in the document's markup.
function levelNameFor(object, value) {
    if (isPlainObject(object) && typeof object.name === "string") {
        var name = object.name.toUpperCase();
        if (LEVEL_BY_NAME[name])
            return name;
    }
    return valToLevel(typeof value === "number" ? value : 0);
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
