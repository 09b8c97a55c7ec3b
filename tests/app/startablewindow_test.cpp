// The "Detected Stars" window: the selection following its star across refreshes, point lookup with
// half-open sprite boxes, export and sprite saving through temporary files, the clipboard and study
// pictures, and the sprite eraser with its 100-step undo history. Questions go through the prompts seam.
#include "startools/StarTableWindow.h"

#include "editing/UndoStack.h"
#include "startools/StarSpriteView.h"
#include "startools/StarTableModel.h"

#include "TempSettings.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A one-channel star with a flat 9 x 9 sprite of 0.5 whose box starts at (x0, 100).
lve::Star small(int x0, double x, double y) {
    // The box covers columns x0 to x0 + 8 and rows 100 to 108. The centre is passed separately, so
    // a test can move a star without touching its box, or the reverse.
    lve::Star s;
    s.x = x;
    s.y = y;
    s.depth = 0.5f;
    s.spriteX0 = x0;
    s.spriteY0 = 100;
    s.spriteW = s.spriteH = 9;
    s.spriteChannels = 1;
    // 81 is 9 x 9 x 1: width, height and channels. A test that changes the sprite size has to
    // refill both arrays to match.
    s.spriteColour.assign(81, 0.5f);
    s.spriteAlpha.assign(81, 1.0f);
    return s;
}

// Holds the window under test with its dialogs replaced by recorders. Messages and questions end
// up in said, file dialogs in asked, while answer and yes supply the replies, so no test waits for
// a person.
class StarTableWindowTest : public ::testing::Test {
protected:
    StarTableWindowTest() {
        DocumentPrompts p;
        p.inform = [this](QWidget*, const QString& title, const QString& text) {
            said << title + ": " + text;
        };
        p.warn = [this](QWidget*, const QString& title, const QString& text) { said << title + ": " + text; };
        // Only the question's text is recorded, without its title, unlike the two message prompts
        // above.
        p.askYesNo = [this](QWidget*, const QString&, const QString& text) {
            said << text;
            return yes;
        };
        // Records the dialog title and the suggested path joined by " @ ", then returns answer. A
        // test has to set answer before it starts an export or a save.
        p.saveFileName = [this](QWidget*, const QString& title, const QString& start, const QString&,
                                const QString&) {
            asked << title + " @ " + start;
            return answer;
        };
        window.setPrompts(p);
    }
    // Builds the rows from an empty match cache and a default Wcs, so they come from the stars
    // alone.
    void show(const std::vector<lve::Star>& stars) {
        window.setStars(stars, startable::build(stars, lve::CatalogMatchCache(), lve::Wcs(), nullptr));
    }
    // For tests that change the rows, such as their magnitudes, before the window gets them.
    void show(const std::vector<lve::Star>& stars, const std::vector<startable::Row>& rows) {
        window.setStars(stars, rows);
    }
    // A file that cannot be opened reads as empty, so comparing it with expected text fails
    // instead of crashing.
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Members are constructed in the order they are declared, and a widget needs the application
    // object first. Keep the settings above the window too, so that they exist when its
    // constructor runs.
    QApplication* app = lvtest::ensureApp(); // before the window
    lvtest::TempSettings settings;
    QTemporaryDir dir;
    StarTableWindow window;
    QStringList said, asked;
    QString answer;
    bool yes = true;
};

