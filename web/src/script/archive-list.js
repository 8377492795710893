// The Archive browser: filtering, sorting, the render signature, the list and its rows, and
// rendering. Views and selection live in archive-views.js, edits and merge mode in archive-edits.js,
// the maps in archive-maps.js.

var PROP_ORDER = LEVELS.map(function (level) { return level.name; });
var propKeys = ["erosion", "scatter", "rupture", "veil"];
var PROP_LABELS = { erosion: "EROSION", scatter: "SCATTER", rupture: "VEIL", veil: "MIRROR" };
var ENGINE_LABELS = {};
ENGINES.forEach(function (engine) { ENGINE_LABELS[engine[1]] = engine[0]; });
var ARCHIVE_TAB_IDS = { all: "tabAll", fav: "tabFav", heatmap: "tabHeatmap", constellation: "tabConstellation", engine: "tabEngine", lineage: "tabLineage" };
var ARCHIVE_MAP_SURFACES = { heatmap: "archiveHeatmap", constellation: "archiveConstellation", engine: "archiveEngine", lineage: "archiveLineage" };

var activeTab = "all";
var archiveView = "list";
var archiveSearchTerm = "";
var activeVessels = new Set();
var activeFilters = { erosion: new Set(), scatter: new Set(), rupture: new Set(), veil: new Set() };
var tagPanelOpen = false;
var vesselPanelOpen = false;
var lineageHoverIndex = -1;
var archiveCardHtmlCache = new Map();
var archiveMapRenderSignatures = { heatmap: "", constellation: "", engine: "", lineage: "" };
// Rows of the last list render by Remnant index, and the indices whose rows carry a state mark,
// so a selection or merge change touches only the rows it concerns.
var archiveRowElements = [];
var archiveMarkedRows = new Map();
// Remnant indices the active view shows, in its order (the keyboard's and shuffle's choices).
var archiveShownIndices = [];
var archiveJumpFrame = 0;
var archiveViewSwitchTimer = 0;
// The list holds a row element only for the rows in and near the visible part of the body; the
// others are empty space of the same height. Rows have a fixed pitch per density.
var archiveListItems = [];
var archiveListPositions = new Map();
var archiveWindow = { from: 0, to: 0 };
var ARCHIVE_ROW_BUFFER = 10;
// What the last render showed, field by field, so an unchanged push is recognised without
// building the whole signature text again.
var archiveSignatureHead = "";
var archiveSignatureItems = [];

// ---- outside text into markup ----------------------------------------------------------------
// The rows are cached as markup. Every outside text enters it through this one function and only
// inside element content or double-quoted attribute values.
var HTML_ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;", "'": "&#39;" };

function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, function (c) { return HTML_ESCAPES[c]; });
}

// ---- display helpers ------------------------------------------------------------------------

function remnantDisplayLabel(remnant) {
    var name = remnant ? textValue(remnant.name).trim() : "";
    return name || "Remnant";
}

function twoDigits(n) {
    return n < 10 ? "0" + n : String(n);
}

function formatArchiveDate(text) {
    var value = textValue(text);
    var match = /(\d{1,4})\D+(\d{1,2})\D+(\d{1,4})/.exec(value);
    if (!match)
        return value;
    var a = parseInt(match[1], 10), b = parseInt(match[2], 10), c = parseInt(match[3], 10);
    var day, month, year;
    if (a > 31) { year = a; month = b; day = c; }
    else { day = a; month = b; year = c; }
    var yy = twoDigits(year % 100), mm = twoDigits(month), dd = twoDigits(day);
    if (dateFormat === "mmddyy") return mm + "/" + dd + "/" + yy;
    if (dateFormat === "yymmdd") return yy + "/" + mm + "/" + dd;
    return dd + "/" + mm + "/" + yy;
}

