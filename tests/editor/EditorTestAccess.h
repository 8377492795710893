/*
 * Gives tests the editor's own members or their current values, so that assertions see its live
 * state. The accessors change nothing themselves, and the pointers and references they return hold
 * only while that editor lives. What is still to be pushed is read through the editor's pushes
 * object, while the native buttons come back non-const so that a test can click them.
 */
#pragma once

#include "PluginEditor.h"

/** What the editor's tests look at inside a KalmorAudioProcessorEditor: its web view, its
    push bookkeeping, its upload and its native controls. */
struct EditorTestAccess
{
    using Editor = KalmorAudioProcessorEditor;

    static KalmorWebViewComponent* getWebView (const Editor& e) noexcept { return e.webView.get(); }
    static bool isWebReady (const Editor& e) noexcept { return e.webReady; }
    static const juce::File& getPageCopy (const Editor& e) noexcept { return e.tempHtmlFile; }
    static bool isResultShowing (const Editor& e) noexcept { return e.resultShowing; }
    static int getResultCounter (const Editor& e) noexcept { return e.resultCounter; }
    static bool isStateDirty (const Editor& e) noexcept { return e.pushes.isStateDirty(); }
    static bool isFullStatePending (const Editor& e) noexcept { return e.pushes.isFullPending(); }
    static bool areRemnantsNeverSent (const Editor& e) noexcept { return e.pushes.areRemnantsNeverSent(); }
    static const VeltharUpload& upload (const Editor& e) noexcept { return e.upload; }
    static juce::TextButton& getFractureButton (Editor& e) noexcept { return e.fractureButton; }
    static juce::TextButton& getOfferButton (Editor& e) noexcept { return e.offerButton; }
    static juce::TextButton& getArchiveButton (Editor& e) noexcept { return e.archiveButton; }
    /* An index outside the array makes at() throw std::out_of_range, and a negative one becomes a
       huge size_t and throws too, so this accessor is not noexcept. */
    static juce::TextButton& getEngineButton (Editor& e, int engine) { return e.engineButtons.at (static_cast<size_t> (engine)); }
    static juce::Label& getEngineLabel (Editor& e, int engine) { return e.engineLabels.at (static_cast<size_t> (engine)); }
    static const juce::Label& getStatusLabel (const Editor& e) noexcept { return e.statusLabel; }
    static KalmorArchiveOverlay& getArchiveOverlay (Editor& e) noexcept { return e.archiveOverlay; }
};
