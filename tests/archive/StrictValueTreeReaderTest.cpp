/*
 * Checks a strict reader of JUCE's binary ValueTree format from both sides: it has to reproduce
 * exactly what JUCE writes, and give an invalid tree for any of the malformed or oversized streams
 * tried here. Good input comes mostly from JUCE's own writer, through a sample tree. Malformed
 * input, and streams whose counts must be controlled exactly, are assembled byte by byte with a
 * chained builder. The builder checks nothing, so each caller must append the parts in stream
 * order: type, property count, name and value pairs, child count, then the children.
 */
#include "archive/StrictValueTreeReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
/** Writes JUCE's binary ValueTree stream by hand, so that malformed streams can be built. */
struct StreamBuilder
{
    std::string bytes;

    StreamBuilder& raw (std::initializer_list<int> values)
    {
        for (const auto v : values)
            bytes.push_back (static_cast<char> (v));

        return *this;
    }

    // Writes JUCE's compressed integer: a byte giving the number of value bytes, then those bytes
    // with the lowest first. 300 is 0x012c, so it becomes 02 2c 01. Zero never enters the loop and
    // is written as the single byte 00.
    StreamBuilder& count (unsigned int n)
    {
        std::string data;

        for (; n > 0; n >>= 8)
            data.push_back (static_cast<char> (n & 0xff));

        bytes.push_back (static_cast<char> (data.size()));
        bytes += data;
        return *this;
    }

    // The NUL is what ends a name or text in the stream, so an empty string still adds one byte.
    StreamBuilder& text (const std::string& s)
    {
        bytes += s;
        bytes.push_back ('\0');
        return *this;
    }

    // The marker byte itself holds the value, 2 for true and 3 for false, so the size before it is
    // 1 and no payload follows.
    StreamBuilder& boolValue (bool b) { return count (1).raw ({ b ? 2 : 3 }); }
    // The size of 5 covers the marker and four value bytes, lowest first. -2 is written as 01 05
    // 01 fe ff ff ff, where the first two bytes are the size.
    StreamBuilder& intValue (int v) { return count (5).raw ({ 1, v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, (v >> 24) & 0xff }); }

    // The size counts the marker and the closing NUL as well as the text, hence the + 2: "hi" has
    // size 4, and an empty text has size 2.
    StreamBuilder& stringValue (const std::string& s)
    {
        count (static_cast<unsigned int> (s.size() + 2)).raw ({ 5 });
        return text (s);
    }

    juce::ValueTree read() const { return StrictValueTreeReader::read (bytes.data(), bytes.size()); }
};

/** A leaf tree with one bool property: the smallest useful building block. */
StreamBuilder& leaf (StreamBuilder& b, const std::string& type = "Remnant")
{
    // Appends to whatever the builder already holds, so the same call makes a whole stream or,
    // after a parent's child count, one child of that parent. The final count says that the leaf
    // has no children.
    return b.text (type).count (1).text ("favourite").boolValue (true).count (0);
}

