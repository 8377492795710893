// The view model. A state push is authoritative for every field it carries; the page may change
// such a field at once for feedback, and the next push overwrites it. Preferences, the archive's
// view state, drag state and the ritual timers belong to the page alone.

var UI_SCALE_OPTIONS = [75, 100, 125, 150, 175, 200];
var REMNANT_WAVE_BARS = 28;

function defaultVeltharState() {
    return { loaded: false, playing: false, looping: true, exporting: false, position: 0, length: 0, name: "", status: "Live input", warning: false, audioOutput: true };
}

function allUnmuted() {
    return { erosion: false, scatter: false, rupture: false, mirror: false };
}

// ---- local storage --------------------------------------------------------------------------
// Storage may be unavailable (a locked-down profile); every preference then takes its default.

function storageGet(key) {
    try {
        return window.localStorage.getItem(key);
    } catch (err) {
        return null;
    }
}

function storageSet(key, value) {
    try {
        window.localStorage.setItem(key, value);
    } catch (err) {
        // Not persisted; the page keeps working with the value in memory.
    }
}

function storageJson(key) {
    var text = storageGet(key);
    if (text === null)
        return undefined;
    try {
        return JSON.parse(text);
    } catch (err) {
        return undefined;
    }
}

function storedChoice(key, options, fallback) {
    var value = storageGet(key);
    return options.indexOf(value) >= 0 ? value : fallback;
}

// ---- helpers for values that arrive from outside -------------------------------------------

function normaliseUiScale(percent) {
    var n = typeof percent === "number" ? (isFinite(percent) ? Math.trunc(percent) : NaN) : parseInt(String(percent), 10);
    if (isNaN(n) || n === 0)
        n = 100;
    n = clampNumber(n, 75, 200);
    var best = 100;
    UI_SCALE_OPTIONS.forEach(function (option) {
        if (Math.abs(option - n) < Math.abs(best - n))
            best = option;
    });
    return best;
}

function engineKeyFrom(entry) {
    if (typeof entry === "number")
        return Number.isInteger(entry) && entry >= 0 && entry < 4 ? ENGINE_KEYS[entry] : null;
    if (typeof entry === "string") {
        var key = entry.toLowerCase();
        if (key === "veil")
            key = "rupture";
        return Object.prototype.hasOwnProperty.call(ENGINE_INDEX, key) ? key : null;
    }
    return null;
}

function normaliseEngineOrder(list) {
    var order = [];
    if (Array.isArray(list)) {
        for (var i = 0; i < list.length && order.length < 4; i++) {
            var key = engineKeyFrom(list[i]);
            if (key && order.indexOf(key) < 0)
                order.push(key);
        }
    }
    ENGINE_KEYS.forEach(function (key) {
        if (order.indexOf(key) < 0)
            order.push(key);
    });
    return order;
}

function engineOrderIndices(order) {
    return normaliseEngineOrder(order).map(function (key) { return ENGINE_INDEX[key]; });
}

function mutedFrom(object) {
    var muted = allUnmuted();
    if (isPlainObject(object))
        ENGINE_KEYS.forEach(function (key) { muted[key] = object[key] === true; });
    return muted;
}

// One live-mapping entry: its integer value within MIDI's range, or the default of its position.
function liveEntry(value, fallback) {
    var n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
    return isFinite(n) ? clampNumber(Math.trunc(n), 0, 127) : fallback;
}

function normaliseLiveList(list, defaults) {
    if (!Array.isArray(list) || list.length !== defaults.length)
        return null;
    return defaults.map(function (fallback, i) { return liveEntry(list[i], fallback); });
}

function loadLiveArray(key, defaults) {
    return normaliseLiveList(storageJson(key), defaults) || defaults.slice();
}

// Every push carries the mappings: storage is written only when they changed.
var savedLiveMappings = { notes: null, ccs: null };

