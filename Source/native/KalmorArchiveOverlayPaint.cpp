// The archive overlay's painting: panel, tabs, level filters, rows and scroll bar.

#include "native/KalmorArchiveOverlay.h"

#include "archive/LevelScale.h"
#include "native/KalmorFonts.h"
#include "native/KalmorLevelColour.h"
#include "native/KalmorPalette.h"

namespace
{
using namespace kalmor::palette;

const juce::Colour veilColour { 0xee000000 };
const juce::Colour panelColour { 0xff0f0f0f };

// Indexed by engine, in the order of levelFilter and RowView::levels; both the filter headings and
// the rows read it.
const char* const engineNames[] = { "EROSION", "SCATTER", "VEIL", "MIRROR" };

juce::Font bodyFont (float height) { return kalmor::fonts::body (height); }
juce::Font titleFont() { return kalmor::fonts::display (24.0f); }
juce::Font numberFont() { return kalmor::fonts::display (13.0f, true); }
juce::Font starFont() { return kalmor::fonts::symbols (13.0f); }

// Widths worked out by subtraction can go below zero in a small window, such as pw - 116, so they
// are cut to an empty rectangle here.
juce::Rectangle<float> toFloat (int x, int y, int width, int height)
{
    return juce::Rectangle<int> (x, y, std::max (0, width), std::max (0, height)).toFloat();
}

void text (juce::Graphics& g, const juce::String& s, juce::Rectangle<float> area, juce::Justification justification)
{
    // The last argument lets a text that is too long end in an ellipsis.
    g.drawText (s, area, justification, true);
}

void outline (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour)
{
    g.setColour (colour);
    g.drawRect (area, 1);
}

void fill (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour)
{
    g.setColour (colour);
    g.fillRect (area);
}
} // namespace

// Paints from back to front: veil, panel, header, tabs, filters, rows, then the scroll bar and the
// count. The order matters because later fills cover earlier ones.
void KalmorArchiveOverlay::paintArchiveOverlay (juce::Graphics& g)
{
    if (! archiveOpen)
        return;

    const auto geo = geometry();
    const auto pw = geo.panelWidth;
    const auto ph = geo.panelHeight;

    // The window only, whatever the graphics context would let through.
    fill (g, { 0, 0, geo.w, geo.h }, veilColour);

    fill (g, geo.panel(), panelColour);
    outline (g, geo.panel(), faint);
    fill (g, { 10, 10, pw, 52 }, black);
    fill (g, { 10, 62, pw, 1 }, line);

    g.setFont (titleFont());
    g.setColour (ash);
    text (g, "A R C H I V E", toFloat (36, 18, 260, 34), juce::Justification::centredLeft);

    // Read once for the whole paint, so the totals, the rows and the scroll bar describe the same
    // moment even if the list changes meanwhile.
    const auto list = readList (true);
    // Keeps the clamped position, which is why this method is not const. The name fields are not
    // moved here; that is left to layoutArchive().
    archiveScroll = list.scroll;
    const auto filteredCount = static_cast<int> (list.filtered.size());

    g.setFont (bodyFont (8.0f));
    g.setColour (dim);
    text (g, juce::String (list.total) + " REMNANTS", toFloat (10, 22, pw - 116, 26), juce::Justification::centredRight);

    fill (g, geo.closeBox(), juce::Colour (0x22080808));
    outline (g, geo.closeBox(), faint);
    g.setColour (grey);
    text (g, "CLOSE", geo.closeBox().toFloat(), juce::Justification::centred);

    paintArchiveTab (g, geo.allTab(), "ALL " + juce::String (list.total), ! favouritesOnly);
    paintArchiveTab (g, geo.favouritesTab(), "FAVOURITES " + juce::String (list.favourites), favouritesOnly);
    fill (g, { 10, 106, pw, 1 }, line);

    paintFilterBlock (g, geo);

    // Drawn one pixel outside listArea() on each side, so the frame does not touch the rows.
    outline (g, { 31, geo.filterHeight + 127, std::max (0, pw - 42), std::max (0, ph - geo.filterHeight - 154) }, line);

    for (size_t i = 0; i < list.shown.size(); ++i)
        paintRow (g, list.shown[i], geo.row (static_cast<int> (i)));

    if (list.filtered.empty())
    {
        g.setFont (bodyFont (10.0f));
        g.setColour (dim);
        text (g, favouritesOnly ? "NO FAVOURITES MATCH" : "NO REMNANTS PRESERVED", geo.listArea().toFloat(), juce::Justification::centred);
    }

    // Drawn only when there are more matches than rows, which also keeps paintScrollBar() from
    // dividing by a count of zero.
    if (list.rows < filteredCount)
        paintScrollBar (g, geo, list);

    g.setFont (bodyFont (8.0f));
    g.setColour (dim);
    text (g, juce::String (filteredCount) + " SHOWN", toFloat (10, ph - 16, pw - 26, 18), juce::Justification::centredRight);
}

