// Every dialog and tool window of the program fits a 1366 x 768 screen: shown as the program shows it
// (with its largest content: every section unfolded, a large picture), its frame lies inside the
// screen's available area. The screen is the offscreen platform's, configured to that size before
// the application starts. Also the status line: a long message stops short of the indicators.
#include "startools/StarPairController.h"
#include "window/MainWindow.h"

#include "AppSettings.h"
#include "astro/ManualSolveWindow.h"
#include "astro/NamePrompt.h"
#include "astro/SolveDialog.h"
#include "depthedit/DepthEditorWindow.h"
#include "depthedit/DepthRulerDialog.h"
#include "documents/PresetBundleDialog.h"
#include "export/ExportDialog.h"
#include "export/VideoProgressWindow.h"
#include "flybyedit/FlybyEditor.h"
#include "flybyedit/SccDialog.h"
#include "flybyedit/ScriptEditor.h"
#include "prefs/AboutDialog.h"
#include "prefs/PreferencesDialog.h"
#include "startools/LoadStarlessStarsDialog.h"
#include "startools/SddWindow.h"
#include "startools/StarTableWindow.h"
#include "updates/StarPackDialog.h"
#include "updates/UpdateDialogs.h"
#include "widgets/CollapsibleBox.h"
#include "window/FrameCacheDialog.h"
#include "window/StatusLine.h"
#include "window/panels/ShapingPanel.h"
#include "window_test.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kScreenWidth = 1366;
constexpr int kScreenHeight = 768;

const QString kScreenConfigPath = QDir::temp().filePath(
    QStringLiteral("lv_screen_1366x768_%1.json").arg(QCoreApplication::applicationPid()));

// Before the application exists: the offscreen platform with one 1366 x 768 screen.
const bool kScreenConfigured = [] {
    const QString& path = kScreenConfigPath;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toLocal8Bit());
    return true;
}();

// One file per test process (listing the tests makes one too) would pile up in the temporary folder.
const struct RemoveScreenConfigAtExit {
    ~RemoveScreenConfigAtExit() { QFile::remove(kScreenConfigPath); }
} kRemoveScreenConfigAtExit;

class ScreenFitTest : public lvtest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(kScreenConfigured);
        const QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(screen->geometry().size(), QSize(kScreenWidth, kScreenHeight)) << "the test's screen";
    }

    // Shows window as the program does, lets it settle and checks its frame against the screen.
    static void expectFits(QWidget* window, const std::function<void()>& afterShow = {}) {
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        if (afterShow) afterShow();
        QTest::qWait(50); // resizes queued by the window itself
        const QRect area = window->screen()->availableGeometry();
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(area.contains(frame))
            << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
            << " on " << area.width() << "x" << area.height();
        window->hide();
    }

    static void unfoldAll(QWidget* window) {
        for (CollapsibleGroupBox* box : window->findChildren<CollapsibleGroupBox*>())
            box->setCollapsed(false);
    }

    // Nothing in the window is drawn smaller than it needs: the window is as tall as its layout needs
    // at its width, no box, button or field is lower than its smallest size, no wrapped text is cut,
    // and the frame lies on the screen.
    static void expectRoomForWhatItShows(QWidget* window) {
        QTest::qWait(50); // layout requests and resizes queued by the change
        QLayout* layout = window->layout();
        ASSERT_NE(layout, nullptr);
        const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(window->width())
                                                       : layout->totalMinimumSize().height();
        EXPECT_GE(window->height(), needed) << window->width() << " wide";
        for (QWidget* child : window->findChildren<QWidget*>()) {
            // A spin box's or combo box's own field is sized by its box.
            if (!child->isVisible() || child->isWindow() ||
                qobject_cast<QAbstractSpinBox*>(child->parentWidget()) ||
                qobject_cast<QComboBox*>(child->parentWidget()))
                continue;
            auto* label = qobject_cast<QLabel*>(child);
            if (label && label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << "text cut: " << label->text().left(60).toStdString();
                continue;
            }
            if (qobject_cast<QComboBox*>(child) || qobject_cast<QAbstractSpinBox*>(child) ||
                qobject_cast<QAbstractButton*>(child) || qobject_cast<QLineEdit*>(child)) {
                // A control made smaller on purpose (the sections' fold chevron) is left alone.
                if (child->maximumHeight() < child->minimumSizeHint().height()) continue;
                EXPECT_GE(child->height(), child->minimumSizeHint().height())
                    << child->metaObject()->className() << " squashed";
            }
        }
        const QRect area = window->screen()->availableGeometry();
        EXPECT_TRUE(area.contains(window->frameGeometry()))
            << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    }
};

