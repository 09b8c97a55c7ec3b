// Waiting in a window test until the window's renders are done (no pass
// pending behind the debounce and none running), and opening a file from disk
// as the user sees it. Header-only; include it from tests that link lvapp.
#pragma once

#include "pipeline_probe.h"
#include "window/MainWindow.h"
#include "window/RenderScheduler.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace lvtest {

// Waits (events processed) until no render is pending or running, at most
// `limitMs`; a non-fatal failure when renders are still pending then. Returns
// the passes run meanwhile.
inline int settleRenders(MainWindow& w, int limitMs) {
    const int before = w.renderScheduling().passCount();
    QElapsedTimer clock;
    clock.start();
    do {
        QTest::qWait(RenderScheduler::kRenderDebounceMs / 4);
    } while ((w.renderScheduling().timer()->isActive() || w.renderScheduling().running()) &&
             clock.elapsed() < limitMs);
    EXPECT_FALSE(w.renderScheduling().timer()->isActive()) << "renders did not settle";
    return w.renderScheduling().passCount() - before;
}

// Opens `path` with the window's informational messages answered, shows the
// window, waits until it is active and its first renders are done.
inline void openShownAndSettled(MainWindow& w, const QString& path, int limitMs) {
    w.controls().informSeam() = [](const QString&, const QString&) {};
    w.loadImageFromPath(path);
    ASSERT_TRUE(w.document().sourceImage.usable());
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    settleRenders(w, limitMs);
}

// openShownAndSettled with the AI engines reported absent (no starless model, no depth model), so that
// the window's own detection and cues make what it shows.
inline void openWithoutAiShownAndSettled(MainWindow& w, const QString& path, int limitMs) {
    pipelineState(w.renderPipeline()).engines.starlessAvailable = [] { return false; };
    pipelineState(w.renderPipeline()).engines.aiDepthPresent = [] { return false; };
    openShownAndSettled(w, path, limitMs);
}

// The anaglyph the window's pipeline renders for the preview now.
inline QImage previewAnaglyph(MainWindow& w) {
    ViewResult out;
    EXPECT_TRUE(w.renderPipeline().renderView(OutputView::Anaglyph, RenderPipeline::Purpose::Preview, out));
    return out.display;
}

} // namespace lvtest
