/*
 * Feeds MIDI to the live performance mode and checks its effects in two stages. Pressure, macros,
 * delta mode and the momentary solo change inside the block, while fractures, offers, mutes and
 * solos are posted as actions that run only when messages are delivered. LiveProcessor wraps a
 * processor with the mode already on, and its run() never delivers, so a test then either takes
 * the posted actions away to inspect them or delivers them and looks at the result. The
 * LiveMidiMap tests drive the mapping object alone, with RecordedMailbox standing where the
 * processor would receive the actions.
 */
#include "ProcessorTestSupport.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>
#include <vector>

using Action = AudioThreadMailbox::Action;
using Access = KalmorProcessorTestAccess;

namespace
{
constexpr float decay = 0.996f; // one block's pressure decay

// Switches the mode on and delivers whatever that posted, so the actions a test takes later come
// from its own events.
struct LiveProcessor
{
    LiveProcessor()
    {
        p.prepareToPlay (48000.0, 64);
        p.setLivePerformanceMode (true);
        p.deliverPostedMessages();
    }

    // Plays one block of 64 samples. The events are copied because processBlock takes a buffer it
    // may change, which leaves the caller's own buffer intact for another run.
    void run (const juce::MidiBuffer& midi)
    {
        auto buffer = makeNoise (2, 64, 9);
        auto copy = midi;
        p.processBlock (buffer, copy);
    }

    KalmorAudioProcessor p;
};

// Gives each message the next sample position, 0, 1, 2 and so on, so the events are handled in the
// order in which they are listed.
juce::MidiBuffer bufferOf (const std::vector<juce::MidiMessage>& messages)
{
    juce::MidiBuffer midi;
    int sample = 0;

    for (const auto& m : messages)
        midi.addEvent (m, sample++);

    return midi;
}

// Adds bytes without building a MidiMessage first, which is what allows events that are cut short
// or hold status bytes where data belongs.
juce::MidiBuffer rawBuffer (const std::vector<std::vector<juce::uint8>>& events)
{
    juce::MidiBuffer midi;
    int sample = 0;

    for (const auto& bytes : events)
        midi.addEvent (bytes.data(), static_cast<int> (bytes.size()), sample++);

    return midi;
}
} // namespace

