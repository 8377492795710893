// Guidance tooltips: while the setting is on, the control under the pointer explains itself. Its
// text is the control's own data-tip, always shown as text.

var GUIDANCE_WIDTH = 230;
var GUIDANCE_HEIGHT = 58;
var GUIDANCE_OFFSET = 14;
var GUIDANCE_EDGE = 8;
var GUIDANCE_LOW_TARGET = 86;
// The waveform explains itself only near its bars, not over its empty margins.
var GUIDANCE_WAVE_SLACK_X = 10;
var GUIDANCE_WAVE_SLACK_Y = 18;
var GUIDANCE_GLYPH_BUTTONS = ["fractureBtn", "offerBtn", "archiveBtn"];

var guidancePointer = null;
var guidanceFrame = 0;
var guidanceShownText = "";

function guidanceScale() {
    return clampNumber(uiScalePercent / 100, 0.75, 2);
}

function hideGuidanceTooltip() {
    var tip = byId("kalmorTooltip");
    if (!tip || !guidanceShownText)
        return;
    guidanceShownText = "";
    tip.classList.remove("visible");
    tip.setAttribute("aria-hidden", "true");
}

function insideRect(x, y, rect, slackX, slackY) {
    return x >= rect.left - slackX && x <= rect.right + slackX && y >= rect.top - slackY && y <= rect.bottom + slackY;
}

// The element that explains itself at the pointer, or null.
function guidanceTarget(x, y, fallback) {
    var under = document.elementFromPoint(x, y) || fallback;
    if (!(under instanceof Element) || under.closest("#overlay"))
        return null;
    var target = under.closest("[data-tip]");
    if (!target)
        return null;
    if (target.id === "waveArea") {
        var bars = byId("waveBars");
        if (!bars || !insideRect(x, y, bars.getBoundingClientRect(), GUIDANCE_WAVE_SLACK_X, GUIDANCE_WAVE_SLACK_Y))
            return null;
    }
    if (GUIDANCE_GLYPH_BUTTONS.indexOf(target.id) >= 0 && !under.closest(".ritual-glyph"))
        return null;
    return target;
}

// Left and top of the tooltip for a pointer at (x, y) in a window of the given size.
function guidancePlacement(x, y, width, height, scale, above) {
    var w = GUIDANCE_WIDTH * scale;
    var h = GUIDANCE_HEIGHT * scale;
    var left = Math.max(GUIDANCE_EDGE, Math.min(x + GUIDANCE_OFFSET, width - w - GUIDANCE_EDGE));
    var top = above ? Math.max(GUIDANCE_EDGE, y - h - GUIDANCE_OFFSET) : Math.min(height - h - GUIDANCE_EDGE, y + GUIDANCE_OFFSET);
    return { left: Math.round(left), top: Math.round(top) };
}

function showGuidanceTooltip(target, text, x, y) {
    var tip = byId("kalmorTooltip");
    if (!tip)
        return;
    if (text !== guidanceShownText) {
        tip.textContent = text;
        guidanceShownText = text;
    }
    var height = window.innerHeight || LAYOUT_HEIGHT;
    var above = target.id === "globalMixControl" || target.getBoundingClientRect().bottom > height - GUIDANCE_LOW_TARGET;
    var place = guidancePlacement(x, y, window.innerWidth || LAYOUT_WIDTH, height, guidanceScale(), above);
    tip.style.left = place.left + "px";
    tip.style.top = place.top + "px";
    tip.classList.add("visible");
    tip.setAttribute("aria-hidden", "false");
}

function resolveGuidanceTooltip() {
    guidanceFrame = 0;
    var pointer = guidancePointer;
    if (!tooltipsEnabled || !pointer || enginePress || engineDrag || remnantMouseState) {
        hideGuidanceTooltip();
        return;
    }
    var target = guidanceTarget(pointer.x, pointer.y, pointer.target);
    var text = target ? (target.getAttribute("data-tip") || "").trim() : "";
    if (!text)
        hideGuidanceTooltip();
    else
        showGuidanceTooltip(target, text, pointer.x, pointer.y);
}

// At most one look-up per frame, from the latest position; nothing at all while Guidance is off.
function onGuidanceMouseMove(event) {
    if (!tooltipsEnabled) {
        hideGuidanceTooltip();
        return;
    }
    guidancePointer = { x: event.clientX, y: event.clientY, target: event.target };
    if (!guidanceFrame)
        guidanceFrame = requestAnimationFrame(resolveGuidanceTooltip);
}

function attachGuidanceListeners() {
    setClass(document.body, "tooltips-enabled", tooltipsEnabled);
    document.addEventListener("mousemove", onGuidanceMouseMove, { passive: true });
    document.documentElement.addEventListener("mouseleave", function () {
        guidancePointer = null;
        hideGuidanceTooltip();
    });
}
