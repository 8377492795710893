// The editor's action dispatcher and the page's audio uploads: what each "kalmorAction"
// runs and what follows it.

#include "PluginEditor.h"

#include "editor/ActionPayload.h"
#include "editor/KalmorShellLinks.h"
#include "editor/VeltharUploadFiles.h"

namespace
{
using FollowUp = WebAction::FollowUp;
using namespace ActionPayload;

// A captureless lambda converts to the handler pointer, so each row keeps its code beside
// its name.
constexpr WebAction action (const char* name, const char* fields, FollowUp followUp, WebAction::Handler run) noexcept
{
    // The fields text names the payload keys the handler reads, separated by spaces.
    // handleWebAction() does not compare it with the payload; a key that is absent simply takes
    // the default of its reader.
    return { name, fields, followUp, run };
}

// A missing, textual or NaN index reads as 0, just like a 0 sent on purpose. Negative and large
// values pass through, so a handler that needs a range has to test it, as setEngineSolo does.
int indexOf (const juce::var& p) { return readInt (field (p, "index")); }
// Off unless the page sent a real JSON boolean: the number 1 and the text "true" both read as
// false.
bool enabledOf (const juce::var& p) { return readBool (field (p, "enabled")); }
} // namespace

// Looks up a row by its exact, case-sensitive name and returns a pointer into the table, or null
// when no row has that name. The table is static, so the pointer stays good after the call. The
// handlers capture nothing and get the editor as an argument, so one table serves every editor;
// because they are written inside a member function, they may use the editor's private members.
const WebAction* KalmorAudioProcessorEditor::findWebAction (const juce::String& name)
{
    using Editor = KalmorAudioProcessorEditor;
    using Payload = const juce::var&;

    // The names the page may send: web/assemble.mjs reads them from the rows below, one row
    // per action, each opened by a call to action() with the name as its first argument.
    static const WebAction table[] = {
        action ("ready", "", FollowUp::pushFull, [] (Editor& e, Payload)
                {
                    // The handler runs before its follow-up, so the flag is already set when
                    // pushState (true) is called for this action.
                    e.webReady = true;

                    if (e.webView != nullptr)
                    {
                        e.webView->setVisible (true);
                        e.webView->toFront (true);
                    } }),
        action ("fracture", "", FollowUp::refreshPushPartial, [] (Editor& e, Payload)
                {
                    // The parameter pulse and the action itself are separate calls, and this row
                    // needs both. The offer row is built the same way.
                    e.processor.pulseFractureParameter();
                    e.processor.fracture(); }),
        action ("offer", "", FollowUp::refreshPushPartial, [] (Editor& e, Payload)
                {
                    e.processor.pulseOfferParameter();
                    e.processor.offerFragment(); }),
        action ("archiveShuffle", "", FollowUp::refreshPushPartial, [] (Editor& e, Payload)
                {
                    // This row pulses the parameter and shuffles; pulseArchiveShuffle below does
                    // the pulse alone.
                    e.processor.pulseArchiveShuffleParameter();
                    e.processor.shuffleFromArchive(); }),
        action ("pulseArchiveShuffle", "", FollowUp::refreshPushPartial, [] (Editor& e, Payload)
                { e.processor.pulseArchiveShuffleParameter(); }),
        action ("loadRemnant", "index", FollowUp::refreshPushPartial, [] (Editor& e, Payload p)
                { e.processor.loadRemnant (indexOf (p)); }),
        action ("selectRemnant", "index", FollowUp::refreshPushPartial, [] (Editor& e, Payload p)
                { e.processor.selectRemnant (indexOf (p)); }),
        // Its push depends on whether the index named a Remnant, so the handler follows up itself.
        action ("toggleFavourite", "index", FollowUp::none, [] (Editor& e, Payload p)
                {
                    // Read under the state lock; the list only changes on this thread, so the
                    // flag still holds when it is written back.
                    const auto index = indexOf (p);
                    const auto favourite = e.processor.getRemnantFavourite (index);

                    if (favourite.has_value())
                        e.processor.setRemnantFavourite (index, ! *favourite);

                    // With FollowUp::none, handleWebAction() does nothing after the handler, so
                    // the refresh has to happen here, before the push.
                    e.refreshNativeControls();
                    // True, a full push, after a flip; false, a partial one, when the index
                    // matched nothing and no flag was written.
                    e.pushState (favourite.has_value()); }),
        // The page already shows the name it sent; the list itself goes out again only when
        // something else changes it.
        action ("renameRemnant", "index name", FollowUp::refreshPushPartial, [] (Editor& e, Payload p)
                { e.processor.renameRemnant (indexOf (p), readText (field (p, "name"))); }),
        action ("setRemnantCollection", "index collection", FollowUp::refreshPushFull, [] (Editor& e, Payload p)
                { e.processor.setRemnantCollection (indexOf (p), readText (field (p, "collection"))); }),
        action ("deleteRemnant", "index", FollowUp::refreshPushFull, [] (Editor& e, Payload p)
                { e.processor.deleteRemnant (indexOf (p)); }),
        action ("mergeRemnants", "indices", FollowUp::refreshPushFull, [] (Editor& e, Payload p)
                { e.processor.mergeRemnants (readIntList (field (p, "indices"))); }),
        action ("severRemnant", "index", FollowUp::refreshPushFull, [] (Editor& e, Payload p)
                { e.processor.severRemnant (indexOf (p)); }),
        action ("setEngineMute", "index muted", FollowUp::refreshDirty, [] (Editor& e, Payload p)
                { e.processor.setEngineMuted (indexOf (p), readBool (field (p, "muted"))); }),
        action ("setEngineSolo", "index soloed", FollowUp::refreshDirty, [] (Editor& e, Payload p)
                {
                    const auto index = indexOf (p);

                    // The engines are numbered 0 to 3, as in the default order below. Any other
                    // index is dropped before it reaches the processor, although the row's refresh
                    // still follows.
                    if (index >= 0 && index <= 3)
                        e.processor.setEngineSolo (index, readBool (field (p, "soloed"))); }),
        action ("setEngineOrder", "order", FollowUp::refreshPushFull, [] (Editor& e, Payload p)
                { e.processor.setEngineOrder (readIntList (field (p, "order"))); }),
        action ("resetEngineOrder", "", FollowUp::refreshPushFull, [] (Editor& e, Payload)
                { e.processor.setEngineOrder ({ 0, 1, 2, 3 }); }),
        action ("setMutePersistence", "enabled", FollowUp::refreshDirty, [] (Editor& e, Payload p)
                { e.processor.setMutePersistence (enabledOf (p)); }),
        action ("setOrderLock", "enabled", FollowUp::refreshDirty, [] (Editor& e, Payload p)
                { e.processor.setOrderLock (enabledOf (p)); }),
        action ("setDeltaMode", "enabled", FollowUp::refreshPushPartial, [] (Editor& e, Payload p)
                { e.processor.setDeltaMode (enabledOf (p)); }),
        action ("setMorphMode", "enabled", FollowUp::refreshPushPartial, [] (Editor& e, Payload p)
                { e.processor.setMorphMode (enabledOf (p)); }),
        action ("setGlobalMix", "value notifyHost", FollowUp::none, [] (Editor& e, Payload p)
                { e.processor.setGlobalMix (readFloat (field (p, "value")), readBool (field (p, "notifyHost"), true)); }),
        action ("beginGlobalMixGesture", "", FollowUp::none, [] (Editor& e, Payload)
                { e.processor.beginGlobalMixGesture(); }),
        action ("endGlobalMixGesture", "", FollowUp::none, [] (Editor& e, Payload)
                { e.processor.endGlobalMixGesture(); }),
        action ("setLivePerformanceMode", "enabled", FollowUp::refreshPushPartial, [] (Editor& e, Payload p)
                { e.processor.setLivePerformanceMode (enabledOf (p)); }),
        action ("setLiveMidiMappings", "notes ccs", FollowUp::refreshPushPartial, [] (Editor& e, Payload p)
                { e.processor.setLiveMidiMappings (readIntList (field (p, "notes")), readIntList (field (p, "ccs"))); }),
        action ("veltharLoadAudio", "", FollowUp::refreshPushPartial, [] (Editor& e, Payload)
                { e.chooseVeltharAudio(); }),
        action ("veltharDropAudioData", "name data", FollowUp::refreshPushPartial, [] (Editor& e, Payload p)
                { e.loadWholeUpload (readText (field (p, "name")), readText (field (p, "data"))); }),
        action ("veltharDropAudioStart", "id name chunks", FollowUp::none, [] (Editor& e, Payload p)
                {
                    // Nothing of an upload reaches the player while an export reads it.
                    if (e.processor.isVelthar() && ! e.isVeltharExporting())
                        e.showVeltharWarning (e.upload.start (readInt (field (p, "id")), readText (field (p, "name")), readInt (field (p, "chunks")))); }),
        action ("veltharDropAudioChunk", "id index data", FollowUp::none, [] (Editor& e, Payload p)
                { e.showVeltharWarning (e.upload.addChunk (readInt (field (p, "id")), indexOf (p), readText (field (p, "data")))); }),
        action ("veltharDropAudioFinish", "id", FollowUp::refreshPushPartial, [] (Editor& e, Payload p)
                { e.finishUpload (readInt (field (p, "id"))); }),
        action ("veltharPlay", "", FollowUp::refreshPushPartial, [] (Editor& e, Payload)
                { e.processor.getVeltharPlayer().play(); }),
        action ("veltharStop", "", FollowUp::refreshPushPartial, [] (Editor& e, Payload)
                {
                    // Stop ends a running export rather than the (suspended) playback.
                    if (e.isVeltharExporting())
                        e.veltharExport->stop();
                    else
                        e.processor.getVeltharPlayer().stop(); }),
        action ("veltharClear", "", FollowUp::refreshPushPartial, [] (Editor& e, Payload)
                { e.processor.getVeltharPlayer().clear(); }),
        action ("veltharLoop", "enabled", FollowUp::refreshPushPartial, [] (Editor& e, Payload p)
                { e.processor.getVeltharPlayer().setLooping (enabledOf (p)); }),
        action ("veltharExport", "mode", FollowUp::refreshPushPartial, [] (Editor& e, Payload p)
                { e.chooseVeltharExport (readText (field (p, "mode")) == "delta" ? 1 : 0); }),
        action ("setUiScale", "percent", FollowUp::refreshPushPartial, [] (Editor& e, Payload p)
                { e.setUiScale (readInt (field (p, "percent"))); }),
        action ("openStandaloneOptions", "", FollowUp::refreshPushPartial, [] (Editor&, Payload)
                { requestStandaloneOptions(); }),
        action ("openExternalUrl", "url", FollowUp::refreshPushPartial, [] (Editor&, Payload p)
                {
                    const auto url = readText (field (p, "url"));

                    // The address comes from the page, so it reaches the shell only when
                    // isOpenableAddress() accepts it; otherwise nothing is opened and no message
                    // is shown. A url that is not text arrives here as an empty string.
                    if (KalmorShellLinks::isOpenableAddress (url))
                        openInShellAsync (url); }),
    };

    // A linear search in which the first match wins, so a second row with the same name would
    // never run.
    for (const auto& entry : table)
        if (name == entry.name)
            return &entry;

    return nullptr;
}

