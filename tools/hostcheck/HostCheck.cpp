// Loads the built Kalmor.vst3 through JUCE's own VST3 hosting and checks what a host sees.

#include <gtest/gtest.h>

#include "processor/KalmorParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "WindowTree.h"
#include "editor/ScreenCapture.h"
#include "support/ChildProcesses.h"
#include "support/XvfbDisplay.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <unistd.h>

namespace
{
// The id the VST3 wrapper gives a parameter: its string id's hash, sign bit cleared.
juce::String vst3IdFor (const char* id)
{
    const auto hash = static_cast<juce::uint32> (juce::String (id).hashCode()) & 0x7fffffffu;
    return juce::String (hash);
}

class HostCheck : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The plug-in reads and writes the per-user Archive and settings: never the real ones.
        suiteHome = juce::File::createTempFile ("kalmor-host-check-home");
        suiteHome.createDirectory();
        ::setenv ("HOME", suiteHome.getFullPathName().toRawUTF8(), 1);

        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        format = std::make_unique<juce::VST3PluginFormat>();
        format->findAllTypesForFile (types, KALMOR_VST3_BUNDLE);
    }

    static void TearDownTestSuite()
    {
        types.clear();
        format.reset();
        initialiser.reset();
        suiteHome.deleteRecursively();
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        if (types.size() != 1)
            return {};

        juce::String error;
        auto instance = format->createInstanceFromDescription (*types[0], 48000.0, 4096, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    static std::unique_ptr<juce::VST3PluginFormat> format;
    static juce::OwnedArray<juce::PluginDescription> types;
    static juce::File suiteHome;
};

std::unique_ptr<juce::ScopedJuceInitialiser_GUI> HostCheck::initialiser;
std::unique_ptr<juce::VST3PluginFormat> HostCheck::format;
juce::OwnedArray<juce::PluginDescription> HostCheck::types;
juce::File HostCheck::suiteHome;

TEST_F (HostCheck, ClassInfo)
{
    ASSERT_EQ (types.size(), 1) << "bundle: " << KALMOR_VST3_BUNDLE;
    const auto& description = *types[0];

    EXPECT_EQ (description.name, "Kalmor");
    EXPECT_EQ (description.manufacturerName, "Tovin Audio");
    EXPECT_EQ (description.category, "Fx");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
}

TEST_F (HostCheck, BusesAndLayouts)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    ASSERT_EQ (instance->getBusCount (true), 2);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_FALSE (instance->getBus (true, 1)->isEnabled());
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);

    using Set = juce::AudioChannelSet;

    struct Case
    {
        Set in, sidechain, out;
        bool supported;
    };

    const Case cases[] = {
        { Set::stereo(), Set::disabled(), Set::stereo(), true },
        { Set::mono(), Set::disabled(), Set::mono(), true },
        { Set::stereo(), Set::mono(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), Set::mono(), true },
        { Set::mono(), Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), Set::mono(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.inputBuses.add (c.sidechain);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " / " << c.sidechain.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST_F (HostCheck, ParametersAsDeclared)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const auto& parameters = instance->getParameters();
    const auto& expectedParameters = KalmorParameters::table;
    constexpr int numOwn = static_cast<int> (KalmorParameters::count);
    ASSERT_GE (parameters.size(), numOwn);

    for (int i = 0; i < numOwn; ++i)
    {
        const auto& expected = expectedParameters[static_cast<size_t> (i)];
        auto* parameter = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        SCOPED_TRACE (expected.id);

        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (parameter->getParameterID(), vst3IdFor (expected.id));

        if (expected.kind == KalmorParameters::Kind::toggle)
        {
            EXPECT_EQ (parameter->getNumSteps(), 2);
            EXPECT_FLOAT_EQ (parameter->getDefaultValue(), expected.defaultValue);
        }
        else
        {
            // 0..100, default 100. VST3 carries it as continuous; the plug-in snaps to whole steps.
            EXPECT_FLOAT_EQ (parameter->getDefaultValue(), expected.defaultValue / 100.0f);
            EXPECT_EQ (parameter->getText (0.0f, 16), "0");
            EXPECT_EQ (parameter->getText (1.0f, 16), "100");
            EXPECT_EQ (parameter->getText (0.503f, 16), "50");
        }
    }

    // The wrapper's bypass is the only other parameter that is not one of the hidden
    // MIDI-controller parameters through which VST3 delivers controller messages.
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    int others = 0;

    for (int i = numOwn; i < parameters.size(); ++i)
        if (parameters[i] != bypass && ! parameters[i]->getName (100).startsWith ("MIDI CC "))
            ++others;

    EXPECT_EQ (others, 0);
}

TEST_F (HostCheck, IdlePassesAudioThroughBitExact)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    juce::Random random (1234);

    for (const int channels : { 1, 2 })
    {
        const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.inputBuses.add (juce::AudioChannelSet::disabled());
        layout.outputBuses.add (set);
        ASSERT_TRUE (instance->setBusesLayout (layout));

        instance->prepareToPlay (48000.0, 4096);

        for (const int blockSize : { 1, 64, 511, 4096 })
        {
            SCOPED_TRACE ("channels " + std::to_string (channels) + ", block " + std::to_string (blockSize));
            juce::AudioBuffer<float> buffer (channels, blockSize);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

            juce::AudioBuffer<float> input (buffer);
            juce::MidiBuffer midi;
            instance->processBlock (buffer, midi);

            for (int ch = 0; ch < channels; ++ch)
                EXPECT_EQ (std::memcmp (buffer.getReadPointer (ch), input.getReadPointer (ch), sizeof (float) * static_cast<size_t> (blockSize)), 0)
                    << "channel " << ch;
        }

        instance->releaseResources();
    }
}

