// Archive edits (favourite, rename, vessel, delete, sever), merge mode, the confirmation dialog,
// and the archive's pointer and keyboard listeners. Every edit changes the page's copy first and is
// then sent; the next full push brings the native truth.

var MERGE_LIMIT = 4;
var mergeSelection = [];
var archiveConfirmAction = null;
var mergeActionTimer = 0;

function archiveGuardFor(ms) {
    archiveInteractionUntil = Math.max(archiveInteractionUntil, performance.now() + ms);
}

// ---- favourite, rename, vessel -----------------------------------------------------------------

function toggleFav(index) {
    var remnant = Number.isInteger(index) ? remnants[index] : undefined;
    if (!remnant)
        return;
    remnant.fav = !remnant.fav;
    updateBadge();
    if (isArchiveOpen()) {
        if (archiveView === "list" && activeTab === "fav" && !remnant.fav) {
            preserveArchiveScrollOnNextRender = true;
            renderArchive();
        } else {
            refreshArchiveRowFavourite(index);
            refreshArchiveRowStates();
        }
        // The push that answers carries the same list: it must not rebuild what is shown.
        takeShownArchiveSignature();
    }
    kalmorEmit("toggleFavourite", { index: index });
}

// One rename path for the row fields and the main title. The name is edited here as it is
// typed and sent once: when the user commits it (Enter, leaving the field) or pauses typing.
var RENAME_PAUSE_MS = 700;
var REMNANT_NAME_MAX = 64; // the processor keeps no more
var pendingRename = null; // { index, timer } of a name typed and not yet sent

function editRemnantName(index, name) {
    var text = textValue(name).slice(0, REMNANT_NAME_MAX);
    var remnant = Number.isInteger(index) ? remnants[index] : undefined;
    if (remnant) {
        remnant.name = text;
        syncActiveRemnantTitleName(index);
    }
    return text;
}

function renameRemnant(index, name) {
    archiveGuardFor(900);
    if (pendingRename) {
        clearTimeout(pendingRename.timer);
        pendingRename = null;
    }
    var text = editRemnantName(index, name);
    if (!kalmorEmit("renameRemnant", { index: index, name: text }) && isArchiveOpen() && !isArchiveFieldFocused())
        renderArchive();
}

// A keystroke: shown at once, sent after a pause (a different field's name first goes out).
function typeRemnantName(index, name) {
    archiveGuardFor(900);
    if (pendingRename && pendingRename.index !== index)
        flushPendingRename();
    var text = editRemnantName(index, name);
    if (pendingRename)
        clearTimeout(pendingRename.timer);
    pendingRename = { index: index, name: text, timer: setTimeout(flushPendingRename, RENAME_PAUSE_MS) };
}

function flushPendingRename() {
    if (!pendingRename)
        return;
    // The text as typed: a push in between may have replaced the list's copy of the name.
    var edit = pendingRename;
    clearTimeout(edit.timer);
    pendingRename = null;
    renameRemnant(edit.index, edit.name);
}

// Why the Archive is not being saved, over everything until a save succeeds ("" hides it).
function showArchiveWarning(text) {
    var banner = byId("archiveWarning");
    if (!banner && !text)
        return;
    if (!banner) {
        banner = document.createElement("div");
        banner.id = "archiveWarning";
        banner.className = "archive-warning";
        banner.setAttribute("role", "alert");
        document.body.appendChild(banner);
    }
    if (banner.textContent !== text)
        banner.textContent = text;
    setClass(banner, "shown", text !== "");
}

// The main title's edit writes into the row's field as it goes (a focused field keeps its own text).
function syncArchiveNameFields(index, name) {
    var row = archiveRowElements[index];
    var field = row && row.isConnected ? row.querySelector(".r-name-input") : null;
    if (field && document.activeElement !== field && field.value !== name)
        field.value = name;
}

function commitRemnantNameInput(input) {
    var index = parseInt(input.dataset.idx, 10);
    renameRemnant(index, input.value);
    input.blur();
}

// A keystroke not yet sent survives a re-render: the focused row field is written to its Remnant.
function syncActiveRemnantEditor() {
    var focused = document.activeElement;
    if (!focused || !focused.classList || !focused.classList.contains("r-name-input"))
        return;
    var remnant = remnants[parseInt(focused.dataset.idx, 10)];
    if (remnant)
        remnant.name = focused.value;
}