TEST (LiveMidi, NoteAndControllerMapOnEveryChannel)
{
    using juce::MidiMessage;

    // One row of the mapping table. The events are built from a channel number so that the same
    // row can run on all sixteen channels, and the other fields are the complete state expected
    // after a single block. A row therefore also proves what its events leave alone.
    struct Case
    {
        const char* what;
        std::function<std::vector<MidiMessage> (int channel)> events;
        std::vector<Action> posted;
        bool deltaMode;
        int soloIndex;
        float pressure;
        float mix; // with a mix ceiling of 60
        float veilMacro;
        float mirrorMacro;
    };

    const auto on = [] (int ch, int note, juce::uint8 velocity = 127)
    { return MidiMessage::noteOn (ch, note, velocity); };
    const auto off = [] (int ch, int note)
    { return MidiMessage::noteOff (ch, note); };
    // A mapped note at velocity 127 sets the pressure to 0.35, and the same block then decays it
    // once, giving about 0.3486.
    const float full = 0.35f * decay;
    const float noMix = 60.0f; // the mix is limited to the ceiling of 60 from the start

    // Note pressure scales with velocity: the Offer row at 64 expects 0.35 * 64 / 127 * 0.996,
    // about 0.1757. It does not add up, since the Mutes row presses four notes and still expects
    // the value of one. Channel pressure overwrites it, so a later 0 removes what a note had set.
    // The mix controller is a share of the ceiling: 64 gives 64 / 127 * 60, about 30.24.
    const Case cases[] = {
        { "Fracture", [=] (int ch)
          { return std::vector<MidiMessage> { on (ch, 36), off (ch, 36) }; },
          { Action::fracture },
          false,
          -1,
          full,
          noMix,
          0,
          0 },
        { "Offer", [=] (int ch)
          { return std::vector<MidiMessage> { on (ch, 37, 64) }; },
          { Action::offer },
          false,
          -1,
          0.35f * 64.0f / 127.0f * decay,
          noMix,
          0,
          0 },
        { "Delta hold held", [=] (int ch)
          { return std::vector<MidiMessage> { on (ch, 38) }; },
          {},
          true,
          -1,
          full,
          noMix,
          0,
          0 },
        { "Delta hold released", [=] (int ch)
          { return std::vector<MidiMessage> { on (ch, 38), off (ch, 38) }; },
          {},
          false,
          -1,
          full,
          noMix,
          0,
          0 },
        { "Delta hold released by velocity 0", [=] (int ch)
          { return std::vector<MidiMessage> { on (ch, 38), MidiMessage::noteOn (ch, 38, (juce::uint8) 0) }; },
          {},
          false,
          -1,
          full,
          noMix,
          0,
          0 },
        { "Morph toggle", [=] (int ch)
          { return std::vector<MidiMessage> { on (ch, 39), off (ch, 39) }; },
          { Action::liveToggleMorph },
          false,
          -1,
          full,
          noMix,
          0,
          0 },
        { "Mutes act on note-on only", [=] (int ch)
          { return std::vector<MidiMessage> { on (ch, 40), off (ch, 40), on (ch, 41), on (ch, 42), on (ch, 43), off (ch, 43) }; },
          { Action::liveToggleMuteErosion, Action::liveToggleMuteScatter, Action::liveToggleMuteVeil, Action::liveToggleMuteMirror },
          false,
          -1,
          full,
          noMix,
          0,
          0 },
        { "Momentary solo held", [=] (int ch)
          { return std::vector<MidiMessage> { on (ch, 49) }; },
          { Action::liveSoloScatter },
          false,
          1,
          full,
          noMix,
          0,
          0 },
        { "Release of a solo that is no longer the momentary one", [=] (int ch)
          { return std::vector<MidiMessage> { on (ch, 50), on (ch, 51), off (ch, 50) }; },
          { Action::liveSoloVeil, Action::liveSoloMirror },
          false,
          3,
          full,
          noMix,
          0,
          0 },
        { "Release of the momentary solo", [=] (int ch)
          { return std::vector<MidiMessage> { on (ch, 48), off (ch, 48) }; },
          { Action::liveSoloErosion, Action::liveReleaseSolo },
          false,
          -1,
          full,
          noMix,
          0,
          0 },
        { "Global mix controller", [=] (int ch)
          { return std::vector<MidiMessage> { MidiMessage::controllerEvent (ch, 1, 64) }; },
          {},
          false,
          -1,
          0,
          64.0f / 127.0f * 60.0f,
          0,
          0 },
        { "Macros", [=] (int ch)
          { return std::vector<MidiMessage> { MidiMessage::controllerEvent (ch, 74, 127), MidiMessage::controllerEvent (ch, 71, 64) }; },
          {},
          false,
          -1,
          0,
          noMix,
          1.0f,
          64.0f / 127.0f },
        { "Unmapped controller", [=] (int ch)
          { return std::vector<MidiMessage> { MidiMessage::controllerEvent (ch, 7, 100) }; },
          {},
          false,
          -1,
          0,
          noMix,
          0,
          0 },
        { "Channel pressure replaces, even when lower", [=] (int ch)
          { return std::vector<MidiMessage> { on (ch, 36), MidiMessage::channelPressureChange (ch, 127), MidiMessage::channelPressureChange (ch, 0) }; },
          { Action::fracture },
          false,
          -1,
          0,
          noMix,
          0,
          0 },
        { "Key pressure on any note", [=] (int ch)
          { return std::vector<MidiMessage> { MidiMessage::aftertouchChange (ch, 90, 64) }; },
          {},
          false,
          -1,
          64.0f / 127.0f * decay,
          noMix,
          0,
          0 },
        { "Notes outside the map", [=] (int ch)
          { return std::vector<MidiMessage> { on (ch, 60), off (ch, 60), on (ch, 35), on (ch, 44) }; },
          {},
          false,
          -1,
          0,
          noMix,
          0,
          0 },
        { "Other messages", [=] (int ch)
          { return std::vector<MidiMessage> { MidiMessage::pitchWheel (ch, 100), MidiMessage::programChange (ch, 36), MidiMessage::allNotesOff (ch) }; },
          {},
          false,
          -1,
          0,
          noMix,
          0,
          0 },
    };

    for (const auto& c : cases)
    {
        for (int channel = 1; channel <= 16; ++channel)
        {
            SCOPED_TRACE (juce::String (c.what) + ", channel " + juce::String (channel));
            // Each pairing of row and channel gets its own processor, because a held delta note, a
            // momentary solo or leftover pressure would otherwise leak into the next one.
            LiveProcessor live;
            // The ceiling has to be set before the mix, so that the request for 100 is cut to 60.
            // That is the value the rows without a mix controller expect.
            Access::setGlobalMixCeiling (live.p, 60.0f);
            live.p.setGlobalMix (100.0f, false);

            live.run (bufferOf (c.events (channel)));

            // Compared as a whole list, so an extra action, a missing one or a changed order fails
            // the row.
            EXPECT_EQ (Access::takePostedActions (live.p), c.posted);
            // Delta mode and the momentary solo are already up to date although nothing has been
            // delivered, because the block itself changes them.
            EXPECT_EQ (uiState (live.p).deltaMode, c.deltaMode);
            EXPECT_EQ (Access::momentarySoloIndex (live.p), c.soloIndex);
            EXPECT_NEAR (uiState (live.p).livePressure, c.pressure, 1.0e-6f);
            EXPECT_NEAR (uiState (live.p).globalMix, c.mix, 1.0e-4f);
            EXPECT_NEAR (Access::veilMacro (live.p), c.veilMacro, 1.0e-6f);
            EXPECT_NEAR (Access::mirrorMacro (live.p), c.mirrorMacro, 1.0e-6f);
        }
    }
}

