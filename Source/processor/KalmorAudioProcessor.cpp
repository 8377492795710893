#include "KalmorAudioProcessor.h"

#include "KalmorParameters.h"
#include "TakeFlag.h"

#include "archive/EngineIndex.h"
#include "archive/SafeClamp.h"
#include "edition/KalmorEdition.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
constexpr double defaultTempo = 120.0;
constexpr float mixTolerance = 0.001f;

bool isOn (const juce::AudioParameterBool* parameter, bool fallback) noexcept
{
    return parameter != nullptr ? parameter->get() : fallback;
}

} // namespace

//==============================================================================
KalmorAudioProcessor::KalmorAudioProcessor()
    : KalmorAudioProcessor (KeeperClock::createMessageThreadClock())
{
}

KalmorAudioProcessor::KalmorAudioProcessor (std::unique_ptr<KeeperClock> keeperClock)
    : KalmorAudioProcessor (std::move (keeperClock), ArchiveStore())
{
}

KalmorAudioProcessor::KalmorAudioProcessor (std::unique_ptr<KeeperClock> keeperClock, const ArchiveStore& store)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , veltharEdition (KalmorEdition::isVelthar())
    , keeper (*this, std::move (keeperClock), store)
{
    loadSettings();
    createParameters();
    archiveWriter = std::make_unique<ArchiveWriter> (keeper, [this]
                                                     { triggerAsyncUpdate(); });
    loadArchive();
    mailbox.start();
    startTimer (archiveRetryIntervalMs);
}

KalmorAudioProcessor::~KalmorAudioProcessor()
{
    // Before any member goes: no posted action or notice may reach us from here on, and
    // no delayed Keeper call (it waits for one that is running).
    mailbox.shutdown();
    keeper.shutdown();

    // A restore made off the message thread may still owe the Archive file its merge.
    savePendingRestoredArchive();

    // The last save is written before the Keeper goes; nothing is left to take it up.
    stopTimer();
    archiveWriter.reset();
    cancelPendingUpdate();
}

const juce::String KalmorAudioProcessor::getName() const
{
    return KalmorEdition::productName();
}

void KalmorAudioProcessor::createParameters()
{
    using Parameters = KalmorParameters;
    std::array<juce::RangedAudioParameter*, Parameters::count> created {};

    for (int i = 0; i < Parameters::count; ++i)
    {
        const auto index = static_cast<Parameters::Index> (i);

        // The settings file decides where Mute Persistence starts.
        auto parameter = index == Parameters::mutePersistence ? Parameters::create (index, surface.mutesPersist() ? 1.0f : 0.0f)
                                                              : Parameters::create (index);
        created[static_cast<size_t> (i)] = parameter.get();
        parameter->addListener (this);
        addParameter (parameter.release());
    }

    const auto toggle = [&created] (Parameters::Index index)
    {
        return dynamic_cast<juce::AudioParameterBool*> (created[static_cast<size_t> (index)]);
    };

    hostParameters.fracture = toggle (Parameters::fracture);
    hostParameters.offer = toggle (Parameters::offer);
    hostParameters.archiveShuffle = toggle (Parameters::archiveShuffle);
    hostParameters.mutePersistence = toggle (Parameters::mutePersistence);
    hostParameters.globalMix = dynamic_cast<juce::AudioParameterFloat*> (created[static_cast<size_t> (Parameters::globalMix)]);

    for (int engine = 0; engine < numEngines; ++engine)
    {
        hostParameters.bypass[static_cast<size_t> (engine)] = toggle (Parameters::bypassOf (engine));
        hostParameters.solo[static_cast<size_t> (engine)] = toggle (Parameters::soloOf (engine));
    }
}

//==============================================================================
void KalmorAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    transitionRequested.store (false);
    chain.prepare (sampleRate, maximumBlockSize, surface.getMix());
    veltharPlayer.prepare (chain.getSampleRate());
    hostWatch.prepare (chain.getSampleRate());
    engineParamsDirty.store (true);
    requestHostParameterScan();
}

