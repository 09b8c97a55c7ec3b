// Playback and the flyby script in the main window: the play actions with their transport bar, the
// frame cache behind them, a cancelled rebuild, the script files, the status line, the converter,
// the dirty flag on every script change and what New empties.
#include "AppSettings.h"
#include "panel_widgets.h"
#include "pipeline/FlybyPath.h"
#include "prefs/PreferencesController.h"
#include "window/FrameCacheDialog.h"
#include "window/MainWindow.h"
#include "window/PlaybackController.h"
#include "window/PlaybackFlightController.h"
#include "window/PreviewView.h"
#include "window/RenderScheduler.h"
#include "window/TransportBar.h"
#include "window_test.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// One start point at (20, 20) and one waypoint at (40, 30), six frames at 12 fps, with both points
// inside the 64x48 image giveImage makes by default. The tests compare the document's script with
// this text exactly, so its line ends and closing newline count.
const QString kLine =
    QStringLiteral("path_start x=20 y=20 zoom=1 ease=linear fps=12\npath_begin\nwaypoint x=40 y=30 "
                   "move=flyin frames=6 zoom=1.5 warp=0 ease=in hold=0\npath_end\n");

// The base class supplies `dir`, the directory writeFile puts its files in. Each test makes its
// own MainWindow and hands it to the static helpers, so no window state passes from one test to
// the next.
class PlaybackWindowTest : public lvtest::WindowDirTest {
protected:
    // A w x h colour gradient as the window's source.
    static void giveImage(MainWindow& w, int width = 64, int height = 48) {
        // Values run from 0 to 1 and repeat every 64 steps, each channel shifted by 10. At x=10,
        // y=5 in channel 2 the sum is 10 + 10 + 20 = 40, so the plane holds 40/63, about 0.63.
        lve::Image image(width, height, 1); // kind 1: colour
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    image.plane(c)[y * width + x] = float((x + y * 2 + c * 10) % 64) / 63.0f;
        // The image goes straight into the document without a file being opened. The float planes
        // hold the gradient while the 8-bit picture is flat grey, so the two agree in size but not
        // in content.
        w.document().sourceImage = image;
        w.document().sourceQImage = QImage(width, height, QImage::Format_RGB888);
        w.document().sourceQImage.fill(Qt::gray);
        // No open runs here to count the new source, so the generation is stepped by hand along
        // with the image.
        ++w.document().imageGeneration;
    }
    static QString status(const MainWindow& w) { return w.statusBar()->currentMessage(); }
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns one. The file is closed when `f` goes out of scope, so the bytes
        // are on disk before a caller reads the path.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
};

TEST_F(PlaybackWindowTest, PlayActionsAreCommandsWithTheirToolbarButtons) {
    MainWindow w;
    // The window has no image at this point, so these commands must count as available even before
    // anything is opened.
    for (QAction* action :
         {lvtest::found<QAction>(w, "playWiggleAction"), lvtest::found<QAction>(w, "playFlybyAction"),
          lvtest::found<QAction>(w, "loadFlybyScriptAction"),
          lvtest::found<QAction>(w, "rescaleFlybyAction")}) {
        SCOPED_TRACE(action->text().toStdString());
        EXPECT_TRUE(MenuBar::commandAvailable(action));
    }
    // A null bar has to end the test here, since the lines below go through the pointer.
    ASSERT_NE(w.playbackFlights().transport(), nullptr);
    EXPECT_TRUE(w.playbackFlights().transport()->isHidden());
    EXPECT_EQ(w.playbackFlights().transport()->objectName(), QStringLiteral("transportBar"));
    // Under the preview: the bar and the preview side share one column.
    EXPECT_EQ(w.playbackFlights().transport()->parentWidget(), w.preview()->parentWidget()->parentWidget());
    ASSERT_NE(w.playbackFlights().flybyStatus(), nullptr);
    EXPECT_EQ(w.playbackFlights().flybyStatus()->text(), QStringLiteral("Empty - using the built-in flyby."));
}

