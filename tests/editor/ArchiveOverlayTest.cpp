#include "EditorTestAccess.h"
#include "EditorTestSupport.h"
#include "archive/ArchiveStore.h"
#include "processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Hit = KalmorArchiveOverlay::Hit;
using Kind = Hit::Kind;

Remnant makeRemnant (std::array<float, 4> intensities, bool favourite, const juce::String& name)
{
    Remnant r;

    for (int k = 0; k < 4; ++k)
        r.fragment[k] = intensities[static_cast<size_t> (k)];

    r.fragment.valid = true;
    r.favourite = favourite;
    r.name = name;
    r.date = "2026-12-17";
    r.time = "12:00";
    return r;
}

/** An editor whose processor holds `count` Remnants: every third one a favourite, Erosion
    at MEDIUM (40) for the even ones and HIGH (60) for the odd ones. */
struct OverlayEditor : RecordedEditor
{
    explicit OverlayEditor (int count, int scalePercent = 100)
    {
        auto& list = KeeperTestAccess::remnants (KalmorProcessorTestAccess::keeper (*processor));

        for (int i = 0; i < count; ++i)
            list.push_back (makeRemnant ({ i % 2 == 0 ? 40.0f : 60.0f, 20.0f, 5.0f, 95.0f }, i % 3 == 0, "Remnant " + juce::String (i + 1)));

        editor->setUiScale (scalePercent);
        editor->openArchive();
    }

    KalmorArchiveOverlay& overlay() { return EditorTestAccess::getArchiveOverlay (*editor); }

    int visibleFields()
    {
        int n = 0;

        for (int i = 0; i < KalmorArchiveOverlay::maxRows; ++i)
            n += overlay().getRenameEditor (i).isVisible() ? 1 : 0;

        return n;
    }

    std::vector<int> shownRemnants()
    {
        std::vector<int> shown;

        for (int i = 0; i < KalmorArchiveOverlay::maxRows; ++i)
            if (overlay().getRowRemnantIndex (i) >= 0)
                shown.push_back (overlay().getRowRemnantIndex (i));

        return shown;
    }

    const Remnant& remnant (int i) { return processor->getKeeper().getRemnants()[static_cast<size_t> (i)]; }
};

/** The editor on a desktop window of the test's display, so that mouse events and the
    keyboard focus travel as they do for a user. */
struct ShownEditor : OverlayEditor
{
    explicit ShownEditor (int count)
        : OverlayEditor (count)
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
        peer = editor->getPeer();
    }

    ~ShownEditor() { editor->removeFromDesktop(); }

    void click (juce::Point<int> p)
    {
        const auto t = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p.toFloat(), juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p.toFloat(), juce::ModifierKeys(), juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t + 1);
    }

    void wheel (juce::Point<int> p, float deltaY)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, p.toFloat(), juce::Time::currentTimeMillis(), details);
    }

    juce::ComponentPeer* peer = nullptr;
};

juce::File archiveFile()
{
    return ArchiveStore().getArchiveFile();
}

juce::String nameOnDisk (int index)
{
    const auto onDisk = ArchiveStore::readArchiveFile (archiveFile());
    return onDisk && static_cast<size_t> (index) < onDisk->remnants.size() ? onDisk->remnants[static_cast<size_t> (index)].name : juce::String ("<missing>");
}

void press (juce::TextEditor& field, const juce::KeyPress& key)
{
    field.keyPressed (key);
    drainMessageQueue(); // the field reports Return, Escape and focus loss asynchronously
}

/** Keeps the picture for people to look at, in native-snapshots/ beside the test executable. */
juce::Image snapshotOf (juce::Component& c, const juce::String& name)
{
    auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    saveSnapshot (image, name + ".png");
    return image;
}
} // namespace

