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

/** The page sends files in pieces of this many bytes at most. */
constexpr size_t uploadChunkBytes = 262144;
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
        // The page already shows the name it sent; the list itself goes out again only when
        // something else changes it.
        processor.renameRemnant (index, readText (field (payload, "name")));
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
        startUpload (readText (field (payload, "name")), readInt (field (payload, "chunks")));
        followUp = FollowUp::none;
    }
    else if (action == "veltharDropAudioChunk")
    {
        addUploadChunk (readText (field (payload, "data")));
        followUp = FollowUp::none;
    }
    else if (action == "veltharDropAudioFinish")
    {
        finishUpload();
    }
    else if (action == "veltharPlay")
    {
        processor.getVeltharPlayer().play();
    }
    else if (action == "veltharStop")
    {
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

void KalmorAudioProcessorEditor::clearUpload()
{
    dropBuffer.reset();
    dropName.clear();
    dropExpectedChunks = 0;
    dropReceivedChunks = 0;
}

void KalmorAudioProcessorEditor::startUpload (const juce::String& name, int chunks)
{
    clearUpload();
    dropName = name;

    // An announced size past the largest accepted file is discarded at once.
    constexpr auto maxChunks = static_cast<int> (VeltharUploadFiles::maxUploadBytes / uploadChunkBytes);
    dropExpectedChunks = chunks > 0 && chunks <= maxChunks ? chunks : 0;
}

void KalmorAudioProcessorEditor::addUploadChunk (const juce::String& data)
{
    if (! processor.isVelthar() || VeltharUploadFiles::acceptedExtensionOf (dropName).isEmpty() || data.isEmpty() || dropExpectedChunks <= 0)
        return;

    switch (VeltharUploadFiles::appendBase64 (data, dropBuffer))
    {
        case VeltharUploadFiles::AppendResult::appended:
            ++dropReceivedChunks;
            break;

        case VeltharUploadFiles::AppendResult::notBase64:
            break;

        case VeltharUploadFiles::AppendResult::tooLarge:
            // Too much for the player: the upload is dropped and its memory released now.
            clearUpload();
            break;
    }
}

void KalmorAudioProcessorEditor::finishUpload()
{
    const auto extension = VeltharUploadFiles::acceptedExtensionOf (dropName);

    if (processor.isVelthar() && extension.isNotEmpty() && dropExpectedChunks > 0
        && dropReceivedChunks == dropExpectedChunks && ! dropBuffer.isEmpty())
    {
        const auto file = VeltharUploadFiles::writeTemporaryFile (pageCopyFolder(), extension, dropBuffer.getData(), dropBuffer.getSize());

        if (file != juce::File())
        {
            // The player shows, and the export proposes, the dropped file's own name rather
            // than the temporary copy's.
            loadVeltharAudioFile (file, juce::File::createLegalFileName (dropName));
            file.deleteFile();
        }
    }

    clearUpload();
}

void KalmorAudioProcessorEditor::loadWholeUpload (const juce::String& name, const juce::String& data)
{
    const auto extension = VeltharUploadFiles::acceptedExtensionOf (name);

    if (! processor.isVelthar() || extension.isEmpty() || data.isEmpty())
        return;

    juce::MemoryBlock bytes;

    if (VeltharUploadFiles::appendBase64 (data, bytes) != VeltharUploadFiles::AppendResult::appended)
        return;

    const auto file = VeltharUploadFiles::writeTemporaryFile (pageCopyFolder(), extension, bytes.getData(), bytes.getSize());

    if (file != juce::File())
    {
        loadVeltharAudioFile (file, juce::File::createLegalFileName (name));
        file.deleteFile();
    }
}
