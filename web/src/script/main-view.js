// The main view: Keeper, Fragment header, waveform, engine cells, locks and mix.

function byId(id) {
    return document.getElementById(id);
}

function setClass(element, name, on) {
    if (element)
        element.classList.toggle(name, !!on);
}

// Pushes repeat the same state many times a second: a write of the same text or flag would
// still replace the node or touch the attribute, and the next frame would restyle for it.
function setText(element, text) {
    if (element && element.textContent !== text)
        element.textContent = text;
}

function setDisabled(element, disabled) {
    if (element && element.disabled !== !!disabled)
        element.disabled = !!disabled;
}

function applyFragmentTag() {
    var tag = byId("fragTag");
    if (!tag)
        return;
    var live = !!cur && !hostBypassed;
    setText(tag, hostBypassed ? "BYPASSED" : cur ? (deltaMode ? "DELTA" : "ACTIVE") : "NONE");
    setClass(tag, "delta", live && deltaMode);
    setClass(tag, "active", live && !deltaMode);
}

// The title's text always goes in as text: a Remnant's name is outside data.
function setMainFragmentTitle(text, editable) {
    var title = byId("fragmentTitle");
    if (!title)
        return;
    var mark = editable ? "1" : "0";
    if (title.dataset.editable !== mark) {
        title.dataset.editable = mark;
        if (editable)
            title.setAttribute("tabindex", "0");
        else if (!mainTitleEditing)
            title.removeAttribute("tabindex");
    }
    if (!mainTitleEditing && title.textContent !== text)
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
    setClass(byId("engineLockStrip"), "open", engineLockStripOpen);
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
    setText(byId("globalMixValue"), max < 100 ? value + "/" + max + "%" : value + "%");
    setCachedStyle(byId("globalMixFill"), "transform", "scaleX(" + (value / 100).toFixed(3) + ")");
    setCachedStyle(byId("globalMixCeiling"), "left", max + "%");
    var slider = byId("globalMixSlider");
    if (slider) {
        if (slider.getAttribute("aria-valuemax") !== String(max))
            slider.setAttribute("aria-valuemax", String(max));
        if (!globalMixDragging && slider.value !== String(value))
            slider.value = String(value);
    }
}

function syncMorphUi() {
    var button = byId("morphBtn");
    var available = selectedRemnantIndex >= 0;
    setClass(button, "visible", available);
    setClass(button, "active", available && morphMode);
    setDisabled(button, !available);
}

// Body classes of the Keeper state.
function applyKeeperStateClasses(lower) {
    setClass(document.body, "fracturing-state", lower === "fracturing");
    setClass(document.body, "deciding-state", lower === "deciding");
}

function keeperLookForState(lower) {
    return { liminal: "liminal", fracturing: "fracturing-bg", deciding: "deciding-bg" }[lower] || "";
}


// ---- editing the title ------------------------------------------------------------------------

var MAX_REMNANT_NAME = 64;
// The Remnant being renamed from the title: its index, its key and the name it had.
var titleEdit = null;

function collapseBlanks(text) {
    return textValue(text).replace(/\s+/g, " ");
}

function committedName(text) {
    return collapseBlanks(text).trim().slice(0, MAX_REMNANT_NAME).trim();
}

// A push may have replaced the list meanwhile; the edit belongs to the Remnant it started on.
function titleEditRemnant() {
    if (!titleEdit)
        return null;
    var remnant = remnants[titleEdit.index];
    return remnant && remnant.stableKey === titleEdit.key ? remnant : null;
}

function beginTitleEdit() {
    var title = byId("fragmentTitle");
    var remnant = remnants[selectedRemnantIndex];
    if (mainTitleEditing || !title || title.dataset.editable !== "1" || !remnant)
        return;
    titleEdit = { index: selectedRemnantIndex, key: remnant.stableKey, previous: remnant.name };
    mainTitleEditing = true;
    // Plain text only: whatever is pasted or dropped arrives without markup.
    title.contentEditable = "plaintext-only";
    title.classList.add("editing");
    title.textContent = remnant.name.trim();
    title.focus();
    var range = document.createRange();
    range.selectNodeContents(title);
    var selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
}