TEST_F (HostCheck, StateRoundTripRuns)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    juce::MemoryBlock again;
    instance->getStateInformation (again);
    EXPECT_EQ (state, again);
}

//==============================================================================
// The plug-in state across instances and machines.

/** Points HOME, and with it the per-user folder, at a fresh folder until destroyed. */
struct ScopedUserFolder
{
    ScopedUserFolder()
        : previous (std::getenv ("HOME"))
    {
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedUserFolder()
    {
        ::setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::File archiveFile() const { return folder.getChildFile (".config/Tovin Audio/Kalmor/KalmorArchive.kalmor"); }

    const juce::String previous;
    const juce::File folder { juce::File::createTempFile ("kalmor-host-home") };
};

/** The host's chunk around the plug-in's own state: the component state in base64 inside
    JUCE's VST3 host XML, the plug-in's bytes followed by the wrapper's private tail. */
juce::MemoryBlock wrapForHost (const juce::MemoryBlock& pluginState)
{
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (head, chunk);
    return chunk;
}

juce::ValueTree stateTreeFromHost (const juce::MemoryBlock& chunk)
{
    const auto head = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), static_cast<int> (chunk.getSize()));

    if (head == nullptr || head->getChildByName ("IComponent") == nullptr)
        return {};

    juce::MemoryBlock component;

    if (! component.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText()))
        return {};

    // Our tree's stream is self-delimiting: the wrapper's tail after it is not read.
    return juce::ValueTree::readFromData (component.getData(), component.getSize());
}

juce::ValueTree stateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock chunk;
    instance.getStateInformation (chunk);
    return stateTreeFromHost (chunk);
}

juce::ValueTree remnantTree (const juce::String& name, const juce::String& time, double maxMix, const juce::String& fate)
{
    // No seal: a Remnant without one is trusted, as older Archives were.
    juce::ValueTree remnant ("Remnant");
    remnant.setProperty ("name", name, nullptr);
    remnant.setProperty ("date", "9 Mar 2026", nullptr);
    remnant.setProperty ("time", time, nullptr);
    remnant.setProperty ("fate", fate, nullptr);
    remnant.setProperty ("maxMix", maxMix, nullptr);
    remnant.setProperty ("erosion_drive", 40.0, nullptr);
    remnant.setProperty ("veil_motion", 70.0, nullptr);
    remnant.setProperty ("mirror_mix", 55.0, nullptr);
    return remnant;
}

juce::MemoryBlock streamOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    return block;
}

/** A project saved by another instance: three Remnants, modes set, and either a live
    Fragment morphed from the second Remnant or that Remnant loaded. */
