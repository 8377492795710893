#pragma once

#include "archive/Remnant.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

class KalmorAudioProcessor;

/** The painted face's archive browser: a full-window overlay over the host component (the
    editor) that lists the Archive's Remnants with a favourites tab and a level filter per
    engine, and lets the user star, rename and load a Remnant.

    It is not a component of its own: the host paints it last, hands it its mouse-down and
    wheel events, and owns the eight name fields as its children through it.

    Message thread only. The Remnant list is read under the processor's state lock, and
    only for as long as it takes to copy the few rows on show; every change goes through
    the processor's own operations.
*/
class KalmorArchiveOverlay
{
public:
    static constexpr int maxRows = 8;
    static constexpr int rowHeight = 46;
    static constexpr int rowPitch = 58;
    static constexpr int maxNameLength = 64;

    KalmorArchiveOverlay (KalmorAudioProcessor& processorToUse, juce::Component& hostToUse);
    ~KalmorArchiveOverlay();

    /** Runs after the overlay has closed (CLOSE, a load, a click outside the panel): the
        host shows its controls again and refreshes them. */
    std::function<void()> onClose;

    /** Runs after a favourite or a name was stored, so the host can tell the page. */
    std::function<void()> onArchiveEdited;

    //==============================================================================
    /** The window's size decides everything; these are the overlay's places in it. */
    struct Geometry
    {
        Geometry (int width, int height) noexcept;

        juce::Rectangle<int> panel() const noexcept;
        juce::Rectangle<int> closeBox() const noexcept;
        juce::Rectangle<int> allTab() const noexcept;
        juce::Rectangle<int> favouritesTab() const noexcept;
        juce::Rectangle<int> filterColumn (int engine) const noexcept;
        juce::Rectangle<int> filterCell (int engine, int level) const noexcept;
        juce::Rectangle<int> listArea() const noexcept;
        juce::Rectangle<int> row (int index) const noexcept;
        juce::Rectangle<int> nameField (int index) const noexcept;

        /** Rows the list shows at once, 1..8. */
        int visibleRows() const noexcept;

        int w, h;
        int panelWidth, panelHeight; // PW, PH
        int filterHeight; // FH
        int columnWidth; // ColW
    };

    Geometry geometry() const noexcept;

    //==============================================================================
    /** What a click at a point of the window would do, in the order the tests run. */
    struct Hit
    {
        enum class Kind
        {
            closeBox,
            allTab,
            favouritesTab,
            filterCell,
            nameField,
            star,
            load,
            panel,
            outside
        };

        Kind kind = Kind::outside;
        int engine = -1; // filterCell
        int level = -1; // filterCell
        int row = -1; // nameField, star, load
        int remnant = -1; // star, load
    };

    Hit hitTest (juce::Point<int> position) const;

    //==============================================================================
    void open();
    void close();
    bool isOpen() const noexcept { return archiveOpen; }

    /** Places the name fields over the rows on show (all hidden while closed). */
    void layoutArchive();

    /** Paints the overlay when it is open; nothing otherwise. */
    void paintArchiveOverlay (juce::Graphics& g);

    /** Both do nothing while the overlay is closed. */
    void mouseDown (juce::Point<int> position);
    void mouseWheelMove (juce::Point<int> position, const juce::MouseWheelDetails& wheel);

    /** Stores a row's typed name: trimmed, at most maxNameLength characters. */
    void commitRename (int row);

    /** Leaves a row's name field and drops what was typed and not committed. */
    void releaseRenameFocus (int row);

    /** Indices into the Remnant list that the tab and the level filters let through. */
    std::vector<int> getFilteredRemnantIndices() const;
    bool remnantMatchesFilters (const Remnant& remnant) const;

    //==============================================================================
    // What the host's tests look at.
    bool isFavouritesOnly() const noexcept { return favouritesOnly; }
    int getScroll() const noexcept { return archiveScroll; }
    const std::array<int, 4>& getLevelFilter() const noexcept { return levelFilter; }
    int getRowRemnantIndex (int row) const noexcept;
    juce::TextEditor& getRenameEditor (int row) { return renameEditors[static_cast<size_t> (row)]; }

private:
    /** What one row shows, copied under the state lock. */
    struct RowView
    {
        int remnant = -1;
        juce::String identity; // the same Remnant keeps it through renames and favourites
        bool favourite = false;
        juce::String name, date, time;
        std::array<int, 4> levels {};
    };

    /** The list as the overlay shows it now. */
    struct ListView
    {
        std::vector<int> filtered;
        int total = 0;
        int favourites = 0;
        int scroll = 0; // within limits
        int rows = 1;
        std::vector<RowView> shown;
    };

    /** Reads the list through the processor, which holds its state lock meanwhile. */
    ListView readList (bool withRows) const;
    void fillList (ListView& list, const RemnantList& remnants, bool withRows) const;
    int clampedScroll (int scroll, int filteredCount, int rows) const noexcept;
    void applyListChange();
    void toggleFavourite (int remnant);
    juce::String storedName (int remnant) const;

    void paintArchiveTab (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& text, bool active) const;
    void paintArchiveRowEngine (juce::Graphics& g, int engine, int level, juce::Rectangle<int> row, int left, int columnWidth) const;
    void paintFilterBlock (juce::Graphics& g, const Geometry& geo) const;
    void paintRow (juce::Graphics& g, const RowView& view, juce::Rectangle<int> bounds) const;
    void paintScrollBar (juce::Graphics& g, const Geometry& geo, const ListView& list) const;

    KalmorAudioProcessor& processor;
    juce::Component& host;

    bool archiveOpen = false;
    bool favouritesOnly = false;
    int archiveScroll = 0;
    std::array<int, 4> levelFilter { -1, -1, -1, -1 };
    std::array<int, maxRows> rowRemnantIndex { -1, -1, -1, -1, -1, -1, -1, -1 };
    static juce::String identityOf (const Remnant&);
    bool rowStillShows (int row, int remnant) const;

    std::array<juce::String, maxRows> rowIdentity; // of the Remnant in each row, for the fields
    std::array<juce::TextEditor, maxRows> renameEditors;

    JUCE_DECLARE_NON_COPYABLE (KalmorArchiveOverlay)
};