bool KalmorAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mainOut = layouts.getMainOutputChannelSet();

    if (mainOut != mono && mainOut != stereo)
        return false;

    if (layouts.getMainInputChannelSet() != mainOut)
        return false;

    if (layouts.inputBuses.size() < 2)
        return true;

    const auto sidechain = layouts.getChannelSet (true, 1);
    return sidechain.isDisabled() || sidechain == mono || sidechain == stereo;
}

//==============================================================================
void KalmorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();

    // A note is the performer's even in an empty block; the per-block decay is not.
    if (liveMidi.isEnabled())
    {
        // Only a coalesced flag: the message thread calls the editor, if there is one.
        if (liveMidi.handle (midi, mailbox, surface.deltaFlag()))
            requestUiRefresh();

        if (numSamples > 0)
            liveMidi.decayPressure();
    }

    // Without a play head or a position the engines keep the tempo they last had.
    HostTempo tempo;
    bool playing = false;

    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            const auto hostBpm = position->getBpm();
            const auto hostPpq = position->getPpqPosition();
            playing = position->getIsPlaying();
            tempo.known = true;
            tempo.bpm = hostBpm.hasValue() && std::isfinite (*hostBpm) && *hostBpm > 0.0 ? *hostBpm : defaultTempo;
            tempo.ppq = hostPpq.hasValue() && std::isfinite (*hostPpq) ? *hostPpq : 0.0;
        }
    }

    // A block processed normally ends any host bypass or stall.
    if (hostWatch.blockProcessed (numSamples, playing))
        requestUiRefresh();

    // Host parameters share members with the control surface. When the message thread
    // holds the lock, or is still writing host parameters it decided on under the lock, skip
    // this step: the edges and changes are still there next block. With no parameter change,
    // state change or controller move since the last completed step, the step would find
    // nothing, and neither the lock nor the parameters are touched.
    bool changed = false;
    const auto scanRequests = hostScanRequests.load (std::memory_order_acquire);

    if (scanRequests != hostScanDone || liveMidi.hasMixControllerPosition())
    {
        const juce::ScopedTryLock tryLock (stateLock);

        if (tryLock.isLocked() && hostWritesInFlight.load() == 0)
        {
            changed = applyMixController();
            changed = applyHostParameters() || changed;
            hostScanDone = scanRequests;
        }
    }

    if (changed)
        requestUiRefresh();

    // Hosts send empty blocks to flush parameters: they run the parameter step and nothing
    // else, so no per-block state moves without audio.
    if (numSamples == 0)
        return;

    // A restored state's mix is taken at once instead of being smoothed towards.
    if (kalmor::takeFlag (smoothedMixResetPending))
        chain.takeMixAtOnce (surface.getMix());

    playVeltharBlock (buffer);

    // Nearly every block finds both flags down: the check alone costs no call.
    if (engineParamsDirty.load (std::memory_order_relaxed) || liveMidi.isModulationDirty())
        updateChainSettings();

    if (getKeeperState() != KeeperState::liminal)
    {
        chain.resetWhileIdle();
        transitionRequested.store (false, std::memory_order_relaxed);

        for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
            buffer.clear (ch, 0, numSamples);

        return;
    }

    processLiminalBlock (buffer, tempo);
}

void KalmorAudioProcessor::parameterValueChanged (int, float)
{
    requestHostParameterScan();
}

