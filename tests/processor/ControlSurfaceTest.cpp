/*
 * Checks the processor's setters from three sides: what the editor reads back, what a host sees
 * through parameters and gestures, and what a loaded Remnant learns or asks to have saved. A table
 * runs single actions, each on a fresh processor, and compares the counts of reports and save
 * requests. Longer tests then follow solos, morph mode and gestures through sequences where each
 * call builds on the state the last one left. Two more watch how setters meet the state lock and
 * the audio block, and the final pair drives ControlSurface without a processor.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>

using Access = KalmorProcessorTestAccess;

namespace
{
// Order and mutes stay at their defaults, which the rows below rely on as order 0, 1, 2, 3 and no
// mutes.
Remnant loadableRemnant()
{
    Remnant r;
    r.fragment = typicalFragment();
    r.name = "Cinder";
    r.date = "9 Mar 2026";
    r.time = "7:05:09pm";
    return r;
}

/** Puts a Remnant in the Archive and makes it the live, loaded Fragment. */
void loadRemnant (KalmorAudioProcessor& p, const Remnant& r)
{
    KeeperTestAccess::remnants (Access::keeper (p)).push_back (r);
    // The size is read after the push, so the index is that of the new last entry: 0 when the
    // Archive was empty.
    KeeperTestAccess::makeCurrent (Access::keeper (p), static_cast<int> (p.getKeeper().getRemnants().size()) - 1, true);
    KeeperTestAccess::fragment (Access::keeper (p)) = r.fragment;
    KeeperTestAccess::setState (Access::keeper (p), KeeperState::liminal);
}

/** Counts host gestures and records every value a host would see, per parameter index. */
struct HostRecorder : juce::AudioProcessorListener
{
    // Values are appended, not overwritten, so a test can check the order in which a host saw
    // them.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { values[index].push_back (value); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }

    std::map<int, std::vector<float>> values;
    std::map<int, int> begins, ends;
};

// Listeners are told an index while the tests name parameters by ID. Parameters without an ID are
// skipped, and an unknown ID gives -1, under which HostRecorder would simply show no calls.
int parameterIndex (juce::AudioProcessor& p, const juce::String& id)
{
    const auto& parameters = p.getParameters();

    for (int i = 0; i < parameters.size(); ++i)
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]); withId != nullptr && withId->getParameterID() == id)
            return i;

    return -1;
}
} // namespace