function onTitleInput() {
    var title = byId("fragmentTitle");
    var remnant = titleEditRemnant();
    if (!mainTitleEditing || !title || !remnant)
        return;
    remnant.name = collapseBlanks(title.textContent).slice(0, MAX_REMNANT_NAME);
    syncArchiveNameFields(titleEdit.index, remnant.name);
}

// Enter, a lost focus or Escape ends the edit exactly once: the flag is dropped before the
// element is touched, so the blur that follows an Enter finds nothing left to commit.
function endTitleEdit(cancel) {
    if (!mainTitleEditing)
        return;
    var title = byId("fragmentTitle");
    var edit = titleEdit;
    var remnant = titleEditRemnant();
    mainTitleEditing = false;
    titleEdit = null;
    if (title) {
        title.contentEditable = "false";
        title.classList.remove("editing");
    }
    if (!remnant) {
        setMainFragmentTitle("FRAGMENT", false);
        return;
    }
    var name = cancel ? edit.previous : committedName(title ? title.textContent : "");
    remnant.name = name;
    syncArchiveNameFields(edit.index, name);
    renameRemnant(edit.index, name);
    setMainFragmentTitle(name || "REMNANT", true);
    if (title && document.activeElement === title)
        title.blur();
}

function onTitleKeyDown(event) {
    if (!mainTitleEditing) {
        if (event.key === "Enter" || event.key === " ") {
            event.preventDefault();
            beginTitleEdit();
        }
        return;
    }
    if (event.key === "Enter") {
        event.preventDefault();
        endTitleEdit(false);
    } else if (event.key === "Escape") {
        event.preventDefault();
        endTitleEdit(true);
    }
}

// Pasted text is inserted by hand as plain text, whatever the clipboard also offers.
function onTitlePaste(event) {
    if (!mainTitleEditing)
        return;
    event.preventDefault();
    var data = event.clipboardData ? event.clipboardData.getData("text/plain") : "";
    document.execCommand("insertText", false, collapseBlanks(data));
}

// After an archive rename: the title follows when that Remnant is current and shown by name.
function syncActiveRemnantTitleName(index) {
    var title = byId("fragmentTitle");
    var remnant = remnants[index];
    if (!title || index !== selectedRemnantIndex || !remnant || mainTitleEditing || title.textContent === "FLOWING")
        return;
    setMainFragmentTitle(remnant.name.trim() || "REMNANT", true);
}

// ---- fate marks -------------------------------------------------------------------------------

var FATE_MARKS = {
    MERGED: { glyph: "⧉", cls: "merged" },
    MORPHED: { glyph: "∞", cls: "morphed" },
    SCARRED: { glyph: "⌁", cls: "scarred" },
    EXTINCT: { glyph: "⌁", cls: "extinct" },
};
var shownFateMarks = null;

function fateMarksFor(remnant) {
    if (!remnant || hostBypassed)
        return [];
    var marks = [];
    if (remnant.origin === "MERGED")
        marks.push("MERGED");
    if (remnant.origin === "MORPHED")
        marks.push("MORPHED");
    if (remnant.fate === "SCARRED" || remnant.fate === "EXTINCT")
        marks.push(remnant.fate);
    return marks;
}

function syncFragmentFate() {
    var holder = byId("fragmentFate");
    if (!holder)
        return;
    var marks = fateMarksFor(selectedRemnantIndex >= 0 ? remnants[selectedRemnantIndex] : null);
    var signature = marks.join(",");
    if (signature === shownFateMarks)
        return;
    shownFateMarks = signature;
    holder.textContent = "";
    marks.forEach(function (name) {
        var dot = document.createElement("span");
        dot.className = "fate-dot";
        dot.textContent = "·";
        var mark = document.createElement("span");
        mark.className = "fate-mark " + FATE_MARKS[name].cls;
        mark.setAttribute("title", name);
        setGlyph(mark, FATE_MARKS[name].glyph);
        holder.appendChild(dot);
        holder.appendChild(mark);
    });
}

