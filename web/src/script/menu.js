// The system menu, the update check, diagnostics and external links.

// No update server answers at this address yet: the check reports "Unavailable" until one does.
var KALMOR_SITE_URL = "https://kalmor.invalid/";
var KALMOR_DOWNLOADS_URL = KALMOR_SITE_URL + "downloads/kalmor/";
var KALMOR_LATEST_URL = KALMOR_SITE_URL + "latest.json";
var KALMOR_MANUAL_URL = KALMOR_SITE_URL + "help/kalmor-manual/";
var CURRENT_VERSION = "1.0.0";
var UPDATE_TIMEOUT_MS = 10000;
var UPDATE_TEXT_LIMIT = 280;
var UPDATE_VERSION_LIMIT = 32;
var DIAGNOSTIC_RESET_MS = 1600;
var UI_SCALE_CHOICES = [75, 100, 125, 150, 175, 200];
var MENU_VIEW_LABELS = { last: "Last", all: "All", fav: "Fav", heatmap: "Field", constellation: "Stars", engine: "Compass", lineage: "Line" };

var updateDownloadUrl = KALMOR_DOWNLOADS_URL;
var updateCheckSerial = 0;
var diagnosticStatus = "Ready";
var diagnosticResetTimer = 0;
var settingsTab = readSettingsTab();

function isWebAddress(address) {
    var lower = address.toLowerCase();
    return lower.indexOf("https://") === 0 || lower.indexOf("http://") === 0;
}

// Only web addresses leave the page, and the page itself never goes to them.
function openExternal(url) {
    var address = textValue(url).trim();
    if (!address || !isWebAddress(address) || /[\s\u0000-\u001f]/.test(address))
        return;
    if (kalmorEmit("openExternalUrl", { url: address }))
        return;
    try {
        window.open(address, "_blank", "noopener");
    } catch (err) {
        // A page without a window to open stays where it is.
    }
}

// ---- menu ---------------------------------------------------------------------------------------

function menuElement(tag, className, text) {
    var element = document.createElement(tag);
    if (className)
        element.className = className;
    if (text !== undefined)
        element.textContent = text;
    return element;
}

function menuSection(title) {
    var section = menuElement("div", "menu-section");
    section.appendChild(menuElement("div", "menu-section-title", title));
    return section;
}

function menuRow(label, value, action, options) {
    var row = menuElement("button", "menu-row" + (options && options.className ? " " + options.className : ""));
    row.type = "button";
    row.appendChild(menuElement("span", "menu-row-label", label));
    if (value !== undefined && value !== null)
        row.appendChild(menuElement("span", "menu-row-value", value));
    if (action)
        row.dataset.menuAction = action;
    if (options && options.active)
        row.classList.add("active");
    if (options && options.disabled)
        row.disabled = true;
    return row;
}

function menuGrid(columns, choices) {
    var grid = menuElement("div", "menu-grid menu-grid-" + columns);
    choices.forEach(function (c) {
        var button = menuElement("button", "menu-choice" + (c.active ? " active" : ""), c.label);
        button.type = "button";
        button.dataset.menuAction = c.action;
        button.dataset.menuValue = c.value;
        grid.appendChild(button);
    });
    return grid;
}

function onOff(flag) { return flag ? "On" : "Off"; }