TEST (ArchiveOverlay, GeometryAndVisibleRowsAtEachScale)
{
    using R = juce::Rectangle<int>;

    struct Case
    {
        int percent;
        R panel, closeBox, filterColumn1, cell15, cell17, listArea, row1, nameField0;
        int rows;
    };

    const Case cases[] = {
        { 75, { 10, 10, 715, 295 }, { 647, 22, 54, 24 }, { 188, 108, 178, 106 }, { 251, 166, 34, 18 }, { 212, 190, 73, 18 }, { 32, 234, 671, 33 }, { 32, 292, 671, 46 }, { 144, 247, 176, 20 }, 1 },
        { 100, { 10, 10, 960, 400 }, { 892, 22, 54, 24 }, { 250, 108, 240, 106 }, { 323, 166, 44, 18 }, { 274, 190, 93, 18 }, { 32, 234, 916, 138 }, { 32, 292, 916, 46 }, { 144, 247, 176, 20 }, 2 },
        { 200, { 10, 10, 1940, 820 }, { 1872, 22, 54, 24 }, { 495, 108, 485, 138 }, { 629, 166, 105, 18 }, { 519, 190, 215, 18 }, { 32, 266, 1896, 526 }, { 32, 324, 1896, 46 }, { 144, 279, 176, 20 }, 8 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.percent);
        OverlayEditor e (12, c.percent);
        const auto geo = e.overlay().geometry();
        EXPECT_EQ (geo.panel(), c.panel);
        EXPECT_EQ (geo.closeBox(), c.closeBox);
        EXPECT_EQ (geo.filterColumn (1), c.filterColumn1);
        EXPECT_EQ (geo.filterCell (1, 5), c.cell15);
        EXPECT_EQ (geo.filterCell (1, 7), c.cell17);
        EXPECT_EQ (geo.listArea(), c.listArea);
        EXPECT_EQ (geo.row (1), c.row1);
        EXPECT_EQ (geo.nameField (0), c.nameField0);
        EXPECT_EQ (geo.visibleRows(), c.rows);

        // As many name fields as rows, each over its own row, all inside the panel.
        EXPECT_EQ (e.visibleFields(), c.rows);

        for (int i = 0; i < c.rows; ++i)
        {
            const auto field = e.overlay().getRenameEditor (i).getBounds();
            EXPECT_TRUE (geo.row (i).contains (field)) << i;
            EXPECT_TRUE (geo.panel().contains (geo.row (i))) << i;
            EXPECT_EQ (e.overlay().getRowRemnantIndex (i), i);
        }

        for (int k = 0; k < 4; ++k)
            for (int level = 0; level < 8; ++level)
                EXPECT_TRUE (geo.filterColumn (k).contains (geo.filterCell (k, level))) << k << " " << level;
    }
}

TEST (ArchiveOverlay, PaintStaysInsideTheWindowAtTheSmallestAndLargestSizes)
{
    for (const auto percent : { 75, 200 })
    {
        SCOPED_TRACE (percent);
        OverlayEditor e (12, percent);
        const auto w = e.editor->getWidth();
        const auto h = e.editor->getHeight();
        const int margin = 24;

        // A canvas larger than the window, with nothing clipping the painting to it.
        juce::Image canvas (juce::Image::ARGB, w + margin, h + margin, true);
        {
            juce::Graphics g (canvas);
            e.overlay().paintArchiveOverlay (g);
        }

        snapshotOf (*e.editor, "archive-overlay-" + juce::String (percent));
        EXPECT_EQ (canvas.getPixelAt (w - 1, h - 1).getARGB(), 0xee000000u);
        int strayPixels = 0;

        for (int y = 0; y < h + margin; ++y)
            for (int x = (y < h ? w : 0); x < w + margin; ++x)
                strayPixels += canvas.getPixelAt (x, y).getAlpha() != 0 ? 1 : 0;

        EXPECT_EQ (strayPixels, 0);
    }
}

