#pragma once

#include "archive/ArchiveStore.h"
#include "archive/EngineIndex.h"
#include "archive/EngineOrder.h"
#include "archive/Fragment.h"
#include "archive/Remnant.h"
#include "keeper/Keeper.h"
#include "processor/ArchiveWriter.h"
#include "processor/AudioThreadMailbox.h"
#include "processor/ControlSurface.h"
#include "processor/EngineChain.h"
#include "processor/HostWatch.h"
#include "processor/KalmorParameters.h"
#include "processor/LiveMidi.h"
#include "processor/ProcessorUiSnapshot.h"
#include "velthar/VeltharPlayer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class VeltharExporter;

/** The plug-in's processor: one per instance, owner of everything on the audio side.

    Threads:
    - The host's audio thread runs processBlock. It never waits on a lock: stateLock is
      only tried, and work that needs it is deferred to a later block.
    - The message thread runs the constructor, the destructor, the control surface, the
      Keeper operations, posted actions and notices (through the mailbox), and the editor.
      Each change it makes is one StateChange scope, which holds stateLock while the
      Keeper, the mutes and solos, the modes and the live MIDI map change.
    - prepareToPlay runs on the host's thread while no block is processed; it takes no lock.
    - Single values the block reads without the lock are relaxed atomics.
    - Host parameter writes, gestures, Archive and settings files (written from snapshots
      taken under the lock) and editor callbacks happen after the outermost StateChange
      has released stateLock, so a host that holds its own lock around a call into us
      cannot deadlock against ours and no block waits for a file. The Archive is written
      on archiveWriter's thread, which never takes stateLock; its results come back to the
      message thread (handleAsyncUpdate) and a failed save is retried there on a timer. While such writes are
      in flight the block skips its host-parameter step, exactly as when the lock is busy.
    - The output transition's counter belongs to the block; the message thread only asks
      for a transition (transitionRequested).
*/
class KalmorAudioProcessor : public juce::AudioProcessor,
                             private juce::AsyncUpdater,
                             private juce::Timer,
                             private AudioThreadMailbox::Receiver,
                             private Keeper::Surroundings,
                             private juce::AudioProcessorParameter::Listener
{
public:
    KalmorAudioProcessor();

    /** With the Keeper's delays on the given clock instead of the message thread's timers. */
    explicit KalmorAudioProcessor (std::unique_ptr<KeeperClock> keeperClock);

    /** With its Archive in the given store (ArchiveStore::inMemory for the fuzz build). */
    KalmorAudioProcessor (std::unique_ptr<KeeperClock> keeperClock, const ArchiveStore& store);

    ~KalmorAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Queries read by the editor's state message. Message thread.
    bool canOffer() const;
    int countEnginesAtMax() const;
    juce::String getRemnantName() const;
    std::array<bool, 4> getSoloStates() const;
    std::array<int, 4> getEngineOrder() const;
    bool isVelthar() const noexcept { return veltharEdition; }
    bool isHostBypassed() const noexcept { return hostWatch.isBypassedOrStalled(); }
    KeeperState getKeeperState() const noexcept { return keeper.getState(); }
    float getStereoCorrelation() const noexcept { return chain.getCorrelation(); }
    const juce::CriticalSection& getStateLock() const noexcept { return stateLock; }

    /** Everything the editor shows, copied under stateLock in one go (the Remnants only
        when asked for). Message thread. */
    ProcessorUiSnapshot takeUiSnapshot (bool includeRemnants) const;

    /** Why the Archive is not saved, for both faces; empty while saves succeed. Message thread. */
    juce::String getArchiveWarning() const;

    /** Counts the times another instance's work changed the list here: the editor sends
        the whole list again when it moves. Any thread. */
    std::uint64_t getArchiveListVersion() const noexcept { return archiveListVersion.load (std::memory_order_relaxed); }

    /** Blocks until every save asked for so far is written (or has failed) and taken up.
        Message thread: tests, benchmarks and the fuzz target. */
    void waitForArchiveSaves();

    /** Hands the Remnant list to `reader` under stateLock, without copying it, and returns
        what the reader returns. The reader only reads: it must not call into the processor.
        Message thread. */
    template <typename Reader>
    auto readRemnants (Reader&& reader) const
    {
        const juce::ScopedLock sl (stateLock);
        return reader (keeper.getRemnants());
    }

    /** The Remnant's favourite flag, read under stateLock; nothing outside the list. */
    std::optional<bool> getRemnantFavourite (int index) const;

    //==============================================================================
    // Kalmor Velthar's file player (message thread; the block plays it).
    VeltharPlayer& getVeltharPlayer() noexcept { return veltharPlayer; }

    /** Renders the loaded file through the effect into a WAV or AIFF file: mode 1 the
        delta, 2 the file alone, anything else the full mix. The empty string on success,
        else the text to show. Suspends real-time processing while it runs. */
    juce::String exportVelthar (const juce::File& target, int mode);

    /** An exporter of the loaded file through this processor, for a render in steps. */
    std::unique_ptr<VeltharExporter> makeVeltharExporter();

    /** prepareToPlay for an offline render: coefficients recomputed at the next block, no
        output transition and no mix smoothing at its start. */
    void prepareForRender (double sampleRate, int samplesPerBlock);

    //==============================================================================
    // Notices. requestUiRefresh may be called from any thread, the audio thread included.
    void requestUiRefresh() noexcept;

    /** Delivers what the audio thread posted (actions in order, then notices). The
        mailbox's timer calls this on the message thread; tests call it directly. */
    void deliverPostedMessages() { mailbox.deliver(); }

    /** Editor callbacks; installed and cleared by the editor on the message thread. */
    std::function<void()> onStateChanged;
    std::function<void (bool preserved)> onOfferResolved;

    //==============================================================================
    // Keeper operations (message thread): relays to the Keeper under one state change.

    /** Draws a new Fragment (random, or blended with the current Remnant in morph mode) and
        makes it live. Refused while deciding, while fracturing and during the result hold. */
    void fracture();
    void offerFragment();
    void shuffleFromArchive();

    /** The Keeper, for reading under getStateLock() (the editor's state message). */
    const Keeper& getKeeper() const noexcept { return keeper; }

    //==============================================================================
    // Control surface (message thread). An engine index outside 0..3 does nothing.

    /** 1 then 0 inside one gesture, so a host that records automation records a trigger. */
    void pulseFractureParameter();
    void pulseOfferParameter();
    void pulseArchiveShuffleParameter();

    /** The global mix 0..100, limited to the mix ceiling; with notifyHost also the host's. */
    void setGlobalMix (float value, bool notifyHost);
    void beginGlobalMixGesture();
    void endGlobalMixGesture();

    void setMorphMode (bool enabled);
    void setDeltaMode (bool enabled);
    void setLivePerformanceMode (bool enabled);

    /** The first 12 notes and the first 3 controllers replace the map, each limited to 0..127. */
    void setLiveMidiMappings (const std::vector<int>& notes, const std::vector<int>& ccs);

    void setMutePersistence (bool enabled);
    void setOrderLock (bool enabled);

    /** Up to four indices, made a permutation of 0..3; stored into a loaded Remnant. */
    void setEngineOrder (const std::vector<int>& order);
    void resetEngineOrder();
    void shuffleEngineOrder();

    /** Ends any solo, then mutes or unmutes; a usable, visible current Remnant learns it. */
    void setEngineMuted (int index, bool muted);

    /** Copies one engine's mute (all four for an index above 3) into the current Remnant. */
    void storeMutesInCurrentRemnant (int index);
    bool isEngineMuted (int index) const;

    void setEngineSolo (int index, bool soloed);

    /** Soloes exactly the flagged engines (none: restores the mutes saved before the solo). */
    void applySoloStates (const std::array<bool, 4>& flags, bool fromUi);

    /** The single soloed engine, or -1 when none or several are soloed. */
    int getSoloIndex() const;
    bool isAnySoloActive() const;

    //==============================================================================
    // Host bypass and stall (KalmorAudioProcessorHostWatch.cpp).

    /** The host calls this instead of processBlock while it bypasses the plug-in: the audio
        passes through, the meter drops to 0, and entering the bypass posts one notice. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    /** The stall test, run by the editor's timer on the message thread: a host that reported
        playing at its last block, has not bypassed us, and has suspended processing or sent
        no block for more than HostWatch::stallAfterMs is stalled. True when the verdict changed. */
    bool updateHostStallState();

    //==============================================================================
    // Keeper: Remnant selection and Archive editing, relayed (Source/keeper/). Message
    // thread. Everything that would replace, clear or re-point the live Fragment is
    // refused while the Keeper is deciding.

    static constexpr int offerDecisionDelay = Keeper::offerDecisionDelay;
    static constexpr int offerResultHold = Keeper::offerResultHold;

    /** The eight collections a Remnant can be filed into, in the page's order. */
    static const juce::StringArray& builtInCollections() { return Keeper::builtInCollections(); }

    /** Within the list, not invalid and not hidden by a merge. */
    bool isRemnantLoadable (int index) const;

    void loadRemnant (int index);
    void selectRemnant (int index);
    void restoreCurrentRemnant (int index, const juce::String& stableKey);

    void mergeRemnants (const std::vector<int>& indices);
    void severRemnant (int index);
    void deleteRemnant (int index);
    void setRemnantFavourite (int index, bool on);
    void setRemnantCollection (int index, const juce::String& name);
    void renameRemnant (int index, const juce::String& name);

private:
    friend class KalmorProcessorTestAccess;
    friend class KalmorProcessorBenchAccess; // sets up the benchmark's Keeper states

    /** The host parameters, owned by the base class once added. */
    struct HostParameters
    {
        juce::AudioParameterBool* fracture = nullptr;
        juce::AudioParameterBool* offer = nullptr;
        juce::AudioParameterBool* archiveShuffle = nullptr;
        juce::AudioParameterBool* mutePersistence = nullptr;
        juce::AudioParameterFloat* globalMix = nullptr;
        std::array<juce::AudioParameterBool*, numEngines> bypass {};
        std::array<juce::AudioParameterBool*, numEngines> solo {};
    };

    /** What the block's host-parameter step last saw (under stateLock). */
    struct LastParameterValues
    {
        bool fracture = false;
        bool offer = false;
        bool archiveShuffle = false;
        bool mutePersistence = true;
        float globalMix = 100.0f;
        std::array<bool, numEngines> bypass {};
        std::array<bool, numEngines> solo {};
    };

    /** Restored host parameter values, written without change gestures. */
    struct RestoredHostParameters
    {
        bool mutePersistence = true;
        float globalMix = 100.0f;
        std::array<bool, numEngines> bypass {};

        // Each host parameter's normalised value as the host saw it when the state was
        // saved (a toggle's in-between values included), written last; a parameter the
        // state does not carry stays where the host put it.
        std::array<std::optional<float>, KalmorParameters::count> hostValues {};
    };

    /** Host parameter values a message-thread operation decided on under stateLock and
        writes once the lock is released: a restore's values first, without gestures,
        then the user's changes, each in a gesture. */
    struct HostParameterWrites
    {
        std::optional<RestoredHostParameters> restored;
        std::optional<float> globalMix;
        std::optional<bool> mutePersistence;
        std::array<std::optional<bool>, numEngines> bypass {};
        std::array<std::optional<bool>, numEngines> solo {};

        bool any() const noexcept;
    };

    /** One change of the shared state, as a scope. It holds stateLock for its lifetime;
        the host parameter writes, file saves and editor reports the change asks for are
        collected and carried out once the outermost scope has released the lock, so a
        host that holds its own lock around a call into us cannot deadlock against ours,
        and no block waits for a file. Message thread (a restore also on the host's). */
    class StateChange
    {
    public:
        explicit StateChange (KalmorAudioProcessor& owner);
        ~StateChange();

        HostParameterWrites& writes() noexcept;

    private:
        KalmorAudioProcessor& processor;

        JUCE_DECLARE_NON_COPYABLE (StateChange)
    };

    /** What the open state changes asked for (under stateLock). */
    struct PendingChange
    {
        int depth = 0; // nested StateChange scopes on the thread that holds the lock
        HostParameterWrites writes;
        bool settingsSave = false;
        bool stateChangedReport = false;
        std::optional<bool> offerResolved;
    };

    void handlePostedAction (AudioThreadMailbox::Action action) override;
    void deliverPendingNotices() override;
    void deliverMixResync();

    void createParameters();

    void loadSettings();
    void loadArchive();

    /** Asks for the Archive to be written after the lock (by archiveWriter). Message thread only. */
    void saveArchive();

    /** The writer's finished saves, taken up under the lock (message thread). */
    void handleAsyncUpdate() override;

    /** Retries a save that failed or found the file locked. */
    void timerCallback() override;

    static constexpr int archiveRetryIntervalMs = 3000;

    /** Writes the two locks to the settings file, after the lock. Message thread only. */
    void saveSettings();

    // How often a settings save was asked for: shows what an operation persists.
    int settingsSaveRequests = 0;
    bool applyHostParameters(); // audio thread, under stateLock; true when the state changed

    // The block compares the host parameters with what it last saw only after something that
    // can have moved them or that comparison: a parameter's change (any thread), or a change
    // of the values it compares against (a StateChange, a read-back). Lock-free, any thread.
    void requestHostParameterScan() noexcept { hostScanRequests.fetch_add (1, std::memory_order_release); }
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    bool applyMixController(); // audio thread, under stateLock; true when the mix was set
    void playVeltharBlock (juce::AudioBuffer<float>& buffer);

    // The chain's side of a block (audio thread): settings, gate, tempo, the chain itself.
    void updateChainSettings();
    /** The host's tempo as a block follows it; without a play head or a position, none. */
    struct HostTempo
    {
        bool known = false;
        double bpm = 0.0;
        double ppq = 0.0;
    };
    void processLiminalBlock (juce::AudioBuffer<float>& buffer, const HostTempo& tempo);
    EngineChain::BlockControls currentBlockControls() const noexcept;

    // Helpers of the Keeper and the control surface; the ...Locked ones run under stateLock.
    void flushHostParameterWrites (const HostParameterWrites& writes);
    void flushRestoredHostParameters (const RestoredHostParameters& restored);
    void restoreSavedHostValues (const std::array<std::optional<float>, KalmorParameters::count>& hostValues);
    void reportStateChanged();
    void limitGlobalMixToCeiling (HostParameterWrites& writes);
    void applySoloStatesLocked (const std::array<bool, 4>& flags, bool fromUi, HostParameterWrites& writes);
    void setEngineMutedLocked (int index, bool muted, bool storeInRemnant, HostParameterWrites& writes);
    void storeMutesInCurrentRemnantLocked (int index);

    //==============================================================================
    // What the Keeper reaches around it (Keeper::Surroundings), under stateLock.
    void runStateChange (const std::function<void()>& change) override;
    std::array<bool, numEngines> engineMutes() const override;
    void muteEngine (int index, bool muted, bool storeInRemnant) override;
    EngineOrder currentEngineOrder() const override;
    void useEngineOrder (const EngineOrder& order) override;
    float mixCeiling() const override;
    void useMixCeiling (float ceiling) override;
    float mix() const override;
    void useMix (float newMix) override;
    void keepMixInRange() override;
    bool mutesPersist() const override;
    bool orderLocked() const override;
    void fragmentChanged() override;
    void noteUiRefresh() override;
    void noteStateChanged() override;
    void noteOfferResolved (bool preserved) override;

    //==============================================================================
    // Live performance MIDI (KalmorAudioProcessorLiveMidi.cpp).

    /** Runs a live-MIDI action that the block posted. Message thread. */
    void handleLiveAction (AudioThreadMailbox::Action action);

    //==============================================================================
    // Plug-in state (KalmorAudioProcessorState.cpp).

    enum class ArchiveFollowUp
    {
        none,
        save,
        reload
    };

    /** What a restored state asks the live Fragment and the current Remnant to become. */
    struct StateSelection
    {
        int index = -1;
        juce::String key;
        juce::ValueTree fragmentChild;
        bool fragmentWanted = false;
        bool currentWanted = false;
    };

    /** The Archive work of a restore made off the message thread (under stateLock). */
    struct PendingStateRestore
    {
        bool save = false;
        bool reload = false;
        StateSelection selection;
    };

    void finishStateRestore (ArchiveFollowUp followUp, const StateSelection& selection);
    void deliverPendingStateRestore();
    void savePendingRestoredArchive();
    void applyStateSelection (const StateSelection& selection);
    bool restoreSessionFragment (const juce::ValueTree& child);

    PendingStateRestore pendingStateRestore;
    std::atomic<bool> stateRestorePending { false };

    // A restore on the message thread asks the block to take the restored mix at once.
    std::atomic<bool> smoothedMixResetPending { false };
    //==============================================================================

    EngineChain chain; // the engines, the output stage and the meter; audio thread

    // Mutes, solos, order, modes, mix and ceiling.
    ControlSurface surface;

    // The live-MIDI map and modulation, read by the block without the lock.
    LiveMidi liveMidi;

    // The standalone edition's file player switches on from the product name.
    const bool veltharEdition;
    VeltharPlayer veltharPlayer { veltharEdition, [this]
                                  { requestUiRefresh(); } };

    // The host parameters and what the block last saw of them.
    HostParameters hostParameters;
    LastParameterValues lastParameterValues;
    std::atomic<bool> mixGestureActive { false };
    std::atomic<std::uint32_t> hostScanRequests { 1 }; // the first block always scans
    std::uint32_t hostScanDone = 0; // the request count the last completed scan answered; audio thread

    HostWatch hostWatch; // host bypass and stall

    // Notices
    std::atomic<bool> uiRefreshPending { false };
    std::atomic<bool> mixResyncPending { false };

    std::atomic<bool> engineParamsDirty { false };

    std::atomic<int> hostWritesInFlight { 0 };

    std::atomic<bool> transitionRequested { false }; // a delta change asks the block for a transition

    juce::CriticalSection stateLock;
    PendingChange pendingChange; // under stateLock

    // The Keeper cycle (under stateLock; its state is also read by the block as an atomic).
    // Made after the members its Surroundings reach, destroyed before them.
    Keeper keeper;

    // Writes the Archive off the message thread; destroyed before the Keeper, after writing
    // what is still waiting. Its finished saves come back through handleAsyncUpdate.
    std::unique_ptr<ArchiveWriter> archiveWriter;
    std::atomic<std::uint64_t> archiveListVersion { 0 };

    // Last member: destroyed first, so no delivery can reach a half-destroyed processor.
    AudioThreadMailbox mailbox { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KalmorAudioProcessor)
};
