// Archive statistics and milestones: event counters and seen-tag counts kept in local storage,
// ten milestones of the Archive's growth, each toasted once ever per web profile, and the
// archive's statistics panel. The native side knows nothing of any of it.

var ARCHIVE_MILESTONES = [
    { id: "first_remnant", text: "THE FIRST MEMORY HAS FORMED", kind: "memory" },
    { id: "count_10", text: "TEN REMNANTS REMEMBERED", kind: "memory" },
    { id: "count_25", text: "TWENTY FIVE REMNANTS REMEMBERED", kind: "memory" },
    { id: "count_50", text: "FIFTY REMNANTS REMEMBERED", kind: "memory" },
    { id: "count_100", text: "ONE HUNDRED REMNANTS REMEMBERED", kind: "memory" },
    { id: "first_morphed", text: "SOMETHING RETURNED THROUGH MORPH", kind: "morph" },
    { id: "first_merged", text: "A MEMORY WAS REBUILT FROM OTHERS", kind: "merge" },
    { id: "first_scarred", text: "A SCAR HAS ENTERED THE ARCHIVE", kind: "scar" },
    { id: "first_extinct", text: "A MEMORY HAS PASSED BEYOND RECALL", kind: "scar" },
    { id: "first_lineage", text: "A LINEAGE HAS FORMED", kind: "morph" },
];

// When each milestone is reached, given the figures before (a) and now (b).
var MILESTONE_COUNT_THRESHOLDS = { first_remnant: 1, count_10: 10, count_25: 25, count_50: 50, count_100: 100 };
var MILESTONE_FLAGS = { first_morphed: "morphed", first_merged: "merged", first_scarred: "scarred", first_extinct: "extinct", first_lineage: "lineage" };

var MILESTONE_COLOURS = {
    morph: { col: "rgba(201,184,255,.72)", glow: "rgba(139,85,255,.18)" },
    merge: { col: "rgba(184,220,255,.72)", glow: "rgba(64,168,255,.17)" },
    scar: { col: "rgba(204,42,26,.74)", glow: "rgba(204,42,26,.18)" },
    memory: { col: "rgba(240,236,232,.62)", glow: "rgba(240,236,232,.11)" },
};
var MILESTONE_SEALED_COLOURS = { col: "rgba(144,144,144,.30)", glow: "rgba(240,236,232,.020)" };

var MILESTONE_SHOW_MS = 5200;
var MILESTONE_SHOW_LOW_PERFORMANCE_MS = 3800;
var MILESTONE_GAP_MS = 240;
var MILESTONE_GAP_LOW_PERFORMANCE_MS = 80;

var ARCHIVE_STATS_TABS = [["overview", "Overview"], ["history", "History"], ["engines", "Engines"], ["milestones", "Milestones"]];
var ENGINE_ROW_LABELS = { erosion: "Erosion", scatter: "Scatter", rupture: "Veil", mirror: "Mirror" };
var MOST_SEEN_TAG_ROWS = 6;
var STATS_DASH = "—";

// Counters, tag counts and the reached set are read from storage with the preferences (model.js).
var archiveMilestoneSnapshot = null;
var archiveMilestoneQueue = [];
var archiveMilestoneTimer = 0;
var archiveMilestoneShowing = false;
var archiveMarksPanelOpen = false;
var archiveStatsTab = "overview";
var archiveLastSeenFragmentSignature = "";

function milestoneById(id) {
    for (var i = 0; i < ARCHIVE_MILESTONES.length; i++)
        if (ARCHIVE_MILESTONES[i].id === id)
            return ARCHIVE_MILESTONES[i];
    return null;
}

function milestoneColours(kind) {
    return MILESTONE_COLOURS[kind] || MILESTONE_COLOURS.memory;
}

function visibleArchiveRemnants() {
    return remnants.filter(function (r) { return r && !r.hiddenByMerge && !r.invalid; });
}

// ---- counting ---------------------------------------------------------------------------------

function counterValue(record, name) {
    return isFiniteNumber(record[name]) ? record[name] : 0;
}