function formatArchiveTime(text) {
    var value = textValue(text);
    var match = /(\d{1,2}):(\d{2})(?::\d{2})?\s*(am|pm)?/i.exec(value);
    if (!match)
        return value;
    var hour = parseInt(match[1], 10);
    var suffix = match[3] ? match[3].toUpperCase() : "";
    if (suffix === "PM" && hour < 12) hour += 12;
    if (suffix === "AM" && hour === 12) hour = 0;
    if (timeFormat === "ampm")
        return (hour % 12 === 0 ? 12 : hour % 12) + ":" + match[2] + " " + (hour >= 12 ? "PM" : "AM");
    return twoDigits(hour) + ":" + match[2];
}

// ---- colours --------------------------------------------------------------------------------

// Each look: its accent, its second accent, the red, green and blue of its glow with the glow's
// alpha, and the three alphas of the Archive's aura in that colour (no aura for "none").
var REMNANT_LOOKS = {
    MORPHED: ["#8b55ff", "#c9b8ff", "139,85,255", ".34", [".052", ".016", ".076"]],
    MERGED: ["#40a8ff", "#b8dcff", "64,168,255", ".34", [".050", ".016", ".074"]],
    erosion: ["#cc2a1a", "#f0ece8", "204,42,26", ".34", [".045", ".016", ".070"]],
    scatter: ["#f0ece8", "#909090", "240,236,232", ".20", [".034", ".012", ".050"]],
    rupture: ["#8b55ff", "#c9b8ff", "139,85,255", ".34", [".046", ".014", ".064"]],
    mirror: ["#40a8ff", "#b8dcff", "64,168,255", ".34", [".045", ".014", ".064"]],
    none: ["#383838", "#606060", "96,96,96", ".10", null],
};

function lookRgba(rgb, alpha) {
    return "rgba(" + rgb + "," + alpha + ")";
}

// Per look: [accent, second accent, glow]; and the aura's three tints.
var REMNANT_COLOURS = {};
var ARCHIVE_AURAS = {};
Object.keys(REMNANT_LOOKS).forEach(function (key) {
    var look = REMNANT_LOOKS[key];
    REMNANT_COLOURS[key] = [look[0], look[1], lookRgba(look[2], look[3])];
    if (look[4])
        ARCHIVE_AURAS[key] = look[4].map(function (alpha) { return lookRgba(look[2], alpha); });
});

// The row colour follows what the Remnant sounds like: its dominant engine after its own mutes.
function remnantOriginColour(remnant) {
    if (remnant.origin === "MORPHED" || remnant.origin === "MERGED")
        return REMNANT_COLOURS[remnant.origin];
    return REMNANT_COLOURS[fragmentDominantEngine(remnant, remnant.muted).key] || REMNANT_COLOURS.none;
}


// Dominant engine by raw values, no mutes; ties to the first in engine order, "erosion" for all 0.
function remnantDominantKey(remnant) {
    var values = remnantEngineValues(remnant);
    var best = "erosion";
    ENGINE_KEYS.forEach(function (key) {
        if (values[key] > values[best])
            best = key;
    });
    return best;
}

function syncArchiveAura() {
    var modal = byId("archiveModal");
    if (!modal)
        return;
    var remnant = remnants[selectedRemnantIndex];
    var aura = ARCHIVE_AURAS.scatter;
    if (remnant)
        aura = ARCHIVE_AURAS[remnant.origin] || ARCHIVE_AURAS[remnantDominantKey(remnant)];
    modal.style.setProperty("--archive-aura", aura[0]);
    modal.style.setProperty("--archive-aura-soft", aura[1]);
    modal.style.setProperty("--archive-eye", aura[2]);
}

// ---- filtering and sorting -------------------------------------------------------------------

function isLoadableRemnant(index) {
    var remnant = Number.isInteger(index) ? remnants[index] : undefined;
    return !!remnant && !remnant.invalid && !remnant.hiddenByMerge;
}

// Steps 1 and 2 of filtering: what the current tab starts from.
function archiveBaseList() {
    var favOnly = archiveView === "list" && activeTab === "fav";
    return remnants.filter(function (r) { return !r.hiddenByMerge && (!favOnly || r.fav); });
}

