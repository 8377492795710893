#pragma once

#include <juce_core/juce_core.h>

namespace kalmor
{
/** Whether XML text nests elements deeper than maxDepth, found by one pass over the text
    without parsing it, so that a hostile file never reaches a recursive parser. Comments,
    CDATA sections, processing instructions, declarations and quoted attribute values are
    passed over; an element closed with "/>" does not nest. Text that is not well-formed
    only needs to be judged as deep as it looks: the parser refuses it afterwards. Any thread. */
bool nestsDeeperThan (const juce::String& xml, int maxDepth);
} // namespace kalmor
