// The bridge: the page sends every user action as one "kalmorAction" event and applies the
// editor's state and meter pushes. Without the editor (an ordinary browser) it runs in mock mode:
// nothing is sent and callers simulate locally.

// Fixed once, at load: the editor's integration is either there from the start or not at all.
var kalmorNativeAvailable = !!(window.__JUCE__ && window.__JUCE__.backend);

// Only the names in the editor's action table (KALMOR_ACTIONS, copied from it at assembly) go
// out: any other would be a page fault the editor could only ignore, so it is refused here, loudly.
function kalmorEmit(action, payload) {
    if (KALMOR_ACTIONS.indexOf(action) < 0) {
        console.error("kalmorEmit: no action named " + JSON.stringify(action));
        return false;
    }
    if (!kalmorNativeAvailable)
        return false;
    var message = { action: action };
    if (isPlainObject(payload)) {
        Object.keys(payload).forEach(function (key) {
            if (key !== "action")
                message[key] = payload[key];
        });
    }
    window.__JUCE__.backend.emitEvent("kalmorAction", message);
    return true;
}

function normaliseVeltharState(pushed) {
    var state = defaultVeltharState();
    if (!isPlainObject(pushed))
        return state;
    ["loaded", "playing", "looping", "exporting", "warning", "audioOutput"].forEach(function (key) {
        if (typeof pushed[key] === "boolean")
            state[key] = pushed[key];
    });
    ["position", "length"].forEach(function (key) {
        if (isFiniteNumber(pushed[key]))
            state[key] = Math.max(0, pushed[key]);
    });
    ["name", "status"].forEach(function (key) {
        if (typeof pushed[key] === "string")
            state[key] = pushed[key];
    });
    return state;
}

function solosFromMessage(message) {
    var solos = new Set();
    if (Array.isArray(message.soloStates)) {
        ENGINE_KEYS.forEach(function (key, i) {
            if (message.soloStates[i] === true)
                solos.add(key);
        });
    } else if (Number.isInteger(message.soloIndex) && message.soloIndex >= 0 && message.soloIndex < 4) {
        solos.add(ENGINE_KEYS[message.soloIndex]);
    }
    return solos;
}

function syncMainTitle(message) {
    if (morphMode && message.morphFragmentActive === true) {
        setMainFragmentTitle("FLOWING", false);
        return;
    }
    if (selectedRemnantIndex >= 0) {
        var remnant = remnants[selectedRemnantIndex] || null;
        setMainFragmentTitle(remnantDisplayName(remnant, message.remnantName), !!remnant);
        return;
    }
    setMainFragmentTitle("FRAGMENT", false);
}