TEST (LiveMidi, ShortAndMalformedMessagesAreIgnored)
{
    LiveProcessor live;
    // The bad bytes are chosen to be tempting: 0xa4 with its top bit removed is 36, the Fracture
    // note, and 0xff would become a full controller value of 127. Masking instead of rejecting
    // them would set something off.
    std::vector<std::vector<juce::uint8>> events {
        { 0x90 }, // note-on without data
        { 0x90, 36 }, // without velocity
        { 0xb0, 1 }, // controller without value
        { 0xd0 }, // pressure without value
        { 0xa0, 60 }, // key pressure without value
        { 0x90, 0xa4, 0x7f }, // a status byte where the note should be
        { 0x90, 36, 0x80 }, // and where the velocity should be
        { 0xb0, 1, 0xff },
    };

    // A long SysEx message is looked at without being copied.
    std::vector<juce::uint8> sysex (300, 0x24);
    // The 0x24 bytes inside the message equal 36, so code that looked for notes within the SysEx
    // data would find Fracture over and over.
    sysex.front() = 0xf0;
    sysex.back() = 0xf7;
    events.push_back (sysex);

    // Cleared first so that the last check shows that ignored events do not even ask the interface
    // to refresh.
    Access::clearUiRefreshPending (live.p);
    live.run (rawBuffer (events));

    EXPECT_TRUE (Access::takePostedActions (live.p).empty());
    EXPECT_EQ (uiState (live.p).livePressure, 0.0f);
    EXPECT_FALSE (uiState (live.p).deltaMode);
    EXPECT_EQ (uiState (live.p).globalMix, 100.0f);
    EXPECT_FALSE (Access::uiRefreshPending (live.p));
}

// Plays all 128 notes, so every mapped one is among them, and adds full channel pressure and a mix
// controller at 0. If the mode leaked, there would be posted actions, pressure above zero, a mix
// of 0 or delta mode switched on.
TEST (LiveMidi, ModeOffIgnoresEverything)
{
    KalmorAudioProcessor p;
    p.prepareToPlay (48000.0, 64);

    juce::MidiBuffer midi;

    for (int note = 0; note < 128; ++note)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), note);

    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 127), 128);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 0), 129);

    // The block is 256 samples long so that the last event, at position 129, still falls inside
    // it.
    auto buffer = makeNoise (2, 256, 1);
    p.processBlock (buffer, midi);

    EXPECT_TRUE (Access::takePostedActions (p).empty());
    EXPECT_EQ (uiState (p).livePressure, 0.0f);
    EXPECT_EQ (uiState (p).globalMix, 100.0f);
    EXPECT_FALSE (uiState (p).deltaMode);
}

