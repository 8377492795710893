#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Reads the values of a tree that came from outside: the Archive file and the plug-in state
    chunk, once StrictValueTreeReader has accepted their bytes. Every number comes back limited
    NaN-safe (NaN goes to the lower bound); a missing value gives the caller's fallback.

    The two formats have always converted text and flags differently, and every stored file must
    keep reading as it did, so the reader is told which one it reads:
    - Dialect::archive (Remnants and the Archive itself) converts as juce::var does: text counts
      as far as it reads as a number ("12abc" is 12, "abc" is 0), and a flag is on for a non-zero
      number, for text whose leading whole number is non-zero, and for "true" or "yes" ("0.5"
      and "no" are off, NaN is on).
    - Dialect::state (the plug-in state) takes text only when all of it is a number ("12abc" is
      none, so it reads as the lower bound), and a flag is on for "true" or any non-zero number
      ("0.5" is on, "yes" and NaN are off).

    Holds a reference-counted copy of the tree; any thread, no shared state.
*/
class TreeValueReader
{
public:
    enum class Dialect
    {
        archive,
        state
    };

    TreeValueReader (const juce::ValueTree& tree, Dialect readAs) noexcept
        : source (tree), dialect (readAs) {}

    /** True when the tree holds a value under the key. */
    bool has (const juce::Identifier& key) const;

    /** The number limited to lo..hi. */
    double readNumber (const juce::Identifier& key, double fallback, double lo, double hi) const;

    /** The number limited to lo..hi, then narrowed, so nothing out of range reaches a float. */
    float readFloat (const juce::Identifier& key, float fallback, float lo, float hi) const;

    /** A whole number limited to lo..hi; a fraction is truncated toward zero. */
    int readInt (const juce::Identifier& key, int fallback, int lo, int hi) const;

    bool readBool (const juce::Identifier& key, bool fallback) const;

    /** The value as text, whatever its kind. */
    juce::String readText (const juce::Identifier& key, const juce::String& fallback = {}) const;

private:
    /** The value as a double: NaN where it is no number in this dialect. */
    double numberFrom (const juce::var& value) const;

    juce::ValueTree source;
    Dialect dialect;
};
