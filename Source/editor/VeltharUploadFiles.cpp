/*
 * Turns uploaded text into bytes and bytes into a file on disk. appendBase64() grows a memory
 * block piece by piece under the size cap, and writeTemporaryFile() later stores a finished block
 * in a new file that only this user can read and write. Both the name check and the file writer
 * rely on the extension list in acceptedExtensionOf().
 */
#include "VeltharUploadFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace VeltharUploadFiles
{
juce::String acceptedExtensionOf (const juce::String& name)
{
    const auto lastComponent = name.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);

    // Without a dot, fromLastOccurrenceOf() returns the whole text, so a file simply called "wav"
    // would pass as audio.
    if (! lastComponent.containsChar ('.'))
        return {};

    const auto extension = lastComponent.fromLastOccurrenceOf (".", false, false).toLowerCase();

    for (const auto* accepted : { "wav", "aif", "aiff", "flac", "mp3", "ogg" })
        if (extension == accepted)
            return extension;

    return {};
}

juce::File writeTemporaryFile (const juce::File& folder, const juce::String& extension, const void* bytes, size_t numBytes)
{
    // The extension must come back unchanged from the check: "WAV" returns as "wav", differs, and
    // is refused.
    if (acceptedExtensionOf ("x." + extension) != extension || ! folder.isDirectory())
        return {};

    const auto stamp = juce::Time::getMillisecondCounter();

    for (juce::uint32 attempt = 0; attempt < 64; ++attempt)
    {
        const auto file = folder.getChildFile ("KalmorVeltharDrop_" + juce::String::toHexString (static_cast<juce::int64> (stamp + attempt)) + "." + extension);

        // O_EXCL: never an existing file, and never through a link someone left there.
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);

        if (fd < 0)
        {
            // A taken name moves on to the next stamp, for 64 tries in all; another error would
            // likely repeat, so it ends the attempt.
            if (errno == EEXIST)
                continue;

            return {};
        }

        auto* data = static_cast<const char*> (bytes);
        size_t left = numBytes;
        bool ok = true;

        while (left > 0 && ok)
        {
            const auto written = ::write (fd, data, left);

            if (written < 0 && errno == EINTR)
                continue;

            // A write may take fewer bytes than asked, so the loop advances by what was written;
            // zero or an error ends it.
            ok = written > 0;

            if (ok)
            {
                data += written;
                left -= static_cast<size_t> (written);
            }
        }

        // close() stands first so that the descriptor is released even after a failed write, and
        // its own error also fails the file.
        ok = ::close (fd) == 0 && ok;

        if (! ok)
        {
            file.deleteFile();
            return {};
        }

        return file;
    }

    return {};
}

AppendResult appendBase64 (const juce::String& base64, juce::MemoryBlock& destination)
{
    // Four characters carry three bytes: refuse before decoding what could not fit.
    const auto estimate = static_cast<size_t> (base64.length()) / 4 * 3;

    if (destination.getSize() + estimate > maxUploadBytes)
        return AppendResult::tooLarge;

    // Decoding can fail after producing part of its output, so it goes to a separate stream and
    // the destination stays untouched.
    juce::MemoryOutputStream decoded;

    if (! juce::Base64::convertFromBase64 (decoded, base64))
        return AppendResult::notBase64;

    if (destination.getSize() + decoded.getDataSize() > maxUploadBytes)
        return AppendResult::tooLarge;

    destination.append (decoded.getData(), decoded.getDataSize());
    return AppendResult::appended;
}
} // namespace VeltharUploadFiles