function saveLiveMappings() {
    var notes = JSON.stringify(liveMidiNotes);
    var ccs = JSON.stringify(liveMidiCcs);
    if (notes !== savedLiveMappings.notes)
        storageSet("kalmorLiveNotes", notes);
    if (ccs !== savedLiveMappings.ccs)
        storageSet("kalmorLiveCcs", ccs);
    savedLiveMappings.notes = notes;
    savedLiveMappings.ccs = ccs;
}

function normaliseCollection(value) {
    var name = textValue(value).trim().toUpperCase();
    return COLLECTIONS.indexOf(name) >= 0 ? name : "DEFAULT";
}

// A Remnant's origin and fate as the page knows them: an old "BOUND" is a morph.
function remnantOrigin(source) {
    var fate = textValue(source.fate).toUpperCase();
    var origin = textValue(source.origin).toUpperCase();
    if (origin === "BOUND" || (origin === "" && fate === "BOUND"))
        origin = "MORPHED";
    return origin === "MORPHED" || origin === "MERGED" ? origin : "";
}

function remnantFate(source) {
    var fate = textValue(source.fate).toUpperCase();
    return fate === "SCARRED" || fate === "EXTINCT" ? fate : "";
}

// Older lists carry one flag per engine beside (or instead of) the muted object; a flag wins,
// and for the third engine its older name's flag wins over its own.
var REMNANT_MUTE_FLAGS = { erosion: ["erosionMuted"], scatter: ["scatterMuted"], rupture: ["ruptureMuted", "veilMuted"], mirror: ["mirrorMuted"] };

function remnantMuted(source, key) {
    var on = isPlainObject(source.muted) && source.muted[key] === true;
    var flags = REMNANT_MUTE_FLAGS[key];
    for (var i = 0; i < flags.length; i++) {
        if (typeof source[flags[i]] === "boolean")
            on = source[flags[i]];
    }
    return on;
}

// Every field set here is also checked by remnantMatchesSource below: keep the two together.
function normaliseRemnant(raw, position) {
    var source = isPlainObject(raw) ? raw : {};
    var muted = {
        erosion: remnantMuted(source, "erosion"),
        scatter: remnantMuted(source, "scatter"),
        rupture: remnantMuted(source, "rupture"),
        mirror: remnantMuted(source, "mirror"),
    };
    var mirror = percentValue(mirrorValueOf(source), 0);
    var remnant = {
        index: position,
        name: textValue(source.name),
        date: textValue(source.date),
        time: textValue(source.time),
        collection: normaliseCollection(source.collection),
        origin: remnantOrigin(source),
        fate: remnantFate(source),
        stableKey: textValue(source.stableKey),
        morphSourceKey: textValue(source.morphSourceKey),
        morphSourceName: textValue(source.morphSourceName),
        hiddenByMerge: source.hiddenByMerge === true,
        mergedSourceCount: isFiniteNumber(source.mergedSourceCount) ? Math.max(0, Math.round(source.mergedSourceCount)) : 0,
        maxMix: percentValue(source.maxMix, 100),
        fav: source.fav === true || source.isFavourite === true,
        // An entry that is not even an object cannot be loaded.
        invalid: source.invalid === true || !isPlainObject(raw),
        erosion: percentValue(source.erosion, 0),
        scatter: percentValue(source.scatter, 0),
        rupture: percentValue(source.rupture, 0),
        mirror: mirror,
        veil: mirror,
        engineOrder: normaliseEngineOrder(source.engineOrder),
        muted: muted,
    };
    remnant.levels = levelsFromFragmentLike({
        erosion: remnant.erosion, scatter: remnant.scatter, rupture: remnant.rupture, mirror: mirror, levels: source.levels,
    });
    remnant.waveData = remnantWaveDataFor(remnant, muted);
    return remnant;
}

