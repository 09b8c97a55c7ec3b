// Themed tool buttons: geometry of buttons and menu arrows, dark-theme recolouring of icons, and
// re-theming of recorded buttons and their actions.
#include "ToolbarStyle.h"

#include "Theme.h"

#include "TempSettings.h"

#include <QAction>
#include <QHBoxLayout>
#include <QImage>
#include <QMenu>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A square of one colour filling the whole view box.
QByteArray solidSquare(const char* colour) {
    // The colour is inserted exactly as given, upper or lower case included, because the
    // recolouring looks at the text and not at the parsed value.
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><rect x=\"0\" y=\"0\" "
                      "width=\"10\" height=\"10\" fill=\"") +
           colour + "\"/></svg>";
}

// Works in the image's own pixels, so the result does not depend on the size the pixmap was asked
// for. The value includes alpha.
QRgb centre(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage();
    return image.pixel(image.width() / 2, image.height() / 2);
}

// QColor::rgb() always gives full alpha, so comparing it with centre() also requires the drawn
// pixel to be opaque.
QRgb rgb(const char* name) {
    return QColor(QLatin1String(name)).rgb();
}

// The window is the parent of the buttons and so owns them; the records only refer to them.
// makeButton and makeMenuArrow append a record, and applyTheme later walks the records to draw
// icons and set styles.
class ToolbarStyleTest : public ::testing::Test {
protected:
    // A QWidget may only be created once the application exists, which is why the window is a
    // pointer filled here and not a plain member. The theme mode is not reset, so a test that
    // depends on it sets it first.
    void SetUp() override {
        lvtest::ensureApp();
        window = std::make_unique<QWidget>();
    }

    lvtest::TempSettings settings;
    std::unique_ptr<QWidget> window;
    ToolbarStyle::ButtonRecords records;
};

TEST_F(ToolbarStyleTest, ButtonGeometryAndRecord) {
    static const char kSvg[] = "<svg/>";
    QToolButton* button =
        ToolbarStyle::makeButton(window.get(), kSvg, 34, QStringLiteral("Open image..."), true, records);
    EXPECT_EQ(button->parentWidget(), window.get());
    EXPECT_EQ(button->size(), QSize(34, 34));
    // Equal minimum and maximum sizes fix the button, so a layout can neither stretch nor shrink
    // it.
    EXPECT_EQ(button->minimumSize(), QSize(34, 34));
    EXPECT_EQ(button->maximumSize(), QSize(34, 34));
    // In a 34 pixel button the 28 pixel icon leaves 3 pixels on each side.
    EXPECT_EQ(button->iconSize(), QSize(28, 28));
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_TRUE(button->isCheckable());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Open image..."));
    EXPECT_TRUE(button->icon().isNull()); // drawn by applyTheme, not here

    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].button, button);
    EXPECT_EQ(records[0].svg, kSvg);
    EXPECT_EQ(records[0].iconSize, 28);
    EXPECT_TRUE(records[0].action.isNull());
}

TEST_F(ToolbarStyleTest, ButtonTakesOverItsActionButKeepsItsTooltip) {
    // The action lives on the stack although it has a parent. It is destroyed before the window
    // and takes itself out of the parent's child list, so it is not deleted twice.
    QAction action(QStringLiteral("Depth map"), window.get());
    action.setCheckable(true);
    // Differs from the button's text on purpose: setting a default action copies the action's
    // tooltip to the button, so the button's own has to be set after that.
    action.setToolTip(QStringLiteral("action tip"));
    QToolButton* button = ToolbarStyle::makeButton(window.get(), "<svg/>", 34, QStringLiteral("Depth map"),
                                                   false, records, &action);
    EXPECT_EQ(button->defaultAction(), &action);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Depth map"));
    EXPECT_EQ(records[0].action, &action);
    // The button was made with checkable false, but a click triggers its default action, and that
    // action toggles.
    button->click();
    EXPECT_TRUE(action.isChecked());
}