function setRemnantVessel(index, value) {
    archiveGuardFor(700);
    var choice = textValue(value).toUpperCase() || "DEFAULT";
    var remnant = Number.isInteger(index) ? remnants[index] : undefined;
    if (remnant)
        remnant.collection = COLLECTIONS.indexOf(choice) >= 0 ? choice : "DEFAULT";
    if (!kalmorEmit("setRemnantCollection", { index: index, collection: choice }) && isArchiveOpen())
        renderArchive();
}

function isArchiveFieldFocused() {
    var overlay = byId("overlay");
    var focused = document.activeElement;
    return !!overlay && !!focused && overlay.contains(focused) && /^(INPUT|SELECT|TEXTAREA)$/.test(focused.tagName);
}

// ---- delete and sever ----------------------------------------------------------------------------

// Indices address positions in the list. When a Remnant leaves it, the chosen ones above it move
// down with their Remnants, so a later merge still names what the user chose.
function shiftMergeSelectionAfterRemoval(index) {
    mergeSelection = mergeSelection
        .filter(function (member) { return member !== index; })
        .map(function (member) { return member > index ? member - 1 : member; });
    if (mergeMode && !mergeSelection.length)
        mergeMode = false;
}

function deleteRemnant(index) {
    if (!Number.isInteger(index) || !remnants[index])
        return;
    requestArchiveDestructive("delete", function () {
        if (!remnants[index])
            return;
        trackArchiveStatsEvent("deleted");
        remnants.splice(index, 1);
        remnants.forEach(function (r, i) { r.index = i; });
        if (selectedRemnantIndex > index)
            selectedRemnantIndex -= 1;
        else if (selectedRemnantIndex === index)
            selectedRemnantIndex = -1;
        archiveSelectedRemnantIndex = selectedRemnantIndex;
        shiftMergeSelectionAfterRemoval(index);
        updateBadge();
        if (isArchiveOpen()) {
            preserveArchiveScrollOnNextRender = true;
            renderArchive();
            syncMergeToolbar();
            takeShownArchiveSignature();
        }
        kalmorEmit("deleteRemnant", { index: index });
    });
}

function severMergedRemnant(index, event) {
    if (event) {
        event.preventDefault();
        event.stopPropagation();
    }
    archiveGuardFor(550);
    var remnant = Number.isInteger(index) ? remnants[index] : undefined;
    if (severActionPending || !remnant || remnant.origin !== "MERGED" || !(remnant.mergedSourceCount > 0))
        return;
    requestArchiveDestructive("sever", function () {
        if (severActionPending)
            return;
        severActionPending = true;
        if (selectedRemnantIndex === index) {
            selectedRemnantIndex = -1;
            archiveSelectedRemnantIndex = -1;
            morphMode = false;
            setClass(document.body, "morph-mode", false);
            syncMorphUi();
        }
        // The native side removes the merged Remnant and shows its sources again.
        shiftMergeSelectionAfterRemoval(index);
        trackArchiveStatsEvent("separated");
        if (!kalmorEmit("severRemnant", { index: index }))
            kalmorMockSeverRemnant(index);
        if (isArchiveOpen())
            renderArchive();
        syncMergeToolbar();
        setTimeout(function () { severActionPending = false; }, 180);
    });
}

// ---- confirmation dialog -----------------------------------------------------------------------

var ARCHIVE_CONFIRM_KINDS = {
    delete: { glyph: "×", glyphClass: "delete", title: "Delete Remnant", detail: "This Remnant will be removed from the Archive. The action cannot be undone.", proceed: "Delete", proceedClass: "danger" },
    sever: { glyph: "⧉", glyphClass: "sever", title: "Separate Remnant", detail: "THIS MERGED REMNANT WILL BE SEPARATED INTO THE ORIGINAL REMNANTS.", proceed: "Separate", proceedClass: "sever" },
};