function archiveFilterValue(remnant, key) {
    return key === "veil" ? mirrorValueOf(remnant) : remnant[key];
}

function remnantPassesFilters(remnant, search) {
    if (search && remnant.name.toLowerCase().indexOf(search) < 0)
        return false;
    if (activeVessels.size && !activeVessels.has(remnant.collection))
        return false;
    for (var k = 0; k < propKeys.length; k++) {
        var levels = activeFilters[propKeys[k]];
        if (levels.size && !levels.has(valToLevel(archiveFilterValue(remnant, propKeys[k]))))
            return false;
    }
    return true;
}

function getFiltered() {
    var search = archiveSearchTerm.trim().toLowerCase();
    return sortArchiveResults(archiveBaseList().filter(function (r) { return remnantPassesFilters(r, search); }));
}

var archiveNameCollator = typeof Intl !== "undefined" ? new Intl.Collator() : null;

// Items arrive in Archive order (ascending index), so the two time orders need no comparison.
function sortArchiveResults(items) {
    var newestFirst = function (a, b) { return b.index - a.index; };
    if (archiveSort === "oldest")
        return items;
    if (archiveSort === "newest")
        return items.reverse();
    if (archiveSort === "name") {
        var keyed = items.map(function (r) { return { r: r, name: remnantDisplayLabel(r).toLowerCase() }; });
        keyed.sort(function (a, b) {
            var order = archiveNameCollator ? archiveNameCollator.compare(a.name, b.name) : a.name.localeCompare(b.name);
            return order || newestFirst(a.r, b.r);
        });
        return keyed.map(function (entry) { return entry.r; });
    }
    if (archiveSort === "intensity") {
        var intensity = new Map();
        items.forEach(function (r) { intensity.set(r, heatmapMetrics(r).intensity); });
        return items.sort(function (a, b) { return (intensity.get(b) - intensity.get(a)) || newestFirst(a, b); });
    }
    return items;
}

// ---- render signature ------------------------------------------------------------------------

function muteFlags(muted) {
    return (muted.erosion ? "1" : "0") + (muted.scatter ? "1" : "0") + (muted.rupture ? "1" : "0") + (muted.mirror ? "1" : "0");
}

function archiveSignatureHeadText() {
    var parts = [activeTab, archiveView, archiveSort, JSON.stringify(archiveSearchTerm)];
    parts.push(ARCHIVE_TAB_VIEWS.map(function (view) { return archiveVisibleViews[view] ? "1" : "0"; }).join(""));
    parts.push(Array.from(activeVessels).sort().join(","));
    propKeys.forEach(function (key) { parts.push(key + "=" + Array.from(activeFilters[key]).sort().join(",")); });
    if (archiveView === "list")
        parts.push(mergeMode ? "merge" : "normal");
    else
        parts.push("sel" + selectedRemnantIndex + (mergeMode ? "m" : "n") + mergeSelection.slice().sort(function (a, b) { return a - b; }).join(","));
    parts.push(remnants.length);
    return parts.join("\u001e");
}

// Bar heights are whole numbers from 0 to 22: one character each.
function waveSignatureText(heights) {
    return String.fromCharCode.apply(null, heights);
}

// The render signature stands for what is shown: a new one is taken whenever a field it holds
// (the head's settings, or a shown Remnant's fields below) differs from the last recorded state,
// so equal states share one signature without its text being built from every Remnant.
var archiveSignatureSerial = 0;

function newArchiveRenderSignature() {
    archiveSignatureSerial += 1;
    return "shown#" + archiveSignatureSerial;
}

// The fields of one Remnant that the signature holds, copied (local edits change entries in
// place). The mini-waveform is kept by reference: its arrays are replaced, never changed in place,
// so the same array is the same waveform without comparing its bars.
function remnantSignatureFields(r) {
    return {
        index: r.index, stableKey: r.stableKey, name: r.name, fav: r.fav, collection: r.collection, origin: r.origin, fate: r.fate,
        invalid: r.invalid, hiddenByMerge: r.hiddenByMerge, maxMix: r.maxMix || 100, order: r.engineOrder.slice(),
        muted: [r.muted.erosion, r.muted.scatter, r.muted.rupture, r.muted.mirror], waveData: r.waveData,
    };
}

