// The main view's direct controls: engine cells (mute, solo, drag to reorder), the lock strip and
// reset, Morph, delta and the global mix. Each changes the view model at once, redraws and sends
// its action; the next state push confirms or corrects it.

var ENGINE_DRAG_THRESHOLD = 7;
var ENGINE_CLICK_SUPPRESS_MS = 220;
var ENGINE_DRAG_COLOUR_LINGER_MS = 260;
var MIX_HELD_SEND_MS = 16;

var engineLockStripOpen = false;
var engineDragSuppressClickUntil = 0;
// A press on a cell: {key, x, y}; becomes a drag past the threshold.
var enginePress = null;
var engineDrag = null;
var engineDragColourTimer = 0;
// heldInput: the value moved while held, so the release owes the host a final notified send.
var mixQueue = { value: null, notifyHost: true, timer: 0, frame: 0, heldInput: false };

function engineCell(key) {
    return byId(ENGINE_CELL_IDS[key]);
}

function redrawEngineControls() {
    syncEngineCells();
    syncLockStrip();
    renderWave();
}

// The current Remnant's entry follows a local change, so the archive shows it as it sounds.
function currentRemnantEntry() {
    return selectedRemnantIndex >= 0 ? remnants[selectedRemnantIndex] || null : null;
}

function rerenderArchiveIfFree() {
    if (isArchiveOpen() && !shouldDeferArchiveRender())
        renderArchive();
}

// ---- mute and solo ------------------------------------------------------------------------------

function clearEngineSolo() {
    var soloed = ENGINE_KEYS.filter(function (key) { return soloEngines.has(key); });
    soloEngines = new Set();
    if (preSoloMuted)
        engineMuted = Object.assign({}, preSoloMuted);
    preSoloMuted = null;
    soloed.forEach(function (key) { kalmorEmit("setEngineSolo", { index: ENGINE_INDEX[key], soloed: false }); });
}

function toggleEngineMute(key) {
    if (!Object.prototype.hasOwnProperty.call(ENGINE_INDEX, key) || performance.now() < engineDragSuppressClickUntil)
        return;
    if (soloEngines.size > 0)
        clearEngineSolo();
    engineMuted[key] = !engineMuted[key];
    var entry = currentRemnantEntry();
    if (entry) {
        entry.muted = Object.assign({}, engineMuted);
        entry.waveData = remnantWaveDataFor(entry, entry.muted);
        rerenderArchiveIfFree();
    }
    redrawEngineControls();
    kalmorEmit("setEngineMute", { index: ENGINE_INDEX[key], muted: engineMuted[key] });
}

function applySoloMutes() {
    ENGINE_KEYS.forEach(function (key) { engineMuted[key] = !soloEngines.has(key); });
}

function toggleEngineSolo(key) {
    if (!Object.prototype.hasOwnProperty.call(ENGINE_INDEX, key))
        return;
    if (soloEngines.has(key)) {
        soloEngines.delete(key);
        kalmorEmit("setEngineSolo", { index: ENGINE_INDEX[key], soloed: false });
        if (soloEngines.size === 0 && preSoloMuted) {
            engineMuted = Object.assign({}, preSoloMuted);
            preSoloMuted = null;
        } else {
            applySoloMutes();
        }
    } else {
        if (soloEngines.size === 0 && !preSoloMuted)
            preSoloMuted = Object.assign({}, engineMuted);
        soloEngines.add(key);
        applySoloMutes();
        kalmorEmit("setEngineSolo", { index: ENGINE_INDEX[key], soloed: true });
    }
    syncEngineCells();
    renderWave();
}

// ---- order ----------------------------------------------------------------------------------

function commitEngineOrder(order, action) {
    engineOrder = normaliseEngineOrder(order);
    var entry = currentRemnantEntry();
    if (!kalmorNativeAvailable && entry)
        entry.engineOrder = engineOrder.slice();
    syncEngineCells();
    syncLockStrip();
    if (action === "resetEngineOrder")
        kalmorEmit("resetEngineOrder");
    else
        kalmorEmit("setEngineOrder", { order: engineOrderIndices(engineOrder) });
}

function resetEngineOrder() {
    commitEngineOrder(ENGINE_KEYS.slice(), "resetEngineOrder");
}

// The dragged engine leaves the drag-start order and is inserted at the target's position in it.
function reorderedEngines(startOrder, dragged, target) {
    var order = startOrder.filter(function (key) { return key !== dragged; });
    order.splice(startOrder.indexOf(target), 0, dragged);
    return order;
}

