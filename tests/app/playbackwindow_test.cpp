// Playback and the flyby script in the main window: the play actions with their transport bar, the
// frame cache behind them, a cancelled rebuild, the script files, the status line, the converter,
// the dirty flag on every script change and what New empties.
#include "AppSettings.h"
#include "pipeline/FlybyPath.h"
#include "window/FrameCacheDialog.h"
#include "window/MainWindow.h"
#include "window/PlaybackController.h"
#include "window/PreviewView.h"
#include "window/TransportBar.h"
#include "window_test.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

const QString kLine =
    QStringLiteral("path_start x=20 y=20 zoom=1 ease=linear fps=12\npath_begin\nwaypoint x=40 y=30 "
                   "move=flyin frames=6 zoom=1.5 warp=0 ease=in hold=0\npath_end\n");

class PlaybackWindowTest : public lvtest::WindowDirTest {
protected:
    // A w x h colour gradient as the window's source.
    static void giveImage(MainWindow& w, int width = 64, int height = 48) {
        lve::Image image(width, height, 1); // kind 1: colour
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    image.plane(c)[y * width + x] = float((x + y * 2 + c * 10) % 64) / 63.0f;
        w.doc.sourceImage = image;
        w.doc.sourceQImage = QImage(width, height, QImage::Format_RGB888);
        w.doc.sourceQImage.fill(Qt::gray);
        ++w.doc.imageGeneration;
    }
    static QString status(const MainWindow& w) { return w.statusBar()->currentMessage(); }
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
};

TEST_F(PlaybackWindowTest, PlayActionsAreCommandsWithTheirToolbarButtons) {
    MainWindow w;
    for (QAction* action :
         {w.playWiggleAction, w.playFlybyAction, w.menus.loadFlybyScriptAction, w.menus.rescaleFlybyAction}) {
        SCOPED_TRACE(action->text().toStdString());
        EXPECT_TRUE(MainWindow::commandAvailable(action));
    }
    ASSERT_NE(w.transportBar, nullptr);
    EXPECT_TRUE(w.transportBar->isHidden());
    EXPECT_EQ(w.transportBar->objectName(), QStringLiteral("transportBar"));
    // Under the preview: the bar and the preview side share one column.
    EXPECT_EQ(w.transportBar->parentWidget(), w.previewView->parentWidget()->parentWidget());
    ASSERT_NE(w.flybyStatusLabel, nullptr);
    EXPECT_EQ(w.flybyStatusLabel->text(), QStringLiteral("Empty - using the built-in flyby."));
}