function sameList(a, b) {
    if (a.length !== b.length)
        return false;
    for (var k = 0; k < a.length; k++) {
        if (a[k] !== b[k])
            return false;
    }
    return true;
}

function sameSignatureFields(f, r) {
    var m = r.muted;
    return f.index === r.index && f.stableKey === r.stableKey && f.name === r.name && f.fav === r.fav && f.collection === r.collection
        && f.origin === r.origin && f.fate === r.fate && f.invalid === r.invalid && f.hiddenByMerge === r.hiddenByMerge
        && f.maxMix === (r.maxMix || 100)
        && f.muted[0] === m.erosion && f.muted[1] === m.scatter && f.muted[2] === m.rupture && f.muted[3] === m.mirror
        && sameList(f.order, r.engineOrder) && (f.waveData === r.waveData || sameList(f.waveData, r.waveData));
}

function sameAsRecordedSignature(items) {
    if (archiveSignatureHeadText() !== archiveSignatureHead || items.length !== archiveSignatureItems.length)
        return false;
    for (var i = 0; i < items.length; i++) {
        if (!sameSignatureFields(archiveSignatureItems[i], items[i]))
            return false;
    }
    return true;
}

// Takes items as the shown state: its signature and its field copy.
function recordArchiveSignature(items) {
    if (archiveRenderSignature && sameAsRecordedSignature(items))
        return;
    archiveRenderSignature = newArchiveRenderSignature();
    archiveSignatureHead = archiveSignatureHeadText();
    archiveSignatureItems = items.map(remnantSignatureFields);
}

// The signature of what the archive would show now: the recorded one while nothing it holds
// has changed, else a new one.
function archiveSignature() {
    return sameAsRecordedSignature(getFiltered()) ? archiveRenderSignature : newArchiveRenderSignature();
}

// ---- rows ------------------------------------------------------------------------------------

function remnantCacheKey(remnant) {
    return (remnant.stableKey ? "k:" + remnant.stableKey : "i:" + remnant.index) + ":" + remnant.index;
}

function remnantContentSignature(r) {
    var levels = r.levels;
    return [r.index, r.name, r.fav ? 1 : 0, r.collection, r.origin, r.fate, r.invalid ? 1 : 0, r.mergedSourceCount, r.date, r.time,
        dateFormat, timeFormat, r.erosion, r.scatter, r.rupture, r.veil, r.engineOrder.join(","), muteFlags(r.muted),
        levels.erosion.name, levels.scatter.name, levels.rupture.name, levels.mirror.name, waveSignatureText(r.waveData)].join("\u001f");
}

var VESSEL_OPTION_HTML = COLLECTIONS.map(function (vessel) {
    return "<option value=\"" + vessel + "\">" + vessel + "</option>";
});

// A row's vessel selector is built holding only its chosen vessel (a selector of eight options
// costs a row about twice its layout); the other seven join before it can open.
function fillVesselOptions(select) {
    if (!select || select.options.length >= COLLECTIONS.length)
        return;
    var chosen = select.value;
    select.textContent = "";
    COLLECTIONS.forEach(function (vessel) {
        var option = document.createElement("option");
        option.value = vessel;
        option.textContent = vessel;
        option.selected = vessel === chosen;
        select.appendChild(option);
    });
}

function miniWavePath(heights) {
    var count = heights.length || 1;
    var gap = 1.2;
    var width = (100 - gap * (count - 1)) / count;
    var d = "";
    for (var k = 0; k < heights.length; k++) {
        var h = clampNumber(isFiniteNumber(heights[k]) ? heights[k] : 0, 0, 22);
        if (h <= 0)
            continue;
        d += "M" + (k * (width + gap)).toFixed(2) + " " + ((22 - h) / 2).toFixed(1) + "h" + width.toFixed(2) + "v" + h.toFixed(1) + "h-" + width.toFixed(2) + "z";
    }
    return d;
}