function buildMenuPage(tab) {
    var page = menuElement("div", "menu-page");
    page.dataset.tab = tab;
    if (tab === "interface") {
        var scale = menuSection("Scale");
        scale.appendChild(menuGrid(3, UI_SCALE_CHOICES.map(function (p) {
            return { label: p + "%", action: "scale", value: String(p), active: p === uiScalePercent };
        })));
        scale.lastChild.id = "scaleButtons";
        page.appendChild(scale);
        var display = menuSection("Display");
        display.appendChild(menuRow("Guidance", onOff(tooltipsEnabled), "tooltips", { active: tooltipsEnabled }));
        display.appendChild(menuRow("Performance Mode", onOff(lowPerformanceMode), "lowPerformance", { active: lowPerformanceMode }));
        page.appendChild(display);
        var dates = menuSection("Date Format");
        dates.appendChild(menuGrid(3, [["ddmmyy", "DD/MM/YY"], ["mmddyy", "MM/DD/YY"], ["yymmdd", "YY/MM/DD"]].map(function (d) {
            return { label: d[1], action: "dateFormat", value: d[0], active: dateFormat === d[0] };
        })));
        page.appendChild(dates);
        var times = menuSection("Time Format");
        times.appendChild(menuGrid(2, [["24h", "24H"], ["ampm", "AM/PM"]].map(function (t) {
            return { label: t[1], action: "timeFormat", value: t[0], active: timeFormat === t[0] };
        })));
        page.appendChild(times);
    } else if (tab === "appearance") {
        var look = menuSection("Appearance");
        look.appendChild(menuRow("Soon", null, null, { disabled: true }));
        page.appendChild(look);
    } else if (tab === "archive") {
        var views = menuSection("Archive View");
        views.appendChild(menuGrid(4, ["last"].concat(ARCHIVE_TAB_VIEWS.filter(function (v) { return archiveVisibleViews[v]; })).map(function (v) {
            return { label: MENU_VIEW_LABELS[v], action: "defaultView", value: v, active: archiveDefaultView === v };
        })));
        page.appendChild(views);
        var tabs = menuSection("Archive Tabs");
        tabs.appendChild(menuGrid(4, ARCHIVE_TAB_VIEWS.map(function (v) {
            return { label: MENU_VIEW_LABELS[v], action: "visibleView", value: v, active: !!archiveVisibleViews[v] };
        })));
        page.appendChild(tabs);
        var density = menuSection("Archive Density");
        density.appendChild(menuGrid(2, [["normal", "Normal"], ["compact", "Compact"]].map(function (d) {
            return { label: d[1], action: "density", value: d[0], active: archiveDensity === d[0] };
        })));
        page.appendChild(density);
        var confirm = menuSection("Confirmation");
        confirm.appendChild(menuRow("Confirm Delete", onOff(confirmDestructiveActions), "confirmDestructive", { active: confirmDestructiveActions }));
        page.appendChild(confirm);
    } else {
        var system = menuSection("System");
        system.appendChild(menuRow("Options", null, "options", { className: "standalone-options" }));
        system.appendChild(menuRow("Check Updates", null, "checkUpdates"));
        system.appendChild(menuRow("Initiation", null, "initiation"));
        page.appendChild(system);
        var diagnostics = menuSection("Diagnostics");
        var copyRow = menuRow("Copy Diagnostic Info", diagnosticStatus, "copyDiagnostics");
        copyRow.id = "diagnosticRow";
        diagnostics.appendChild(copyRow);
        page.appendChild(diagnostics);
        var resources = menuSection("Resources");
        resources.appendChild(menuRow("User Manual", null, "manual"));
        resources.appendChild(menuRow("Website", null, "website"));
        page.appendChild(resources);
    }
    return page;
}

function buildScaleButtons() {
    syncSystemMenus();
}

function syncScaleButtons() {
    syncSystemMenus();
}

function syncSystemMenus() {
    var menu = byId("systemMenu");
    if (!menu)
        return;
    var scroll = menu.querySelector(".menu-page");
    var keep = scroll ? scroll.scrollTop : 0;
    menu.textContent = "";
    var tabs = menuElement("div", "menu-tabs");
    tabs.setAttribute("role", "tablist");
    tabs.setAttribute("aria-label", "Kalmor settings");
    SETTINGS_TABS.forEach(function (t) {
        var button = menuElement("button", "menu-tab" + (t[0] === settingsTab ? " active" : ""));
        button.type = "button";
        button.dataset.menuAction = "tab";
        button.dataset.menuValue = t[0];
        button.appendChild(menuElement("span", "menu-tab-label", t[1]));
        button.appendChild(menuElement("span", "menu-tab-mark", t[0] === settingsTab ? "-" : "+"));
        tabs.appendChild(button);
    });
    menu.appendChild(tabs);
    var page = buildMenuPage(settingsTab);
    menu.appendChild(page);
    page.scrollTop = keep;
}

function toggleSystemMenu() {
    var menu = byId("systemMenu");
    if (!menu)
        return;
    if (menu.classList.contains("open")) {
        closeSystemMenu();
        return;
    }
    settingsTab = readSettingsTab();
    syncSystemMenus();
    menu.classList.add("open");
    setClass(byId("menuBtn"), "open", true);
}

function closeSystemMenu() {
    setClass(byId("systemMenu"), "open", false);
    setClass(byId("menuBtn"), "open", false);
}

