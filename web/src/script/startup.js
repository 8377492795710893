// Start-up. Everything above only declared; from here the page comes to life, in this order.
fitUi();
window.addEventListener("resize", fitUi);
initSystemMenu();
initVeltharDropCapture();
installDropGuard();

initWaveform();
bakeWindowGrain();
initFramePicture();
buildArchiveFilterControls();
attachMainViewListeners();
attachArchiveListeners();
attachArchiveStatsListeners();
attachInitiationListeners();
attachGuidanceListeners();

applyWebViewMarks();
document.addEventListener("pointerdown", handlePrimaryPointerAction, true);
document.addEventListener("mousedown", handlePrimaryPointerAction, true);
document.addEventListener("keydown", function (event) {
    if (!isArchiveOpen())
        return;
    if (event.key === "ArrowUp")
        navigateArchiveSelection(-1, event);
    else if (event.key === "ArrowDown")
        navigateArchiveSelection(1, event);
});

document.addEventListener("contextmenu", function (event) { event.preventDefault(); });
kalmorEmit("ready");