juce::ValueTree projectState (bool liveMorph)
{
    juce::ValueTree state ("KalmorState");
    state.setProperty ("mutePersistence", false, nullptr);
    state.setProperty ("orderLock", false, nullptr);
    state.setProperty ("deltaMode", true, nullptr);
    state.setProperty ("globalMix", 45.0, nullptr);
    state.setProperty ("keeperBias", -2, nullptr);
    state.setProperty ("consecutiveLostOffers", 2, nullptr);
    state.setProperty ("engineOrder", "3,1,0,2", nullptr);
    state.setProperty ("currentRemnantIndex", 1, nullptr);
    state.setProperty ("currentRemnantKey", "9 Mar 2026|1:00:01pm", nullptr);
    state.setProperty ("currentFragmentFromArchive", ! liveMorph, nullptr);
    state.setProperty ("sessionFragmentActive", liveMorph, nullptr);
    state.setProperty ("livePerformanceMode", true, nullptr);
    state.setProperty ("liveMidiNote0", 60, nullptr);

    if (liveMorph)
    {
        auto session = remnantTree ("Session Fragment", {}, 60.0, {});
        session.setProperty ("date", juce::String(), nullptr);
        session.setProperty ("scatterMuted", true, nullptr);
        session.setProperty ("engineOrder", "3,1,0,2", nullptr);
        session.setProperty ("veil_motion", 33.0, nullptr);
        session.setProperty ("sessionFragment", true, nullptr);
        state.appendChild (session, nullptr);
    }

    juce::ValueTree archive ("Archive");
    archive.appendChild (remnantTree ("Ash", "1:00:00pm", 100.0, {}), nullptr);
    archive.appendChild (remnantTree ("Brine", "1:00:01pm", 60.0, "SCARRED"), nullptr);
    archive.appendChild (remnantTree ("Coal", "1:00:02pm", 100.0, {}), nullptr);
    state.appendChild (archive, nullptr);
    return state;
}

juce::StringArray namesOnDisk (const juce::File& archiveFile)
{
    juce::MemoryBlock bytes;
    juce::StringArray names;

    if (archiveFile.loadFileAsData (bytes))
        for (const auto& remnant : juce::ValueTree::readFromData (bytes.getData(), bytes.getSize()))
            names.add (remnant["name"].toString());

    return names;
}

/** The plug-in runs its own message thread here, and a restore made on the host's thread
    leaves its Archive save to that thread: the names once they match, or after 30 s (a busy
    machine can hold that thread up for seconds; a pass returns as soon as they match). */
juce::StringArray namesOnDiskOnceSaved (const juce::File& archiveFile, const juce::StringArray& expected)
{
    for (int waited = 0; waited < 30000 && namesOnDisk (archiveFile) != expected; waited += 10)
        juce::Thread::sleep (10);

    return namesOnDisk (archiveFile);
}

