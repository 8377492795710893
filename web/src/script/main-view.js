// The main view: Keeper, Fragment header, waveform, engine cells, locks and mix.

function byId(id) {
    return document.getElementById(id);
}

function setClass(element, name, on) {
    if (element)
        element.classList.toggle(name, !!on);
}

// The engine with the largest value under the given mutes; ties go to the earlier engine.
function fragmentDominantEngine(fragment, muted) {
    if (!fragment)
        return { key: "none", value: 0 };
    var mutes = muted || allUnmuted();
    var best = "none";
    var bestValue = 0;
    ENGINE_KEYS.forEach(function (key) {
        var raw = key === "mirror" ? mirrorValueOf(fragment) : fragment[key];
        var value = mutes[key] ? 0 : (isFiniteNumber(raw) ? raw : 0);
        if (value > bestValue) {
            best = key;
            bestValue = value;
        }
    });
    return { key: best, value: bestValue };
}

function applyFragmentTag() {
    var tag = byId("fragTag");
    if (!tag)
        return;
    var live = !!cur && !hostBypassed;
    tag.textContent = hostBypassed ? "BYPASSED" : cur ? (deltaMode ? "DELTA" : "ACTIVE") : "NONE";
    setClass(tag, "delta", live && deltaMode);
    setClass(tag, "active", live && !deltaMode);
}

function setMainFragmentTitle(text, editable) {
    var title = byId("fragmentTitle");
    if (!title)
        return;
    title.dataset.editable = editable ? "1" : "0";
    if (!mainTitleEditing)
        title.textContent = text;
}

function remnantDisplayName(remnant, fallbackName) {
    var name = remnant ? remnant.name : textValue(fallbackName);
    return name.trim() || "REMNANT";
}

function showEngineLevels(fragment) {
    var levels = fragment ? fragment.levels : null;
    setLevelElement("pErosion", levels ? levels.erosion : null);
    setLevelElement("pScatter", levels ? levels.scatter : null);
    setLevelElement("pRupture", levels ? levels.rupture : null);
    setLevelElement("pVeil", levels ? levels.mirror : null);
}

var ENGINE_CELL_IDS = { erosion: "mErosion", scatter: "mScatter", rupture: "mRupture", mirror: "mMirror" };

function syncEngineCells() {
    var row = byId("fragmentProps");
    if (!row)
        return;
    var shown = Array.prototype.map.call(row.querySelectorAll(".engine-cell"), function (cell) { return cell.dataset.engine; });
    if (shown.join(",") !== engineOrder.join(","))
        engineOrder.forEach(function (key) { row.appendChild(byId(ENGINE_CELL_IDS[key])); });
    var anySolo = soloEngines.size > 0;
    ENGINE_KEYS.forEach(function (key) {
        var cell = byId(ENGINE_CELL_IDS[key]);
        setClass(cell, "muted", engineMuted[key]);
        setClass(cell, "soloed", soloEngines.has(key));
        setClass(cell, "solo-dimmed", anySolo && !soloEngines.has(key));
    });
}

function syncLockStrip() {
    setClass(byId("mutePersistBtn"), "active", mutePersistence);
    setClass(byId("orderLockBtn"), "active", orderLock);
    setClass(byId("engineOrderResetBtn"), "visible", engineOrder.join(",") !== ENGINE_KEYS.join(","));
}

function syncGlobalMixUi() {
    var value = clampNumber(Math.round(globalMix), 0, 100);
    var max = clampNumber(Math.round(globalMixCeiling), 0, 100);
    var control = byId("globalMixControl");
    setClass(control, "limited", max < 100);
    setClass(control, "extinct", max <= 0);
    var text = byId("globalMixValue");
    if (text)
        text.textContent = max < 100 ? value + "/" + max + "%" : value + "%";
    var fill = byId("globalMixFill");
    if (fill)
        fill.style.transform = "scaleX(" + (value / 100).toFixed(3) + ")";
    var ceiling = byId("globalMixCeiling");
    if (ceiling)
        ceiling.style.left = max + "%";
    var slider = byId("globalMixSlider");
    if (slider) {
        slider.setAttribute("aria-valuemax", String(max));
        if (!globalMixDragging)
            slider.value = String(value);
    }
}

function syncMorphUi() {
    var button = byId("morphBtn");
    var available = selectedRemnantIndex >= 0;
    setClass(button, "visible", available);
    setClass(button, "active", available && morphMode);
    if (button)
        button.disabled = !available;
}

// Body classes of the Keeper state.
function applyKeeperStateClasses(lower) {
    setClass(document.body, "fracturing-state", lower === "fracturing");
    setClass(document.body, "deciding-state", lower === "deciding");
}

function keeperLookForState(lower) {
    return { liminal: "liminal", fracturing: "fracturing-bg", deciding: "deciding-bg" }[lower] || "";
}

function animWave(active) {
    waveActive = !!active;
    renderWave();
}

// The result rule's own bookkeeping; the sweeps, words and Keeper looks are drawn by the ritual.
function startResultRitual(preserved) {
    kalmorResultActiveUntil = performance.now() + 1900;
    kalmorLastResultPreserved = preserved;
    if (preserved)
        kalmorWaveMutedByLost = false;
    trackArchiveStatsEvent(preserved ? "preserved" : "lost", { offerResult: true });
    playResultRitual(preserved);
    completeInitiationAction("offer-result", { preserved: preserved });
}

// ---- drawn by the Keeper panel and control modules; inert until they land ------------------

function setKeeperClass(look) {}
function setKeeperBias(bias) {}
function setOfferSymbol(form) {}
function setOfferRitualState(state) {}
function clearOfferRitualWhenHeld() {}
function syncFragmentFate() {}
function playResultRitual(preserved) {}
function finishResultVisualState() {}
function initWaveform() {}
function renderWave() {}
function waveLoop() {}
function updateKeeperCorrelationMeter(signal, dominant, energy) {}
function fragmentWaveHeight(fragment, index, count, phase, muted, maxHeight) { return 0; }
function remnantWaveDataFor(remnant, muted) {
    var heights = [];
    for (var i = 0; i < REMNANT_WAVE_BARS; i++)
        heights.push(Math.round(fragmentWaveHeight(remnant, i, REMNANT_WAVE_BARS, 0, muted, 22)));
    return heights;
}
function remeasureEngineDrag() {}
function handlePrimaryPointerAction(event) {}
function attachMainViewListeners() {}
