// The first-run walkthrough: a small box walks a new user through the real interface and moves on
// only when the user really does the awaited thing.

var INITIATION_STORAGE_KEY = "kalmorInitiationSeen";
var INITIATION_FRACTURE_COPY = "Click Fracture. The four Engines will generate a new Fragment from the incoming sound.";
var INITIATION_LOST_COPY = "The Fragment was lost. That is expected. Click Fracture again.";
var INITIATION_STEPS = [
    { title: "Initiation", target: null, action: "next", copy: "A short walk through the real interface. Follow each mark and make the first decision." },
    { title: "Fracture", target: "#fractureBtn", action: "fracture", copy: INITIATION_FRACTURE_COPY },
    { title: "Offer", target: "#offerBtn", action: "offer", copy: "Click Offer. The Keeper may preserve the Fragment or consume it." },
    { title: "The Keeper Decides", target: ".keeper-bg", action: "offer-result", copy: "Wait for the decision. Lost means try again. Preserved means continue." },
    { title: "Archive", target: ".archive-btn", action: "archive", copy: "Open the Archive. Preserved Remnants live there." },
    { title: "Load A Remnant", target: "#remnantList .r-wave", action: "load-remnant", copy: "Click a mini waveform to load that Remnant into the main UI." },
];

// Sizes in CSS pixels of the window: the box is not zoomed with the interface.
var INITIATION_BOX_WIDTH = 300;
var INITIATION_BOX_HEIGHT = 166;
var INITIATION_MARGIN = 14;
var INITIATION_GAP = 18;
var INITIATION_ARROW_INSET = 22;
var INITIATION_ARROW_TOP = -9;
var INITIATION_ARROW_BOTTOM = 158;

var initiationStepIndex = 0;
var initiationAutoPrompted = false;
var initiationPositionFrame = 0;

function initiationOverlayElement() {
    return byId("initiationOverlay");
}

function isInitiationOpen() {
    var overlay = initiationOverlayElement();
    return !!overlay && overlay.classList.contains("open");
}

function stopInitiationEvent(event) {
    if (event && typeof event.preventDefault === "function") {
        event.preventDefault();
        event.stopPropagation();
    }
}

function openInitiation(event) {
    stopInitiationEvent(event);
    closeSystemMenu();
    INITIATION_STEPS[1].copy = INITIATION_FRACTURE_COPY;
    initiationStepIndex = 0;
    var overlay = initiationOverlayElement();
    if (!overlay)
        return;
    overlay.classList.add("open");
    overlay.setAttribute("aria-hidden", "false");
    renderInitiation();
}

function closeInitiation(markSeen) {
    var overlay = initiationOverlayElement();
    if (overlay) {
        overlay.classList.remove("open");
        overlay.setAttribute("aria-hidden", "true");
    }
    moveInitiationHighlightAway();
    if (markSeen !== false) {
        initiationSeen = true;
        storageSet(INITIATION_STORAGE_KEY, "1");
    }
}

function skipInitiation() {
    closeInitiation(true);
}

function nextInitiationStep() {
    if (!isInitiationOpen() || INITIATION_STEPS[initiationStepIndex].action !== "next")
        return;
    if (initiationStepIndex >= INITIATION_STEPS.length - 1)
        closeInitiation(true);
    else
        setInitiationStep(initiationStepIndex + 1);
}

function setInitiationStep(index) {
    var n = Number.isInteger(index) ? index : 0;
    initiationStepIndex = clampNumber(n, 0, INITIATION_STEPS.length - 1);
    renderInitiation();
}

function setInitiationText(id, text) {
    var element = byId(id);
    if (element && element.textContent !== text)
        element.textContent = text;
}

function renderInitiation() {
    initiationStepIndex = clampNumber(initiationStepIndex, 0, INITIATION_STEPS.length - 1);
    var step = INITIATION_STEPS[initiationStepIndex];
    var last = initiationStepIndex === INITIATION_STEPS.length - 1;
    setInitiationText("initiationTitle", step.title);
    setInitiationText("initiationStep", (initiationStepIndex + 1) + " / " + INITIATION_STEPS.length);
    setInitiationText("initiationCopy", step.copy);
    setInitiationText("initiationSkipBtn", last ? "Close" : "Skip");
    var next = byId("initiationNextBtn");
    if (next) {
        var waiting = step.action !== "next";
        next.textContent = waiting ? "Waiting" : last ? "Finish" : "Begin";
        next.disabled = waiting;
        setClass(next, "disabled", waiting);
    }
    positionInitiation();
}

// Called by the controls whenever the user does something the walkthrough may be waiting for.
function completeInitiationAction(action, detail) {
    if (action === "archive")
        scheduleInitiationPosition();
    if (!isInitiationOpen() || INITIATION_STEPS[initiationStepIndex].action !== action)
        return;
    if (action === "offer-result" && !(detail && detail.preserved === true)) {
        INITIATION_STEPS[1].copy = INITIATION_LOST_COPY;
        setInitiationStep(1);
    } else if (action === "load-remnant") {
        closeInitiation(true);
    } else {
        setInitiationStep(initiationStepIndex + 1);
    }
}

