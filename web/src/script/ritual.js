// The ritual: the Offer button's forms, the offer ritual's body classes and holds, and the
// result ritual that plays once per Keeper decision.

var OFFER_FORMS = {
    offer: { glyph: "⟐", label: "Offer", cls: "" },
    deciding: { glyph: "◇", label: "Deciding", cls: "deciding-state" },
    preserved: { glyph: "◆", label: "Preserved", cls: "res-remnant" },
    lost: { glyph: "×", label: "Lost", cls: "res-lost" },
};
var OFFER_FORM_CLASSES = ["deciding-state", "res-remnant", "res-lost"];

var OFFER_RITUAL_HOLD = { deciding: 1200, preserved: 960, lost: 1500 };
var OFFER_RITUAL_CLASSES = ["offer-ritual", "offer-ritual-deciding", "offer-ritual-preserved", "offer-ritual-lost"];
var offerRitualState = "";
var offerRitualUntil = 0;
var offerRitualTimer = 0;

var RESULT_RITUAL_MS = 1900;
var RESULT_SWEEP_MS = 1900;
var RESULT_SWEEP_LOW_PERFORMANCE_MS = 1400;
var resultRitualGeneration = 0;
var resultSweepToken = 0;

function setOfferSymbol(form) {
    var spec = OFFER_FORMS[form] || OFFER_FORMS.offer;
    var button = byId("offerBtn");
    if (!button)
        return;
    setGlyph(byId("offerGlyph"), spec.glyph);
    var label = byId("offerLabel");
    if (label && label.textContent !== spec.label)
        label.textContent = spec.label;
    if (button.getAttribute("aria-label") !== spec.label)
        button.setAttribute("aria-label", spec.label);
    OFFER_FORM_CLASSES.forEach(function (cls) { setClass(button, cls, cls === spec.cls); });
}

// "deciding" stays until replaced (its end time only lets a later push clear it); "preserved"
// and "lost" remove themselves after their hold. A new state cancels a pending removal.
function setOfferRitualState(state) {
    var next = OFFER_RITUAL_HOLD[state] ? state : "";
    var now = performance.now();
    if (offerRitualTimer) {
        clearTimeout(offerRitualTimer);
        offerRitualTimer = 0;
    }
    if (next !== offerRitualState) {
        OFFER_RITUAL_CLASSES.forEach(function (cls) { document.body.classList.remove(cls); });
        if (next) {
            // Restart the ritual's animations when one outcome follows another directly.
            void document.body.offsetWidth;
            document.body.classList.add("offer-ritual", "offer-ritual-" + next);
        }
        offerRitualState = next;
    }
    offerRitualUntil = next ? now + OFFER_RITUAL_HOLD[next] : 0;
    if (next && next !== "deciding") {
        offerRitualTimer = setTimeout(function () {
            offerRitualTimer = 0;
            setOfferRitualState("");
        }, OFFER_RITUAL_HOLD[next]);
    }
}

function clearOfferRitualWhenHeld() {
    if (offerRitualState && performance.now() >= offerRitualUntil)
        setOfferRitualState("");
}

// ---- sweeps and words -------------------------------------------------------------------------

function clearResultSweeps() {
    ["lostSweep", "presSweep"].forEach(function (id) { setClass(byId(id), "active", false); });
}

function playResultSweep(preserved) {
    var token = ++resultSweepToken;
    clearResultSweeps();
    var sweep = byId(preserved ? "presSweep" : "lostSweep");
    if (sweep) {
        void sweep.offsetWidth;
        sweep.classList.add("active");
    }
    setTimeout(function () {
        if (token === resultSweepToken)
            clearResultSweeps();
    }, lowPerformanceMode ? RESULT_SWEEP_LOW_PERFORMANCE_MS : RESULT_SWEEP_MS);
}

// ---- the result ritual ----------------------------------------------------------------------

// Called by the state rule with a new result id. A result that arrives during another's ritual
// replaces it: the older clean-up finds itself outdated by the generation and does nothing.
function startResultRitual(preserved) {
    var now = performance.now();
    var generation = ++resultRitualGeneration;
    kalmorResultActiveUntil = now + RESULT_RITUAL_MS;
    setTimeout(function () { finishResultVisualState(generation); }, kalmorResultActiveUntil - now + 50);
    var fracture = byId("fractureBtn");
    if (fracture)
        fracture.disabled = true;
    trackArchiveStatsEvent(preserved ? "preserved" : "lost", { offerResult: true });
    kalmorLastResultPreserved = preserved;
    if (preserved)
        kalmorWaveMutedByLost = false;
    playResultRitual(preserved);
    completeInitiationAction("offer-result", { preserved: preserved });
}

function playResultRitual(preserved) {
    var offer = byId("offerBtn");
    setOfferSymbol(preserved ? "preserved" : "lost");
    setClass(offer, "enabled", false);
    setOfferRitualState(preserved ? "preserved" : "lost");
    playResultSweep(preserved);
    // Cleared first so a second result of the same kind plays its flash again.
    setKeeperClass("");
    setKeeperClass(preserved ? "preserve-bg" : "lost-bg");
}

function finishResultVisualState(generation) {
    if (generation !== undefined && generation !== resultRitualGeneration)
        return;
    if (kalmorResultActiveUntil - performance.now() > 24)
        return;
    var offer = byId("offerBtn");
    setOfferSymbol(ps === "deciding" ? "deciding" : "offer");
    setClass(offer, "enabled", ps === "liminal" && lastPushCanOffer);
    setClass(offer, "deciding-state", ps === "deciding");
    var fracture = byId("fractureBtn");
    if (fracture)
        fracture.disabled = ps === "deciding";
    resultSweepToken++;
    clearResultSweeps();
    if (!kalmorLastResultPreserved) {
        kalmorWaveMutedByLost = true;
        animWave(false);
    }
    clearOfferRitualWhenHeld();
}