TEST (ArchiveOverlay, HitTestingAtTheBaseSize)
{
    OverlayEditor e (3);
    auto& overlay = e.overlay();

    struct Case
    {
        int x, y;
        Kind kind;
        int engine = -1, level = -1, row = -1, remnant = -1;
    };

    const Case cases[] = {
        { 892, 22, Kind::closeBox },
        { 945, 45, Kind::closeBox },
        { 946, 30, Kind::panel }, // just right of CLOSE
        { 38, 66, Kind::allTab },
        { 129, 99, Kind::allTab },
        { 130, 80, Kind::panel },
        { 154, 66, Kind::favouritesTab },
        { 321, 99, Kind::favouritesTab },
        { 34, 142, Kind::filterCell, 0, 0 },
        { 323, 166, Kind::filterCell, 1, 5 },
        { 366, 207, Kind::filterCell, 1, 7 }, // the double-width SINGULARITY cell
        { 810, 150, Kind::filterCell, 3, 1 },
        { 150, 250, Kind::nameField, -1, -1, 0 },
        { 40, 240, Kind::star, -1, -1, 0, 0 },
        { 65, 330, Kind::star, -1, -1, 1, 1 },
        { 66, 240, Kind::load, -1, -1, 0, 0 },
        { 947, 300, Kind::load, -1, -1, 1, 1 },
        { 948, 300, Kind::panel }, // the row's right end is not a load
        { 31, 240, Kind::panel },
        { 500, 360, Kind::panel }, // where a third row would be: only two show
        { 500, 409, Kind::panel },
        { 500, 410, Kind::outside },
        { 5, 5, Kind::outside },
        { 975, 200, Kind::outside },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        const auto hit = overlay.hitTest ({ c.x, c.y });
        EXPECT_EQ (hit.kind, c.kind);
        EXPECT_EQ (hit.engine, c.engine);
        EXPECT_EQ (hit.level, c.level);
        EXPECT_EQ (hit.row, c.row);
        EXPECT_EQ (hit.remnant, c.remnant);
    }
}

TEST (ArchiveOverlay, ClicksFilterStarLoadAndClose)
{
    OverlayEditor e (6);
    auto& overlay = e.overlay();
    const auto geo = overlay.geometry();
    const auto cellCentre = [&] (int engine, int level)
    { return geo.filterCell (engine, level).getCentre(); };

    // Erosion HIGH keeps the odd positions; a second click on the cell lets all through.
    overlay.mouseDown (cellCentre (0, 4));
    EXPECT_EQ (overlay.getLevelFilter()[0], 4);
    EXPECT_EQ (overlay.getFilteredRemnantIndices(), (std::vector<int> { 1, 3, 5 }));
    EXPECT_EQ (e.shownRemnants(), (std::vector<int> { 1, 3 }));

    overlay.mouseDown (cellCentre (0, 3));
    EXPECT_EQ (overlay.getFilteredRemnantIndices(), (std::vector<int> { 0, 2, 4 }));
    overlay.mouseDown (cellCentre (0, 3));
    EXPECT_EQ (overlay.getLevelFilter()[0], -1);
    EXPECT_EQ (overlay.getFilteredRemnantIndices().size(), 6u);

    // A filter no Remnant meets (Mirror at NULL) empties the list.
    overlay.mouseDown (cellCentre (3, 0));
    EXPECT_TRUE (overlay.getFilteredRemnantIndices().empty());
    EXPECT_EQ (e.visibleFields(), 0);
    overlay.mouseDown (cellCentre (3, 0));

    // FAVOURITES: positions 0 and 3. Unstarring the first removes its row at once and
    // saves the Archive.
    overlay.mouseDown (geo.favouritesTab().getCentre());
    EXPECT_TRUE (overlay.isFavouritesOnly());
    EXPECT_EQ (e.shownRemnants(), (std::vector<int> { 0, 3 }));
    overlay.mouseDown ({ 40, geo.row (0).getCentreY() });
    EXPECT_FALSE (e.remnant (0).favourite);
    EXPECT_EQ (e.shownRemnants(), (std::vector<int> { 3 }));
    e.processor->waitForArchiveSaves();
    ASSERT_TRUE (ArchiveStore::readArchiveFile (archiveFile()).has_value());
    EXPECT_FALSE (ArchiveStore::readArchiveFile (archiveFile())->remnants[0].favourite);

    overlay.mouseDown (geo.allTab().getCentre());
    EXPECT_FALSE (overlay.isFavouritesOnly());

    // A click in the panel away from everything does nothing.
    overlay.mouseDown ({ 600, 80 });
    EXPECT_TRUE (overlay.isOpen());

    // Loading the second row makes that Remnant current and closes the overlay.
    overlay.mouseDown ({ 500, geo.row (1).getCentreY() });
    EXPECT_FALSE (overlay.isOpen());
    EXPECT_EQ (e.processor->getKeeper().getCurrentRemnantIndex(), 1);
    EXPECT_EQ (e.visibleFields(), 0);

    // CLOSE and a click outside the panel close it too; the tab and filters survive.
    e.editor->openArchive();
    overlay.mouseDown (geo.closeBox().getCentre());
    EXPECT_FALSE (overlay.isOpen());
    overlay.mouseDown (geo.closeBox().getCentre()); // closed: nothing happens
    EXPECT_FALSE (overlay.isOpen());
    e.editor->openArchive();
    overlay.mouseDown ({ 3, 200 });
    EXPECT_FALSE (overlay.isOpen());
}