function requestArchiveDestructive(kind, action) {
    var look = ARCHIVE_CONFIRM_KINDS[kind];
    if (!confirmDestructiveActions || !look) {
        action();
        return;
    }
    archiveConfirmAction = action;
    var glyph = byId("archiveConfirmGlyph");
    glyph.textContent = look.glyph;
    glyph.className = "archive-confirm-glyph " + look.glyphClass;
    byId("archiveConfirmTitle").textContent = look.title;
    byId("archiveConfirmDetail").textContent = look.detail;
    var proceed = byId("archiveConfirmProceed");
    proceed.textContent = look.proceed;
    proceed.className = "live-action " + look.proceedClass;
    var overlay = byId("archiveConfirmOverlay");
    overlay.classList.add("open");
    overlay.setAttribute("aria-hidden", "false");
}

function closeArchiveConfirm() {
    var overlay = byId("archiveConfirmOverlay");
    if (overlay) {
        overlay.classList.remove("open");
        overlay.setAttribute("aria-hidden", "true");
    }
}

function cancelArchiveConfirm() {
    archiveConfirmAction = null;
    closeArchiveConfirm();
}

function confirmArchiveConfirm() {
    var action = archiveConfirmAction;
    archiveConfirmAction = null;
    closeArchiveConfirm();
    if (action)
        action();
}

// ---- merge mode ----------------------------------------------------------------------------------

function takeShownArchiveSignature() {
    if (isArchiveOpen())
        recordArchiveSignature(getFiltered());
}

function selectRemnantForMerge(index) {
    if (!isLoadableRemnant(index))
        return;
    if (!mergeMode) {
        mergeMode = true;
        mergeSelection = [];
    }
    toggleMergeSelection(index);
}

function toggleMergeSelection(index) {
    if (!mergeMode || !isLoadableRemnant(index))
        return;
    var at = mergeSelection.indexOf(index);
    if (at >= 0)
        mergeSelection.splice(at, 1);
    else if (mergeSelection.length < MERGE_LIMIT)
        mergeSelection.push(index);
    if (!mergeSelection.length)
        mergeMode = false;
    syncMergeToolbar();
    refreshArchiveRowStates();
    if (archiveView !== "list" && isArchiveOpen())
        renderArchive();
    takeShownArchiveSignature();
    updateSelectedJump();
}

// A full push may renumber the list: members it no longer holds as loadable are dropped.
function mendMergeSelectionAfterPush() {
    if (!mergeSelection.length)
        return;
    mergeSelection = mergeSelection.filter(function (index, at, all) {
        return isLoadableRemnant(index) && all.indexOf(index) === at;
    });
    if (!mergeSelection.length && !mergeActionPending)
        mergeMode = false;
}

function syncMergeToolbar() {
    var on = mergeMode || mergeActionPending;
    setClass(byId("archiveModal"), "merge-mode", mergeMode);
    setClass(byId("mergeToolbar"), "visible", on);
    setText(byId("mergeCount"), mergeSelection.length + "/" + MERGE_LIMIT + " selected");
    var ready = mergeSelection.length >= 2 && !mergeActionPending;
    setDisabled(byId("mergeAction"), !ready);
    setClass(byId("mergeAction"), "ready", ready);
}

function cancelMergeMode(event) {
    if (event) {
        event.preventDefault();
        event.stopPropagation();
    }
    archiveGuardFor(550);
    clearTimeout(mergeActionTimer);
    mergeActionPending = false;
    mergeMode = false;
    mergeSelection = [];
    document.querySelectorAll("#remnantList .merge-collapsing").forEach(function (row) { row.classList.remove("merge-collapsing"); });
    syncMergeToolbar();
    refreshArchiveRowStates();
    if (archiveView !== "list" && isArchiveOpen())
        renderArchive();
    takeShownArchiveSignature();
    updateSelectedJump();
}

function confirmMergeSelection(event) {
    if (event) {
        event.preventDefault();
        event.stopPropagation();
    }
    archiveGuardFor(550);
    if (mergeActionPending || mergeSelection.length < 2)
        return;
    mergeActionPending = true;
    syncMergeToolbar();
    mergeSelection.forEach(function (index) {
        var row = archiveRowElements[index];
        if (row && row.isConnected)
            row.classList.add("merge-collapsing");
    });
    mergeActionTimer = setTimeout(function () {
        // Pushes may have arrived during the collapse: only members still loadable are merged.
        var indices = mergeSelection.filter(function (index, at, all) { return isLoadableRemnant(index) && all.indexOf(index) === at; });
        mergeMode = false;
        mergeSelection = [];
        mergeActionPending = false;
        if (indices.length >= 2) {
            trackArchiveStatsEvent("mergedCreated");
            if (!kalmorEmit("mergeRemnants", { indices: indices }))
                kalmorMockMergeRemnants(indices);
        }
        syncMergeToolbar();
        if (isArchiveOpen()) {
            preserveArchiveScrollOnNextRender = true;
            renderArchive();
        }
    }, 430);
}

