#pragma once

#include <juce_graphics/juce_graphics.h>

/** The faces of the painted face.

    The display face is compiled into the plug-in from the same file the page embeds, so it
    draws the same on every machine; a font family that is not installed draws nothing at
    all with JUCE 7 on Linux. Characters a face lacks come from the next face that has them
    (display, then symbols, then the body face), never as empty boxes.

    Message thread only (the faces load their glyphs lazily, without a lock).
*/
namespace kalmor::fonts
{
/** The "Redaction 50" display face; italic is drawn slanted, the face has no italic cut. */
juce::Font display (float height, bool italic = false);

/** The default face for small texts: the platform's sans-serif, or the page's monospaced
    face where the platform has no usable font. */
juce::Font body (float height);

/** A face holding ★ ☆ — ⟐ ⛓, drawn by us; other characters come from the body face. */
juce::Font symbols (float height);

/** True when the display face came from the embedded font data (false means FreeType here
    could not read it, and the body face stands in). */
bool displayFaceIsEmbedded();
} // namespace kalmor::fonts
