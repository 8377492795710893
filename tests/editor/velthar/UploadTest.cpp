/*
 * Plays the page's side of dropping an audio file on the editor: JSON messages go in, and the
 * tests check which files reach the loader, what the player's status says and what is pushed back.
 * A chunked upload runs start, chunks in index order, finish, with one id throughout, and the
 * tests also break that order on purpose. UploadEditor swaps the loader for one that copies the
 * bytes at once, since the temporary file is expected to be gone when the message returns. The
 * last test keeps the editor's own loader, so a real WAV goes through to the player.
 */
#include "editor/EditorTestAccess.h"
#include "editor/EditorTestSupport.h"
#include "editor/VeltharUploadFiles.h"
#include "processor/ProcessorTestSupport.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// What the loader saw at the moment of the call. The bytes are a copy because the file on disk is
// deleted afterwards; the File is kept to check its folder and that it has gone.
struct LoadedFile
{
    juce::String name;
    juce::MemoryBlock bytes;
    juce::File file;
};

/** The file-player edition's editor with the loader recording what reached it. */
struct UploadEditor : RecordedEditor
{
    // The lambda holds a pointer to this object and appends to its loads, so an UploadEditor has
    // to stay where it was built.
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
                                          // Reports success without touching the player, so a
                                          // status change in these tests comes from the upload
                                          // handling and not from loading.
                                          return true; });
    }

    // The chunk count goes into the message as raw JSON text, which lets a case send 1e20 or a
    // quoted "3". The name is quoted and escaped by JUCE.
    void start (const juce::String& name, const juce::String& chunks, int id = 1)
    {
        send ("{\"action\":\"veltharDropAudioStart\",\"id\":" + juce::String (id) + ",\"name\":" + juce::JSON::toString (name) + ",\"chunks\":" + chunks + "}");
    }

    void chunk (const void* data, size_t size, int index = 0, int id = 1)
    {
        send ("{\"action\":\"veltharDropAudioChunk\",\"id\":" + juce::String (id) + ",\"index\":" + juce::String (index) + ",\"data\":\"" + juce::Base64::toBase64 (data, size) + "\"}");
    }

    // The name sent here has no extension, yet uploads started as take.wav still load as .wav: the
    // name given at the start is the one that counts.
    void finish (int id = 1) { send ("{\"action\":\"veltharDropAudioFinish\",\"id\":" + juce::String (id) + ",\"name\":\"x\"}"); }

    juce::String status() const { return processor->getVeltharPlayer().getState().status; }

    std::vector<LoadedFile> loads;
};

// One second of stereo 24-bit noise at 48 kHz, about 288000 bytes of samples plus the header. The
// same length comes back as 1.0 in the last test.
juce::MemoryBlock realWav()
{
    // The block must outlive the inner scope. The writer owns the stream, and only when it is
    // destroyed at the closing brace are the header sizes final and the block trimmed to what was
    // written; returning from inside would hand back an unfinished file.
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
    // Rounds down, so the third chunk takes the remaining bytes as well and the three together
    // give the whole WAV.
    const auto third = wav.getSize() / 3;

    struct Case
    {
        const char* what;
        juce::String name;
        // Raw JSON, not a number, so that malformed counts can be sent too.
        juce::String announced;
        int sent; // chunks actually sent
        bool loads;
    };

    // A refused extension or count must stay refused although valid chunks and a finish follow.
    // The path in "../../x.wav" does not prevent loading, because the file gets a name and folder
    // of the editor's choosing. In "a.wav/b" the last path component is "b", which has no
    // extension.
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
            // A fourth chunk, with i = 3, is held at offset 2 * third and repeats the last piece,
            // so the extra-chunk case never reads beyond the WAV.
            const auto offset = static_cast<size_t> (juce::jmin (i, 2)) * third;
            const auto size = i < 2 ? third : wav.getSize() - 2 * third;
            e.chunk (static_cast<const char*> (wav.getData()) + offset, size, i);
        }

        e.finish();

        // An ASSERT, because the checks below read loads[0].
        ASSERT_EQ (e.loads.size(), c.loads ? 1u : 0u) << c.what;
        EXPECT_EQ (EditorTestAccess::upload (*e.editor).getSize(), 0u) << c.what; // released in every case
        EXPECT_EQ (EditorTestAccess::upload (*e.editor).getReceivedChunks(), 0) << c.what;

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

