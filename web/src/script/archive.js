// The archive's shared state, its render guards, the badge and closing; live performance kept off.

// Archive browser state that the render guards read.
var remnantMouseState = null;
var mergeMode = false;
var mergeActionPending = false;
var severActionPending = false;
var preserveArchiveScrollOnNextRender = false;

function isArchiveOpen() {
    var overlay = byId("overlay");
    return !!overlay && overlay.classList.contains("open");
}

// While the user holds, types in or has just pressed something in the archive, a push must not
// rebuild it under their hands.
function shouldDeferArchiveRender() {
    var overlay = byId("overlay");
    var focused = document.activeElement;
    if (overlay && focused && overlay.contains(focused) && /^(INPUT|SELECT|TEXTAREA)$/.test(focused.tagName))
        return true;
    if (performance.now() < archiveInteractionUntil)
        return true;
    return remnantMouseState !== null || mergeActionPending || severActionPending;
}

function updateBadge() {
    var shown = 0, favourites = 0;
    for (var i = 0; i < remnants.length; i++) {
        if (!remnants[i].hiddenByMerge) {
            shown += 1;
            if (remnants[i].fav)
                favourites += 1;
        }
    }
    setText(byId("archiveCount"), String(shown));
    var c = archiveView === "list" && activeTab === "fav" ? favourites : shown;
    setText(byId("modalCount"), c + " REMNANT" + (c === 1 ? "" : "S"));
}

function closeArchive() {
    closeArchivePanels();
    closeNeighbourStatsPanel();
    lineageHoverIndex = -1;
    var overlay = byId("overlay");
    if (overlay) {
        overlay.classList.remove("open");
        overlay.setAttribute("aria-hidden", "true");
    }
    setClass(byId("selectedJumpUp"), "visible", false);
    setClass(byId("selectedJumpDown"), "visible", false);
    resumeMainViewPaints();
    // The walkthrough may be pointing into the list that just went away.
    scheduleInitiationPosition();
}

// The page keeps live performance off: a push that reports it on is answered by switching it off.
function syncLivePerformance() {
    if (livePerformanceMode) {
        livePerformanceMode = false;
        kalmorEmit("setLivePerformanceMode", { enabled: false });
    }
    setClass(document.body, "live-mode", livePerformanceMode);
}
