// Kalmor Velthar as a producer uses it, on an X display: the real page in the real web host
// gets a file dropped on it, plays it and exports the full mix; sox reads the export back.

#include "editor/PageDriver.h"
#include "velthar/VeltharFiles.h"
#include "velthar/VeltharTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kalmor::test;

namespace
{
/** Builds a File in the page from the bytes given as base64 and drops it on the panel with a
    real drop event, so the page's own drop handling and chunked upload carry it. Answers
    whether the page took the drop, and the file's size. */
juce::String dropScript (const juce::String& name, const juce::MemoryBlock& bytes)
{
    return R"JS((function () {
    var binary = atob()JS"
           + juce::JSON::toString (juce::Base64::toBase64 (bytes.getData(), bytes.getSize())) + R"JS();
    var data = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; ++i) data[i] = binary.charCodeAt(i);
    var file = new File([data], )JS"
           + juce::JSON::toString (name) + R"JS(, { type: 'audio/wav' });
    var transfer = new DataTransfer();
    transfer.items.add(file);
    var drop = new DragEvent('drop', { bubbles: true, cancelable: true, composed: true, dataTransfer: transfer });
    if (drop.dataTransfer !== transfer || transfer.files.length !== 1) return 'no drop with a file could be made';
    document.getElementById('veltharDrop').dispatchEvent(drop);
    return (drop.defaultPrevented ? 'taken ' : 'ignored ') + file.size;
})())JS";
}

double rms (const std::vector<float>& samples, size_t start, size_t end)
{
    double sum = 0.0;

    for (size_t i = start; i < end; ++i)
        sum += static_cast<double> (samples[i]) * static_cast<double> (samples[i]);

    return end > start ? std::sqrt (sum / static_cast<double> (end - start)) : 0.0;
}
} // namespace