TEST (Upload, PiecesOfTwoDropsNeverMakeOneFile)
{
    // Two files of the same size, each in two pieces of their own bytes: A's are 'a' then
    // 'A', B's 'b' then 'B'. Any splice or reordering shows in the bytes.
    auto piece = [] (int id, int index)
    {
        juce::MemoryBlock block (1000);
        // Subtracting 32 turns an ASCII lower-case letter into its capital: 'a' is 97, 'A' is 65.
        // Ids other than 1 get B's letters, so a stranger's chunk accepted into A would be
        // visible. Index 2 gives the lower-case letter again.
        block.fillWith (static_cast<juce::uint8> ((id == 1 ? 'a' : 'b') - (index == 1 ? 32 : 0)));
        return block;
    };

    auto whole = [&piece] (int id)
    {
        auto block = piece (id, 0);
        const auto second = piece (id, 1);
        block.append (second.getData(), second.getSize());
        return block;
    };

    // A step: 'S' start, 'C' chunk (index), 'F' finish; `id` 1 is A, 2 is B (B's bytes), 3 a stranger.
    struct Step
    {
        char kind;
        int id;
        int index = 0;
    };

    const char* incomplete = "Drop failed: the file arrived incomplete";
    const char* replaced = "Earlier drop stopped: a new drop started";

    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        std::vector<int> loaded; // ids whose whole file reached the player, in order
        const char* status; // the player's status after the steps; empty: untouched
    };

    // In the first case B's start ends A and sets the "replaced" status; A's later chunk and
    // finish carry an id that is no longer current and change nothing, and B completes. A foreign
    // id leaves a running upload alone, whereas a wrong index or an early finish under the right
    // id ends it for good: the correct messages that follow cannot revive it. Id 0 never opens an
    // upload.
    const Case cases[] = {
        { "A, then B started in the middle of A, A's rest and finish, then B's",
          { { 'S', 1 }, { 'C', 1, 0 }, { 'S', 2 }, { 'C', 2, 0 }, { 'C', 1, 1 }, { 'F', 1 }, { 'C', 2, 1 }, { 'F', 2 } },
          { 2 },
          replaced },
        { "a stranger's chunk in the middle of A", { { 'S', 1 }, { 'C', 1, 0 }, { 'C', 3, 1 }, { 'C', 1, 1 }, { 'F', 1 } }, { 1 }, "" },
        { "a stranger's finish in the middle of A", { { 'S', 1 }, { 'C', 1, 0 }, { 'F', 3 }, { 'C', 1, 1 }, { 'F', 1 } }, { 1 }, "" },
        { "A's chunks swapped", { { 'S', 1 }, { 'C', 1, 1 }, { 'C', 1, 0 }, { 'F', 1 } }, {}, incomplete },
        { "A's first chunk twice", { { 'S', 1 }, { 'C', 1, 0 }, { 'C', 1, 0 }, { 'C', 1, 1 }, { 'F', 1 } }, {}, incomplete },
        { "A's finish before its last chunk", { { 'S', 1 }, { 'C', 1, 0 }, { 'F', 1 }, { 'C', 1, 1 }, { 'F', 1 } }, {}, incomplete },
        { "a chunk past the announced count", { { 'S', 1 }, { 'C', 1, 0 }, { 'C', 1, 1 }, { 'C', 1, 2 }, { 'F', 1 } }, {}, incomplete },
        { "chunks and a finish without a start", { { 'C', 1, 0 }, { 'C', 1, 1 }, { 'F', 1 } }, {}, "" },
        { "an upload without an id", { { 'S', 0 }, { 'C', 0, 0 }, { 'C', 0, 1 }, { 'F', 0 } }, {}, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        UploadEditor e;
        // Taken before the first step, so untouched means equal to this and does not depend on the
        // player's initial text.
        const auto statusBefore = e.status();

        for (const auto& step : c.steps)
        {
            const auto bytes = piece (step.id, step.index);

            if (step.kind == 'S')
                e.start (step.id == 1 ? "a.wav" : "b.wav", "2", step.id);
            else if (step.kind == 'C')
                e.chunk (bytes.getData(), bytes.getSize(), step.index, step.id);
            else
                e.finish (step.id);
        }

        EXPECT_EQ (e.loads.size(), c.loaded.size());

        // The smaller count keeps the loop inside both vectors when the sizes differ; the check
        // above has already reported that.
        for (size_t i = 0; i < std::min (c.loaded.size(), e.loads.size()); ++i)
            EXPECT_TRUE (e.loads[i].bytes == whole (c.loaded[i])) << "load " << i;

        EXPECT_EQ (e.status(), juce::String (c.status).isEmpty() ? statusBefore : juce::String (c.status));
        EXPECT_EQ (EditorTestAccess::upload (*e.editor).getSize(), 0u); // nothing is left collecting
    }
}

