// A control change on each tab of the shown window over the 24-megapixel copy of n7000, dragged (the
// handle pressed with the mouse, moved three steps, let go) and typed (a value typed into the row's box and
// Return), timed from the last user event until the preview's picture is replaced (the render
// debounce included). Goal: 400 ms for any control. The window opens the XISF copy once; every case
// starts from a settled window in the anaglyph view, and both cases of a control start from its first
// value and change it by three slider steps each time. Counters: render passes per change (one when
// nothing renders twice), page faults per change (fresh memory the change asked the system for) and
// the processor time of a change over all threads (cpu_ms, which a busy machine inflates far less
// than the time on the clock).
//
//   QT_QPA_PLATFORM=offscreen build/bench/app_w24_controls_bench
#include "bench_window24.h"
#include "slider_value_box.h"

#include "panel_widgets.h"
#include "window/RenderScheduler.h"
#include "window/panels/DepthPanel.h"
#include "window/panels/ParallaxPanel.h"
#include "window/panels/PostPanel.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"

#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QSlider>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

namespace {

MainWindow& window() {
    static MainWindow* w = [] {
        lvbench::ensureWindowApp("app_w24_controls_bench");
        const QString path = lvbench::photoFile("xisf");
        auto win = lvbench::shownWindow(2);
        lvbench::openAndShow(*win, path);
        lvbench::settle(600);
        return win.release();
    }();
    return *w;
}

using lvtest::valueBoxOf;

struct Control {
    const char* tab;
    const char* name;
    QSlider* (*slider)(MainWindow&);
};

// Page faults of the process so far (each a fresh page the system cleared, or a huge page).
long pageFaults() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_minflt;
}

QSlider* bound(MainWindow& w, const char* key) {
    return qobject_cast<QSlider*>(w.controls().boundControl(key));
}

const Control kControls[] = {
    {"depth", "depthGamma", [](MainWindow& w) { return bound(w, "depthGamma"); }},
    {"depth", "smoothness", [](MainWindow& w) { return bound(w, "smoothness"); }},
    // Object fit acts only with "Structure depth" on (its row is disabled otherwise): the group's
    // check box is checked first, with the space key as a user would.
    {"shaping", "objectFit",
     [](MainWindow& w) {
         QGroupBox* group = lvtest::found<QGroupBox>(w.shapingTab(), "Structure depth");
         if (group && group->isCheckable() && !group->isChecked()) {
             group->setFocus();
             QTest::keyClick(group, Qt::Key_Space);
         }
         return bound(w, "objectFit");
     }},
    {"stars", "starPlane", [](MainWindow& w) { return bound(w, "starPlane"); }},
    {"stars", "detectThreshold",
     [](MainWindow& w) { return lvtest::found<QSlider>(w.starsTab(), "detectThresholdSlider"); }},
    {"parallax", "parallaxAmount", [](MainWindow& w) { return bound(w, "parallaxAmount"); }},
    {"post", "postGamma", [](MainWindow& w) { return bound(w, "postGamma"); }},
};

// Types the value `steps` slider steps away from the shown one into the row's box (a step is one
// unit of the box's last decimal); true when the box was there. Return is the last event.
bool typeSteps(QSlider* s, int steps) {
    QLineEdit* box = valueBoxOf(s);
    if (!box) return false;
    const QString shown = box->text();
    const int dot = int(shown.indexOf(QLatin1Char('.')));
    const int decimals = dot < 0 ? 0 : int(shown.size()) - dot - 1;
    bool ok = false;
    const double v = QLocale::c().toDouble(shown.trimmed().remove(QLatin1Char('%')), &ok);
    if (!ok) return false;
    const double typed = v + steps * std::pow(10.0, -decimals);
    QTest::mouseClick(box, Qt::LeftButton);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, QString::number(typed, 'f', decimals));
    QTest::keyClick(box, Qt::Key_Return);
    return true;
}

// Three steps up, or down where the slider has no room: the change a drag makes too.
bool type(QSlider* s) {
    return typeSteps(s, s->value() + 3 * s->singleStep() <= s->maximum() ? 3 : -3);
}