// The mapping lists its rows in a fixed order: Fracture, Offer, delta hold, morph, four mutes and
// four solos. Here 38 sits in the third row and again in the fifth. The first press is used up by
// the hold, and as the hold cannot start twice, the second press moves on to the mute row. That
// the second note arrives on another channel makes no difference.
TEST (LiveMidi, SecondDeltaHoldNoteTriesTheLaterRows)
{
    LiveProcessor live;
    // Note 38 also mutes Erosion: a first note-on holds delta, a second one (while held) mutes.
    live.p.setLiveMidiMappings ({ 36, 37, 38, 39, 38, 41, 42, 43, 48, 49, 50, 51 }, {});

    live.run (bufferOf ({ juce::MidiMessage::noteOn (1, 38, (juce::uint8) 100), juce::MidiMessage::noteOn (2, 38, (juce::uint8) 100) }));

    EXPECT_TRUE (uiState (live.p).deltaMode);
    EXPECT_EQ (Access::takePostedActions (live.p), std::vector<Action> { Action::liveToggleMuteErosion });
}

// A release puts back the mode the hold found, not plain off, so a delta mode the user had already
// switched on survives the whole press and release.
TEST (LiveMidi, HoldOverExistingDeltaLeavesItOn)
{
    LiveProcessor live;
    live.p.setDeltaMode (true);

    live.run (bufferOf ({ juce::MidiMessage::noteOn (1, 38, (juce::uint8) 100) }));
    EXPECT_TRUE (uiState (live.p).deltaMode);
    live.run (bufferOf ({ juce::MidiMessage::noteOff (1, 38) }));
    EXPECT_TRUE (uiState (live.p).deltaMode);
}

TEST (LiveMidi, PostedActionsRunOnTheMessageThread)
{
    LiveProcessor live;
    int notices = 0;
    live.p.onStateChanged = [&notices]
    { ++notices; };

    // Two taps of Mute Scatter in one block leave the mute as it was.
    live.run (bufferOf ({ juce::MidiMessage::noteOn (1, 41, (juce::uint8) 100), juce::MidiMessage::noteOn (1, 41, (juce::uint8) 100), juce::MidiMessage::noteOn (1, 42, (juce::uint8) 100) }));
    EXPECT_FALSE (live.p.isEngineMuted (1)) << "nothing runs inside the block";
    live.p.deliverPostedMessages();
    // Both toggles have run by now and cancel each other, whereas the single press of note 42
    // leaves engine 2 muted.
    EXPECT_FALSE (live.p.isEngineMuted (1));
    EXPECT_TRUE (live.p.isEngineMuted (2));
    // Only a lower bound: several actions run in this delivery, and how many notices they make
    // together is not fixed here.
    EXPECT_GE (notices, 1);

    // Solo Veil pressed, Solo Mirror pressed, Solo Veil released: Mirror stays soloed.
    live.run (bufferOf ({ juce::MidiMessage::noteOn (1, 50, (juce::uint8) 100), juce::MidiMessage::noteOn (1, 51, (juce::uint8) 100), juce::MidiMessage::noteOff (1, 50) }));
    live.p.deliverPostedMessages();
    // The release of note 50 is ignored because note 51 had already taken over as the momentary
    // solo.
    EXPECT_EQ (live.p.getSoloStates(), (std::array<bool, 4> { false, false, false, true }));

    // The mix controller reaches the host parameter through the message thread.
    Access::setGlobalMixCeiling (live.p, 60.0f);
    live.run (bufferOf ({ juce::MidiMessage::controllerEvent (5, 1, 64) }));
    live.p.deliverPostedMessages();
    // The value is 64 / 127 * 60, about 30.24. The host parameter gets a tolerance of 0.5, while
    // the processor's own value below is held to 0.0001.
    EXPECT_NEAR (hostParameterValue (live.p, "globalMix"), 30.0f, 0.5f);
    EXPECT_NEAR (uiState (live.p).globalMix, 64.0f / 127.0f * 60.0f, 1.0e-4f);

    // Releasing Solo Mirror clears every solo and brings the mutes back.
    live.run (bufferOf ({ juce::MidiMessage::noteOff (1, 51) }));
    live.p.deliverPostedMessages();
    EXPECT_EQ (live.p.getSoloStates(), (std::array<bool, 4> {}));
    // The mute of engine 2 was set before the solos and lay beneath them, so it shows again once
    // they end. Engine 3 was silent only under the earlier solo of another engine and never had a
    // mute of its own.
    EXPECT_TRUE (live.p.isEngineMuted (2));
    EXPECT_FALSE (live.p.isEngineMuted (3));
}

