#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

/** Reads JUCE's binary ValueTree stream (ValueTree::writeToStream) from untrusted bytes:
    the archive files and the plug-in state chunk.

    JUCE's own reader returns a valid but shortened tree when a child is cut off or a
    count is damaged. This one accepts only a stream that this system could have written,
    whole, and otherwise returns an invalid tree:
    - at most maxInputBytes, and the stream must end exactly where the root tree ends;
    - trees nested at most maxDepth deep, at most maxTrees in all, at most
      maxPropertiesPerTree each, every count no larger than the bytes that remain could hold;
    - counts and sizes in JUCE's compressed-int form, minimal and non-negative;
    - type and property names non-empty, property names unique within a tree;
    - property values of the kinds this system writes: int, bool, double and text;
    - all text well-formed UTF-8 with no embedded NUL.

    Stateless and thread-safe; allocates only for the tree it builds.
*/
class StrictValueTreeReader
{
public:
    static constexpr size_t maxInputBytes = 64 * 1024 * 1024;
    static constexpr int maxDepth = 8; // the state chunk nests 3 deep
    static constexpr int maxTrees = 1 << 18; // ~3x the Remnants (~750 bytes each) 64 MB can hold
    static constexpr int maxPropertiesPerTree = 1024; // a Remnant has 51

    /** The tree, or an invalid tree when the bytes are not exactly one acceptable stream. */
    static juce::ValueTree read (const void* data, size_t numBytes);

    static juce::ValueTree read (const juce::MemoryBlock& block) { return read (block.getData(), block.getSize()); }
};