function anyPageOverlayOpen() {
    return !!document.querySelector(".overlay.open");
}

// Opens by itself once per page life for a user who never finished or skipped it, and waits for
// a later push while another overlay is open.
function maybeShowInitiation() {
    if (initiationAutoPrompted || initiationSeen || storageGet(INITIATION_STORAGE_KEY) === "1" || anyPageOverlayOpen())
        return;
    initiationAutoPrompted = true;
    requestAnimationFrame(function () { openInitiation(); });
}

// ---- placement -----------------------------------------------------------------------------

function moveInitiationHighlightAway() {
    var highlight = byId("initiationHighlight");
    if (!highlight)
        return;
    highlight.style.setProperty("--init-hi-x", "-9999px");
    highlight.style.setProperty("--init-hi-y", "-9999px");
    highlight.style.setProperty("--init-hi-w", "0px");
    highlight.style.setProperty("--init-hi-h", "0px");
}

// Where the box, its pointer and the outline go for a target rectangle (null: none) in a window
// of the given size. Pure, so the placement rules can be checked on their own.
function initiationPlacement(rect, width, height, pad) {
    var box = INITIATION_BOX_WIDTH, boxHeight = INITIATION_BOX_HEIGHT, margin = INITIATION_MARGIN;
    var maxX = Math.max(margin, width - box - margin);
    var maxY = Math.max(margin, height - boxHeight - margin);
    if (!rect || !(rect.width > 0) || !(rect.height > 0)) {
        return {
            x: clampNumber(Math.round((width - box) / 2), margin, maxX),
            y: clampNumber(Math.round((height - boxHeight) / 2), margin, maxY),
            arrowX: box / 2,
            arrowY: INITIATION_ARROW_TOP,
            highlight: null,
        };
    }
    var centreX = rect.left + rect.width / 2;
    var centreY = rect.top + rect.height / 2;
    var above = centreY > height * 0.54;
    var x = clampNumber(Math.round(centreX - box / 2), margin, maxX);
    var y = above ? Math.max(margin, rect.top - boxHeight - INITIATION_GAP) : Math.min(height - boxHeight - margin, rect.bottom + INITIATION_GAP);
    var left = Math.round(Math.max(0, rect.left - pad));
    var top = Math.round(Math.max(0, rect.top - pad));
    return {
        x: x,
        y: Math.round(y),
        arrowX: Math.round(clampNumber(centreX - x, INITIATION_ARROW_INSET, box - INITIATION_ARROW_INSET)),
        arrowY: above ? INITIATION_ARROW_BOTTOM : INITIATION_ARROW_TOP,
        highlight: { x: left, y: top, w: Math.round(rect.right + pad) - left, h: Math.round(rect.bottom + pad) - top },
    };
}

function positionInitiation() {
    if (!isInitiationOpen())
        return;
    var modal = document.querySelector("#initiationOverlay .initiation-modal");
    var highlight = byId("initiationHighlight");
    moveInitiationHighlightAway();
    var step = INITIATION_STEPS[initiationStepIndex];
    var target = step.target ? document.querySelector(step.target) : null;
    var pad = step.action === "load-remnant" ? 7 : 10;
    var place = initiationPlacement(target ? target.getBoundingClientRect() : null, window.innerWidth || LAYOUT_WIDTH, window.innerHeight || LAYOUT_HEIGHT, pad);
    if (modal) {
        modal.style.setProperty("--init-x", place.x + "px");
        modal.style.setProperty("--init-y", place.y + "px");
        modal.style.setProperty("--init-arrow-x", place.arrowX + "px");
        modal.style.setProperty("--init-arrow-y", place.arrowY + "px");
        setClass(modal, "pointing-down", place.arrowY === INITIATION_ARROW_BOTTOM);
    }
    if (highlight && place.highlight) {
        highlight.style.setProperty("--init-hi-x", place.highlight.x + "px");
        highlight.style.setProperty("--init-hi-y", place.highlight.y + "px");
        highlight.style.setProperty("--init-hi-w", place.highlight.w + "px");
        highlight.style.setProperty("--init-hi-h", place.highlight.h + "px");
    }
}

function scheduleInitiationPosition() {
    if (initiationPositionFrame || !isInitiationOpen())
        return;
    initiationPositionFrame = requestAnimationFrame(function () {
        initiationPositionFrame = 0;
        positionInitiation();
    });
}

registerPrimaryPointerAction("#initiationSkipBtn", function () { skipInitiation(); });
registerPrimaryPointerAction("#initiationNextBtn", function () { nextInitiationStep(); });

function attachInitiationListeners() {
    window.addEventListener("resize", scheduleInitiationPosition);
    // The archive slides in and its list scrolls: the mini waveform moves under the outline.
    var modal = byId("archiveModal");
    if (modal)
        modal.addEventListener("transitionend", function (event) {
            if (event.target === modal)
                scheduleInitiationPosition();
        });
    var body = byId("modalBody");
    if (body)
        body.addEventListener("scroll", scheduleInitiationPosition, { passive: true });
}