var SEVER_ICON = "<svg viewBox=\"0 0 14 14\" width=\"12\" height=\"12\" aria-hidden=\"true\"><path d=\"M5.5 7H1.5M3.3 5.2 1.5 7l1.8 1.8M8.5 7h4M10.7 5.2 12.5 7l-1.8 1.8M7 3v8\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.1\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";

function remnantMarksHtml(remnant) {
    var marks = [];
    if (remnant.origin === "MERGED") marks.push("<span class=\"r-mark merged\">⧉</span>");
    if (remnant.origin === "MORPHED") marks.push("<span class=\"r-mark morphed\">∞</span>");
    if (remnant.fate === "SCARRED" || remnant.fate === "EXTINCT") marks.push("<span class=\"r-mark scarred\">⌁</span>");
    return marks.join("<span class=\"r-mark-dot\">·</span>");
}

// A row's content. Numbers are the page's own; every text from the Remnant goes through escapeHtml.
function renderArchiveCardHtml(r, i) {
    var html = "<button type=\"button\" class=\"r-star\" data-idx=\"" + i + "\" aria-label=\"Favourite\">" + (r.fav ? "★" : "☆") + "</button>"
        + "<span class=\"r-num\">" + twoDigits(i + 1) + "</span>"
        + "<input type=\"text\" class=\"r-name-input\" data-idx=\"" + i + "\" placeholder=\"name…\" maxlength=\"64\" spellcheck=\"false\" autocomplete=\"off\" value=\"" + escapeHtml(r.name) + "\">"
        + "<select class=\"r-vessel\" data-idx=\"" + i + "\">" + VESSEL_OPTION_HTML[COLLECTIONS.indexOf(r.collection)].replace("\">", "\" selected>") + "</select>";
    if (r.invalid)
        html += "<div class=\"r-rejected\">THE KEEPER REJECTS<br>THIS FALSE MEMORY</div>";
    else
        html += "<button type=\"button\" class=\"r-wave\" data-idx=\"" + i + "\" aria-label=\"Load\"><svg viewBox=\"0 0 100 22\" preserveAspectRatio=\"none\" aria-hidden=\"true\"><path d=\"" + miniWavePath(r.waveData) + "\"/></svg></button>";
    r.engineOrder.forEach(function (key) {
        var level = normaliseLevelObject(key === "mirror" ? r.levels.mirror : r.levels[key], key === "mirror" ? r.mirror : r[key]);
        html += "<div class=\"r-cell\"><span class=\"r-label\">" + ENGINE_LABELS[key] + "</span><span class=\"val " + level.cls + "\">" + level.name + "</span></div>";
    });
    html += "<div class=\"r-marks\">" + remnantMarksHtml(r) + "</div>"
        + "<div class=\"r-date\">" + escapeHtml(formatArchiveDate(r.date)) + "<br>" + escapeHtml(formatArchiveTime(r.time)) + "</div>";
    if (r.origin === "MERGED" && r.mergedSourceCount > 0)
        html += "<button type=\"button\" class=\"r-del r-sever\" data-idx=\"" + i + "\" aria-label=\"Separate\">" + SEVER_ICON + "</button>";
    else
        html += "<button type=\"button\" class=\"r-del\" data-idx=\"" + i + "\" aria-label=\"Delete\">×</button>";
    return html;
}

function cachedArchiveCardHtml(remnant) {
    var key = remnantCacheKey(remnant);
    var signature = remnantContentSignature(remnant);
    var entry = archiveCardHtmlCache.get(key);
    if (entry && entry.signature === signature)
        return entry.html;
    var html = renderArchiveCardHtml(remnant, remnant.index);
    archiveCardHtmlCache.set(key, { signature: signature, html: html });
    return html;
}

