// Runs before anything else: inspection logs for a developer console, and the legacy check.
(function () {
    var MAX_ERRORS = 8;
    var MAX_ACTIONS = 12;

    function cutText(value, max, fallback) {
        var text = value === undefined || value === null ? "" : String(value);
        if (text === "")
            text = fallback;
        return text.length > max ? text.slice(0, max) : text;
    }

    function position(value) {
        var n = Number(value);
        return isFinite(n) ? n : 0;
    }

    var errorLog = [];
    window.__kalmorErrorLog = errorLog;

    function recordError(message, line, column) {
        errorLog.push({ message: cutText(message, 160, "Unknown error"), line: position(line), column: position(column) });
        while (errorLog.length > MAX_ERRORS)
            errorLog.shift();
    }

    // Returning true keeps the error away from the web view's own handler.
    window.onerror = function (message, source, line, column) {
        recordError(message, line, column);
        return true;
    };

    // Whatever the page's Content-Security-Policy refused goes with the script errors: the
    // page needs nothing it refuses, so each one is a fault to see.
    document.addEventListener("securitypolicyviolation", function (event) {
        recordError("Refused by the page's policy: " + event.effectiveDirective + " " + event.blockedURI, event.lineNumber, event.columnNumber);
    });

    window.addEventListener("unhandledrejection", function (event) {
        var reason = event.reason;
        var message = (reason && reason.message) || (reason && reason.name) || reason || "Unhandled rejection";
        recordError(message, 0, 0);
        event.preventDefault();
    });

    var actionLog = [];
    window.__kalmorActionLog = actionLog;
    window.__kalmorRecordAction = function (action) {
        actionLog.push({ action: cutText(action, 80, "unknown"), time: new Date().toISOString() });
        while (actionLog.length > MAX_ACTIONS)
            actionLog.shift();
    };

    var agent = navigator.userAgent || "";
    if (document.documentMode || agent.indexOf("Trident/") >= 0 || agent.indexOf("MSIE ") >= 0)
        document.documentElement.className += " kalmor-legacy-webview";
})();