// Whether normalising list would give the engine order order, without building it.
function sameEngineOrder(list, order) {
    if (!Array.isArray(order) || order.length !== 4)
        return false;
    var at = 0;
    var seen = 0;
    if (Array.isArray(list)) {
        for (var i = 0; i < list.length && at < 4; i++) {
            var key = engineKeyFrom(list[i]);
            var bit = key ? 1 << ENGINE_INDEX[key] : 0;
            if (bit && !(seen & bit)) {
                if (order[at++] !== key)
                    return false;
                seen |= bit;
            }
        }
    }
    for (var k = 0; k < 4; k++) {
        if (!(seen & (1 << k)) && order[at++] !== ENGINE_KEYS[k])
            return false;
    }
    return true;
}

// A pushed text that is already in the form the page keeps is taken as it is; only other
// spellings go through the normalising function.
function sameLevel(level, object, value) {
    if (!level)
        return false;
    var name = isPlainObject(object) && object.name === level.name && LEVEL_BY_NAME[level.name] ? level.name : levelNameFor(object, value);
    return level.name === name && level.cls === LEVEL_BY_NAME[name].cls;
}

// Whether remnant is exactly what normaliseRemnant(raw, position) would give now: then a push
// that carries it again changes nothing, and nothing is built. Any difference (a new value, or an
// edit the page made to its copy) answers false. The mini-waveform follows from the values and
// mutes, which are checked.
function remnantMatchesSource(remnant, raw, position) {
    if (!isPlainObject(raw) || !remnant || remnant.index !== position)
        return false;
    return remnantInKeptSpelling(remnant, raw) || remnantMatchesAnySpelling(remnant, raw);
}

function sameKeptText(value, kept) {
    return value === kept && typeof kept === "string";
}

function sameKeptPercent(value, kept) {
    return value === kept && kept >= 0 && kept <= 100;
}

// sameLevel's answer when the pushed name is the kept one.
function sameKeptLevel(level, object) {
    if (!isPlainObject(object) || !level || object.name !== level.name)
        return false;
    var entry = LEVEL_BY_NAME[level.name];
    return !!entry && level.cls === entry.cls;
}

// The editor sends each entry in the spelling the page keeps (upper-case vocabulary, numbers in
// range, engine order as indices, the mutes and levels as objects), so for an unchanged entry
// plain comparisons decide, at a fraction of the cost. Each one implies the matching check of
// remnantMatchesAnySpelling; anything else (another spelling, an older key, a difference)
// answers false and that full check decides.
function remnantInKeptSpelling(remnant, raw) {
    var muted = raw.muted, kept = remnant.muted;
    var order = raw.engineOrder, keptOrder = remnant.engineOrder;
    var levels = raw.levels, shown = remnant.levels;
    return sameKeptText(raw.name, remnant.name) && sameKeptText(raw.date, remnant.date) && sameKeptText(raw.time, remnant.time)
        && sameKeptText(raw.stableKey, remnant.stableKey) && sameKeptText(raw.morphSourceKey, remnant.morphSourceKey)
        && sameKeptText(raw.morphSourceName, remnant.morphSourceName)
        && raw.collection === remnant.collection && raw.origin === remnant.origin && raw.fate === remnant.fate
        && remnant.hiddenByMerge === (raw.hiddenByMerge === true)
        && raw.mergedSourceCount === remnant.mergedSourceCount && Number.isInteger(remnant.mergedSourceCount) && remnant.mergedSourceCount >= 0
        && sameKeptPercent(raw.maxMix, remnant.maxMix)
        && remnant.fav === (raw.fav === true || raw.isFavourite === true) && remnant.invalid === (raw.invalid === true)
        && sameKeptPercent(raw.erosion, remnant.erosion) && sameKeptPercent(raw.scatter, remnant.scatter)
        && sameKeptPercent(raw.rupture, remnant.rupture) && sameKeptPercent(raw.mirror, remnant.mirror) && remnant.veil === remnant.mirror
        // Four indices, each of 0..3 once, naming the kept order.
        && Array.isArray(order) && order.length === 4 && Array.isArray(keptOrder) && keptOrder.length === 4
        && typeof order[0] === "number" && typeof order[1] === "number" && typeof order[2] === "number" && typeof order[3] === "number"
        && ENGINE_KEYS[order[0]] === keptOrder[0] && ENGINE_KEYS[order[1]] === keptOrder[1]
        && ENGINE_KEYS[order[2]] === keptOrder[2] && ENGINE_KEYS[order[3]] === keptOrder[3]
        && ((1 << order[0]) | (1 << order[1]) | (1 << order[2]) | (1 << order[3])) === 15
        // The mutes as one object, without the older per-engine flags that would override it.
        && isPlainObject(muted) && !!kept
        && kept.erosion === (muted.erosion === true) && kept.scatter === (muted.scatter === true)
        && kept.rupture === (muted.rupture === true) && kept.mirror === (muted.mirror === true)
        && raw.erosionMuted === undefined && raw.scatterMuted === undefined && raw.ruptureMuted === undefined
        && raw.veilMuted === undefined && raw.mirrorMuted === undefined
        && isPlainObject(levels) && !!shown
        && sameKeptLevel(shown.erosion, levels.erosion) && sameKeptLevel(shown.scatter, levels.scatter)
        && sameKeptLevel(shown.rupture, levels.rupture)
        && sameKeptLevel(shown.mirror, levels.mirror) && sameKeptLevel(shown.veil, levels.veil);
}

