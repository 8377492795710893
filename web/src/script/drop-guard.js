// A file or link dropped on the page must never make the web view navigate: the interface would
// be gone, and a dropped document would run next to the bridge. The file player's own drop path
// handles its drops first (capture phase); text dragged into an editable field still lands there.

function dragCarriesFiles(dataTransfer) {
    if (!dataTransfer)
        return false;
    var types = Array.prototype.slice.call(dataTransfer.types || []);
    return types.indexOf("Files") >= 0 || (dataTransfer.files && dataTransfer.files.length > 0);
}

function dropMayLandInField(event) {
    return isEditableTarget(event.target) && !dragCarriesFiles(event.dataTransfer);
}

function guardPageDrop(event) {
    if (dropMayLandInField(event))
        return;
    var acceptedElsewhere = event.defaultPrevented;
    event.preventDefault();
    if (event.type === "dragover" && event.dataTransfer && !acceptedElsewhere)
        event.dataTransfer.dropEffect = "none";
}

function installDropGuard() {
    window.addEventListener("dragover", guardPageDrop);
    window.addEventListener("drop", guardPageDrop);
}
