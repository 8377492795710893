/*
 * Checks when AudioOutputWatch reports an open output and how a player reacts to it, using a real
 * juce::AudioDeviceManager over fake devices, so no sound hardware is needed. FakeAudio registers
 * the fake type, and its open call makes the manager create, open and start a FakeDevice. The
 * first test asks hasOpenOutput about separate device states. The second passes the watch's
 * answers on to a player and follows it from no device, through running speakers, to their
 * closing.
 */
#include "standalone/AudioOutputWatch.h"
#include "velthar/VeltharPlayer.h"
#include "velthar/VeltharTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kalmor::test;

namespace
{
/** A device that opens with the channels it is given and runs only when started; no audio
    ever flows, which is all the watch looks at. */
class FakeDevice : public juce::AudioIODevice
{
public:
    FakeDevice (const juce::String& deviceName, int outputs, int inputs)
        : juce::AudioIODevice (deviceName, "Fake")
        , numOutputs (outputs)
        , numInputs (inputs)
    {
    }

    juce::StringArray getOutputChannelNames() override { return names ("out", numOutputs); }
    juce::StringArray getInputChannelNames() override { return names ("in", numInputs); }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
    int getDefaultBufferSize() override { return 256; }

    // Keeps just the requested channels the device has: with two outputs, bits 2 to 65 are
    // cleared, so a wider request still leaves at most channels 0 and 1 active. The empty string
    // means success.
    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
    {
        activeInputs = inputs;
        activeOutputs = outputs;
        activeInputs.setRange (numInputs, 64, false);
        activeOutputs.setRange (numOutputs, 64, false);
        opened = true;
        return {};
    }

    void close() override
    {
        // Stopping first lets the callback hear audioDeviceStopped while the device still counts
        // as open.
        stop();
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* callbackToUse) override
    {
        // Stored before the callback is told, so isPlaying is already true inside
        // audioDeviceAboutToStart.
        callback = callbackToUse;

        if (callback != nullptr)
            callback->audioDeviceAboutToStart (this);
    }

    void stop() override
    {
        // The exchange clears the callback before calling it, so isPlaying is false by then, and a
        // second stop, such as close after stop, notifies nobody.
        if (auto* stopped = std::exchange (callback, nullptr))
            stopped->audioDeviceStopped();
    }

    // Separate from isOpen: a stopped device stays open but is not playing, the difference the
    // "speakers stopped" case relies on.
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 256; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    static juce::StringArray names (const char* prefix, int count)
    {
        juce::StringArray result;

        // Names count from 1, as in "out1" and "out2". Their number is how JUCE learns how many
        // channels the device has.
        for (int i = 0; i < count; ++i)
            result.add (prefix + juce::String (i + 1));

        return result;
    }

    const int numOutputs, numInputs;
    juce::BigInteger activeInputs, activeOutputs;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

/** "Speakers" with two outputs, and a "Microphone" with one input and no output. */
class FakeDeviceType : public juce::AudioIODeviceType
{
public:
    FakeDeviceType()
        : juce::AudioIODeviceType ("Fake") {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override { return { wantInputNames ? "Microphone" : "Speakers" }; }
    // Each direction lists a single name, so index 0 is the one valid answer here and in
    // getIndexOfDevice.
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        // An output name wins when both are given, so one device never has both directions. The
        // caller owns the result, which is null when both names are empty.
        if (outputName.isNotEmpty())
            return new FakeDevice (outputName, 2, 0);

        return inputName.isNotEmpty() ? new FakeDevice (inputName, 0, 1) : nullptr;
    }
};

/** A device manager that knows only the fake devices. */
struct FakeAudio
{
    // Added before the manager is asked for anything: it creates the platform's own types only
    // while its list is empty, so real devices stay out of the test.
    FakeAudio() { manager.addAudioDeviceType (std::make_unique<FakeDeviceType>()); }

