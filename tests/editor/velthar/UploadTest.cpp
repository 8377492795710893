#include "editor/EditorTestSupport.h"
#include "editor/VeltharUploadFiles.h"
#include "processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
struct LoadedFile
{
    juce::String name;
    juce::MemoryBlock bytes;
    juce::File file;
};

/** The file-player edition's editor with the loader recording what reached it. */
struct UploadEditor : RecordedEditor
{
    UploadEditor()
    {
        EXPECT_TRUE (processor->isVelthar());
        editor->setVeltharFileLoader ([this] (const juce::File& f)
                                      {
                                          LoadedFile loaded;
                                          loaded.name = f.getFileName();
                                          loaded.file = f;
                                          f.loadFileAsData (loaded.bytes);
                                          loads.push_back (loaded);
                                          return true; });
    }

    void start (const juce::String& name, const juce::String& chunks)
    {
        send ("{\"action\":\"veltharDropAudioStart\",\"name\":" + juce::JSON::toString (name) + ",\"chunks\":" + chunks + "}");
    }

    void chunk (const void* data, size_t size, int index = 0)
    {
        send ("{\"action\":\"veltharDropAudioChunk\",\"index\":" + juce::String (index) + ",\"data\":\"" + juce::Base64::toBase64 (data, size) + "\"}");
    }

    void finish() { send (juce::String (R"({"action":"veltharDropAudioFinish","name":"x"})")); }

    std::vector<LoadedFile> loads;
};

juce::MemoryBlock realWav()
{
    juce::MemoryBlock block;
    {
        auto stream = std::make_unique<juce::MemoryOutputStream> (block, false);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.release(), 48000.0, 2, 24, {}, 0));
        const auto noise = makeNoise (2, 48000, 7);
        writer->writeFromAudioSampleBuffer (noise, 0, noise.getNumSamples());
    }
    return block;
}
} // namespace

TEST (Upload, ChunkedUploadTable)
{
    const auto wav = realWav();
    const auto third = wav.getSize() / 3;

    struct Case
    {
        const char* what;
        juce::String name;
        juce::String announced;
        int sent; // chunks actually sent
        bool loads;
    };

    const Case cases[] = {
        { "a real WAV in three chunks", "take.wav", "3", 3, true },
        { "upper-case extension", "TAKE.WAV", "3", 3, true },
        { "short count", "take.wav", "3", 2, false },
        { "extra chunk", "take.wav", "3", 4, false },
        { "path in the name", "../../x.wav", "3", 3, true },
        { "other extension", "take.exe", "3", 3, false },
        { "no extension", "wav", "3", 3, false },
        { "extension only in a folder", "a.wav/b", "3", 3, false },
        { "zero announced", "take.wav", "0", 3, false },
        { "announced past the cap", "take.wav", "1e20", 3, false },
        { "announced as text", "take.wav", "\"3\"", 3, false },
    };

    for (const auto& c : cases)
    {
        UploadEditor e;

        e.start (c.name, c.announced);

        for (int i = 0; i < c.sent; ++i)
        {
            const auto offset = static_cast<size_t> (juce::jmin (i, 2)) * third;
            const auto size = i < 2 ? third : wav.getSize() - 2 * third;
            e.chunk (static_cast<const char*> (wav.getData()) + offset, size, i);
        }

        e.finish();

        ASSERT_EQ (e.loads.size(), c.loads ? 1u : 0u) << c.what;
        EXPECT_EQ (e.editor->getUploadSize(), 0u) << c.what; // released in every case
        EXPECT_EQ (e.editor->getUploadReceivedChunks(), 0) << c.what;

        if (c.loads)
        {
            const auto& loaded = e.loads[0];
            EXPECT_TRUE (loaded.name.startsWith ("KalmorVeltharDrop_")) << c.what;
            EXPECT_TRUE (loaded.name.endsWith (".wav")) << c.what;
            EXPECT_EQ (loaded.file.getParentDirectory(), KalmorAudioProcessorEditor::pageCopyFolder()) << c.what;
            EXPECT_TRUE (loaded.bytes == wav) << c.what;
            EXPECT_FALSE (loaded.file.exists()) << c.what; // deleted after loading
        }
    }
}