TEST_F(PlaybackWindowTest, EachModePlaysWithTheBarAndStops) {
    struct Case {
        const char* name;
        QAction* MenuBar::*action;
        const char* playing;
        const char* status;
        int frames;
    };
    const Case kCases[] = {
        {"parallax motion", &MenuBar::playWiggleAction, "Playing: parallax motion",
         "Parallax motion playing...", 30},
        {"flyby", &MenuBar::playFlybyAction, "Playing: flyby", "Flyby playing...", -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        giveImage(w);
        w.doc.params.wiggleFrames = 0; // parallax motion then uses 30
        w.doc.flybyScript = kLine;
        QAction* action = w.menus.*c.action;
        const int frames =
            c.frames > 0 ? c.frames
                         : int(compileFlyby2D(kLine, 64, 48, w.doc.params, w.continuousLoop, w.ongoingWiggle)
                                   .cameras.size());
        ASSERT_GT(frames, 1);
        action->setChecked(true);
        ASSERT_TRUE(action->isChecked());
        EXPECT_FALSE(w.transportBar->isHidden());
        EXPECT_EQ(w.transportBar->playingLabel()->text(), QLatin1String(c.playing));
        EXPECT_EQ(status(w), QLatin1String(c.status));
        EXPECT_EQ(w.pipeline.playback.frames.frames().size(), frames);
        EXPECT_TRUE(w.animTimer->isActive());

        w.onAnimTick();
        EXPECT_EQ(w.transportBar->timeline()->maximum(), frames - 1);
        EXPECT_TRUE(w.transportBar->timeLabel()->text().contains(QStringLiteral("(frame 1/%1").arg(frames)))
            << w.transportBar->timeLabel()->text().toStdString();

        emit w.transportBar->stopClicked();
        EXPECT_FALSE(action->isChecked());
        EXPECT_TRUE(w.transportBar->isHidden());
        EXPECT_FALSE(w.animTimer->isActive());
        EXPECT_TRUE(w.pipeline.playback.frames.frames().isEmpty());
    }
}

TEST_F(PlaybackWindowTest, TheFlybyOverParallaxBuildsOnceAndAnUnchangedRestartReusesTheFrames) {
    MainWindow w;
    giveImage(w);
    w.doc.flybyScript = kLine;
    w.playWiggleAction->setChecked(true);
    const QString parallaxKey = w.pipeline.playback.frames.key();
    w.playFlybyAction->setChecked(true);
    EXPECT_FALSE(w.playWiggleAction->isChecked());
    EXPECT_TRUE(w.playFlybyAction->isChecked());
    EXPECT_NE(w.pipeline.playback.frames.key(), parallaxKey);
    EXPECT_EQ(w.transportBar->playingLabel()->text(), QStringLiteral("Playing: flyby"));

    // The frames' key holds while nothing changed: a refresh keeps the very same frames.
    const QImage first = w.pipeline.playback.frames.frames().first();
    w.refreshPlayback();
    EXPECT_EQ(w.pipeline.playback.frames.frames().first().cacheKey(), first.cacheKey());
}

TEST_F(PlaybackWindowTest, PauseAndSeekFromTheBar) {
    MainWindow w;
    giveImage(w);
    w.playWiggleAction->setChecked(true);
    emit w.transportBar->pauseClicked();
    EXPECT_TRUE(w.playbackPaused);
    EXPECT_FALSE(w.animTimer->isActive());
    EXPECT_EQ(status(w), QStringLiteral("Paused."));
    EXPECT_EQ(w.transportBar->pauseButton()->toolTip(), QStringLiteral("Resume"));
    emit w.transportBar->seekRequested(-5);
    EXPECT_EQ(w.transportBar->timeline()->value(), 0);
    emit w.transportBar->pauseClicked();
    EXPECT_FALSE(w.playbackPaused);
    EXPECT_TRUE(w.animTimer->isActive());
    EXPECT_EQ(w.animTimer->interval(), wiggleIntervalMs(w.doc.params.wiggleFps));
}

TEST_F(PlaybackWindowTest, WithoutAnImageNothingPlays) {
    struct Case {
        const char* name;
        bool image;
        QString script;
        QAction* MenuBar::*action;
        const char* status;
    };
    const Case kCases[] = {
        {"parallax without image", false, QString(), &MenuBar::playWiggleAction, ""},
        {"flyby without image", false, kLine, &MenuBar::playFlybyAction, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        if (c.image) giveImage(w);
        w.doc.flybyScript = c.script;
        w.busyStatus(QString());
        (w.menus.*c.action)->setChecked(true);
        EXPECT_FALSE((w.menus.*c.action)->isChecked());
        EXPECT_TRUE(w.transportBar->isHidden());
        if (*c.status) {
            EXPECT_EQ(status(w), QLatin1String(c.status));
        }
    }
}

TEST_F(PlaybackWindowTest, CancellingTheRebuildAfterAParameterChangeStopsPlayback) {
    MainWindow w;
    giveImage(w, 320, 240);
    w.doc.params.wiggleFrames = 400;
    w.playWiggleAction->setChecked(true);
    ASSERT_TRUE(w.playWiggleAction->isChecked());

    // The next build's dialog is cancelled from inside its poll loop.
    w.doc.params.parallaxAmount += 3.0f;
    QTimer::singleShot(0, &w, [&w] {
        if (auto* dialog = w.findChild<FrameCacheDialog*>()) dialog->cancelButton()->click();
    });
    w.renderNow();
    EXPECT_FALSE(w.playWiggleAction->isChecked());
    EXPECT_TRUE(w.transportBar->isHidden());
    EXPECT_TRUE(w.pipeline.playback.frames.frames().isEmpty());
    // The preview pass that follows (at once or from the render timer) leaves the reason on the
    // status line.
    if (w.renderTimer->isActive()) {
        w.renderTimer->stop();
        w.onRenderTimer();
    }
    EXPECT_EQ(status(w), QStringLiteral("Playback cancelled."));
}

TEST_F(PlaybackWindowTest, EveryScriptChangeMarksTheDocumentChanged) {
    MainWindow w;
    giveImage(w);
    const QString file = writeFile(QStringLiteral("path.lvsc"), kLine.toUtf8().replace("\n", "\r\n"));
    QSize converted(200, 100);
    w.askScriptCoordinates = [&](QWidget*, QSize prefill, QSize& oldSize, QSize& newSize) {
        oldSize = prefill;
        newSize = converted;
        return true;
    };
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> change;
        bool dirty;
        const char* status;
    };
    const Case kCases[] = {
        {"load a file", [&](MainWindow& m) { m.loadFlybyScriptFile(file); }, true,
         "Loaded flyby script: path.lvsc"},
        {"apply the same text", [](MainWindow& m) { m.applyFlybyScript(m.doc.flybyScript, false); }, false,
         "Loaded flyby script: path.lvsc"},
        {"apply another text", [](MainWindow& m) { m.applyFlybyScript(kLine + QStringLiteral("\n"), false); },
         true, "Flyby path applied."},
        {"rescale", [](MainWindow& m) { m.rescaleFlybyScript(); }, true,
         "Flyby coordinates rescaled 64x48 -> 200x100."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        w.doc.documentDirty = false;
        c.change(w);
        EXPECT_EQ(w.doc.documentDirty, c.dirty);
        EXPECT_EQ(status(w), QLatin1String(c.status));
    }
    EXPECT_EQ(w.doc.flybyScriptSize, converted);
    EXPECT_FALSE(w.doc.flybyScript.contains(QLatin1Char('\r')));
}

TEST_F(PlaybackWindowTest, ScriptFilesFromTheMenuTheRecentListAndADrop) {
    MainWindow w;
    giveImage(w);
    QString warned;
    w.prompts.warn = [&](QWidget*, const QString& title, const QString& text) {
        warned = title + "|" + text;
    };
    int saveQuestions = 0;
    w.prompts.askSave = [&](QWidget*, const QString&, const QString&) {
        ++saveQuestions;
        return DocumentPrompts::Cancel;
    };
    const QString file = writeFile(QStringLiteral("drop.flyby"), kLine.toUtf8());
    QString chosenStart;
    w.prompts.openFileName = [&](QWidget*, const QString& title, const QString& start, const QString&) {
        EXPECT_EQ(title, QStringLiteral("Load flyby script"));
        chosenStart = start;
        return file;
    };
    w.menus.loadFlybyScriptAction->setEnabled(true);
    w.menus.loadFlybyScriptAction->trigger();
    EXPECT_EQ(w.doc.flybyScript, kLine);
    EXPECT_EQ(QSettings().value(QStringLiteral("lastScriptPath")).toString(), file);
    EXPECT_TRUE(w.flybyStatusLabel->text().startsWith(QStringLiteral("Valid: ")))
        << w.flybyStatusLabel->text().toStdString() << " / " << w.doc.flybyScript.toStdString();

    w.doc.flybyScript.clear();
    w.doc.documentDirty = true; // a script applies to the open document: no save question
    w.openDroppedFiles({file});
    EXPECT_EQ(w.doc.flybyScript, kLine);
    w.doc.flybyScript.clear();
    w.openRecentFile(file);
    EXPECT_EQ(w.doc.flybyScript, kLine);
    EXPECT_EQ(saveQuestions, 0);

    const QString missing = dir.filePath(QStringLiteral("gone.lvsc"));
    QFile(missing).open(QIODevice::WriteOnly);
    QFile::setPermissions(missing, QFileDevice::Permissions());
    const QString before = w.doc.flybyScript;
    w.loadFlybyScriptFile(missing);
    if (!QFile(missing).open(QIODevice::ReadOnly)) {
        EXPECT_EQ(warned, QStringLiteral("Open Flyby Script|Could not read:\n") + missing);
        EXPECT_EQ(w.doc.flybyScript, before);
    }
}

TEST_F(PlaybackWindowTest, TheStatusLineShowsTheFirstDiagnostic) {
    MainWindow w;
    giveImage(w);
    w.applyFlybyScript(QStringLiteral("bogus 1 2\n"), false);
    EXPECT_TRUE(w.flybyStatusLabel->text().startsWith(QStringLiteral("Line ")))
        << w.flybyStatusLabel->text().toStdString();
    // Playing it compiles the built-in flyby in its place, and the line says so.
    w.playFlybyAction->setChecked(true);
    EXPECT_TRUE(w.flybyStatusLabel->text().endsWith(QStringLiteral("(using built-in)")))
        << w.flybyStatusLabel->text().toStdString();
    EXPECT_EQ(w.flybyStatusLabel->textFormat(), Qt::PlainText);
}

TEST_F(PlaybackWindowTest, TheConverterWithoutAScriptOnlyInforms) {
    MainWindow w;
    giveImage(w);
    QString informed;
    w.prompts.inform = [&](QWidget*, const QString& title, const QString&) { informed = title; };
    bool asked = false;
    w.askScriptCoordinates = [&](QWidget*, QSize, QSize&, QSize&) { return asked = true; };
    w.rescaleFlybyScript();
    EXPECT_EQ(informed, QStringLiteral("Script Coordinates Converter"));
    EXPECT_FALSE(asked);
}

TEST_F(PlaybackWindowTest, PointPreviewPlaysFromItsPointWithoutTheActionsHandler) {
    MainWindow w;
    giveImage(w);
    w.doc.flybyScript = kLine;
    w.previewFlybyFromHere(kLine, -3);
    EXPECT_TRUE(w.playFlybyAction->isChecked());
    EXPECT_TRUE(w.pipeline.playback.pointPreviewActive);
    EXPECT_EQ(w.pipeline.playback.flybyPointOffset, 0);
    EXPECT_EQ(status(w), QStringLiteral("Flyby playing from point 1..."));
    EXPECT_FALSE(w.transportBar->isHidden());
    w.playFlybyAction->setChecked(false);
    EXPECT_FALSE(w.pipeline.playback.pointPreviewActive);
}

TEST_F(PlaybackWindowTest, NewEmptiesTheDepthStagesAndThePlayback) {
    MainWindow w;
    giveImage(w);
    w.doc.flybyScript = kLine;
    w.playFlybyAction->setChecked(true);
    w.pipeline.cachedDepth();
    ASSERT_TRUE(w.pipeline.finalDepth.usable());
    w.doc.documentDirty = false;
    w.newDocument();
    EXPECT_FALSE(w.playFlybyAction->isChecked());
    for (const lve::Image* image :
         {&w.pipeline.finalDepth, &w.pipeline.cueDepth, &w.pipeline.anchoredDepth, &w.pipeline.playbackDepth})
        EXPECT_FALSE(image->usable());
    EXPECT_EQ(w.pipeline.playback.convergence, 0.5);
    EXPECT_TRUE(w.pipeline.playback.flybyCameras.empty());
    EXPECT_TRUE(w.doc.depthActions.empty());
    EXPECT_EQ(w.flybyStatusLabel->text(), QStringLiteral("Empty - using the built-in flyby."));
}

} // namespace
