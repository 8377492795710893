/*
 * Saves the processor's state, edits or damages the saved tree, restores it and checks what the
 * processor, the Keeper and the Archive file hold afterwards. The usual path is stateOf to treeOf,
 * a change to the tree, then streamOf and restore, often into a second processor. The Archive file
 * is shared between instances and read when a processor is constructed, so writeArchive comes
 * before the constructor where a test wants its Remnants loaded. Saves finish later than the call
 * that causes them, so waitForArchiveSaves precedes a look at the disk, and after a restore on
 * another thread deliverPostedMessages has to run first.
 */
#include "ProcessorTestSupport.h"
#include "archive/ArchiveStore.h"
#include "archive/EngineIntensities.h"
#include "archive/RemnantSeal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using Access = KalmorProcessorTestAccess;

namespace
{
// The date is the same for all Remnants made here, so time alone sets their keys apart:
// "1:00:00pm" gives the key "9 Mar 2026|1:00:00pm". Two Remnants made with the same time count as
// the same one when Archives are merged.
Remnant makeRemnant (const juce::String& name, const juce::String& time, float maxMix = 100.0f, const juce::String& fate = {})
{
    Remnant r;
    r.fragment = typicalFragment();
    computeEngineIntensities (r.fragment);
    r.fragment.valid = true;
    r.name = name;
    r.date = "9 Mar 2026";
    r.time = time;
    r.maxMix = maxMix;
    r.fate = fate;
    return r;
}

juce::MemoryBlock stateOf (KalmorAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Passing false makes the stream write from the start of the block instead of appending. The
// result is the plain ValueTree format that treeOf reads, without a header of its own.
juce::MemoryBlock streamOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    return block;
}

void restore (KalmorAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

juce::ValueTree treeOf (const juce::MemoryBlock& block)
{
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}

// A new store is built for each call, so this helper itself holds on to no path from before a
// change of user folder.
juce::File archiveFile()
{
    return ArchiveStore().getArchiveFile();
}

/** A processor whose Archive file holds the given Remnants. */
void writeArchive (const RemnantList& list)
{
    // A failed ASSERT returns from this helper only; the calling test records the failure but runs
    // on.
    ASSERT_TRUE (ArchiveStore().save (list));
}
} // namespace

// The first processor stands for the machine where the project was saved. It is destroyed before
// the user folder changes, so what the second one knows of Ash and Brine can come from the chunk
// alone.
TEST (PluginState, RoundTripIntoAnotherMachineMergesTheArchive)
{
    juce::MemoryBlock saved;
    {
        writeArchive ({ makeRemnant ("Ash", "1:00:00pm"), makeRemnant ("Brine", "1:00:01pm", 60.0f, "SCARRED") });
        KalmorAudioProcessor p;
        ASSERT_EQ (p.getKeeper().getRemnants().size(), 2u);

        // A live Fragment morphed from Brine: its ceiling is Brine's.
        KeeperTestAccess::makeCurrent (Access::keeper (p), 1, false);
        auto live = typicalFragment();
        live[Fragment::veilMotion] = 33.0f;
        KeeperTestAccess::makeLive (Access::keeper (p), live);
        Access::setGlobalMixCeiling (p, 60.0f);
        // The mix is set below the ceiling of 60, so both numbers can be told apart after the
        // restore.
        p.setGlobalMix (45.0f, true);
        p.setEngineMuted (3, true);
        p.setEngineOrder ({ 2, 0, 3, 1 });
        p.setDeltaMode (true);
        p.setLivePerformanceMode (true);
        p.setLiveMidiMappings ({ 60, 61 }, { 20 });
        Access::keeper (p).restoreCounters (-2, 1);
        saved = stateOf (p);
    }

    // Another machine: another user folder with an Archive of its own.
    useFreshUserFolder();
    writeArchive ({ makeRemnant ("Cinder", "2:00:00pm") });
    KalmorAudioProcessor q;
    int notices = 0;
    q.onStateChanged = [&notices]
    { ++notices; };

    restore (q, saved);

    EXPECT_EQ (notices, 1);
    EXPECT_EQ (q.getKeeperState(), KeeperState::liminal);
    EXPECT_FLOAT_EQ (q.getKeeper().getFragment()[Fragment::veilMotion], 33.0f);
    EXPECT_FALSE (q.getKeeper().isOfferable()) << "a restored Fragment waits for the next Fracture";
    EXPECT_FALSE (q.getKeeper().isFromArchive());
    // An index is only good for the list it was taken from. Brine was at 1 in the source, but
    // after the merge the list here is Cinder, Ash, Brine, and 1 would select Ash.
    EXPECT_EQ (q.getKeeper().getCurrentRemnantIndex(), -1);
    EXPECT_FLOAT_EQ (uiState (q).globalMixCeiling, 60.0f);
    EXPECT_FLOAT_EQ (uiState (q).globalMix, 45.0f);
    EXPECT_FLOAT_EQ (hostParameterValue (q, "globalMix"), 45.0f);
    EXPECT_TRUE (q.isEngineMuted (3));
    EXPECT_FLOAT_EQ (hostParameterValue (q, "mirrorBypass"), 1.0f);
    EXPECT_EQ (q.getEngineOrder(), (std::array<int, 4> { 2, 0, 3, 1 }));
    EXPECT_TRUE (uiState (q).deltaMode);
    EXPECT_TRUE (uiState (q).livePerformanceMode);
    EXPECT_EQ (uiState (q).liveMidiNotes[0], 60);
    // Two notes were mapped, so the third slot keeps its own value of 38.
    EXPECT_EQ (uiState (q).liveMidiNotes[2], 38);
    EXPECT_EQ (uiState (q).liveMidiCcs[0], 20);
    EXPECT_EQ (q.getKeeper().getBias(), -2);
    EXPECT_EQ (q.getKeeper().getLostOffers(), 1);

    // Local Remnants first, then the project's, on disk as well.
    q.waitForArchiveSaves();
    const auto onDisk = ArchiveStore::readArchiveFile (archiveFile());
    ASSERT_TRUE (onDisk.has_value());
    ASSERT_EQ (onDisk->remnants.size(), 3u);
    EXPECT_EQ (onDisk->remnants[0].name, "Cinder");
    EXPECT_EQ (onDisk->remnants[1].name, "Ash");
    EXPECT_EQ (onDisk->remnants[2].name, "Brine");
    EXPECT_FLOAT_EQ (onDisk->remnants[2].maxMix, 60.0f);

    // The same chunk again adds nothing.
    restore (q, saved);
    EXPECT_EQ (q.getKeeper().getRemnants().size(), 3u);
    q.waitForArchiveSaves();
    EXPECT_EQ (ArchiveStore::readArchiveFile (archiveFile())->remnants.size(), 3u);
}

TEST (PluginState, WrittenPropertiesAndChildren)
{
    KalmorAudioProcessor p;
    // The list is set in the Keeper directly, which leaves the Archive file alone.
    KeeperTestAccess::remnants (Access::keeper (p)) = { makeRemnant ("Ash", "1:00:00pm") };
    KeeperTestAccess::makeCurrent (Access::keeper (p), 0, true);
    p.setEngineMuted (0, true);
    p.setEngineSolo (1, true); // Erosion muted underneath, Scatter soloed

    const auto state = treeOf (stateOf (p));
    ASSERT_TRUE (state.hasType ("KalmorState"));
    // The solo on engine 1 silences the others while it lasts. The state has to hold the mutes
    // from beneath it, or the user's choices would be lost once the solo ends after a reload.
    EXPECT_TRUE (static_cast<bool> (state["erosionMuted"]));
    EXPECT_FALSE (static_cast<bool> (state["scatterMuted"])) << "the user's own mutes, not the solo's";
    EXPECT_EQ (static_cast<int> (state["engineSoloIndex"]), 1);
    EXPECT_TRUE (static_cast<bool> (state["engineSolo1"]));
    EXPECT_FALSE (static_cast<bool> (state["engineSolo0"]));
    EXPECT_DOUBLE_EQ (static_cast<double> (state["globalMixCeiling"]), 100.0);
    EXPECT_EQ (state["engineOrder"].toString(), "0,1,2,3");
    EXPECT_EQ (state["currentRemnantKey"].toString(), "9 Mar 2026|1:00:00pm");
    EXPECT_FALSE (static_cast<bool> (state["sessionFragmentActive"]));
    EXPECT_EQ (static_cast<int> (state["liveMidiNote11"]), 51);
    EXPECT_EQ (static_cast<int> (state["liveMidiCc2"]), 71);

    // An archived Remnant is live: no session child, only the Archive, last.
    ASSERT_EQ (state.getNumChildren(), 1);
    EXPECT_TRUE (state.getChild (0).hasType ("Archive"));
    EXPECT_EQ (state.getChild (0).getNumChildren(), 1);

    // Without a current Remnant the solo comes back with Erosion's mute saved underneath.
    auto withoutCurrent = state.createCopy();
    // Loading a current Remnant ends a restored solo, so all three traces of the selection are
    // taken out to let the solo through.
    withoutCurrent.removeProperty ("currentRemnantKey", nullptr);
    withoutCurrent.setProperty ("currentRemnantIndex", -1, nullptr);
    withoutCurrent.setProperty ("currentFragmentFromArchive", false, nullptr);

    KalmorAudioProcessor q;
    restore (q, streamOf (withoutCurrent));
    // Engine 1 is soloed again, and the saved mutes hold engine 0, the one muted before the solo
    // began. Ending the solo can therefore bring back the same mutes as in the source.
    EXPECT_EQ (q.getSoloStates(), (std::array<bool, 4> { false, true, false, false }));
    EXPECT_TRUE (Access::savedMutesValid (q));
    EXPECT_EQ (Access::savedMutes (q), (std::array<bool, 4> { true, false, false, false }));
    EXPECT_FLOAT_EQ (hostParameterValue (q, "scatterSolo"), 1.0f);
}

// Each case restores a state with a single property into a new processor, so the other properties
// are absent and the check sees the effect of that one value.
TEST (PluginState, RestoredValuesAreLimited)
{
    struct Case
    {
        const char* what;
        juce::Identifier key;
        juce::var stored;
        std::function<void (KalmorAudioProcessor&)> check;
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();

    // Most values are clamped: note 300 becomes 127 and controller −5 becomes 0. The bias has no
    // range of its own and stops at the limits of int; 400 nines exceed even a double and end at
    // the same maximum. In the order "3", engine 3 takes the first place and 0 moves to where 3
    // was, giving 3, 1, 2, 0, so each engine still appears once.
    const Case cases[] = {
        { "mix above 100", "globalMix", 250.0, [] (auto& p)
          { EXPECT_FLOAT_EQ (uiState (p).globalMix, 100.0f); } },
        { "mix NaN", "globalMix", nan, [] (auto& p)
          { EXPECT_FLOAT_EQ (uiState (p).globalMix, 0.0f); } },
        { "mix as text", "globalMix", "42.5", [] (auto& p)
          { EXPECT_FLOAT_EQ (uiState (p).globalMix, 42.5f); } },
        { "lost offers", "consecutiveLostOffers", 9, [] (auto& p)
          { EXPECT_EQ (p.getKeeper().getLostOffers(), 3); } },
        { "lost offers NaN", "consecutiveLostOffers", nan, [] (auto& p)
          { EXPECT_EQ (p.getKeeper().getLostOffers(), 0); } },
        { "bias kept as stored", "keeperBias", 9, [] (auto& p)
          { EXPECT_EQ (p.getKeeper().getBias(), 9); } },
        { "bias beyond 32 bits", "keeperBias", 1.0e300, [] (auto& p)
          { EXPECT_EQ (p.getKeeper().getBias(), std::numeric_limits<int>::max()); } },
        { "bias as endless digits", "keeperBias", juce::String::repeatedString ("9", 400), [] (auto& p)
          { EXPECT_EQ (p.getKeeper().getBias(), std::numeric_limits<int>::max()); } },
        { "live note", "liveMidiNote0", 300, [] (auto& p)
          { EXPECT_EQ (uiState (p).liveMidiNotes[0], 127); } },
        { "live controller", "liveMidiCc1", -5, [] (auto& p)
          { EXPECT_EQ (uiState (p).liveMidiCcs[1], 0); } },
        { "order of one entry", "engineOrder", "3", [] (auto& p)
          { EXPECT_EQ (p.getEngineOrder(), (std::array<int, 4> { 3, 1, 2, 0 })); } },
        { "empty order", "engineOrder", "", [] (auto& p)
          { EXPECT_EQ (p.getEngineOrder(), (std::array<int, 4> { 0, 1, 2, 3 })); } },
        { "older solo index", "engineSoloIndex", 2, [] (auto& p)
          { EXPECT_EQ (p.getSoloStates(), (std::array<bool, 4> { false, false, true, false })); } },
        { "solo index out of range", "engineSoloIndex", 7, [] (auto& p)
          { EXPECT_EQ (p.getSoloStates(), (std::array<bool, 4> {})); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KalmorAudioProcessor p;
        // An order other than 0, 1, 2, 3 is set first, so the empty order case shows a real reset
        // and not an untouched default.
        p.setEngineOrder ({ 1, 0, 2, 3 });
        juce::ValueTree state ("KalmorState");
        state.setProperty (c.key, c.stored, nullptr);
        restore (p, streamOf (state));
        c.check (p);
    }
}

// The value is judged by what the processor writes back under the same key, which covers the
// conversion on reading and the type used on writing.
TEST (PluginState, RestoredTextAndFlagsReadAsStatesAlwaysHave)
{
    // A state's text counts only when all of it is a number, and a flag is on for "true" or any
    // non-zero number. What each restore left is read back from the next saved state.
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        const char* what;
        juce::Identifier key;
        juce::var stored;
        juce::var expected;
    };

    // Fractions are cut towards zero, so "2.9" gives 2 and −2.7 gives −2. NaN leaves a flag off
    // although it is not equal to zero. Text that is no number gives a mix of 0, but for the bias,
    // which is not clamped to a range, it shows up as the smallest int.
    const Case cases[] = {
        { "mix as text", "globalMix", "42.5", 42.5 },
        { "mix as text with spaces", "globalMix", " 42.5 ", 42.5 },
        { "mix as exponent text", "globalMix", "1e1", 10.0 },
        { "mix as text with trailing letters", "globalMix", "12abc", 0.0 },
        { "mix as letters", "globalMix", "abc", 0.0 },
        { "mix as a flag", "globalMix", true, 1.0 },
        { "delta as text fraction", "deltaMode", "0.5", true },
        { "delta as text with trailing letters", "deltaMode", "12abc", false },
        { "delta as text true in capitals and spaces", "deltaMode", " TRUE ", true },
        { "delta as text yes", "deltaMode", "yes", false },
        { "delta as NaN", "deltaMode", nan, false },
        { "delta as a fraction", "deltaMode", 0.5, true },
        { "delta as zero", "deltaMode", 0, false },
        { "lost offers as text fraction", "consecutiveLostOffers", "2.9", 2 },
        { "lost offers negative", "consecutiveLostOffers", "-1", 0 },
        { "lost offers as a flag", "consecutiveLostOffers", true, 1 },
        { "bias as a negative fraction", "keeperBias", -2.7, -2 },
        { "bias as text with trailing letters", "keeperBias", "5abc", std::numeric_limits<int>::min() },
        { "live note as text", "liveMidiNote0", "64", 64 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KalmorAudioProcessor p;
        juce::ValueTree state ("KalmorState");
        state.setProperty (c.key, c.stored, nullptr);
        restore (p, streamOf (state));
        const auto saved = treeOf (stateOf (p));
        EXPECT_EQ (saved[c.key], c.expected) << saved[c.key].toString();
    }
}

// Both sides hold a Remnant with the same key but different histories. The lower maxMix, 50
// against 70, and the fate EXTINCT win over the local values, so opening an older copy of the
// Archive cannot soften what a project has recorded. Collection and favourite stay as set on this
// machine.
TEST (PluginState, MergeKeepsTheHarsherHistoryAndTheLocalChoices)
{
    auto local = makeRemnant ("Ash", "1:00:00pm", 70.0f, "SCARRED");
    local.collection = "PADS";
    local.favourite = true;
    writeArchive ({ local });

    KalmorAudioProcessor p;
    ASSERT_EQ (p.getKeeper().getRemnants().size(), 1u);

    auto incoming = makeRemnant ("Ash", "1:00:00pm", 50.0f, "EXTINCT");
    incoming.origin = "MORPHED";
    // Ember has a key the local list lacks, so it is appended behind the merged Ash.
    RemnantList project { incoming, makeRemnant ("Ember", "3:00:00pm") };

    juce::ValueTree state ("KalmorState");
    state.appendChild (createArchiveTree (project), nullptr);
    restore (p, streamOf (state));

    const auto& list = p.getKeeper().getRemnants();
    ASSERT_EQ (list.size(), 2u);
    EXPECT_FLOAT_EQ (list[0].maxMix, 50.0f);
    EXPECT_EQ (list[0].fate, "EXTINCT");
    EXPECT_EQ (list[0].origin, "MORPHED");
    EXPECT_EQ (list[0].collection, "PADS");
    EXPECT_TRUE (list[0].favourite);
    EXPECT_EQ (list[1].name, "Ember");
    p.waitForArchiveSaves();
    EXPECT_EQ (ArchiveStore::readArchiveFile (archiveFile())->remnants.size(), 2u);
}

TEST (PluginState, LegacyEmbeddedCeilingReachesScarredRemnants)
{
    KalmorAudioProcessor p;
    // Scar is made with a maxMix of 100, so the 40 expected below can come only from the ceiling
    // on the Archive tree.
    auto archive = createArchiveTree ({ makeRemnant ("Scar", "1:00:00pm", 100.0f, "SCARRED"), makeRemnant ("Plain", "1:00:01pm") });
    archive.setProperty ("globalMixCeiling", 40.0, nullptr);

    // A ValueTree is a handle to shared data, so removing the property from the loop's copy
    // changes the archive itself. Without maxMix on the children, the old single ceiling has to
    // fill in, and it does so for SCARRED alone.
    for (auto child : archive)
        child.removeProperty ("maxMix", nullptr);

    juce::ValueTree state ("KalmorState");
    state.appendChild (archive, nullptr);
    restore (p, streamOf (state));

    ASSERT_EQ (p.getKeeper().getRemnants().size(), 2u);
    EXPECT_FLOAT_EQ (p.getKeeper().getRemnants()[0].maxMix, 40.0f);
    EXPECT_FLOAT_EQ (p.getKeeper().getRemnants()[1].maxMix, 100.0f);
}

// The file is written after the processor was constructed with an empty list, so Ash can reach it
// only if the restore reads the disk again. An Archive child without Remnants must be treated like
// a missing one.
TEST (PluginState, WithoutAnEmbeddedArchiveTheFileIsReadAgain)
{
    KalmorAudioProcessor p;
    ASSERT_TRUE (p.getKeeper().getRemnants().empty());

    // Another instance saved meanwhile.
    writeArchive ({ makeRemnant ("Ash", "1:00:00pm") });

    for (const bool withEmptyArchive : { false, true })
    {
        SCOPED_TRACE (withEmptyArchive ? "empty Archive child" : "no Archive child");
        // The list is emptied for each pass, or the second would find Ash still there from the
        // first.
        KeeperTestAccess::remnants (Access::keeper (p)).clear();
        juce::ValueTree state ("KalmorState");

        if (withEmptyArchive)
            state.appendChild (juce::ValueTree ("Archive"), nullptr);

        restore (p, streamOf (state));
        EXPECT_EQ (p.getKeeper().getRemnants().size(), 1u);
    }
}

TEST (PluginState, SessionFragmentThatFailsItsSealRestoresNothing)
{
    juce::MemoryBlock saved;
    {
        KalmorAudioProcessor p;
        KeeperTestAccess::makeLive (Access::keeper (p), typicalFragment());
        saved = stateOf (p);
    }

    auto state = treeOf (saved);
    // The child shares its data with state, so the edit below lands in the tree that is streamed.
    auto session = state.getChildWithProperty ("sessionFragment", true);
    ASSERT_TRUE (session.isValid());
    session.setProperty ("erosion_drive", 12.0, nullptr); // edited after sealing

    KalmorAudioProcessor q;
    restore (q, streamOf (state));
    // The damaged Fragment is refused as a whole: the Keeper stays idle and does not go live with
    // part of the settings.
    EXPECT_EQ (q.getKeeperState(), KeeperState::idle);
    EXPECT_FALSE (q.getKeeper().getFragment().valid);
}

// A chunk counts as refused when the next saved state equals the one from before, byte for byte.
// That covers the parameters, the Keeper and the list together, without naming them one by one.
TEST (PluginState, HostileChunksChangeNothing)
{
    writeArchive ({ makeRemnant ("Ash", "1:00:00pm") });
    juce::MemoryBlock real;
    {
        KalmorAudioProcessor source;
        // Brine is missing from the file and the source has a live Fragment, so accepting this
        // chunk, even in part, would show in the comparison.
        KeeperTestAccess::remnants (Access::keeper (source)).push_back (makeRemnant ("Brine", "1:00:01pm"));
        KeeperTestAccess::makeLive (Access::keeper (source), typicalFragment());
        real = stateOf (source);
    }

    KalmorAudioProcessor p;
    // A setting away from its default lets the comparison notice a restore that resets the
    // processor before it refuses the chunk.
    p.setEngineMuted (2, true);
    const auto before = stateOf (p);
    const auto fileBefore = archiveFile().loadFileAsString();

    std::vector<juce::MemoryBlock> chunks;
    chunks.emplace_back(); // empty

    // A fixed seed repeats the same chunks in each run, so a failure can be reproduced.
    juce::Random random (20260309);

    for (int i = 0; i < 200; ++i)
    {
        juce::MemoryBlock noise (static_cast<size_t> (random.nextInt (400)) + 1);

        for (size_t b = 0; b < noise.getSize(); ++b)
            noise[b] = static_cast<char> (random.nextInt (256));

        chunks.push_back (noise);
    }

    // Each proper prefix of the real chunk is tried, from one byte up to one byte short. The full
    // length is left out because it is a valid state and would be accepted.
    for (size_t cut = 1; cut < real.getSize(); ++cut)
        chunks.emplace_back (real.getData(), cut);

    // Trees nested far deeper than any state.
    juce::ValueTree deep ("KalmorState");
    auto inner = deep;

    for (int depth = 0; depth < 200; ++depth)
    {
        juce::ValueTree child ("Level");
        inner.appendChild (child, nullptr);
        // Moving this handle one level down builds a chain 200 deep, while deep still refers to
        // the root.
        inner = child;
    }

    chunks.push_back (streamOf (deep));

    // Counts that claim more than the bytes could hold: properties, then children.
    const char hugeProperties[] = { 'K', 0, 4, '\xff', '\xff', '\xff', '\x7f' };
    chunks.emplace_back (hugeProperties, sizeof (hugeProperties));
    const char hugeChildren[] = { 'K', 0, 0, 4, '\xff', '\xff', '\xff', '\x7f' };
    chunks.emplace_back (hugeChildren, sizeof (hugeChildren));

    // A whole chunk followed by garbage.
    auto trailing = real;
    trailing.append ("\x01\x02", 2);
    chunks.push_back (trailing);

    for (const auto& chunk : chunks)
    {
        restore (p, chunk);

        if (stateOf (p) != before)
        {
            ADD_FAILURE() << "a chunk of " << chunk.getSize() << " bytes changed the processor";
            // Once the state has changed, later chunks would fail the comparison as well, so the
            // loop ends at the first culprit.
            break;
        }
    }

    // The host's own null pointer and negative size.
    p.setStateInformation (nullptr, 100);
    p.setStateInformation (real.getData(), -1);

    EXPECT_EQ (stateOf (p), before);
    EXPECT_EQ (archiveFile().loadFileAsString(), fileBefore);
}

// The restore itself merges the list in memory at once, but the notice and the file are left until
// posted messages are delivered on the message thread.
TEST (PluginState, RestoreOffTheMessageThreadLeavesTheFileWorkToIt)
{
    KalmorAudioProcessor p;
    int notices = 0;
    p.onStateChanged = [&notices]
    { ++notices; };

    juce::ValueTree state ("KalmorState");
    state.appendChild (createArchiveTree ({ makeRemnant ("Ash", "1:00:00pm") }), nullptr);
    const auto chunk = streamOf (state);

    std::thread host ([&p, &chunk]
                      { restore (p, chunk); });
    // Joining first means the checks below see a finished restore and do not race with it.
    host.join();

    EXPECT_EQ (p.getKeeper().getRemnants().size(), 1u);
    EXPECT_EQ (notices, 0);
    EXPECT_FALSE (archiveFile().exists()) << "no file work off the message thread";

    // Delivery starts the save and waiting finishes it, so the file can be read only after both,
    // in this order.
    p.deliverPostedMessages();
    EXPECT_EQ (notices, 1);
    p.waitForArchiveSaves();
    EXPECT_EQ (ArchiveStore::readArchiveFile (archiveFile())->remnants.size(), 1u);
}

// While the Keeper is deciding, a restore may not replace the Fragment that the decision is about,
// nor the list in memory. Unsaved exists nowhere on disk, so reading the file again would lose it.
TEST (PluginState, DecidingKeepsTheLiveFragmentAndTheListInMemory)
{
    KalmorAudioProcessor p;
    auto live = typicalFragment();
    KeeperTestAccess::makeLive (Access::keeper (p), live);
    KeeperTestAccess::setState (Access::keeper (p), KeeperState::deciding);
    KeeperTestAccess::remnants (Access::keeper (p)).push_back (makeRemnant ("Unsaved", "1:00:00pm"));
    // The file gets an empty list, which differs from the one in memory and would show up as a
    // size of 0 if it were loaded.
    writeArchive ({});

    juce::MemoryBlock other;
    {
        KalmorAudioProcessor source;
        auto f = typicalFragment();
        f[Fragment::mirrorMix] = 5.0f;
        KeeperTestAccess::makeLive (Access::keeper (source), f);
        auto tree = treeOf (stateOf (source));
        // Without an Archive child a restore normally turns to the file, and that is the path that
        // has to be held back here.
        tree.removeChild (tree.getChildWithName ("Archive"), nullptr);
        other = streamOf (tree);
    }

    restore (p, other);
    EXPECT_EQ (p.getKeeperState(), KeeperState::deciding);
    EXPECT_FLOAT_EQ (p.getKeeper().getFragment()[Fragment::mirrorMix], live[Fragment::mirrorMix]);
    EXPECT_EQ (p.getKeeper().getRemnants().size(), 1u);
}

// No messages are delivered before the processor goes out of scope, so the merged list is still
// waiting to be saved. The destructor has to write it, and finish doing so, because the file is
// read right after the block.
TEST (PluginState, AMergeRestoredOffTheMessageThreadIsSavedEvenIfTheInstanceGoesFirst)
{
    juce::ValueTree state ("KalmorState");
    state.appendChild (createArchiveTree ({ makeRemnant ("Ash", "1:00:00pm") }), nullptr);
    const auto chunk = streamOf (state);

    {
        KalmorAudioProcessor p;
        std::thread host ([&p, &chunk]
                          { restore (p, chunk); });
        host.join();
        EXPECT_FALSE (archiveFile().exists());
    }

    ASSERT_TRUE (archiveFile().existsAsFile());
    EXPECT_EQ (ArchiveStore::readArchiveFile (archiveFile())->remnants.size(), 1u);
}

TEST (PluginState, CurrentRemnantIsLoadedByItsKeyAndEndsARestoredSolo)
{
    writeArchive ({ makeRemnant ("Ash", "1:00:00pm"), makeRemnant ("Brine", "1:00:01pm", 60.0f, "SCARRED") });
    KalmorAudioProcessor p;
    ASSERT_EQ (p.getKeeper().getRemnants().size(), 2u);

    // The key wins over a stale index; the solo ends when the Remnant is loaded.
    juce::ValueTree state ("KalmorState");
    // Index 0 points to Ash and the key to Brine. An index goes stale when the list changes, while
    // the key stays with its Remnant, so the result has to be index 1 with Brine's ceiling of 60.
    state.setProperty ("currentRemnantIndex", 0, nullptr);
    state.setProperty ("currentRemnantKey", "9 Mar 2026|1:00:01pm", nullptr);
    state.setProperty ("currentFragmentFromArchive", true, nullptr);
    // On its own this flag would restore a solo on engine 2; loading the Remnant has to clear it.
    state.setProperty ("engineSolo2", true, nullptr);
    state.setProperty ("engineSolo0", false, nullptr);
    restore (p, streamOf (state));

    EXPECT_EQ (p.getKeeper().getCurrentRemnantIndex(), 1);
    EXPECT_TRUE (p.getKeeper().isFromArchive());
    EXPECT_EQ (p.getKeeperState(), KeeperState::liminal);
    EXPECT_FLOAT_EQ (uiState (p).globalMixCeiling, 60.0f);
    EXPECT_EQ (p.getSoloStates(), (std::array<bool, 4> {}));

    // No key, no index, no flag: the selection is cleared, the live Fragment stays.
    restore (p, streamOf (juce::ValueTree ("KalmorState")));
    EXPECT_EQ (p.getKeeper().getCurrentRemnantIndex(), -1);
    EXPECT_FALSE (p.getKeeper().isFromArchive());
    EXPECT_EQ (p.getKeeperState(), KeeperState::liminal);
}

// A trigger acts when its host value rises from off to on. A restore can cause the same rise, and
// it has to be taken as a new starting point and not as a press, or opening a project would
// Fracture at once.
TEST (PluginState, TriggersComeBackWhereTheStateHadThemWithoutFiring)
{
    const char* triggers[] = { "fracture", "offer", "archiveShuffle" };

    const auto setTriggers = [&] (KalmorAudioProcessor& p, float value)
    {
        for (const auto* id : triggers)
            setHostParameter (p, id, value);
    };

    const auto expectTriggers = [&] (KalmorAudioProcessor& p, float value)
    {
        for (const auto* id : triggers)
            EXPECT_FLOAT_EQ (hostParameterValue (p, id), value) << id;
    };

    // A block and a delivery: an edge the block took for a press would Fracture.
    const auto runBlockAndDeliver = [] (KalmorAudioProcessor& p)
    {
        auto block = makeNoise (2, 64, 5);
        juce::MidiBuffer midi;
        p.processBlock (block, midi);
        p.deliverPostedMessages();
    };

    // Both states come from one source that has not processed a block, so they differ in the
    // trigger values and not in the Keeper's state.
    juce::MemoryBlock released, pressed;
    {
        KalmorAudioProcessor source;
        released = stateOf (source);
        setTriggers (source, 1.0f);
        pressed = stateOf (source);
    }

    {
        SCOPED_TRACE ("triggers left on by the host, state saved with them off");
        KalmorAudioProcessor p;
        p.prepareToPlay (48000.0, 64);
        setTriggers (p, 1.0f);
        restore (p, released);
        expectTriggers (p, 0.0f);
        runBlockAndDeliver (p);
        EXPECT_EQ (p.getKeeperState(), KeeperState::idle);
    }

    {
        SCOPED_TRACE ("state saved with the triggers on, restored into a fresh instance");
        KalmorAudioProcessor p;
        p.prepareToPlay (48000.0, 64);
        // This block runs with the triggers off. Without it the restored 1 might count as the
        // first value seen, and the test would not meet a rise at all.
        runBlockAndDeliver (p);
        restore (p, pressed);
        expectTriggers (p, 1.0f);
        runBlockAndDeliver (p);
        EXPECT_EQ (p.getKeeperState(), KeeperState::idle) << "a restored trigger fired its action";

        // The next real press still acts.
        setTriggers (p, 0.0f);
        runBlockAndDeliver (p);
        setHostParameter (p, "fracture", 1.0f);
        runBlockAndDeliver (p);
        EXPECT_EQ (p.getKeeperState(), KeeperState::liminal);
    }

    // States from before every host value was kept: without the keys, or with the triggers
    // as flags under their ids.
    auto withoutHostValues = treeOf (released);

    // The keys are built from the parameter table, so a parameter added there is removed here as
    // well.
    for (const auto& declaration : KalmorParameters::table)
        withoutHostValues.removeProperty (juce::Identifier (juce::String ("hostValue_") + declaration.id), nullptr);

    {
        SCOPED_TRACE ("an older state without the keys");
        KalmorAudioProcessor p;
        // With neither key nor flag the state says nothing about the triggers, so they keep the
        // value the host gave them.
        setTriggers (p, 1.0f);
        restore (p, streamOf (withoutHostValues));
        expectTriggers (p, 1.0f);
    }

    {
        SCOPED_TRACE ("an older state with the triggers as flags");
        // The copy is a deep one, so the flags do not reach withoutHostValues.
        auto flags = withoutHostValues.createCopy();

        for (const auto* id : triggers)
            flags.setProperty (id, true, nullptr);

        KalmorAudioProcessor p;
        p.prepareToPlay (48000.0, 64);
        // As with the newer states, a block with the triggers off comes first, so that the
        // restored flags make a real rise.
        runBlockAndDeliver (p);
        restore (p, streamOf (flags));
        expectTriggers (p, 1.0f);
        runBlockAndDeliver (p);
        EXPECT_EQ (p.getKeeperState(), KeeperState::idle) << "a restored trigger fired its action";
    }
}