TEST (Upload, BadChunksAreNotCountedAndWholeFileData)
{
    UploadEditor e;
    const char bytes[] = "RIFF\x04\0\0\0WAVE";
    e.start ("a.flac", "1");
    e.send (juce::String (R"({"action":"veltharDropAudioChunk","data":"***not base64***"})"));
    EXPECT_EQ (e.editor->getUploadReceivedChunks(), 0);
    e.chunk (bytes, sizeof (bytes));
    e.finish();
    ASSERT_EQ (e.loads.size(), 1u);
    EXPECT_TRUE (e.loads[0].name.endsWith (".flac"));

    e.send ("{\"action\":\"veltharDropAudioData\",\"name\":\"/etc/evil.OGG\",\"data\":\"" + juce::Base64::toBase64 (bytes, sizeof (bytes)) + "\"}");
    ASSERT_EQ (e.loads.size(), 2u);
    EXPECT_TRUE (e.loads[1].name.endsWith (".ogg"));
    EXPECT_EQ (e.loads[1].bytes.getSize(), sizeof (bytes));
    EXPECT_FALSE (e.loads[1].file.exists());
}

TEST (Upload, TemporaryFilesNeverOverwrite)
{
    const auto folder = KalmorAudioProcessorEditor::pageCopyFolder();
    ASSERT_TRUE (folder.isDirectory());

    std::vector<juce::File> made;

    for (int i = 0; i < 5; ++i)
    {
        const auto file = VeltharUploadFiles::writeTemporaryFile (folder, "wav", "abc", 3);
        ASSERT_TRUE (file.existsAsFile());
        made.push_back (file);
    }

    for (size_t i = 0; i < made.size(); ++i)
        for (size_t j = i + 1; j < made.size(); ++j)
            EXPECT_NE (made[i], made[j]);

    EXPECT_EQ (VeltharUploadFiles::writeTemporaryFile (folder, "sh", "abc", 3), juce::File());
    EXPECT_EQ (VeltharUploadFiles::writeTemporaryFile (folder, "../x", "abc", 3), juce::File());

    for (const auto& file : made)
        file.deleteFile();
}

TEST (Upload, ReachesTheFilePlayerAndTheFollowingPushes)
{
    RecordedEditor e;
    ASSERT_TRUE (e.processor->isVelthar());
    e.send (juce::String (R"({"action":"ready"})"));

    const auto wav = realWav();
    e.send (juce::String (R"({"action":"veltharDropAudioStart","name":"take.wav","chunks":1})"));
    e.send ("{\"action\":\"veltharDropAudioChunk\",\"index\":0,\"data\":\"" + juce::Base64::toBase64 (wav.getData(), wav.getSize()) + "\"}");
    e.takePushes();
    e.send (juce::String (R"({"action":"veltharDropAudioFinish"})"));

    const auto pushes = e.takePushes();
    ASSERT_FALSE (pushes.empty());
    const auto& player = pushes.back().message["velthar"];
    EXPECT_TRUE (static_cast<bool> (player["loaded"]));
    EXPECT_NEAR (static_cast<double> (player["length"]), 1.0, 1.0e-9);

    e.send (juce::String (R"({"action":"veltharLoop","enabled":false})"));
    e.send (juce::String (R"({"action":"veltharPlay"})"));
    const auto state = e.processor->getVeltharPlayer().getState();
    EXPECT_FALSE (state.looping);
    EXPECT_TRUE (state.playing);

    // Nothing of the upload is left in the private folder.
    EXPECT_EQ (KalmorAudioProcessorEditor::pageCopyFolder().findChildFiles (juce::File::findFiles, false, "KalmorVeltharDrop_*").size(), 0);
}
