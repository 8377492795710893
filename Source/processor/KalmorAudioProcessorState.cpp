// The plug-in state: the "KalmorState" tree that the host stores with a project.
//
// The chunk comes from any project file, so from outside: it is read with the strict,
// bounded reader, and a chunk that is not exactly one well-formed stream changes nothing,
// neither here nor in the Archive file. Every number in it is limited NaN-safe before use.
//
// Threads: the host calls both functions on the message thread or on a thread of its own,
// never on the audio thread. They hold stateLock while they read or change shared members;
// host parameters are written after the lock is released. Archive file work and the
// editor's callback happen on the message thread only: a restore made on another thread
// leaves them to the mailbox's next delivery.

#include "KalmorAudioProcessor.h"

#include "archive/ArchiveTree.h"
#include "archive/EngineIndex.h"
#include "archive/EngineOrder.h"
#include "archive/RemnantSeal.h"
#include "archive/SafeClamp.h"
#include "archive/StrictValueTreeReader.h"
#include "archive/TreeValueReader.h"

#include <limits>
#include <utility>

namespace
{
namespace StateKeys
{
const juce::Identifier root ("KalmorState");
const juce::Identifier engineSoloIndex ("engineSoloIndex");
const juce::Identifier mutePersistence ("mutePersistence");
const juce::Identifier orderLock ("orderLock");
const juce::Identifier deltaMode ("deltaMode");
const juce::Identifier globalMix ("globalMix");
const juce::Identifier globalMixCeiling ("globalMixCeiling");
const juce::Identifier keeperBias ("keeperBias");
const juce::Identifier consecutiveLostOffers ("consecutiveLostOffers");
const juce::Identifier engineOrder ("engineOrder");
const juce::Identifier currentRemnantIndex ("currentRemnantIndex");
const juce::Identifier currentFragmentFromArchive ("currentFragmentFromArchive");
const juce::Identifier sessionFragmentActive ("sessionFragmentActive");
const juce::Identifier sessionMorphFragmentActive ("sessionMorphFragmentActive");
const juce::Identifier currentRemnantKey ("currentRemnantKey");
const juce::Identifier livePerformanceMode ("livePerformanceMode");
const juce::Identifier sessionFragment ("sessionFragment");
const juce::Identifier archive ("Archive");
const juce::Identifier maxMix ("maxMix");

// Each host parameter's value as the host sees it, under its id.
juce::Identifier hostValue (size_t index) { return juce::Identifier (juce::String ("hostValue_") + KalmorParameters::table[index].id); }

/** "<prefix>0", "<prefix>1", ...: made once, as every state read and write looks them up. */
template <size_t count>
std::array<juce::Identifier, count> numberedKeys (const char* prefix)
{
    std::array<juce::Identifier, count> keys;

    for (size_t i = 0; i < count; ++i)
        keys[i] = juce::Identifier (prefix + juce::String (static_cast<int> (i)));

    return keys;
}

const auto engineSoloKeys = numberedKeys<numEngines> ("engineSolo");
const auto liveMidiNoteKeys = numberedKeys<12> ("liveMidiNote");
const auto liveMidiCcKeys = numberedKeys<3> ("liveMidiCc");

const juce::Identifier& engineSolo (size_t engine) { return engineSoloKeys.at (engine); }
const juce::Identifier& liveMidiNote (size_t row) { return liveMidiNoteKeys.at (row); }
const juce::Identifier& liveMidiCc (size_t row) { return liveMidiCcKeys.at (row); }
} // namespace StateKeys

constexpr const char* sessionFragmentName = "Session Fragment";

} // namespace