TEST (ArchiveOverlay, WheelScrollsWithinLimits)
{
    OverlayEditor e (5);
    auto& overlay = e.overlay();
    const juce::Point<int> inList { 500, 300 };
    juce::MouseWheelDetails down {}, up {}, sideways {};
    down.deltaY = -0.2f;
    up.deltaY = 0.2f;
    sideways.deltaX = 0.5f;

    overlay.mouseWheelMove (inList, down);
    EXPECT_EQ (overlay.getScroll(), 1);
    EXPECT_EQ (e.shownRemnants(), (std::vector<int> { 1, 2 }));

    for (int i = 0; i < 5; ++i)
        overlay.mouseWheelMove (inList, down);

    EXPECT_EQ (overlay.getScroll(), 3); // five Remnants, two rows

    overlay.mouseWheelMove (inList, sideways); // no vertical move counts as up
    EXPECT_EQ (overlay.getScroll(), 2);
    overlay.mouseWheelMove ({ 500, 100 }, down); // outside the list
    EXPECT_EQ (overlay.getScroll(), 2);

    for (int i = 0; i < 5; ++i)
        overlay.mouseWheelMove (inList, up);

    EXPECT_EQ (overlay.getScroll(), 0);
}

TEST (ArchiveOverlay, ScrollKeptWithinLimitsAfterRemnantsAreDeleted)
{
    OverlayEditor e (10);
    auto& overlay = e.overlay();
    juce::MouseWheelDetails down {};
    down.deltaY = -1.0f;

    for (int i = 0; i < 9; ++i)
        overlay.mouseWheelMove ({ 500, 300 }, down);

    ASSERT_EQ (overlay.getScroll(), 8);

    while (e.processor->getKeeper().getRemnants().size() > 3)
        e.processor->deleteRemnant (0);

    // Painting alone brings the first row back within the shorter list.
    snapshotOf (*e.editor, "archive-overlay-after-deletion");
    EXPECT_EQ (overlay.getScroll(), 1);

    overlay.layoutArchive();
    EXPECT_EQ (e.shownRemnants(), (std::vector<int> { 1, 2 }));

    while (! e.processor->getKeeper().getRemnants().empty())
        e.processor->deleteRemnant (0);

    overlay.layoutArchive();
    EXPECT_EQ (overlay.getScroll(), 0);
    EXPECT_EQ (e.visibleFields(), 0);
    EXPECT_EQ (overlay.hitTest ({ 500, 250 }).kind, Kind::panel);
}

TEST (ArchiveOverlay, RealClickAndWheelThroughTheWindow)
{
    ShownEditor e (5);
    auto& overlay = e.overlay();
    ASSERT_NE (e.peer, nullptr);
    const auto geo = overlay.geometry();

    e.click (geo.filterCell (2, 1).getCentre()); // Veil TRACE: every Remnant has Veil at 5
    EXPECT_EQ (overlay.getLevelFilter()[2], 1);

    // The wheel over a name field reaches the list under it.
    e.wheel (geo.nameField (0).getCentre(), -1.0f);
    EXPECT_EQ (overlay.getScroll(), 1);

    e.click ({ 3, 3 });
    EXPECT_FALSE (overlay.isOpen());
}