function setSettingsTab(tab) {
    if (!SETTINGS_TABS.some(function (t) { return t[0] === tab; }))
        return;
    settingsTab = tab;
    storageSet("kalmorSettingsTab", tab);
    syncSystemMenus();
}

function rerenderArchiveIfOpen() {
    if (typeof isArchiveOpen === "function" && isArchiveOpen())
        renderArchive();
}

function toggleTooltips() {
    tooltipsEnabled = !tooltipsEnabled;
    storageSet("kalmorTooltips", tooltipsEnabled ? "1" : "0");
    setClass(document.body, "tooltips-enabled", tooltipsEnabled);
    if (!tooltipsEnabled)
        hideGuidanceTooltip();
    syncSystemMenus();
}

function toggleLowPerformance() {
    lowPerformanceMode = !lowPerformanceMode;
    storageSet("kalmorLowPerformance", lowPerformanceMode ? "1" : "0");
    setClass(document.body, "low-performance", lowPerformanceMode);
    requestKeeperBodyPicture();
    if (lowPerformanceMode && typeof clearRitualHover === "function")
        clearRitualHover();
    syncSystemMenus();
}

function toggleConfirmDestructive() {
    confirmDestructiveActions = !confirmDestructiveActions;
    storageSet("kalmorConfirmDestructive", confirmDestructiveActions ? "1" : "0");
    syncSystemMenus();
}

function setDateFormat(value) {
    if (["ddmmyy", "mmddyy", "yymmdd"].indexOf(value) < 0)
        return;
    dateFormat = value;
    storageSet("kalmorDateFormat", value);
    syncSystemMenus();
    rerenderArchiveIfOpen();
}

function setTimeFormat(value) {
    if (["24h", "ampm"].indexOf(value) < 0)
        return;
    timeFormat = value;
    storageSet("kalmorTimeFormat", value);
    syncSystemMenus();
    rerenderArchiveIfOpen();
}

function setArchiveDensity(value) {
    if (["normal", "compact"].indexOf(value) < 0)
        return;
    archiveDensity = value;
    storageSet("kalmorArchiveDensity", value);
    setClass(byId("archiveModal"), "archive-compact", archiveDensity === "compact");
    syncSystemMenus();
    rerenderArchiveIfOpen();
}

function setArchiveDefaultView(value) {
    if (value !== "last" && !(ARCHIVE_TAB_VIEWS.indexOf(value) >= 0 && archiveVisibleViews[value]))
        return;
    archiveDefaultView = value;
    storageSet("kalmorArchiveDefaultView", value);
    syncSystemMenus();
}

function toggleArchiveVisibleView(view) {
    if (ARCHIVE_TAB_VIEWS.indexOf(view) < 0)
        return;
    var visible = ARCHIVE_TAB_VIEWS.filter(function (v) { return archiveVisibleViews[v]; });
    if (archiveVisibleViews[view] && visible.length <= 1)
        return;
    archiveVisibleViews[view] = !archiveVisibleViews[view];
    storageSet("kalmorArchiveVisibleViews", JSON.stringify(archiveVisibleViews));
    if (archiveDefaultView !== "last" && !archiveVisibleViews[archiveDefaultView]) {
        archiveDefaultView = "last";
        storageSet("kalmorArchiveDefaultView", "last");
    }
    if (typeof syncArchiveTabs === "function")
        syncArchiveTabs();
    syncSystemMenus();
    rerenderArchiveIfOpen();
}

// ---- update check -------------------------------------------------------------------------------

function compareVersions(a, b) {
    function parts(text) {
        return textValue(text === undefined || text === null ? "0" : text).trim().replace(/^[vV]/, "").split(".").map(function (p) {
            var n = parseInt(p, 10);
            return isFinite(n) ? n : 0;
        });
    }
    var x = parts(a);
    var y = parts(b);
    for (var i = 0; i < Math.max(x.length, y.length); ++i) {
        var d = (x[i] || 0) - (y[i] || 0);
        if (d)
            return d > 0 ? 1 : -1;
    }
    return 0;
}

function cutText(text, limit) {
    var clean = textValue(text).replace(/[\u0000-\u001f\u007f]+/g, " ").trim();
    return clean.length > limit ? clean.slice(0, limit - 1) + "\u2026" : clean;
}

