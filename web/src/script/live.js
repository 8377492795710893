// Live performance mapping. The page keeps the mode off; the set-up dialog is kept whole but is
// never opened, so its operations stay consistent with what the processor reports.

var LIVE_MAPPING_ROWS = [
    { type: "note", index: 0, label: "Fracture", hint: "Generate Fragment" },
    { type: "note", index: 1, label: "Offer", hint: "Submit to Keeper" },
    { type: "note", index: 2, label: "Delta Hold", hint: "Momentary effect-only" },
    { type: "note", index: 3, label: "Morph", hint: "Toggle Morph Mode" },
    { type: "note", index: 4, label: "Mute Erosion", hint: "Toggle Engine mute" },
    { type: "note", index: 5, label: "Mute Scatter", hint: "Toggle Engine mute" },
    { type: "note", index: 6, label: "Mute Veil", hint: "Toggle Engine mute" },
    { type: "note", index: 7, label: "Mute Mirror", hint: "Toggle Engine mute" },
    { type: "note", index: 8, label: "Solo Erosion", hint: "Momentary solo" },
    { type: "note", index: 9, label: "Solo Scatter", hint: "Momentary solo" },
    { type: "note", index: 10, label: "Solo Veil", hint: "Momentary solo" },
    { type: "note", index: 11, label: "Solo Mirror", hint: "Momentary solo" },
    { type: "cc", index: 0, label: "Global Mix", hint: "CC control" },
    { type: "cc", index: 1, label: "Veil Macro", hint: "CC pressure layer" },
    { type: "cc", index: 2, label: "Mirror Macro", hint: "CC pressure layer" },
];

function openLiveSetup() {}

function closeLiveSetup() {
    var overlay = byId("liveSetupOverlay");
    if (overlay) {
        overlay.classList.remove("open");
        overlay.setAttribute("aria-hidden", "true");
    }
}

function liveElement(tag, className, text) {
    var element = document.createElement(tag);
    if (className)
        element.className = className;
    if (text !== undefined)
        element.textContent = text;
    return element;
}

function buildLiveSetupBox() {
    var box = document.querySelector("#liveSetupOverlay .live-setup-box");
    if (!box || byId("liveSetupGrid"))
        return;
    var head = liveElement("div", "live-setup-head");
    head.appendChild(liveElement("div", "live-setup-title", "Live"));
    var close = liveElement("button", "live-setup-close", "CLOSE");
    close.type = "button";
    close.id = "liveSetupClose";
    head.appendChild(close);
    box.appendChild(head);
    box.appendChild(liveElement("div", "live-setup-text", "Edit the MIDI note or CC for each action, then confirm to enable Live Performance."));
    var grid = liveElement("div", "live-setup-grid");
    grid.id = "liveSetupGrid";
    box.appendChild(grid);
    var buttons = liveElement("div", "live-setup-buttons");
    [["liveDisableBtn", "Disable", "danger"], ["liveResetBtn", "Reset", ""], ["liveConfirmBtn", "Confirm", "amber"]].forEach(function (b) {
        var button = liveElement("button", "live-setup-btn " + b[2], b[1]);
        button.type = "button";
        button.id = b[0];
        buttons.appendChild(button);
    });
    box.appendChild(buttons);
}

function renderLiveSetup() {
    buildLiveSetupBox();
    var grid = byId("liveSetupGrid");
    if (!grid)
        return;
    grid.textContent = "";
    LIVE_MAPPING_ROWS.forEach(function (row) {
        var cell = liveElement("label", "live-setup-row");
        var words = liveElement("span", "live-setup-words");
        words.appendChild(liveElement("span", "live-setup-label", row.label));
        words.appendChild(liveElement("span", "live-setup-hint", row.hint + " \u00b7 " + row.type.toUpperCase()));
        cell.appendChild(words);
        var field = document.createElement("input");
        field.type = "number";
        field.min = "0";
        field.max = "127";
        field.step = "1";
        field.dataset.liveType = row.type;
        field.dataset.liveIndex = String(row.index);
        field.value = String((row.type === "note" ? liveMidiNotes : liveMidiCcs)[row.index]);
        cell.appendChild(field);
        grid.appendChild(cell);
    });
}

function readLiveSetup() {
    var grid = byId("liveSetupGrid");
    if (!grid)
        return;
    Array.prototype.forEach.call(grid.querySelectorAll("input[data-live-type]"), function (field) {
        var n = parseInt(field.value, 10);
        var value = isFinite(n) ? Math.min(127, Math.max(0, n)) : 0;
        var list = field.dataset.liveType === "note" ? liveMidiNotes : liveMidiCcs;
        var index = parseInt(field.dataset.liveIndex, 10);
        if (index >= 0 && index < list.length)
            list[index] = value;
    });
    saveLiveMappings();
}

function confirmLivePerformance() {
    readLiveSetup();
    livePerformanceMode = true;
    syncLivePerformance();
    closeLiveSetup();
    kalmorEmit("setLiveMidiMappings", { notes: liveMidiNotes.slice(), ccs: liveMidiCcs.slice() });
    kalmorEmit("setLivePerformanceMode", { enabled: true });
}

function disableLivePerformance() {
    livePerformanceMode = false;
    setClass(document.body, "live-mode", false);
    closeLiveSetup();
    kalmorEmit("setLivePerformanceMode", { enabled: false });
}

function resetLiveMappings() {
    liveMidiNotes = LIVE_NOTE_DEFAULTS.slice();
    liveMidiCcs = LIVE_CC_DEFAULTS.slice();
    saveLiveMappings();
    renderLiveSetup();
}

renderLiveSetup();
registerPrimaryPointerAction("#liveSetupClose", function () { closeLiveSetup(); });
registerPrimaryPointerAction("#liveDisableBtn", function () { disableLivePerformance(); });
registerPrimaryPointerAction("#liveResetBtn", function () { resetLiveMappings(); });
registerPrimaryPointerAction("#liveConfirmBtn", function () { confirmLivePerformance(); });
