// Interface scale, the settings menu's start-up, external links and the diagnostics hook.

var LAYOUT_WIDTH = 980;
var LAYOUT_HEIGHT = 420;
var archiveCalibrationFrame = 0;

function setRootVariable(name, value) {
    document.documentElement.style.setProperty(name, value);
}

function readRootVariable(name) {
    return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

// The 980 x 420 layout is zoomed as a whole to fill the window.
function fitUi() {
    var scale = Math.min(window.innerWidth / LAYOUT_WIDTH, window.innerHeight / LAYOUT_HEIGHT);
    scale = isFinite(scale) ? clampNumber(scale, 0.75, 2.0) : 1;
    setRootVariable("--ui-scale", String(scale));
    setRootVariable("--ui-zoom", scale.toFixed(4));
    setRootVariable("--archive-zoom", scale.toFixed(4));
    setRootVariable("--ui-transform-scale", "1");
    setRootVariable("--guidance-scale", (uiScalePercent / 100).toFixed(2));
    calibrateDawLayout();
}

// Some hosts' web views place the Archive button off the column's centre; measure and nudge it.
function calibrateDawLayout() {
    if (archiveCalibrationFrame)
        cancelAnimationFrame(archiveCalibrationFrame);
    archiveCalibrationFrame = requestAnimationFrame(function () {
        setRootVariable("--archive-auto-nudge", "0px");
        archiveCalibrationFrame = requestAnimationFrame(function () {
            archiveCalibrationFrame = 0;
            var column = document.querySelector(".col-right");
            var button = document.getElementById("archiveBtn");
            if (!column || !button)
                return;
            var columnRect = column.getBoundingClientRect();
            var buttonRect = button.getBoundingClientRect();
            if (!columnRect.width || !buttonRect.width)
                return;
            var scale = parseFloat(readRootVariable("--ui-scale")) || 1;
            var nudge = ((columnRect.left + columnRect.width / 2) - (buttonRect.left + buttonRect.width / 2)) / Math.max(0.75, scale);
            setRootVariable("--archive-auto-nudge", Math.abs(nudge) > 0.5 ? nudge.toFixed(2) + "px" : "0px");
            document.documentElement.dataset.archiveNudge = nudge.toFixed(2);
        });
    });
}

function setUiScale(percent) {
    uiScalePercent = normaliseUiScale(percent);
    storageSet("kalmorUiScale", String(uiScalePercent));
    syncScaleButtons();
    fitUi();
    remeasureEngineDrag();
    kalmorEmit("setUiScale", { percent: uiScalePercent });
}

// The editor opens at its default size; tell it the stored scale once the page has settled.
function initSystemMenu() {
    buildScaleButtons();
    syncSystemMenus();
    storageSet("kalmorUiScale", String(uiScalePercent));
    setTimeout(function () {
        kalmorEmit("setUiScale", { percent: uiScalePercent });
    }, 80);
}

function rectSummary(element) {
    if (!element)
        return null;
    var rect = element.getBoundingClientRect();
    return { left: rect.left, width: rect.width };
}

window.kalmorDiagnostics = function () {
    var root = document.documentElement;
    return {
        native: kalmorNativeAvailable,
        userAgent: navigator.userAgent,
        platform: navigator.platform,
        renderer: root.dataset.webglRenderer || "unknown",
        uiScale: readRootVariable("--ui-scale"),
        archiveAutoNudge: readRootVariable("--archive-auto-nudge"),
        archiveCompatNudge: readRootVariable("--archive-compat-nudge"),
        archiveNudgeDataset: root.dataset.archiveNudge || "0",
        viewport: { width: window.innerWidth, height: window.innerHeight },
        archiveRect: rectSummary(document.getElementById("archiveBtn")),
        rightRect: rectSummary(document.querySelector(".col-right")),
        keeperRect: rectSummary(document.getElementById("keeperBg")),
    };
};