TEST (LiveMidi, EmptyBlocksRunTheParameterStepAndNothingElse)
{
    LiveProcessor live;
    Access::setLivePressure (live.p, 0.5f);
    // Cleared here so that a set flag after the loop could only come from the empty blocks.
    Access::setLiveModulationDirty (live.p, false);

    // The buffer has two channels but no samples, and the events can still be filled in or left
    // out.
    const auto runEmpty = [&live] (const juce::MidiBuffer& midi)
    {
        juce::AudioBuffer<float> empty (2, 0);
        auto copy = midi;
        live.p.processBlock (empty, copy);
    };

    // Ten blocks that did decay would bring 0.5 down to about 0.48, which the exact comparison
    // below would catch.
    for (int b = 0; b < 10; ++b)
        runEmpty ({});

    EXPECT_EQ (uiState (live.p).livePressure, 0.5f) << "the pressure decays per block of audio";
    EXPECT_FALSE (Access::liveModulationDirty (live.p));

    // Hosts flush parameters with empty blocks: their edges are taken.
    setHostParameter (live.p, "fracture", 1.0f);
    runEmpty ({});
    EXPECT_EQ (Access::takePostedActions (live.p), std::vector<Action> { Action::fracture });

    // A note an empty block carries is still the performer's: a released solo is released.
    live.run (bufferOf ({ juce::MidiMessage::noteOn (1, 50, (juce::uint8) 100) }));
    runEmpty (bufferOf ({ juce::MidiMessage::noteOff (1, 50) }));
    EXPECT_EQ (Access::momentarySoloIndex (live.p), -1);
    // Both actions are still waiting because the press was never delivered. Fracture is not among
    // them: its parameter has stayed at 1 since the earlier block, so there was no new edge.
    EXPECT_EQ (Access::takePostedActions (live.p), (std::vector<Action> { Action::liveSoloVeil, Action::liveReleaseSolo }));
}

// The controller value of 64 tells the two possible moments apart. Taken against the old ceiling
// of 100 it would be about 50.4, which also fits under 60 and would slip through a plain limit.
// Taken against the new ceiling it is about 30.24, the value expected.
TEST (LiveMidi, TheMixControllerTakesTheCeilingInForceWhenItApplies)
{
    // The message thread holds the state lock through a block that carries the controller, and
    // lowers the ceiling (limiting the mix, as every ceiling change does) before it lets go.
    LiveProcessor live;
    auto& p = live.p;
    const auto& lock = p.getStateLock();
    std::atomic<bool> locked { false };
    std::atomic<bool> blockDone { false };

    std::thread messageThread ([&]
                               {
                                   const juce::ScopedLock sl (lock);
                                   locked.store (true);

                                   // Keeps the lock until the block has finished. A block that
                                   // waited for this lock would never return and the test would
                                   // hang, so getting past this point also shows that the block
                                   // does not wait.
                                   while (! blockDone.load())
                                       std::this_thread::yield();

                                   Access::setGlobalMixCeiling (p, 60.0f);
                                   Access::setGlobalMix (p, std::min (uiState (p).globalMix, 60.0f)); });

    // Without this wait the block might run before the other thread has the lock, and the case
    // would not be exercised.
    while (! locked.load())
        std::this_thread::yield();

    live.run (bufferOf ({ juce::MidiMessage::controllerEvent (1, 1, 64) }));
    blockDone.store (true);
    messageThread.join();

    // This block carries no MIDI. It finds the lock free and applies the controller position that
    // the previous block had to keep.
    live.run ({});
    EXPECT_NEAR (uiState (p).globalMix, 64.0f / 127.0f * 60.0f, 1.0e-4f) << "the controller's share of the ceiling it meets";
    const auto shown = uiState (p);
    EXPECT_LE (shown.globalMix, shown.globalMixCeiling);

    p.deliverPostedMessages();
    EXPECT_NEAR (hostParameterValue (p, "globalMix"), 30.0f, 0.5f);
}

