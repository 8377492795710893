// The Archive browser's views, tabs, sort, search and filters, opening, selection, keyboard,
// shuffle and the jump buttons.

// ---- views, tabs, sort, search and filters ----------------------------------------------------

function markArchiveViewSwitch() {
    var body = byId("modalBody");
    if (!body)
        return;
    body.classList.add("archive-view-switching");
    clearTimeout(archiveViewSwitchTimer);
    archiveViewSwitchTimer = setTimeout(function () { body.classList.remove("archive-view-switching"); }, 140);
}

function setArchiveViewByKey(key) {
    if ((key === "all" || key === "fav") && archiveVisibleViews[key]) {
        archiveView = "list";
        activeTab = key;
    } else if (ARCHIVE_MAP_VIEWS.indexOf(key) >= 0 && archiveVisibleViews[key]) {
        archiveView = key;
    } else {
        return false;
    }
    archiveLastView = key;
    storageSet("kalmorArchiveLastView", key);
    return true;
}

function firstVisibleArchiveView() {
    return ARCHIVE_TAB_VIEWS.filter(function (view) { return archiveVisibleViews[view]; })[0] || "all";
}

function switchToArchiveView(key) {
    if (!setArchiveViewByKey(key))
        return;
    markArchiveViewSwitch();
    renderArchive();
    var body = byId("modalBody");
    if (body)
        body.scrollTop = 0;
    renderArchiveWindow();
}

function switchTab(tab) {
    if (tab === "all" || tab === "fav")
        switchToArchiveView(tab);
}

function switchArchiveView(view) {
    if (ARCHIVE_MAP_VIEWS.indexOf(view) >= 0)
        switchToArchiveView(view);
}

function setArchiveSort(mode) {
    archiveSort = ARCHIVE_SORT_OPTIONS.indexOf(mode) >= 0 ? mode : "newest";
    storageSet("kalmorArchiveSort", archiveSort);
    renderArchive();
}

function setArchiveSearch(text) {
    archiveSearchTerm = textValue(text);
    renderArchive();
}

function clearArchiveSearch() {
    archiveSearchTerm = "";
    renderArchive();
    var input = byId("archiveSearchInput");
    if (input)
        input.focus();
}

function toggleFilter(key, level) {
    var set = activeFilters[key];
    if (!set || PROP_ORDER.indexOf(level) < 0)
        return;
    if (set.has(level)) set.delete(level); else set.add(level);
    renderArchive();
}

function setVesselFilter(vessel) {
    if (COLLECTIONS.indexOf(vessel) < 0)
        return;
    if (activeVessels.has(vessel)) activeVessels.delete(vessel); else activeVessels.add(vessel);
    renderArchive();
}

function clearTagFilters() {
    propKeys.forEach(function (key) { activeFilters[key].clear(); });
    renderArchive();
}

function clearVesselFilters() {
    activeVessels.clear();
    renderArchive();
}

// Opening either filter panel, or closing the archive, closes the statistics panel.
function closeNeighbourStatsPanel() {
    closeArchiveStatsPanel();
}

function toggleTagPanel() {
    tagPanelOpen = !tagPanelOpen;
    if (tagPanelOpen) {
        vesselPanelOpen = false;
        closeNeighbourStatsPanel();
    }
    syncArchivePanels();
}

function toggleVesselPanel() {
    vesselPanelOpen = !vesselPanelOpen;
    if (vesselPanelOpen) {
        tagPanelOpen = false;
        closeNeighbourStatsPanel();
    }
    syncArchivePanels();
}

function closeArchivePanels() {
    tagPanelOpen = false;
    vesselPanelOpen = false;
    syncArchivePanels();
}

function applyArchiveDensity() {
    setClass(byId("archiveModal"), "archive-compact", archiveDensity === "compact");
}

function openArchive() {
    var start = archiveDefaultView === "last" ? archiveLastView : archiveDefaultView;
    if (!setArchiveViewByKey(start))
        setArchiveViewByKey(firstVisibleArchiveView());
    applyArchiveDensity();
    var overlay = byId("overlay");
    if (overlay) {
        overlay.classList.add("open");
        overlay.setAttribute("aria-hidden", "false");
    }
    renderArchive();
    syncArchivePanels();
    archiveStatsOnOpen();
    completeInitiationAction("archive");
}

function buildArchiveFilterControls() {
    var grid = byId("vesselGrid");
    if (grid && !grid.firstChild) {
        COLLECTIONS.forEach(function (vessel) {
            var pill = document.createElement("button");
            pill.type = "button";
            pill.className = "archive-pill";
            pill.dataset.vessel = vessel;
            pill.textContent = vessel;
            grid.appendChild(pill);
        });
    }
    var columns = byId("tagColumns");
    if (columns && !columns.firstChild) {
        propKeys.forEach(function (key) {
            var column = document.createElement("div");
            column.className = "tag-column";
            var head = document.createElement("div");
            head.className = "tag-column-head";
            head.textContent = PROP_LABELS[key];
            column.appendChild(head);
            PROP_ORDER.forEach(function (level) {
                var pill = document.createElement("button");
                pill.type = "button";
                pill.className = "archive-pill";
                pill.dataset.key = key;
                pill.dataset.level = level;
                pill.textContent = level;
                column.appendChild(pill);
            });
            columns.appendChild(column);
        });
    }
}