// The update document comes from outside: only an absolute https link is taken, and the texts
// are shown as text, cut short.
function readUpdateDocument(doc) {
    if (!isPlainObject(doc))
        return null;
    var version = typeof doc.version === "string" ? doc.version : typeof doc.latest === "string" ? doc.latest : "";
    version = cutText(version, UPDATE_VERSION_LIMIT);
    if (!/\d/.test(version))
        return null;
    var notes = typeof doc.notes === "string" ? doc.notes : typeof doc.message === "string" ? doc.message : "";
    var url = typeof doc.url === "string" ? doc.url.trim() : "";
    var safeUrl = KALMOR_DOWNLOADS_URL;
    try {
        var parsed = new URL(url);
        if (parsed.protocol === "https:" && parsed.hostname && !/[\s\u0000-\u001f]/.test(url))
            safeUrl = parsed.href;
    } catch (err) {
        // Not an absolute address: the downloads page stands in.
    }
    return { version: version, notes: cutText(notes, UPDATE_TEXT_LIMIT), url: safeUrl };
}

function showUpdateDialog(state, text, tone, showDownload) {
    var overlay = byId("updateOverlay");
    var box = overlay && overlay.querySelector(".update-box");
    if (!box)
        return;
    box.textContent = "";
    box.appendChild(menuElement("div", "update-title", "Updates"));
    var headline = menuElement("div", "update-state" + (tone ? " " + tone : ""), state);
    headline.id = "updateState";
    box.appendChild(headline);
    var body = menuElement("div", "update-text", text);
    body.id = "updateText";
    box.appendChild(body);
    var buttons = menuElement("div", "update-buttons");
    if (showDownload) {
        var download = menuElement("button", "update-btn", "Downloads");
        download.type = "button";
        download.id = "updateDownloadBtn";
        buttons.appendChild(download);
    }
    var ok = menuElement("button", "update-btn", "OK");
    ok.type = "button";
    ok.id = "updateOkBtn";
    buttons.appendChild(ok);
    box.appendChild(buttons);
    overlay.classList.add("open");
    overlay.setAttribute("aria-hidden", "false");
}

function closeUpdateDialog() {
    var overlay = byId("updateOverlay");
    if (overlay) {
        overlay.classList.remove("open");
        overlay.setAttribute("aria-hidden", "true");
    }
}

function showUpdateFailure() {
    updateDownloadUrl = KALMOR_DOWNLOADS_URL;
    showUpdateDialog("Unavailable", "Kalmor could not check for updates. Check the website or try again later.", "failed", true);
}

function checkForUpdates() {
    closeSystemMenu();
    var serial = ++updateCheckSerial;
    showUpdateDialog("Checking", "The Keeper is searching for a newer Kalmor build.", "", false);
    var controller = typeof AbortController === "function" ? new AbortController() : null;
    var timer = setTimeout(function () {
        if (controller)
            controller.abort();
        if (serial === updateCheckSerial)
            showUpdateFailure();
        serial = -1;
    }, UPDATE_TIMEOUT_MS);
    var request;
    try {
        request = fetch(KALMOR_LATEST_URL, { cache: "no-store", signal: controller ? controller.signal : undefined, credentials: "omit" });
    } catch (err) {
        request = Promise.reject(err);
    }
    request.then(function (response) {
        if (!response.ok)
            throw new Error("status " + response.status);
        return response.json();
    }).then(function (doc) {
        if (serial !== updateCheckSerial)
            return;
        clearTimeout(timer);
        var update = readUpdateDocument(doc);
        if (!update) {
            showUpdateFailure();
            return;
        }
        updateDownloadUrl = update.url;
        if (compareVersions(update.version, CURRENT_VERSION) > 0)
            showUpdateDialog("Update Found", "Installed: v" + CURRENT_VERSION + ". Available: v" + update.version + "." + (update.notes ? " " + update.notes : ""), "found", true);
        else
            showUpdateDialog("Up To Date", "Kalmor v" + CURRENT_VERSION + " is the latest available version.", "", false);
    }).catch(function () {
        if (serial !== updateCheckSerial)
            return;
        clearTimeout(timer);
        showUpdateFailure();
    });
}

// ---- diagnostics --------------------------------------------------------------------------------

