// The editor's action dispatcher and the page's audio uploads: what each "kalmorAction"
// runs and what follows it.

#include "PluginEditor.h"

#include "editor/ActionPayload.h"
#include "editor/KalmorShellLinks.h"
#include "editor/VeltharUploadFiles.h"

namespace
{
/** What runs after an action: nothing, or a refresh and/or a push or a dirty mark. */
enum class FollowUp
{
    none,
    pushFull, // without refresh
    refreshPushPartial,
    refreshPushFull,
    refreshDirty
};
} // namespace

void KalmorAudioProcessorEditor::handleWebAction (const juce::var& payload)
{
    // An object only: JUCE counts arrays as objects too.
    if (payload.getDynamicObject() == nullptr)
        return;

    using namespace ActionPayload;

    const auto action = readText (field (payload, "action"));
    const auto index = readInt (field (payload, "index"));
    const auto enabled = readBool (field (payload, "enabled"));
    auto followUp = FollowUp::refreshPushPartial;

    if (action == "ready")
    {
        webReady = true;

        if (webView != nullptr)
        {
            webView->setVisible (true);
            webView->toFront (true);
        }

        pushState (true);
        return;
    }

    if (action == "fracture")
    {
        processor.pulseFractureParameter();
        processor.fracture();
    }
    else if (action == "offer")
    {
        processor.pulseOfferParameter();
        processor.offerFragment();
    }
    else if (action == "archiveShuffle")
    {
        processor.pulseArchiveShuffleParameter();
        processor.shuffleFromArchive();
    }
    else if (action == "pulseArchiveShuffle")
    {
        processor.pulseArchiveShuffleParameter();
    }
    else if (action == "loadRemnant")
    {
        processor.loadRemnant (index);
    }
    else if (action == "selectRemnant")
    {
        processor.selectRemnant (index);
    }
    else if (action == "toggleFavourite")
    {
        // Read under the state lock; the list only changes on this thread, so the flag
        // still holds when it is written back.
        const auto favourite = processor.getRemnantFavourite (index);

        if (favourite.has_value())
            processor.setRemnantFavourite (index, ! *favourite);

        refreshNativeControls();
        pushState (favourite.has_value());
        return;
    }
    else if (action == "renameRemnant")
    {
        processor.renameRemnant (index, readText (field (payload, "name")));
        followUp = FollowUp::pushFull;
    }
    else if (action == "setRemnantCollection")
    {
        processor.setRemnantCollection (index, readText (field (payload, "collection")));
        followUp = FollowUp::refreshPushFull;
    }
    else if (action == "deleteRemnant")
    {
        processor.deleteRemnant (index);
        followUp = FollowUp::refreshPushFull;
    }
    else if (action == "mergeRemnants")
    {
        processor.mergeRemnants (readIntList (field (payload, "indices")));
        followUp = FollowUp::refreshPushFull;
    }
    else if (action == "severRemnant")
    {
        processor.severRemnant (index);
        followUp = FollowUp::refreshPushFull;
    }
    else if (action == "setEngineMute")
    {
        processor.setEngineMuted (index, readBool (field (payload, "muted")));
        followUp = FollowUp::refreshDirty;
    }
    else if (action == "setEngineSolo")
    {
        if (index >= 0 && index <= 3)
            processor.setEngineSolo (index, readBool (field (payload, "soloed")));

        followUp = FollowUp::refreshDirty;
    }
    else if (action == "setEngineOrder")
    {
        processor.setEngineOrder (readIntList (field (payload, "order")));
        followUp = FollowUp::refreshPushFull;
    }
    else if (action == "resetEngineOrder")
    {
        processor.setEngineOrder ({ 0, 1, 2, 3 });
        followUp = FollowUp::refreshPushFull;
    }
    else if (action == "setMutePersistence")
    {
        processor.setMutePersistence (enabled);
        followUp = FollowUp::refreshDirty;
    }
    else if (action == "setOrderLock")
    {
        processor.setOrderLock (enabled);
        followUp = FollowUp::refreshDirty;
    }
    else if (action == "setDeltaMode")
    {
        processor.setDeltaMode (enabled);
    }
    else if (action == "setMorphMode")
    {
        processor.setMorphMode (enabled);
    }
    else if (action == "setGlobalMix")
    {
        processor.setGlobalMix (readFloat (field (payload, "value")), readBool (field (payload, "notifyHost"), true));
        followUp = FollowUp::none;
    }
    else if (action == "beginGlobalMixGesture")
    {
        processor.beginGlobalMixGesture();
        followUp = FollowUp::none;
    }
    else if (action == "endGlobalMixGesture")
    {
        processor.endGlobalMixGesture();
        followUp = FollowUp::none;
    }
    else if (action == "setLivePerformanceMode")
    {
        processor.setLivePerformanceMode (enabled);
    }
    else if (action == "setLiveMidiMappings")
    {
        processor.setLiveMidiMappings (readIntList (field (payload, "notes")), readIntList (field (payload, "ccs")));
    }
    else if (action == "veltharLoadAudio")
    {
        chooseVeltharAudio();
    }
    else if (action == "veltharDropAudioData")
    {
        loadWholeUpload (readText (field (payload, "name")), readText (field (payload, "data")));
    }
    else if (action == "veltharDropAudioStart")
    {
        // Nothing of an upload reaches the player while an export reads it.
        if (processor.isVelthar() && ! isVeltharExporting())
            showVeltharWarning (upload.start (readInt (field (payload, "id")), readText (field (payload, "name")), readInt (field (payload, "chunks"))));

        followUp = FollowUp::none;
    }
    else if (action == "veltharDropAudioChunk")
    {
        showVeltharWarning (upload.addChunk (readInt (field (payload, "id")), index, readText (field (payload, "data"))));
        followUp = FollowUp::none;
    }
    else if (action == "veltharDropAudioFinish")
    {
        finishUpload (readInt (field (payload, "id")));
    }
    else if (action == "veltharPlay")
    {
        processor.getVeltharPlayer().play();
    }
    else if (action == "veltharStop")
    {
        // Stop ends a running export rather than the (suspended) playback.
        if (isVeltharExporting())
            veltharExport->stop();
        else
            processor.getVeltharPlayer().stop();
    }
    else if (action == "veltharClear")
    {
        processor.getVeltharPlayer().clear();
    }
    else if (action == "veltharLoop")
    {
        processor.getVeltharPlayer().setLooping (enabled);
    }
    else if (action == "veltharExport")
    {
        chooseVeltharExport (readText (field (payload, "mode")) == "delta" ? 1 : 0);
    }
    else if (action == "setUiScale")
    {
        setUiScale (readInt (field (payload, "percent")));
    }
    else if (action == "openStandaloneOptions")
    {
        requestStandaloneOptions();
    }
    else if (action == "openExternalUrl")
    {
        const auto url = readText (field (payload, "url"));

        if (KalmorShellLinks::isOpenableAddress (url))
            openInShellAsync (url);
    }

    switch (followUp)
    {
        case FollowUp::none:
            break;
        case FollowUp::pushFull:
            pushState (true);
            break;
        case FollowUp::refreshPushPartial:
            refreshNativeControls();
            pushState (false);
            break;
        case FollowUp::refreshPushFull:
            refreshNativeControls();
            pushState (true);
            break;
        case FollowUp::refreshDirty:
            refreshNativeControls();
            stateDirty = true;
            break;
    }
}