// Applies one state message. The steps run in a fixed order: later ones read what earlier ones set.
function applyKalmorState(message) {
    if (!isPlainObject(message))
        return;
    var now = performance.now();

    var result = isPlainObject(message.result) ? message.result : null;
    var resultId = result && Number.isInteger(result.id) ? result.id : 0;
    var newResult = resultId !== 0 && resultId !== kalmorLastResultId;
    var resultAnimating = newResult || now < kalmorResultActiveUntil;

    var state = typeof message.state === "string" ? message.state.toLowerCase() : "";
    ps = KEEPER_STATES.indexOf(state) >= 0 ? state : "idle";
    hostBypassed = message.hostBypassed === true;

    maybeShowInitiation();

    var index = message.currentRemnantIndex;
    selectedRemnantIndex = Number.isInteger(index) && index >= 0 ? index : -1;
    archiveSelectedRemnantIndex = selectedRemnantIndex;
    setClass(document.body, "host-bypassed", hostBypassed);
    showArchiveWarning(typeof message.archiveWarning === "string" ? message.archiveWarning : "");

    isVeltharMode = message.isVelthar === true;
    veltharState = normaliseVeltharState(message.velthar);
    syncVeltharUi();

    if (Array.isArray(message.remnants)) {
        // Every Remnant the editor sends is shown: the native reader already bounds the Archive.
        var held = remnants;
        remnants = remnantsFromPush(message.remnants);
        // The very list the page held (same array, same entries): nothing to mend or to count.
        if (remnants !== held) {
            mendMergeSelectionAfterPush();
            evaluateArchiveMilestones();
        }
    }

    var fromArchive = message.fromArchive === true;
    cur = isPlainObject(message.fragment) && message.fragment.valid === true ? normaliseFragment(message.fragment) : null;
    if (!fromArchive)
        trackArchiveStatsSeenFragment(cur, { fromArchive: false });

    nativeStereoCorrelation = isFiniteNumber(message.stereoCorrelation) ? clampNumber(message.stereoCorrelation, -1, 1) : null;

    engineMuted = mutedFrom(message.muted);
    deltaMode = message.deltaMode === true;
    setClass(document.body, "delta-mode", deltaMode && !!cur && !hostBypassed);

    livePerformanceMode = message.livePerformanceMode === true;
    liveMidiNotes = normaliseLiveList(message.liveMidiNotes, LIVE_NOTE_DEFAULTS) || liveMidiNotes;
    liveMidiCcs = normaliseLiveList(message.liveMidiCcs, LIVE_CC_DEFAULTS) || liveMidiCcs;
    saveLiveMappings();
    syncLivePerformance();

    soloEngines = solosFromMessage(message);
    if (soloEngines.size === 0)
        preSoloMuted = null;

    // Rewritten only when the mutes moved: a new waveform array would make the archive compare
    // the current row's bars again on every push.
    var current = remnants[selectedRemnantIndex];
    if (fromArchive && soloEngines.size === 0 && current && muteFlags(current.muted) !== muteFlags(engineMuted)) {
        current.muted = Object.assign({}, engineMuted);
        current.waveData = remnantWaveDataFor(current, current.muted);
    }

    engineOrder = normaliseEngineOrder(message.engineOrder);
    mutePersistence = message.mutePersistence !== false;
    orderLock = message.orderLock !== false;

    // While the slider is held the user's value stands; the ceiling applies either way.
    globalMixCeiling = percentValue(message.globalMixCeiling, 100);
    if (!globalMixDragging)
        globalMix = percentValue(message.globalMix, 100);
    globalMix = Math.min(globalMix, globalMixCeiling);

    morphMode = selectedRemnantIndex >= 0 && message.morphMode === true;
    setClass(document.body, "morph-mode", morphMode);

    setKeeperBias(isFiniteNumber(message.keeperBias) ? clampNumber(message.keeperBias, -3, 3) : 0);
    syncEngineCells();
    syncLockStrip();
    syncGlobalMixUi();
    syncMorphUi();
    updateBadge();

    var canOffer = message.canOffer !== false;
    lastPushCanOffer = canOffer;
    if (ps === "fracturing" || (ps === "liminal" && canOffer))
        kalmorWaveMutedByLost = false;
    applyKeeperStateClasses(ps);
    animWave(!!cur && !kalmorWaveMutedByLost);

    applyFragmentTag();
    syncMainTitle(message);
    syncFragmentFate();

    var fracture = byId("fractureBtn");
    if (fracture)
        fracture.disabled = ps === "deciding" || resultAnimating;
    if (!resultAnimating) {
        var offer = byId("offerBtn");
        setOfferSymbol(ps === "deciding" ? "deciding" : "offer");
        setClass(offer, "enabled", ps === "liminal" && canOffer);
        setClass(offer, "deciding-state", ps === "deciding");
        if (ps === "deciding")
            setOfferRitualState("deciding");
        else
            clearOfferRitualWhenHeld();
        setKeeperClass(keeperLookForState(ps));
    }
    setClass(fracture, "fracturing", ps === "fracturing");

    showEngineLevels(cur);
    if (cur && hostBypassed && !resultAnimating)
        setKeeperClass("");

    if (newResult) {
        kalmorLastResultId = resultId;
        startResultRitual(result.preserved === true);
    }

    if (isArchiveOpen() && !shouldDeferArchiveRender()) {
        if (archiveSignature() !== archiveRenderSignature) {
            preserveArchiveScrollOnNextRender = true;
            renderArchive();
        } else {
            refreshArchiveRowStates();
            syncMergeToolbar();
            updateSelectedJump();
        }
    }
}

window.kalmorReceiveState = applyKalmorState;

window.kalmorReceiveMeters = function (message) {
    if (!isPlainObject(message))
        return;
    nativeStereoCorrelation = isFiniteNumber(message.stereoCorrelation) ? clampNumber(message.stereoCorrelation, -1, 1) : null;
    var dominant = fragmentDominantEngine(cur, engineMuted);
    var signal = !hostBypassed && waveActive && dominant.value > 0;
    updateKeeperCorrelationMeter(signal, dominant.key, signal ? Math.min(1, dominant.value / 100) : 0);
};

// ---- mock merge and sever ------------------------------------------------------------------

function mean(values) {
    return values.reduce(function (sum, v) { return sum + v; }, 0) / values.length;
}

function kalmorMockMergeRemnants(indices) {
    if (!Array.isArray(indices))
        return false;
    var sources = [];
    for (var i = 0; i < indices.length && sources.length < 4; i++) {
        var index = indices[i];
        if (!Number.isInteger(index) || sources.indexOf(index) >= 0)
            continue;
        var candidate = remnants[index];
        if (candidate && !candidate.hiddenByMerge)
            sources.push(index);
    }
    if (sources.length < 2)
        return false;
    ensureArchiveMilestoneSnapshot();

    var parts = sources.map(function (index) { return remnants[index]; });
    var merged = Object.assign({}, parts[0], {
        name: "",
        origin: "MERGED",
        fate: "",
        hiddenByMerge: false,
        invalid: false,
        mergedSourceCount: parts.length,
        fav: false,
        stableKey: "mock-merged-" + Date.now(),
        morphSourceKey: "",
        morphSourceName: "",
        engineOrder: parts[0].engineOrder.slice(),
        muted: Object.assign({}, parts[0].muted),
    });
    ["erosion", "scatter", "rupture"].forEach(function (key) {
        merged[key] = mean(parts.map(function (r) { return r[key]; }));
    });
    merged.mirror = mean(parts.map(mirrorValueOf));
    merged.veil = merged.mirror;
    merged.maxMix = mean(parts.map(function (r) { return percentValue(r.maxMix, 100); }));
    if (parts.some(function (r) { return r.fate === "EXTINCT"; }))
        merged.fate = "EXTINCT";
    else if (parts.some(function (r) { return r.fate === "SCARRED"; }))
        merged.fate = "SCARRED";
    merged.levels = {
        erosion: levelObjectForValue(merged.erosion),
        scatter: levelObjectForValue(merged.scatter),
        rupture: levelObjectForValue(merged.rupture),
        mirror: levelObjectForValue(merged.mirror),
        veil: levelObjectForValue(merged.veil),
    };
    merged.waveData = remnantWaveDataFor(merged, merged.muted);
    parts.forEach(function (r) { r.hiddenByMerge = true; });
    merged.index = remnants.length;
    remnants.push(merged);
    evaluateArchiveMilestones();
    renderArchive();
    return true;
}

