// What a new user meets first: the window fits a laptop screen whatever sections are open, and a
// choice the program itself puts back leaves the work unchanged.
#include "Theme.h"
#include "panel_widgets.h"
#include "widgets/CollapsibleBox.h"
#include "window/MainWindow.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"
#include "window_test.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class NewUserTest : public lvtest::WindowDirTest {
protected:
    QString image() {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkBlue);
        const QString path = dir.filePath(QStringLiteral("sky.png"));
        EXPECT_TRUE(picture.save(path));
        return path;
    }
};

TEST_F(NewUserTest, TheWindowFitsA768PixelScreenWithEverySectionOpen) {
    MainWindow w;
    w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
    w.loadImageFromPath(image());
    w.show();
    QApplication::processEvents();
    const int startHeight = w.height();
    ASSERT_LE(startHeight, 768);
    for (int tab = 0; tab < w.tabs()->count(); ++tab) {
        SCOPED_TRACE(w.tabs()->tabText(tab).toStdString());
        w.tabs()->setCurrentIndex(tab);
        for (CollapsibleGroupBox* box : w.tabs()->widget(tab)->findChildren<CollapsibleGroupBox*>())
            box->setCollapsed(false);
        QApplication::processEvents();
        EXPECT_LE(w.minimumSizeHint().height(), 768);
        EXPECT_EQ(w.height(), startHeight) << "the window never grows on its own";
    }
}

TEST_F(NewUserTest, AChoiceThatTheProgramPutsBackLeavesTheWorkUnchanged) {
    struct Case {
        const char* name;
        int before; // the depth model shown before "Real Star depth" is chosen
        bool changed;
    };
    const Case cases[] = {{"from Scattered: nothing changed", 2, false},
                          {"from Flat: Scattered is a real change", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        int explained = 0, saveQuestions = 0;
        w.controls().informSeam() = [&](const QString&, const QString&) { ++explained; };
        w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
        w.documentPrompts().askSave = [&](QWidget*, const QString&, const QString&) {
            ++saveQuestions;
            return DocumentPrompts::Cancel;
        };
        w.loadImageFromPath(image());
        ASSERT_TRUE(w.imageLoaded());
        ASSERT_FALSE(w.document().wcs.valid);
        lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->setCurrentIndex(c.before);
        w.document().documentDirty = false;

        lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")
            ->setCurrentIndex(3); // "Real Star depth" without a plate solution
        EXPECT_EQ(explained, 1);
        EXPECT_EQ(lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->currentIndex(), 2);
        EXPECT_EQ(w.document().params.starDepthModel, 2);
        EXPECT_EQ(w.document().documentDirty, c.changed);
        // New asks about saving only when something really changed.
        EXPECT_EQ(w.maybeSaveChanges(), !c.changed);
        EXPECT_EQ(saveQuestions, c.changed ? 1 : 0);
    }
}

} // namespace

namespace {

// Pixels in the left 28 px (the indicator column) of action's row that differ from the row's own
// background at its right end.
int indicatorInk(QMenu* menu, QAction* action) {
    const QImage image = menu->grab().toImage();
    const QRect row = menu->actionGeometry(action);
    const QRgb background = image.pixel(row.right() - 3, row.center().y());
    int ink = 0;
    for (int y = row.top() + 2; y < row.bottom() - 1; ++y)
        for (int x = row.left() + 2; x < row.left() + 28; ++x)
            if (image.pixel(x, y) != background) ++ink;
    return ink;
}

TEST_F(NewUserTest, TheViewMenuShowsTheCurrentView) {
    struct Case {
        const char* name;
        ThemeManager::Mode mode;
    };
    const Case cases[] = {{"light", ThemeManager::Mode::Light}, {"dark", ThemeManager::Mode::Dark}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThemeManager::instance()->setModeTransient(c.mode);
        MainWindow w;
        w.show();
        lvtest::found<QMenu>(w, "viewMenu")->popup(QPoint(10, 10));
        QApplication::processEvents();
        QAction* current = w.outputAction(2);
        QAction* other = w.outputAction(0);
        ASSERT_TRUE(current->isChecked());
        const int currentInk = indicatorInk(lvtest::found<QMenu>(w, "viewMenu"), current);
        const int otherInk = indicatorInk(lvtest::found<QMenu>(w, "viewMenu"), other);
        EXPECT_GT(currentInk, otherInk + 10);
        // The play entries, whose icons the toolbar sets, show an empty check box as the star overlay's
        // does, not the toolbar's icon in its place.
        const int overlayInk =
            indicatorInk(lvtest::found<QMenu>(w, "viewMenu"), lvtest::found<QAction>(w, "starOverlayAction"));
        for (QAction* play :
             {lvtest::found<QAction>(w, "playWiggleAction"), lvtest::found<QAction>(w, "playFlybyAction")}) {
            SCOPED_TRACE(play->text().toStdString());
            ASSERT_FALSE(play->isChecked());
            EXPECT_NEAR(indicatorInk(lvtest::found<QMenu>(w, "viewMenu"), play), overlayInk, 10);
        }
        lvtest::found<QMenu>(w, "viewMenu")->hide();
    }
    ThemeManager::instance()->setModeTransient(ThemeManager::Mode::Light);
}

} // namespace