// ---- pointer handling ------------------------------------------------------------------------------
// The archive's buttons act on pointer-down through the page's one dispatcher, which also holds
// the 550 ms guard for presses inside the overlay and swallows the rest of the same press.

function remnantIndexOf(element, attribute) {
    return parseInt(element.getAttribute(attribute), 10);
}

registerPrimaryPointerAction("#remnantList .r-star", function (star) {
    syncActiveRemnantEditor();
    toggleFav(remnantIndexOf(star, "data-idx"));
}, true);
registerPrimaryPointerAction("#remnantList .r-del", function (button) {
    syncActiveRemnantEditor();
    var index = remnantIndexOf(button, "data-idx");
    if (button.classList.contains("r-sever")) severMergedRemnant(index); else deleteRemnant(index);
}, true);
registerPrimaryPointerAction("#archiveBtn", function () { openArchive(); });
registerPrimaryPointerAction("#overlay .archive-tab", function (tab) {
    var view = tab.dataset.view;
    if (view === "all" || view === "fav") switchTab(view); else switchArchiveView(view);
});
registerPrimaryPointerAction("#overlay .archive-sort-btn", function (button) {
    if (archiveView === "list")
        setArchiveSort(button.dataset.sort);
});
registerPrimaryPointerAction("#overlay .archive-pill", function (pill) {
    if (pill.dataset.vessel) setVesselFilter(pill.dataset.vessel); else toggleFilter(pill.dataset.key, pill.dataset.level);
});
registerPrimaryPointerAction("#overlay .archive-map [data-remnant-index]", function (point) {
    pressArchiveMapPoint(remnantIndexOf(point, "data-remnant-index"));
});
registerPrimaryPointerAction("#remnantList .r-wave", function (wave) {
    loadRemnantFromArchiveWave(remnantIndexOf(wave, "data-idx"));
});
[
    ["#archiveClose", closeArchive], ["#tagToggle", toggleTagPanel], ["#vesselToggle", toggleVesselPanel],
    ["#tagPanelClose", closeArchivePanels], ["#vesselPanelClose", closeArchivePanels], ["#archiveSearchClear", clearArchiveSearch],
    ["#selectedJumpUp", jumpToSelectedRemnant], ["#selectedJumpDown", jumpToSelectedRemnant],
    ["#mergeAction", confirmMergeSelection], ["#mergeCancel", cancelMergeMode],
    ["#archiveConfirmCancel", cancelArchiveConfirm], ["#archiveConfirmProceed", confirmArchiveConfirm],
    ["#archiveShuffleBtn", shuffleArchiveRemnant],
].forEach(function (entry) {
    registerPrimaryPointerAction(entry[0], function () { entry[1](); });
});

function pressArchiveMapPoint(index) {
    archiveGuardFor(550);
    primaryPointerActionUntil = Math.max(primaryPointerActionUntil, performance.now() + 180);
    selectArchiveRemnant(index);
}

function rowPressTarget(target) {
    if (!target || !target.closest || target.closest("button, input, select, textarea"))
        return null;
    return target.closest("#remnantList .remnant-item");
}

function startRowPress(event) {
    if (event.button !== 0)
        return;
    var row = rowPressTarget(event.target);
    if (!row)
        return;
    archiveGuardFor(550);
    remnantMouseState = { idx: parseInt(row.getAttribute("data-remnant-index"), 10), row: row, x: event.clientX, y: event.clientY };
}

function finishRowPress(event) {
    var press = remnantMouseState;
    if (!press)
        return;
    remnantMouseState = null;
    if (Math.hypot(event.clientX - press.x, event.clientY - press.y) > 7)
        return;
    var remnant = remnants[press.idx];
    if (!remnant || remnant.invalid)
        return;
    if (mergeMode) {
        toggleMergeSelection(press.idx);
        return;
    }
    archiveGuardFor(550);
    primaryPointerActionUntil = Math.max(primaryPointerActionUntil, performance.now() + 180);
    selectArchiveRemnant(press.idx);
}

