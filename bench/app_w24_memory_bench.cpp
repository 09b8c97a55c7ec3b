// The peak resident memory of a session on the 24-megapixel copy of n7000 in a shown window, measured
// in a fresh process (the program run again, so nothing an earlier benchmark allocated counts): the
// Open command, the depth map, side-by-side and anaglyph views, a depth and a parallax change dragged
// with the mouse, three seconds of parallax playback, the flyby editor's default 3-D flight played
// until every frame is cached, the side-by-side view exported as PNG, then the 16-bit PNG opened over
// it (flight_frames_s: the seconds from Play until every frame of the flight is made). Goal: 3 GB plus the
// frame cache's budget (the setting's share of 2 GiB). After that a 1 MP copy is opened: rss_small_GB is what
// the process then keeps, which must fall back (memory given back when a smaller image opens).
//
//   xvfb-run -a build/bench/app_w24_memory_bench
#include "bench_measure.h"
#include "bench_window24.h"

#include "flybyedit/FlybyEditor.h"
#include "panel_widgets.h"
#include "pipeline/FrameCache.h"

#include <QMenu>
#include <QToolButton>

namespace {

void dragControl(MainWindow& w, const char* key) {
    auto* s = qobject_cast<QSlider*>(w.controls().boundControl(key));
    if (!s) return;
    lvbench::dragHandle(s);
    lvbench::settle(1500);
}

// The flyby editor's New > New 3D flight, Play, and the wait until every frame is cached; the
// seconds from Play until then (a figure of the session, beside its memory).
double playDefaultFlight(MainWindow& w) {
    w.openFlybyEditor();
    lvbench::settle(300);
    FlybyEditor* editor = w.flybyEditor();
    if (!editor || !editor->newMenu || !editor->playButton) return -1.0;
    editor->prompts.confirm = [](QWidget*, const QString&, const QString&) { return true; };
    for (QAction* a : editor->newMenu->actions())
        if (a->text() == QStringLiteral("New 3D flight")) a->trigger();
    lvbench::settle(300);
    const qint64 before = w.preview()->shownKey();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(editor->playButton, Qt::LeftButton);
    lvbench::waitForNewPicture(w, before, clock, 300000);
    const FrameCache& frames = w.renderPipeline().state().playback.frames;
    while (frames.framesMade() < frames.cachedFrames() && clock.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double seconds = double(clock.elapsed()) / 1000.0;
    lvtest::found<QAction>(w, "playFlybyAction")->setChecked(false);
    editor->close();
    lvbench::settle(300);
    return seconds;
}

// A 1 MP copy of the photograph (1224 x 816) as an 8-bit PNG.
QString smallCopy() {
    const QString path = lvbench::photoFolder() + QStringLiteral("/n7000-1mp.png");
    if (!QFileInfo::exists(path)) {
        QImage big(lvbench::photoFile("png8"));
        big.scaled(1224, 816, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(path);
    }
    return path;
}

void BM_SessionChild(benchmark::State& state) {
    if (!lvbench::inFreshChild()) {
        state.SkipWithError("runs only as the child of BM_SessionPeak");
        return;
    }
    lvbench::ensureWindowApp("app_w24_memory_bench", nullptr);
    const QString xisf = lvbench::photoFile("xisf");
    const QString png16 = lvbench::photoFile("png16");
    const QString small = smallCopy();
    QTemporaryDir out;
    for (auto _ : state) {
        lvbench::childResult("start_GB", double(lvbench::statusKb("VmRSS")) * 1024.0 / 1e9);
        auto w = lvbench::shownWindow(2);
        lvbench::openThroughCommand(*w, xisf);
        lvbench::settle(300);
        for (int view : {1, 3, 2}) {
            w->outputAction(view)->trigger();
            lvbench::settle(300);
        }
        dragControl(*w, "depthGamma");
        dragControl(*w, "parallaxAmount");
        lvtest::found<QAction>(*w, "playWiggleAction")->setChecked(true);
        lvbench::settle(3000);
        lvtest::found<QAction>(*w, "playWiggleAction")->setChecked(false);
        lvbench::settle(300);
        lvbench::childResult("after_playback_GB", double(lvbench::statusKb("VmHWM")) * 1024.0 / 1e9);
        lvbench::childResult("flight_frames_s", playDefaultFlight(*w));
        lvbench::childResult("after_flight_GB", double(lvbench::statusKb("VmHWM")) * 1024.0 / 1e9);
        w->outputAction(3)->trigger();
        lvbench::settle(300);
        const QString exported = out.path() + QStringLiteral("/side-by-side.png");
        w->documentPrompts().saveFileName = [exported](QWidget*, const QString&, const QString&,
                                                       const QString&, const QString&) { return exported; };
        lvtest::found<QAction>(*w, "exportViewAction")->trigger();
        lvbench::settle(300);
        lvbench::childResult("exported", QFileInfo::exists(exported) ? 1 : 0);
        lvbench::childResult("after_export_GB", double(lvbench::statusKb("VmHWM")) * 1024.0 / 1e9);
        w->outputAction(2)->trigger();
        lvbench::openThroughCommand(*w, png16);
        lvbench::settle(300);
        lvbench::childResult("peak_GB", double(lvbench::statusKb("VmHWM")) * 1024.0 / 1e9);
        lvbench::openThroughCommand(*w, small);
        lvbench::settle(1000);
        lvbench::childResult("rss_small_GB", double(lvbench::statusKb("VmRSS")) * 1024.0 / 1e9);
    }
}
BENCHMARK(BM_SessionChild)->Iterations(1);

void BM_SessionPeak(benchmark::State& state) {
    if (lvbench::inFreshChild()) {
        state.SkipWithError("the child runs BM_SessionChild");
        return;
    }
    lvbench::ensureWindowApp("app_w24_memory_bench", nullptr);
    // The copies are made here, so the child's peak does not hold their making.
    lvbench::photoFile("xisf");
    lvbench::photoFile("png16");
    smallCopy();
    std::map<std::string, double> figures;
    for (auto _ : state) figures = lvbench::runFreshChild("BM_SessionChild", QStringLiteral("session"));
    if (!figures.count("peak_GB")) {
        state.SkipWithError("the session did not run");
        return;
    }
    for (const auto& [name, value] : figures)
        if (name != "peak_GB") state.counters[name] = value;
    const double budget =
        double(frameCacheBudget(30, lvbench::kW24, lvbench::kH24, 80)) * lvbench::kW24 * lvbench::kH24 * 4.0;
    state.counters["cache_budget_GB"] = budget / 1e9;
    lvbench::reportGoal(state, "session peak", figures.at("peak_GB"), 3.0 + budget / 1e9, "GB");
}
BENCHMARK(BM_SessionPeak)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