// Each row prepares a processor, takes the counters, runs one action and compares the differences,
// so a set-up may itself report or save. A new setter needs a row with its three counts and a
// check of the state it leaves.
TEST (ControlSurface, PersistenceAndReportingOfEverySetter)
{
    using Setter = std::function<void (KalmorAudioProcessor&)>;
    using Check = std::function<void (KalmorAudioProcessor&)>;
    const Setter nothing = [] (KalmorAudioProcessor&) {};

    struct Row
    {
        const char* name;
        Setter setUp;
        Setter action;
        int reports; // direct onStateChanged calls
        int settingsSaves; // settings file writes asked for
        int archiveSaves; // Archive file writes asked for
        Check check;
    };

    const Row rows[] = {
        { "global mix above the ceiling, host told", [] (auto& p)
          { Access::setGlobalMixCeiling (p, 60.0f); },
          [] (auto& p)
          { p.setGlobalMix (150.0f, true); },
          0,
          0,
          0,
          [] (auto& p)
          {
              // 150 is cut to the ceiling of 60, and the host parameter receives the cut value,
              // not the one asked for.
              EXPECT_FLOAT_EQ (uiState (p).globalMix, 60.0f);
              EXPECT_FLOAT_EQ (hostParameterValue (p, "globalMix"), 60.0f);
          } },
        { "global mix below 0", nothing, [] (auto& p)
          { p.setGlobalMix (-5.0f, true); },
          0,
          0,
          0,
          [] (auto& p)
          {
              EXPECT_FLOAT_EQ (uiState (p).globalMix, 0.0f);
              EXPECT_FLOAT_EQ (hostParameterValue (p, "globalMix"), 0.0f);
          } },
        { "global mix NaN", nothing, [] (auto& p)
          { p.setGlobalMix (std::numeric_limits<float>::quiet_NaN(), true); },
          0,
          0,
          0,
          [] (auto& p)
          { EXPECT_FLOAT_EQ (uiState (p).globalMix, 0.0f); } },
        { "global mix while dragging leaves the host alone", nothing, [] (auto& p)
          { p.setGlobalMix (30.0f, false); },
          0,
          0,
          0,
          [] (auto& p)
          {
              // The second argument decides whether the host is told: with false our mix moves to
              // 30 while the parameter stays at its initial 100.
              EXPECT_FLOAT_EQ (uiState (p).globalMix, 30.0f);
              EXPECT_FLOAT_EQ (hostParameterValue (p, "globalMix"), 100.0f);
          } },
        { "delta mode on", nothing, [] (auto& p)
          { p.setDeltaMode (true); },
          1,
          0,
          0,
          [] (auto& p)
          { EXPECT_TRUE (uiState (p).deltaMode); } },
        { "delta mode unchanged", nothing, [] (auto& p)
          { p.setDeltaMode (false); },
          0,
          0,
          0,
          [] (auto& p)
          { EXPECT_FALSE (uiState (p).deltaMode); } },
        { "morph mode without a Remnant stays off", nothing, [] (auto& p)
          { p.setMorphMode (true); },
          1,
          0,
          0,
          [] (auto& p)
          { EXPECT_FALSE (p.getKeeper().getMorph().mode); } },
        { "morph mode while deciding is refused", [] (auto& p)
          {
              // The Remnant is loaded so that only the deciding state can be the reason for the
              // refusal; without a source the mode would stay off anyway. Unlike the row above, a
              // refusal reports nothing.
              loadRemnant (p, loadableRemnant());
              KeeperTestAccess::setState (Access::keeper (p), KeeperState::deciding); },
          [] (auto& p)
          { p.setMorphMode (true); },
          0,
          0,
          0,
          [] (auto& p)
          { EXPECT_FALSE (p.getKeeper().getMorph().mode); } },
        { "live mode on", nothing, [] (auto& p)
          { p.setLivePerformanceMode (true); },
          1,
          0,
          0,
          [] (auto& p)
          { EXPECT_TRUE (uiState (p).livePerformanceMode); } },
        { "live mode unchanged", nothing, [] (auto& p)
          { p.setLivePerformanceMode (false); },
          0,
          0,
          0,
          [] (auto& p)
          { EXPECT_FALSE (uiState (p).livePerformanceMode); } },
        { "live map", nothing, [] (auto& p)
          { p.setLiveMidiMappings ({ 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 200, 90, 91 }, { -3, 127 }); },
          1,
          0,
          0,
          [] (auto& p)
          {
              // Of the fourteen notes given, the twelfth is limited from 200 to 127 and the last
              // two are dropped. Of the controllers, -3 becomes 0, 127 stays, and the third, which
              // was not given, is filled in with 71.
              EXPECT_EQ (uiState (p).liveMidiNotes, (std::array<int, 12> { 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 127 }));
              EXPECT_EQ (uiState (p).liveMidiCcs, (std::array<int, 3> { 0, 127, 71 }));
          } },
        { "mute persistence off", nothing, [] (auto& p)
          { p.setMutePersistence (false); },
          1,
          1,
          0,
          [] (auto& p)
          {
              // This choice goes to the settings file and to the host, but a Remnant has no part
              // in it, so no Archive save is asked for.
              EXPECT_FALSE (uiState (p).mutePersistence);
              EXPECT_FLOAT_EQ (hostParameterValue (p, "mutePersistence"), 0.0f);
          } },
        { "order lock off", nothing, [] (auto& p)
          { p.setOrderLock (false); },
          1,
          1,
          0,
          [] (auto& p)
          { EXPECT_FALSE (uiState (p).orderLock); } },
        { "engine order changed", nothing, [] (auto& p)
          { p.setEngineOrder ({ 3, 3, 1 }); },
          1,
          0,
          0,
          [] (auto& p)
          {
              // The repeated 3 is dropped and the engines left out, 0 and 2, follow, so the order
              // always names each engine once.
              EXPECT_EQ (p.getEngineOrder(), (std::array<int, 4> { 3, 1, 0, 2 }));
              EXPECT_TRUE (Access::engineParamsDirty (p));
          } },
        { "engine order unchanged", nothing, [] (auto& p)
          { p.setEngineOrder ({}); },
          0,
          0,
          0,
          [] (auto& p)
          {
              // An empty list is completed to 0, 1, 2, 3, which is already in use, so the
              // coefficients need no update.
              EXPECT_EQ (p.getEngineOrder(), (std::array<int, 4> { 0, 1, 2, 3 }));
              EXPECT_FALSE (Access::engineParamsDirty (p));
          } },
        { "engine order of a loaded Remnant, even unchanged", [] (auto& p)
          { loadRemnant (p, loadableRemnant()); },
          [] (auto& p)
          { p.setEngineOrder ({ 0, 1, 2, 3 }); },
          0,
          0,
          1,
          [] (auto& p)
          { EXPECT_EQ (p.getKeeper().getRemnants()[0].engineOrder, (std::array<int, 4> { 0, 1, 2, 3 })); } },
        { "engine order of a loaded Remnant, changed", [] (auto& p)
          { loadRemnant (p, loadableRemnant()); },
          [] (auto& p)
          { p.setEngineOrder ({ 2, 0 }); },
          1,
          0,
          1,
          [] (auto& p)
          { EXPECT_EQ (p.getKeeper().getRemnants()[0].engineOrder, (std::array<int, 4> { 2, 0, 3, 1 })); } },
        { "engine order while a Fracture is live", [] (auto& p)
          {
              // After the fracture the live Fragment is no longer the loaded Remnant's, so a new
              // order is reported but must not reach the stored one.
              loadRemnant (p, loadableRemnant());
              p.fracture(); },
          [] (auto& p)
          { p.setEngineOrder ({ 3, 2, 1, 0 }); },
          1,
          0,
          0,
          [] (auto& p)
          { EXPECT_EQ (p.getKeeper().getRemnants()[0].engineOrder, (std::array<int, 4> { 0, 1, 2, 3 })); } },
        { "mute", nothing, [] (auto& p)
          { p.setEngineMuted (1, true); },
          0,
          0,
          0,
          [] (auto& p)
          {
              EXPECT_TRUE (p.isEngineMuted (1));
              EXPECT_FLOAT_EQ (hostParameterValue (p, "scatterBypass"), 1.0f);
          } },
        { "mute of a loaded Remnant", [] (auto& p)
          { loadRemnant (p, loadableRemnant()); },
          [] (auto& p)
          { p.setEngineMuted (2, true); },
          0,
          0,
          1,
          [] (auto& p)
          { EXPECT_EQ (p.getKeeper().getRemnants()[0].engineMuted, (std::array<bool, 4> { false, false, true, false })); } },
        { "mute of a loaded Remnant that it already has", [] (auto& p)
          {
              // The mute is already stored, so setting it changes nothing in the Remnant and asks
              // for no save, where the row above asks for one.
              auto r = loadableRemnant();
              r.engineMuted[2] = true;
              loadRemnant (p, r); },
          [] (auto& p)
          { p.setEngineMuted (2, true); },
          0,
          0,
          0,
          [] (auto& p)
          { EXPECT_TRUE (p.isEngineMuted (2)); } },
        { "mute of a Remnant hidden by a merge", [] (auto& p)
          {
              // Being current is not enough to learn a mute: a hidden Remnant keeps its stored
              // mutes, and so does the invalid one in the next row.
              auto r = loadableRemnant();
              r.hiddenByMerge = true;
              loadRemnant (p, r); },
          [] (auto& p)
          { p.setEngineMuted (2, true); },
          0,
          0,
          0,
          [] (auto& p)
          { EXPECT_FALSE (p.getKeeper().getRemnants()[0].engineMuted[2]); } },
        { "mute of an invalid Remnant", [] (auto& p)
          {
              auto r = loadableRemnant();
              r.invalid = true;
              loadRemnant (p, r); },
          [] (auto& p)
          { p.setEngineMuted (0, true); },
          0,
          0,
          0,
          [] (auto& p)
          { EXPECT_FALSE (p.getKeeper().getRemnants()[0].engineMuted[0]); } },
        { "mute with index 4", nothing, [] (auto& p)
          { p.setEngineMuted (4, true); },
          0,
          0,
          0,
          [] (auto& p)
          {
              // Index 4 is one past the last engine: the setter must leave the four real mutes
              // alone, and the getter answers false for it.
              for (size_t i = 0; i < 4; ++i)
                  EXPECT_FALSE (p.isEngineMuted (i));

              EXPECT_FALSE (p.isEngineMuted (4));
          } },
        { "all mutes stored at once", [] (auto& p)
          {
              loadRemnant (p, loadableRemnant());
              // With no current Remnant (-1) the two mutes are not stored as they are made. Once
              // it is current again, one call stores both with a single save, even though the
              // index 7 it is given names no engine.
              KeeperTestAccess::makeCurrent (Access::keeper (p), -1, false);
              p.setEngineMuted (0, true);
              p.setEngineMuted (3, true);
              KeeperTestAccess::makeCurrent (Access::keeper (p), 0, true); },
          [] (auto& p)
          { p.storeMutesInCurrentRemnant (7); },
          0,
          0,
          1,
          [] (auto& p)
          { EXPECT_EQ (p.getKeeper().getRemnants()[0].engineMuted, (std::array<bool, 4> { true, false, false, true })); } },
        { "solo", nothing, [] (auto& p)
          { p.setEngineSolo (1, true); },
          1,
          0,
          0,
          [] (auto& p)
          {
              EXPECT_EQ (p.getSoloIndex(), 1);
              EXPECT_FLOAT_EQ (hostParameterValue (p, "scatterSolo"), 1.0f);
              // Soloing engine 1 mutes the other three inside the processor, but the host's bypass
              // parameters go on showing what the user set.
              EXPECT_FLOAT_EQ (hostParameterValue (p, "erosionBypass"), 0.0f) << "solos leave the bypasses alone";
          } },
        { "solos never touch a Remnant", [] (auto& p)
          { loadRemnant (p, loadableRemnant()); },
          [] (auto& p)
          { p.setEngineSolo (3, true); },
          1,
          0,
          0,
          [] (auto& p)
          { EXPECT_EQ (p.getKeeper().getRemnants()[0].engineMuted, (std::array<bool, 4> {})); } },
        { "pulse", nothing, [] (auto& p)
          { p.pulseFractureParameter(); },
          0,
          0,
          0,
          [] (auto& p)
          {
              // The parameter has already fallen back when the call returns; the brief rise to 1
              // is checked with a HostRecorder further down.
              EXPECT_FLOAT_EQ (hostParameterValue (p, "fracture"), 0.0f);
              EXPECT_EQ (p.getKeeperState(), KeeperState::idle) << "the editor fractures itself";
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        useFreshUserFolder(); // rows must not load the Archive an earlier row saved
        KalmorAudioProcessor p;
        row.setUp (p);

        int reports = 0;
        p.onStateChanged = [&reports]
        { ++reports; };
        // Both counters may have moved during the set-up, so only their difference across the
        // action is compared.
        const int settingsBefore = Access::settingsSaves (p);
        const int archiveBefore = p.getKeeper().getArchiveSaveRequests();
        p.deliverPostedMessages(); // clears what the set-up reported
        // Delivering the messages can itself call onStateChanged, so the count is cleared after it
        // and not before.
        reports = 0;

        row.action (p);

        EXPECT_EQ (reports, row.reports);
        EXPECT_EQ (Access::settingsSaves (p) - settingsBefore, row.settingsSaves);
        EXPECT_EQ (p.getKeeper().getArchiveSaveRequests() - archiveBefore, row.archiveSaves);
        EXPECT_FALSE (Access::uiRefreshPending (p)) << "message-thread setters report directly";
        row.check (p);
    }
}

TEST (ControlSurface, SoloStateMachine)
{
    using B = std::array<bool, 4>;

    // Reads the mutes in force, which during a solo include the ones the solo itself makes.
    const auto mutes = [] (KalmorAudioProcessor& p)
    {
        B m {};

        for (size_t i = 0; i < 4; ++i)
            m[i] = p.isEngineMuted (i);

        return m;
    };

    KalmorAudioProcessor p;
    p.setEngineMuted (0, true);

    p.setEngineSolo (1, true);
    // Every engine but the soloed one is muted: 0 was already muted by hand, 2 and 3 are muted by
    // the solo.
    EXPECT_EQ (mutes (p), (B { true, false, true, true }));
    EXPECT_EQ (p.getSoloIndex(), 1);

    p.setEngineSolo (2, true);
    EXPECT_EQ (mutes (p), (B { true, false, false, true }));
    EXPECT_EQ (p.getSoloIndex(), -1) << "two soloed engines";
    // A solo index of -1 stands for several solos as well as for none, so this call is needed to
    // tell the two apart.
    EXPECT_TRUE (p.isAnySoloActive());

    // Clearing every solo brings back the mutes from before the first one.
    p.setEngineSolo (1, false);
    p.setEngineSolo (2, false);
    EXPECT_EQ (mutes (p), (B { true, false, false, false }));
    EXPECT_FALSE (p.isAnySoloActive());
    EXPECT_EQ (p.getSoloIndex(), -1);

    // A hand-made mute during a solo ends the solo first.
    p.setEngineSolo (1, true);
    // Ending the solo first brings back the mute of 0, and then 3 is added, giving 0 and 3. In the
    // other order the returning mutes would wipe out the new one.
    p.setEngineMuted (3, true);
    EXPECT_EQ (mutes (p), (B { true, false, false, true }));
    EXPECT_FALSE (p.isAnySoloActive());
    EXPECT_FLOAT_EQ (hostParameterValue (p, "scatterSolo"), 0.0f);

    // Turning live mode off ends every solo too.
    p.setLivePerformanceMode (true);
    p.setEngineSolo (0, true);
    p.setLivePerformanceMode (false);
    EXPECT_FALSE (p.isAnySoloActive());
    EXPECT_EQ (mutes (p), (B { true, false, false, true }));
}

TEST (ControlSurface, MorphModeComesAndGoesWithItsSource)
{
    KalmorAudioProcessor p;
    auto source = loadableRemnant();
    source.engineMuted = { false, true, false, false };
    source.engineOrder = { 3, 2, 1, 0 };
    source.maxMix = 70.0f;
    loadRemnant (p, source);
    // The variable source is a separate copy that keeps 3, 2, 1, 0, while the live order becomes
    // 1, 0, 2, 3. That lets the check after leaving morph mode notice if the source's own order
    // were brought back.
    p.setEngineOrder ({ 1, 0, 2, 3 });

    p.setMorphMode (true);
    EXPECT_TRUE (p.getKeeper().getMorph().mode);
    // The source's maxMix becomes the ceiling as the mode comes on, which pulls the mix down from
    // 100 to 70 and tells the host.
    EXPECT_FLOAT_EQ (uiState (p).globalMixCeiling, 70.0f);
    EXPECT_FLOAT_EQ (uiState (p).globalMix, 70.0f);
    EXPECT_FLOAT_EQ (hostParameterValue (p, "globalMix"), 70.0f);

    // A fixed seed makes the fracture give the same morph on each run.
    Access::keeper (p).getRandom().setSeed (8);
    p.fracture();
    // This copy has to be taken now, because leaving morph mode replaces the Keeper's live
    // Fragment; it is compared again at the end.
    const auto morph = p.getKeeper().getFragment();
    ASSERT_TRUE (p.getKeeper().getMorph().active);
    p.setEngineSolo (0, true); // solos never reach the source

    // Leaving brings back the source's Fragment and mutes, not its stored order.
    p.setMorphMode (false);
    EXPECT_EQ (p.getKeeper().getFragment().values, source.fragment.values);
    EXPECT_TRUE (p.getKeeper().isFromArchive());
    // The Fragment that is back came from the Archive, so there is nothing new to offer, unlike
    // the morph.
    EXPECT_FALSE (p.canOffer());
    EXPECT_EQ (p.getRemnantName(), "Cinder");
    EXPECT_EQ (p.getKeeperState(), KeeperState::liminal);

    // The solo of engine 0 had muted 1, 2 and 3; afterwards only the source's own mute of 1 may be
    // left.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (p.isEngineMuted (i), source.engineMuted[i]) << i;

    EXPECT_NE (p.getEngineOrder(), source.engineOrder);
    EXPECT_FALSE (p.getKeeper().getMorph().mode);
    // The morph outlives the mode, which is what lets the next call bring it back without another
    // fracture.
    EXPECT_TRUE (p.getKeeper().getMorph().available);

    // Coming back makes the same morph live and offerable again.
    p.setMorphMode (true);
    EXPECT_EQ (p.getKeeper().getFragment().values, morph.values);
    EXPECT_TRUE (p.getKeeper().getMorph().active);
    EXPECT_TRUE (p.canOffer());
}

TEST (ControlSurface, GesturesAndPulsesAsAHostSeesThem)
{
    KalmorAudioProcessor p;
    HostRecorder host;
    p.addListener (&host);

    const int fracture = parameterIndex (p, "fracture");
    const int mix = parameterIndex (p, "globalMix");
    const int muteLock = parameterIndex (p, "mutePersistence");

    p.pulseFractureParameter();
    EXPECT_EQ (host.begins[fracture], 1);
    EXPECT_EQ (host.ends[fracture], 1);
    // The rise and the fall both lie within the single gesture counted above.
    EXPECT_EQ (host.values[fracture], (std::vector<float> { 1.0f, 0.0f }));

    p.beginGlobalMixGesture();
    p.beginGlobalMixGesture();
    EXPECT_EQ (host.begins[mix], 1) << "one gesture for two begins";
    EXPECT_TRUE (Access::mixGestureActive (p));
    p.endGlobalMixGesture();
    p.endGlobalMixGesture();
    EXPECT_EQ (host.ends[mix], 1) << "no end without a begun gesture";
    EXPECT_FALSE (Access::mixGestureActive (p));

    p.setMutePersistence (false);
    EXPECT_EQ (host.begins[muteLock], 1);
    EXPECT_EQ (host.ends[muteLock], 1);

    // The recorder is declared after the processor and so destroyed before it; the processor must
    // not be left with a pointer to it.
    p.removeListener (&host);
}

TEST (ControlSurface, HostAndEditorAreCalledWithTheStateLockFree)
{
    // A host that takes its own lock in these callbacks, while its audio thread holds that
    // lock and waits for ours, would deadlock. So no callback may run under our lock: another
    // thread must be able to take it from inside each of them.
    KalmorAudioProcessor p;
    int calls = 0;
    int lockedOut = 0;

    // A lock that lets its owner enter again would always say yes on the calling thread, so the
    // attempt is made from a second one.
    const auto probeLock = [&]
    {
        ++calls;
        bool entered = false;
        std::thread other ([&]
                           {
                               // It must be an attempt, not a wait: the callback's thread sits in
                               // the join below, so waiting for a lock it holds would never end.
                               entered = p.getStateLock().tryEnter();

                               if (entered)
                                   p.getStateLock().exit(); });
        other.join();

        if (! entered)
            ++lockedOut;
    };

    struct Probe : juce::AudioProcessorListener
    {
        explicit Probe (std::function<void()> f)
            : check (std::move (f)) {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { check(); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { check(); }
        std::function<void()> check;
    } host (probeLock);

    p.addListener (&host);
    // The lambda is copied into the listener and into this hook, but it captures by reference, so
    // both add to the same two counters.
    p.onStateChanged = probeLock;

    auto source = loadableRemnant();
    // The mutes and the lower maxMix give morph mode something to change in the host's parameters
    // when it comes and goes.
    source.engineMuted = { true, false, false, false };
    source.maxMix = 50.0f;
    loadRemnant (p, source);

    p.setMutePersistence (false);
    p.setEngineSolo (2, true);
    p.setEngineMuted (1, true);
    p.setGlobalMix (20.0f, true);
    // The next three calls belong together: the mode needs the Remnant loaded above, and the
    // fracture must happen while it is on for leaving to have a morph to put away.
    p.setMorphMode (true);
    p.fracture();
    p.setMorphMode (false);
    p.setLivePerformanceMode (true);
    p.setEngineSolo (3, true);
    p.setLivePerformanceMode (false);
    p.setOrderLock (false);
    p.setEngineOrder ({ 2, 1 });
    p.applySoloStates ({ true, false, false, false }, true);
    p.deliverPostedMessages();

    // Without this the test would also pass if the callbacks never came, since lockedOut would
    // then be 0 as well.
    EXPECT_GT (calls, 30);
    EXPECT_EQ (lockedOut, 0);
    p.removeListener (&host);
}

TEST (ControlSurface, ASetterWritingTheHostIsNotMistakenForAHostChange)
{
    // While a setter writes the host parameters it decided on, the block leaves them alone;
    // afterwards it sees them equal to what it last saw and does nothing.
    KalmorAudioProcessor p;
    p.prepareToPlay (48000.0, 64);
    juce::MidiBuffer midi;
    auto buffer = makeNoise (2, 64, 1);
    // One block and its messages are dealt with beforehand, so that start-up work is not taken for
    // an effect of the setters.
    p.processBlock (buffer, midi);
    p.deliverPostedMessages();

    p.setEngineMuted (2, true);
    p.setEngineSolo (1, true);
    p.setMutePersistence (false);
    // The fraction is deliberate: the host parameter holds 42, so a block that compared it with
    // our exact mix would find a difference and replace 42.4. It has to compare the host's value
    // with the one it last saw there.
    p.setGlobalMix (42.4f, true);

    p.processBlock (buffer, midi);
    EXPECT_FALSE (Access::uiRefreshPending (p));
    EXPECT_FALSE (Access::mixResyncPending (p));
    EXPECT_FLOAT_EQ (uiState (p).globalMix, 42.4f) << "the host holds 42; the block keeps our 42.4";
    EXPECT_TRUE (p.isEngineMuted (2));
    EXPECT_EQ (p.getSoloIndex(), 1);
    EXPECT_FALSE (uiState (p).mutePersistence);
}

TEST (ControlSurfaceValues, ASoloKeepsTheUserMutesAndHoldsItsOwn)
{
    using Flags = ControlSurface::Flags;
    ControlSurface surface;
    surface.setMuted (0, true);

    surface.applySolos ({ false, true, false, false });
    EXPECT_EQ (surface.getMutes(), (Flags { true, false, true, true }));
    EXPECT_EQ (surface.getMutesToKeep(), (Flags { true, false, false, false })) << "a saved state keeps the user's mutes";

    // A bypass change while the solo stands is undone, and reported once.
    EXPECT_TRUE (surface.changeMuted (3, false));
    // The result says whether a mute had to be put back: the first call mutes engine 3 again, the
    // second finds nothing to do.
    EXPECT_TRUE (surface.holdSoloMutes());
    EXPECT_FALSE (surface.holdSoloMutes());
    EXPECT_EQ (surface.getMutes(), (Flags { true, false, true, true }));

    // From one solo set to another the first one's saved mutes stay.
    surface.applySolos ({ false, false, true, false });
    // The user's mutes are saved only when the first solo begins. Saving again here would store
    // that solo's own mutes, and 2 and 3 would stay muted after the last solo ends.
    EXPECT_EQ (surface.getSavedMutes(), (Flags { true, false, false, false }));
    surface.applySolos ({});
    EXPECT_EQ (surface.getMutes(), (Flags { true, false, false, false }));
    EXPECT_FALSE (surface.hasSavedMutes());
    EXPECT_FALSE (surface.holdSoloMutes()) << "no solo holds nothing";

    // A restore forgets the solo without touching the mutes it sets itself.
    surface.applySolos ({ true, false, false, false });
    // Forgetting drops the saved mutes and leaves the current ones standing. The empty solo set
    // that follows therefore has nothing to bring back, and 1, 2 and 3 stay muted from the solo of
    // engine 0.
    surface.forgetSolos();
    surface.applySolos ({});
    EXPECT_EQ (surface.getMutes(), (Flags { false, true, true, true }));
}

TEST (ControlSurfaceValues, TheMixStaysWithinItsCeiling)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        float ceiling;
        float value;
        float mix;
    };

    // The ceiling is itself kept within 0 to 100, so 150 lets 120 through only as 100, and a NaN
    // ceiling counts as 0 and forces the mix to 0. A NaN value also gives 0, never NaN.
    const Case cases[] = {
        { 100.0f, 80.0f, 80.0f },
        { 60.0f, 80.0f, 60.0f },
        { 60.0f, -3.0f, 0.0f },
        { 60.0f, nan, 0.0f },
        { 150.0f, 120.0f, 100.0f },
        { nan, 50.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "ceiling " << c.ceiling << ", value " << c.value);
        ControlSurface surface;
        // The ceiling has to be in place first, because the next call limits the value to the
        // ceiling it finds.
        surface.setMixCeiling (c.ceiling);
        EXPECT_EQ (surface.setMixWithinCeiling (c.value), c.mix);
        EXPECT_EQ (surface.getMix(), c.mix);
    }
}
