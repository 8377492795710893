// The file player of the Velthar edition: transport, export and dropped files. Every text the
// native side sends (file name, status) goes into the panel as text only.

var VELTHAR_ENCODE_SLICE = 32768;
var VELTHAR_AUDIO_SUFFIXES = [".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg"];
// The native side takes no larger upload; Load File reads any size from the disk itself.
var VELTHAR_MAX_DROP_BYTES = 512 * 1024 * 1024;
var VELTHAR_IDLE_DETAIL = "WAV AIFF FLAC MP3 / drops up to 512 MiB / up to 60 min";
var VELTHAR_DROP_TOO_LARGE = "Dropped files are limited to 512 MiB: use Load File";
var VELTHAR_DROP_BUSY = "Wait: the previous drop is still loading";
var VELTHAR_DROP_EXPORTING = "Stop the export before dropping a file";
var VELTHAR_NO_OUTPUT = "No audio output is open: choose one in Options";

// Each upload carries its own id, so the native side never joins pieces of two drops; one runs
// at a time.
var veltharUploadId = 0;
var veltharUploading = false;

// The status line's text when nothing is loaded: the last thing worth saying, or the formats and
// limits.
function veltharIdleDetail() {
    var status = textValue(veltharState.status);
    return status && status !== "Live input" ? status : VELTHAR_IDLE_DETAIL;
}

// Shown at once, until the next push replaces it.
function veltharShowStatus(text, warning) {
    veltharState.status = text;
    veltharState.warning = warning === true;
    syncVeltharUi();
}

function syncVeltharUi() {
    var loaded = veltharState.loaded === true;
    var exporting = veltharState.exporting === true;
    setClass(document.body, "velthar-mode", isVeltharMode);
    setClass(byId("veltharDrop"), "loaded", loaded);
    setText(byId("veltharName"), loaded ? (textValue(veltharState.name) || "AUDIO LOADED") : "DROP AUDIO / LOAD FILE");
    var status = textValue(veltharState.status);
    // While exporting: its progress, or a warning that came meanwhile.
    var exportStatus = status.indexOf("Exporting") === 0 || veltharState.warning === true ? status : "EXPORTING";
    // Without an output nothing can be heard, whatever the player holds: that comes first.
    var noOutput = veltharState.audioOutput === false && !exporting;
    setText(byId("veltharMeta"), noOutput ? VELTHAR_NO_OUTPUT : loaded
        ? (exporting ? exportStatus : status || "Live input") + " / " + veltharTime(veltharState.position) + " - " + veltharTime(veltharState.length)
        : veltharIdleDetail());
    setClass(byId("veltharMeta"), "warning", noOutput || veltharState.warning === true);
    var idle = loaded && !exporting;
    ["veltharPlayBtn", "veltharStopBtn", "veltharLoopBtn", "veltharClearBtn", "veltharExportBtn"].forEach(function (id) {
        // Stop also ends a running export.
        setDisabled(byId(id), !(idle || (id === "veltharStopBtn" && exporting)));
    });
    var play = byId("veltharPlayBtn");
    setText(play, veltharState.playing ? "Playing" : "Play");
    setClass(play, "active", veltharState.playing === true);
    setClass(byId("veltharLoopBtn"), "active", veltharState.looping === true);
    setText(byId("veltharExportBtn"), exporting ? "Exporting" : "Export");
    if (!idle)
        setClass(byId("veltharExportWrap"), "open", false);
}