function trackArchiveStatsEvent(name, detail) {
    // The record is a plain object written back as JSON: a name such as "__proto__" must not
    // reach it as a key.
    if (typeof name !== "string" || !name || name === "__proto__")
        return;
    var events = archiveStatsEvents;
    events[name] = counterValue(events, name) + 1;
    if (name === "preserved")
        events.currentLostStreak = 0;
    else if (name === "lost")
        events.currentLostStreak = counterValue(events, "currentLostStreak") + 1;
    if (detail && detail.offerResult === true)
        events.offerAttempts = counterValue(events, "offerAttempts") + 1;
    storageSet("kalmorArchiveStatsEvents", JSON.stringify(events));
    syncArchiveMarksPanel();
}

function fragmentLevelName(fragment, key) {
    var levels = isPlainObject(fragment.levels) ? fragment.levels : {};
    var level = key === "mirror" ? (levels.mirror || levels.veil) : levels[key];
    var value = key === "mirror" ? mirrorValueOf(fragment) : fragment[key];
    return normaliseLevelObject(level, isFiniteNumber(value) ? value : 0).name;
}

function fragmentStatsSignature(fragment) {
    var identity = ["id", "date", "time"].map(function (field) {
        var value = fragment[field];
        return value === undefined || value === null ? "" : String(value);
    });
    var values = ENGINE_KEYS.map(function (key) {
        var value = key === "mirror" ? mirrorValueOf(fragment) : fragment[key];
        return isFiniteNumber(value) ? Math.round(value) : 0;
    });
    return identity.concat([values.join(":")]).join("|");
}

// A live Fragment is counted once however many pushes repeat it.
function trackArchiveStatsSeenFragment(fragment, detail) {
    if (!isPlainObject(fragment) || (detail && detail.fromArchive === true))
        return;
    var signature = fragmentStatsSignature(fragment);
    if (signature === archiveLastSeenFragmentSignature)
        return;
    archiveLastSeenFragmentSignature = signature;
    ENGINE_KEYS.forEach(function (key) {
        var tag = ENGINE_LABELS[key] + " " + fragmentLevelName(fragment, key);
        archiveSeenTagCounts[tag] = counterValue(archiveSeenTagCounts, tag) + 1;
    });
    storageSet("kalmorArchiveSeenTagCounts", JSON.stringify(archiveSeenTagCounts));
    syncArchiveMarksPanel();
}

// ---- milestones -------------------------------------------------------------------------------

function archiveMilestoneFigures() {
    var visible = visibleArchiveRemnants();
    var keys = new Set();
    visible.forEach(function (r) {
        if (r.stableKey)
            keys.add(r.stableKey);
    });
    var has = function (test) { return visible.some(test); };
    return {
        count: visible.length,
        morphed: has(function (r) { return r.origin === "MORPHED"; }),
        merged: has(function (r) { return r.origin === "MERGED"; }),
        scarred: has(function (r) { return r.fate === "SCARRED"; }),
        extinct: has(function (r) { return r.fate === "EXTINCT"; }),
        lineage: has(function (r) { return r.origin === "MORPHED" && r.morphSourceKey !== "" && keys.has(r.morphSourceKey); }),
    };
}

function milestoneReached(id, before, now) {
    if (Object.prototype.hasOwnProperty.call(MILESTONE_COUNT_THRESHOLDS, id)) {
        var threshold = MILESTONE_COUNT_THRESHOLDS[id];
        return before.count < threshold && now.count >= threshold;
    }
    var flag = MILESTONE_FLAGS[id];
    return !!flag && now[flag] && !before[flag];
}

function ensureArchiveMilestoneSnapshot() {
    if (!archiveMilestoneSnapshot)
        archiveMilestoneSnapshot = archiveMilestoneFigures();
}

// The first evaluation after load is only a baseline: what is already true when the page opens
// is nothing the user just did.
function evaluateArchiveMilestones() {
    var now = archiveMilestoneFigures();
    var before = archiveMilestoneSnapshot;
    archiveMilestoneSnapshot = now;
    if (!before)
        return;
    ARCHIVE_MILESTONES.forEach(function (milestone) {
        if (milestoneReached(milestone.id, before, now))
            queueArchiveMilestone(milestone.id);
    });
}

function queueArchiveMilestone(id) {
    if (archiveMilestoneSeen.has(id) || !milestoneById(id))
        return;
    archiveMilestoneSeen.add(id);
    storageSet("kalmorArchiveMilestonesSeen", JSON.stringify(Array.from(archiveMilestoneSeen)));
    syncArchiveMarksPanel();
    archiveMilestoneQueue.push(id);
    showNextArchiveMilestone();
}

