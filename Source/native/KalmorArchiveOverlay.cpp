/*
 * Runs the interactive side of the archive browser: it turns the host's size into places, filters
 * the Remnant list, and answers clicks, the wheel and typing in the name fields. Geometry is
 * worked out afresh from the host when needed, so hit tests and painting share the same
 * rectangles. The list is read through the processor on demand by readList() and fillList(); what
 * stays between calls is the scroll position, the tab, the level filters, and the index and
 * identity laid out for each row. layoutArchive() writes those two arrays, so it must run after a
 * change to the list, the filters or the window size, because renames go by them.
 */
#include "native/KalmorArchiveOverlay.h"

#include "archive/LevelScale.h"
#include "archive/RemnantSeal.h"
#include "native/KalmorFonts.h"
#include "processor/KalmorAudioProcessor.h"

namespace
{
constexpr int engineCount = 4;
constexpr int levelCount = 8;

// The filter test and the rows on show both take their levels from here, so a row cannot show a
// different level from the one it was filtered by.
int engineLevel (const Remnant& remnant, int engine) noexcept
{
    return LevelScale::levelIndexFor (remnant.fragment[engine]);
}
} // namespace

//==============================================================================
KalmorArchiveOverlay::Geometry::Geometry (int width, int height) noexcept
    : w (width)
    , h (height)
    , panelWidth (std::max (0, width - 20))
    , panelHeight (std::max (0, height - 20))
    , filterHeight (juce::jlimit (106, 138, panelHeight / 4))
    , columnWidth (panelWidth / 4)
{
}

// These rectangles are in host coordinates, with the 10 pixel margin already in them. In a 1000 by
// 700 window the panel is 980 by 680, the filter block is 680 / 4 = 170 cut to 138 high, and a
// column is 245 wide.
juce::Rectangle<int> KalmorArchiveOverlay::Geometry::panel() const noexcept { return { 10, 10, panelWidth, panelHeight }; }
juce::Rectangle<int> KalmorArchiveOverlay::Geometry::closeBox() const noexcept { return { panelWidth - 68, 22, 54, 24 }; }
juce::Rectangle<int> KalmorArchiveOverlay::Geometry::allTab() const noexcept { return { 38, 66, 92, 34 }; }
juce::Rectangle<int> KalmorArchiveOverlay::Geometry::favouritesTab() const noexcept { return { 154, 66, 168, 34 }; }

juce::Rectangle<int> KalmorArchiveOverlay::Geometry::filterColumn (int engine) const noexcept
{
    return { 10 + engine * columnWidth, 108, columnWidth, filterHeight };
}

juce::Rectangle<int> KalmorArchiveOverlay::Geometry::filterCell (int engine, int level) const noexcept
{
    // The column less 63 pixels of margins and gaps is shared by four cells with 5 pixels between
    // them: a 245 pixel column gives (245 - 63) / 4 = 45. The floor of 34 keeps cells from
    // vanishing in a narrow window.
    const auto cellWidth = std::max (34, (std::max (columnWidth, 48) - 63) / 4);
    const auto left = 34 + engine * columnWidth;

    // SINGULARITY sits alone on a third line, twice as wide.
    if (level == 7)
        return { left, 190, 2 * cellWidth + 5, 18 };

    // Levels 0 to 3 fill the first line and 4 to 6 the second; level 5 is in the second place of
    // the line at 166. The third line ends at 208, which the smallest filter block, 108 + 106 =
    // 214, still contains.
    return { left + (cellWidth + 5) * (level % 4), 142 + 24 * (level / 4), cellWidth, 18 };
}

juce::Rectangle<int> KalmorArchiveOverlay::Geometry::listArea() const noexcept
{
    return { 32, filterHeight + 128, std::max (0, panelWidth - 44), std::max (0, panelHeight - filterHeight - 156) };
}

juce::Rectangle<int> KalmorArchiveOverlay::Geometry::row (int index) const noexcept
{
    // Not limited to the rows that fit: the caller keeps index below visibleRows().
    return { 32, filterHeight + 128 + rowPitch * index, std::max (0, panelWidth - 44), rowHeight };
}

juce::Rectangle<int> KalmorArchiveOverlay::Geometry::nameField (int index) const noexcept
{
    // Lies inside row(index), 112 pixels from its left edge and 13 below its top, so a change to
    // the row's origin must be made here too.
    return { 144, filterHeight + 141 + rowPitch * index, 176, 20 };
}