TEST (VeltharEndToEnd, ADroppedFilePlaysAndItsFullMixExportReadsBack)
{
    constexpr double renderRate = 48000.0;
    constexpr int blockSize = 512;
    // Half a second at 96 kHz, 24 bits: more than one of the page's upload chunks, and a rate
    // the player converts.
    constexpr double fileRate = 96000.0;
    constexpr int fileFrames = 48000;

    const auto source = testFolder().getChildFile ("source-take.wav");
    ASSERT_TRUE (writeFixture (source, 2, fileRate, fileFrames, 24));
    juce::MemoryBlock sourceBytes;
    ASSERT_TRUE (source.loadFileAsData (sourceBytes));
    ASSERT_GT (sourceBytes.getSize(), 262144u); // the page sends it in two chunks

    PageDriver f;
    f.processor = std::make_unique<KalmorAudioProcessor>();
    auto& p = *f.processor;
    ASSERT_TRUE (p.isVelthar());
    p.setRateAndBufferSizeDetails (renderRate, blockSize);
    p.prepareToPlay (renderRate, blockSize);
    auto& player = p.getVeltharPlayer();

    f.open();
    std::vector<KalmorAudioProcessorEditor::FileDialog> dialogs;
    std::function<void (const juce::File&)> pendingDialog;
    f.editor->setFileDialogLauncher ([&] (const KalmorAudioProcessorEditor::FileDialog& dialog, std::function<void (const juce::File&)> onClosed)
                                     {
                                         dialogs.push_back (dialog);
                                         pendingDialog = std::move (onClosed); });

    ASSERT_EQ (f.waitUntilReady(), "");
    ASSERT_TRUE (f.pageShows ("document.body.classList.contains('velthar-mode')"));

    // (1) The drop: the file reaches the player under its own name.
    const auto dropped = f.probe (dropScript ("take.wav", sourceBytes)).toString();
    EXPECT_EQ (dropped, "taken " + juce::String (sourceBytes.getSize()));
    ASSERT_TRUE (pumpUntil ([&]
                            { return player.getState().loaded; },
                            stepTimeoutMs))
        << player.getState().status;
    EXPECT_EQ (player.getState().name, "take.wav");
    EXPECT_NEAR (player.getState().length, 0.5, 1.0e-9);
    const auto names = f.actionNames();
    EXPECT_EQ (std::count (names.begin(), names.end(), "veltharDropAudioChunk"), 2);
    EXPECT_TRUE (f.pageShows ("document.getElementById('veltharName').textContent === 'take.wav'"
                              " && !document.getElementById('veltharPlayBtn').disabled"))
        << f.probe ("document.getElementById('veltharName').textContent").toString();

    // (2) Play: the player plays, the page follows, and the blocks carry the file.
    ASSERT_EQ (f.press ("#veltharPlayBtn"), "pressed");
    ASSERT_TRUE (pumpUntil ([&]
                            { return player.getState().playing; },
                            stepTimeoutMs));
    EXPECT_TRUE (f.pageShows ("document.getElementById('veltharPlayBtn').textContent === 'Playing'"));

    juce::AudioBuffer<float> block (juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    float played = 0.0f;

    for (int i = 0; i < 8; ++i)
    {
        block.clear();
        p.processBlock (block, midi);
        played += block.getRMSLevel (0, 0, blockSize) + block.getRMSLevel (1, 0, blockSize);
    }

    EXPECT_GT (played, 0.01f);
    EXPECT_GT (player.getState().position, 0.0);

    // (3) Export -> "Full Mix": the export dialog opens and is answered with a target.
    waitRealTime (300); // the page ignores a second press this soon after the last one
    ASSERT_EQ (f.press ("#veltharExportBtn"), "pressed");
    ASSERT_TRUE (f.pageShows ("document.getElementById('veltharExportWrap').classList.contains('open')"));
    waitRealTime (300);
    ASSERT_EQ (f.press ("#veltharExportWrap .velthar-export-item[data-mode='full']"), "pressed");
    ASSERT_TRUE (pumpUntil ([&]
                            { return pendingDialog != nullptr; },
                            stepTimeoutMs));
    ASSERT_EQ (dialogs.size(), 1u);
    EXPECT_EQ (dialogs.front().title, VeltharFiles::exportDialogTitle);
    EXPECT_EQ (dialogs.front().startingFile.getFileName(), "take_kalmor_fullmix.wav");

    const auto target = testFolder().getChildFile ("take mix.wav");
    std::exchange (pendingDialog, nullptr) (target);
    EXPECT_TRUE (pumpUntil ([&]
                            { return player.getState().status == "Exported"; },
                            stepTimeoutMs))
        << player.getState().status;
    EXPECT_TRUE (f.pageShows ("document.getElementById('veltharMeta').textContent.indexOf('Exported') === 0"))
        << f.probe ("document.getElementById('veltharMeta').textContent").toString();
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0); // no error box

    // (4) An independent reader: 24-bit stereo at the render rate, the file then the 2 s tail.
    const auto reading = readWithSox (target);
    ASSERT_TRUE (reading.has_value());
    EXPECT_EQ (reading->type, "wav");
    EXPECT_EQ (reading->channels, 2);
    EXPECT_EQ (reading->bits, 24);
    EXPECT_EQ (reading->sampleRate, renderRate);
    const auto renderFrames = static_cast<juce::int64> (fileFrames * renderRate / fileRate);
    ASSERT_EQ (reading->frames, renderFrames + static_cast<juce::int64> (2 * renderRate));

    const auto input = readWithSox (source);
    ASSERT_TRUE (input.has_value());

    for (size_t ch = 0; ch < 2; ++ch)
    {
        const auto& out = reading->samples[ch];
        const auto level = rms (out, 0, static_cast<size_t> (renderFrames));
        EXPECT_GT (level, 0.05) << "channel " << ch;
        EXPECT_NEAR (level, rms (input->samples[ch], 0, static_cast<size_t> (fileFrames)), 0.01) << "channel " << ch;
    }

    EXPECT_EQ (f.probe ("window.__kalmorErrorLog.length").toString(), "0") << f.probe ("JSON.stringify(window.__kalmorErrorLog)").toString();
    EXPECT_TRUE (f.taps->refused.empty());
}