TEST_F(ScreenFitTest, EveryDialogAndToolWindowFitsA1366By768Screen) {
    MainWindow w; // installs the fitting, as at start-up
    w.document().externalDepthMap = lve::Image(1024, 1070, 0);
    const QImage photo(4000, 3000, QImage::Format_RGB32);

    struct Window {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
        std::function<void(QWidget*)> afterShow;
    };
    const std::vector<Window> windows = {
        {"main window", [] { return std::make_unique<MainWindow>(); }, {}},
        {"Preferences, every section open",
         [&w] { return std::make_unique<PreferencesDialog>(&w, PrefsPrompts{}); },
         [](QWidget* d) { unfoldAll(d); }},
        {"About", [&w] { return std::make_unique<AboutDialog>(&w); }, {}},
        {"Export Parallax Motion", [&w] { return std::make_unique<ExportDialog>(false, 20, 1.5, &w); }, {}},
        {"Export Flyby", [&w] { return std::make_unique<ExportDialog>(true, 24, 0.5, &w); }, {}},
        {"frame cache", [&w] { return std::make_unique<FrameCacheDialog>(&w, true, 40, [] {}); }, {}},
        {"depth ruler",
         [&w] { return std::make_unique<DepthRulerDialog>(std::vector<float>(4000, 0.5f), 4000.0, &w); },
         {}},
        {"depth editor", [&w] { return std::make_unique<DepthEditorWindow>(&w); }, {}},
        {"flyby editor", [&w] { return std::make_unique<FlybyEditor>(&w); }, {}},
        {"flyby script", [&w] { return std::make_unique<ScriptEditor>(&w); }, {}},
        {"flyby frame size", [&w] { return std::make_unique<SccDialog>(8000, 6000, &w); }, {}},
        {"video progress",
         [&w] { return std::make_unique<VideoProgressWindow>(QStringLiteral("Export"), 900, &w); },
         {}},
        {"star pack", [&w] { return std::make_unique<StarPackDialog>(&w); }, {}},
        {"update progress",
         [&w] { return std::make_unique<UpdateProgressDialog>(QStringLiteral("9.9.9"), &w); },
         {}},
        {"star table", [] { return std::make_unique<StarTableWindow>(); }, {}},
        {"load starless and stars", [&w] { return std::make_unique<LoadStarlessStarsDialog>(&w); }, {}},
        {"star sprite designer", [&w] { return std::make_unique<SddWindow>(&w); }, {}},
        {"Locate in the Sky, Advanced Search open",
         [&w] { return std::make_unique<SolveDialog>(4000, 3000, 0, 0, false, &w); },
         [](QWidget* d) { unfoldAll(d); }},
        {"manual solve",
         [&w, &photo] {
             return std::make_unique<ManualSolveWindow>(photo, 4000, 3000, ManualRefPoints(), &w,
                                                        DocumentPrompts{});
         },
         {}},
        {"name prompt",
         [&w] { return std::make_unique<NamePrompt>(QStringLiteral("Identify Object"), QString(), &w); },
         {}},
        {"preset bundle",
         [&w] { return std::make_unique<PresetBundleDialog>(QList<lvpreset::Scope>{}, &w); },
         {}},
    };
    for (const Window& entry : windows) {
        SCOPED_TRACE(entry.name);
        std::unique_ptr<QWidget> window = entry.make();
        ASSERT_NE(window, nullptr);
        QWidget* raw = window.get();
        expectFits(raw, entry.afterShow ? std::function<void()>([&] { entry.afterShow(raw); }) : nullptr);
    }

    // The external depth-map viewer, with a map about as tall as the screen.
    SCOPED_TRACE("external depth map");
    int shown = 0;
    w.starPairs().prompts.runDialog = [&shown](QDialog& dialog) {
        ++shown;
        expectFits(&dialog);
    };
    w.viewDepthMap();
    EXPECT_EQ(shown, 1);
}