function engineMouseDown(event) {
    if (event.button !== 0)
        return;
    event.preventDefault();
    event.stopPropagation();
    var cell = event.currentTarget;
    enginePress = { key: cell.dataset.engine, x: event.clientX, y: event.clientY };
}

function measureEngineCells() {
    if (!engineDrag)
        return;
    engineDrag.rects = engineDrag.startOrder.map(function (key) {
        var rect = engineCell(key).getBoundingClientRect();
        return { key: key, left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
    });
}

// The interface scale changed under a running drag: the drop slots moved.
function remeasureEngineDrag() {
    if (engineDrag)
        requestAnimationFrame(measureEngineCells);
}

function beginEngineDrag(x, y) {
    var key = enginePress.key;
    var cell = engineCell(key);
    var row = byId("fragmentProps");
    if (engineDragColourTimer) {
        clearTimeout(engineDragColourTimer);
        engineDragColourTimer = 0;
    }
    engineDrag = { key: key, startOrder: engineOrder.slice(), rects: [], x: x, y: y, target: null, frame: 0, image: null };
    measureEngineCells();
    var cellRect = cell.getBoundingClientRect();
    var rowRect = row.getBoundingClientRect();
    var style = getComputedStyle(cell);
    row.style.setProperty("--drag-col", style.getPropertyValue("--engine-col"));
    row.style.setProperty("--drag-glow", style.getPropertyValue("--engine-glow"));
    row.style.setProperty("--drag-x", ((cellRect.left + cellRect.width / 2 - rowRect.left) / Math.max(1, rowRect.width) * 100).toFixed(1) + "%");
    row.classList.add("reordering");
    ENGINE_KEYS.forEach(function (other) {
        setClass(engineCell(other), "dragging", other === key);
        setClass(engineCell(other), "order-preview", other !== key);
    });
    var image = cell.cloneNode(true);
    image.removeAttribute("id");
    Array.prototype.forEach.call(image.querySelectorAll("[id]"), function (child) { child.removeAttribute("id"); });
    image.classList.remove("dragging", "order-preview", "drag-over");
    image.classList.add("engine-drag-image");
    image.style.width = cellRect.width + "px";
    image.style.height = cellRect.height + "px";
    image.style.left = "0px";
    image.style.top = "0px";
    document.body.appendChild(image);
    engineDrag.image = image;
    engineDrag.size = { width: cellRect.width, height: cellRect.height };
    moveEngineDragImage(x, y);
}

function moveEngineDragImage(x, y) {
    var image = engineDrag.image;
    if (image)
        image.style.transform = "translate(" + (x - engineDrag.size.width / 2).toFixed(1) + "px," + (y - engineDrag.size.height / 2).toFixed(1) + "px)";
}

function engineDropTarget(x, y) {
    if (!engineDrag)
        return null;
    for (var i = 0; i < engineDrag.rects.length; i++) {
        var r = engineDrag.rects[i];
        if (r.key !== engineDrag.key && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom)
            return r.key;
    }
    return null;
}

function updateEngineDropTarget() {
    if (!engineDrag)
        return;
    engineDrag.frame = 0;
    var target = engineDropTarget(engineDrag.x, engineDrag.y);
    if (target === engineDrag.target)
        return;
    if (engineDrag.target)
        setClass(engineCell(engineDrag.target), "drag-over", false);
    engineDrag.target = target;
    if (target)
        setClass(engineCell(target), "drag-over", true);
}

function onEnginePointerMove(event) {
    if (!enginePress)
        return;
    var x = event.clientX, y = event.clientY;
    if (!engineDrag) {
        if (Math.hypot(x - enginePress.x, y - enginePress.y) <= ENGINE_DRAG_THRESHOLD)
            return;
        beginEngineDrag(x, y);
    }
    event.preventDefault();
    engineDrag.x = x;
    engineDrag.y = y;
    moveEngineDragImage(x, y);
    if (!engineDrag.frame)
        engineDrag.frame = requestAnimationFrame(updateEngineDropTarget);
}

function endEngineDragVisuals() {
    var row = byId("fragmentProps");
    ENGINE_KEYS.forEach(function (key) {
        var cell = engineCell(key);
        ["dragging", "order-preview", "drag-over"].forEach(function (cls) { setClass(cell, cls, false); });
    });
    if (engineDrag.frame)
        cancelAnimationFrame(engineDrag.frame);
    if (engineDrag.image)
        engineDrag.image.remove();
    engineDragColourTimer = setTimeout(function () {
        engineDragColourTimer = 0;
        if (engineDrag || !row)
            return;
        row.classList.remove("reordering");
        ["--drag-col", "--drag-glow", "--drag-x"].forEach(function (name) { row.style.removeProperty(name); });
    }, ENGINE_DRAG_COLOUR_LINGER_MS);
}

// Release (or, with cancelled, a lost window focus) of a press on a cell.
function finishEnginePress(event, cancelled) {
    var press = enginePress;
    var drag = engineDrag;
    if (!press)
        return;
    enginePress = null;
    if (!drag) {
        if (!cancelled)
            toggleEngineMute(press.key);
        return;
    }
    var target = null;
    if (!cancelled) {
        if (event && isFiniteNumber(event.clientX)) {
            drag.x = event.clientX;
            drag.y = event.clientY;
        }
        target = engineDropTarget(drag.x, drag.y);
    }
    endEngineDragVisuals();
    engineDrag = null;
    if (target) {
        engineDragSuppressClickUntil = performance.now() + ENGINE_CLICK_SUPPRESS_MS;
        commitEngineOrder(reorderedEngines(drag.startOrder, drag.key, target), "setEngineOrder");
    } else {
        engineOrder = drag.startOrder;
        syncEngineCells();
    }
}

// ---- locks, Morph, delta ------------------------------------------------------------------------

function toggleEngineLockStrip() {
    engineLockStripOpen = !engineLockStripOpen;
    syncLockStrip();
}

function toggleMutePersistence() {
    mutePersistence = !mutePersistence;
    syncLockStrip();
    kalmorEmit("setMutePersistence", { enabled: mutePersistence });
}

function toggleOrderLock() {
    orderLock = !orderLock;
    syncLockStrip();
    kalmorEmit("setOrderLock", { enabled: orderLock });
}

function toggleMorphMode() {
    if (selectedRemnantIndex < 0)
        return;
    morphMode = !morphMode;
    syncMorphUi();
    kalmorEmit("setMorphMode", { enabled: morphMode });
}

function toggleDeltaMode() {
    if (!cur || hostBypassed)
        return;
    deltaMode = !deltaMode;
    setClass(document.body, "delta-mode", deltaMode);
    applyFragmentTag();
    kalmorEmit("setDeltaMode", { enabled: deltaMode });
}

function deltaMouseDown(event) {
    if (event.button === 0)
        toggleDeltaMode();
}

// ---- global mix -----------------------------------------------------------------------------

function flushGlobalMixEmit(force) {
    if (mixQueue.timer) {
        clearTimeout(mixQueue.timer);
        mixQueue.timer = 0;
    }
    if (mixQueue.value === null)
        return;
    var value = mixQueue.value;
    var notifyHost = force ? true : mixQueue.notifyHost;
    mixQueue.value = null;
    mixQueue.notifyHost = true;
    kalmorEmit("setGlobalMix", { value: value, notifyHost: notifyHost });
}

// Only the latest value waits; while the slider is held at most one send per 16 ms leaves.
function queueGlobalMixEmit(value, notifyHost) {
    mixQueue.value = clampNumber(value, 0, globalMixCeiling);
    mixQueue.notifyHost = notifyHost;
    if (mixQueue.timer)
        return;
    mixQueue.timer = setTimeout(function () {
        mixQueue.timer = 0;
        flushGlobalMixEmit(false);
    }, globalMixDragging ? MIX_HELD_SEND_MS : 0);
}

function setGlobalMix(raw) {
    var number = Number(raw);
    globalMix = clampNumber(isFinite(number) ? number : 0, 0, globalMixCeiling);
    if (!globalMixDragging) {
        syncGlobalMixUi();
    } else {
        mixQueue.heldInput = true;
    }
    if (globalMixDragging && !mixQueue.frame) {
        mixQueue.frame = requestAnimationFrame(function () {
            mixQueue.frame = 0;
            syncGlobalMixUi();
        });
    }
    queueGlobalMixEmit(globalMix, !globalMixDragging);
}

function setGlobalMixDragging(held) {
    if (held === globalMixDragging)
        return;
    globalMixDragging = held;
    setClass(byId("globalMixControl"), "dragging", held);
    if (held) {
        kalmorEmit("beginGlobalMixGesture");
        return;
    }
    if (mixQueue.frame) {
        cancelAnimationFrame(mixQueue.frame);
        mixQueue.frame = 0;
    }
    syncGlobalMixUi();
    // The last throttled send may already have left without host notice: repeat it with one.
    if (mixQueue.value === null && mixQueue.heldInput)
        mixQueue.value = clampNumber(globalMix, 0, globalMixCeiling);
    mixQueue.heldInput = false;
    flushGlobalMixEmit(true);
    kalmorEmit("endGlobalMixGesture");
}