function pruneArchiveCardCache() {
    if (archiveCardHtmlCache.size <= Math.max(80, 2 * remnants.length))
        return;
    var live = new Set(remnants.map(remnantCacheKey));
    archiveCardHtmlCache.forEach(function (entry, key) {
        if (!live.has(key))
            archiveCardHtmlCache.delete(key);
    });
}

function remnantRowStateClasses(remnant) {
    var i = remnant.index;
    var classes = "remnant-item";
    if (i === selectedRemnantIndex) classes += " selected";
    if (mergeMode && mergeSelection.indexOf(i) >= 0) classes += " merge-selected";
    if (remnant.fav) classes += " is-fav";
    if (remnant.origin === "MORPHED") classes += " fate-morphed";
    if (remnant.origin === "MERGED") classes += " fate-merged";
    if (remnant.fate === "SCARRED") classes += " fate-scarred";
    if (remnant.fate === "EXTINCT") classes += " fate-extinct";
    if (remnant.invalid) classes += " invalid";
    return classes;
}

function archiveRowHtml(remnant, position) {
    var colour = remnantOriginColour(remnant);
    return "<div class=\"" + remnantRowStateClasses(remnant) + "\" data-remnant-index=\"" + remnant.index
        + "\" style=\"top:" + (position * archiveRowPitch()) + "px;--row-col:" + colour[0] + ";--row-light:" + colour[1] + ";--row-glow:" + colour[2] + "\">"
        + cachedArchiveCardHtml(remnant) + "</div>";
}

function rowMarkFor(index) {
    var mark = "";
    if (index === selectedRemnantIndex) mark += "s";
    if (mergeMode && mergeSelection.indexOf(index) >= 0) mark += "m";
    return mark;
}

// Brings the selection and merge marks of the rows up to date without rebuilding any row.
function refreshArchiveRowStates() {
    var wanted = new Map();
    if (selectedRemnantIndex >= 0)
        wanted.set(selectedRemnantIndex, rowMarkFor(selectedRemnantIndex));
    if (mergeMode)
        mergeSelection.forEach(function (index) { wanted.set(index, rowMarkFor(index)); });
    var touched = new Set(Array.from(archiveMarkedRows.keys()).concat(Array.from(wanted.keys())));
    touched.forEach(function (index) {
        var row = archiveRowElements[index];
        if (!row || !row.isConnected)
            return;
        var mark = wanted.get(index) || "";
        row.classList.toggle("selected", mark.indexOf("s") >= 0);
        row.classList.toggle("merge-selected", mark.indexOf("m") >= 0);
    });
    archiveMarkedRows = wanted;
    var modal = byId("archiveModal");
    setClass(modal, "merge-mode", mergeMode);
}

// Star and favourite class of one row, after a local favourite change.
function refreshArchiveRowFavourite(index) {
    var row = archiveRowElements[index];
    var remnant = remnants[index];
    if (!row || !remnant)
        return;
    row.classList.toggle("is-fav", remnant.fav);
    var star = row.querySelector(".r-star");
    if (star)
        star.textContent = remnant.fav ? "★" : "☆";
}

// ---- rendering -------------------------------------------------------------------------------

function archiveBodyHeight() {
    var body = byId("modalBody");
    return body ? body.clientHeight : 0;
}

function sizeArchiveMap(items) {
    var body = byId("modalBody");
    if (!body)
        return;
    var isMap = archiveView !== "list";
    var overflow = false;
    if (isMap) {
        var available = Math.max(220, body.clientHeight);
        var needed = available;
        if (archiveView === "heatmap") {
            var d = Math.max(0, items.length - Math.floor(available * Math.max(320, body.clientWidth) / 4200));
            needed = available + Math.ceil(d / 9) * 32;
            overflow = needed > available + 10;
        }
        body.style.setProperty("--archive-map-height", Math.min(960, Math.max(available, needed)) + "px");
    }
    setClass(body, "map-overflow", overflow);
}