// Every spelling normaliseRemnant accepts, compared with what it would keep.
function remnantMatchesAnySpelling(remnant, raw) {
    var mirror = percentValue(mirrorValueOf(raw), 0);
    var levels = isPlainObject(raw.levels) ? raw.levels : {};
    var muted = remnant.muted;
    // Canonical texts first: an equal fate is never "BOUND", so an equal origin stands as it is.
    var sameFate = raw.fate === remnant.fate || remnant.fate === remnantFate(raw);
    var sameOrigin = (raw.origin === remnant.origin && raw.fate === remnant.fate) || remnant.origin === remnantOrigin(raw);
    return sameFate && sameOrigin
        && remnant.name === textValue(raw.name) && remnant.date === textValue(raw.date) && remnant.time === textValue(raw.time)
        && remnant.stableKey === textValue(raw.stableKey) && remnant.morphSourceKey === textValue(raw.morphSourceKey)
        && remnant.morphSourceName === textValue(raw.morphSourceName)
        && (raw.collection === remnant.collection || remnant.collection === normaliseCollection(raw.collection))
        && remnant.hiddenByMerge === (raw.hiddenByMerge === true)
        && remnant.mergedSourceCount === (isFiniteNumber(raw.mergedSourceCount) ? Math.max(0, Math.round(raw.mergedSourceCount)) : 0)
        && remnant.maxMix === percentValue(raw.maxMix, 100)
        && remnant.fav === (raw.fav === true || raw.isFavourite === true)
        && remnant.invalid === (raw.invalid === true)
        && remnant.erosion === percentValue(raw.erosion, 0) && remnant.scatter === percentValue(raw.scatter, 0)
        && remnant.rupture === percentValue(raw.rupture, 0) && remnant.mirror === mirror && remnant.veil === mirror
        && sameEngineOrder(raw.engineOrder, remnant.engineOrder)
        && !!muted && muted.erosion === remnantMuted(raw, "erosion") && muted.scatter === remnantMuted(raw, "scatter")
        && muted.rupture === remnantMuted(raw, "rupture") && muted.mirror === remnantMuted(raw, "mirror")
        && !!remnant.levels && sameLevel(remnant.levels.erosion, levels.erosion, remnant.erosion)
        && sameLevel(remnant.levels.scatter, levels.scatter, remnant.scatter)
        && sameLevel(remnant.levels.rupture, levels.rupture, remnant.rupture)
        && sameLevel(remnant.levels.mirror, levels.mirror || levels.veil, mirror)
        && sameLevel(remnant.levels.veil, levels.veil || levels.mirror, mirror);
}