void KalmorArchiveOverlay::paintArchiveTab (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& label, bool active) const
{
    g.setFont (bodyFont (8.0f));
    g.setColour (active ? bone : dim);
    text (g, label, bounds.toFloat(), juce::Justification::centred);

    // The underline takes the last 3 pixels inside the tab, so it stays within the area that can
    // be clicked.
    if (active)
        fill (g, { bounds.getX(), bounds.getBottom() - 3, bounds.getWidth(), 3 }, ember);
}

void KalmorArchiveOverlay::paintFilterBlock (juce::Graphics& g, const Geometry& geo) const
{
    const auto colW = geo.columnWidth;

    for (int engine = 0; engine < 4; ++engine)
    {
        const auto column = geo.filterColumn (engine);
        fill (g, column, juce::Colour (0x441a1a1a));
        outline (g, column, line);

        g.setFont (bodyFont (8.0f));
        g.setColour (dim);
        text (g, engineNames[engine], toFloat (10 + engine * colW + 28, 120, colW - 56, 12), juce::Justification::centredLeft);

        for (int level = 0; level < 8; ++level)
        {
            // hitTest() uses the same rectangle, so what is drawn as a cell is what a click
            // selects.
            const auto cell = geo.filterCell (engine, level);
            // A filter of -1 equals no level, which leaves all eight cells of that engine unlit.
            const auto selected = levelFilter[static_cast<size_t> (engine)] == level;
            const auto colour = kalmor::levelColour (level);

            fill (g, cell, selected ? colour.withAlpha (0.18f) : juce::Colour (0x16080808));
            outline (g, cell, selected ? colour.withAlpha (0.72f) : line);
            g.setColour (selected ? colour : dim);
            // Fitted to one line: the text is squeezed before it is cut, as a 45 pixel cell leaves
            // just 37 for the name.
            g.drawFittedText (LevelScale::levelName (level), cell.reduced (4, 0), juce::Justification::centredLeft, 1);
        }
    }
}

