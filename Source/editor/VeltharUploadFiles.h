#pragma once

#include <juce_core/juce_core.h>

/** Temporary files for audio that the page uploads, in one place.

    The name comes from the page, so it never becomes part of a path: only its extension
    is taken, by string operations on its last path component, and only one of the six
    accepted extensions, written in lower case.

    Any thread; nothing here is shared.
*/
namespace VeltharUploadFiles
{
/** The largest upload accepted, in bytes: an upload announcing or collecting more is
    discarded. A 24-bit stereo file at 96 kHz of about 15 minutes. */
constexpr size_t maxUploadBytes = 512 * 1024 * 1024;

/** The lower-case extension without its dot ("wav", "aif", "aiff", "flac", "mp3", "ogg")
    of the last path component of `name`, or empty when it has none of those. */
juce::String acceptedExtensionOf (const juce::String& name);

/** Writes `bytes` whole into a new file "KalmorVeltharDrop_" + the millisecond counter in
    lower-case hexadecimal + "." + extension in `folder`. An existing file is never
    overwritten (the next free name is taken), every write is checked and a failed file is
    removed. Returns the file, or an empty File on failure. */
juce::File writeTemporaryFile (const juce::File& folder, const juce::String& extension, const void* bytes, size_t numBytes);

enum class AppendResult
{
    appended,
    notBase64,
    tooLarge
};

/** Appends the decoded bytes of base64 text to `destination`. Nothing is appended when the
    text is not base64 or the result would pass maxUploadBytes. */
AppendResult appendBase64 (const juce::String& base64, juce::MemoryBlock& destination);
} // namespace VeltharUploadFiles