//==============================================================================
void KalmorAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state (StateKeys::root);
    {
        const juce::ScopedLock sl (stateLock);

        // Under a solo the mutes in force are the solo's; the project keeps the user's own.
        const auto mutes = surface.getMutesToKeep();

        for (size_t i = 0; i < numEngines; ++i)
            state.setProperty (engineInfos[i].muteKey, mutes[i], nullptr);

        state.setProperty (StateKeys::engineSoloIndex, getSoloIndex(), nullptr);

        for (size_t i = 0; i < numEngines; ++i)
            state.setProperty (StateKeys::engineSolo (i), surface.getSolos()[i], nullptr);

        state.setProperty (StateKeys::mutePersistence, surface.mutesPersist(), nullptr);
        state.setProperty (StateKeys::orderLock, surface.isOrderLocked(), nullptr);
        state.setProperty (StateKeys::deltaMode, surface.isDelta(), nullptr);
        state.setProperty (StateKeys::globalMix, static_cast<double> (surface.getMix()), nullptr);
        state.setProperty (StateKeys::globalMixCeiling, 100.0, nullptr);
        state.setProperty (StateKeys::keeperBias, keeper.getBias(), nullptr);
        state.setProperty (StateKeys::consecutiveLostOffers, keeper.getLostOffers(), nullptr);
        state.setProperty (StateKeys::engineOrder, formatEngineOrder (getEngineOrder()), nullptr);
        const auto currentIndex = keeper.getCurrentRemnantIndex();
        state.setProperty (StateKeys::currentRemnantIndex, currentIndex, nullptr);
        state.setProperty (StateKeys::currentFragmentFromArchive, keeper.isFromArchive(), nullptr);

        const bool sessionFragmentLive = keeper.getFragment().valid && ! keeper.isFromArchive();
        state.setProperty (StateKeys::sessionFragmentActive, sessionFragmentLive, nullptr);
        state.setProperty (StateKeys::sessionMorphFragmentActive, keeper.getMorph().active, nullptr);

        if (keeper.isRemnantIndexInList (currentIndex))
            state.setProperty (StateKeys::currentRemnantKey, remnantStableKey (keeper.getRemnants()[static_cast<size_t> (currentIndex)]), nullptr);

        state.setProperty (StateKeys::livePerformanceMode, liveMidi.isEnabled(), nullptr);
        const auto notes = liveMidi.getNotes();
        const auto ccs = liveMidi.getControllers();

        for (size_t i = 0; i < notes.size(); ++i)
            state.setProperty (StateKeys::liveMidiNote (i), notes[i], nullptr);

        for (size_t i = 0; i < ccs.size(); ++i)
            state.setProperty (StateKeys::liveMidiCc (i), ccs[i], nullptr);

        // Where the host left each parameter, so a restore can give the host back exactly
        // what it saw: a toggle at 0.39, or a value no block has taken yet.
        const auto& parameters = getParameters();

        for (size_t i = 0; i < KalmorParameters::count && static_cast<int> (i) < parameters.size(); ++i)
            state.setProperty (StateKeys::hostValue (i), static_cast<double> (parameters[static_cast<int> (i)]->getValue()), nullptr);

        if (sessionFragmentLive)
        {
            // Its date and time stay empty, so it is sealed and its seal tested when read.
            Remnant session;
            session.fragment = keeper.getFragment();
            session.name = sessionFragmentName;
            session.maxMix = surface.getUsableMixCeiling();

            session.engineMuted = surface.getMutes();

            session.engineOrder = getEngineOrder();

            auto child = session.toValueTree();
            child.setProperty (StateKeys::sessionFragment, true, nullptr);
            state.appendChild (child, nullptr);
        }

        state.appendChild (createArchiveTree (keeper.getRemnants()), nullptr);
    }

    destData.reset();
    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