TEST_F (HostCheck, StateCarriesTheProjectIntoAnotherMachine)
{
    for (const bool liveMorph : { true, false })
    {
        SCOPED_TRACE (liveMorph ? "live morphed Fragment" : "loaded Remnant");

        // The machine that saved the project.
        juce::MemoryBlock saved;
        {
            const ScopedUserFolder home;
            auto first = createInstance();
            ASSERT_NE (first, nullptr);
            const auto chunk = wrapForHost (streamOf (projectState (liveMorph)));
            first->setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
            first->getStateInformation (saved);
        }

        // Another machine, whose Archive already holds a Remnant of its own.
        const ScopedUserFolder home;
        {
            auto other = createInstance();
            ASSERT_NE (other, nullptr);
            juce::ValueTree state ("KalmorState");
            juce::ValueTree archive ("Archive");
            archive.appendChild (remnantTree ("Dune", "2:00:00pm", 100.0, {}), nullptr);
            state.appendChild (archive, nullptr);
            const auto chunk = wrapForHost (streamOf (state));
            other->setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
        }

        ASSERT_EQ (namesOnDiskOnceSaved (home.archiveFile(), { "Dune" }), juce::StringArray ("Dune"));

        auto second = createInstance();
        ASSERT_NE (second, nullptr);
        second->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

        const auto restored = stateOf (*second);
        ASSERT_TRUE (restored.hasType ("KalmorState"));
        EXPECT_EQ (static_cast<int> (restored["keeperBias"]), -2);
        EXPECT_EQ (static_cast<int> (restored["consecutiveLostOffers"]), 2);
        EXPECT_TRUE (static_cast<bool> (restored["deltaMode"]));
        EXPECT_FALSE (static_cast<bool> (restored["mutePersistence"]));
        EXPECT_FALSE (static_cast<bool> (restored["orderLock"]));
        EXPECT_TRUE (static_cast<bool> (restored["livePerformanceMode"]));
        EXPECT_EQ (static_cast<int> (restored["liveMidiNote0"]), 60);
        EXPECT_DOUBLE_EQ (static_cast<double> (restored["globalMix"]), 45.0);

        if (liveMorph)
        {
            // A live morph comes back as a plain live Fragment with its mutes, order and ceiling.
            EXPECT_TRUE (static_cast<bool> (restored["sessionFragmentActive"]));
            EXPECT_EQ (restored["engineOrder"].toString(), "3,1,0,2");
            EXPECT_TRUE (static_cast<bool> (restored["scatterMuted"]));
            const auto session = restored.getChildWithProperty ("sessionFragment", true);
            ASSERT_TRUE (session.isValid());
            EXPECT_DOUBLE_EQ (static_cast<double> (session["veil_motion"]), 33.0);
            EXPECT_DOUBLE_EQ (static_cast<double> (session["maxMix"]), 60.0);
        }
        else
        {
            // The current Remnant is found again by its key in the merged Archive.
            EXPECT_EQ (restored["currentRemnantKey"].toString(), "9 Mar 2026|1:00:01pm");
            EXPECT_EQ (static_cast<int> (restored["currentRemnantIndex"]), 2);
            EXPECT_TRUE (static_cast<bool> (restored["currentFragmentFromArchive"]));
        }

        const juce::StringArray merged { "Dune", "Ash", "Brine", "Coal" };
        EXPECT_EQ (namesOnDiskOnceSaved (home.archiveFile(), merged), merged);
        EXPECT_EQ (restored.getChildWithName ("Archive").getNumChildren(), 4);

        // Opening the same project again adds nothing.
        second->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        EXPECT_EQ (stateOf (*second).getChildWithName ("Archive").getNumChildren(), 4);
        second.reset();
        EXPECT_EQ (namesOnDisk (home.archiveFile()), merged);
    }
}

//==============================================================================
// A validator's state check at its strictest, tests shuffled.

std::vector<juce::AudioProcessorParameter*> automatableParameters (juce::AudioPluginInstance& instance)
{
    std::vector<juce::AudioProcessorParameter*> result;

    for (auto* parameter : instance.getParameters())
        if (parameter->isAutomatable() && parameter != instance.getBypassParameter())
            result.push_back (parameter);

    return result;
}

void processSilentBlock (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
}

/** Lets the plug-in's own message thread deliver what its blocks posted. */
void letPostedActionsRun() { juce::Thread::sleep (100); }

bool isTrigger (const juce::AudioProcessorParameter& parameter)
{
    const auto name = parameter.getName (64);
    return name == "Fracture" || name == "Offer" || name == "Archive Shuffle";
}

