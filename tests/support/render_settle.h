// Waiting in a window test until the window's renders are done: no pass
// pending behind the debounce and none running. Header-only; include it from
// tests that link lvapp.
#pragma once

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

} // namespace lvtest