TEST_F(ToolbarStyleTest, MenuArrowGeometry) {
    QToolButton* arrow =
        ToolbarStyle::makeMenuArrow(window.get(), 34, QStringLiteral("Choose"), records, nullptr);
    EXPECT_EQ(arrow->size(), QSize(20, 34));
    EXPECT_EQ(arrow->iconSize(), QSize(12, 12));
    EXPECT_EQ(arrow->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(arrow->toolTip(), QStringLiteral("Choose"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].iconSize, 12);
    EXPECT_TRUE(records[0].action.isNull());
    arrow->click(); // a null menu: nothing happens (and nothing blocks)
}

TEST_F(ToolbarStyleTest, MenuArrowOutlivingItsMenuIgnoresClicks) {
    auto* menu = new QMenu(window.get());
    QToolButton* arrow = ToolbarStyle::makeMenuArrow(window.get(), 26, QString(), records, menu);
    // The arrow is still alive and connected at this point, so its click handler has to notice
    // that the menu is gone instead of using the old pointer.
    delete menu;
    arrow->click();
    // There is no value to compare; getting past the click is the whole test.
    SUCCEED();
}

TEST_F(ToolbarStyleTest, MenuArrowIconIsADownTriangleThatLightensInTheDark) {
    // applyTheme reads the current mode, so the mode has to be set before it runs.
    ThemeManager::instance()->setModeTransient(ThemeManager::Mode::Dark);
    ToolbarStyle::makeMenuArrow(window.get(), 34, QString(), records, nullptr);
    ToolbarStyle::applyTheme(records);
    // Enlarging without smoothing keeps the colours unmixed. One icon pixel becomes about 6.7
    // pixels, so the points (40, 35) and (40, 75) fall in column 6, rows 5 and 11, of the 12 pixel
    // icon.
    const QImage image = records[0].button->icon().pixmap(QSize(12, 12)).toImage().scaled(80, 80);
    // Going through QColor drops the alpha, so unlike centre() this compares the colour alone.
    EXPECT_EQ(QColor(image.pixel(40, 35)).rgb(), rgb("#c9ccd2")); // inside the triangle
    EXPECT_EQ(qAlpha(image.pixel(40, 75)), 0);                    // below its tip
}

TEST_F(ToolbarStyleTest, PairHoldsButtonThenArrowWithoutGaps) {
    QToolButton* button = ToolbarStyle::makeButton(window.get(), "<svg/>", 34, QString(), true, records);
    QToolButton* arrow = ToolbarStyle::makeMenuArrow(window.get(), 34, QString(), records, nullptr);
    // Both buttons were made as children of the window. Adding them to the pair's layout moves
    // them under the pair, which owns them from then on.
    QWidget* pair = ToolbarStyle::pairWithArrow(window.get(), button, arrow);
    auto* layout = qobject_cast<QHBoxLayout*>(pair->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->spacing(), 0);
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    ASSERT_EQ(layout->count(), 2);
    EXPECT_EQ(layout->itemAt(0)->widget(), button);
    EXPECT_EQ(layout->itemAt(1)->widget(), arrow);
    EXPECT_EQ(button->parentWidget(), pair);
}

// Only the exact light-theme outline texts change in the dark theme; all other colours, and other
// spellings of the same colours, are drawn as written.
TEST_F(ToolbarStyleTest, DarkRecolouring) {
    // The colour text written into the SVG, followed by the colour expected in the light and in
    // the dark theme.
    struct Case {
        const char* name;
        const char* drawn;
        const char* light;
        const char* dark;
    };
    // The first two rows ask for the same colour and differ only in letter case, yet only the
    // first turns into #c9ccd2. The light column is the drawn colour in each row, as rgb() reads
    // both spellings alike.
    const Case cases[] = {
        {"outline", "#1F2937", "#1f2937", "#c9ccd2"},
        {"outline in lower case stays", "#1f2937", "#1f2937", "#1f2937"},
        {"grey outline", "#303030", "#303030", "#c9ccd2"},
        {"dark detail", "#0B1622", "#0b1622", "#ffffff"},
        {"brown", "#5A2D0C", "#5a2d0c", "#d9a877"},
        {"violet", "#534AB7", "#534ab7", "#8981e6"},
        {"pale violet", "#7F77DD", "#7f77dd", "#a7a0f0"},
        {"teal stays", "#5DCAA5", "#5dcaa5", "#5dcaa5"},
        {"amber stays", "#EF9F27", "#ef9f27", "#ef9f27"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(centre(ToolbarStyle::svgPixmap(solidSquare(c.drawn), 24, false)), rgb(c.light));
        EXPECT_EQ(centre(ToolbarStyle::svgPixmap(solidSquare(c.drawn), 24, true)), rgb(c.dark));
    }
}

TEST_F(ToolbarStyleTest, PixmapSizeAndUnreadableSvg) {
    const QPixmap ok = ToolbarStyle::svgPixmap(solidSquare("#5DCAA5"), 28, false);
    EXPECT_EQ(ok.size(), QSize(28, 28));
    // Text that is no SVG still gives a pixmap of the requested size, fully transparent, so a
    // button's icon keeps its dimensions.
    const QPixmap bad = ToolbarStyle::svgPixmap(QByteArray("not an svg"), 20, true);
    // Fatal on a mismatch, because the loop below would pass without checking anything if the
    // image were empty.
    ASSERT_EQ(bad.size(), QSize(20, 20));
    const QImage image = bad.toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ASSERT_EQ(qAlpha(image.pixel(x, y)), 0);
}

TEST_F(ToolbarStyleTest, ApplyThemeFollowsTheModeAndUpdatesActions) {
    static const char kOutline[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
                                   "<rect width=\"10\" height=\"10\" fill=\"#1F2937\"/></svg>";
    QAction action(QStringLiteral("Save project"), window.get());
    QToolButton* withAction = ToolbarStyle::makeButton(
        window.get(), kOutline, 34, QStringLiteral("Save project"), false, records, &action);
    QToolButton* plain = ToolbarStyle::makeButton(window.get(), kOutline, 26, QString(), false, records);

    struct Case {
        const char* name;
        ThemeManager::Mode mode;
        const char* colour;
        QString style;
    };
    // Dark comes first and light second. The light colour can only return if each run starts from
    // the recorded SVG text and not from the icon drawn before.
    const Case cases[] = {
        {"dark", ThemeManager::Mode::Dark, "#c9ccd2", ToolbarStyle::darkStyle()},
        {"light", ThemeManager::Mode::Light, "#1f2937", ToolbarStyle::lightStyle()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThemeManager::instance()->setModeTransient(c.mode);
        ToolbarStyle::applyTheme(records);
        for (QToolButton* b : {withAction, plain}) {
            // The two buttons differ in size, so each is asked for a pixmap at its own icon size.
            EXPECT_EQ(centre(b->icon().pixmap(b->iconSize())), rgb(c.colour));
            EXPECT_EQ(b->styleSheet(), c.style);
        }
        // The action must carry the same picture as its button, so that other places showing the
        // action follow the theme too. QIcon has no equality operator, so the drawn images are
        // compared.
        EXPECT_EQ(action.icon().pixmap(QSize(28, 28)).toImage(),
                  withAction->icon().pixmap(QSize(28, 28)).toImage());
    }
}

TEST_F(ToolbarStyleTest, ApplyThemeSkipsButtonsThatAreGone) {
    ToolbarStyle::ButtonRecords empty;
    // An empty list is valid input.
    ToolbarStyle::applyTheme(empty);
    QToolButton* doomed = ToolbarStyle::makeButton(window.get(), "<svg/>", 34, QString(), false, records);
    QToolButton* kept = ToolbarStyle::makeButton(window.get(), "<svg/>", 34, QString(), false, records);
    // The record stays in the list after its button is deleted. It comes before the record of the
    // kept button, so applyTheme has to pass over it and carry on.
    delete doomed;
    ToolbarStyle::applyTheme(records);
    EXPECT_FALSE(kept->styleSheet().isEmpty());
}

TEST_F(ToolbarStyleTest, StylesAreRaisedButtonsInFourRules) {
    for (const QString& style : {ToolbarStyle::lightStyle(), ToolbarStyle::darkStyle()}) {
        EXPECT_TRUE(style.startsWith(QStringLiteral("QToolButton {  background: qlineargradient(")));
        // Each rule ends in a space and a brace, so four matches mean four rules. They follow each
        // other without a separator, which the checks below rely on.
        EXPECT_EQ(style.count(QStringLiteral(" }")), 4);
        EXPECT_TRUE(style.contains(QStringLiteral(" }QToolButton:pressed, QToolButton:checked {  ")));
        EXPECT_TRUE(style.contains(QStringLiteral(" }QToolButton:hover {  ")));
        EXPECT_TRUE(style.contains(QStringLiteral(" }QToolButton:disabled {  ")));
    }
    EXPECT_TRUE(
        ToolbarStyle::darkStyle().endsWith(QStringLiteral("border: 2px solid #26282c; color: #6a6f75; }")));
    EXPECT_TRUE(ToolbarStyle::lightStyle().contains(QStringLiteral("border-radius: 3px; padding: 2px; }")));
}

TEST_F(ToolbarStyleTest, SharedIconsAreThereAndFollowTheColourConvention) {
    const char* ids[] = {"openImage",    "saveView",      "loadProject",   "saveProject",  "parallaxExport",
                         "flybyExport",  "vr180",         "flybyPlay",     "flybyEdit",    "fly:play",
                         "fly:playHere", "fly:pause",     "fly:stop",      "load3dFlight", "clear3dFlight",
                         "blendStars",   "flybyPathLoad", "flybyPathSave", "undo",         "redo"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        const char* svg = ToolbarStyle::iconSvg(QLatin1String(id));
        // Fatal, because the checks after it read the text through this pointer.
        ASSERT_NE(svg, nullptr);
        EXPECT_TRUE(QByteArray(svg).contains("viewBox=\"0 0 80 80\""));
        // Every icon has something that turns lighter in the dark theme.
        EXPECT_NE(ToolbarStyle::svgPixmap(svg, 40, false).toImage(),
                  ToolbarStyle::svgPixmap(svg, 40, true).toImage());
        // Both sides are plain char pointers, so this compares addresses: a repeated request has
        // to return the same storage, not an equal copy.
        EXPECT_EQ(ToolbarStyle::iconSvg(QLatin1String(id)), svg); // same text every time
    }
    // An unknown id gives an empty string and not null, so a caller may pass the result on without
    // a null check. An id that looks like a path is treated in the same way.
    EXPECT_STREQ(ToolbarStyle::iconSvg(QStringLiteral("no such icon")), "");
    EXPECT_STREQ(ToolbarStyle::iconSvg(QStringLiteral("../app")), "");
}

} // namespace