namespace {

TEST_F(NewUserTest, TheObjectHintIsShownWhole) {
    MainWindow w;
    w.resize(1100, 720);
    w.show();
    w.tabs()->setCurrentIndex(2); // Shaping
    if (auto* box =
            qobject_cast<CollapsibleGroupBox*>(lvtest::found<QGroupBox>(w.shapingTab(), "Structure depth")))
        box->setCollapsed(false);
    // Every other section of the tab open as well, so the page is as tall as it gets.
    for (CollapsibleGroupBox* box : w.tabs()->widget(2)->findChildren<CollapsibleGroupBox*>())
        box->setCollapsed(false);
    w.matchObjectDistance(); // with the Object field empty: the hint
    QApplication::processEvents();
    QLabel* hint = lvtest::found<QLabel>(w.shapingTab(), "objectStatusLabel");
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->text().startsWith(QStringLiteral("Type an object name")));
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << "the hint is not clipped";
}

} // namespace

namespace {

QToolButton* toolbarButton(MainWindow& w, const QString& tooltip) {
    for (QToolButton* b : w.toolbarCommands().strip->findChildren<QToolButton*>())
        if (b->toolTip().startsWith(tooltip)) return b;
    return nullptr;
}

// The mean grey-level distance between two grabs of the same button.
double meanDistance(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 0.0;
    double sum = 0.0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return sum / (double(a.width()) * a.height());
}

// How far the icon stands out of the button: the mean grey-level distance of the icon's pixels from
// the button's background on the same row (taken just inside the frame, where no icon reaches).
double iconContrast(QToolButton* button) {
    const QImage image = button->grab().toImage();
    const int inset = (image.width() - button->iconSize().width()) / 2;
    double sum = 0.0;
    int count = 0;
    for (int y = inset; y < image.height() - inset; ++y) {
        const int background = qGray(image.pixel(2, y));
        for (int x = inset; x < image.width() - inset; ++x) {
            const int d = std::abs(qGray(image.pixel(x, y)) - background);
            if (d > 8) {
                sum += d;
                ++count;
            }
        }
    }
    return count ? sum / count : 0.0;
}

TEST_F(NewUserTest, TheToolbarShowsTheCurrentViewAndWhatIsDisabled) {
    struct Case {
        const char* name;
        ThemeManager::Mode mode;
    };
    const Case cases[] = {{"light", ThemeManager::Mode::Light}, {"dark", ThemeManager::Mode::Dark}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThemeManager::instance()->setModeTransient(c.mode);
        MainWindow w;
        w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
        w.show();
        QApplication::processEvents();

        // Without an image there is no project to save; with one there is.
        QToolButton* saveProject = toolbarButton(w, QStringLiteral("Save project"));
        ASSERT_NE(saveProject, nullptr);
        ASSERT_FALSE(saveProject->isEnabled());
        const double disabledContrast = iconContrast(saveProject);
        w.loadImageFromPath(image());
        QApplication::processEvents();
        ASSERT_TRUE(saveProject->isEnabled());
        const double enabledContrast = iconContrast(saveProject);
        EXPECT_LT(disabledContrast, 0.6 * enabledContrast)
            << "a disabled button's icon sinks into the button (" << disabledContrast << " against "
            << enabledContrast << ")";

        // The current view's button is drawn pressed, not as the others are: the same button, with the
        // same icon, grabbed while its view is current and while another one is.
        QToolButton* anaglyph = toolbarButton(w, QStringLiteral("Anaglyph (red/cyan)"));
        ASSERT_NE(anaglyph, nullptr);
        ASSERT_TRUE(anaglyph->isChecked());
        const QImage current = anaglyph->grab().toImage();
        w.outputAction(3)->trigger();
        QApplication::processEvents();
        ASSERT_FALSE(anaglyph->isChecked());
        const QImage other = anaglyph->grab().toImage();
        EXPECT_GT(meanDistance(current, other), 6.0);
    }
    ThemeManager::instance()->setModeTransient(ThemeManager::Mode::Light);
}

TEST_F(NewUserTest, TheObjectFieldShowsItsHintWhole) {
    MainWindow w; // at its own start size
    w.show();
    w.tabs()->setCurrentIndex(2); // Shaping
    if (auto* box =
            qobject_cast<CollapsibleGroupBox*>(lvtest::found<QGroupBox>(w.shapingTab(), "Structure depth")))
        box->setCollapsed(false);
    QApplication::processEvents();
    QLineEdit* field = lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->text().isEmpty());
    // What a line edit has for its text: the frame's contents less its 2-px text margin each side.
    QStyleOptionFrame option;
    option.initFrom(field);
    option.rect = field->rect();
    option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
    const QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
    const QMargins margins = field->textMargins();
    const int room = contents.width() - margins.left() - margins.right() - 4;
    EXPECT_GE(room, field->fontMetrics().horizontalAdvance(field->placeholderText()));
}

} // namespace