TEST_F(StarTableWindowTest, SelectionFollowsItsStar) {
    std::vector<lve::Star> stars = {small(100, 104, 104), small(300, 304, 104), small(500, 504, 104)};
    show(stars);
    // Rows count from 0 but the detail text numbers stars from 1, so row 1 shows as #2.
    window.selectRow(1);
    ASSERT_EQ(window.currentRow(), 1);
    EXPECT_TRUE(window.selftestDetailHasSprite());
    EXPECT_TRUE(window.detailLabel()->text().contains(QStringLiteral("<b>#2</b>")));

    struct Case {
        const char* name;
        std::vector<lve::Star> stars;
        int row;
    };
    // The cases build on each other: each starts with the selection the previous one left. The
    // second also shifts the selected star from (304, 104) to (305, 105), so it has to be
    // recognised by being close, not by equal coordinates or by its row. The third then removes
    // that same star.
    const Case kCases[] = {
        {"same stars keep the selection", stars, 1},
        {"renumbered: the star moved to the top", {small(300, 305, 105), small(100, 104, 104)}, 0},
        {"vanished: no selection, empty detail", {small(500, 504, 104)}, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        show(c.stars);
        EXPECT_EQ(window.currentRow(), c.row);
        EXPECT_EQ(window.selftestDetailHasSprite(), c.row >= 0);
        EXPECT_EQ(window.detailLabel()->text().isEmpty(), c.row < 0);
    }

    // selectRow ignores rows outside the table.
    show(stars);
    // Row 2 is the last of three, so 3 is the first index past the end. The value -1 means "no
    // selection" when read back, but passing it in does not clear the selection.
    window.selectRow(2);
    for (int bad : {-1, 3}) {
        window.selectRow(bad);
        EXPECT_EQ(window.currentRow(), 2) << bad;
    }
}

TEST_F(StarTableWindowTest, ScrollPositionSurvivesAVanishedStar) {
    std::vector<lve::Star> many;
    // 200 rows are far more than a window 560 pixels high can show, so the table has to scroll.
    for (int i = 0; i < 200; ++i) many.push_back(small(100 + 20 * i, 104 + 20 * i, 104));
    window.resize(1000, 560);
    window.show();
    show(many);
    QScrollBar* bar = window.table()->verticalScrollBar();
    // Without this range the bar would clamp 50 to its maximum, and the comparison below would
    // fail for the wrong reason.
    ASSERT_GT(bar->maximum(), 50);
    bar->setValue(50);
    show(many); // nothing selected: the position is kept
    EXPECT_EQ(bar->value(), 50);
    many.resize(20);
    show(many); // a shorter list: as far as it goes
    // Compared with the bar's own maximum and not with a number, because the range depends on the
    // row height of the platform's style.
    EXPECT_EQ(bar->value(), bar->maximum());
    window.hide();
}

TEST_F(StarTableWindowTest, PointLookup) {
    show({small(100, 104, 104), small(300, 304, 104), small(500, 504, 104)});
    struct Case {
        const char* name;
        double x, y, maxDistance;
        bool boxes;
        int row;
    };
    // The second star is the one probed: centre (304, 104), box 300 to 308 by 100 to 108. The
    // point (308, 108) is about 5.7 px from the centre, beyond the limit of 4, so only the box can
    // find it. The points (309, 104) and (304, 109) are 5 px away and one pixel past the box, so
    // neither rule applies. In the last case the point lies exactly on the first star's centre,
    // yet a distance of 0 finds nothing.
    const Case kCases[] = {
        {"in a box", 306, 102, 12, true, 1},
        {"last box pixel, centre beyond the distance", 308, 108, 4, true, 1},
        {"right edge is outside", 309, 104, 4, true, -1},
        {"bottom edge is outside", 304, 109, 4, true, -1},
        {"left and top edges are inside", 300, 100, 1, true, 1},
        {"distance alone", 308, 108, 4, false, -1},
        {"empty sky", 900, 900, 12, true, -1},
        {"zero distance without a box", 104, 104, 0, false, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(window.rowForImagePoint(c.x, c.y, c.maxDistance, c.boxes), c.row);
    }
}

TEST_F(StarTableWindowTest, ExportWritesTheShownRows) {
    std::vector<lve::Star> stars = {small(100, 104, 104), small(300, 304, 104), small(500, 504, 104)};
    auto rows = startable::build(stars, lve::CatalogMatchCache(), lve::Wcs(), nullptr);
    // Only rows 0 and 2 get a magnitude; row 1 stays without one to show where the sort puts it.
    rows[0].mag = 5.0;
    rows[2].mag = 7.0;
    show(stars, rows);
    const QString path = dir.filePath(QStringLiteral("stars.csv"));
    answer = path;

    // No star has been edited, so this filter leaves no rows. The export then has to stop with a
    // message before it asks for a file name.
    window.filterCombo()->setCurrentIndex(StarTableModel::Edited);
    EXPECT_EQ(window.countLabel()->text(), QStringLiteral("0 shown"));
    window.exportCsv();
    EXPECT_EQ(said, QStringList{QStringLiteral("Export: There is nothing to export.")});
    EXPECT_TRUE(asked.isEmpty());

    window.filterCombo()->setCurrentIndex(StarTableModel::AllStars);
    // Mag, clicked twice: descending, the row without a magnitude last.
    window.table()->horizontalHeader()->sectionClicked(StarTableModel::ColMag);
    // sectionClicked is the header's signal; calling it directly has the same effect on its
    // receivers as a mouse click. The first call sorts ascending, this one turns the order round.
    window.table()->horizontalHeader()->sectionClicked(StarTableModel::ColMag);
    EXPECT_EQ(window.table()->horizontalHeader()->sortIndicatorSection(), int(StarTableModel::ColMag));
    EXPECT_EQ(window.table()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // A click on "Sprite" keeps sort and indicator.
    window.table()->horizontalHeader()->sectionClicked(StarTableModel::ColSprite);
    EXPECT_EQ(window.table()->horizontalHeader()->sortIndicatorSection(), int(StarTableModel::ColMag));
    window.exportCsv();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.at(0), QStringLiteral("Export Star Table @ detected_stars.csv"));
    // Descending by magnitude gives 7.0, then 5.0, then the row without one: original rows 2, 0,
    // 1.
    const std::vector<startable::Row> expected = {rows[2], rows[0], rows[1]};
    // The expected text comes from the same formatter the program offers, so this checks which
    // rows are written, their order and the UTF-8 encoding, not the format itself.
    EXPECT_EQ(read(path), startable::toDelimitedText(expected).toUtf8());

    // A target that cannot be written: a warning, and what was there stays.
    said.clear();
    // A folder that bears the target's name cannot be opened as a file, and the inner folder keeps
    // it from being empty, so it cannot simply be removed to make room either.
    QDir(dir.path()).mkpath(QStringLiteral("taken/inner"));
    answer = dir.filePath(QStringLiteral("taken"));
    window.exportCsv();
    EXPECT_EQ(said, QStringList{QStringLiteral("Export: Could not write to that file.")});
    EXPECT_TRUE(QFileInfo(answer).isDir());
    EXPECT_EQ(read(path), startable::toDelimitedText(expected).toUtf8());
}

TEST_F(StarTableWindowTest, SpritePictures) {
    lve::Star s = small(100, 104, 104);
    s.spriteW = 2;
    s.spriteH = 1;
    s.spriteChannels = 3;
    // Two RGB pixels, (2, 1, 0) and a grey of 0.5. The brightest value is 2.0, above 1, so the
    // picture has to be scaled by the peak instead of being cut off at 1.
    s.spriteColour = {2.0f, 1.0f, 0.0f, 0.5f, 0.5f, 0.5f};
    s.spriteAlpha = {1.0f, 0.5f};
    lve::Star empty = small(300, 304, 104);
    // The box and the array sizes are valid here, but every colour value is zero; that also counts
    // as having no sprite data.
    empty.spriteColour.assign(81, 0.0f);
    show({s, empty});

    window.copySprite(0);
    // ARGB32 stores colours that are not multiplied by alpha, so the pixels can be compared
    // directly whatever format the clipboard returned.
    const QImage clip = QApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(clip.size(), QSize(2, 1));
    // Red is 2 / 2 = 1 and gives 255. Green is 1 / 2 = 0.5, and 0.5 to the power 0.4545 is about
    // 0.73, which gives 186.
    EXPECT_EQ(clip.pixel(0, 0), qRgba(255, int(std::lround(255 * std::pow(0.5, 0.45454544))), 0, 255));
    EXPECT_EQ(qAlpha(clip.pixel(1, 0)), 128);
    // The grey is 0.5 / 2 = 0.25, which the power raises to about 0.53 and so to 136. Multiplied
    // by the alpha of one half it would be 68.
    EXPECT_EQ(qRed(clip.pixel(1, 0)), int(std::lround(255 * std::pow(0.25, 0.45454544)))); // not multiplied

    window.copySprite(1);
    EXPECT_EQ(said.last(), QStringLiteral("Copy sprite: This star has no sprite data to copy."));
    window.saveSprite(1);
    EXPECT_EQ(said.last(), QStringLiteral("Save sprite: This star has no sprite data to save."));

    // Saved: the sprite, a 4-pixel grey band, the alpha as grey; the folder is remembered.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    answer = dir.filePath(QStringLiteral("a.png"));
    window.saveSprite(0);
    EXPECT_EQ(asked.last(),
              QStringLiteral("Save Sprite @ ") + QDir(pictures).filePath(QStringLiteral("sprite_1.png")));
    const QImage study(answer);
    // 2 sprite columns, 4 band columns and 2 alpha columns make 8. Columns 2 and 5 are the first
    // and last of the band, and 6 and 7 show the alphas 1.0 and 0.5 as 255 and 128.
    ASSERT_EQ(study.size(), QSize(8, 1));
    // Red and green match the clipboard picture, but the zero blue comes out as 16 here, not 0.
    EXPECT_EQ(study.pixel(0, 0), qRgb(255, int(std::lround(255 * std::pow(0.5, 0.45454544))), 16));
    EXPECT_EQ(study.pixel(2, 0), qRgb(96, 96, 96));
    EXPECT_EQ(study.pixel(5, 0), qRgb(96, 96, 96));
    EXPECT_EQ(study.pixel(6, 0), qRgb(255, 255, 255));
    EXPECT_EQ(study.pixel(7, 0), qRgb(128, 128, 128));
    // The first save started in the pictures folder; this one has to start in the folder that save
    // went to.
    window.saveSprite(0);
    EXPECT_EQ(asked.last(), QStringLiteral("Save Sprite @ ") + dir.filePath(QStringLiteral("sprite_1.png")));

    // A write that fails keeps what was there.
    said.clear();
    QDir(dir.path()).mkpath(QStringLiteral("taken.png/inner"));
    answer = dir.filePath(QStringLiteral("taken.png"));
    window.saveSprite(0);
    EXPECT_EQ(said, QStringList{QStringLiteral("Save sprite: Could not write the file.")});
    EXPECT_TRUE(QFileInfo(answer).isDir());
}

TEST_F(StarTableWindowTest, ContextMenu) {
    show({small(100, 104, 104)});
    window.resize(1000, 560);
    window.show();
    QSignalSpy locate(&window, &StarTableWindow::locateRequested);
    QStringList offered;
    // Takes the place of the menu's own event loop: it notes each entry, marking disabled ones,
    // and returns the first as if it had been chosen.
    window.setMenuRunner([&](QMenu& menu, const QPoint&) -> QAction* {
        for (QAction* a : menu.actions()) offered << a->text() + (a->isEnabled() ? "" : " (off)");
        return menu.actions().at(0);
    });
    // The rectangle is in the coordinates of the table's viewport, which is also what
    // showContextMenu is given.
    const QRect cell = window.table()->visualRect(window.model()->index(0, 3));
    window.showContextMenu(cell.center());
    EXPECT_EQ(offered, (QStringList{"Locate in image", "Copy sprite", "Save sprite as PNG..."}));
    ASSERT_EQ(locate.size(), 1);
    EXPECT_DOUBLE_EQ(locate.at(0).at(0).toDouble(), 104.0);
    window.showContextMenu(QPoint(5, 2000)); // below the rows: no menu
    EXPECT_EQ(locate.size(), 1);
    window.hide();
}

TEST_F(StarTableWindowTest, EraserControls) {
    // Opening: nothing to delete, clear, undo or redo.
    window.setErasures({});
    EXPECT_FALSE(window.deleteButton()->isEnabled());
    EXPECT_FALSE(window.clearButton()->isEnabled());
    EXPECT_FALSE(window.undoButton()->isEnabled());
    EXPECT_FALSE(window.redoButton()->isEnabled());
    EXPECT_TRUE(window.undoButton()->toolTip().isEmpty());
    EXPECT_TRUE(window.redoButton()->toolTip().isEmpty());

    struct Case {
        double radius;
        int percent;
        double feather;
    };
    // The feather is the given percentage of the radius, but at least 1.5 px: 30% of 3 is 0.9 and
    // becomes 1.5, while 50% of 20 is 10 and 30% of 10 is 3. The sprite view has to hold the same
    // value as the window.
    for (const Case& c : {Case{3, 30, 1.5}, Case{20, 50, 10}, Case{10, 30, 3}}) {
        SCOPED_TRACE(c.radius);
        window.radiusSpin()->setValue(c.radius);
        window.featherSpin()->setValue(c.percent);
        EXPECT_DOUBLE_EQ(window.prospectiveFeatherPx(), c.feather);
        EXPECT_DOUBLE_EQ(window.spriteView()->eraseFeather(), c.feather);
    }

    // Two Ctrl+wheel notches from 3 px: the view 4.6875, the box 4.7; nothing recorded.
    window.radiusSpin()->setValue(3);
    window.featherSpin()->setValue(30);
    show({small(100, 104, 104)});
    window.selectRow(0);
    StarSpriteView* view = window.spriteView();
    view->resize(240, 240);
    QSignalSpy changed(&window, &StarTableWindow::erasuresChanged);
    for (int i = 0; i < 2; ++i) {
        // An angle delta of 120 is one wheel notch. Each notch multiplies the radius by 1.25, so 3
        // becomes 3.75 and then 4.6875.
        QWheelEvent e(QPointF(120, 120), QPointF(120, 120), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &e);
    }
    EXPECT_DOUBLE_EQ(view->eraseRadius(), 4.6875);
    EXPECT_EQ(window.radiusSpin()->text(), QStringLiteral("4.7 px"));
    EXPECT_EQ(window.undoStack()->undoCount(), 0);
    EXPECT_EQ(changed.size(), 0);
    // The next erasure takes the box's radius, the chosen mode and the feather rule.
    window.modeCombo()->setCurrentIndex(2);
    // Emitting the view's signal stands in for a click on the sprite.
    emit view->eraseAt(104.24, 103.5);
    ASSERT_EQ(window.erasures().size(), 1u);
    // The radius comes from the box, rounded to 4.7, not from the view's 4.6875. 30% of 4.7 is
    // 1.41, so the feather is again the minimum of 1.5.
    EXPECT_DOUBLE_EQ(window.erasures()[0].radius, 4.7);
    EXPECT_DOUBLE_EQ(window.erasures()[0].feather, 1.5);
    EXPECT_EQ(window.erasures()[0].kind, 2);
    EXPECT_EQ(window.undoButton()->toolTip(), QStringLiteral("Undo erase companion"));
    EXPECT_EQ(window.erasureList()->item(0, 0)->text(), QStringLiteral("104.2, 103.5  r 4.7"));
    EXPECT_EQ(window.erasureList()->item(0, 1)->text(), QStringLiteral("Area blended into glow"));
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(StarTableWindowTest, EraserHistory) {
    QSignalSpy changed(&window, &StarTableWindow::erasuresChanged);
    // One more addition than the history holds: the oldest step is dropped, so its erasure can no
    // longer be undone.
    for (int i = 0; i < 101; ++i) window.addErasureAt(i, 0);
    EXPECT_EQ(window.undoStack()->undoCount(), 100);
    for (int i = 0; i < 100; ++i) window.undoStack()->undo();
    ASSERT_EQ(window.erasures().size(), 1u); // the first addition stays
    EXPECT_FALSE(window.undoButton()->isEnabled());
    EXPECT_EQ(window.redoButton()->toolTip(), QStringLiteral("Redo erase companion"));
    // A new erasure drops the redo side.
    window.addErasureAt(500, 0);
    EXPECT_FALSE(window.undoStack()->canRedo());

    // Two erasures are left: the first addition and the one at 500.
    const std::vector<lve::StarErasure> before = window.erasures();
    changed.clear();
    window.clearErasures();
    EXPECT_EQ(said.last(), QStringLiteral("Remove all 2 erasures?"));
    EXPECT_TRUE(window.erasures().empty());
    window.undoStack()->undo();
    ASSERT_EQ(window.erasures().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_DOUBLE_EQ(window.erasures()[i].x, before[i].x);
    // Clearing and undoing each send the signal once, and it carries the complete list, not just
    // the difference.
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed.last().at(0).value<std::vector<lve::StarErasure>>().size(), before.size());
    window.undoStack()->redo();
    EXPECT_TRUE(window.erasures().empty());

    // Declined confirmation, unchanged mode, out-of-range index: nothing recorded or sent.
    window.undoStack()->undo();
    // The undo above has brought both erasures back, so index 0 exists for the mode calls below.
    // The step count is taken after it.
    const int steps = window.undoStack()->undoCount();
    changed.clear();
    yes = false;
    window.clearErasures();
    window.setErasureMode(0, window.erasures()[0].kind);
    window.setErasureMode(7, 1);
    EXPECT_EQ(window.undoStack()->undoCount(), steps);
    EXPECT_EQ(changed.size(), 0);
    window.setErasureMode(0, 1);
    EXPECT_EQ(window.undoStack()->undoText(), QStringLiteral("change erasure mode"));

    // Delete the selected one; then adopting the document's list clears the history, emitting nothing.
    window.erasureList()->setCurrentCell(1, 0);
    EXPECT_TRUE(window.deleteButton()->isEnabled());
    window.deleteSelectedErasure();
    EXPECT_EQ(window.erasures().size(), 1u);
    changed.clear();
    window.setErasures({{1, 2, 3, 1.5, 0}});
    EXPECT_FALSE(window.undoStack()->canUndo());
    // The list came from outside; sending it back would report it as an edit by the user.
    EXPECT_EQ(changed.size(), 0);
}

TEST_F(StarTableWindowTest, SelectingAnErasureFindsItsStar) {
    show({small(100, 104, 104), small(300, 304, 104)});
    QSignalSpy locate(&window, &StarTableWindow::locateRequested);
    // The first erasure lies inside the second star's box, 300 to 308 by 100 to 108, though not on
    // its centre. The other is far from both stars.
    window.setErasures({{306, 102, 2, 1.5, 0}, {900, 900, 2, 1.5, 0}});
    window.erasureList()->setCurrentCell(0, 0);
    EXPECT_EQ(window.currentRow(), 1);
    ASSERT_EQ(locate.size(), 1);
    // In empty sky: only the preview moves.
    window.erasureList()->setCurrentCell(1, 0);
    // An erasure without a star keeps the earlier selection instead of clearing it, while the
    // locate request still goes to the erasure's own position.
    EXPECT_EQ(window.currentRow(), 1);
    ASSERT_EQ(locate.size(), 2);
    EXPECT_DOUBLE_EQ(locate.at(1).at(0).toDouble(), 900.0);
}

} // namespace