// The page's list after a push: Remnants the push leaves as they are stay the same objects (and
// an unchanged list stays the same array); only new or changed entries are normalised.
function remnantsFromPush(list) {
    var kept = remnants;
    var next = null;
    for (var i = 0; i < list.length; i++) {
        if (remnantMatchesSource(kept[i], list[i], i)) {
            if (next)
                next[i] = kept[i];
            continue;
        }
        if (!next)
            next = kept.slice(0, i);
        next[i] = normaliseRemnant(list[i], i);
    }
    if (next)
        return next;
    // An empty list is always a new one: a first push of nothing is still the first push.
    return kept.length === list.length && list.length > 0 ? kept : kept.slice(0, list.length);
}

// A pushed Fragment, with every value the page reads checked.
function normaliseFragment(raw) {
    var mirror = percentValue(mirrorValueOf(raw), 0);
    var fragment = {
        valid: true,
        erosion: percentValue(raw.erosion, 0),
        scatter: percentValue(raw.scatter, 0),
        rupture: percentValue(raw.rupture, 0),
        mirror: mirror,
        veil: mirror,
    };
    fragment.enginesAtMax = isFiniteNumber(raw.enginesAtMax) ? clampNumber(Math.round(raw.enginesAtMax), 0, 4)
        : ENGINE_KEYS.filter(function (key) { return fragment[key] >= 100; }).length;
    fragment.levels = levelsFromFragmentLike({
        erosion: fragment.erosion, scatter: fragment.scatter, rupture: fragment.rupture, mirror: mirror, levels: raw.levels,
    });
    return fragment;
}

function fragmentFromRemnant(remnant) {
    var fragment = Object.assign({}, remnant);
    var mirror = mirrorValueOf(remnant);
    fragment.valid = true;
    fragment.mirror = mirror;
    fragment.veil = mirror;
    fragment.engineOrder = remnant.engineOrder.slice();
    fragment.muted = Object.assign({}, remnant.muted);
    fragment.levels = levelsFromFragmentLike(fragment);
    return fragment;
}

// ---- the view model ------------------------------------------------------------------------

var ps = "idle";
var cur = null;
var remnants = [];
var selectedRemnantIndex = -1;
var archiveSelectedRemnantIndex = -1;
var hostBypassed = false;
var engineMuted = allUnmuted();
var soloEngines = new Set();
var preSoloMuted = null;
var engineOrder = ENGINE_KEYS.slice();
var mutePersistence = true;
var orderLock = true;
var globalMix = 100;
var globalMixCeiling = 100;
var globalMixDragging = false;
var deltaMode = false;
var morphMode = false;
var nativeStereoCorrelation = null;
var isVeltharMode = false;
var veltharState = defaultVeltharState();
var livePerformanceMode = false;
var liveMidiNotes = loadLiveArray("kalmorLiveNotes", LIVE_NOTE_DEFAULTS);
var liveMidiCcs = loadLiveArray("kalmorLiveCcs", LIVE_CC_DEFAULTS);
var waveActive = false;
var kalmorLastResultId = 0;
var kalmorResultActiveUntil = 0;
var kalmorLastResultPreserved = true;
var kalmorWaveMutedByLost = false;
var mainTitleEditing = false;
var archiveInteractionUntil = 0;
var primaryPointerActionUntil = 0;
var archiveRenderSignature = "";
// Whether the last push allowed an offer; the ritual clean-up reads it.
var lastPushCanOffer = true;

// ---- stored preferences --------------------------------------------------------------------

