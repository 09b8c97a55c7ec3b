// The structure's gain (a percentile of the whole structure plane) is kept beside the cue lightness:
// a smoothness typed into the Depth tab takes the kept gain, while a typed structure scale or a typed
// detection threshold (a new starless base, so a new lightness) measures it again. Either way the
// depth is bit for bit that of a window that was given the value and then built everything afresh.
#include "QtBridge.h"
#include "panel_widgets.h"
#include "pipeline_probe.h"
#include "render_settle.h"
#include "star_field.h"
#include "typed_row.h"
#include "window/MainWindow.h"
#include "window/panels/ControlPanel.h"
#include "window/panels/StarsPanel.h"
#include "window_test.h"

#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

lve::Image starField() {
    return lvtest::windowStarField(320, 240, 120, 31, 0.05, 0.3);
}

class StructureGainWindowTest : public lvtest::WindowDirTest {
protected:
    void open(MainWindow& w) { lvtest::openWithoutAiShownAndSettled(w, path, 60000); }
    // Types `value` into the box of the row and presses Return, as a user does.
    static void type(MainWindow& w, QSlider* slider, double value) {
        lvtest::typeIntoRow(w, slider, value);
        lvtest::settleRenders(w, 60000);
    }
    QString path;
};

TEST_F(StructureGainWindowTest,
       ATypedValueGivesTheDepthOfAFreshBuildAndMeasuresTheGainOnlyWhenItsInputsChanged) {
    path = dir.filePath(QStringLiteral("field.png"));
    ASSERT_TRUE(lve_qt::toQImage(starField()).save(path));
    using Row = std::function<QSlider*(MainWindow&)>;
    const Row smoothness = [](MainWindow& w) {
        return qobject_cast<QSlider*>(w.controls().boundControl("smoothness"));
    };
    const Row structureScale = [](MainWindow& w) {
        return qobject_cast<QSlider*>(w.controls().boundControl("structureScale"));
    };
    const Row threshold = [](MainWindow& w) {
        return lvtest::found<QSlider>(w.starsTab(), "detectThresholdSlider");
    };
    const struct Case {
        const char* name;
        Row row;
        double value;
        int gains; // structure percentiles the typed value measures
    } kCases[] = {
        {"smoothness", smoothness, 6.0, 0},
        {"structure scale", structureScale, 4.5, 1},
        {"threshold", threshold, 3.5, 1},
        {"smoothness again", smoothness, 3.0, 0},
    };
    MainWindow warm;
    open(warm);
    if (HasFatalFailure()) return;
    ASSERT_EQ(warm.renderPipeline().state().counters.structureGains, 1);
    std::vector<const Case*> typedSoFar;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int gains = warm.renderPipeline().state().counters.structureGains;
        const int sums = warm.renderPipeline().state().counters.cueSumBuilds;
        type(warm, c.row(warm), c.value);
        if (HasFatalFailure()) return;
        EXPECT_EQ(warm.renderPipeline().state().counters.cueSumBuilds, sums + 1) << "the value did not act";
        EXPECT_EQ(warm.renderPipeline().state().counters.structureGains, gains + c.gains);
        typedSoFar.push_back(&c);

        // The same values in another window, its depth then built with nothing kept.
        MainWindow cold;
        open(cold);
        if (HasFatalFailure()) return;
        for (const Case* earlier : typedSoFar) {
            type(cold, earlier->row(cold), earlier->value);
            if (HasFatalFailure()) return;
        }
        ASSERT_EQ(c.row(warm)->value(), c.row(cold)->value());
        PipelineState& s = lvtest::pipelineState(cold.renderPipeline());
        s.detectionCache.clear();
        s.detectionKey = 0;
        s.cueLightness = lve::Image();
        s.cueLightnessKey = 0;
        s.cueStructureGainKey = 0;
        s.cueSumKey = 0;
        s.cueDepthKey = 0;
        s.anchoredDepthKey = 0;
        s.finalDepthKey = 0;
        cold.prepareInputs();
        const lve::Image coldDepth = cold.cachedDepth();
        ASSERT_TRUE(coldDepth.usable());
        EXPECT_EQ(warm.cachedDepth().data, coldDepth.data);
    }
}

} // namespace