// A refusal has to reach the page, so this reads the pushed message and not the player. Each
// refusal must also set the warning flag and load nothing.
TEST (Upload, RefusalsShowInTheStatusThePageReceives)
{
    const char data[] = "RIFF";

    struct Case
    {
        const char* what;
        std::function<void (UploadEditor&)> send;
        const char* status;
    };

    // The first two are refused on the announced count alone, before a chunk is sent. The third is
    // noticed only at the finish, when one of two chunks has arrived.
    const Case cases[] = {
        { "announced past 512 MiB", [] (UploadEditor& e)
          { e.start ("big.wav", "2049"); },
          "Dropped files are limited to 512 MiB: use Load File" },
        { "an empty file", [] (UploadEditor& e)
          { e.start ("empty.wav", "0"); },
          "Empty audio file" },
        { "one piece of it lost", [&data] (UploadEditor& e)
          {
              e.start ("take.wav", "2");
              e.chunk (data, 4, 0);
              e.finish(); },
          "Drop failed: the file arrived incomplete" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        UploadEditor e;
        e.send (juce::String (R"({"action":"ready"})"));
        // Takes away what the ready message caused, so the last push below belongs to the refusal.
        e.takePushes();
        c.send (e);

        const auto pushes = e.takePushes();
        ASSERT_FALSE (pushes.empty());
        const auto& player = pushes.back().message["velthar"];
        EXPECT_EQ (player["status"].toString(), c.status);
        EXPECT_TRUE (static_cast<bool> (player["warning"]));
        EXPECT_TRUE (e.loads.empty());
    }
}

TEST (Upload, BadChunksAreNotCountedAndWholeFileData)
{
    UploadEditor e;
    // The array has 13 bytes: 12 written out and the closing zero. It contains zeros, so sizeof is
    // needed; strlen would stop after 5.
    const char bytes[] = "RIFF\x04\0\0\0WAVE";
    e.start ("a.flac", "1");
    // Text that cannot be decoded ends the upload instead of waiting for a resend. The valid chunk
    // and finish that follow under the same id therefore load nothing.
    e.send (juce::String (R"({"action":"veltharDropAudioChunk","id":1,"index":0,"data":"***not base64***"})"));
    EXPECT_EQ (EditorTestAccess::upload (*e.editor).getReceivedChunks(), 0);
    EXPECT_EQ (e.status(), "Drop failed: the file arrived incomplete"); // the upload is over
    e.chunk (bytes, sizeof (bytes));
    e.finish();
    EXPECT_TRUE (e.loads.empty());

    // A fresh start under a new id works after the failure. The recording loader does not decode,
    // so RIFF bytes can pass under a .flac name.
    e.start ("a.flac", "1", 2);
    e.chunk (bytes, sizeof (bytes), 0, 2);
    e.finish (2);
    ASSERT_EQ (e.loads.size(), 1u);
    EXPECT_TRUE (e.loads[0].name.endsWith (".flac"));

    // The single-message form carries the whole file and needs no id, start or finish. The
    // extension arrives in lower case, since endsWith is case-sensitive.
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

    // The files stay on disk during the loop, so each call has to find a name that those before it
    // have not taken.
    for (int i = 0; i < 5; ++i)
    {
        const auto file = VeltharUploadFiles::writeTemporaryFile (folder, "wav", "abc", 3);
        ASSERT_TRUE (file.existsAsFile());
        made.push_back (file);
    }

    for (size_t i = 0; i < made.size(); ++i)
        for (size_t j = i + 1; j < made.size(); ++j)
            EXPECT_NE (made[i], made[j]);

    // An extension that is not accepted gives an empty File. "../x" matters because the extension
    // becomes part of the file name and could otherwise lead out of the folder.
    EXPECT_EQ (VeltharUploadFiles::writeTemporaryFile (folder, "sh", "abc", 3), juce::File());
    EXPECT_EQ (VeltharUploadFiles::writeTemporaryFile (folder, "../x", "abc", 3), juce::File());

    for (const auto& file : made)
        file.deleteFile();
}

TEST (Upload, ReachesTheFilePlayerAndTheFollowingPushes)
{
    // RecordedEditor is used directly, without the recording loader, so the finish has to decode
    // the WAV and load it into the player.
    RecordedEditor e;
    ASSERT_TRUE (e.processor->isVelthar());
    e.send (juce::String (R"({"action":"ready"})"));

    const auto wav = realWav();
    e.send (juce::String (R"({"action":"veltharDropAudioStart","id":7,"name":"take.wav","chunks":1})"));
    e.send ("{\"action\":\"veltharDropAudioChunk\",\"id\":7,\"index\":0,\"data\":\"" + juce::Base64::toBase64 (wav.getData(), wav.getSize()) + "\"}");
    // Drops the pushes from before the finish; those read below can only come from the finish
    // itself.
    e.takePushes();
    // Carries no name: the id is enough to complete the upload.
    e.send (juce::String (R"({"action":"veltharDropAudioFinish","id":7})"));

    const auto pushes = e.takePushes();
    ASSERT_FALSE (pushes.empty());
    const auto& player = pushes.back().message["velthar"];
    EXPECT_TRUE (static_cast<bool> (player["loaded"]));
    // 48000 frames at 48000 Hz make exactly one second.
    EXPECT_NEAR (static_cast<double> (player["length"]), 1.0, 1.0e-9);

    e.send (juce::String (R"({"action":"veltharLoop","enabled":false})"));
    e.send (juce::String (R"({"action":"veltharPlay"})"));
    const auto state = e.processor->getVeltharPlayer().getState();
    EXPECT_FALSE (state.looping);
    EXPECT_TRUE (state.playing);

    // Nothing of the upload is left in the private folder.
    EXPECT_EQ (KalmorAudioProcessorEditor::pageCopyFolder().findChildFiles (juce::File::findFiles, false, "KalmorVeltharDrop_*").size(), 0);
}