TEST_F (HostCheck, StateRestoreGivesEveryParameterBackInAnyOrderAndFiresNothing)
{
    const ScopedUserFolder home;

    // Odd seeds: a host that fuzzed every parameter and never played (its values are still
    // waiting for a block when the state is saved). Even seeds: a host that plays between
    // steps, with Fracture and Archive Shuffle on (each acted once, before the save) and
    // Offer at 0.39, a value a toggle reads as off; between steps it moves the triggers
    // without pressing them, so any action after the save came from a restore.
    for (int seed = 1; seed <= 6; ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        const bool playing = seed % 2 == 0;
        juce::Random random (seed);

        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        auto parameters = automatableParameters (*instance);
        ASSERT_EQ (std::count_if (parameters.begin(), parameters.end(), [] (auto* p)
                                  { return isTrigger (*p); }),
                   3);

        if (playing)
        {
            instance->prepareToPlay (48000.0, 512);
            const auto project = wrapForHost (streamOf (projectState (false)));
            instance->setStateInformation (project.getData(), static_cast<int> (project.getSize()));
        }

        for (auto* parameter : parameters)
        {
            const auto name = parameter->getName (64);
            const auto value = ! playing                ? random.nextFloat()
                               : name == "Offer"        ? 0.39f
                               : isTrigger (*parameter) ? 0.5f + 0.5f * random.nextFloat()
                                                        : random.nextFloat();
            parameter->setValue (value);
        }

        if (playing)
        {
            processSilentBlock (*instance);
            letPostedActionsRun();
        }

        juce::MemoryBlock original;
        instance->getStateInformation (original);

        std::shuffle (parameters.begin(), parameters.end(), std::mt19937 (static_cast<unsigned> (seed)));

        for (auto* parameter : parameters)
        {
            const auto name = parameter->getName (64);
            const auto before = parameter->getValue();
            parameter->setValue (playing && isTrigger (*parameter) ? 0.49f * random.nextFloat() : random.nextFloat());

            if (playing)
                processSilentBlock (*instance);

            instance->setStateInformation (original.getData(), static_cast<int> (original.getSize()));

            if (playing)
            {
                processSilentBlock (*instance);
                letPostedActionsRun();
            }

            EXPECT_NEAR (parameter->getValue(), before, 0.1f) << name << " not restored";

            // Read at once, before a later restore could hide it: a Fracture would have
            // drawn a new Fragment, a shuffle loaded another Remnant.
            juce::MemoryBlock again;
            instance->getStateInformation (again);
            EXPECT_EQ (again, original) << "the state read back after restoring for " << name << " differs";
        }
    }
}
} // namespace

//==============================================================================
// The plug-in window: each opening starts the web host, each closing must end it.

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// Before JUCE's window system starts, which happens when the suite sets up.
[[maybe_unused]] const bool displayReady = ensureXDisplay();

void runMessageLoopFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}
} // namespace

TEST_F (HostCheck, EditorOpensAndClosesWithoutLeavingItsWebHost)
{
    ASSERT_TRUE (displayReady);
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    using kalmor::test::childProcesses;
    const auto before = childProcesses();

    for (int opening = 0; opening < 20; ++opening)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 980);
        EXPECT_EQ (editor->getHeight(), 420);

        runMessageLoopFor (50);

        // The window's web host runs while it is open. The first time, the window goes on the
        // desktop as a host shows it, and the page must get as far as being embedded in it,
        // which the editor does once the page reported ready.
        if (opening == 0)
        {
            EXPECT_GT (childProcesses().size(), before.size());
            editor->setTopLeftPosition (20, 20);
            editor->addToDesktop (0);
            editor->setVisible (true);
            ASSERT_NE (editor->getPeer(), nullptr);
            const auto window = reinterpret_cast<std::uintptr_t> (editor->getPeer()->getNativeHandle());

            const auto pageEmbedded = [&]
            {
                const auto children = childProcesses();

                for (const auto id : processIdsOfWindowsUnder (window))
                    if (std::find (children.begin(), children.end(), static_cast<int> (id)) != children.end()
                        && kalmor::test::commandLineOf (static_cast<int> (id)).find ("kalmor-webhost") != std::string::npos)
                        return true;

                return false;
            };

            for (int waited = 0; waited < 20000 && ! pageEmbedded(); waited += 100)
                runMessageLoopFor (100);

            ASSERT_TRUE (pageEmbedded()) << "the page never showed in the plug-in window";

            // Time to paint, then a picture for people to look at.
            runMessageLoopFor (500);
            juce::String error;
            EXPECT_TRUE (captureRootWindow (juce::File (KALMOR_ARTEFACTS_DIR).getChildFile ("host-check-editor.png"), error)) << error;
        }

        for (int block = 0; block < 8; ++block)
        {
            buffer.clear();
            instance->processBlock (buffer, midi);
        }

        editor.reset();

        for (int block = 0; block < 8; ++block)
            instance->processBlock (buffer, midi);
    }

    // A web host killed at the end of a close can take a moment to leave the process table on
    // a busy machine; one still there after that is a leak.
    for (int waited = 0; waited < 5000 && childProcesses() != before; waited += 50)
        runMessageLoopFor (50);

    const auto after = childProcesses();
    EXPECT_EQ (after, before);

    for (const auto id : after)
        if (std::find (before.begin(), before.end(), id) == before.end())
            ADD_FAILURE() << "left behind: " << kalmor::test::describeProcess (id);

    instance->releaseResources();
}