function veltharTime(seconds) {
    var whole = isFiniteNumber(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
    var rest = whole % 60;
    return Math.floor(whole / 60) + ":" + (rest < 10 ? "0" : "") + rest;
}

function veltharLoadAudio() { kalmorEmit("veltharLoadAudio"); }
function veltharPlay() { kalmorEmit("veltharPlay"); }
function veltharStop() { kalmorEmit("veltharStop"); }
function veltharClear() { kalmorEmit("veltharClear"); }

function veltharToggleLoop() {
    veltharState.looping = !veltharState.looping;
    syncVeltharUi();
    kalmorEmit("veltharLoop", { enabled: veltharState.looping });
}

function veltharToggleExport(event) {
    if (event)
        event.stopPropagation();
    var wrap = byId("veltharExportWrap");
    if (wrap)
        wrap.classList.toggle("open");
}

function veltharExport(mode) {
    setClass(byId("veltharExportWrap"), "open", false);
    kalmorEmit("veltharExport", { mode: mode === "delta" ? "delta" : "full" });
}

function openStandaloneOptions(event) {
    if (event) {
        event.preventDefault();
        event.stopPropagation();
    }
    closeSystemMenu();
    kalmorEmit("openStandaloneOptions");
}

function veltharSupportedDropFile(file) {
    var name = file && typeof file.name === "string" ? file.name.toLowerCase() : "";
    return VELTHAR_AUDIO_SUFFIXES.some(function (suffix) {
        return name.length > suffix.length && name.slice(-suffix.length) === suffix;
    });
}

function arrayBufferToBase64(bytes) {
    var view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    var parts = [];
    for (var at = 0; at < view.length; at += VELTHAR_ENCODE_SLICE)
        parts.push(String.fromCharCode.apply(null, view.subarray(at, at + VELTHAR_ENCODE_SLICE)));
    return btoa(parts.join(""));
}

function readBlobBytes(blob) {
    if (typeof blob.arrayBuffer === "function")
        return blob.arrayBuffer();
    return new Promise(function (resolve, reject) {
        var reader = new FileReader();
        reader.onload = function () { resolve(reader.result); };
        reader.onerror = function () { reject(reader.error); };
        reader.readAsArrayBuffer(blob);
    });
}

function veltharDropFailed() {
    veltharShowStatus("Drop failed", true);
}

// Each chunk is read, encoded and sent on its own, so a large file never sits in the page whole.
// The native side loads only after a finish that follows every announced chunk, so a read that
// fails half-way leaves nothing loaded.
function veltharHandleDroppedFiles(files) {
    if (!isVeltharMode || !files || !files.length)
        return Promise.resolve(false);
    var file = null;
    for (var i = 0; i < files.length && !file; ++i) {
        if (veltharSupportedDropFile(files[i]))
            file = files[i];
    }
    if (!file)
        return Promise.resolve(false);
    var size = Math.max(0, Number(file.size) || 0);
    var refusal = veltharUploading ? VELTHAR_DROP_BUSY
        : veltharState.exporting === true ? VELTHAR_DROP_EXPORTING
        : size > VELTHAR_MAX_DROP_BYTES ? VELTHAR_DROP_TOO_LARGE : "";
    if (refusal) {
        veltharShowStatus(refusal, true);
        return Promise.resolve(false);
    }
    var name = file.name;
    var id = ++veltharUploadId;
    veltharUploading = true;
    veltharShowStatus("Loading " + name, false);
    var chunks = Math.ceil(size / VELTHAR_CHUNK_BYTES);
    var started = false;
    function start() {
        if (!started)
            kalmorEmit("veltharDropAudioStart", { id: id, name: name, chunks: chunks });
        started = true;
    }
    function send(index) {
        if (index >= chunks)
            return Promise.resolve();
        var begin = index * VELTHAR_CHUNK_BYTES;
        return readBlobBytes(file.slice(begin, Math.min(size, begin + VELTHAR_CHUNK_BYTES))).then(function (buffer) {
            var data = arrayBufferToBase64(buffer);
            start();
            kalmorEmit("veltharDropAudioChunk", { id: id, index: index, data: data });
            return send(index + 1);
        });
    }
    return send(0).then(function () {
        start();
        kalmorEmit("veltharDropAudioFinish", { id: id, name: name });
        veltharUploading = false;
        return true;
    }, function () {
        // Whatever was sent is ended, so the native side lets go of it at once.
        if (started)
            kalmorEmit("veltharDropAudioFinish", { id: id, name: name });
        veltharUploading = false;
        veltharDropFailed();
        return false;
    });
}

function dragHasSupportedAudio(dataTransfer) {
    if (!dataTransfer)
        return false;
    var files = dataTransfer.files;
    if (files && files.length) {
        for (var i = 0; i < files.length; ++i) {
            if (veltharSupportedDropFile(files[i]))
                return true;
        }
        return false;
    }
    // While dragging, browsers hide file names; the drop itself decides.
    var types = Array.prototype.slice.call(dataTransfer.types || []);
    return types.indexOf("Files") >= 0;
}

function captureVeltharDrag(event) {
    if (!isVeltharMode || !dragHasSupportedAudio(event.dataTransfer))
        return;
    event.preventDefault();
    event.stopPropagation();
    if (event.type === "drop")
        veltharHandleDroppedFiles(event.dataTransfer.files);
    else if (event.dataTransfer)
        event.dataTransfer.dropEffect = "copy";
}

function initVeltharDropCapture() {
    ["dragenter", "dragover", "drop"].forEach(function (type) {
        document.addEventListener(type, captureVeltharDrag, true);
    });
}

registerPrimaryPointerAction("#veltharDrop", function () { veltharLoadAudio(); });
registerPrimaryPointerAction("#veltharPlayBtn", function () { veltharPlay(); });
registerPrimaryPointerAction("#veltharStopBtn", function () { veltharStop(); });
registerPrimaryPointerAction("#veltharClearBtn", function () { veltharClear(); });
registerPrimaryPointerAction("#veltharLoopBtn", function () { veltharToggleLoop(); });
registerPrimaryPointerAction("#veltharExportBtn", function (button, event) { veltharToggleExport(event); });
registerPrimaryPointerAction("#veltharExportWrap .velthar-export-item", function (item) { veltharExport(item.dataset.mode); });
registerPrimaryPointerAction(".standalone-options", function (row, event) { openStandaloneOptions(event); });