// ---- the pointer dispatcher -------------------------------------------------------------------
// The main buttons act on pointer-down. One press raises a pointer-down and then a mouse-down
// (and a click): whichever comes first acts, and the others within 260 ms are swallowed, so a
// press never acts twice.

var PRIMARY_POINTER_SWALLOW_MS = 260;
var ARCHIVE_EDIT_GUARD_MS = 550;
// Entries {selector, run(element, event)}, looked up in order; "early" entries are looked up
// before text fields are excluded (an archive row's star and delete button sit in its name row).
var primaryPointerActions = [];
var earlyPrimaryPointerActions = [];

// Other modules add their controls here (the archive, the dialogs, the settings menu).
function registerPrimaryPointerAction(selector, run, early) {
    (early ? earlyPrimaryPointerActions : primaryPointerActions).push({ selector: selector, run: run });
}

function isPrimaryButton(event) {
    return event.button === undefined || event.button === 0;
}

function swallowEvent(event) {
    event.preventDefault();
    event.stopPropagation();
    event.stopImmediatePropagation();
}

function findPointerAction(target, list) {
    var best = null;
    list.forEach(function (entry) {
        var element = target.closest(entry.selector);
        // The nearest control wins: the one that contains none of the others found.
        if (element && (!best || best.element.contains(element)))
            best = { element: element, run: entry.run };
    });
    return best;
}

function resolvePrimaryPointerAction(target) {
    if (!(target instanceof Element))
        return null;
    var early = findPointerAction(target, earlyPrimaryPointerActions);
    if (early)
        return early;
    if (target.closest("input, select, textarea"))
        return null;
    return findPointerAction(target, primaryPointerActions);
}

function handlePrimaryPointerAction(event) {
    var now = performance.now();
    if (now < primaryPointerActionUntil) {
        if (event.type !== "pointerdown")
            swallowEvent(event);
        return;
    }
    var match = resolvePrimaryPointerAction(event.target);
    if (!match || match.element.disabled || match.element.classList.contains("disabled"))
        return;
    if (!isPrimaryButton(event))
        return;
    swallowEvent(event);
    primaryPointerActionUntil = now + PRIMARY_POINTER_SWALLOW_MS;
    var overlay = byId("overlay");
    if (overlay && overlay.contains(match.element))
        archiveInteractionUntil = now + ARCHIVE_EDIT_GUARD_MS;
    match.run(match.element, event);
}

function swallowClickAfterPointerAction(event) {
    if (performance.now() < primaryPointerActionUntil)
        swallowEvent(event);
}

registerPrimaryPointerAction("#fractureBtn", function () { doFracture(); });
registerPrimaryPointerAction("#offerBtn", function () { doOffer(); });
registerPrimaryPointerAction("#morphBtn", function () { toggleMorphMode(); });
registerPrimaryPointerAction("#fragTag", function () { toggleDeltaMode(); });
registerPrimaryPointerAction("#engineLockHubBtn", function () { toggleEngineLockStrip(); });
registerPrimaryPointerAction("#mutePersistBtn", function () { toggleMutePersistence(); });
registerPrimaryPointerAction("#orderLockBtn", function () { toggleOrderLock(); });
registerPrimaryPointerAction("#engineOrderResetBtn", function () { resetEngineOrder(); });
// The archive module opens its overlay; a later registration for the same control replaces this.
registerPrimaryPointerAction("#archiveBtn", function () {
    if (typeof openArchive === "function")
        openArchive();
});

// ---- ritual-button hover ------------------------------------------------------------------------

function ritualHoverAllowed(button) {
    if (button.id === "offerBtn")
        return button.classList.contains("enabled");
    if (button.id === "fractureBtn")
        return !button.disabled && !button.classList.contains("fracturing");
    return true;
}