//==============================================================================
void KalmorAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // Exactly one whole stream within the reader's bounds, or nothing at all.
    const auto state = StrictValueTreeReader::read (data, static_cast<size_t> (sizeInBytes));

    if (! state.isValid())
        return;

    const TreeValueReader values (state, TreeValueReader::Dialect::state);

    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    StateSelection selection;
    ArchiveFollowUp archiveFollowUp = ArchiveFollowUp::none;

    {
        StateChange change (*this);
        RestoredHostParameters restored;

        // Mutes.
        std::array<bool, numEngines> mutes {};

        for (size_t i = 0; i < numEngines; ++i)
        {
            mutes[i] = values.readBool (engineInfos[i].muteKey, surface.isMuted (i));
            surface.setMuted (i, mutes[i]);
        }

        // Solos: the four flags, or an older state's single index.
        std::array<bool, numEngines> soloFlags {};
        const int soloIndex = values.readInt (StateKeys::engineSoloIndex, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());

        if (values.has (StateKeys::engineSolo (0)))
        {
            for (size_t i = 0; i < numEngines; ++i)
                soloFlags[i] = values.readBool (StateKeys::engineSolo (i), false);
        }
        else if (soloIndex >= 0 && soloIndex < numEngines)
        {
            soloFlags[static_cast<size_t> (soloIndex)] = true;
        }

        surface.forgetSolos();

        surface.setMutePersistence (values.readBool (StateKeys::mutePersistence, surface.mutesPersist()));
        surface.setOrderLock (values.readBool (StateKeys::orderLock, surface.isOrderLocked()));
        surface.setDelta (values.readBool (StateKeys::deltaMode, surface.isDelta()));

        surface.setMixCeiling (100.0f);
        const float mix = values.readFloat (StateKeys::globalMix, kalmor::clampPercent (surface.getMix()), 0.0f, 100.0f);
        surface.setMix (mix);

        // The bias is kept as stored: the offer's probability limits bound its effect, and
        // the next resolution brings it within -3..3.
        keeper.restoreCounters (values.readInt (StateKeys::keeperBias, keeper.getBias(), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()),
                                values.readInt (StateKeys::consecutiveLostOffers, keeper.getLostOffers(), 0, Keeper::maximumLostOffers));

        surface.setOrder (parseEngineOrder (values.readText (StateKeys::engineOrder, "0,1,2,3")));

        // What the live Fragment and the current Remnant should become (applied last).
        selection.index = values.readInt (StateKeys::currentRemnantIndex, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        selection.key = values.readText (StateKeys::currentRemnantKey, {});

        for (const auto& child : state)
        {
            if (TreeValueReader (child, TreeValueReader::Dialect::state).readBool (StateKeys::sessionFragment, false))
            {
                selection.fragmentChild = child;
                break;
            }
        }

        selection.fragmentWanted = values.readBool (StateKeys::sessionFragmentActive, false) && selection.fragmentChild.isValid();
        selection.currentWanted = ! selection.fragmentWanted
                                  && (values.readBool (StateKeys::currentFragmentFromArchive, false) || selection.index >= 0 || selection.key.isNotEmpty());

        auto notes = liveMidi.getNotes();
        auto ccs = liveMidi.getControllers();

        for (size_t i = 0; i < notes.size(); ++i)
            notes[i] = values.readInt (StateKeys::liveMidiNote (i), notes[i], 0, LiveMidi::maxMidiValue);

        for (size_t i = 0; i < ccs.size(); ++i)
            ccs[i] = values.readInt (StateKeys::liveMidiCc (i), ccs[i], 0, LiveMidi::maxMidiValue);

        liveMidi.restore (values.readBool (StateKeys::livePerformanceMode, liveMidi.isEnabled()), notes, ccs);
        smoothedMixResetPending.store (true);
        lastParameterValues.mutePersistence = surface.mutesPersist();
        lastParameterValues.globalMix = mix;

        for (size_t i = 0; i < restored.hostValues.size(); ++i)
            if (values.has (StateKeys::hostValue (i)))
                restored.hostValues[i] = values.readFloat (StateKeys::hostValue (i), 0.0f, 0.0f, 1.0f);

        // A restored trigger is not a press: its value counts as seen already, so the block
        // finds no edge. The other parameters' last seen values are the restored members, so
        // a host change that no block had taken when the state was saved is taken after it,
        // as it would have been. A state without the key leaves a trigger where the host put
        // it; older states carried the triggers as flags under their ids.
        const auto restoreTrigger = [&values, &restored] (KalmorParameters::Index index, bool& lastSeen)
        {
            auto& value = restored.hostValues[static_cast<size_t> (index)];
            const juce::Identifier olderKey (KalmorParameters::at (index).id);

            if (! value.has_value() && values.has (olderKey))
                value = values.readBool (olderKey, false) ? 1.0f : 0.0f;

            if (value.has_value())
                lastSeen = *value >= 0.5f;
        };

        restoreTrigger (KalmorParameters::fracture, lastParameterValues.fracture);
        restoreTrigger (KalmorParameters::offer, lastParameterValues.offer);
        restoreTrigger (KalmorParameters::archiveShuffle, lastParameterValues.archiveShuffle);

        // Host parameters follow the restored values, without change gestures.
        restored.mutePersistence = surface.mutesPersist();
        restored.globalMix = mix;

        for (size_t i = 0; i < numEngines; ++i)
        {
            restored.bypass[i] = mutes[i];
            lastParameterValues.bypass[i] = mutes[i];
            lastParameterValues.solo[i] = false;
        }

        // A copy, not emplace(): clang judges the nested type's default construction
        // before the class that declares it is complete.
        change.writes().restored = restored;

        // With any flag set, the restored mutes become the saved mutes under the solo.
        applySoloStatesLocked (soloFlags, true, change.writes());

        // The project's Remnants join this machine's Archive. Every child whatever its
        // type, with the legacy Archive-wide ceiling moved into the scarred and extinct
        // Remnants that carry none of their own.
        const auto embedded = state.getChildWithName (StateKeys::archive);

        if (embedded.isValid() && embedded.getNumChildren() > 0)
        {
            if (auto incoming = readArchiveTree (embedded))
                keeper.mergeIntoArchive (std::move (incoming->remnants));

            archiveFollowUp = ArchiveFollowUp::save;
        }
        else if (! keeper.isDeciding())
        {
            archiveFollowUp = ArchiveFollowUp::reload;
        }
    }

    if (onMessageThread)
    {
        finishStateRestore (archiveFollowUp, selection);
        reportStateChanged();
        return;
    }

    // The file work, and a selection that depends on a reloaded list, wait for the message
    // thread. A later restore supersedes an earlier one that is still waiting, except that a
    // merged list not yet saved is still saved.
    const bool reload = archiveFollowUp == ArchiveFollowUp::reload;
    {
        const juce::ScopedLock sl (stateLock);
        pendingStateRestore.save = pendingStateRestore.save || archiveFollowUp == ArchiveFollowUp::save;
        pendingStateRestore.reload = reload;
        pendingStateRestore.selection = reload ? selection : StateSelection {};
    }

    if (! reload)
        applyStateSelection (selection);

    stateRestorePending.store (true);
    requestUiRefresh();
}