// Handles one message from the page: finds its row, runs the handler, then carries out the row's
// follow-up. The handler must come first, so that the refresh and the push see the state it left
// behind. For deleteRemnant with index 2, the processor deletes, the native controls are refreshed
// and the full state is pushed. A payload that is not an object ends at once, with no refresh and
// no push.
void KalmorAudioProcessorEditor::handleWebAction (const juce::var& payload)
{
    // An object only: JUCE counts arrays as objects too.
    if (payload.getDynamicObject() == nullptr)
        return;

    // A name the page would not send still refreshes and pushes, as a plain action does.
    const auto* entry = findWebAction (readText (field (payload, "action")));
    const auto followUp = entry != nullptr ? entry->followUp : FollowUp::refreshPushPartial;

    if (entry != nullptr)
        entry->run (*this, payload);

    switch (followUp)
    {
        case FollowUp::none:
            // Rows with none either follow up inside their handler, as toggleFavourite does, or
            // push only when there is something to report, as upload chunks do through
            // showVeltharWarning(); the global mix rows leave it at the call to the processor.
            break;
        case FollowUp::pushFull:
            pushState (true);
            break;
        case FollowUp::refreshPushPartial:
            // The native controls are refreshed before the push here and in the next case; only
            // the argument of pushState() differs between the two.
            refreshNativeControls();
            pushState (false);
            break;
        case FollowUp::refreshPushFull:
            refreshNativeControls();
            pushState (true);
            break;
        case FollowUp::refreshDirty:
            refreshNativeControls();
            // Marks the state as changed instead of calling pushState() here. The mute, solo, mute
            // persistence and order lock rows use this.
            pushes.markDirty (false);
            break;
    }
}