var ARCHIVE_MAP_VIEWS = ["heatmap", "constellation", "engine", "lineage"];
var ARCHIVE_TAB_VIEWS = ["all", "fav"].concat(ARCHIVE_MAP_VIEWS);
var ARCHIVE_DEFAULT_VIEW_OPTIONS = ["last"].concat(ARCHIVE_TAB_VIEWS);
var ARCHIVE_SORT_OPTIONS = ["newest", "oldest", "name", "intensity"];
var SETTINGS_TABS = [["interface", "Interface"], ["appearance", "Appearance"], ["archive", "Archive"], ["system", "System"]];
var ARCHIVE_STATS_COUNTERS = ["fractures", "offerAttempts", "preserved", "lost", "currentLostStreak", "deleted", "shuffleUses", "mergedCreated", "separated"];

function readSettingsTab() {
    var stored = storageGet("kalmorSettingsTab");
    if (stored === "diagnostics")
        return "system";
    return SETTINGS_TABS.some(function (t) { return t[0] === stored; }) ? stored : "interface";
}

// A view counts as hidden only when stored as false; with none visible, "all" comes back.
function readArchiveVisibleViews() {
    var stored = storageJson("kalmorArchiveVisibleViews");
    var views = {};
    ARCHIVE_TAB_VIEWS.forEach(function (view) {
        views[view] = !(isPlainObject(stored) && stored[view] === false);
    });
    if (!ARCHIVE_TAB_VIEWS.some(function (view) { return views[view]; }))
        views.all = true;
    return views;
}

function readArchiveDefaultView(visibleViews) {
    var view = storedChoice("kalmorArchiveDefaultView", ARCHIVE_DEFAULT_VIEW_OPTIONS, "last");
    return view !== "last" && !visibleViews[view] ? "last" : view;
}

function readArchiveStatsEvents() {
    var stored = storageJson("kalmorArchiveStatsEvents");
    var events = isPlainObject(stored) ? Object.assign({}, stored) : {};
    ARCHIVE_STATS_COUNTERS.forEach(function (name) {
        events[name] = isFiniteNumber(events[name]) ? Math.max(0, Math.trunc(events[name])) : 0;
    });
    return events;
}

function readSeenTagCounts() {
    var stored = storageJson("kalmorArchiveSeenTagCounts");
    var counts = {};
    if (isPlainObject(stored)) {
        Object.keys(stored).forEach(function (tag) {
            if (isFiniteNumber(stored[tag]))
                counts[tag] = Math.max(0, Math.trunc(stored[tag]));
        });
    }
    return counts;
}

function readMilestonesSeen() {
    var stored = storageJson("kalmorArchiveMilestonesSeen");
    return new Set(Array.isArray(stored) ? stored.filter(function (id) { return typeof id === "string"; }) : []);
}

var uiScalePercent = normaliseUiScale(storageGet("kalmorUiScale"));
var tooltipsEnabled = storageGet("kalmorTooltips") === "1";
var lowPerformanceMode = storageGet("kalmorLowPerformance") === "1";
var dateFormat = storedChoice("kalmorDateFormat", ["ddmmyy", "mmddyy", "yymmdd"], "ddmmyy");
var timeFormat = storedChoice("kalmorTimeFormat", ["24h", "ampm"], "24h");
var activeSettingsTab = readSettingsTab();
var archiveVisibleViews = readArchiveVisibleViews();
var archiveDefaultView = readArchiveDefaultView(archiveVisibleViews);
var archiveDensity = storedChoice("kalmorArchiveDensity", ["normal", "compact"], "normal");
var confirmDestructiveActions = storageGet("kalmorConfirmDestructive") !== "0";
var archiveLastView = storedChoice("kalmorArchiveLastView", ARCHIVE_TAB_VIEWS, "all");
var archiveSort = storedChoice("kalmorArchiveSort", ARCHIVE_SORT_OPTIONS, "newest");
var archiveMilestoneSeen = readMilestonesSeen();
var archiveStatsEvents = readArchiveStatsEvents();
var archiveSeenTagCounts = readSeenTagCounts();
var initiationSeen = storageGet("kalmorInitiationSeen") === "1";