function attachArchiveListeners() {
    var overlay = byId("overlay");
    var list = byId("remnantList");
    var modal = byId("archiveModal");
    var body = byId("modalBody");
    if (!overlay || !list || !modal)
        return;

    list.addEventListener("mousedown", startRowPress);
    window.addEventListener("mouseup", finishRowPress);
    window.addEventListener("blur", function () { remnantMouseState = null; });
    list.addEventListener("click", function (event) { event.stopPropagation(); });
    list.addEventListener("contextmenu", function (event) {
        var row = event.target.closest(".remnant-item");
        if (!row || event.target.closest("input, select"))
            return;
        event.preventDefault();
        selectRemnantForMerge(parseInt(row.getAttribute("data-remnant-index"), 10));
    });

    // Row fields: a name is sent when committed or after a pause; their presses and keys stay with them.
    list.addEventListener("input", function (event) {
        if (event.target.classList.contains("r-name-input"))
            typeRemnantName(parseInt(event.target.dataset.idx, 10), event.target.value);
    });
    list.addEventListener("focusout", function (event) {
        if (event.target.classList.contains("r-name-input") && pendingRename)
            flushPendingRename();
    });
    list.addEventListener("keydown", function (event) {
        if (!isEditableTarget(event.target))
            return;
        event.stopPropagation();
        if (event.key === "Enter" && event.target.classList.contains("r-name-input")) {
            event.preventDefault();
            commitRemnantNameInput(event.target);
        }
    });
    list.addEventListener("change", function (event) {
        if (event.target.classList.contains("r-vessel")) {
            event.stopPropagation();
            setRemnantVessel(parseInt(event.target.dataset.idx, 10), event.target.value);
        }
    });
    list.addEventListener("mousedown", function (event) {
        if (event.target.classList.contains("r-name-input"))
            archiveGuardFor(900);
        else if (event.target.classList.contains("r-vessel")) {
            archiveGuardFor(700);
            fillVesselOptions(event.target);
        }
    }, true);
    list.addEventListener("focusin", function (event) {
        if (event.target.classList.contains("r-vessel"))
            fillVesselOptions(event.target);
    });

    var search = byId("archiveSearchInput");
    if (search) {
        search.addEventListener("input", function () { setArchiveSearch(search.value); });
        search.addEventListener("keydown", function (event) { event.stopPropagation(); });
    }

    // Map points: hover marks without redrawing.
    body.addEventListener("pointerover", function (event) {
        var point = event.target.closest && event.target.closest(".archive-map [data-remnant-index]");
        if (!point)
            return;
        lineageHoverIndex = parseInt(point.getAttribute("data-remnant-index"), 10);
        if (!point.classList.contains("heatmap-point"))
            updateLineageMapHover();
    });
    body.addEventListener("pointerout", function (event) {
        var point = event.target.closest && event.target.closest(".archive-map [data-remnant-index]");
        if (!point || (event.relatedTarget && point.contains(event.relatedTarget)))
            return;
        lineageHoverIndex = -1;
        if (!point.classList.contains("heatmap-point"))
            updateLineageMapHover();
    });

    // Right-click on a filter toggle clears its filters.
    ["tagToggle", "vesselToggle"].forEach(function (id) {
        var toggle = byId(id);
        if (toggle)
            toggle.addEventListener("contextmenu", function (event) {
                event.preventDefault();
                if (id === "tagToggle") clearTagFilters(); else clearVesselFilters();
            });
    });

    overlay.addEventListener("click", function (event) {
        if (event.target === overlay) {
            closeArchive();
            return;
        }
        if ((tagPanelOpen || vesselPanelOpen) && !event.target.closest(".archive-panel, .archive-filter-toggle"))
            closeArchivePanels();
    });
    var confirm = byId("archiveConfirmOverlay");
    if (confirm)
        confirm.addEventListener("click", function (event) {
            if (event.target === confirm)
                cancelArchiveConfirm();
        });

    if (body)
        body.addEventListener("scroll", function () {
            renderArchiveWindow();
            scheduleSelectedJumpUpdate();
        }, { passive: true });
    window.addEventListener("resize", function () {
        if (isArchiveOpen()) {
            renderArchiveWindow();
            scheduleSelectedJumpUpdate();
        }
    });
}