TEST_F(PlaybackWindowTest, EachModePlaysWithTheBarAndStops) {
    struct Case {
        const char* name;
        const char* action; // the View menu command
        const char* playing;
        const char* status;
        int frames;
    };
    // A frame count of -1 means it is not fixed in the table: the flyby's length follows from its
    // script and is compiled below.
    const Case kCases[] = {
        {"parallax motion", "playWiggleAction", "Playing: parallax motion", "Parallax motion playing...", 30},
        {"flyby", "playFlybyAction", "Playing: flyby", "Flyby playing...", -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new window for each mode, so the second one cannot pass on frames or a bar left by the
        // first.
        MainWindow w;
        giveImage(w);
        w.document().params.wiggleFrames = 0; // parallax motion then uses 30
        w.document().flybyScript = kLine;
        QAction* action = lvtest::found<QAction>(w, c.action);
        // The expected flyby length comes from compiling the same script with the window's own
        // parameters and preferences. The 64 and 48 must stay equal to giveImage's default size,
        // or the two compilations would no longer be of the same flight.
        const int frames =
            c.frames > 0
                ? c.frames
                : int(compileFlyby2D(kLine, 64, 48, w.document().params, w.preferences().continuousLoop(),
                                     w.preferences().ongoingWiggle())
                          .cameras.size());
        ASSERT_GT(frames, 1);
        // Checking the action builds the frames and starts the timer before setChecked returns, so
        // everything below is tested without running an event loop.
        action->setChecked(true);
        ASSERT_TRUE(action->isChecked());
        EXPECT_FALSE(w.playbackFlights().transport()->isHidden());
        EXPECT_EQ(w.playbackFlights().transport()->playingLabel()->text(), QLatin1String(c.playing));
        EXPECT_EQ(status(w), QLatin1String(c.status));
        EXPECT_EQ(w.renderPipeline().state().playback.frames.frames().size(), frames);
        EXPECT_TRUE(w.animationTimer()->isActive());

        // One tick by hand; the timer is active but no events are processed, so no other tick
        // comes in between. The slider counts from 0 and the label from 1: with 30 frames the
        // maximum is 29 and the label reads "(frame 1/30".
        w.onAnimTick();
        EXPECT_EQ(w.playbackFlights().transport()->timeline()->maximum(), frames - 1);
        EXPECT_TRUE(w.playbackFlights().transport()->timeLabel()->text().contains(
            QStringLiteral("(frame 1/%1").arg(frames)))
            << w.playbackFlights().transport()->timeLabel()->text().toStdString();

        // Emitting the bar's signal stands in for a click on its button. Stopping has to undo all
        // of the start: the action's check, the bar, the timer and the frames.
        emit w.playbackFlights().transport()->stopClicked();
        EXPECT_FALSE(action->isChecked());
        EXPECT_TRUE(w.playbackFlights().transport()->isHidden());
        EXPECT_FALSE(w.animationTimer()->isActive());
        EXPECT_TRUE(w.renderPipeline().state().playback.frames.frames().isEmpty());
    }
}

TEST_F(PlaybackWindowTest, TheFlybyOverParallaxBuildsOnceAndAnUnchangedRestartReusesTheFrames) {
    MainWindow w;
    giveImage(w);
    w.document().flybyScript = kLine;
    lvtest::found<QAction>(w, "playWiggleAction")->setChecked(true);
    // A copy of the key, taken before the flyby's frames replace the parallax ones in the same
    // cache.
    const QString parallaxKey = w.renderPipeline().state().playback.frames.key();
    lvtest::found<QAction>(w, "playFlybyAction")->setChecked(true);
    // The two modes exclude each other: checking the flyby unchecks parallax motion, without the
    // test doing it.
    EXPECT_FALSE(lvtest::found<QAction>(w, "playWiggleAction")->isChecked());
    EXPECT_TRUE(lvtest::found<QAction>(w, "playFlybyAction")->isChecked());
    EXPECT_NE(w.renderPipeline().state().playback.frames.key(), parallaxKey);
    EXPECT_EQ(w.playbackFlights().transport()->playingLabel()->text(), QStringLiteral("Playing: flyby"));

    // The frames' key holds while nothing changed: a refresh keeps the very same frames.
    const QImage first = w.renderPipeline().state().playback.frames.frames().first();
    w.refreshPlayback();
    // QImage's cacheKey names the pixel data, not its content. Frames built again would get a new
    // key even with equal pixels, so an equal key shows that nothing was rebuilt.
    EXPECT_EQ(w.renderPipeline().state().playback.frames.frames().first().cacheKey(), first.cacheKey());
}

TEST_F(PlaybackWindowTest, ParallaxFramesAreKeptAsShownAndMadeAgainAfterAZoom) {
    // In a shown window the frames are kept as the preview shows them; a zoom makes the next frame a
    // whole one rendered live, and the frames are made again for the new view once it is still.
    MainWindow w;
    giveImage(w, 320, 240);
    w.document().params.wiggleFrames = 0;
    w.resize(900, 700);
    w.show();
    w.showPreviewPage(); // as an opened image does
    // The preview gets its whole 320x240 image before playback starts, so the null image checked
    // after the first tick is playback's doing.
    w.renderNow();
    QCoreApplication::processEvents();
    ASSERT_EQ(w.preview()->image().size(), QSize(320, 240));
    lvtest::found<QAction>(w, "playWiggleAction")->setChecked(true);
    // A reference, so later reads see the cache after it is rebuilt, whereas `before` below is a
    // copy that keeps the geometry from before the zoom.
    const FrameCache& cache = w.renderPipeline().state().playback.frames;
    const ShownGeometry before = cache.shown();
    ASSERT_TRUE(before.valid());
    EXPECT_EQ(cache.cachedFrames(), 30);
    EXPECT_EQ(before.viewport, w.preview()->viewport()->size()) << "made with the transport bar in place";
    // The events processed below would otherwise let the timer advance the clock between reading
    // its index and the tick that is tested.
    w.animationTimer()->stop(); // the test ticks
    w.onAnimTick();
    // While a kept frame is shown the preview holds no whole image. The key of what it shows is
    // then that of the cached frame itself, here the first one.
    EXPECT_TRUE(w.preview()->image().isNull());
    EXPECT_EQ(w.preview()->shownKey(), cache.frames()[0].cacheKey());

    const QPoint centre = w.preview()->viewport()->rect().center();
    // An angle delta of 120 is one notch of an ordinary wheel, turned over the middle of the view,
    // with no pixel delta and no keys held.
    QWheelEvent wheel(centre, w.preview()->viewport()->mapToGlobal(centre), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w.preview()->viewport(), &wheel);
    QCoreApplication::processEvents();
    // Read before the tick, because the tick shows the frame the clock stands on and the clock may
    // have moved on afterwards.
    const int next = w.playbackFlights().playback()->clock().index();
    w.onAnimTick();
    EXPECT_EQ(w.preview()->image().size(), QSize(320, 240)) << "a whole frame under the new view";
    // The live frame must match, pixel for pixel, the same index rendered straight from the
    // playback's render set.
    EXPECT_EQ(w.preview()->image(),
              renderPlaybackSetFrame(w.renderPipeline().state().playback.renderSet, next));

    QElapsedTimer clock;
    clock.start();
    // The frames are made again from the event loop some time after the zoom, so the test keeps
    // processing events until the geometry changes, for 20 seconds at most. A timeout leaves the
    // geometry equal to `before`, which the checks below report.
    while (cache.shown() == before && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    EXPECT_TRUE(cache.shown().valid());
    EXPECT_NE(cache.shown(), before);
    EXPECT_EQ(cache.cachedFrames(), 30);
    lvtest::found<QAction>(w, "playWiggleAction")->setChecked(false);
}

TEST_F(PlaybackWindowTest, PauseAndSeekFromTheBar) {
    MainWindow w;
    giveImage(w);
    lvtest::found<QAction>(w, "playWiggleAction")->setChecked(true);
    // The same signal pauses and resumes, depending on the state; it is sent again further down to
    // resume.
    emit w.playbackFlights().transport()->pauseClicked();
    EXPECT_TRUE(w.playbackFlights().paused());
    EXPECT_FALSE(w.animationTimer()->isActive());
    EXPECT_EQ(status(w), QStringLiteral("Paused."));
    EXPECT_EQ(w.playbackFlights().transport()->pauseButton()->toolTip(), QStringLiteral("Resume"));
    // A position before the start is clamped to frame 0 rather than refused.
    emit w.playbackFlights().transport()->seekRequested(-5);
    EXPECT_EQ(w.playbackFlights().transport()->timeline()->value(), 0);
    emit w.playbackFlights().transport()->pauseClicked();
    EXPECT_FALSE(w.playbackFlights().paused());
    EXPECT_TRUE(w.animationTimer()->isActive());
    // Resuming starts the timer again at the interval that follows from the parallax frame rate.
    EXPECT_EQ(w.animationTimer()->interval(), wiggleIntervalMs(w.document().params.wiggleFps));
}

TEST_F(PlaybackWindowTest, WithoutAnImageNothingPlays) {
    struct Case {
        const char* name;
        bool image;
        QString script;
        const char* action; // the View menu command
        const char* status;
    };
    const Case kCases[] = {
        {"parallax without image", false, QString(), "playWiggleAction", ""},
        {"flyby without image", false, kLine, "playFlybyAction", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        if (c.image) giveImage(w);
        w.document().flybyScript = c.script;
        w.busyStatus(QString());
        (lvtest::found<QAction>(w, c.action))->setChecked(true);
        // Starting without an image is refused inside the handler: the action is unchecked again
        // before setChecked returns, so the menu never claims that something plays.
        EXPECT_FALSE((lvtest::found<QAction>(w, c.action))->isChecked());
        EXPECT_TRUE(w.playbackFlights().transport()->isHidden());
        // An empty status text means the case makes no claim about the status line.
        if (*c.status) {
            EXPECT_EQ(status(w), QLatin1String(c.status));
        }
    }
}

TEST_F(PlaybackWindowTest, CancellingTheRebuildAfterAParameterChangeStopsPlayback) {
    MainWindow w;
    giveImage(w, 320, 240);
    // The first build, started just below, runs to its end. With 400 frames the next one lasts
    // long enough for its dialog to handle the queued click.
    w.document().params.wiggleFrames = 400;
    lvtest::found<QAction>(w, "playWiggleAction")->setChecked(true);
    ASSERT_TRUE(lvtest::found<QAction>(w, "playWiggleAction")->isChecked());

    // The next build's dialog is cancelled from inside its poll loop.
    w.document().params.parallaxAmount += 3.0f;
    // A zero timer fires only once events are processed, which first happens inside the build that
    // renderNow starts. If no dialog is up by then, findChild gives null and nothing is clicked.
    QTimer::singleShot(0, &w, [&w] {
        if (auto* dialog = w.findChild<FrameCacheDialog*>()) dialog->cancelButton()->click();
    });
    w.renderNow();
    EXPECT_FALSE(lvtest::found<QAction>(w, "playWiggleAction")->isChecked());
    EXPECT_TRUE(w.playbackFlights().transport()->isHidden());
    EXPECT_TRUE(w.renderPipeline().state().playback.frames.frames().isEmpty());
    // The preview pass that follows (at once or from the render timer) leaves the reason on the
    // status line.
    if (w.renderScheduling().timer()->isActive()) {
        // The pending pass is run directly and its timer stopped, so it runs once and the test
        // needs no event loop.
        w.renderScheduling().timer()->stop();
        w.onRenderTimer();
    }
    EXPECT_EQ(status(w), QStringLiteral("Playback cancelled."));
}

TEST_F(PlaybackWindowTest, EveryScriptChangeMarksTheDocumentChanged) {
    MainWindow w;
    giveImage(w);
    // Written with CRLF line ends, so the load has to turn them into plain newlines; the last
    // check of this test looks for any '\r' left over.
    const QString file = writeFile(QStringLiteral("path.lvsc"), kLine.toUtf8().replace("\n", "\r\n"));
    QSize converted(200, 100);
    // Stands in for the converter's dialog: it accepts the offered old size, answers 200x100 as
    // the new one, and returns true as if confirmed.
    w.playbackFlights().askScriptCoordinates = [&](QWidget*, QSize prefill, QSize& oldSize, QSize& newSize) {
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
    // The cases run in this order on one window and build on each other. Applying the same text
    // changes nothing, so the flag stays clear and the load's message is still on the status line.
    // The next text differs from the loaded one by a single newline, and that already counts as a
    // change.
    const Case kCases[] = {
        {"load a file", [&](MainWindow& m) { m.loadFlybyScriptFile(file); }, true,
         "Loaded flyby script: path.lvsc"},
        {"apply the same text", [](MainWindow& m) { m.applyFlybyScript(m.document().flybyScript, false); },
         false, "Loaded flyby script: path.lvsc"},
        {"apply another text", [](MainWindow& m) { m.applyFlybyScript(kLine + QStringLiteral("\n"), false); },
         true, "Flyby path applied."},
        {"rescale", [](MainWindow& m) { m.rescaleFlybyScript(); }, true,
         "Flyby coordinates rescaled 64x48 -> 200x100."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Cleared before each case, so a flag set by the one before cannot hide a missing one.
        w.document().documentDirty = false;
        c.change(w);
        EXPECT_EQ(w.document().documentDirty, c.dirty);
        EXPECT_EQ(status(w), QLatin1String(c.status));
    }
    // The script's size follows the conversion, so a later rescale can start from the coordinates
    // the script now uses.
    EXPECT_EQ(w.document().flybyScriptSize, converted);
    EXPECT_FALSE(w.document().flybyScript.contains(QLatin1Char('\r')));
}

TEST_F(PlaybackWindowTest, ScriptFilesFromTheMenuTheRecentListAndADrop) {
    MainWindow w;
    giveImage(w);
    QString warned;
    w.documentPrompts().warn = [&](QWidget*, const QString& title, const QString& text) {
        warned = title + "|" + text;
    };
    int saveQuestions = 0;
    // Answers every save question with Cancel and counts it; the count must still be zero after
    // all three ways of loading.
    w.documentPrompts().askSave = [&](QWidget*, const QString&, const QString&) {
        ++saveQuestions;
        return DocumentPrompts::Cancel;
    };
    const QString file = writeFile(QStringLiteral("drop.flyby"), kLine.toUtf8());
    QString chosenStart;
    w.documentPrompts().openFileName = [&](QWidget*, const QString& title, const QString& start,
                                           const QString&) {
        EXPECT_EQ(title, QStringLiteral("Load flyby script"));
        chosenStart = start;
        return file;
    };
    // Triggering a disabled action does nothing, so it is enabled first.
    lvtest::found<QAction>(w, "loadFlybyScriptAction")->setEnabled(true);
    lvtest::found<QAction>(w, "loadFlybyScriptAction")->trigger();
    EXPECT_EQ(w.document().flybyScript, kLine);
    EXPECT_EQ(QSettings().value(QStringLiteral("lastScriptPath")).toString(), file);
    EXPECT_TRUE(w.playbackFlights().flybyStatus()->text().startsWith(QStringLiteral("Valid: ")))
        << w.playbackFlights().flybyStatus()->text().toStdString() << " / "
        << w.document().flybyScript.toStdString();

    // Emptied before each further way of loading, so the text compared afterwards can only come
    // from that load.
    w.document().flybyScript.clear();
    w.document().documentDirty = true; // a script applies to the open document: no save question
    w.openDroppedFiles({file});
    EXPECT_EQ(w.document().flybyScript, kLine);
    w.document().flybyScript.clear();
    w.openRecentFile(file);
    EXPECT_EQ(w.document().flybyScript, kLine);
    EXPECT_EQ(saveQuestions, 0);

    const QString missing = dir.filePath(QStringLiteral("gone.lvsc"));
    // The file is created empty and then loses all its permissions, so it exists but cannot be
    // read.
    QFile(missing).open(QIODevice::WriteOnly);
    QFile::setPermissions(missing, QFileDevice::Permissions());
    const QString before = w.document().flybyScript;
    w.loadFlybyScriptFile(missing);
    // Some accounts and systems read such a file in spite of its permissions. The warning is
    // therefore expected only where a plain open fails as well; the script must then be the one
    // from before.
    if (!QFile(missing).open(QIODevice::ReadOnly)) {
        EXPECT_EQ(warned, QStringLiteral("Open Flyby Script|Could not read:\n") + missing);
        EXPECT_EQ(w.document().flybyScript, before);
    }
}

TEST_F(PlaybackWindowTest, TheStatusLineShowsTheFirstDiagnostic) {
    MainWindow w;
    giveImage(w);
    // An unknown directive still goes into the document; the status line names the line at fault
    // instead of "Valid: ".
    w.applyFlybyScript(QStringLiteral("bogus 1 2\n"), false);
    EXPECT_TRUE(w.playbackFlights().flybyStatus()->text().startsWith(QStringLiteral("Line ")))
        << w.playbackFlights().flybyStatus()->text().toStdString();
    // Playing it compiles the built-in flyby in its place, and the line says so.
    lvtest::found<QAction>(w, "playFlybyAction")->setChecked(true);
    EXPECT_TRUE(w.playbackFlights().flybyStatus()->text().endsWith(QStringLiteral("(using built-in)")))
        << w.playbackFlights().flybyStatus()->text().toStdString();
    // As plain text, a label shows characters such as '<' as they are instead of reading them as
    // markup.
    EXPECT_EQ(w.playbackFlights().flybyStatus()->textFormat(), Qt::PlainText);
}

TEST_F(PlaybackWindowTest, TheConverterWithoutAScriptOnlyInforms) {
    MainWindow w;
    giveImage(w);
    QString informed;
    w.documentPrompts().inform = [&](QWidget*, const QString& title, const QString&) { informed = title; };
    bool asked = false;
    // Sets the flag and returns true in one expression. Without a script the converter must stop
    // at its message and never get as far as asking for sizes.
    w.playbackFlights().askScriptCoordinates = [&](QWidget*, QSize, QSize&, QSize&) { return asked = true; };
    w.rescaleFlybyScript();
    EXPECT_EQ(informed, QStringLiteral("Script Coordinates Converter"));
    EXPECT_FALSE(asked);
}

TEST_F(PlaybackWindowTest, PointPreviewPlaysFromItsPointWithoutTheActionsHandler) {
    MainWindow w;
    giveImage(w);
    w.document().flybyScript = kLine;
    // The point index -3 is clamped to 0. The offset counts from 0 but the status line from 1,
    // hence "from point 1".
    w.previewFlybyFromHere(kLine, -3);
    EXPECT_TRUE(lvtest::found<QAction>(w, "playFlybyAction")->isChecked());
    EXPECT_TRUE(w.renderPipeline().state().playback.pointPreviewActive);
    EXPECT_EQ(w.renderPipeline().state().playback.flybyPointOffset, 0);
    EXPECT_EQ(status(w), QStringLiteral("Flyby playing from point 1..."));
    EXPECT_FALSE(w.playbackFlights().transport()->isHidden());
    lvtest::found<QAction>(w, "playFlybyAction")->setChecked(false);
    // Unchecking the action also ends the point preview, so the next flyby does not start from
    // that point.
    EXPECT_FALSE(w.renderPipeline().state().playback.pointPreviewActive);
}

TEST_F(PlaybackWindowTest, NewEmptiesTheDepthStagesAndThePlayback) {
    MainWindow w;
    giveImage(w);
    w.document().flybyScript = kLine;
    lvtest::found<QAction>(w, "playFlybyAction")->setChecked(true);
    // Fills the final depth, so that finding it empty after New means something.
    w.renderPipeline().cachedDepth();
    ASSERT_TRUE(w.renderPipeline().state().finalDepth.usable());
    w.document().documentDirty = false;
    w.newDocument();
    EXPECT_FALSE(lvtest::found<QAction>(w, "playFlybyAction")->isChecked());
    for (const lve::Image* image :
         {&w.renderPipeline().state().finalDepth, &w.renderPipeline().state().cueDepth,
          &w.renderPipeline().state().anchoredDepth, &w.renderPipeline().state().playbackDepth})
        EXPECT_FALSE(image->usable());
    EXPECT_EQ(w.renderPipeline().state().playback.convergence, 0.5);
    EXPECT_TRUE(w.renderPipeline().state().playback.flybyCameras.empty());
    EXPECT_TRUE(w.document().depthActions.empty());
    EXPECT_EQ(w.playbackFlights().flybyStatus()->text(), QStringLiteral("Empty - using the built-in flyby."));
}

} // namespace