//==============================================================================
// Uploads from the page: Start, Chunk..., Finish; or the whole file in one Data.

void KalmorAudioProcessorEditor::showVeltharWarning (const juce::String& text)
{
    // Empty text means there is nothing to report, which lets callers pass the result of an upload
    // step straight in without testing it. Nothing is shown either when the processor is not
    // Velthar.
    if (text.isEmpty() || ! processor.isVelthar())
        return;

    processor.getVeltharPlayer().setStatus (text, VeltharPlayer::StatusLevel::warning);
    // Pushed from here because the start and chunk rows have no follow-up of their own that would
    // send the new status to the page.
    pushState (true);
}

// Closes the upload with this id and loads the result. The upload holds bytes while the loader
// takes a file, so the bytes pass through a temporary copy that is written, loaded and deleted
// within this one call.
void KalmorAudioProcessorEditor::finishUpload (int id)
{
    juce::String status;
    const auto complete = upload.finish (id, status);
    // Shown before the result is looked at, so a status that finish() sets reaches the user
    // whether or not a complete file came back.
    showVeltharWarning (status);

    // The finish and chunk rows do not ask which edition is running, unlike the start row, so the
    // question is asked here before anything is written to disk.
    if (! complete.has_value() || ! processor.isVelthar())
        return;

    const auto file = VeltharUploadFiles::writeTemporaryFile (pageCopyFolder(), complete->extension, complete->bytes.getData(), complete->bytes.getSize());

    // writeTemporaryFile() reports failure as an empty File; stopping here keeps the loader from
    // being given an empty path.
    if (file == juce::File())
    {
        showVeltharWarning ("Drop failed: the file could not be stored for loading");
        return;
    }

    // The player shows, and the export proposes, the dropped file's own name rather than
    // the temporary copy's.
    loadVeltharAudioFile (file, juce::File::createLegalFileName (complete->name));
    // The copy goes as soon as the loader returns, so loadVeltharAudioFile() must be done with
    // this path by then; a load that carried on in the background would lose its file.
    file.deleteFile();
}

