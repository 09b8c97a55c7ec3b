// The render pass and the preview per output view on a small image: output sizes and status lines of
// each view, the view/mode tables, depth reuse across stereo-only changes, passes that never nest,
// the depth histogram, the source luminance and the colour-depth key with its "Apply to preview".
#include "AppSettings.h"
#include "key_gestures.h"
#include "panel_widgets.h"
#include "pipeline_probe.h"
#include "window/MainWindow.h"
#include "window/PreviewView.h"
#include "window/RenderScheduler.h"
#include "window/panels/DepthPanel.h"
#include "window/panels/ParallaxPanel.h"
#include "window/panels/PostPanel.h"
#include "window/panels/ShapingPanel.h"
#include "window_test.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Runs real render passes in a MainWindow and checks what they leave in the preview, the status
// line, the scheduler's pass count and the pipeline's state. A test puts a picture straight into
// the document, picks a view or moves a panel control, and calls renderNow() or lets the view
// action render. The pipeline's state is read through its own accessor, while
// lvtest::pipelineState() opens it for writing, to plant a depth map or a progress callback.
// Control changes reach the pipeline only once they are copied into the document's record, by a
// pass or by syncParamsFromUi().
class RenderPassTest : public lvtest::WindowTest {
protected:
    // A 64 x 48 colour gradient as the window's source.
    static void give64x48(MainWindow& w) {
        lve::Image image(64, 48, 1);
        // The remainder keeps each sample within 0 to 1. At x = 63, y = 47, c = 2 the sum is 177,
        // the remainder 49 and the value 49 / 63, about 0.78.
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                    image.plane(c)[y * 64 + x] = float((x + y * 2 + c * 10) % 64) / 63.0f;
        w.document().sourceImage = image;
        w.document().sourceQImage = QImage(64, 48, QImage::Format_RGB888);
        w.document().sourceQImage.fill(Qt::gray);
        // Raised after the picture is in place, because stages built for the previous generation
        // would otherwise still count as current.
        ++w.document().imageGeneration;
    }
    static QString status(MainWindow& w) { return w.statusBar()->currentMessage(); }
};