TEST (ArchiveOverlay, RenameCommitsTrimmedAndSavesOrDropsTheTypedText)
{
    ShownEditor e (3);
    auto& overlay = e.overlay();
    auto& field = overlay.getRenameEditor (0);
    EXPECT_EQ (field.getText(), "Remnant 1");

    field.grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&]
                            { return field.hasKeyboardFocus (true); },
                            2000));

    // Return stores the name without its surrounding blanks; the field keeps the focus.
    field.setText ("  Ashen Choir  ", false);
    press (field, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (e.remnant (0).name, "Ashen Choir");
    e.processor->waitForArchiveSaves();
    EXPECT_EQ (nameOnDisk (0), "Ashen Choir");
    EXPECT_TRUE (field.hasKeyboardFocus (true));

    // Anything longer than the page allows is cut.
    field.setText (juce::String::repeatedString ("x", 100), false);
    press (field, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (e.remnant (0).name.length(), KalmorArchiveOverlay::maxNameLength);

    field.setText ("Ashen Choir", false);
    press (field, juce::KeyPress (juce::KeyPress::returnKey));

    // Escape leaves the field and drops what was typed.
    field.setText ("Never stored", false);
    press (field, juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (field.hasKeyboardFocus (true));
    EXPECT_EQ (field.getText(), "Ashen Choir");
    EXPECT_EQ (e.remnant (0).name, "Ashen Choir");
    e.processor->waitForArchiveSaves();
    EXPECT_EQ (nameOnDisk (0), "Ashen Choir");

    // Losing the focus to another row's field drops the typed text just the same.
    auto& second = overlay.getRenameEditor (1);
    field.grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&]
                            { return field.hasKeyboardFocus (true); },
                            2000));
    field.setText ("Also never stored", false);
    e.click (second.getBounds().getCentre());
    drainMessageQueue();
    EXPECT_TRUE (second.hasKeyboardFocus (true));
    EXPECT_EQ (field.getText(), "Ashen Choir");
    EXPECT_EQ (e.remnant (0).name, "Ashen Choir");
    EXPECT_EQ (e.remnant (1).name, "Remnant 2");
}

TEST (ArchiveOverlay, SnapshotShowsTheVeilAndTheScrollBar)
{
    const auto probe = [] (int count, const juce::String& name)
    {
        OverlayEditor e (count);
        e.overlay().close();
        const auto closedFace = e.editor->createComponentSnapshot (e.editor->getLocalBounds()).getPixelAt (5, 5);
        e.editor->openArchive();
        const auto image = snapshotOf (*e.editor, name);
        return std::make_tuple (closedFace, image);
    };

    const auto [face, many] = probe (10, "archive-overlay-100");
    const auto [unused, few] = probe (2, "archive-overlay-100-two-remnants");
    juce::ignoreUnused (unused);

    // Veil: the face outside the panel is darkened to near black.
    const auto veiled = many.getPixelAt (5, 5);
    EXPECT_LE (veiled.getRed(), 1);
    EXPECT_LE (veiled.getGreen(), 1);
    EXPECT_LE (veiled.getBlue(), 1);
    EXPECT_GT (face.getRed() + face.getGreen() + face.getBlue(), 8 * 3 - 1) << "the face behind must be lighter than the veil";

    // The panel between the header and the tabs.
    EXPECT_EQ (many.getPixelAt (20, 80).getARGB(), 0xff0f0f0fu);

    // Scroll bar: its thumb at the top of the track, the track further down; absent
    // when every Remnant fits.
    EXPECT_EQ (many.getPixelAt (944, 240).getARGB(), 0xff606060u);
    EXPECT_EQ (many.getPixelAt (944, 355).getARGB(), 0xff242424u);
    EXPECT_EQ (few.getPixelAt (944, 355).getARGB(), 0xff0f0f0fu);
    EXPECT_EQ (few.getPixelAt (944, 300).getARGB(), 0xff080808u); // inside the second row
}

TEST (ArchiveOverlay, NameFieldsFollowTheRowsWhenTheListChanges)
{
    ShownEditor e (3);
    auto& field = e.overlay().getRenameEditor (0);
    field.grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&]
                            { return field.hasKeyboardFocus (true); },
                            2000));
    field.setText ("Meant for the first", false);

    // A refresh that leaves the rows as they were leaves the typing alone.
    e.editor->handleStateChanged();
    drainMessageQueue();
    EXPECT_TRUE (field.hasKeyboardFocus (true));
    EXPECT_EQ (field.getText(), "Meant for the first");

    // The first Remnant goes while its name is being typed: the field now lies over the
    // next one, and what was typed must not become that one's name.
    e.processor->deleteRemnant (0);
    e.processor->deliverPostedMessages();
    drainMessageQueue();

    EXPECT_FALSE (field.hasKeyboardFocus (true));
    EXPECT_EQ (e.overlay().getRowRemnantIndex (0), 0);
    EXPECT_EQ (field.getText(), "Remnant 2");
    press (field, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (e.remnant (0).name, "Remnant 2");
    EXPECT_EQ (e.remnant (1).name, "Remnant 3");
}