// The one-message way in: name and base64 data arrive together, so there is no id to match, no
// chunk order to keep, and the shared upload member is left untouched. From the decoded bytes on
// it follows the same steps as finishUpload(): write a temporary copy, load it, delete it.
void KalmorAudioProcessorEditor::loadWholeUpload (const juce::String& name, const juce::String& data)
{
    const auto extension = VeltharUploadFiles::acceptedExtensionOf (name);

    // An empty extension is how acceptedExtensionOf() says no to a name. These cases all end
    // without a warning.
    if (! processor.isVelthar() || extension.isEmpty() || data.isEmpty())
        return;

    juce::MemoryBlock bytes;

    // Decodes into a buffer local to this call, so whatever a failed attempt leaves in it is
    // discarded on return.
    const auto appended = VeltharUploadFiles::appendBase64 (data, bytes);

    // tooLarge is singled out only to give it a message; the next test then stops for every result
    // but appended, this one included.
    if (appended == VeltharUploadFiles::AppendResult::tooLarge)
        showVeltharWarning (VeltharUpload::statusTooLarge);

    if (appended != VeltharUploadFiles::AppendResult::appended)
        return;

    const auto file = VeltharUploadFiles::writeTemporaryFile (pageCopyFolder(), extension, bytes.getData(), bytes.getSize());

    if (file != juce::File())
    {
        // createLegalFileName() removes characters such as slashes and colons, so a sent name of
        // "a/b.wav" is passed on as "ab.wav" and cannot act as a path.
        loadVeltharAudioFile (file, juce::File::createLegalFileName (name));
        file.deleteFile();
    }
}