TEST_F(RenderPassTest, EachViewRendersAtItsSizeWithItsStatusLine) {
    MainWindow w;
    give64x48(w);
    struct Case {
        const char* name;
        int view;
        QSize size;
        const char* statusStart;
    };
    const Case kCases[] = {
        {"source", 0, QSize(64, 48), "Source  -  64 x 48"},
        {"depth map", 1, QSize(64, 48), "Depth map  -  64 x 48  -  built in "},
        {"anaglyph", 2, QSize(64, 48), "Red/cyan anaglyph  -  64 x 48  -  20.0 px  -  0 stars  -  "},
        {"side by side", 3, QSize(128, 48), "Side-by-side  -  128 x 48  -  "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The checks follow without waiting for events, so the pass has to finish inside
        // trigger().
        w.outputAction(c.view)->trigger();
        EXPECT_EQ(w.currentOutputMode(), c.view);
        EXPECT_TRUE(status(w).startsWith(QLatin1String(c.statusStart))) << status(w).toStdString();
        // The source view reports no render time, so its line ends with the height of 48; the
        // other views end with their milliseconds.
        EXPECT_TRUE(status(w).endsWith(c.view == 0 ? QStringLiteral("48") : QStringLiteral(" ms")))
            << status(w).toStdString();
        EXPECT_EQ(w.preview()->sceneRect().size().toSize(), c.size);
        EXPECT_EQ(w.preview()->isSideBySide(), c.view == 3);
    }
    // The last view was 128 wide, yet the depth map keeps the size of the image.
    EXPECT_EQ(w.renderPipeline().state().finalDepth.width, 64);
    EXPECT_EQ(w.renderPipeline().state().finalDepth.height, 48);
}

TEST_F(RenderPassTest, WithoutAnImageThePassLeavesThePreviewAlone) {
    MainWindow w;
    // A marker text: a pass that wrote any status line would replace it.
    w.busyStatus(QStringLiteral("before"));
    const int passes = w.renderScheduling().passCount();
    w.renderNow();
    // The pass is counted even though it finds nothing to render.
    EXPECT_EQ(w.renderScheduling().passCount(), passes + 1);
    EXPECT_EQ(status(w), QStringLiteral("before"));
    EXPECT_FALSE(w.preview()->hasImage());
    EXPECT_FALSE(w.renderPipeline().state().finalDepth.usable()) << "no depth without an image";
}

TEST_F(RenderPassTest, StereoOnlyChangesReuseTheDepthMapAndDepthChangesRebuildIt) {
    MainWindow w;
    give64x48(w);
    w.renderNow();
    const uint64_t key = w.renderPipeline().state().finalDepthKey;
    // Zero stands for no depth map built, so the comparisons below would prove nothing with it.
    ASSERT_NE(key, 0u);
    // Kept only to compare addresses. An unchanged buffer address together with an unchanged key
    // shows that the map was left alone.
    const float* depth = w.renderPipeline().state().finalDepth.data.data();

    // Through the panel: the pass copies the controls into the record first.
    w.parallaxTab()->parallaxAmountSlider->setValue(35);
    w.postTab()->postSliders[4]->setValue(30); // Contrast
    w.renderNow();
    EXPECT_EQ(w.renderPipeline().state().finalDepthKey, key);
    EXPECT_EQ(w.renderPipeline().state().finalDepth.data.data(), depth) << "the depth map was not rebuilt";
    EXPECT_TRUE(status(w).contains(QStringLiteral("  -  35.0 px  -  "))) << status(w).toStdString();

    w.depthTab()->depthGammaSlider->setValue(200);
    w.renderNow();
    EXPECT_NE(w.renderPipeline().state().finalDepthKey, key);

    // The source view does not need the depth map at all.
    const uint64_t before = w.renderPipeline().state().finalDepthKey;
    // Changes a depth setting while the source view is chosen next. The old key staying in place
    // shows that the pass skipped the depth build and did not merely find it current.
    w.depthTab()->structureWeightSlider->setValue(90);
    w.outputAction(0)->trigger();
    EXPECT_FALSE(w.renderPipeline().depthInUse());
    EXPECT_EQ(w.renderPipeline().state().finalDepthKey, before);
}

TEST_F(RenderPassTest, APassAskedForInsideAnotherPassWaitsUntilItEnds) {
    MainWindow w;
    give64x48(w);
    // Counts the progress steps. The post-increment in the callback makes only the first step ask
    // for another pass.
    int nestedStarts = 0;
    // A progress step of the pass lets a request for another pass through.
    lvtest::pipelineState(w.renderPipeline()).stageProgress = [&](int, const QString&) {
        if (nestedStarts++ == 0) w.renderNow();
    };
    w.outputAction(3)->setChecked(true);
    // Read after the view was chosen, so a pass caused by that choice is not counted.
    const int passes = w.renderScheduling().passCount();
    w.renderNow();
    // Removed before the postponed pass runs, since the callback would otherwise be called again
    // then and refers to locals of this test.
    lvtest::pipelineState(w.renderPipeline()).stageProgress = nullptr;
    EXPECT_GT(nestedStarts, 0);
    EXPECT_EQ(w.renderScheduling().passCount(), passes + 1) << "no pass inside the pass";
    EXPECT_FALSE(w.renderScheduling().running());
    ASSERT_TRUE(w.renderScheduling().timer()->isActive()) << "the request runs after the pass";
    // The timer can fire only while events are processed, which wait() does, so a spy attached
    // here misses nothing.
    QSignalSpy fired(w.renderScheduling().timer(), &QTimer::timeout);
    ASSERT_TRUE(fired.wait(5000));
    EXPECT_EQ(w.renderScheduling().passCount(), passes + 2);
}

TEST_F(RenderPassTest, ViewsAndStoredModesConvertByTheirTables) {
    // -1 marks a view with no stored mode, such as the source. Views 1, 2 and 3 survive the round
    // trip: 3 becomes mode 1, and mode 1 becomes view 3 again.
    const int viewToMode[][2] = {{0, -1}, {1, 0}, {2, 2}, {3, 1}, {4, -1}, {6, -1}, {9, -1}};
    for (const auto& row : viewToMode) EXPECT_EQ(MainWindow::viewToModuleOutput(row[0]), row[1]) << row[0];
    // Modes 1 and 3 share view 3, so this table is no plain inverse of the other. Values it does
    // not know, here 7 and -1, fall back to view 2, the anaglyph.
    const int modeToView[][2] = {{0, 1}, {1, 3}, {2, 2}, {3, 3}, {7, 2}, {-1, 2}};
    for (const auto& row : modeToView) EXPECT_EQ(MainWindow::moduleOutputToView(row[0]), row[1]) << row[0];
    MainWindow w;
    EXPECT_EQ(w.outputAction(5)->data().toInt(), 5);
    // A view number without an action gives null, so callers that take the number from elsewhere
    // have to check.
    EXPECT_EQ(w.outputAction(7), nullptr);
    EXPECT_EQ(w.currentOutputMode(), 2);
}

TEST_F(RenderPassTest, TheDepthHistogramIsSquareRootScaled) {
    MainWindow w;
    std::vector<float> bins;
    w.renderPipeline().depthMapHistogram(bins, 8);
    EXPECT_TRUE(bins.empty()) << "no depth map";

    lvtest::pipelineState(w.renderPipeline()).finalDepth = lve::Image(4, 4, 0); // all zero
    w.renderPipeline().depthMapHistogram(bins, 8);
    ASSERT_EQ(bins.size(), 8u);
    // All 16 samples fall into the first bin. The fullest bin is scaled to 1.
    EXPECT_FLOAT_EQ(bins[0], 1.0f);
    for (size_t i = 1; i < bins.size(); ++i) EXPECT_FLOAT_EQ(bins[i], 0.0f);
    // One bin is too few: the vector is emptied, and the 8 values from the call before do not
    // linger.
    w.renderPipeline().depthMapHistogram(bins, 1);
    EXPECT_TRUE(bins.empty());

    // 12 samples at 0.9 and 3 at 1.0 (clamped into the last bin), one at 0.3: sqrt of the share.
    {
        lve::Image& depth = lvtest::pipelineState(w.renderPipeline()).finalDepth;
        std::fill(depth.data.begin(), depth.data.end(), 0.9f);
    }
    for (int i = 0; i < 3; ++i) lvtest::pipelineState(w.renderPipeline()).finalDepth.data[i] = 1.0f;
    // Overwrites one of the 0.9 samples, leaving 12. With 4 bins, 0.9 gives 3.6 and lands in bin
    // 3, 1.0 gives 4 and is clamped to bin 3, and 0.3 gives 1.2 and lands in bin 1. Bin 3 thus
    // holds 15 samples and bin 1 holds one, sqrt(1 / 15) or about 0.26 of the peak.
    lvtest::pipelineState(w.renderPipeline()).finalDepth.data[15] = 0.3f;
    w.renderPipeline().depthMapHistogram(bins, 4);
    ASSERT_EQ(bins.size(), 4u);
    EXPECT_FLOAT_EQ(bins[3], 1.0f);
    EXPECT_FLOAT_EQ(bins[1], std::sqrt(1.0f / 15.0f));
    EXPECT_FLOAT_EQ(bins[0], 0.0f);
}

TEST_F(RenderPassTest, SourceLumaUsesRec709Weights) {
    MainWindow w;
    EXPECT_FALSE(w.renderPipeline().sourceLuma().usable());
    struct Case {
        const char* name;
        int kind;
        float r, g, b;
        float expected;
    };
    // White must come out as 1, so the three weights add up to 1 and blue carries the remaining
    // 0.0722.
    const Case kCases[] = {
        {"pure red", 1, 1.0f, 0.0f, 0.0f, 0.2126f},
        {"pure green", 1, 0.0f, 1.0f, 0.0f, 0.7152f},
        {"white", 1, 1.0f, 1.0f, 1.0f, 1.0f},
        {"one plane is copied", 0, 0.4f, 0.0f, 0.0f, 0.4f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image image(3, 2, c.kind);
        std::fill_n(image.plane(0), 6, c.r);
        // An image of kind 0 has a single plane, so the other two may be filled only for kind 1.
        if (c.kind == 1) {
            std::fill_n(image.plane(1), 6, c.g);
            std::fill_n(image.plane(2), 6, c.b);
        }
        w.document().sourceImage = image;
        // Emptied so that no render base left from elsewhere can be taken in place of the source
        // just set.
        lvtest::pipelineState(w.renderPipeline()).renderBase = lve::Image();
        const lve::Image luma = w.renderPipeline().sourceLuma();
        ASSERT_EQ(luma.channels, 1);
        ASSERT_EQ(luma.width, 3);
        EXPECT_FLOAT_EQ(luma.data[5], c.expected);
    }
}

TEST_F(RenderPassTest, TheColourDepthKeyDecidesWhenApplyToPreviewShows) {
    MainWindow w;
    give64x48(w);
    w.setImageGatedSectionsEnabled(true); // as an opened image leaves them
    const ShapingPanel* shaping = w.shapingTab();
    QGroupBox* group = lvtest::found<QGroupBox>(shaping, "Color depth");
    QSlider* weight = lvtest::found<QSlider>(shaping, "colorDepthWeightSlider");
    QSlider* gamma = lvtest::found<QSlider>(shaping, "colorDepthGammaSlider");
    QCheckBox* enable = lvtest::colorRowEnable(shaping, 2);
    QSlider* first = lvtest::colorRowRange(shaping, 2);
    QSlider* second = lvtest::colorRowDepth(shaping, 2);
    QPushButton* apply = lvtest::found<QPushButton>(shaping, "colorDepthApplyButton");
    QLabel* current = lvtest::found<QLabel>(shaping, "colorDepthCurrentLabel");
    // Every lookup is checked here because the lines below use the pointers directly.
    for (const QObject* control :
         std::initializer_list<const QObject*>{group, weight, gamma, enable, first, second, apply, current})
        ASSERT_NE(control, nullptr);
    // The starting state matters: with the group off and the weight at 0, each of the next two
    // zero keys has the cause its message names.
    ASSERT_FALSE(group->isChecked());
    ASSERT_EQ(weight->value(), 0);

    w.syncParamsFromUi();
    EXPECT_EQ(w.renderPipeline().colorDepthKey(), 0u) << "group unchecked";
    lvtest::pressSpace(group);
    ASSERT_TRUE(group->isChecked());
    w.syncParamsFromUi();
    EXPECT_EQ(w.renderPipeline().colorDepthKey(), 0u) << "weight 0";
    lvtest::keySliderTo(weight, 40);
    lvtest::keySliderTo(gamma, 7);
    lvtest::pressSpace(enable);
    ASSERT_TRUE(enable->isChecked());
    lvtest::keySliderTo(first, 3);
    lvtest::keySliderTo(second, 9);
    ASSERT_EQ(first->value(), 3);
    w.syncParamsFromUi();
    const uint64_t key = w.renderPipeline().colorDepthKey();
    EXPECT_NE(key, 0u);
    lvtest::keySliderTo(first, 5);
    w.syncParamsFromUi();
    EXPECT_NE(w.renderPipeline().colorDepthKey(), key) << "a row's range counts";
    // Going from 3 to 5 and back restores the first key, so the key depends on the current values
    // and not on how often they changed.
    lvtest::keySliderTo(first, 3);
    w.syncParamsFromUi();
    EXPECT_EQ(w.renderPipeline().colorDepthKey(), key);

    w.renderNow(); // the anaglyph needs the depth map: the build records the key
    // isHidden() reads the widget's own flag, whereas isVisible() would also need its parents to
    // be on screen.
    EXPECT_TRUE(apply->isHidden());
    lvtest::keySliderTo(first, 4);
    w.syncParamsFromUi();
    // Cleared after the slider moved, so the mark found below can come only from
    // onColorDepthChanged().
    w.document().documentDirty = false;
    w.onColorDepthChanged();
    EXPECT_TRUE(w.document().documentDirty);
    EXPECT_FALSE(apply->isHidden()) << "the depth map no longer reflects the colours";
    EXPECT_TRUE(current->isHidden());

    // The source view does not use the depth map: nothing is pending.
    w.outputAction(0)->setChecked(true);
    w.refreshColorDepthStatus();
    EXPECT_TRUE(apply->isHidden());
    EXPECT_FALSE(current->isHidden());

    w.outputAction(2)->setChecked(true);
    // The anaglyph needs the depth map again, so this pass builds it with the range at 4. The
    // recorded key then matches the controls and nothing is left to apply.
    w.renderNow();
    EXPECT_TRUE(apply->isHidden());
    EXPECT_FALSE(current->isHidden());
}

} // namespace
