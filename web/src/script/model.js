// The view model. A state push is authoritative for every field it carries; the page may change
// such a field at once for feedback, and the next push overwrites it. Preferences, the archive's
// view state, drag state and the ritual timers belong to the page alone.

var VESSELS = ["DEFAULT", "VOCALS", "DRUMS", "BASS", "PADS", "ATMOS", "TEXTURE", "RUINED"];
var LIVE_NOTE_DEFAULTS = [36, 37, 38, 39, 40, 41, 42, 43, 48, 49, 50, 51];
var LIVE_CC_DEFAULTS = [1, 74, 71];
var UI_SCALE_OPTIONS = [75, 100, 125, 150, 175, 200];
var REMNANT_WAVE_BARS = 28;

function defaultVeltharState() {
    return { loaded: false, playing: false, looping: true, exporting: false, position: 0, length: 0, name: "", status: "Live input" };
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

function saveLiveMappings() {
    storageSet("kalmorLiveNotes", JSON.stringify(liveMidiNotes));
    storageSet("kalmorLiveCcs", JSON.stringify(liveMidiCcs));
}

function normaliseCollection(value) {
    var name = textValue(value).trim().toUpperCase();
    return VESSELS.indexOf(name) >= 0 ? name : "DEFAULT";
}

function normaliseRemnant(raw, position) {
    var source = isPlainObject(raw) ? raw : {};
    var fate = textValue(source.fate).toUpperCase();
    var origin = textValue(source.origin).toUpperCase();
    if (origin === "BOUND" || (origin === "" && fate === "BOUND"))
        origin = "MORPHED";
    if (origin !== "MORPHED" && origin !== "MERGED")
        origin = "";
    if (fate !== "SCARRED" && fate !== "EXTINCT")
        fate = "";

    var muted = mutedFrom(source.muted);
    [["erosionMuted", "erosion"], ["scatterMuted", "scatter"], ["ruptureMuted", "rupture"],
     ["veilMuted", "rupture"], ["mirrorMuted", "mirror"]].forEach(function (flag) {
        if (typeof source[flag[0]] === "boolean")
            muted[flag[1]] = source[flag[0]];
    });

    var mirror = percentValue(mirrorValueOf(source), 0);
    var remnant = {
        index: position,
        name: textValue(source.name),
        date: textValue(source.date),
        time: textValue(source.time),
        collection: normaliseCollection(source.collection),
        origin: origin,
        fate: fate,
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
var SETTINGS_TABS = ["interface", "appearance", "archive", "system"];
var ARCHIVE_STATS_COUNTERS = ["fractures", "offerAttempts", "preserved", "lost", "currentLostStreak", "deleted", "shuffleUses", "mergedCreated", "separated"];

function readSettingsTab() {
    var tab = storageGet("kalmorSettingsTab");
    if (tab === "diagnostics")
        return "system";
    return SETTINGS_TABS.indexOf(tab) >= 0 ? tab : "interface";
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