function showNextArchiveMilestone() {
    if (archiveMilestoneShowing || !archiveMilestoneQueue.length || !byId("globalMilestone"))
        return;
    showArchiveMilestone(milestoneById(archiveMilestoneQueue.shift()));
}

function showArchiveMilestone(milestone) {
    var toast = byId("globalMilestone");
    var text = byId("globalMilestoneText");
    if (!toast || !milestone)
        return;
    var colours = milestoneColours(milestone.kind);
    toast.style.setProperty("--milestone-col", colours.col);
    toast.style.setProperty("--milestone-glow", colours.glow);
    if (text)
        text.textContent = milestone.text;
    toast.classList.add("visible");
    archiveMilestoneShowing = true;
    clearTimeout(archiveMilestoneTimer);
    archiveMilestoneTimer = setTimeout(hideArchiveMilestone, lowPerformanceMode ? MILESTONE_SHOW_LOW_PERFORMANCE_MS : MILESTONE_SHOW_MS);
}

function hideArchiveMilestone() {
    var toast = byId("globalMilestone");
    if (toast) {
        toast.classList.remove("visible");
    }
    archiveMilestoneShowing = false;
    archiveMilestoneTimer = 0;
    if (archiveMilestoneQueue.length)
        archiveMilestoneTimer = setTimeout(showNextArchiveMilestone, lowPerformanceMode ? MILESTONE_GAP_LOW_PERFORMANCE_MS : MILESTONE_GAP_MS);
}

// ---- the panel's figures ----------------------------------------------------------------------

function percentText(value) {
    return Math.round(value) + "%";
}

function twoDigitPosition(n) {
    return n < 10 ? "0" + n : String(n);
}

function mostCommonVessel(visible) {
    var counts = Object.create(null);
    visible.forEach(function (r) { counts[r.collection] = (counts[r.collection] || 0) + 1; });
    var best = null;
    Object.keys(counts).forEach(function (name) {
        if (!best || counts[name] > counts[best] || (counts[name] === counts[best] && name.localeCompare(best) < 0))
            best = name;
    });
    return best ? best + " / " + counts[best] : STATS_DASH;
}

// How many visible Remnants each engine dominates, by raw values (mutes play no part here).
function engineDominanceCounts(visible) {
    var counts = { erosion: 0, scatter: 0, rupture: 0, mirror: 0 };
    visible.forEach(function (r) {
        var dominant = fragmentDominantEngine(r, allUnmuted());
        if (dominant.key !== "none")
            counts[dominant.key] += 1;
    });
    return counts;
}

function mostDominantEngine(counts) {
    var best = null;
    ENGINE_KEYS.forEach(function (key) {
        if (counts[key] > 0 && (!best || counts[key] > counts[best]))
            best = key;
    });
    return best ? ENGINE_LABELS[best] + " / " + counts[best] : STATS_DASH;
}

// The stored seen counts; before any Fragment was seen, the levels of the visible Remnants.
function mostSeenTags(visible) {
    var counts = Object.create(null);
    Object.keys(archiveSeenTagCounts).forEach(function (tag) {
        var n = archiveSeenTagCounts[tag];
        if (isFiniteNumber(n) && n > 0)
            counts[tag] = n;
    });
    if (!Object.keys(counts).length) {
        visible.forEach(function (r) {
            ENGINE_KEYS.forEach(function (key) {
                var tag = ENGINE_LABELS[key] + " " + fragmentLevelName(r, key);
                counts[tag] = (counts[tag] || 0) + 1;
            });
        });
    }
    return Object.keys(counts).sort(function (a, b) {
        return counts[b] - counts[a] || a.localeCompare(b);
    }).slice(0, MOST_SEEN_TAG_ROWS).map(function (tag) { return [tag, String(counts[tag])]; });
}

