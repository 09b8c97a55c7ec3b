// The automatic convergence's median of the depth is kept while the final depth stays: a parallax
// typed into its row renders the anaglyph from the kept median, a smoothness typed into the Depth tab
// (a new depth) measures it again. Either way the anaglyph is bit for bit that of a window given the
// same values whose median is measured afresh.
#include "QtBridge.h"
#include "panel_widgets.h"
#include "pipeline_probe.h"
#include "render_settle.h"
#include "star_field.h"
#include "typed_row.h"
#include "window/MainWindow.h"
#include "window/panels/ControlPanel.h"
#include "window_test.h"

#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

lve::Image starField() {
    return lvtest::windowStarField(300, 200, 90, 12, 0.05, 0.35);
}

class DepthMedianWindowTest : public lvtest::WindowDirTest {
protected:
    void open(MainWindow& w) { lvtest::openWithoutAiShownAndSettled(w, path, 60000); }
    // Types `value` into the box of the row bound to `key` and presses Return, as a user does.
    static void type(MainWindow& w, const char* key, double value) {
        lvtest::typeIntoRow(w, qobject_cast<QSlider*>(w.controls().boundControl(key)), value);
        lvtest::settleRenders(w, 60000);
    }
    static QImage anaglyph(MainWindow& w) { return lvtest::previewAnaglyph(w); }
    QString path;
};

TEST_F(DepthMedianWindowTest, ATypedValueGivesTheAnaglyphOfAFreshMedianAndMeasuresItOnlyForANewDepth) {
    path = dir.filePath(QStringLiteral("field.png"));
    ASSERT_TRUE(lve_qt::toQImage(starField()).save(path));
    const struct Case {
        const char* name;
        const char* key;
        double value;
        int medians; // medians of the depth the typed value measures
    } kCases[] = {
        {"parallax", "parallaxAmount", 14.0, 0},
        {"smoothness", "smoothness", 6.0, 1},
        {"parallax again", "parallaxAmount", 9.0, 0},
        {"depth gamma", "depthGamma", 1.4, 1},
    };
    MainWindow warm;
    open(warm);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(warm.renderPipeline().state().settings.view == OutputView::Anaglyph);
    ASSERT_TRUE(warm.document().params.autoConvergence);
    std::vector<const Case*> typedSoFar;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int medians = warm.renderPipeline().state().counters.depthMedians;
        const QImage before = anaglyph(warm);
        type(warm, c.key, c.value);
        if (HasFatalFailure()) return;
        EXPECT_EQ(warm.renderPipeline().state().counters.depthMedians, medians + c.medians);
        const QImage kept = anaglyph(warm);
        EXPECT_NE(kept, before) << "the value did not act";
        typedSoFar.push_back(&c);

        // The same values in another window, whose median is then measured afresh.
        MainWindow cold;
        open(cold);
        if (HasFatalFailure()) return;
        for (const Case* earlier : typedSoFar) {
            type(cold, earlier->key, earlier->value);
            if (HasFatalFailure()) return;
        }
        PipelineState& s = lvtest::pipelineState(cold.renderPipeline());
        s.finalDepthMedianBuild = -1;
        s.finalDepthMedianOf = nullptr;
        EXPECT_EQ(kept, anaglyph(cold));
    }
}

} // namespace