    juce::String open (const juce::String& output, const juce::String& input)
    {
        // The type comes first because the manager looks up the device names of a setup in its
        // current type.
        manager.setCurrentAudioDeviceType ("Fake", true);
        auto setup = manager.getAudioDeviceSetup();
        setup.outputDeviceName = output;
        setup.inputDeviceName = input;
        // With the defaults on, the manager picks the channels itself instead of reading the masks
        // in the setup.
        setup.useDefaultOutputChannels = true;
        setup.useDefaultInputChannels = true;
        // Returns an empty string on success, otherwise the manager's error text.
        return manager.setAudioDeviceSetup (setup, true);
    }

    juce::AudioDeviceManager manager;
};
} // namespace

TEST (AudioOutputWatch, AnOutputIsOpenOnlyWhileADeviceWithOutputsRuns)
{
    struct Case
    {
        const char* what;
        std::function<void (FakeAudio&)> arrange;
        bool hasOutput;
    };

    // An ASSERT inside these lambdas leaves just the lambda, so after a failed arrangement the
    // loop still checks the answer for that case.
    const Case cases[] = {
        { "no device opened", [] (FakeAudio&) {}, false },
        { "speakers open and running", [] (FakeAudio& a)
          { ASSERT_EQ (a.open ("Speakers", {}), ""); },
          true },
        { "speakers stopped", [] (FakeAudio& a)
          {
              ASSERT_EQ (a.open ("Speakers", {}), "");
              // The manager still has this device and it is still open; it has merely stopped
              // running.
              a.manager.getCurrentAudioDevice()->stop();
          },
          false },
        { "speakers closed", [] (FakeAudio& a)
          {
              ASSERT_EQ (a.open ("Speakers", {}), "");
              a.manager.closeAudioDevice();
          },
          false },
        { "only a microphone", [] (FakeAudio& a)
          { ASSERT_EQ (a.open ({}, "Microphone"), ""); },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new manager for each case, so no device carries over from the one before.
        FakeAudio audio;
        c.arrange (audio);
        EXPECT_EQ (AudioOutputWatch::hasOpenOutput (audio.manager), c.hasOutput);
    }
}

TEST (AudioOutputWatch, ThePlayerStopsWhenTheOutputGoesAndSaysWhy)
{
    const auto file = testFolder().getChildFile ("tone.wav");
    // 4800 frames at 48 kHz are 0.1 seconds of stereo.
    ASSERT_TRUE (writeFixture (file, 2, 48000.0, 4800));
    VeltharPlayer player (true, {});
    player.prepare (48000.0);
    ASSERT_TRUE (player.load (file));

    // The application starts with no device at all: the player knows at once.
    FakeAudio audio;
    std::vector<bool> answers;
    // Declared after the manager, the player and the answers, so it is destroyed before everything
    // its callback refers to.
    AudioOutputWatch watch (audio.manager, [&] (bool hasOutput)
                            {
                                answers.push_back (hasOutput);
                                player.setAudioOutputOpen (hasOutput); });
    // Exactly one answer, given during construction: no message has been dispatched yet.
    ASSERT_EQ (answers, std::vector<bool> { false });
    player.play();
    EXPECT_FALSE (player.getState().playing);
    EXPECT_FALSE (player.getState().audioOutput);

    // The user chooses speakers in Options: the device manager announces it.
    ASSERT_EQ (audio.open ("Speakers", {}), "");
    // The manager announces changes asynchronously and no message loop runs here, so the pending
    // message is delivered by hand before the answer is checked.
    audio.manager.dispatchPendingMessages();
    // Looks at the latest answer alone, so the test does not fix how many times the watch may
    // report.
    EXPECT_TRUE (answers.back());
    player.play();
    EXPECT_TRUE (player.getState().playing);
    EXPECT_TRUE (player.getState().audioOutput);

    // The device goes away while the file plays.
    audio.manager.closeAudioDevice();
    audio.manager.dispatchPendingMessages();
    EXPECT_FALSE (answers.back());
    // One copy of the state, so the checks below all describe the same moment.
    const auto state = player.getState();
    EXPECT_FALSE (state.playing);
    EXPECT_FALSE (state.audioOutput);
    EXPECT_EQ (state.status, "Stopped");
}
