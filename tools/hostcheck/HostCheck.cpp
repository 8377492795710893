// Loads the built Kalmor.vst3 through JUCE's own VST3 hosting and checks what a host sees.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
struct ExpectedParameter
{
    const char* id;
    const char* name;
    bool isBoolean;
    float defaultValue; // in the parameter's own units
};

// In the order a host lists them.
const ExpectedParameter expectedParameters[] = {
    { "fracture", "Fracture", true, 0.0f },
    { "offer", "Offer", true, 0.0f },
    { "erosionBypass", "Erosion Bypass", true, 0.0f },
    { "erosionSolo", "Erosion Solo", true, 0.0f },
    { "scatterBypass", "Scatter Bypass", true, 0.0f },
    { "scatterSolo", "Scatter Solo", true, 0.0f },
    { "veilBypass", "Veil Bypass", true, 0.0f },
    { "veilSolo", "Veil Solo", true, 0.0f },
    { "mirrorBypass", "Mirror Bypass", true, 0.0f },
    { "mirrorSolo", "Mirror Solo", true, 0.0f },
    { "mutePersistence", "Mute Persistence", true, 1.0f },
    { "globalMix", "Global Mix", false, 100.0f },
    { "archiveShuffle", "Archive Shuffle", true, 0.0f },
};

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
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        format = std::make_unique<juce::VST3PluginFormat>();
        format->findAllTypesForFile (types, KALMOR_VST3_BUNDLE);
    }

    static void TearDownTestSuite()
    {
        types.clear();
        format.reset();
        initialiser.reset();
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
};

std::unique_ptr<juce::ScopedJuceInitialiser_GUI> HostCheck::initialiser;
std::unique_ptr<juce::VST3PluginFormat> HostCheck::format;
juce::OwnedArray<juce::PluginDescription> HostCheck::types;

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
    constexpr int numOwn = static_cast<int> (std::size (expectedParameters));
    ASSERT_GE (parameters.size(), numOwn);

    for (int i = 0; i < numOwn; ++i)
    {
        const auto& expected = expectedParameters[i];
        auto* parameter = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        SCOPED_TRACE (expected.id);

        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (parameter->getParameterID(), vst3IdFor (expected.id));

        if (expected.isBoolean)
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
} // namespace