function clearRitualHover() {
    Array.prototype.forEach.call(document.querySelectorAll(".ritual-btn.ritual-hover"), function (button) {
        button.classList.remove("ritual-hover");
    });
}

function onRitualGlyphEnter(event) {
    var button = event.currentTarget.closest(".ritual-btn");
    clearRitualHover();
    if (button && ritualHoverAllowed(button))
        button.classList.add("ritual-hover");
}

// ---- reload keys ----------------------------------------------------------------------------

// Inside the editor a reload would lose the page's state and replay the last result ritual
// (the editor sends the last result with every push): the reload keys do nothing there.
function isReloadKey(event) {
    var key = event.key;
    if (key === "F5" || key === "BrowserRefresh")
        return true;
    return (event.ctrlKey || event.metaKey) && (key === "r" || key === "R");
}

function blockReloadKeys(event) {
    if (kalmorNativeAvailable && isReloadKey(event)) {
        event.preventDefault();
        event.stopPropagation();
    }
}

// ---- wiring ---------------------------------------------------------------------------------

function attachMainViewListeners() {
    initGlyphs(byId("plugin"));
    setOfferSymbol("offer");
    setClass(document.body, "low-performance", lowPerformanceMode);
    document.addEventListener("click", swallowClickAfterPointerAction, true);
    window.addEventListener("keydown", blockReloadKeys, true);

    ENGINE_KEYS.forEach(function (key) {
        var cell = engineCell(key);
        if (!cell)
            return;
        cell.addEventListener("mousedown", engineMouseDown);
        cell.addEventListener("contextmenu", function (event) {
            event.preventDefault();
            toggleEngineSolo(key);
        });
    });
    document.addEventListener("mousemove", onEnginePointerMove);
    document.addEventListener("mouseup", function (event) {
        if (event.button === 0)
            finishEnginePress(event, false);
    });
    window.addEventListener("blur", function () {
        finishEnginePress(null, true);
        setGlobalMixDragging(false);
        clearRitualHover();
    });

    var tag = byId("fragTag");
    if (tag)
        tag.addEventListener("mousedown", deltaMouseDown);

    var slider = byId("globalMixSlider");
    if (slider) {
        slider.addEventListener("input", function () { setGlobalMix(slider.value); });
        slider.addEventListener("pointerdown", function () { setGlobalMixDragging(true); });
        ["pointerup", "pointercancel", "blur"].forEach(function (type) {
            slider.addEventListener(type, function () { setGlobalMixDragging(false); });
        });
    }
    // A release outside the slider still ends its gesture.
    document.addEventListener("pointerup", function () { setGlobalMixDragging(false); });

    var title = byId("fragmentTitle");
    if (title) {
        title.addEventListener("click", beginTitleEdit);
        title.addEventListener("keydown", onTitleKeyDown);
        title.addEventListener("input", onTitleInput);
        title.addEventListener("paste", onTitlePaste);
        title.addEventListener("drop", function (event) { event.preventDefault(); });
        title.addEventListener("blur", function () { endTitleEdit(false); });
    }

    Array.prototype.forEach.call(document.querySelectorAll("#plugin .ritual-glyph"), function (glyph) {
        glyph.addEventListener("pointerenter", onRitualGlyphEnter);
    });
    Array.prototype.forEach.call(document.querySelectorAll("#plugin .ritual-btn"), function (button) {
        button.addEventListener("pointerleave", function () { button.classList.remove("ritual-hover"); });
    });
    document.addEventListener("mouseleave", clearRitualHover);
    window.addEventListener("scroll", clearRitualHover, true);
}

