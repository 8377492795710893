// The file player of the Velthar edition: transport, export and dropped files. Every text the
// native side sends (file name, status) goes into the panel as text only.

var VELTHAR_CHUNK_BYTES = 262144;
var VELTHAR_ENCODE_SLICE = 32768;
var VELTHAR_AUDIO_SUFFIXES = [".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg"];
var VELTHAR_NO_OUTPUT = "No audio output is open: choose one in Options";

function syncVeltharUi() {
    var loaded = veltharState.loaded === true;
    var exporting = veltharState.exporting === true;
    setClass(document.body, "velthar-mode", isVeltharMode);
    setClass(byId("veltharDrop"), "loaded", loaded);
    setText(byId("veltharName"), loaded ? (textValue(veltharState.name) || "AUDIO LOADED") : "DROP AUDIO / LOAD FILE");
    // Without an output nothing can be heard, whatever the player holds: that comes first.
    setText(byId("veltharMeta"), veltharState.audioOutput === false && !exporting ? VELTHAR_NO_OUTPUT : loaded
        ? (exporting ? "EXPORTING" : textValue(veltharState.status) || "Live input") + " / " + veltharTime(veltharState.position) + " - " + veltharTime(veltharState.length)
        : "WAV AIFF FLAC MP3");
    var idle = loaded && !exporting;
    ["veltharPlayBtn", "veltharStopBtn", "veltharLoopBtn", "veltharClearBtn", "veltharExportBtn"].forEach(function (id) {
        setDisabled(byId(id), !idle);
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
    veltharState.status = "Drop failed";
    syncVeltharUi();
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
    var name = file.name;
    veltharState.status = "Loading " + name;
    syncVeltharUi();
    var size = Math.max(0, Number(file.size) || 0);
    var chunks = Math.ceil(size / VELTHAR_CHUNK_BYTES);
    function send(index) {
        if (index >= chunks)
            return Promise.resolve();
        var start = index * VELTHAR_CHUNK_BYTES;
        return readBlobBytes(file.slice(start, Math.min(size, start + VELTHAR_CHUNK_BYTES))).then(function (buffer) {
            var data = arrayBufferToBase64(buffer);
            if (index === 0)
                kalmorEmit("veltharDropAudioStart", { name: name, chunks: chunks });
            kalmorEmit("veltharDropAudioChunk", { index: index, data: data });
            return send(index + 1);
        });
    }
    return send(0).then(function () {
        if (chunks === 0)
            kalmorEmit("veltharDropAudioStart", { name: name, chunks: 0 });
        kalmorEmit("veltharDropAudioFinish", { name: name });
        return true;
    }, function () {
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