TEST (ArchiveOverlay, ReturnBeforeTheListChangeArrivesRenamesNothingElse)
{
    ShownEditor e (3);
    auto& field = e.overlay().getRenameEditor (0);
    field.setText ("Meant for the first", false);

    // The first Remnant goes and its notice has not reached the editor yet: the row still
    // points at index 0, which now holds the second Remnant.
    {
        const juce::ScopedLock lock (e.processor->getStateLock());
        auto& list = KeeperTestAccess::remnants (KalmorProcessorTestAccess::keeper (*e.processor));
        list.erase (list.begin());
    }

    e.overlay().commitRename (0);
    EXPECT_EQ (e.remnant (0).name, "Remnant 2");
    EXPECT_EQ (e.overlay().getRowRemnantIndex (0), 0);
    EXPECT_EQ (field.getText(), "Remnant 2");
}

TEST (ArchiveOverlay, OpensFromTheCompleteFaceAndGivesItBackOnClose)
{
    // No web view could start: the painted face with its controls is the interface.
    KalmorWebViewComponent::ScopedPortFactory noView ([] (const KalmorWebViewComponent::Options&)
                                                      { return std::unique_ptr<WebViewPort>(); });
    KalmorAudioProcessor processor;
    std::unique_ptr<KalmorAudioProcessorEditor> editor (dynamic_cast<KalmorAudioProcessorEditor*> (processor.createEditor()));
    drainMessageQueue();
    ASSERT_EQ (EditorTestAccess::getWebView (*editor), nullptr);

    editor->addToDesktop (0);
    editor->setVisible (true);
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);

    const auto click = [peer] (juce::Point<int> p)
    {
        const auto t = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p.toFloat(), juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p.toFloat(), juce::ModifierKeys(), juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t + 1);
    };

    ASSERT_TRUE (EditorTestAccess::getArchiveButton (*editor).isVisible());
    click (EditorTestAccess::getArchiveButton (*editor).getBounds().getCentre());
    EXPECT_TRUE (EditorTestAccess::getArchiveOverlay (*editor).isOpen());
    EXPECT_FALSE (EditorTestAccess::getArchiveButton (*editor).isVisible());
    EXPECT_FALSE (EditorTestAccess::getFractureButton (*editor).isVisible());

    click (EditorTestAccess::getArchiveOverlay (*editor).geometry().closeBox().getCentre());
    EXPECT_FALSE (EditorTestAccess::getArchiveOverlay (*editor).isOpen());
    EXPECT_TRUE (EditorTestAccess::getArchiveButton (*editor).isVisible());
    EXPECT_TRUE (EditorTestAccess::getEngineButton (*editor, 3).isVisible());

    editor->removeFromDesktop();
}

TEST (ArchiveOverlay, HiddenAndInvalidRemnantsAreListedAndTheirLoadRefused)
{
    OverlayEditor e (3);
    auto& list = KeeperTestAccess::remnants (KalmorProcessorTestAccess::keeper (*e.processor));
    list[0].hiddenByMerge = true;
    list[1].invalid = true;
    e.overlay().layoutArchive();
    EXPECT_EQ (e.shownRemnants(), (std::vector<int> { 0, 1 }));

    const auto geo = e.overlay().geometry();

    for (int row = 0; row < 2; ++row)
    {
        e.editor->openArchive();
        e.overlay().mouseDown ({ 500, geo.row (row).getCentreY() });
        EXPECT_FALSE (e.overlay().isOpen()) << row;
        EXPECT_EQ (e.processor->getKeeper().getCurrentRemnantIndex(), -1) << row;
    }
}