void KalmorAudioProcessor::finishStateRestore (ArchiveFollowUp followUp, const StateSelection& selection)
{
    if (followUp == ArchiveFollowUp::save)
        saveArchive();
    else if (followUp == ArchiveFollowUp::reload)
        loadArchive();

    applyStateSelection (selection);
}

void KalmorAudioProcessor::deliverPendingStateRestore()
{
    if (! stateRestorePending.exchange (false))
        return;

    PendingStateRestore pending;
    {
        const juce::ScopedLock sl (stateLock);
        pending = std::exchange (pendingStateRestore, {});
    }

    // The latest restore carried no Archive: the file is the truth, unless an offer is being
    // decided, when the list in memory stays.
    if (pending.reload && ! keeper.isDeciding())
        finishStateRestore (ArchiveFollowUp::reload, pending.selection);
    else if (pending.save)
        saveArchive();
}

void KalmorAudioProcessor::savePendingRestoredArchive()
{
    // Called once no delivery can run any more: a merged list that was never saved still
    // reaches the file; a reload would be read by nobody.
    if (! stateRestorePending.exchange (false))
        return;

    bool save = false;
    {
        const juce::ScopedLock sl (stateLock);
        save = pendingStateRestore.save && ! pendingStateRestore.reload;
    }

    if (save)
        saveArchive();
}

void KalmorAudioProcessor::applyStateSelection (const StateSelection& selection)
{
    bool restoredFragment = false;
    {
        const StateChange change (*this);

        // The pending resolution must concern the Fragment that was offered.
        if (keeper.isDeciding())
            return;

        if (selection.fragmentWanted)
            restoredFragment = restoreSessionFragment (selection.fragmentChild);

        if (! restoredFragment && ! selection.currentWanted)
            keeper.clearSelection();
    }

    if (! restoredFragment && selection.currentWanted)
        restoreCurrentRemnant (selection.index, selection.key);
}

bool KalmorAudioProcessor::restoreSessionFragment (const juce::ValueTree& child)
{
    const auto session = Remnant::fromValueTree (child);

    // A Fragment that fails its seal restores nothing.
    if (! keeper.restoreSessionFragment (session))
        return false;

    // The mutes as they were, without a solo's rules and without host writes.
    for (size_t i = 0; i < numEngines; ++i)
        surface.setMuted (i, session.engineMuted[i]);

    auto order = session.engineOrder;
    sanitiseEngineOrder (order);
    surface.setOrder (order);
    smoothedMixResetPending.store (true);
    return true;
}