function kalmorMockSeverRemnant(index) {
    var remnant = Number.isInteger(index) ? remnants[index] : undefined;
    if (!remnant || remnant.origin !== "MERGED")
        return false;
    remnants.forEach(function (r) { r.hiddenByMerge = false; });
    remnants.splice(index, 1);
    remnants.forEach(function (r, i) { r.index = i; });
    selectedRemnantIndex = -1;
    archiveSelectedRemnantIndex = -1;
    cur = null;
    ps = "idle";
    morphMode = false;
    setClass(document.body, "morph-mode", false);
    syncMorphUi();
    renderArchive();
    return true;
}

// ---- Keeper and archive actions ------------------------------------------------------------

function doFracture() {
    if (ps === "fracturing" || ps === "deciding" || performance.now() < kalmorResultActiveUntil)
        return;
    trackArchiveStatsEvent("fractures");
    if (!kalmorEmit("fracture"))
        mockFracture();
    completeInitiationAction("fracture");
}

function doOffer() {
    var offer = byId("offerBtn");
    if (!offer || !offer.classList.contains("enabled"))
        return;
    if (!kalmorEmit("offer"))
        mockOffer();
    completeInitiationAction("offer");
}

// toggleFav, renameRemnant and deleteRemnant are the archive's edits (archive-edits.js).

// ---- loading a Remnant from the page ---------------------------------------------------------

function clearSolosWithoutRestore() {
    var soloed = ENGINE_KEYS.filter(function (key) { return soloEngines.has(key); });
    soloEngines = new Set();
    preSoloMuted = null;
    soloed.forEach(function (key) {
        kalmorEmit("setEngineSolo", { index: ENGINE_INDEX[key], soloed: false });
    });
}

function loadRemnant(index, keepArchiveOpen) {
    if (mergeMode) {
        toggleMergeSelection(index);
        return;
    }
    clearSolosWithoutRestore();
    var remnant = Number.isInteger(index) ? remnants[index] : undefined;
    if (!remnant || remnant.invalid || remnant.hiddenByMerge) {
        syncEngineCells();
        return;
    }

    selectedRemnantIndex = index;
    archiveSelectedRemnantIndex = index;
    cur = fragmentFromRemnant(remnant);
    engineOrder = remnant.engineOrder.slice();
    engineMuted = Object.assign({}, remnant.muted);
    morphMode = false;
    setClass(document.body, "morph-mode", false);
    ps = "liminal";
    applyKeeperStateClasses(ps);
    applyFragmentTag();
    showEngineLevels(cur);
    syncEngineCells();
    syncLockStrip();
    syncMorphUi();
    setMainFragmentTitle(remnantDisplayName(remnant), true);
    animWave(true);

    kalmorEmit("loadRemnant", { index: index });
    if (!keepArchiveOpen)
        closeArchive();
}

function loadRemnantFromArchiveWave(index, event) {
    if (event) {
        event.preventDefault();
        event.stopPropagation();
    }
    archiveInteractionUntil = performance.now() + 550;
    archiveSelectedRemnantIndex = index;
    refreshArchiveRowStates();
    loadRemnant(index, false);
    completeInitiationAction("load-remnant");
}

// ---- web-view marks ---------------------------------------------------------------------------

function webglRendererName() {
    var canvas = document.createElement("canvas");
    var gl = canvas.getContext("webgl") || canvas.getContext("experimental-webgl");
    var info = gl && gl.getExtension("WEBGL_debug_renderer_info");
    var name = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : "";
    return typeof name === "string" && name ? name : "unknown";
}

function applyWebViewMarks() {
    if (!kalmorNativeAvailable)
        return;
    var root = document.documentElement;
    root.classList.add("kalmor-native-webview");
    var platform = navigator.platform || navigator.userAgent || "";
    if (platform.toLowerCase().indexOf("mac") < 0)
        return;
    root.classList.add("kalmor-mac-native-webview");
    var renderer = webglRendererName();
    root.dataset.webglRenderer = renderer;
    var lower = renderer.toLowerCase();
    if (lower.indexOf("intel") >= 0 || lower.indexOf("uhd graphics 630") >= 0)
        root.classList.add("kalmor-intel-native-webview");
}