// The grain over the window is an SVG noise shown at a faint opacity: a layer every repaint
// anywhere blends the noise through again. Drawn once, faint already, into a picture that
// stands in for it, it costs a repaint no more than any other background. Where the picture
// cannot be made (a web view that will not let a drawn SVG be read back) the noise stays.
function bakeWindowGrain() {
    var style = getComputedStyle(document.body, "::before");
    var source = /^url\("?(.*?)"?\)$/.exec(style.backgroundImage);
    var size = parseFloat(style.backgroundSize) || 160;
    var opacity = parseFloat(style.opacity);
    if (!source || !(opacity > 0))
        return;
    var image = new Image();
    image.onload = function () {
        var canvas = document.createElement("canvas");
        canvas.width = canvas.height = Math.round(size);
        var context = canvas.getContext("2d");
        context.globalAlpha = opacity;
        context.drawImage(image, 0, 0, canvas.width, canvas.height);
        try {
            document.body.style.setProperty("--window-grain", "url(" + canvas.toDataURL("image/png") + ")");
            document.body.classList.add("grain-baked");
        } catch (error) {
            // The noise stays as it was.
        }
    };
    image.src = source[1];
}

// The window's background is four soft gradients (frame.css). A web view that renders in
// software works each of them out again, pixel by pixel, under every part of the view it
// repaints: under the waveform, many times a second. Drawn once into a canvas behind the view,
// at the size it is shown in device pixels, a repaint only copies them.
var FRAME_WIDTH = 980;
var FRAME_HEIGHT = 420;
// Top layer last; each an ellipse (centre and radii in the view's pixels) fading from its colour
// to nothing at the given share of its radius.
var FRAME_GLOWS = [
    { x: 0.92, y: 0.54, rx: 0.30, ry: 0.54, colour: [240, 236, 232, 0.014], fade: 0.70 },
    { x: 0.08, y: 0.54, rx: 0.30, ry: 0.54, colour: [240, 236, 232, 0.014], fade: 0.70 },
    { x: 0.50, y: 0.48, rx: 0.46, ry: 0.60, colour: [240, 236, 232, 0.052], fade: 0.72 },
];
var FRAME_SHADES = [[0, "#0a0a0a"], [0.52, "#101010"], [1, "#090909"]];
var framePicture = { surface: null };

function drawFramePicture() {
    var surface = framePicture.surface;
    if (!surface || !(surface.scale > 0))
        return;
    var context = surface.context;
    context.setTransform(surface.scale, 0, 0, surface.scale, 0, 0);
    var shade = context.createLinearGradient(0, 0, 0, FRAME_HEIGHT);
    FRAME_SHADES.forEach(function (stop) { shade.addColorStop(stop[0], stop[1]); });
    context.fillStyle = shade;
    context.fillRect(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
    FRAME_GLOWS.forEach(function (glow) {
        var rx = glow.rx * FRAME_WIDTH;
        var ry = glow.ry * FRAME_HEIGHT;
        var cx = glow.x * FRAME_WIDTH;
        var cy = glow.y * FRAME_HEIGHT;
        var rgb = glow.colour.slice(0, 3).join(",");
        context.save();
        context.translate(cx, cy);
        context.scale(1, ry / rx);
        var gradient = context.createRadialGradient(0, 0, 0, 0, 0, rx);
        // It fades to its own colour at no opacity, as the style sheet's gradient does.
        gradient.addColorStop(0, "rgba(" + rgb + "," + glow.colour[3] + ")");
        gradient.addColorStop(glow.fade, "rgba(" + rgb + ",0)");
        context.fillStyle = gradient;
        context.fillRect(-cx, -cy * rx / ry, FRAME_WIDTH, FRAME_HEIGHT * rx / ry);
        context.restore();
    });
    surface.drawn = true;
    surface.canvas.classList.add("drawn");
    byId("plugin").classList.add("frame-drawn");
}

function initFramePicture() {
    var wrapper = byId("plugin");
    if (!wrapper || framePicture.surface)
        return;
    var canvas = document.createElement("canvas");
    canvas.className = "frame-picture";
    canvas.setAttribute("aria-hidden", "true");
    wrapper.insertBefore(canvas, wrapper.firstChild);
    framePicture.surface = createCanvasSurface(canvas, FRAME_WIDTH, FRAME_HEIGHT, 1, drawFramePicture);
    drawFramePicture();
}