function diagnosticReportText() {
    var d = {};
    try {
        d = window.kalmorDiagnostics() || {};
    } catch (err) {
        d = {};
    }
    function value(v) { return v === undefined || v === null || v === "" ? "unknown" : String(v); }
    function rect(r) { return r ? JSON.stringify(r) : "null"; }
    return [
        "KALMOR DIAGNOSTIC INFO",
        "Version: " + CURRENT_VERSION,
        "Native WebView: " + (d.native ? "Yes" : "No"),
        "Platform: " + value(d.platform),
        "Renderer: " + value(d.renderer),
        "User Agent: " + value(d.userAgent),
        "Viewport: " + (d.viewport ? d.viewport.width + "x" + d.viewport.height : "unknown"),
        "UI Scale: " + value(d.uiScale),
        "Archive Auto Nudge: " + value(d.archiveAutoNudge),
        "Archive Compat Nudge: " + value(d.archiveCompatNudge),
        "Archive Nudge Dataset: " + (d.archiveNudgeDataset || "0"),
        "Archive Rect: " + rect(d.archiveRect),
        "Right Rect: " + rect(d.rightRect),
        "Keeper Rect: " + rect(d.keeperRect),
        "Low Performance: " + onOff(lowPerformanceMode),
        "Guidance: " + onOff(tooltipsEnabled),
        "Date Format: " + dateFormat,
        "Time Format: " + timeFormat,
    ].join("\n");
}

function copyWithTextArea(text) {
    var area = document.createElement("textarea");
    area.value = text;
    area.readOnly = true;
    area.style.position = "fixed";
    area.style.left = "-10000px";
    area.style.top = "0";
    document.body.appendChild(area);
    var copied = false;
    try {
        area.select();
        copied = document.execCommand("copy") === true;
    } catch (err) {
        copied = false;
    }
    area.remove();
    return copied;
}

function setDiagnosticStatus(text) {
    diagnosticStatus = text;
    var value = document.querySelector("#diagnosticRow .menu-row-value");
    if (value)
        value.textContent = text;
}

function copyDiagnosticInfo() {
    var text = diagnosticReportText();
    function finish(copied) {
        var shown = copied ? "Copied" : "Failed";
        setDiagnosticStatus(shown);
        clearTimeout(diagnosticResetTimer);
        diagnosticResetTimer = setTimeout(function () {
            if (diagnosticStatus === shown)
                setDiagnosticStatus("Ready");
        }, DIAGNOSTIC_RESET_MS);
    }
    var clipboard = navigator.clipboard;
    if (clipboard && typeof clipboard.writeText === "function") {
        var attempt;
        try {
            attempt = Promise.resolve(clipboard.writeText(text));
        } catch (err) {
            attempt = Promise.reject(err);
        }
        return attempt.then(function () { finish(true); }, function () { finish(copyWithTextArea(text)); });
    }
    finish(copyWithTextArea(text));
    return Promise.resolve();
}

// ---- presses ------------------------------------------------------------------------------------

function runMenuAction(element, event) {
    var value = element.dataset.menuValue;
    switch (element.dataset.menuAction) {
    case "tab": setSettingsTab(value); break;
    case "scale": setUiScale(parseInt(value, 10)); break;
    case "tooltips": toggleTooltips(); break;
    case "lowPerformance": toggleLowPerformance(); break;
    case "dateFormat": setDateFormat(value); break;
    case "timeFormat": setTimeFormat(value); break;
    case "defaultView": setArchiveDefaultView(value); break;
    case "visibleView": toggleArchiveVisibleView(value); break;
    case "density": setArchiveDensity(value); break;
    case "confirmDestructive": toggleConfirmDestructive(); break;
    case "options": openStandaloneOptions(event); break;
    case "checkUpdates": checkForUpdates(); break;
    case "initiation": openInitiation(event); break;
    case "copyDiagnostics": copyDiagnosticInfo(); break;
    case "manual": openExternal(KALMOR_MANUAL_URL); break;
    case "website": openExternal(KALMOR_SITE_URL); break;
    }
}

registerPrimaryPointerAction("#menuBtn", function () { toggleSystemMenu(); });
registerPrimaryPointerAction("#systemMenu [data-menu-action]", runMenuAction);
registerPrimaryPointerAction("#updateDownloadBtn", function () {
    closeUpdateDialog();
    openExternal(updateDownloadUrl || KALMOR_SITE_URL);
});
registerPrimaryPointerAction("#updateOkBtn", function () { closeUpdateDialog(); });

// A press anywhere outside the menu and its button closes it.
document.addEventListener("pointerdown", function (event) {
    var target = event.target instanceof Element ? event.target : null;
    if (target && (target.closest("#systemMenu") || target.closest("#menuBtn")))
        return;
    closeSystemMenu();
}, true);
