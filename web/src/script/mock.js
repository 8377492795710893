// Local simulations used when no native side is present, so the page can be tried by itself.

var mockFragmentCounter = 0;
var mockLostInARow = 0;
var MOCK_LEVELS_MS = 380;
var MOCK_SETTLE_MS = 860;
var MOCK_DECISION_MS = 2600;
var MOCK_RESULT_MS = 1800;

function randomInt0to100() {
    return Math.floor(Math.random() * 101);
}

// The mean of n draws, scaled by a drawn mix: a mix of 0 always gives 0.
function mockEngineValue(parameterCount) {
    var sum = 0;
    for (var i = 0; i < parameterCount; i++)
        sum += randomInt0to100();
    return Math.round((sum / parameterCount) * (randomInt0to100() / 100));
}

function shuffledEngineOrder() {
    var order = ENGINE_KEYS.slice();
    for (var i = order.length - 1; i > 0; i--) {
        var j = Math.floor(Math.random() * (i + 1));
        var swap = order[i];
        order[i] = order[j];
        order[j] = swap;
    }
    return order;
}

function mockFracture() {
    if (ps === "fracturing" || ps === "deciding" || performance.now() < kalmorResultActiveUntil)
        return;
    kalmorWaveMutedByLost = false;
    if (!mutePersistence)
        engineMuted = allUnmuted();
    if (!orderLock)
        engineOrder = shuffledEngineOrder();

    mockFragmentCounter++;
    ps = "fracturing";
    applyKeeperStateClasses(ps);
    setClass(byId("fractureBtn"), "fracturing", true);
    setKeeperClass("fracturing-bg");
    setClass(byId("offerBtn"), "enabled", false);

    var now = new Date();
    var mirror = mockEngineValue(3);
    var fragment = {
        id: mockFragmentCounter,
        valid: true,
        erosion: mockEngineValue(2),
        scatter: mockEngineValue(6),
        rupture: mockEngineValue(4),
        mirror: mirror,
        veil: mirror,
        date: twoDigits(now.getDate()) + "/" + twoDigits(now.getMonth() + 1) + "/" + twoDigits(now.getFullYear() % 100),
        time: twoDigits(now.getHours()) + ":" + twoDigits(now.getMinutes()) + ":" + twoDigits(now.getSeconds()),
        name: "",
        fav: false,
        engineOrder: engineOrder.slice(),
    };
    fragment.enginesAtMax = ENGINE_KEYS.filter(function (key) { return fragment[key] >= 100; }).length;
    fragment.levels = levelsFromFragmentLike(fragment);
    // A new Fragment is no Remnant: nothing is current and there is nothing to morph.
    selectedRemnantIndex = -1;
    archiveSelectedRemnantIndex = -1;
    morphMode = false;
    setClass(document.body, "morph-mode", false);
    syncMorphUi();
    setMainFragmentTitle("FRAGMENT", false);
    syncFragmentFate();
    trackArchiveStatsSeenFragment(fragment, { fromArchive: false });
    syncEngineCells();
    syncLockStrip();

    setTimeout(function () {
        cur = fragment;
        showEngineLevels(cur);
        animWave(true);
        applyFragmentTag();
    }, MOCK_LEVELS_MS);
    setTimeout(function () {
        setClass(byId("fractureBtn"), "fracturing", false);
        setKeeperClass("liminal");
        ps = "liminal";
        applyKeeperStateClasses(ps);
        setOfferSymbol("offer");
        setClass(byId("offerBtn"), "enabled", true);
    }, MOCK_SETTLE_MS);
}

function mockOffer() {
    if (ps !== "liminal" || !cur)
        return;
    var fragment = cur;
    ps = "deciding";
    applyKeeperStateClasses(ps);
    setOfferRitualState("deciding");
    var fracture = byId("fractureBtn");
    if (fracture)
        fracture.disabled = true;
    var offer = byId("offerBtn");
    setOfferSymbol("deciding");
    setClass(offer, "enabled", false);
    setKeeperClass("deciding-bg");

    setTimeout(function () {
        var preserved = mockLostInARow >= 3 || Math.random() < 0.5;
        mockLostInARow = preserved ? 0 : Math.min(3, mockLostInARow + 1);
        kalmorResultActiveUntil = performance.now() + MOCK_RESULT_MS;
        kalmorLastResultPreserved = preserved;
        trackArchiveStatsEvent(preserved ? "preserved" : "lost", { offerResult: true });
        setOfferSymbol(preserved ? "preserved" : "lost");
        if (preserved) {
            ensureArchiveMilestoneSnapshot();
            var entry = Object.assign({}, fragment, { muted: Object.assign({}, engineMuted), engineOrder: engineOrder.slice() });
            remnants.push(normaliseRemnant(entry, remnants.length));
            updateBadge();
            evaluateArchiveMilestones();
            rerenderArchiveIfFree();
        }
        setKeeperClass("");
        setKeeperClass(preserved ? "preserve-bg" : "lost-bg");
        setOfferRitualState(preserved ? "preserved" : "lost");
        playResultSweep(preserved);
        completeInitiationAction("offer-result", { preserved: preserved });
        ps = "idle";
        applyKeeperStateClasses(ps);
        setTimeout(function () {
            setKeeperClass(preserved ? "liminal" : "");
            finishMockResult();
        }, MOCK_RESULT_MS);
    }, MOCK_DECISION_MS);
}

function finishMockResult() {
    cur = null;
    animWave(false);
    deltaMode = false;
    setClass(document.body, "delta-mode", false);
    applyFragmentTag();
    showEngineLevels(null);
    setOfferSymbol("offer");
    setClass(byId("offerBtn"), "enabled", false);
    kalmorResultActiveUntil = 0;
    resultSweepToken++;
    clearResultSweeps();
    var fracture = byId("fractureBtn");
    if (fracture)
        fracture.disabled = false;
}