juce::MemoryBlock writtenByJuce (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

// Covers the value kinds bool, int, double and text, including an empty text, over three levels of
// nesting. The remnants add values that a careless reader could alter: multi-byte UTF-8, negative
// zero and the smallest int.
juce::ValueTree sampleTree()
{
    juce::ValueTree state ("KalmorState");
    state.setProperty ("deltaMode", true, nullptr);
    state.setProperty ("keeperBias", -3, nullptr);
    state.setProperty ("globalMix", 87.25, nullptr);
    state.setProperty ("engineOrder", "2,0,3,1", nullptr);
    state.setProperty ("currentRemnantKey", "", nullptr);

    juce::ValueTree archive ("Archive");

    for (int i = 0; i < 3; ++i)
    {
        juce::ValueTree remnant ("Remnant");
        remnant.setProperty ("name", juce::String::fromUTF8 ("R\xc3\xa9mnant \xf0\x9f\x9c\x81 ") + juce::String (i), nullptr);
        // -0.0 compares equal to 0.0, so a lost sign shows up only when the written bytes are
        // compared.
        remnant.setProperty ("maxMix", -0.0, nullptr);
        remnant.setProperty ("remnantVersion", std::numeric_limits<int>::min(), nullptr);
        archive.appendChild (remnant, nullptr);
    }

    state.appendChild (archive, nullptr);
    return state;
}

TEST (StrictValueTreeReader, ReadsWhatJuceWritesExactly)
{
    const auto original = sampleTree();
    const auto block = writtenByJuce (original);
    const auto read = StrictValueTreeReader::read (block);

    ASSERT_TRUE (read.isValid());
    EXPECT_TRUE (read.isEquivalentTo (original));
    // Writing the result again catches differences that comparing values can overlook, such as the
    // sign of a zero.
    EXPECT_EQ (writtenByJuce (read), block);
}

TEST (StrictValueTreeReader, RejectsAnArchiveCutInsideAChildThatJuceReadsAsValid)
{
    juce::MemoryBlock cut;
    ASSERT_TRUE (juce::File (KALMOR_FIXTURES_DIR).getChildFile ("archive-cut-in-second-remnant.kalmor").loadFileAsData (cut));

    // The fault being guarded against: JUCE's reader gives a valid Archive whose second
    // Remnant silently lacks the values that were cut off.
    const auto byJuce = juce::ValueTree::readFromData (cut.getData(), cut.getSize());
    ASSERT_TRUE (byJuce.isValid());
    // Asserted, because the next check compares the two children and means nothing without both.
    ASSERT_EQ (byJuce.getNumChildren(), 2);
    EXPECT_LT (byJuce.getChild (1).getNumProperties(), byJuce.getChild (0).getNumProperties());

    EXPECT_FALSE (StrictValueTreeReader::read (cut).isValid());
}

TEST (StrictValueTreeReader, RejectsEveryPrefixOfAGoodStream)
{
    const auto block = writtenByJuce (sampleTree());
    const auto* data = static_cast<const char*> (block.getData());

    // Starts with the empty stream and stops one byte short of the full one, which is valid and
    // must not be tried here.
    for (size_t length = 0; length < block.getSize(); ++length)
        ASSERT_FALSE (StrictValueTreeReader::read (data, length).isValid()) << "length " << length;
}

TEST (StrictValueTreeReader, RejectsWhatThisSystemNeverWrites)
{
    struct Case
    {
        const char* what;
        std::function<void (StreamBuilder&)> build;
    };

    // Apart from the fault it names, a case generally keeps to the normal layout, down to the
    // closing child count. The faulty counts use raw bytes because count() can't produce them: 02
    // 01 00 spells 1 in two bytes where count() writes 01 01, and in 81 01 the top bit of the
    // length byte is the sign, giving -1.
    const Case cases[] = {
        { "nothing", [] (auto&) {} },
        { "an empty type", [] (auto& b)
          { b.text ("").count (0).count (0); } },
        { "a byte after the tree", [] (auto& b)
          { leaf (b).raw ({ 0 }); } },
        { "a type without its NUL", [] (auto& b)
          { b.raw ({ 'A', 'r' }); } },
        { "an empty property name", [] (auto& b)
          { b.text ("A").count (1).text ("").boolValue (true).count (0); } },
        { "a repeated property name", [] (auto& b)
          { b.text ("A").count (2).text ("x").boolValue (true).text ("x").boolValue (false).count (0); } },
        { "a 64-bit integer", [] (auto& b)
          { b.text ("A").count (1).text ("x").count (9).raw ({ 6, 1, 0, 0, 0, 0, 0, 0, 0 }).count (0); } },
        { "an array", [] (auto& b)
          { b.text ("A").count (1).text ("x").count (2).raw ({ 7, 0 }).count (0); } },
        { "binary data", [] (auto& b)
          { b.text ("A").count (1).text ("x").count (3).raw ({ 8, 1, 2 }).count (0); } },
        { "an undefined value", [] (auto& b)
          { b.text ("A").count (1).text ("x").count (1).raw ({ 9 }).count (0); } },
        { "a value of size 0", [] (auto& b)
          { b.text ("A").count (1).text ("x").count (0).count (0); } },
        { "an int of the wrong size", [] (auto& b)
          { b.text ("A").count (1).text ("x").count (4).raw ({ 1, 0, 0, 0 }).count (0); } },
        { "a bool with a payload", [] (auto& b)
          { b.text ("A").count (1).text ("x").count (2).raw ({ 2, 0 }).count (0); } },
        { "a double of the wrong size", [] (auto& b)
          { b.text ("A").count (1).text ("x").count (5).raw ({ 4, 0, 0, 0, 0 }).count (0); } },
        { "a text without its NUL", [] (auto& b)
          { b.text ("A").count (1).text ("x").count (3).raw ({ 5, 'h', 'i' }).count (0); } },
        { "a text with an inner NUL", [] (auto& b)
          { b.text ("A").count (1).text ("x").count (4).raw ({ 5, 'h', 0, 0 }).count (0); } },
        { "an overlong UTF-8 form", [] (auto& b)
          { b.text ("A").count (1).text ("x").stringValue ("\xc0\xaf").count (0); } },
        { "a UTF-16 surrogate", [] (auto& b)
          { b.text ("A").count (1).text ("x").stringValue ("\xed\xa0\x80").count (0); } },
        { "a cut UTF-8 sequence", [] (auto& b)
          { b.text ("A").count (1).text ("x").stringValue ("\xe2\x9c").count (0); } },
        { "a code point above U+10FFFF", [] (auto& b)
          { b.text ("A").count (1).text ("x").stringValue ("\xf4\x90\x80\x80").count (0); } },
        { "invalid UTF-8 in a name", [] (auto& b)
          { b.text ("A\xff").count (0).count (0); } },
        { "a negative count", [] (auto& b)
          { b.text ("A").raw ({ 0x81, 1 }).count (0); } },
        { "a count padded with a zero byte", [] (auto& b)
          { b.text ("A").raw ({ 2, 1, 0 }).text ("x").boolValue (true).count (0); } },
        { "a five-byte count", [] (auto& b)
          { b.text ("A").raw ({ 5, 1, 0, 0, 0, 0 }).count (0); } },
        { "a child count beyond the bytes left", [] (auto& b)
          { leaf (b.text ("Archive").count (0).count (3)); } },
        { "a property count beyond the bytes left", [] (auto& b)
          { b.text ("A").count (100).text ("x").boolValue (true).count (0); } },
        { "a huge child count", [] (auto& b)
          { b.text ("A").count (0).count (0x7fffffff); } },
        { "a child with an empty type", [] (auto& b)
          { b.text ("Archive").count (0).count (1).text ("").count (0).count (0); } },
    };

    for (const auto& c : cases)
    {
        StreamBuilder builder;
        c.build (builder);
        // A non-fatal check, so one accepted stream doesn't hide the cases after it; the label
        // tells which one failed.
        EXPECT_FALSE (builder.read().isValid()) << c.what;
    }
}

TEST (StrictValueTreeReader, AcceptsTheHandBuiltFormOfEachKind)
{
    StreamBuilder builder;
    // The count of 4 must match the number of name and value pairs that follow, or the reader
    // would take the next name for a child count or the reverse.
    builder.text ("A").count (4).text ("b").boolValue (false).text ("i").intValue (-2).text ("s").stringValue ("").text ("u").stringValue ("\xe2\x9c\xa6").count (0);

    const auto tree = builder.read();

    ASSERT_TRUE (tree.isValid());
    EXPECT_FALSE (static_cast<bool> (tree["b"]));
    EXPECT_EQ (static_cast<int> (tree["i"]), -2);
    // Checks the type, since a missing property would also turn into an empty string.
    EXPECT_TRUE (tree["s"].isString());
    EXPECT_EQ (tree["u"].toString(), juce::String::fromUTF8 ("\xe2\x9c\xa6"));
}

TEST (StrictValueTreeReader, CapsDepthTreeCountPropertiesAndSize)
{
    // Builds a single chain in which the root counts as level 1, so a depth of 3 appends two
    // children.
    auto nested = [] (int depth)
    {
        juce::ValueTree root ("N");
        // A ValueTree is a handle to shared data: appending through current extends the tree that
        // root refers to, and moving current on leaves root in place.
        auto current = root;

        for (int i = 1; i < depth; ++i)
        {
            juce::ValueTree child ("N");
            current.appendChild (child, nullptr);
            current = child;
        }

        return writtenByJuce (root);
    };

    // Each cap is tried at its exact value and one above it, which pins down the limit and shows
    // that it is inclusive.
    EXPECT_TRUE (StrictValueTreeReader::read (nested (StrictValueTreeReader::maxDepth)).isValid());
    EXPECT_FALSE (StrictValueTreeReader::read (nested (StrictValueTreeReader::maxDepth + 1)).isValid());

    // The root counts towards the total, so it announces numTrees - 1 children. Each child takes
    // just four bytes: the letter, its NUL and two zero counts.
    auto wide = [] (int numTrees)
    {
        StreamBuilder b;
        b.text ("A").count (0).count (static_cast<unsigned int> (numTrees - 1));

        for (int i = 1; i < numTrees; ++i)
            b.text ("c").count (0).count (0);

        return b;
    };

    EXPECT_TRUE (wide (StrictValueTreeReader::maxTrees).read().isValid());
    EXPECT_FALSE (wide (StrictValueTreeReader::maxTrees + 1).read().isValid());

    auto manyProperties = [] (int numProperties)
    {
        StreamBuilder b;
        b.text ("A").count (static_cast<unsigned int> (numProperties));

        // The number in each name keeps the names distinct; a repeated name would be rejected for
        // that reason, whatever the cap.
        for (int i = 0; i < numProperties; ++i)
            b.text ("p" + std::to_string (i)).boolValue (true);

        return b.count (0);
    };

    EXPECT_TRUE (manyProperties (StrictValueTreeReader::maxPropertiesPerTree).read().isValid());
    EXPECT_FALSE (manyProperties (StrictValueTreeReader::maxPropertiesPerTree + 1).read().isValid());

    // A valid tree padded to one byte over the cap: rejected on its size alone.
    const auto good = writtenByJuce (sampleTree());
    juce::MemoryBlock oversized (StrictValueTreeReader::maxInputBytes + 1, true);
    oversized.copyFrom (good.getData(), 0, good.getSize());
    EXPECT_FALSE (StrictValueTreeReader::read (oversized).isValid());
    // A null pointer has to be refused even when the length claims that there are bytes to read.
    EXPECT_FALSE (StrictValueTreeReader::read (nullptr, 10).isValid());
}
} // namespace
