// The "Object:" field of the structure-depth group as the user works it: "Match object distance" on an
// empty field names the object of a solved image first, a name edited by hand lets go of the object the
// distance chart shows, and the status line repeats a typed name as it was typed, never as markup.
#include "AppSettings.h"
#include "astro/AstroController.h"
#include "startools/SddWindow.h"
#include "startools/StarToolsController.h"
#include "window/MainWindow.h"
#include "window/panels/ShapingPanel.h"
#include "window_test.h"

#include "lv_wcs.h"
#include "panel_widgets.h"

#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kHint = QStringLiteral("Type an object name (or plate-solve the image to auto-fill it).");

class ObjectFieldTest : public lvtest::WindowDirTest {
protected:
    void SetUp() override {
        WindowDirTest::SetUp();
        if (HasFatalFailure()) return;
        // A name no table knows must not reach the internet: the online service is a closed port.
        appcfg::setSimbadTapUrl(QStringLiteral("http://127.0.0.1:9/sync"));
    }
    // Opens a 600 x 400 picture and checks the "Structure depth" group, whose controls wait for both.
    void openPicture(MainWindow& w) {
        QImage image(600, 400, QImage::Format_RGB32);
        image.fill(qRgb(20, 20, 30));
        const QString path = dir.filePath(QStringLiteral("picture.png"));
        ASSERT_TRUE(image.save(path));
        w.loadImageFromPath(path);
        ASSERT_TRUE(w.imageLoaded());
        lvtest::found<QGroupBox>(w.shapingTab(), "Structure depth")->setChecked(true);
    }
    static QPushButton* matchButton(MainWindow& w) {
        for (QPushButton* b : w.shapingTab()->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Match object distance")) return b;
        return nullptr;
    }
};

TEST_F(ObjectFieldTest, MatchOnAnEmptyFieldNamesTheSolvedObjectFirst) {
    struct Case {
        const char* name;
        bool solved;
        const char* field;  // the field afterwards
        const char* status; // the status line afterwards
    } const kCases[] = {
        {"solved on the Orion Nebula", true, "Great Orion Nebula",
         "Great Orion Nebula: 1.3 kly -> depth 0.26 (distance scale)"},
        {"not solved", false, "", "Type an object name (or plate-solve the image to auto-fill it)."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        openPicture(w);
        if (HasFatalFailure()) return;
        if (c.solved) {
            lve::Wcs solution;
            ASSERT_TRUE(lve::makeSyntheticWcs(83.82, -5.39, 2.0, 0.0, 600, 400, solution));
            w.astro().installSolution(solution);
        }
        QPushButton* match = matchButton(w);
        ASSERT_NE(match, nullptr);
        const int depthBefore = lvtest::found<QSlider>(w.shapingTab(), "anchorDepthSlider")->value();
        QTest::mouseClick(match, Qt::LeftButton);
        EXPECT_EQ(lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit")->text(),
                  QString::fromLatin1(c.field));
        EXPECT_EQ(lvtest::found<QLabel>(w.shapingTab(), "objectStatusLabel")->text(),
                  QString::fromLatin1(c.status));
        // 412 pc on the distance scale: (log10(412) - 1) / log10(2e6) = 0.2563 -> 26.
        EXPECT_EQ(lvtest::found<QSlider>(w.shapingTab(), "anchorDepthSlider")->value(),
                  c.solved ? 26 : depthBefore);
    }
}

TEST_F(ObjectFieldTest, EditingTheNameLetsGoOfTheChartsObject) {
    MainWindow w;
    openPicture(w);
    if (HasFatalFailure()) return;
    QLineEdit* field = lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit");
    QTest::keyClicks(field, QStringLiteral("M31"));
    // The chart looks up an object of its own.
    w.openSddWindow();
    ASSERT_NE(w.starTools().sddWindow(), nullptr);
    QLineEdit* chartField = w.starTools().sddWindow()->objectNameEdit();
    QTest::keyClick(chartField, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(chartField, QStringLiteral("M42"));
    QTest::keyClick(chartField, Qt::Key_Return);
    ASSERT_EQ(w.starTools().chartObjectName(), QStringLiteral("Great Orion Nebula"));
    ASSERT_GT(w.starTools().chartObjectDistancePc(), 0.0);

    // Matching the field's name leaves the chart's object alone and draws the chart again.
    int feeds = w.starTools().sddFeeds();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(lvtest::found<QLabel>(w.shapingTab(), "objectStatusLabel")
                    ->text()
                    .startsWith(QStringLiteral("Andromeda Galaxy: ")))
        << lvtest::found<QLabel>(w.shapingTab(), "objectStatusLabel")->text().toStdString();
    EXPECT_EQ(w.starTools().chartObjectName(), QStringLiteral("Great Orion Nebula"));
    EXPECT_GT(w.starTools().sddFeeds(), feeds);

    // One key in the field: the chart forgets its object and is drawn again.
    feeds = w.starTools().sddFeeds();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_TRUE(w.starTools().chartObjectName().isEmpty());
    EXPECT_EQ(w.starTools().chartObjectDistancePc(), 0.0);
    EXPECT_GT(w.starTools().sddFeeds(), feeds);
}

// The chart's lookup box names what the chart shows: the Pleiades looked up from the name the
// Object field gave it, then the field edited: the chart drops the Pleiades and the box lets go of
// "M45" and of what the lookup said, whichever way the field is edited.
TEST_F(ObjectFieldTest, TheChartsLookupBoxFollowsWhatTheChartShows) {
    struct Edit {
        const char* name;
        std::function<void(QLineEdit*)> apply;
    };
    const Edit kEdits[] = {
        {"a key removed", [](QLineEdit* f) { QTest::keyClick(f, Qt::Key_Backspace); }},
        {"another name typed over it",
         [](QLineEdit* f) {
             QTest::keyClick(f, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(f, QStringLiteral("M42"));
         }},
    };
    for (const Edit& edit : kEdits) {
        SCOPED_TRACE(edit.name);
        MainWindow w;
        openPicture(w);
        if (HasFatalFailure()) return;
        QLineEdit* field = lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit");
        QTest::keyClicks(field, QStringLiteral("M45"));
        w.openSddWindow();
        SddWindow* chart = w.starTools().sddWindow();
        ASSERT_NE(chart, nullptr);
        QLineEdit* box = chart->objectNameEdit();
        ASSERT_EQ(box->text(), QStringLiteral("M45")) << "taken from the Object field";
        const QString tooltip = box->toolTip();
        QPushButton* show = nullptr;
        for (QPushButton* b : chart->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Show object")) show = b;
        ASSERT_NE(show, nullptr);
        QTest::mouseClick(show, Qt::LeftButton);
        ASSERT_EQ(w.starTools().chartObjectName(), QStringLiteral("Pleiades"));
        ASSERT_NE(box->toolTip(), tooltip) << "the lookup's answer";

        field->setFocus();
        edit.apply(field);
        EXPECT_TRUE(w.starTools().chartObjectName().isEmpty()) << "the chart drops its line";
        EXPECT_EQ(box->text().toStdString(), "") << "and the box the name";
        EXPECT_EQ(box->toolTip().toStdString(), tooltip.toStdString()) << "and what the lookup said";
        EXPECT_TRUE(box->styleSheet().isEmpty());
    }
}

TEST_F(ObjectFieldTest, ATypedNameIsShownAsTyped) {
    MainWindow w;
    openPicture(w);
    if (HasFatalFailure()) return;
    const QString typed = QStringLiteral("<b>Qzx</b> <i>9</i>");
    QLineEdit* field = lvtest::found<QLineEdit>(w.shapingTab(), "objectNameEdit");
    QTest::keyClicks(field, typed);
    QTest::keyClick(field, Qt::Key_Return);
    QLabel* status = lvtest::found<QLabel>(w.shapingTab(), "objectStatusLabel");
    const QString expected = QStringLiteral("No catalogued distance for \"%1\".").arg(typed);
    ASSERT_EQ(status->text(), expected);

    // Laid out exactly as a plain-text label with the same text and style: markup would drop the
    // tags and set the name in bold and italics.
    QLabel plain(status->parentWidget());
    plain.setTextFormat(Qt::PlainText);
    plain.setWordWrap(true);
    plain.setStyleSheet(status->styleSheet());
    plain.setText(expected);
    EXPECT_EQ(status->sizeHint(), plain.sizeHint());
    EXPECT_EQ(status->heightForWidth(120), plain.heightForWidth(120));
}

} // namespace
