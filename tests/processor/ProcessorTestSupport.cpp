/*
 * Gives a test program a JUCE message manager and a new home folder for each test, and supplies
 * helpers that drive a processor as a host would. Registration happens during static
 * initialisation, so the environment and the listener are in place before gtest starts its run.
 * The listener and useFreshUserFolder share one folder variable, so a test that asks for another
 * folder loses the one it had. Both parameter helpers search by id and record a failure when
 * nothing matches.
 */
#include "ProcessorTestSupport.h"

#include "archive/EngineIntensities.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
/** A message manager for the whole run. */
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

/** HOME in a folder of each test's own, so no test reads or writes a real user's settings
    or Archive, and no test sees the files that an earlier one saved. */
juce::File currentHome;

class FreshHomePerTest : public ::testing::EmptyTestEventListener
{
public:
    // gtest calls this before it constructs the fixture, so a processor held as a fixture member
    // already sees the new HOME.
    void OnTestStart (const ::testing::TestInfo&) override { useFreshUserFolder(); }
    void OnTestEnd (const ::testing::TestInfo&) override { currentHome.deleteRecursively(); }
};

bool registerTestEnvironment()
{
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment); // gtest owns it
    ::testing::UnitTest::GetInstance()->listeners().Append (new FreshHomePerTest); // gtest owns it
    return true;
}

// Exists for its initialiser, whose call does the registering as the program loads.
[[maybe_unused]] const bool registered = registerTestEnvironment();
} // namespace

void useFreshUserFolder()
{
    currentHome.deleteRecursively();
    // createTempFile only picks an unused name; the folder itself comes from createDirectory.
    currentHome = juce::File::createTempFile ("kalmor-home");
    currentHome.createDirectory();
    ::setenv ("HOME", currentHome.getFullPathName().toRawUTF8(), 1);
}

void setHostParameter (juce::AudioProcessor& p, const juce::String& id, float normalisedValue)
{
    for (auto* parameter : p.getParameters())
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withId != nullptr && withId->getParameterID() == id)
        {
            // Also tells the parameter's listeners, which setValue alone would not.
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
    // Passing true makes the call return false once the queue is empty instead of waiting.
    // Messages posted by a callback during the drain are delivered too.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

juce::AudioBuffer<float> makeNoise (int channels, int samples, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);

    // One generator fills the channels in turn, so they differ from each other yet repeat for the
    // same seed. nextFloat lies in [0, 1), so 0.75 becomes 0.5 and 1.0 is never reached.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

    return buffer;
}

float hostParameterValue (juce::AudioProcessor& p, const juce::String& id)
{
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id)
            return ranged->convertFrom0to1 (ranged->getValue());

    ADD_FAILURE() << "no parameter " << id;
    // Lies outside the scales of the switches and the mix, so it cannot pass for a real value.
    return -1.0f;
}

Fragment typicalFragment()
{
    Fragment f;
    f[Fragment::erosionDrive] = 60.0f;
    f[Fragment::erosionTone] = 50.0f;
    f[Fragment::erosionMix] = 70.0f;
    f[Fragment::scatterGrainSize] = 50.0f;
    f[Fragment::scatterGrainDensity] = 60.0f;
    f[Fragment::scatterSpray] = 30.0f;
    f[Fragment::scatterPitchShift] = 75.0f;
    f[Fragment::scatterFormant] = 40.0f;
    f[Fragment::scatterRupture] = 20.0f;
    f[Fragment::scatterMix] = 50.0f;
    f[Fragment::veilCutoffShape] = 50.0f;
    f[Fragment::veilResonance] = 50.0f;
    f[Fragment::veilTexture] = 40.0f;
    f[Fragment::veilMotion] = 50.0f;
    f[Fragment::veilMix] = 60.0f;
    f[Fragment::mirrorSpace] = 60.0f;
    f[Fragment::mirrorDecay] = 50.0f;
    f[Fragment::mirrorShimmer] = 30.0f;
    f[Fragment::mirrorReverse] = 30.0f;
    f[Fragment::mirrorMix] = 50.0f;
    // Must follow the assignments above, as it can only work from what the Fragment holds when
    // called.
    computeEngineIntensities (f);
    f.valid = true;
    return f;
}
