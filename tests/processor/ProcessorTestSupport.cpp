#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
/** Every processor test runs with a message manager and with HOME in a fresh temporary
    folder, so no test ever reads or writes a real user's settings or Archive. */
class ProcessorEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        home = juce::File::createTempFile ("kalmor-home");
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        initialiser.reset();
        home.deleteRecursively();
    }

private:
    juce::File home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new ProcessorEnvironment);
} // namespace

void setHostParameter (juce::AudioProcessor& p, const juce::String& id, float normalisedValue)
{
    for (auto* parameter : p.getParameters())
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withId != nullptr && withId->getParameterID() == id)
        {
            parameter->setValueNotifyingHost (normalisedValue);
            return;
        }
    }

    ADD_FAILURE() << "no parameter " << id;
}

namespace juce
{
// JUCE's Linux message loop step; declared by its plug-in client, not by juce_events.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

void drainMessageQueue()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

juce::AudioBuffer<float> makeNoise (int channels, int samples, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

    return buffer;
}