int KalmorArchiveOverlay::Geometry::visibleRows() const noexcept
{
    // With a panel 680 high and a filter block of 138, (680 - 156 - 138) / 58 gives 6 rows. The
    // lower limit keeps one row even when the window is too short, so callers never work with a
    // zero or negative count.
    return juce::jlimit (1, maxRows, (panelHeight - 156 - filterHeight) / rowPitch);
}

KalmorArchiveOverlay::Geometry KalmorArchiveOverlay::geometry() const noexcept
{
    return { host.getWidth(), host.getHeight() };
}

//==============================================================================
KalmorArchiveOverlay::KalmorArchiveOverlay (KalmorAudioProcessor& processorToUse, juce::Component& hostToUse)
    : processor (processorToUse)
    , host (hostToUse)
{
    for (int row = 0; row < maxRows; ++row)
    {
        auto& editor = renameEditors[static_cast<size_t> (row)];
        // Added hidden; layoutArchive() shows a field once its row has a Remnant.
        host.addChildComponent (editor);
        editor.setMultiLine (false);
        editor.setReturnKeyStartsNewLine (false);
        editor.setScrollbarsShown (false);
        editor.setSelectAllWhenFocused (true);
        editor.setJustification (juce::Justification::centredLeft);
        editor.setMouseCursor (juce::MouseCursor::IBeamCursor);
        editor.setFont (kalmor::fonts::body (11.0f));
        editor.setTextToShowWhenEmpty ("name...", juce::Colour (0xff606060));
        editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
        editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
        editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff383838));
        editor.setColour (juce::TextEditor::textColourId, juce::Colour (0xffc8c4c0));
        editor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0x44e06a1e));
        // The callbacks hold this and a copy of the row number, not a Remnant index: which Remnant
        // the row stands for is looked up when the key is pressed.
        editor.onReturnKey = [this, row]
        { commitRename (row); };
        editor.onEscapeKey = [this, row]
        { releaseRenameFocus (row); };
        editor.onFocusLost = [this, row]
        { releaseRenameFocus (row); };
    }
}

KalmorArchiveOverlay::~KalmorArchiveOverlay()
{
    for (auto& editor : renameEditors)
    {
        // A focus-loss message still on its way must find nothing to call back.
        editor.onReturnKey = nullptr;
        editor.onEscapeKey = nullptr;
        editor.onFocusLost = nullptr;
        // The fields are members, not owned by the host, which is why they are detached here. The
        // host must therefore still exist when the overlay is destroyed.
        host.removeChildComponent (&editor);
    }
}

int KalmorArchiveOverlay::getRowRemnantIndex (int row) const noexcept
{
    // Gives -1 both for a row outside the array and for one with no Remnant laid out, so callers
    // need a single check.
    return juce::isPositiveAndBelow (row, maxRows) ? rowRemnantIndex[static_cast<size_t> (row)] : -1;
}

//==============================================================================
bool KalmorArchiveOverlay::remnantMatchesFilters (const Remnant& remnant) const
{
    for (int engine = 0; engine < engineCount; ++engine)
    {
        // A filter of -1 accepts any level, and the set filters must all hold: { -1, 3, -1, 7 }
        // passes a Remnant whose second engine is at level 3 and whose fourth is at 7.
        const auto wanted = levelFilter[static_cast<size_t> (engine)];

        if (wanted >= 0 && engineLevel (remnant, engine) != wanted)
            return false;
    }

    return true;
}

std::vector<int> KalmorArchiveOverlay::getFilteredRemnantIndices() const
{
    // Reading without rows skips the copied texts and the identities, which this caller has no use
    // for.
    return readList (false).filtered;
}

int KalmorArchiveOverlay::clampedScroll (int scroll, int filteredCount, int rows) const noexcept
{
    // With 10 matches and 6 rows the last valid position is 4. When everything fits, the inner max
    // turns the negative difference into 0.
    return juce::jlimit (0, std::max (0, filteredCount - rows), scroll);
}

KalmorArchiveOverlay::ListView KalmorArchiveOverlay::readList (bool withRows) const
{
    ListView list;
    list.rows = geometry().visibleRows();

    // The callback writes into a local by reference, so this relies on readRemnants() having run
    // it before returning. The window is measured beforehand, outside the callback.
    processor.readRemnants ([this, withRows, &list] (const RemnantList& remnants)
                            { fillList (list, remnants, withRows); });
    return list;
}