// Works from the copied RowView and a rectangle, so it needs no access to the live list.
void KalmorArchiveOverlay::paintRow (juce::Graphics& g, const RowView& view, juce::Rectangle<int> r) const
{
    const auto fav = view.favourite;
    fill (g, r, fav ? juce::Colour (0x18e8a030) : black);
    outline (g, r, fav ? juce::Colour (0x66e8a030) : line);

    g.setFont (starFont());
    g.setColour (fav ? amber : dim);
    // The bytes are UTF-8, so they go through CharPointer_UTF8; a juce::String built from a plain
    // char pointer expects ASCII.
    text (g, fav ? juce::String (juce::CharPointer_UTF8 ("\xe2\x98\x85")) : juce::String (juce::CharPointer_UTF8 ("\xe2\x98\x86")), toFloat (r.getX() + 10, r.getY(), 24, rowHeight), juce::Justification::centred);

    // The Remnant's place in the whole list, from 1, two digits at least.
    const auto number = view.remnant + 1;
    g.setFont (numberFont());
    g.setColour (grey);
    text (g, (number < 10 ? "0" : "") + juce::String (number), toFloat (r.getX() + 54, r.getY(), 36, rowHeight), juce::Justification::centredLeft);

    // Under the name field, which shows the name itself.
    fill (g, { r.getX() + 112, r.getY() + 31, 176, 1 }, line);

    g.setColour (juce::Colour (0xa6606060));

    // The bars are decoration computed from the Remnant's number, not from sound. The same number
    // gives the same pattern at each repaint, but a Remnant whose place in the list changes gets
    // another one.
    for (int b = 0; b < 22; ++b)
    {
        // Heights run from 5 to 24: for number 1 the first bar is 5 + 19 * |sin 1.7|, about 23.8.
        // Each is centred 23 pixels down, half the row height.
        const auto barHeight = 5.0f + 19.0f * std::abs (std::sin (0.72f * static_cast<float> (b) + 1.7f * static_cast<float> (number)));
        g.fillRect (juce::Rectangle<float> (static_cast<float> (r.getX()) + 286.0f + 4.3f * static_cast<float> (b),
                                            static_cast<float> (r.getY()) + 23.0f - barHeight / 2.0f,
                                            2.0f,
                                            barHeight));
    }

    g.setFont (bodyFont (8.0f));
    g.setColour (dim);
    text (g, view.date + "  " + view.time, toFloat (r.getRight() - 150, r.getY(), 138, rowHeight), juce::Justification::centredRight);

    // The engine columns start at 48% of the row and share the space up to 162 pixels before its
    // right edge, where the date begins. In a 936 pixel row at x = 32, left is 32 + 449 = 481 and
    // a column is (968 - 162 - 481) / 4 = 81 wide.
    const auto left = r.getX() + static_cast<int> (0.48f * static_cast<float> (r.getWidth()));
    const auto columnWidth = std::max (72, (r.getRight() - 162 - left) / 4);

    for (int engine = 0; engine < 4; ++engine)
        paintArchiveRowEngine (g, engine, view.levels[static_cast<size_t> (engine)], r, left, columnWidth);
}

void KalmorArchiveOverlay::paintArchiveRowEngine (juce::Graphics& g, int engine, int level, juce::Rectangle<int> r, int left, int columnWidth) const
{
    const auto x = left + engine * columnWidth;
    g.setFont (bodyFont (8.0f));
    g.setColour (dim);
    // The 4 pixels taken off the width keep neighbouring columns from touching.
    text (g, engineNames[engine], toFloat (x, r.getY() + 8, columnWidth - 4, 10), juce::Justification::centredLeft);
    g.setColour (kalmor::levelColour (level));
    text (g, LevelScale::levelName (level), toFloat (x, r.getY() + 22, columnWidth - 4, 12), juce::Justification::centredLeft);
}

void KalmorArchiveOverlay::paintScrollBar (juce::Graphics& g, const Geometry& geo, const ListView& list) const
{
    const auto area = geo.listArea();
    const auto count = static_cast<int> (list.filtered.size());
    const auto trackX = area.getRight() - 4;
    fill (g, { trackX, area.getY(), 2, area.getHeight() }, line);

    const auto lh = static_cast<double> (area.getHeight());
    // The thumb takes the share of the track that the visible rows take of the matches: 386 pixels
    // with 6 of 12 gives 193. It is at least 18 so it stays visible, but no longer than the track.
    const auto thumb = std::min (area.getHeight(), std::max (18, static_cast<int> (lh * list.rows / count)));
    const auto range = std::max (1, count - list.rows);
    // Maps the last scroll position to the end of the track: with a range of 6, scroll 3 puts the
    // 193 pixel thumb 96 down and scroll 6 puts it 193 down, flush with the bottom.
    const auto offset = static_cast<int> ((lh - thumb) * list.scroll / range);
    fill (g, { trackX, area.getY() + offset, 2, std::max (0, thumb) }, dim);
}