function archiveStatsFigures() {
    var visible = visibleArchiveRemnants();
    var events = archiveStatsEvents;
    var count = function (test) { return visible.filter(test).length; };
    var dominance = engineDominanceCounts(visible);
    var current = selectedRemnantIndex >= 0 ? remnants[selectedRemnantIndex] : null;
    var preserved = counterValue(events, "preserved");
    var lost = counterValue(events, "lost");
    var averages = {};
    ENGINE_KEYS.forEach(function (key) {
        averages[key] = visible.length ? percentText(visible.reduce(function (sum, r) { return sum + engineValue(r, key); }, 0) / visible.length) : STATS_DASH;
    });
    return {
        visible: visible,
        remnants: visible.length,
        favourites: count(function (r) { return r.fav; }),
        averageMix: visible.length ? percentText(visible.reduce(function (sum, r) { return sum + percentValue(r.maxMix, 100); }, 0) / visible.length) : STATS_DASH,
        morphed: count(function (r) { return r.origin === "MORPHED"; }),
        merged: count(function (r) { return r.origin === "MERGED"; }),
        scarred: count(function (r) { return r.fate === "SCARRED" || r.fate === "EXTINCT"; }),
        activeRemnant: current ? twoDigitPosition(selectedRemnantIndex + 1) + " / " + (textValue(current.name).trim() || "REMNANT") : "NONE",
        vessel: mostCommonVessel(visible),
        dominance: dominance,
        dominant: mostDominantEngine(dominance),
        averages: averages,
        preserveRate: preserved + lost > 0 ? percentText(preserved / (preserved + lost) * 100) : STATS_DASH,
        events: events,
    };
}

// ---- the panel --------------------------------------------------------------------------------

function statsCard(value, label, tone) {
    return '<div class="stats-card' + (tone ? " " + tone : "") + '"><span class="stats-card-value">' + escapeHtml(value)
        + '</span><span class="stats-card-label">' + escapeHtml(label) + "</span></div>";
}

function statsRow(label, value) {
    return '<div class="stats-row"><span class="stats-row-label">' + escapeHtml(label) + '</span><span class="stats-row-value">'
        + escapeHtml(value) + "</span></div>";
}

function statsSection(title, body) {
    return '<div class="stats-section"><div class="stats-heading">' + escapeHtml(title) + "</div>" + body + "</div>";
}

function overviewSection(f) {
    return statsSection("Overview",
        '<div class="stats-cards">' + statsCard(String(f.remnants), "Remnants") + statsCard(String(f.favourites), "Fav")
        + statsCard(f.averageMix, "Avg Mix") + statsCard(String(f.morphed), "Morphed", "tone-morph")
        + statsCard(String(f.merged), "Merged", "tone-merge") + statsCard(String(f.scarred), "Scarred", "tone-scar") + "</div>"
        + statsRow("Active Remnant", f.activeRemnant) + statsRow("Most Common Vessel", f.vessel) + statsRow("Dominant Engine", f.dominant));
}

function historySection(f) {
    var e = f.events;
    var n = function (name) { return String(counterValue(e, name)); };
    return statsSection("History",
        '<div class="stats-cards">' + statsCard(n("fractures"), "Fractures") + statsCard(n("offerAttempts"), "Offers")
        + statsCard(n("preserved"), "Preserved") + statsCard(n("lost"), "Lost", "tone-scar")
        + statsCard(n("currentLostStreak"), "Current", "tone-scar") + statsCard(n("deleted"), "Deleted", "tone-scar")
        + statsCard(n("shuffleUses"), "Shuffle") + "</div>"
        + statsRow("Preserve Rate", f.preserveRate) + statsRow("Merged Created", n("mergedCreated")) + statsRow("Separated Merges", n("separated")));
}

function enginesSection(f) {
    var total = f.remnants;
    var dominance = ENGINE_KEYS.map(function (key) {
        return statsRow(ENGINE_ROW_LABELS[key], f.dominance[key] + " / " + (total ? percentText(f.dominance[key] / total * 100) : STATS_DASH));
    }).join("");
    var averages = ENGINE_KEYS.map(function (key) { return statsRow(ENGINE_ROW_LABELS[key], f.averages[key]); }).join("");
    var tags = mostSeenTags(f.visible);
    var tagRows = tags.length ? tags.map(function (t) { return statsRow(t[0], t[1]); }).join("") : '<div class="stats-empty">no tag profile yet</div>';
    return statsSection("Engines", statsRow("Most Dominant", f.dominant)
        + '<div class="stats-subheading">Dominance</div>' + dominance
        + '<div class="stats-subheading">Average Intensity</div>' + averages
        + '<div class="stats-subheading">Most Seen Tags</div>' + tagRows);
}