void KalmorArchiveOverlay::fillList (ListView& list, const RemnantList& remnants, bool withRows) const
{
    // The total and the favourites are counted over the whole list, whatever the filters hide,
    // since the tabs show them.
    list.total = static_cast<int> (remnants.size());

    for (int i = 0; i < list.total; ++i)
    {
        const auto& remnant = remnants[static_cast<size_t> (i)];

        if (remnant.favourite)
            ++list.favourites;

        // Hidden and invalid Remnants are listed like any other: a load refuses them.
        if ((! favouritesOnly || remnant.favourite) && remnantMatchesFilters (remnant))
            list.filtered.push_back (i);
    }

    // Remnants may have gone since the last look (deleted, a restored project's list):
    // the first row on show is kept within what is left.
    list.scroll = clampedScroll (archiveScroll, static_cast<int> (list.filtered.size()), list.rows);

    if (withRows)
    {
        // Copies just the rows in view: with 10 matches, 6 rows and a scroll of 4, these are
        // filtered entries 4 to 9. The copies let painting and layout go on after the read has
        // ended.
        for (int i = 0; i < list.rows && list.scroll + i < static_cast<int> (list.filtered.size()); ++i)
        {
            const auto index = list.filtered[static_cast<size_t> (list.scroll + i)];
            const auto& remnant = remnants[static_cast<size_t> (index)];
            RowView view;
            view.remnant = index;
            view.identity = identityOf (remnant);
            view.favourite = remnant.favourite;
            view.name = remnant.name;
            view.date = remnant.date;
            view.time = remnant.time;

            for (int engine = 0; engine < engineCount; ++engine)
                view.levels[static_cast<size_t> (engine)] = engineLevel (remnant, engine);

            list.shown.push_back (std::move (view));
        }
    }
}

juce::String KalmorArchiveOverlay::storedName (int remnant) const
{
    // The name is copied out inside the read, as a reference into the list would not outlive it.
    // An index that no longer exists gives an empty string.
    return processor.readRemnants ([remnant] (const RemnantList& remnants)
                                   { return juce::isPositiveAndBelow (remnant, static_cast<int> (remnants.size())) ? remnants[static_cast<size_t> (remnant)].name : juce::String(); });
}

//==============================================================================
void KalmorArchiveOverlay::open()
{
    // Set before layoutArchive(), which otherwise hides the fields and stops. The scroll starts
    // over, while the tab and the level filters keep their last choice.
    archiveOpen = true;
    archiveScroll = 0;
    layoutArchive();
    host.repaint();
}

void KalmorArchiveOverlay::close()
{
    // The fields are hidden before onClose runs, so the host brings back its own controls with
    // none of them left on top.
    archiveOpen = false;
    layoutArchive();

    if (onClose)
        onClose();

    host.repaint();
}

void KalmorArchiveOverlay::layoutArchive()
{
    // Copied before the reset, because the identities from the last layout decide below whether a
    // focused field still covers the same Remnant.
    const auto previous = rowIdentity;
    // Cleared before any field is hidden: if hiding one makes it lose focus, releaseRenameFocus()
    // finds no Remnant for the row and leaves the text alone.
    rowRemnantIndex.fill (-1);
    rowIdentity.fill ({});

    if (! archiveOpen)
    {
        for (auto& editor : renameEditors)
            editor.setVisible (false);

        return;
    }

    const auto list = readList (true);
    archiveScroll = list.scroll;
    const auto geo = geometry();

    for (size_t i = 0; i < renameEditors.size(); ++i)
    {
        auto& editor = renameEditors[i];

        // Only the fields without a row are hidden: hiding one being typed in would take
        // its focus, and with it the typing, at every refresh.
        if (i >= list.shown.size())
        {
            editor.setVisible (false);
            continue;
        }

        const auto& view = list.shown[i];
        // The index may move while the identity stays. If a filtered-out Remnant ahead of this one
        // is deleted, index 5 becomes 4 in the same row; the typing goes on and its commit uses 4.
        rowRemnantIndex[i] = view.remnant;
        rowIdentity[i] = view.identity;
        editor.setBounds (geo.nameField (static_cast<int> (i)));

        // What was typed belongs to the Remnant the field was over; when another one has
        // taken its row (a scroll, a deletion), the typing ends rather than rename it.
        if (editor.hasKeyboardFocus (true) && previous[i] != view.identity)
            editor.giveAwayKeyboardFocus();

        // A field being typed in keeps what the user typed.
        if (! editor.hasKeyboardFocus (true) && editor.getText() != view.name)
            editor.setText (view.name, juce::dontSendNotification);

        // Shown only after its text and bounds are set. The false brings the field forward without
        // giving it the keyboard.
        editor.setVisible (true);
        editor.toFront (false);
    }
}