// Types the value `steps` slider steps away and waits for its picture, untimed; milliseconds from
// the Return to the picture, or -1.
double typeAndWait(MainWindow& w, QSlider* s, int steps) {
    const qint64 before = w.preview()->shownKey();
    if (!typeSteps(s, steps)) return -1.0;
    QElapsedTimer clock;
    clock.start();
    return lvbench::waitForNewPicture(w, before, clock, 30000);
}

// Every case of a control starts from where the control stood when the window first showed it, so
// that its dragged and typed cases change it through the same values (a detection threshold costs
// more the lower it is). The first change of a control after the open costs more than later ones
// (a first threshold change takes its detection's working memory fresh): it is made here, three
// steps there and back, and its time is returned (else -1) so that it is reported on its own rather
// than inside whichever case runs first.
double startFromFirstValue(MainWindow& w, QSlider* s, int control) {
    static std::map<int, int> first;
    const auto [it, firstVisit] = first.try_emplace(control, s->value());
    const int value = it->second;
    if (s->singleStep() <= 0) return -1.0;
    double firstChange = -1.0;
    if (firstVisit) {
        const int steps = s->value() + 3 * s->singleStep() <= s->maximum() ? 3 : -3;
        firstChange = typeAndWait(w, s, steps);
        lvbench::settle(300);
    }
    if (s->value() != value) {
        typeAndWait(w, s, (value - s->value()) / s->singleStep());
        lvbench::settle(300);
    }
    return firstChange;
}

void BM_ControlChange(benchmark::State& state) {
    const Control& c = kControls[state.range(0)];
    const bool typed = state.range(1) != 0;
    MainWindow& w = window();
    if (!w.imageLoaded()) {
        state.SkipWithError("the photograph did not open");
        return;
    }
    QSlider* s = c.slider(w);
    if (!s) {
        state.SkipWithError("no such control");
        return;
    }
    // Counted: a row the window keeps disabled measures a change the user could not make.
    state.counters["enabled"] = s->isEnabled() ? 1 : 0;
    s->setEnabled(true);
    const double firstChange = startFromFirstValue(w, s, int(state.range(0))); // before the timed loop
    // The control's first change after the open, typed, where this case made it.
    if (firstChange >= 0.0) state.counters["first_ms"] = firstChange;
    double worst = 0.0, cpu = 0.0;
    int passes = 0, steps = 0;
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lvbench::settle(300);
        const qint64 before = w.preview()->shownKey();
        const int passesBefore = w.renderScheduling().passCount();
        const long faultsBefore = pageFaults();
        const int valueBefore = s->value();
        state.ResumeTiming();
        const std::clock_t cpuBefore = std::clock();
        QElapsedTimer clock;
        if (typed) {
            if (!type(s)) {
                state.SkipWithError("the row has no value box");
                return;
            }
            clock.start();
        } else {
            lvbench::dragHandle(s);
            clock.start();
        }
        const double ms = lvbench::waitForNewPicture(w, before, clock, 30000);
        if (ms < 0) {
            state.SkipWithError("the picture was not replaced");
            return;
        }
        cpu += double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
        passes += w.renderScheduling().passCount() - passesBefore;
        steps += std::abs(s->value() - valueBefore) / std::max(1, s->singleStep());
        faults += pageFaults() - faultsBefore;
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1000.0);
    }
    // Render passes per change until the new picture showed (one when nothing renders twice).
    const double changes = double(std::max<int64_t>(1, state.iterations()));
    state.counters["passes"] = double(passes) / changes;
    // Slider steps per change: the same for the dragged and the typed case of a control.
    state.counters["steps"] = double(steps) / changes;
    // Page faults per change: fresh memory the change asked the system for.
    state.counters["faults"] = double(faults) / changes;
    // Processor time per change, all threads: what the change costs whatever else the machine runs.
    state.counters["cpu_ms"] = cpu / changes * 1000.0;
    lvbench::reportGoal(state, (std::string(c.tab) + "/" + c.name + (typed ? " typed" : " dragged")).c_str(),
                        worst, 400.0, "ms");
}
BENCHMARK(BM_ControlChange)
    ->ArgNames({"control", "typed"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(std::size(kControls)) - 1, 1), {0, 1}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
