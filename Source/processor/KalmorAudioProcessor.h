#pragma once

#include "archive/Fragment.h"
#include "archive/Remnant.h"
#include "engines/ErosionEngine.h"
#include "engines/MirrorEngine.h"
#include "engines/ScatterEngine.h"
#include "engines/VeilEngine.h"
#include "processor/AudioThreadMailbox.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>

enum class KeeperState : int
{
    idle = 0,
    fracturing = 1,
    liminal = 2,
    deciding = 3
};

/** The plug-in's processor: one per instance, owner of everything on the audio side.

    Threads:
    - The host's audio thread runs processBlock. It never waits on a lock: stateLock is
      only tried, and work that needs it is deferred to a later block.
    - The message thread runs the constructor, the destructor, the control surface, the
      Keeper operations, posted actions and notices (through the mailbox), and the editor.
      It holds stateLock while it touches the Fragment, the Keeper fields, the Remnant
      list, the mutes and solos, the modes and the live MIDI map.
    - prepareToPlay runs on the host's thread while no block is processed; it takes no lock.
    - Single values the block reads without the lock are relaxed atomics.
*/
class KalmorAudioProcessor : public juce::AudioProcessor,
                             private AudioThreadMailbox::Receiver
{
public:
    KalmorAudioProcessor();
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
    bool isHostBypassed() const noexcept { return bypassedByHost.load (std::memory_order_relaxed) || hostStalled.load (std::memory_order_relaxed); }
    KeeperState getKeeperState() const noexcept { return static_cast<KeeperState> (keeperState.load (std::memory_order_relaxed)); }
    const juce::CriticalSection& getStateLock() const noexcept { return stateLock; }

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
    // Keeper operations (message thread).
    void fracture();
    void offerFragment();
    void shuffleFromArchive();

    /** Soloes exactly the flagged engines (none: restores the mutes saved before the solo). */
    void applySoloStates (const std::array<bool, 4>& flags, bool fromUi);

    //==============================================================================
    // Host bypass and stall (KalmorAudioProcessorHostWatch.cpp).

    /** The host calls this instead of processBlock while it bypasses the plug-in: the audio
        passes through, the meter drops to 0, and entering the bypass posts one notice. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    /** The stall test, run by the editor's timer on the message thread: a host that reported
        playing at its last block, has not bypassed us, and has suspended processing or sent
        no block for more than 500 ms is stalled. True when the verdict changed. */
    bool updateHostStallState();

private:
    friend class KalmorProcessorTestAccess;

    struct LastParameterValues
    {
        bool fracture = false;
        bool offer = false;
        bool archiveShuffle = false;
        bool mutePersistence = true;
        float globalMix = 100.0f;
    };

    void handlePostedAction (AudioThreadMailbox::Action action) override;
    void deliverPendingNotices() override;
    void deliverMixResync();

    void createParameters();

    /** The stall test against a given reading of the millisecond counter. */
    bool updateHostStallStateAt (juce::int64 nowMs);
    void loadSettings();
    void loadArchive();

    /** Rewrites the whole Archive file from `remnants`; false when the save failed.
        Message thread only. */
    bool saveArchive();

    /** Writes the two locks to the settings file at once. Message thread only. */
    void saveSettings();
    bool applyHostParameters(); // audio thread, under stateLock; true when the state changed
    void refreshEngineCoefficients();
    void resetOutputStage() noexcept;
    void handleLiveMidi (const juce::MidiBuffer& midi);
    void applyLiveModulation (const Fragment& live);
    void playVeltharBlock (juce::AudioBuffer<float>& buffer);
    void ensureWorkBuffers (int numChannels, int numSamples);
    void processLiminalBlock (juce::AudioBuffer<float>& buffer, int numChannels);

    //==============================================================================
    // Keeper fields (under stateLock; keeperState is also read by the block as an atomic).
    std::atomic<int> keeperState { static_cast<int> (KeeperState::idle) };
    Fragment fragment;
    bool fromArchive = false;
    bool offerable = false;
    int currentRemnantIndex = -1;
    juce::String currentRemnantName;
    bool morphMode = false;
    bool morphFragmentActive = false;
    Fragment storedMorphFragment;
    bool morphFragmentAvailable = false;
    int keeperBias = 0;
    int consecutiveLostOffers = 0;
    bool keeperDecision = false;

    RemnantList remnants;

    ErosionEngine erosionEngine;
    ScatterEngine scatterEngine;
    VeilEngine veilEngine;
    MirrorEngine mirrorEngine;

    // Engine control
    std::array<std::atomic<bool>, 4> engineMuted {};
    std::array<std::atomic<int>, 4> engineOrder { { { 0 }, { 1 }, { 2 }, { 3 } } };
    std::array<bool, 4> savedMutes {};
    bool savedMutesValid = false;
    std::array<bool, 4> soloStates {};

    // Modes
    bool mutePersistence = true;
    bool orderLock = true;
    std::atomic<bool> deltaMode { false };
    std::atomic<bool> livePerformanceMode { false };
    std::atomic<bool> momentaryDeltaHeld { false };
    std::atomic<bool> deltaModeBeforeHold { false };
    std::atomic<int> momentarySoloIndex { -1 };

    // Live MIDI map and modulation
    std::array<int, 12> liveMidiNotes { 36, 37, 38, 39, 40, 41, 42, 43, 48, 49, 50, 51 };
    std::array<int, 3> liveMidiCcs { 1, 74, 71 };
    float livePressure = 0.0f;
    float veilMacro = 0.0f;
    float mirrorMacro = 0.0f;
    bool liveModulationDirty = false;

    // Mix, 0..100
    std::atomic<float> globalMix { 100.0f };
    std::atomic<float> globalMixCeiling { 100.0f };
    float smoothedMix = 1.0f;

    // Host set-up and tempo tracking
    double currentSampleRate = 44100.0;
    int currentBlockSize = 512;
    double lastScatterTempo = -1.0;
    double lastMirrorTempo = -1.0;
    double sampleRateAtLastTempo = -1.0;

    // The standalone edition's file player switches on from the product name.
    const bool veltharEdition;

    // Host parameters: owned by the base class once added.
    juce::AudioParameterBool* fractureParameter = nullptr;
    juce::AudioParameterBool* offerParameter = nullptr;
    juce::AudioParameterBool* archiveShuffleParameter = nullptr;
    juce::AudioParameterBool* mutePersistenceParameter = nullptr;
    juce::AudioParameterFloat* globalMixParameter = nullptr;
    std::array<juce::AudioParameterBool*, 4> bypassParameters {};
    std::array<juce::AudioParameterBool*, 4> soloParameters {};

    LastParameterValues lastParameterValues;
    std::atomic<bool> mixGestureActive { false };
    std::array<bool, 4> lastBypassValues {};
    std::array<bool, 4> lastSoloValues {};

    // Host watch
    std::atomic<bool> bypassedByHost { false };
    std::atomic<bool> hostStalled { false };
    std::atomic<juce::int64> lastProcessBlockTime { 0 };
    std::atomic<bool> hostPlaying { false };

    // Notices
    std::atomic<bool> uiRefreshPending { false };
    std::atomic<bool> mixResyncPending { false };
    std::atomic<bool> offerResultShowing { false };

    std::atomic<bool> engineParamsDirty { false };

    int transitionLength = 0;
    int transitionCounter = 0;

    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> engineScratchBuffer;

    // Output stage
    std::array<float, 2> lastOutput {};
    std::array<float, 2> outputCompensation { 1.0f, 1.0f };
    std::array<float, 2> peakFollower {};
    std::array<float, 2> limiterGain { 1.0f, 1.0f };
    float smoothedCorrelation = 0.0f;
    std::atomic<float> stereoCorrelation { 0.0f };
    std::array<std::array<float, 2>, 4> engineFade {};
    std::array<std::array<float, 2>, 4> engineCompensation { { { 1.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, 1.0f } } };

    juce::Random keeperRandom;

    juce::CriticalSection stateLock;

    // Last member: destroyed first, so no delivery can reach a half-destroyed processor.
    AudioThreadMailbox mailbox { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KalmorAudioProcessor)
};