// Nothing is delivered during 40 presses with their releases, 33 mute presses and a fracture, each
// event in a block of its own. The end state must be as if every one had run: the solos cancel
// out, 33 toggles count as one, and the Fracture is not lost for having come last.
TEST (LiveMidi, AStalledMessageThreadLosesNothingThePerformerDid)
{
    LiveProcessor live;
    const auto press = [&live] (int note)
    { live.run (bufferOf ({ juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) })); };
    const auto release = [&live] (int note)
    { live.run (bufferOf ({ juce::MidiMessage::noteOff (1, note) })); };

    // A busy host interface: no delivery while the performer taps Solo Veil 40 times, Mute
    // Scatter 33 times, and then fractures. Far more than the queue holds.
    for (int tap = 0; tap < 40; ++tap)
    {
        press (50);
        release (50);
    }

    for (int tap = 0; tap < 33; ++tap)
        press (41);

    press (36);
    // One delivery has to settle the whole backlog.
    live.p.deliverPostedMessages();

    EXPECT_EQ (live.p.getSoloStates(), (std::array<bool, 4> {})) << "a released solo is not left standing";
    EXPECT_EQ (Access::momentarySoloIndex (live.p), -1);

    for (int engine = 0; engine < 4; ++engine)
        EXPECT_EQ (live.p.isEngineMuted (engine), engine == 1) << "an odd number of toggles mutes, engine " << engine;

    EXPECT_EQ (live.p.getKeeperState(), KeeperState::liminal) << "the Fracture ran";

    // And the next press acts at once again.
    press (51);
    live.p.deliverPostedMessages();
    EXPECT_EQ (live.p.getSoloStates(), (std::array<bool, 4> { false, false, false, true }));
}

TEST (LiveMidi, PressureDecaysPerBlockDownToItsFloor)
{
    LiveProcessor live;
    live.run (bufferOf ({ juce::MidiMessage::channelPressureChange (1, 127) }));
    // Full channel pressure sets 1.0, and the block that carries it already decays it once, to
    // 0.996. The next block brings it to 0.996 * 0.996, about 0.992.
    EXPECT_NEAR (uiState (live.p).livePressure, decay, 1.0e-6f);

    live.run ({});
    EXPECT_NEAR (uiState (live.p).livePressure, decay * decay, 1.0e-6f);

    // The value is already so small that decay leaves it as it is. The dirty flag must stay clear
    // too, or the modulation would be marked as changed in every block although nothing moved.
    Access::setLivePressure (live.p, 0.0004f);
    Access::setLiveModulationDirty (live.p, false);
    live.run ({});
    EXPECT_EQ (uiState (live.p).livePressure, 0.0004f);
    EXPECT_FALSE (Access::liveModulationDirty (live.p));
}

TEST (LiveMidi, ModulationRaisesVeilAndMirrorCappedAt100)
{
    EngineChain chain;
    chain.prepare (48000.0, 64, 100.0f);
    Fragment f;
    f.valid = true;

    // The common base of 50 makes each raise easy to read from the expected settings: Veil's first
    // four values gain 18, 24, 20 and 22, Mirror's gain 18, 18, 28 and 12, and the fifth value of
    // each stays at 50.
    for (auto& v : f.values)
        v = 50.0f;

    // 90 + 24 would be 114 and 80 + 28 would be 108, so these two are the values that run into the
    // limit.
    f[Fragment::veilResonance] = 90.0f; // + 24 caps at 100
    f[Fragment::mirrorShimmer] = 80.0f; // + 28 caps at 100

    EngineChain::LiveModulation full;
    full.enabled = true;
    full.pressure = 1.0f;
    full.veilMacro = 1.0f;
    full.mirrorMacro = 1.0f;
    chain.applyFragment (f, full);

    // The chain's engines work as engines given the raised values directly. (The signal state
    // is cleared on the chain's copies; a fresh engine starts cleared.)
    const auto clearedCopy = [] (auto engine)
    {
        // The engine was passed by value, so the reset touches only the copy and the chain can be
        // checked again later.
        engine.reset();
        return engine;
    };
    const auto freshWith = [] (auto engine, const auto& settings)
    {
        // Prepared with the same rate and block size as the chain, so the settings are the only
        // thing that can make the two engines differ.
        engine.prepare (48000.0, 64);
        engine.setParameters (settings);
        return engine;
    };

    EXPECT_TRUE (enginesProcessAlike (clearedCopy (chain.getVeil()), freshWith (VeilEngine(), VeilEngine::Settings { 68.0f, 100.0f, 70.0f, 72.0f, 50.0f })));
    EXPECT_FALSE (enginesProcessAlike (clearedCopy (chain.getVeil()), freshWith (VeilEngine(), VeilEngine::Settings { 50.0f, 90.0f, 50.0f, 50.0f, 50.0f })))
        << "the check tells the raised values from the plain ones";
    EXPECT_TRUE (enginesProcessAlike (clearedCopy (chain.getMirror()), freshWith (MirrorEngine(), MirrorEngine::Settings { 68.0f, 68.0f, 100.0f, 62.0f, 50.0f })));

    // With the mode off the plain values return.
    auto off = full;
    off.enabled = false;
    // The same Fragment is applied again and gives its plain values, so the raises are worked out
    // anew on each application and do not build up in the Fragment.
    chain.applyFragment (f, off);
    EXPECT_TRUE (enginesProcessAlike (clearedCopy (chain.getVeil()), freshWith (VeilEngine(), VeilEngine::Settings { 50.0f, 90.0f, 50.0f, 50.0f, 50.0f })));
}