// A dialog grows to fit what it comes to show, as far as the screen allows: the parallax export's
// note about H.264's size limit, which appears when a 6000 x 4000 photograph is to be exported side by
// side at full width.
TEST_F(ScreenFitTest, TheExportDialogGrowsForTheH264Note) {
    MainWindow w; // installs the fitting, as at start-up
    ExportDialog dialog(false, 20, 1.5, &w);
    dialog.setEyeSize(6000, 4000);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    expectRoomForWhatItShows(&dialog);
    const QSize before = dialog.size();
    // "Side-by-side (full width)" picked from the keyboard on the focused 3D format box.
    QComboBox* stereo = dialog.stereoCombo();
    stereo->setFocus(Qt::TabFocusReason);
    while (stereo->currentIndex() > 0) QTest::keyClick(stereo, Qt::Key_Up);
    QTest::keyClick(stereo, Qt::Key_Down);
    QTest::keyClick(stereo, Qt::Key_Down);
    ASSERT_EQ(stereo->currentText(), QStringLiteral("Side-by-side (full width)"));
    ASSERT_TRUE(dialog.noteLabel()->text().contains(QStringLiteral("larger than H.264 allows")));
    expectRoomForWhatItShows(&dialog);
    EXPECT_GT(dialog.height(), before.height());
}

// The other dialogs that show more as they go: each keeps room for what it comes to show.
TEST_F(ScreenFitTest, DialogsKeepRoomForWhatTheyComeToShow) {
    MainWindow w;
    const QString longMessage =
        QStringLiteral("No solution: the stars found do not match the catalog near the position given. "
                       "Check the position and the pixel scale, or try the manual solve, which lets you "
                       "pick three stars yourself and name them from the catalog.");
    struct Step {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> make;
        std::function<void(QDialog*)> change;
    };
    const std::vector<Step> steps = {
        {"Locate in the Sky: a solve runs and fails",
         [&w] { return std::make_unique<SolveDialog>(4000, 3000, 0, 0, false, &w); },
         [&longMessage](QDialog* d) {
             auto* solve = static_cast<SolveDialog*>(d);
             QTest::mouseClick(solve->advancedSection()->chevronButton(), Qt::LeftButton);
             solve->beginSolve();
             solve->setStatus(longMessage);
             expectRoomForWhatItShows(d);
             solve->endSolve(false, longMessage);
         }},
        {"star pack: a download starts", [&w] { return std::make_unique<StarPackDialog>(&w); },
         [](QDialog* d) { static_cast<StarPackDialog*>(d)->enterDownloadingUi(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::unique_ptr<QDialog> dialog = step.make();
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        expectRoomForWhatItShows(dialog.get());
        step.change(dialog.get());
        expectRoomForWhatItShows(dialog.get());
    }
}

// A status message longer than the bar stops a gap short of the first indicator, with an ellipsis;
// the text as set is kept whole.
TEST_F(ScreenFitTest, ALongStatusMessageStopsShortOfTheIndicators) {
    MainWindow w;
    w.resize(1200, 700);
    w.document().sourceImage = lve::Image(30, 20, 1);
    w.updateStatusIndicators();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QString message = QString(400, QLatin1Char('W'));
    w.statusBar()->showMessage(message);
    QTest::qWait(20);
    QLabel* view = w.indicators().viewStatusLabel;
    ASSERT_TRUE(view->isVisible() && !view->text().isEmpty());
    EXPECT_EQ(w.statusBar()->currentMessage(), message);

    // Nothing is drawn in the last pixels before the indicator: they all have the bar's background.
    const QImage bar = w.statusBar()->grab().toImage();
    const int y = bar.height() / 2;
    const QRgb background = bar.pixel(view->x() - 3, 1);
    int inked = 0;
    for (int x = view->x() - StatusLine::kGap + 4; x < view->x() - 2; ++x)
        for (int row = y - 3; row <= y + 3; ++row)
            if (bar.pixel(x, row) != background) ++inked;
    EXPECT_EQ(inked, 0) << "the message runs into the indicator";
    // And the message does reach towards it, cut with an ellipsis.
    auto* line = qobject_cast<StatusLine*>(w.statusBar());
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->shownMessage().endsWith(QChar(0x2026)));
    EXPECT_EQ(line->toolTip(), message);
}

} // namespace