bool KalmorAudioProcessor::applyHostParameters()
{
    bool changed = false;

    const bool fractureNow = isOn (hostParameters.fracture, false);
    const bool offerNow = isOn (hostParameters.offer, false);
    const bool shuffleNow = isOn (hostParameters.archiveShuffle, false);

    if (fractureNow && ! lastParameterValues.fracture)
        mailbox.post (AudioThreadMailbox::Action::fracture);

    if (offerNow && ! lastParameterValues.offer)
        mailbox.post (AudioThreadMailbox::Action::offer);

    if (shuffleNow && ! lastParameterValues.archiveShuffle)
        mailbox.post (AudioThreadMailbox::Action::archiveShuffle);

    lastParameterValues.fracture = fractureNow;
    lastParameterValues.offer = offerNow;
    lastParameterValues.archiveShuffle = shuffleNow;

    const bool persistenceNow = isOn (hostParameters.mutePersistence, true);

    if (persistenceNow != lastParameterValues.mutePersistence)
    {
        lastParameterValues.mutePersistence = persistenceNow;
        surface.setMutePersistence (persistenceNow);
        changed = true;
    }

    const float ceiling = surface.getUsableMixCeiling();
    const float hostMix = hostParameters.globalMix != nullptr ? hostParameters.globalMix->get() : surface.getMix();

    if (std::abs (hostMix - lastParameterValues.globalMix) > mixTolerance)
    {
        const float limited = surface.setMixWithinCeiling (hostMix);
        lastParameterValues.globalMix = limited;

        // The mailbox's next delivery writes the limited mix back to the host.
        if (hostParameters.globalMix != nullptr && hostMix > ceiling + mixTolerance)
            mixResyncPending.store (true);

        if (! mixGestureActive.load (std::memory_order_relaxed))
            changed = true;
    }

    for (size_t i = 0; i < 4; ++i)
    {
        const bool bypassNow = isOn (hostParameters.bypass[i], false);

        if (bypassNow != lastParameterValues.bypass[i])
        {
            lastParameterValues.bypass[i] = bypassNow;
            surface.setMuted (i, bypassNow);
            changed = true;
        }
    }

    std::array<bool, 4> soloNow {};
    bool soloDiffers = false;

    for (size_t i = 0; i < 4; ++i)
    {
        soloNow[i] = isOn (hostParameters.solo[i], false);
        soloDiffers = soloDiffers || soloNow[i] != lastParameterValues.solo[i];
    }

    lastParameterValues.solo = soloNow;

    if (soloDiffers)
    {
        HostParameterWrites none; // the host already holds these solo values
        applySoloStatesLocked (soloNow, false, none);
        changed = true;
    }
    else if (surface.holdSoloMutes()) // a standing solo holds its mutes against bypass changes
    {
        changed = true;
    }

    return changed;
}

void KalmorAudioProcessor::updateChainSettings()
{
    // A new Fragment (or order, or rate) and a change of the live modulation both go through
    // one mapping; only the first starts the output's transition.
    const bool fragmentChanged = kalmor::takeFlag (engineParamsDirty);

    if (! fragmentChanged && ! liveMidi.isModulationDirty())
        return;

    const juce::ScopedTryLock tryLock (stateLock);

    if (! tryLock.isLocked())
    {
        // Deferred to a later block; the modulation flag is still set.
        if (fragmentChanged)
            engineParamsDirty.store (true);

        return;
    }

    liveMidi.clearModulationDirty();
    chain.applyFragment (keeper.getFragment(), liveMidi.currentModulation());

    if (fragmentChanged)
        chain.startTransition();
}

EngineChain::BlockControls KalmorAudioProcessor::currentBlockControls() const noexcept
{
    // Read for every block: the four engines written out rather than looped over.
    const auto orderAt = [this] (size_t i)
    {
        return surface.getOrderAt (i);
    };
    const auto mutedAt = [this] (size_t i)
    {
        return surface.isMuted (i);
    };

    static_assert (EngineChain::numEngines == 4, "one entry per engine below");
    EngineChain::BlockControls controls;
    controls.order = { orderAt (0), orderAt (1), orderAt (2), orderAt (3) };
    controls.muted = { mutedAt (0), mutedAt (1), mutedAt (2), mutedAt (3) };
    controls.globalMix = surface.getMix();
    controls.delta = surface.isDelta();
    return controls;
}

void KalmorAudioProcessor::processLiminalBlock (juce::AudioBuffer<float>& buffer, const HostTempo& tempo)
{
    if (tempo.known)
        chain.followTempo (tempo.bpm, tempo.ppq);

    const int numSamples = buffer.getNumSamples();
    const int numChannels = juce::jmin (2, getMainBusNumInputChannels(), buffer.getNumChannels());

    if (numChannels <= 0)
        return;

    // A change of the delta mode asks for a transition; the counter itself is the chain's.
    if (kalmor::takeFlag (transitionRequested))
        chain.startTransition();

    const int sidechainChannels = getBusCount (true) >= 2 ? getChannelCountOfBus (true, 1) : 0;
    const bool hasSidechain = sidechainChannels > 0
                              && buffer.getNumChannels() >= getMainBusNumInputChannels() + sidechainChannels;

    // The host's buffer when it holds just the main channels (the usual case), else views onto
    // its channels: no copy, no allocation (at most two and two channels).
    if (! hasSidechain && buffer.getNumChannels() == numChannels)
    {
        chain.process (buffer, nullptr, currentBlockControls());
        return;
    }

    juce::AudioBuffer<float> mainChannels (buffer.getArrayOfWritePointers(), numChannels, numSamples);

    if (! hasSidechain)
    {
        chain.process (mainChannels, nullptr, currentBlockControls());
        return;
    }

    juce::AudioBuffer<float> sidechain (buffer.getArrayOfWritePointers() + getChannelIndexInProcessBlockBuffer (true, 1, 0),
                                        sidechainChannels,
                                        numSamples);
    chain.process (mainChannels, &sidechain, currentBlockControls());
}