//==============================================================================
// Uploads from the page: Start, Chunk..., Finish; or the whole file in one Data.

void KalmorAudioProcessorEditor::showVeltharWarning (const juce::String& text)
{
    if (text.isEmpty() || ! processor.isVelthar())
        return;

    processor.getVeltharPlayer().setStatus (text, VeltharPlayer::StatusLevel::warning);
    pushState (true);
}

void KalmorAudioProcessorEditor::finishUpload (int id)
{
    juce::String status;
    const auto complete = upload.finish (id, status);
    showVeltharWarning (status);

    if (! complete.has_value() || ! processor.isVelthar())
        return;

    const auto file = VeltharUploadFiles::writeTemporaryFile (pageCopyFolder(), complete->extension, complete->bytes.getData(), complete->bytes.getSize());

    if (file == juce::File())
    {
        showVeltharWarning ("Drop failed: the file could not be stored for loading");
        return;
    }

    // The player shows, and the export proposes, the dropped file's own name rather than
    // the temporary copy's.
    loadVeltharAudioFile (file, juce::File::createLegalFileName (complete->name));
    file.deleteFile();
}

void KalmorAudioProcessorEditor::loadWholeUpload (const juce::String& name, const juce::String& data)
{
    const auto extension = VeltharUploadFiles::acceptedExtensionOf (name);

    if (! processor.isVelthar() || extension.isEmpty() || data.isEmpty())
        return;

    juce::MemoryBlock bytes;

    const auto appended = VeltharUploadFiles::appendBase64 (data, bytes);

    if (appended == VeltharUploadFiles::AppendResult::tooLarge)
        showVeltharWarning (VeltharUpload::statusTooLarge);

    if (appended != VeltharUploadFiles::AppendResult::appended)
        return;

    const auto file = VeltharUploadFiles::writeTemporaryFile (pageCopyFolder(), extension, bytes.getData(), bytes.getSize());

    if (file != juce::File())
    {
        loadVeltharAudioFile (file, juce::File::createLegalFileName (name));
        file.deleteFile();
    }
}