function fitArchiveScrollBounds() {
    var body = byId("modalBody");
    var list = byId("remnantList");
    var empty = byId("emptyMsg");
    if (!body)
        return;
    var fits = false;
    if (archiveView === "list") {
        body.classList.remove("list-fit");
        var content = empty && empty.style.display !== "none" && empty.textContent ? empty : list;
        var style = getComputedStyle(body);
        var inner = body.clientHeight - parseFloat(style.paddingTop || "0") - parseFloat(style.paddingBottom || "0");
        fits = !!content && content.offsetHeight <= inner - 20 + 1;
    }
    setClass(body, "list-fit", fits);
    if (fits)
        body.scrollTop = 0;
}

function showArchiveEmpty(text) {
    var empty = byId("emptyMsg");
    if (!empty)
        return;
    empty.textContent = text;
    empty.style.display = text && archiveView === "list" ? "" : "none";
}

function syncArchiveTabs() {
    ARCHIVE_TAB_VIEWS.forEach(function (view) {
        var tab = byId(ARCHIVE_TAB_IDS[view]);
        if (!tab)
            return;
        tab.hidden = !archiveVisibleViews[view];
        var active = archiveView === "list" ? view === activeTab : view === archiveView;
        tab.classList.toggle("active", active);
    });
    var star = byId("tabFavStar");
    if (star)
        star.textContent = archiveView === "list" && activeTab === "fav" ? "★" : "☆";
    var isMap = archiveView !== "list";
    setClass(byId("archiveSortGroup"), "map-hidden", isMap);
    setClass(byId("archiveSortDivider"), "map-hidden", isMap);
}

function syncArchiveControls() {
    var input = byId("archiveSearchInput");
    if (input && input.value !== archiveSearchTerm)
        input.value = archiveSearchTerm;
    setClass(byId("archiveSearchClear"), "visible", archiveSearchTerm.trim() !== "");
    document.querySelectorAll("#archiveModal .archive-sort-btn").forEach(function (button) {
        button.classList.toggle("active", button.dataset.sort === archiveSort);
    });
    syncArchivePanels();
}

function syncArchivePanels() {
    var tagsSet = propKeys.some(function (key) { return activeFilters[key].size > 0; });
    setClass(byId("tagPanel"), "open", tagPanelOpen);
    setClass(byId("vesselPanel"), "open", vesselPanelOpen);
    setClass(byId("tagToggle"), "active", tagPanelOpen || tagsSet);
    setClass(byId("vesselToggle"), "active", vesselPanelOpen || activeVessels.size > 0);
    document.querySelectorAll("#vesselGrid .archive-pill").forEach(function (pill) {
        pill.classList.toggle("active", activeVessels.has(pill.dataset.vessel));
    });
    document.querySelectorAll("#tagColumns .archive-pill").forEach(function (pill) {
        pill.classList.toggle("active", activeFilters[pill.dataset.key].has(pill.dataset.level));
    });
}

function renderArchive() {
    var body = byId("modalBody");
    var list = byId("remnantList");
    updateBadge();
    var keepScroll = preserveArchiveScrollOnNextRender && archiveView === "list";
    preserveArchiveScrollOnNextRender = false;
    // Read only when it is kept: on opening, a read here would lay out the rows of the last
    // opening just before they are replaced.
    var scrollTop = keepScroll && body ? body.scrollTop : 0;
    syncArchiveAura();
    syncArchiveTabs();

    var isList = archiveView === "list";
    setClass(list, "active", isList);
    Object.keys(ARCHIVE_MAP_SURFACES).forEach(function (view) {
        setClass(byId(ARCHIVE_MAP_SURFACES[view]), "active", view === archiveView);
    });
    setClass(body, "map-view", !isList);

    var items = getFiltered();
    sizeArchiveMap(items);
    recordArchiveSignature(items);

    var shown = [];
    if (archiveBaseList().length === 0) {
        showArchiveEmpty(isList && activeTab === "fav" ? "no favourites yet — star a remnant" : "no remnants preserved");
    } else {
        syncArchiveControls();
        syncMergeToolbar();
        if (items.length === 0)
            showArchiveEmpty("no remnants match current filter");
        else {
            showArchiveEmpty("");
            shown = items;
        }
    }
    if (!shown.length)
        syncArchiveControls();

    renderArchiveMaps(isList ? [] : shown);
    if (isList) {
        renderArchiveList(list, shown);
        archiveShownIndices = shown.filter(function (r) { return !r.invalid; }).map(function (r) { return r.index; });
    } else {
        archiveShownIndices = archiveMapShownIndices(shown);
    }
    fitArchiveScrollBounds();
    if (keepScroll && body && !body.classList.contains("list-fit"))
        body.scrollTop = scrollTop;
    renderArchiveWindow();
    scheduleSelectedJumpUpdate();
}