function milestonesSection() {
    return statsSection("Milestones", ARCHIVE_MILESTONES.map(function (m) {
        var reached = archiveMilestoneSeen.has(m.id);
        var colours = reached ? milestoneColours(m.kind) : MILESTONE_SEALED_COLOURS;
        return '<div class="stats-milestone' + (reached ? " reached" : "") + '" data-milestone="' + escapeHtml(m.id)
            + '" style="--milestone-col:' + colours.col + ";--milestone-glow:" + colours.glow + '">'
            + '<span class="stats-milestone-mark" aria-hidden="true"></span><span class="stats-milestone-text">' + escapeHtml(m.text)
            + '</span><span class="stats-milestone-state">' + (reached ? "UNSEALED" : "SEALED") + "</span></div>";
    }).join(""));
}

// Rebuilt whole, and only while the panel shows: opening it rebuilds it anyway.
function syncArchiveMarksPanel() {
    var panel = byId("archiveMarksPanel");
    var button = byId("archiveMarksBtn");
    setClass(button, "active", archiveMarksPanelOpen);
    if (button)
        button.setAttribute("aria-expanded", archiveMarksPanelOpen ? "true" : "false");
    if (!panel)
        return;
    setClass(panel, "open", archiveMarksPanelOpen);
    panel.setAttribute("aria-hidden", archiveMarksPanelOpen ? "false" : "true");
    var content = byId("archiveMarksContent");
    if (!content || !archiveMarksPanelOpen)
        return;
    var tabs = '<div class="stats-tabs" role="tablist">' + ARCHIVE_STATS_TABS.map(function (t) {
        return '<button type="button" class="stats-tab' + (t[0] === archiveStatsTab ? " active" : "") + '" data-stats-tab="' + t[0]
            + '" role="tab" aria-selected="' + (t[0] === archiveStatsTab) + '">' + t[1] + "</button>";
    }).join("") + "</div>";
    var f = archiveStatsFigures();
    var section = archiveStatsTab === "history" ? historySection(f)
        : archiveStatsTab === "engines" ? enginesSection(f)
        : archiveStatsTab === "milestones" ? milestonesSection()
        : overviewSection(f);
    content.innerHTML = tabs + '<div class="stats-scroll">' + section + "</div>";
}

function stopStatsEvent(event) {
    if (event && typeof event.stopPropagation === "function") {
        event.preventDefault();
        event.stopPropagation();
    }
}

function setArchiveStatsTab(tab, event) {
    stopStatsEvent(event);
    archiveStatsTab = ARCHIVE_STATS_TABS.some(function (t) { return t[0] === tab; }) ? tab : "overview";
    syncArchiveMarksPanel();
}

function toggleArchiveMarksPanel(event) {
    stopStatsEvent(event);
    archiveMarksPanelOpen = !archiveMarksPanelOpen;
    if (archiveMarksPanelOpen)
        closeArchivePanels();
    syncArchiveMarksPanel();
}

function closeArchiveMarksPanel(event) {
    stopStatsEvent(event);
    if (!archiveMarksPanelOpen)
        return;
    archiveMarksPanelOpen = false;
    syncArchiveMarksPanel();
}

// The archive's own panels and its closing reach this panel through this name.
function closeArchiveStatsPanel() {
    closeArchiveMarksPanel();
}

// Opening the archive redraws the panel and lets a waiting toast through.
function archiveStatsOnOpen() {
    syncArchiveMarksPanel();
    showNextArchiveMilestone();
}

registerPrimaryPointerAction("#archiveMarksBtn", function (button, event) { toggleArchiveMarksPanel(event); });
registerPrimaryPointerAction("#archiveMarksClose", function (button, event) { closeArchiveMarksPanel(event); });
registerPrimaryPointerAction("#archiveMarksPanel [data-stats-tab]", function (tab, event) { setArchiveStatsTab(tab.dataset.statsTab, event); });

// A click in the dialog that no row or control took for itself closes the panel.
function attachArchiveStatsListeners() {
    var overlay = byId("overlay");
    if (!overlay)
        return;
    overlay.addEventListener("click", function (event) {
        if (!archiveMarksPanelOpen || !(event.target instanceof Element))
            return;
        if (!event.target.closest("#archiveMarksPanel, #archiveMarksBtn"))
            closeArchiveMarksPanel();
    });
}