void KalmorAudioProcessor::playVeltharBlock (juce::AudioBuffer<float>& buffer)
{
    veltharPlayer.processBlock (buffer);
}

//==============================================================================
void KalmorAudioProcessor::requestUiRefresh() noexcept
{
    // Coalesced: the mailbox's next delivery reports the newest state once.
    uiRefreshPending.store (true);
}

void KalmorAudioProcessor::handlePostedAction (AudioThreadMailbox::Action action)
{
    switch (action)
    {
        case AudioThreadMailbox::Action::fracture:
            fracture();
            break;
        case AudioThreadMailbox::Action::offer:
            offerFragment();
            break;
        case AudioThreadMailbox::Action::archiveShuffle:
            shuffleFromArchive();
            break;
        case AudioThreadMailbox::Action::liveToggleMorph:
        case AudioThreadMailbox::Action::liveToggleMuteErosion:
        case AudioThreadMailbox::Action::liveToggleMuteScatter:
        case AudioThreadMailbox::Action::liveToggleMuteVeil:
        case AudioThreadMailbox::Action::liveToggleMuteMirror:
        case AudioThreadMailbox::Action::liveSoloErosion:
        case AudioThreadMailbox::Action::liveSoloScatter:
        case AudioThreadMailbox::Action::liveSoloVeil:
        case AudioThreadMailbox::Action::liveSoloMirror:
        case AudioThreadMailbox::Action::liveReleaseSolo:
            handleLiveAction (action);
            break;
    }
}

void KalmorAudioProcessor::deliverPendingNotices()
{
    // A restore made off the message thread left its Archive work for here, before the
    // notice that reports it.
    deliverPendingStateRestore();

    if (mixResyncPending.exchange (false))
        deliverMixResync();

    // Cleared before the callback, so a change made inside it reports again.
    if (uiRefreshPending.exchange (false) && onStateChanged)
        onStateChanged();
}

void KalmorAudioProcessor::deliverMixResync()
{
    if (hostParameters.globalMix == nullptr)
        return;

    const float mix = surface.getMix();
    hostParameters.globalMix->setValueNotifyingHost (hostParameters.globalMix->convertTo0to1 (mix));

    // The parameter snaps to whole steps while a merged ceiling can be fractional (96.67
    // reads back as 97). Remember what the parameter holds now, or every block would see
    // a difference, re-limit and ask for another resync, forever.
    const float readBack = hostParameters.globalMix->get();
    {
        const juce::ScopedLock sl (stateLock);
        lastParameterValues.globalMix = readBack;
    }
    requestHostParameterScan();
}

//==============================================================================
bool KalmorAudioProcessor::canOffer() const
{
    const juce::ScopedLock sl (stateLock);
    return keeper.canOffer();
}

int KalmorAudioProcessor::countEnginesAtMax() const
{
    const juce::ScopedLock sl (stateLock);
    return keeper.countEnginesAtMax();
}

juce::String KalmorAudioProcessor::getRemnantName() const
{
    const juce::ScopedLock sl (stateLock);
    return keeper.getCurrentRemnantName();
}

std::array<bool, 4> KalmorAudioProcessor::getSoloStates() const
{
    const juce::ScopedLock sl (stateLock);
    return surface.getSolos();
}

std::array<int, 4> KalmorAudioProcessor::getEngineOrder() const
{
    return surface.getOrder();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KalmorAudioProcessor();
}