// ---- selection, keyboard, shuffle -------------------------------------------------------------

function selectArchiveRemnant(index) {
    if (mergeMode) {
        toggleMergeSelection(index);
        return;
    }
    if (!isLoadableRemnant(index))
        return;
    preserveArchiveScrollOnNextRender = true;
    loadRemnant(index, true);
    if (archiveView === "list") {
        preserveArchiveScrollOnNextRender = false;
        syncArchiveAura();
        refreshArchiveRowStates();
        updateSelectedJump();
    } else {
        renderArchive();
    }
    updateLineageMapHover();
}

// What the arrows and the shuffle choose from: the current view's Remnants in its order.
function archiveSelectionChoices() {
    var source = archiveShownIndices;
    if (!source.length)
        source = getFiltered().map(function (r) { return r.index; });
    return source.filter(isLoadableRemnant);
}

// Scrolls the list so the row of that Remnant sits in the middle of the body.
function centreArchiveRow(index) {
    var body = byId("modalBody");
    var list = byId("remnantList");
    var at = archiveListPositions.get(index);
    if (!body || !list || at === undefined)
        return;
    var top = list.offsetTop + at * archiveRowPitch() - (body.clientHeight - archiveRowHeight()) / 2;
    body.scrollTo({ top: Math.max(0, top), behavior: lowPerformanceMode ? "auto" : "smooth" });
    renderArchiveWindow();
}

function scrollArchiveRowIntoView(index) {
    if (archiveView !== "list")
        return;
    centreArchiveRow(index);
    setTimeout(updateSelectedJump, lowPerformanceMode ? 40 : 320);
}

function isEditableTarget(element) {
    return !!element && (/^(INPUT|TEXTAREA|SELECT)$/.test(element.tagName) || element.isContentEditable);
}

function navigateArchiveSelection(direction, event) {
    if (!event || event.defaultPrevented || mergeMode || !isArchiveOpen() || isEditableTarget(document.activeElement))
        return;
    var choices = archiveSelectionChoices();
    if (!choices.length)
        return;
    var at = choices.indexOf(selectedRemnantIndex);
    var next;
    if (at < 0)
        next = direction > 0 ? choices[0] : choices[choices.length - 1];
    else
        next = choices[clampNumber(at + (direction > 0 ? 1 : -1), 0, choices.length - 1)];
    event.preventDefault();
    archiveInteractionUntil = performance.now() + 550;
    selectArchiveRemnant(next);
    scrollArchiveRowIntoView(next);
}

function shuffleArchiveRemnant(event) {
    if (event) {
        event.preventDefault();
        event.stopPropagation();
    }
    archiveInteractionUntil = performance.now() + 550;
    var choices = archiveSelectionChoices();
    if (!choices.length)
        return;
    trackArchiveStatsEvent("shuffleUses");
    kalmorEmit("pulseArchiveShuffle");
    var pick = choices[Math.floor(Math.random() * choices.length)];
    for (var retry = 0; retry < 8 && choices.length > 1 && pick === selectedRemnantIndex; retry++)
        pick = choices[Math.floor(Math.random() * choices.length)];
    selectArchiveRemnant(pick);
    scrollArchiveRowIntoView(pick);
}

// ---- jump buttons -----------------------------------------------------------------------------

// The jump buttons are checked on the next animation frame, once however often they are asked
// for, so a push never forces a layout for them.
function updateSelectedJump() {
    scheduleSelectedJumpUpdate();
}

function checkSelectedJump() {
    var up = byId("selectedJumpUp");
    var down = byId("selectedJumpDown");
    var body = byId("modalBody");
    var list = byId("remnantList");
    var at = archiveListPositions.get(selectedRemnantIndex);
    var showUp = false, showDown = false;
    if (isArchiveOpen() && archiveView === "list" && body && list && at !== undefined && list.classList.contains("active")) {
        // The row's place follows from its position, rendered or not.
        var rowTop = list.offsetTop + at * archiveRowPitch() - body.scrollTop;
        showUp = rowTop + archiveRowHeight() < 6;
        showDown = rowTop > body.clientHeight - 6;
    }
    setClass(up, "visible", showUp);
    setClass(down, "visible", showDown);
}

function scheduleSelectedJumpUpdate() {
    if (archiveJumpFrame)
        return;
    archiveJumpFrame = requestAnimationFrame(function () {
        archiveJumpFrame = 0;
        checkSelectedJump();
    });
}

function jumpToSelectedRemnant() {
    centreArchiveRow(selectedRemnantIndex);
    setTimeout(updateSelectedJump, lowPerformanceMode ? 40 : 320);
}