void KalmorArchiveOverlay::applyListChange()
{
    // The old position counted rows of a differently filtered list, so it means nothing in the new
    // one.
    archiveScroll = 0;
    layoutArchive();
    host.repaint();
}

//==============================================================================
KalmorArchiveOverlay::Hit KalmorArchiveOverlay::hitTest (juce::Point<int> position) const
{
    using Kind = Hit::Kind;
    // The first match wins, so the order matters: a name field lies inside its row's load area and
    // has to be tested before the rows.
    const auto geo = geometry();
    Hit hit;

    if (geo.closeBox().contains (position))
    {
        hit.kind = Kind::closeBox;
        return hit;
    }

    if (geo.allTab().contains (position))
    {
        hit.kind = Kind::allTab;
        return hit;
    }

    if (geo.favouritesTab().contains (position))
    {
        hit.kind = Kind::favouritesTab;
        return hit;
    }

    for (int engine = 0; engine < engineCount; ++engine)
        for (int level = 0; level < levelCount; ++level)
            if (geo.filterCell (engine, level).contains (position))
            {
                hit.kind = Kind::filterCell;
                hit.engine = engine;
                hit.level = level;
                return hit;
            }

    for (int row = 0; row < maxRows; ++row)
    {
        const auto& editor = renameEditors[static_cast<size_t> (row)];

        // Hidden fields may keep the bounds of an earlier layout, hence the visibility check.
        if (editor.isVisible() && editor.getBounds().contains (position))
        {
            hit.kind = Kind::nameField;
            hit.row = row;
            return hit;
        }
    }

    const auto list = readList (false);

    for (int i = 0; i < list.rows && list.scroll + i < static_cast<int> (list.filtered.size()); ++i)
    {
        const auto bounds = geo.row (i);

        // Rows are 46 high at a pitch of 58, so a click in the 12 pixels between two of them
        // matches neither and ends up as panel.
        if (position.x >= 32 && position.y >= bounds.getY() && position.y < bounds.getY() + rowHeight)
        {
            // The first 34 pixels of the row are the star and the rest, up to its right edge,
            // loads. Further right the loop stops, leaving panel or outside.
            if (position.x < 66)
                hit.kind = Kind::star;
            else if (position.x < geo.panelWidth - 12)
                hit.kind = Kind::load;
            else
                break;

            hit.row = i;
            // The place in the whole list, not the row: row 2 at scroll 4 stands for filtered
            // entry 6.
            hit.remnant = list.filtered[static_cast<size_t> (list.scroll + i)];
            return hit;
        }
    }

    hit.kind = geo.panel().contains (position) ? Kind::panel : Kind::outside;
    return hit;
}

void KalmorArchiveOverlay::mouseDown (juce::Point<int> position)
{
    if (! archiveOpen)
        return;

    using Kind = Hit::Kind;
    const auto hit = hitTest (position);

    switch (hit.kind)
    {
        case Kind::closeBox:
        case Kind::outside:
            close();
            break;

        case Kind::allTab:
        case Kind::favouritesTab:
            favouritesOnly = hit.kind == Kind::favouritesTab;
            applyListChange();
            break;

        case Kind::filterCell:
        {
            auto& filter = levelFilter[static_cast<size_t> (hit.engine)];
            // Clicking the level already chosen clears that engine's filter; another level
            // replaces it, so an engine has one wanted level at most.
            filter = filter == hit.level ? -1 : hit.level;
            applyListChange();
            break;
        }

        case Kind::nameField:
        {
            auto& editor = renameEditors[static_cast<size_t> (hit.row)];
            editor.grabKeyboardFocus();
            editor.toFront (true);
            break;
        }

        case Kind::star:
            toggleFavourite (hit.remnant);
            break;

        case Kind::load:
            // The load is requested before close(), whose onClose has the host refresh its
            // controls.
            processor.loadRemnant (hit.remnant);
            close();
            break;

        case Kind::panel:
            break;
    }
}