// Row height plus gap, as the style sheet sets them for each density.
function archiveRowPitch() {
    return archiveDensity === "compact" ? 32 : 41;
}

function archiveRowHeight() {
    return archiveDensity === "compact" ? 30 : 38;
}

function renderArchiveList(list, items) {
    if (!list)
        return;
    archiveListItems = items;
    archiveListPositions = new Map();
    items.forEach(function (r, k) { archiveListPositions.set(r.index, k); });
    list.textContent = "";
    list.style.height = items.length ? (items.length * archiveRowPitch() - (archiveRowPitch() - archiveRowHeight())) + "px" : "0px";
    archiveRowElements = [];
    archiveWindow = { from: 0, to: 0 };
    archiveMarkedRows = new Map();
    renderArchiveWindow();
    refreshArchiveRowStates();
    pruneArchiveCardCache();
}

// Brings the rows in and near view into the list, in one batch, and lets the far ones go (a row
// whose field has focus stays).
function renderArchiveWindow() {
    var list = byId("remnantList");
    var body = byId("modalBody");
    if (!list || !body || archiveView !== "list")
        return;
    var pitch = archiveRowPitch();
    var top = body.scrollTop - list.offsetTop;
    var from = Math.max(0, Math.floor(top / pitch) - ARCHIVE_ROW_BUFFER);
    var to = Math.min(archiveListItems.length, Math.ceil((top + Math.max(body.clientHeight, 240)) / pitch) + ARCHIVE_ROW_BUFFER);
    if (from === archiveWindow.from && to === archiveWindow.to && (to > from || !list.firstChild))
        return;
    var focused = document.activeElement;
    for (var row = list.firstElementChild, next; row; row = next) {
        next = row.nextElementSibling;
        var index = +row.getAttribute("data-remnant-index");
        var at = archiveListPositions.get(index);
        if ((at === undefined || at < from || at >= to) && !(focused && row.contains(focused))) {
            archiveRowElements[index] = undefined;
            row.remove();
        }
    }
    var before = "", after = "";
    var firstShown = list.firstElementChild ? archiveListPositions.get(+list.firstElementChild.getAttribute("data-remnant-index")) : to;
    for (var k = from; k < to; k++) {
        var remnant = archiveListItems[k];
        if (archiveRowElements[remnant.index] && archiveRowElements[remnant.index].isConnected)
            continue;
        if (k < firstShown) before += archiveRowHtml(remnant, k); else after += archiveRowHtml(remnant, k);
    }
    insertArchiveRows(list, before, list.firstChild);
    insertArchiveRows(list, after, null);
    archiveWindow = { from: from, to: to };
}

// One parse per batch; the markup holds only escaped outside text.
var archiveRowTemplate = document.createElement("template");

function insertArchiveRows(list, html, beforeNode) {
    if (!html)
        return;
    archiveRowTemplate.innerHTML = html;
    for (var row = archiveRowTemplate.content.firstElementChild; row; row = row.nextElementSibling)
        archiveRowElements[+row.getAttribute("data-remnant-index")] = row;
    list.insertBefore(archiveRowTemplate.content, beforeNode);
}

