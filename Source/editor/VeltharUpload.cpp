#include "VeltharUpload.h"

#include "editor/VeltharUploadFiles.h"

namespace
{
constexpr auto maxChunks = static_cast<int> (VeltharUploadFiles::maxUploadBytes / VeltharUpload::chunkBytes);
} // namespace

void VeltharUpload::clear()
{
    bytes.reset();
    name.clear();
    uploadId = 0;
    expectedChunks = 0;
    receivedChunks = 0;
}

juce::String VeltharUpload::start (int id, const juce::String& fileName, int chunks)
{
    juce::String status;

    if (isCollecting())
        status = statusReplaced;

    clear();

    // A file without an id or of another kind is not taken (the page sends neither); an
    // empty one, or one announced past the size limit, is refused at once.
    if (id <= 0 || VeltharUploadFiles::acceptedExtensionOf (fileName).isEmpty())
        return status;

    if (chunks <= 0)
        return "Empty audio file";

    if (chunks > maxChunks)
        return statusTooLarge;

    uploadId = id;
    name = fileName;
    expectedChunks = chunks;
    return status;
}

juce::String VeltharUpload::addChunk (int id, int index, const juce::String& base64)
{
    if (! isCollecting() || id != uploadId)
        return {};

    const bool inOrder = index == receivedChunks && index < expectedChunks;
    const auto appended = inOrder ? VeltharUploadFiles::appendBase64 (base64, bytes) : VeltharUploadFiles::AppendResult::notBase64;

    if (appended == VeltharUploadFiles::AppendResult::appended)
    {
        ++receivedChunks;
        return {};
    }

    // The running upload can no longer become the file that was dropped: its memory goes now.
    clear();
    return appended == VeltharUploadFiles::AppendResult::tooLarge ? statusTooLarge : statusIncomplete;
}

std::optional<VeltharUpload::Complete> VeltharUpload::finish (int id, juce::String& status)
{
    if (! isCollecting() || id != uploadId)
        return std::nullopt;

    std::optional<Complete> complete;

    if (receivedChunks == expectedChunks && ! bytes.isEmpty())
        complete = Complete { std::move (bytes), name, VeltharUploadFiles::acceptedExtensionOf (name) };
    else
        status = statusIncomplete;

    clear();
    return complete;
}