void KalmorArchiveOverlay::toggleFavourite (int remnant)
{
    const auto favourite = processor.getRemnantFavourite (remnant);

    // No value means there is nothing to toggle, so neither the host nor the layout is troubled.
    if (! favourite.has_value())
        return;

    processor.setRemnantFavourite (remnant, ! *favourite);

    if (onArchiveEdited)
        onArchiveEdited();

    // On the favourites tab a Remnant that lost its star leaves the list, so rows move up and the
    // scroll may need to come back within range.
    layoutArchive();
    host.repaint();
}

void KalmorArchiveOverlay::mouseWheelMove (juce::Point<int> position, const juce::MouseWheelDetails& wheel)
{
    if (! archiveOpen)
        return;

    const auto geo = geometry();
    const auto listTop = geo.filterHeight + 128;

    // The same area as listArea(), from filterHeight + 128 down to panelHeight - 28; a wheel turn
    // elsewhere is ignored.
    if (position.x < 32 || position.x >= geo.panelWidth - 12 || position.y < listTop || position.y >= geo.panelHeight - 28)
        return;

    const auto list = readList (false);
    const auto step = wheel.deltaY < 0.0f ? 1 : -1;
    // Steps one row per event, however large the delta, starting from the clamped position of the
    // fresh list rather than a stored one that may lie past its end.
    archiveScroll = clampedScroll (list.scroll + step, static_cast<int> (list.filtered.size()), list.rows);
    layoutArchive();
    host.repaint();
}

juce::String KalmorArchiveOverlay::identityOf (const Remnant& remnant)
{
    // Used to recognise a Remnant between layouts, as list indices shift when others are deleted.
    return remnantStableKey (remnant) + "|" + computeRemnantSeal (remnant);
}

// Reads the list anew and compares identities, since the index alone may now belong to another
// Remnant. The row is not range-checked here: commitRename() has done that through
// getRowRemnantIndex().
bool KalmorArchiveOverlay::rowStillShows (int row, int remnant) const
{
    const auto& shownIdentity = rowIdentity[static_cast<size_t> (row)];
    return processor.readRemnants ([remnant, &shownIdentity] (const RemnantList& remnants)
                                   { return juce::isPositiveAndBelow (remnant, static_cast<int> (remnants.size()))
                                            && identityOf (remnants[static_cast<size_t> (remnant)]) == shownIdentity; });
}

//==============================================================================
void KalmorArchiveOverlay::commitRename (int row)
{
    const auto remnant = getRowRemnantIndex (row);

    if (! archiveOpen || remnant < 0)
        return;

    // The list may have changed since the fields were laid out, with its notice still on its
    // way (a restored project, an edit from another thread): the name goes only to the Remnant
    // the row was showing.
    if (! rowStillShows (row, remnant))
    {
        layoutArchive();
        host.repaint();
        return;
    }

    // The field may hold anything the keyboard or a paste gave it: the stored name is the
    // text without surrounding blanks, cut to the length the page allows.
    const auto name = renameEditors[static_cast<size_t> (row)].getText().trim().substring (0, maxNameLength).trim();
    // The second trim matters when the cut falls after a blank: if character 64 of a 70 character
    // text is a space, 63 are stored. An empty result is passed on as well. The field keeps its
    // focus and its text.
    processor.renameRemnant (remnant, name);

    if (onArchiveEdited)
        onArchiveEdited();
}

void KalmorArchiveOverlay::releaseRenameFocus (int row)
{
    if (! juce::isPositiveAndBelow (row, maxRows))
        return;

    auto& editor = renameEditors[static_cast<size_t> (row)];
    // Losing focus calls this method again through onFocusLost. That ends by itself, as the field
    // then has no focus to give away.
    editor.giveAwayKeyboardFocus();

    // What was typed and not committed goes at once, so the field never shows a name the
    // Archive does not hold.
    const auto remnant = rowRemnantIndex[static_cast<size_t> (row)];

    // A row without a Remnant keeps its text; the next layout that fills the row replaces it.
    if (remnant >= 0)
    {
        const auto name = storedName (remnant);

        if (editor.getText() != name)
            editor.setText (name, juce::dontSendNotification);
    }
}
