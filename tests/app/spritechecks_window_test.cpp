// The window's anaglyph keeps its star list's sprite finiteness from pass to pass. Every way the list
// is written counts a new list: kept answers that a writer left standing would draw a sprite holding
// a NaN as a finite one. Each case below leaves such false answers ("every sprite finite") for the list
// as it stands, with a NaN in a drawn sprite, then writes the list its way: the next anaglyph must be
// the one the same window draws with nothing kept.
#include "QtBridge.h"
#include "panel_widgets.h"
#include "pipeline_probe.h"
#include "render_settle.h"
#include "star_field.h"
#include "typed_row.h"
#include "window/MainWindow.h"
#include "window/panels/StarsPanel.h"
#include "window_test.h"

#include <QSlider>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

lve::Image starField() {
    return lvtest::windowStarField(300, 200, 90, 31, 0.1, 0.2);
}

class SpriteChecksWindowTest : public lvtest::WindowDirTest {
protected:
    void open(MainWindow& w) { lvtest::openWithoutAiShownAndSettled(w, path, 60000); }
    static QImage anaglyph(MainWindow& w) { return lvtest::previewAnaglyph(w); }
    // A NaN in the brightest drawn star's sprite, and kept answers calling every sprite of the list as
    // it now stands finite.
    static void falseAnswers(MainWindow& w) {
        PipelineState& s = lvtest::pipelineState(w.renderPipeline());
        ASSERT_FALSE(s.stars.empty());
        lve::Star* brightest = nullptr;
        for (lve::Star& st : s.stars)
            if (st.depth >= 0.0f && !st.spriteColour.empty() &&
                (!brightest || st.brightness > brightest->brightness))
                brightest = &st;
        ASSERT_NE(brightest, nullptr);
        const size_t centre =
            size_t(brightest->spriteH / 2) * size_t(brightest->spriteW) + size_t(brightest->spriteW / 2);
        const size_t stride = size_t(std::max(brightest->spriteChannels, 1));
        for (size_t c = 0; c < stride; ++c)
            brightest->spriteColour[centre * stride + c] = std::numeric_limits<float>::quiet_NaN();
        s.spriteChecks.list = s.starList;
        s.spriteChecks.checkedList = s.starList;
        s.spriteChecks.checkedAt = s.stars.data();
        s.spriteChecks.checkedCount = s.stars.size();
        s.spriteChecks.finite.assign(s.stars.size(), 1);
    }
    static QImage drawnWithNothingKept(MainWindow& w) {
        lvtest::pipelineState(w.renderPipeline()).spriteChecks = lve::SpriteChecks();
        return anaglyph(w);
    }
    QString path;
};

TEST_F(SpriteChecksWindowTest, EveryWriterOfTheStarListDropsTheKeptFiniteness) {
    path = dir.filePath(QStringLiteral("field.png"));
    ASSERT_TRUE(lve_qt::toQImage(starField()).save(path));
    const struct Case {
        const char* name;
        void (*write)(MainWindow& w); // null: nothing writes the list
    } kCases[] = {
        {"nothing written (the false answers show)", nullptr},
        {"a sprite rewritten through the pipeline's state",
         [](MainWindow& w) { lvtest::pipelineState(w.renderPipeline()).stars[0].brightness += 0.0f; }},
        {"the source changed", [](MainWindow& w) { w.renderPipeline().sourceChanged(); }},
        {"the star layers changed", [](MainWindow& w) { w.renderPipeline().starLayersChanged(); }},
        {"the star layers blended", [](MainWindow& w) { w.renderPipeline().starLayersBlended(); }},
        {"a new detection threshold",
         [](MainWindow& w) {
             lvtest::typeIntoRow(w, lvtest::found<QSlider>(w.starsTab(), "detectThresholdSlider"), 4.5);
             lvtest::settleRenders(w, 60000);
         }},
    };
    MainWindow w;
    open(w);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(w.renderPipeline().state().settings.view == OutputView::Anaglyph);
    // A NaN in the photograph under its brightest star: every detection from it cuts a sprite holding NaN.
    {
        lve::Image& src = w.document().sourceImage;
        const std::vector<lve::Star>& found = w.renderPipeline().state().stars;
        ASSERT_FALSE(found.empty());
        const lve::Star& st =
            *std::max_element(found.begin(), found.end(), [](const lve::Star& a, const lve::Star& b) {
                return a.brightness < b.brightness;
            });
        for (int c = 0; c < src.channels; ++c)
            src.plane(c)[size_t(st.y) * size_t(src.width) + size_t(st.x)] =
                std::numeric_limits<float>::quiet_NaN();
        w.renderPipeline().sourceChanged();
        anaglyph(w); // found again
    }
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::settleRenders(w, 60000);
        const uint64_t list = w.renderPipeline().state().starList;
        falseAnswers(w);
        if (HasFatalFailure()) return;
        if (c.write) c.write(w);
        const QImage drawn = anaglyph(w);
        const std::vector<lve::Star>& stars = w.renderPipeline().state().stars;
        EXPECT_TRUE(std::any_of(stars.begin(), stars.end(), [](const lve::Star& st) {
            return st.depth >= 0.0f && std::any_of(st.spriteColour.begin(), st.spriteColour.end(),
                                                   [](float v) { return !std::isfinite(v); });
        })) << "no drawn sprite holds a NaN";
        const QImage fresh = drawnWithNothingKept(w);
        if (c.write) {
            EXPECT_NE(w.renderPipeline().state().starList, list);
            EXPECT_EQ(drawn, fresh);
        } else {
            EXPECT_NE(drawn, fresh) << "the false answers leave no trace: the cases below prove nothing";
        }
    }
}

} // namespace