TEST (LiveMidi, BlocksDoNotAllocate)
{
    LiveProcessor live;
    // Puts the Keeper in the liminal state with a valid Fragment, so that the measured block runs
    // the engines and does not merely pass its input through.
    KeeperTestAccess::setState (Access::keeper (live.p), KeeperState::liminal);
    KeeperTestAccess::fragment (Access::keeper (live.p)).valid = true;

    juce::MidiBuffer midi;
    std::vector<juce::uint8> sysex (300, 0x24);
    sysex.front() = 0xf0;
    sysex.back() = 0xf7;
    midi.addEvent (sysex.data(), static_cast<int> (sysex.size()), 0);

    // One note each for Fracture, delta hold, a mute and a solo, and one that is not mapped, so
    // the measured block crosses several different paths through the mapping.
    for (const int note : { 36, 38, 41, 49, 60 })
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 1);

    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 90), 2);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 90), 2);
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 90), 3);
    midi.addEvent (juce::MidiMessage::noteOff (1, 49), 4);

    // Created before the probe, since making the buffer allocates memory itself.
    auto buffer = makeNoise (2, 64, 4);
    live.run (midi); // the first liminal block may set things up

    // The probe comes last, and processBlock is called directly, because run() builds a noise
    // buffer and copies the events, and those allocations would be counted.
    const kalmor::test::AllocationProbe probe;
    live.p.processBlock (buffer, midi);
    EXPECT_EQ (probe.count(), 0);
}

namespace
{
/** A mailbox whose deliveries are recorded. */
struct RecordedMailbox : AudioThreadMailbox::Receiver
{
    void handlePostedAction (Action action) override { actions.push_back (action); }
    void deliverPendingNotices() override {}

    // Delivers what is waiting, which calls handlePostedAction for each action in turn, then hands
    // over the list and leaves an empty one. Each call therefore returns only what was posted
    // since the call before.
    std::vector<Action> take()
    {
        mailbox.deliver();
        return std::exchange (actions, {});
    }

    std::vector<Action> actions;
    AudioThreadMailbox mailbox { *this };
};
} // namespace

