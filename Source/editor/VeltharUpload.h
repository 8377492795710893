#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** One audio file that the page uploads in pieces: a start, its chunks in order, a finish,
    all carrying the id the page gave the upload.

    Only one upload collects at a time. A piece that belongs to no running upload (another
    id, or none running) is a stray and is ignored: it never reaches the running upload's
    bytes. A start while one collects ends the older upload and says so. A chunk of the
    running upload out of order, undecodable, past the announced count or past the size
    limit ends it and says why. So no loaded file is ever made of two uploads.

    Every method that has something to tell the user returns it as a status text (empty:
    nothing to say). Message thread only.
*/
class VeltharUpload
{
public:
    /** The page sends files in pieces of this many bytes at most. */
    static constexpr size_t chunkBytes = 262144; // page: VELTHAR_CHUNK_BYTES

    static constexpr const char* statusTooLarge = "Dropped files are limited to 512 MiB: use Load File";
    static constexpr const char* statusIncomplete = "Drop failed: the file arrived incomplete";
    static constexpr const char* statusReplaced = "Earlier drop stopped: a new drop started";

    juce::String start (int id, const juce::String& name, int chunks);
    juce::String addChunk (int id, int index, const juce::String& base64);

    /** A finished upload, whole. */
    struct Complete
    {
        juce::MemoryBlock bytes;
        juce::String name;
        juce::String extension; // lower case, without its dot
    };

    /** The whole file when this is the running upload's finish after every announced
        chunk; then, or when `status` is set, the upload is over. A stray finish changes
        nothing. */
    std::optional<Complete> finish (int id, juce::String& status);

    void clear();

    bool isCollecting() const noexcept { return uploadId > 0; }
    size_t getSize() const noexcept { return bytes.getSize(); }
    int getReceivedChunks() const noexcept { return receivedChunks; }

private:
    juce::MemoryBlock bytes;
    juce::String name;
    int uploadId = 0; // 0: idle
    int expectedChunks = 0;
    int receivedChunks = 0;
};
