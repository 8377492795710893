#pragma once

#include <juce_core/juce_core.h>

/** A look at the chunk structure of a WAV or AIFF file before JUCE's reader parses it.

    JUCE's readers trust the sizes and counts in a file's metadata chunks: a chunk that
    claims gigabytes is allocated at that size, and an AIFF marker or comment chunk that
    claims 65,535 entries is read entry by entry past its end, and each entry stored, which
    takes seconds. A file whose chunks claim more than the file holds is refused here. The
    sample data's own chunk may claim more than the file holds (a recording cut short, or a
    lying header): the player reads it only as far as the file's bytes go.

    Any thread; nothing here holds state.
*/
namespace VeltharHeaderCheck
{
/** False when the file is a RIFF/RF64 WAV or an AIFF/AIFC file whose chunks do not fit in
    it; true for every other file (other formats are not looked at). */
bool chunksFitTheFile (juce::InputStream& stream);
} // namespace VeltharHeaderCheck