TEST (LiveMidiMap, RemappedRowsActAndTheOldNotesDoNot)
{
    LiveMidi live;
    RecordedMailbox posted;
    std::atomic<bool> deltaMode { false };
    ASSERT_TRUE (live.setEnabled (true));

    // Thirteen notes and four controllers: the extras are ignored, the values kept in range.
    live.setMappings ({ 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 200, 36 }, { -5, 20, 21, 1 });
    // The 200 is lowered to 127 and the -5 raised to 0. The thirteenth note, 36, and the fourth
    // controller, 1, are dropped, so the default Fracture note and mix controller must have no
    // effect in the next step.
    EXPECT_EQ (live.getNotes(), (LiveMidi::Notes { 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 127 }));
    EXPECT_EQ (live.getControllers(), (LiveMidi::Controllers { 0, 20, 21 }));

    const auto handle = [&] (std::vector<juce::MidiMessage> messages)
    { return live.handle (bufferOf (messages), posted.mailbox, deltaMode); };

    // Neither event matches a row, and handle reports that with false.
    EXPECT_FALSE (handle ({ juce::MidiMessage::noteOn (1, 36, 1.0f), juce::MidiMessage::controllerEvent (1, 1, 90) }));
    EXPECT_TRUE (posted.take().empty()) << "the default Fracture note and mix controller are unmapped";
    EXPECT_EQ (live.getPressure(), 0.0f);
    EXPECT_FALSE (live.hasMixControllerPosition());

    // The notes hit the first, twelfth and sixth rows, and the actions must follow the order of
    // the events, not that of the rows.
    handle ({ juce::MidiMessage::noteOn (2, 60, 1.0f), juce::MidiMessage::noteOn (3, 127, 1.0f), juce::MidiMessage::noteOn (3, 65, 1.0f) });
    EXPECT_EQ (posted.take(), (std::vector<Action> { Action::fracture, Action::liveSoloMirror, Action::liveToggleMuteScatter }));
    EXPECT_EQ (live.getMomentarySolo(), 3);
    // The full 0.35 remains because handle alone does not decay the pressure. In the processor
    // tests the block had already done so.
    EXPECT_NEAR (live.getPressure(), 0.35f, 1.0e-6f);

    // The delta hold writes the delta mode it is given and gives back what it found.
    deltaMode.store (true);
    EXPECT_TRUE (handle ({ juce::MidiMessage::noteOn (1, 62, 1.0f) }));
    deltaMode.store (false); // the user turns it off meanwhile
    EXPECT_TRUE (handle ({ juce::MidiMessage::noteOff (1, 62) }));
    EXPECT_TRUE (deltaMode.load()) << "the release restores the mode from before the hold";

    EXPECT_TRUE (handle ({ juce::MidiMessage::controllerEvent (4, 0, 127) }));
    // Controller 0 is the mix row after the remapping, and 127 is the full position, 1.0. Taking
    // the position also clears it, and a negative result means that none is waiting.
    EXPECT_EQ (live.takeMixControllerPosition(), 1.0f);
    EXPECT_LT (live.takeMixControllerPosition(), 0.0f) << "a position is taken once";
}

TEST (LiveMidiMap, SwitchingOffEndsTheHoldsAndTheModulation)
{
    LiveMidi live;
    RecordedMailbox posted;
    std::atomic<bool> deltaMode { false };
    live.setEnabled (true);

    live.handle (bufferOf ({ juce::MidiMessage::noteOn (1, 38, 1.0f), juce::MidiMessage::noteOn (1, 50, 1.0f), juce::MidiMessage::controllerEvent (1, 74, 127), juce::MidiMessage::controllerEvent (1, 71, 64) }),
                 posted.mailbox,
                 deltaMode);
    ASSERT_TRUE (deltaMode.load());
    ASSERT_EQ (live.getMomentarySolo(), 2);
    ASSERT_EQ (live.currentModulation().veilMacro, 1.0f);
    // Cleared after the events so that the dirty flag seen below comes from switching the mode
    // off.
    live.clearModulationDirty();

    // The result tells whether the mode changed, so the second call with the same value returns
    // false.
    EXPECT_TRUE (live.setEnabled (false));
    EXPECT_FALSE (live.setEnabled (false)) << "no change";
    EXPECT_TRUE (live.isModulationDirty());
    EXPECT_EQ (live.getMomentarySolo(), -1);

    // Both macros were set above, yet all amounts read zero now, so switching the mode on again
    // later does not bring back old modulation.
    const auto modulation = live.currentModulation();
    EXPECT_FALSE (modulation.enabled);
    EXPECT_EQ (modulation.pressure, 0.0f);
    EXPECT_EQ (modulation.veilMacro, 0.0f);
    EXPECT_EQ (modulation.mirrorMacro, 0.0f);

    // The delta mode stays as the hold left it, and the old hold's release no longer restores.
    live.setEnabled (true);
    // The hold had found delta mode off, so a release that still restored would switch it off
    // here. Ending the mode has made the hold forget that value.
    live.handle (bufferOf ({ juce::MidiMessage::noteOff (1, 38) }), posted.mailbox, deltaMode);
    EXPECT_TRUE (deltaMode.load());
}
