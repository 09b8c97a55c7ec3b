// The render pipeline on a Document with no window: which change of the record or of the pass
// settings rebuilds which stage (and that an unchanged pass rebuilds nothing), and the detection
// settings a pass hands to the detector.
#include "QtBridge.h"
#include "documents/Document.h"
#include "pipeline/RenderPipeline.h"

#include "lv_dsp.h"
#include "lv_engine.h"

#include "pipeline_probe.h"
#include "star_field.h"
#include "window_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace {

class RenderPipelineTest : public lvtest::WindowTest {};

// A 96 x 64 field (or another size) of well separated stars with one depth-model region, in a
// document and its pipeline, with the AI models absent.
struct Scene {
    Document doc;
    RenderPipeline pipeline{doc};

    explicit Scene(int width = 96, int height = 64) {
        lvtest::pipelineState(pipeline).engines.starlessAvailable = [] { return false; };
        lvtest::pipelineState(pipeline).engines.aiDepthPresent = [] { return false; };
        lvtest::pipelineState(pipeline).settings.view = OutputView::Anaglyph;
        lvtest::StarFieldSpec setup;
        setup.width = width;
        setup.height = height;
        setup.kind = 1;
        setup.count = 12;
        setup.minSpacing = 14;
        setup.background = 0.05;
        doc.sourceImage = lvtest::makeStarField(setup).image;
        doc.sourceQImage = QImage(width, height, QImage::Format_RGB888);
        doc.sourceQImage.fill(Qt::gray);
        ++doc.imageGeneration;
        lve::DepthAction action;
        action.coverage = lve::Image(width, height, 0);
        std::fill(action.coverage.data.begin(), action.coverage.data.end(), 1.0f);
        action.effect = 9;
        doc.depthActions.push_back(action);
    }
    void pass() {
        pipeline.prepareInputs();
        pipeline.cachedDepth();
    }
};

struct Counts {
    int detections, cue, anchor, final;
};

Counts countsOf(const RenderPipeline& p) {
    return {p.state().counters.classicalDetections, p.state().counters.cueBuilds,
            p.state().counters.anchorBuilds, p.state().counters.finalBuilds};
}

TEST_F(RenderPipelineTest, EachChangeRebuildsOnlyTheStagesItFeeds) {
    Scene s;
    s.pass();
    ASSERT_FALSE(lvtest::pipelineState(s.pipeline).stars.empty());

    struct Case {
        const char* name;
        std::function<void(Scene&)> change;
        Counts expectedRuns; // detection, cue, anchor, final
    };
    const Case kCases[] = {
        {"nothing changed", [](Scene&) {}, {0, 0, 0, 0}},
        {"threshold",
         [](Scene& x) { lvtest::pipelineState(x.pipeline).settings.detect.threshold += 0.5f; },
         {1, 1, 1, 1}},
        // Detection runs again and its base may differ, so the depth is built again from it.
        {"companion wipe", [](Scene& x) { x.doc.params.starCompanionWipe = 0.5f; }, {1, 1, 1, 1}},
        {"edge glow", [](Scene& x) { x.doc.params.starEdgeGlow = 0.5f; }, {1, 1, 1, 1}},
        {"depth model blend", [](Scene& x) { x.doc.params.depthModelBlend = 0.5f; }, {0, 0, 0, 1}},
        {"anchor",
         [](Scene& x) {
             x.doc.params.resolveDistance = true;
             x.doc.params.objectFit = 0.5f;
         },
         {0, 0, 1, 1}},
        {"invert depth", [](Scene& x) { x.doc.params.invertDepth = true; }, {0, 1, 1, 1}},
        {"smoothness", [](Scene& x) { x.doc.params.smoothness += 1.0f; }, {0, 1, 1, 1}},
        {"an erasure",
         [](Scene& x) { x.doc.params.starErasures.push_back(lvtest::disc(40, 30, 4, 1, 0)); },
         {1, 1, 1, 1}},
        {"parallax amount (stereo only)",
         [](Scene& x) { x.doc.params.parallaxAmount += 5.0f; },
         {0, 0, 0, 0}},
        {"post contrast (grade only)", [](Scene& x) { x.doc.params.postContrast = 0.3f; }, {0, 0, 0, 0}},
        {"the view",
         [](Scene& x) { lvtest::pipelineState(x.pipeline).settings.view = OutputView::DepthMap; },
         {0, 0, 0, 0}},
        {"separation off", [](Scene& x) { x.doc.params.starSeparationEnabled = false; }, {0, 1, 1, 1}},
        {"threshold with separation off",
         [](Scene& x) { lvtest::pipelineState(x.pipeline).settings.detect.threshold += 0.5f; },
         {0, 0, 0, 0}},
        {"a new image", [](Scene& x) { ++x.doc.imageGeneration; }, {0, 1, 1, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Counts before = countsOf(s.pipeline);
        c.change(s);
        s.pass();
        const Counts after = countsOf(s.pipeline);
        EXPECT_EQ(after.detections - before.detections, c.expectedRuns.detections);
        EXPECT_EQ(after.cue - before.cue, c.expectedRuns.cue);
        EXPECT_EQ(after.anchor - before.anchor, c.expectedRuns.anchor);
        EXPECT_EQ(after.final - before.final, c.expectedRuns.final);
    }
}

TEST_F(RenderPipelineTest, AnAnchorThatIsOffHoldsNoPlaneAndTheCueDepthServesInItsPlace) {
    // Off, on, off again, with and without the depth model: the final depth is always the engine's
    // anchor (or the plain cue depth) under the model, and no anchored plane is kept while it is off.
    Scene x;
    x.doc.params.depthModelEnabled = true;
    x.doc.params.depthModelBlend = 0.5f;
    struct Step {
        const char* name;
        bool anchor;
        float blend;
    };
    const Step steps[] = {{"off", false, 0.5f},
                          {"on", true, 0.5f},
                          {"off again", false, 0.5f},
                          {"off, no model", false, 0.0f},
                          {"on, no model", true, 0.0f}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        x.doc.params.resolveDistance = step.anchor;
        x.doc.params.manualAnchorOn = step.anchor;
        x.doc.params.objectFit = step.anchor ? 0.6f : 0.0f;
        x.doc.params.depthModelBlend = step.blend;
        x.pass();
        RenderPipeline& p = x.pipeline;
        const lve::LVParams params = p.renderParams();
        ASSERT_EQ(lve::anchorActive(params), step.anchor);
        EXPECT_EQ(lvtest::pipelineState(p).anchoredDepth.usable(), step.anchor);
        lve::Image anchored;
        lve::applyAnchor(lvtest::pipelineState(p).cueDepth, params, anchored);
        lve::Image model;
        lve::DepthInputs inputs;
        if (step.blend > 0.0f) {
            lve::recomputeDepth(anchored, x.doc.depthActions, p.sourceLuma(), model);
            inputs.depthModel = &model;
        }
        lve::Image want;
        lve::compositeDepthModel(anchored, params, inputs, want);
        ASSERT_TRUE(p.state().finalDepth.usable());
        EXPECT_EQ(p.state().finalDepth.data, want.data);
    }
}

// With neither an anchor nor a depth model the final depth is the finished cue depth: it is written,
// and its median counted when the anaglyph's convergence needs it, in the cue depth's finishing pass;
// with an anchor and no model, in the anchor's pass; with a model it is composited after. Either way it
// is exactly the engine's composite of the anchored cue depth.
TEST_F(RenderPipelineTest, AFinalDepthWithNoAnchorNorModelIsWrittenWithTheCueDepth) {
    struct Case {
        const char* name;
        bool anchor, model;
        OutputView view;
        int withCues, withAnchor, medians;
    };
    const Case kCases[] = {
        {"anaglyph", false, false, OutputView::Anaglyph, 1, 0, 1},
        {"depth map", false, false, OutputView::DepthMap, 1, 0, 0},
        {"depth model", false, true, OutputView::Anaglyph, 0, 0, 1},
        {"anchor", true, false, OutputView::Anaglyph, 0, 1, 1},
        {"anchor, depth map", true, false, OutputView::DepthMap, 0, 1, 0},
        {"anchor and model", true, true, OutputView::Anaglyph, 0, 0, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Scene x;
        x.doc.params.depthModelEnabled = c.model;
        x.doc.params.depthModelBlend = 0.5f;
        x.doc.params.resolveDistance = c.anchor;
        x.doc.params.manualAnchorOn = c.anchor;
        x.doc.params.objectFit = c.anchor ? 0.6f : 0.0f;
        lvtest::pipelineState(x.pipeline).settings.view = c.view;
        x.pass();
        const PipelineState::Counters before = x.pipeline.state().counters;
        lvtest::pipelineState(x.pipeline).settings.detect.threshold += 0.5f;
        x.pass();
        const PipelineState& st = x.pipeline.state();
        EXPECT_EQ(st.counters.finalBuilds - before.finalBuilds, 1);
        EXPECT_EQ(st.counters.finalsWithCues - before.finalsWithCues, c.withCues);
        EXPECT_EQ(st.counters.finalsWithAnchor - before.finalsWithAnchor, c.withAnchor);
        EXPECT_EQ(st.counters.depthMedians - before.depthMedians, c.medians);
        const lve::LVParams params = x.pipeline.renderParams();
        lve::Image anchored;
        lve::applyAnchor(st.cueDepth, params, anchored);
        lve::Image model;
        lve::DepthInputs inputs;
        if (c.model) {
            lve::recomputeDepth(anchored, x.doc.depthActions, x.pipeline.sourceLuma(), model);
            inputs.depthModel = &model;
        }
        lve::Image want;
        double median = -1.0;
        lve::compositeDepthModel(anchored, params, inputs, want, &median);
        ASSERT_TRUE(st.finalDepth.usable());
        EXPECT_EQ(st.finalDepth.width, want.width);
        EXPECT_EQ(st.finalDepth.height, want.height);
        EXPECT_EQ(st.finalDepth.data, want.data);
        if (c.medians > 0) {
            EXPECT_EQ(st.finalDepthMedian, median);
        }
    }
}

TEST_F(RenderPipelineTest, ASecondRenderOfTheSameViewRebuildsNothing) {
    Scene s;
    ViewResult first;
    ASSERT_TRUE(s.pipeline.renderView(OutputView::Anaglyph, RenderPipeline::Purpose::Preview, first));
    EXPECT_FALSE(first.display.isNull());
    const Counts before = countsOf(s.pipeline);
    ViewResult second;
    ASSERT_TRUE(s.pipeline.renderView(OutputView::Anaglyph, RenderPipeline::Purpose::Preview, second));
    const Counts after = countsOf(s.pipeline);
    EXPECT_EQ(after.detections, before.detections);
    EXPECT_EQ(after.cue, before.cue);
    EXPECT_EQ(after.anchor, before.anchor);
    EXPECT_EQ(after.final, before.final);
    EXPECT_EQ(second.display, first.display);
}

// The automatic convergence's median of a new final depth is counted as that depth is written when
// the pass shows the anaglyph, and measured when a later anaglyph first needs it otherwise (another
// view shown first, the depth model blended in); with a set convergence it is not measured at all.
// Either way it is the median of the final depth, measured once per build.
TEST_F(RenderPipelineTest, TheConvergenceMedianIsMeasuredOncePerDepthWhenTheAnaglyphNeedsIt) {
    struct Case {
        const char* name;
        OutputView firstView;
        bool model, automatic;
        int mediansAfterFirst, mediansAfterAnaglyphs;
    };
    const Case kCases[] = {
        {"anaglyph shown", OutputView::Anaglyph, false, true, 1, 1},
        {"depth map shown first", OutputView::DepthMap, false, true, 0, 1},
        {"side by side shown first", OutputView::SideBySide, false, true, 0, 1},
        {"depth model blended in", OutputView::Anaglyph, true, true, 1, 1},
        {"convergence set by hand", OutputView::Anaglyph, false, false, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.doc.params.depthModelEnabled = c.model;
        s.doc.params.autoConvergence = c.automatic;
        PipelineState& state = lvtest::pipelineState(s.pipeline);
        state.settings.view = c.firstView;
        ViewResult out;
        ASSERT_TRUE(s.pipeline.renderView(c.firstView, RenderPipeline::Purpose::Preview, out));
        EXPECT_EQ(state.counters.depthMedians, c.mediansAfterFirst);
        state.settings.view = OutputView::Anaglyph;
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE(s.pipeline.renderView(OutputView::Anaglyph, RenderPipeline::Purpose::Preview, out));
        EXPECT_EQ(state.counters.depthMedians, c.mediansAfterAnaglyphs);
        EXPECT_EQ(state.counters.finalBuilds, 1);
        if (c.automatic) {
            EXPECT_EQ(state.finalDepthMedian, lve::medianValue(state.finalDepth));
        }
    }
}

// A change that only the finishing steps of the cue stage read (the depth gamma, the colour rows)
// finishes the kept smoothed cue sum again instead of smoothing anew; what the smoothing reads builds a
// new sum, from the kept sum before the smoothing when only the smoothing's own values changed (the
// smoothness, the edge preservation). The lightness of the picture the cues read is measured once while that
// picture stays, and the structure's gain (a percentile of the whole structure) again only when the structure
// scale changed. Either way the depth is bit for bit that of a pipeline that built everything afresh.
TEST_F(RenderPipelineTest, TheKeptCueSumGivesTheDepthOfAFreshBuild) {
    struct Case {
        const char* name;
        std::function<void(lve::LVParams&)> change;
        int sumBuilds;
        int unsmoothed; // weighted sums before the smoothing built
        int gains;      // structure percentiles measured
    };
    const Case kCases[] = {
        {"depth gamma", [](lve::LVParams& p) { p.depthGamma = 1.1f; }, 0, 0, 0},
        {"colour rows",
         [](lve::LVParams& p) {
             p.colorDepthEnabled = true;
             p.colorDepthWeight = 0.6f;
             p.colorDepthSmoothness = 2.0f;
             p.colorDepthEntries = "1,0.05,0.05,0.05,0.3,0.9";
         },
         0, 0, 0},
        {"smoothness", [](lve::LVParams& p) { p.smoothness += 1.0f; }, 1, 0, 0},
        {"edge preservation", [](lve::LVParams& p) { p.edgePreservation = 0.3f; }, 1, 0, 0},
        {"invert depth", [](lve::LVParams& p) { p.invertDepth = !p.invertDepth; }, 1, 1, 0},
        {"structure scale", [](lve::LVParams& p) { p.structureScale += 2.0f; }, 1, 1, 1},
        {"lightness weight", [](lve::LVParams& p) { p.luminanceWeight *= 0.5f; }, 1, 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Scene warm;
        warm.pass();
        ASSERT_EQ(lvtest::pipelineState(warm.pipeline).counters.lightnessMeasures, 1);
        const int sums = lvtest::pipelineState(warm.pipeline).counters.cueSumBuilds;
        const int gains = lvtest::pipelineState(warm.pipeline).counters.structureGains;
        ASSERT_EQ(gains, 1);
        const int unsmoothed = lvtest::pipelineState(warm.pipeline).counters.unsmoothedSums;
        c.change(warm.doc.params);
        warm.pass();
        EXPECT_EQ(lvtest::pipelineState(warm.pipeline).counters.cueSumBuilds - sums, c.sumBuilds);
        EXPECT_EQ(lvtest::pipelineState(warm.pipeline).counters.unsmoothedSums - unsmoothed, c.unsmoothed)
            << "the smoothness and the edge preservation change nothing before the smoothing";
        EXPECT_EQ(lvtest::pipelineState(warm.pipeline).counters.structureGains - gains, c.gains)
            << "the structure's gain reads only the lightness and the structure scale";
        EXPECT_EQ(lvtest::pipelineState(warm.pipeline).counters.lightnessMeasures, 1)
            << "the picture the cues read is the same";

        Scene fresh;
        c.change(fresh.doc.params);
        fresh.pass();
        ASSERT_TRUE(lvtest::pipelineState(warm.pipeline).finalDepth.usable());
        EXPECT_EQ(lvtest::pipelineState(warm.pipeline).finalDepth.data,
                  lvtest::pipelineState(fresh.pipeline).finalDepth.data);
        EXPECT_EQ(lvtest::pipelineState(warm.pipeline).cueDepth.data,
                  lvtest::pipelineState(fresh.pipeline).cueDepth.data);
    }

    // Another picture: its own lightness.
    Scene x;
    x.pass();
    ++x.doc.imageGeneration;
    x.pass();
    EXPECT_EQ(x.pipeline.state().counters.lightnessMeasures, 2);
}

// A view's first pass of an image measures the source's lightness beside the star detection and the
// starless base's then only where it differs: the cue lightness and every depth stage are bit for bit
// those of a pass that measures the base whole, for colour and grey images of a few sizes, with the
// cues reading the source or the starless base, and again for the next image.
TEST_F(RenderPipelineTest, AViewsFirstPassMeasuresTheCueLightnessAsAWholeMeasureDoes) {
    struct Case {
        const char* name;
        int width, height, starInputMode;
    };
    const Case kCases[] = {
        {"small, cues from the starless base", 96, 64, 2},
        {"cues from the source", 400, 240, 0},
        {"cues from the starless base", 400, 240, 2},
        {"grey, cues from the starless base", 320, 256, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Scene viewed(c.width, c.height), whole(c.width, c.height);
        if (std::string(c.name).rfind("grey", 0) == 0) {
            // One plane: the lightness reads it alone.
            for (Scene* s : {&viewed, &whole}) {
                lve::Image grey(c.width, c.height, 0);
                std::copy_n(s->doc.sourceImage.plane(1), grey.planeSize(), grey.plane(0));
                s->doc.sourceImage = std::move(grey);
            }
        }
        for (int image = 0; image < 2; ++image) {
            SCOPED_TRACE(image == 0 ? "first image" : "next image");
            for (Scene* s : {&viewed, &whole}) {
                s->doc.params.starInputMode = c.starInputMode;
                if (image == 1) {
                    // Another picture of the same size: the source brightened a little.
                    for (float& v : s->doc.sourceImage.data) v = std::min(1.0f, v * 1.25f + 0.01f);
                    ++s->doc.imageGeneration;
                }
            }
            ViewResult out;
            ASSERT_TRUE(
                viewed.pipeline.renderView(OutputView::Anaglyph, RenderPipeline::Purpose::Preview, out));
            whole.pass();
            const PipelineState& v = lvtest::pipelineState(viewed.pipeline);
            const PipelineState& w = lvtest::pipelineState(whole.pipeline);
            EXPECT_EQ(v.counters.lightnessMeasures, image + 1);
            ASSERT_TRUE(v.cueLightness.usable());
            lve::Image measured;
            lve::getLightness(viewed.pipeline.baseImage(), measured);
            EXPECT_EQ(v.cueLightness.data, measured.data);
            EXPECT_EQ(v.cueLightness.data, w.cueLightness.data);
            EXPECT_EQ(v.cueLightnessDiffers, w.cueLightnessDiffers);
            EXPECT_EQ(v.cueDepth.data, w.cueDepth.data);
            ASSERT_TRUE(v.finalDepth.usable());
            EXPECT_EQ(v.finalDepth.data, w.finalDepth.data);
        }
    }
}

// The pass takes the panel's four detection settings and the record's star fields; the detector's
// own limits (companion spacing and prominence, edge padding, the star cap) keep their defaults
// whatever the settings snapshot carries.
TEST_F(RenderPipelineTest, LiveParallaxFramesAreTheCachedFramesInPicturesMadeBeforeTheBuild) {
    // With no room in the budget every frame renders live, in two pictures taking turns that the
    // build's preparation made (not in fresh memory at the first live frame); each live frame is the
    // picture a cache worker renders.
    Scene x;
    x.pass();
    x.pipeline.rebuildPlaybackDepth();
    RenderPipeline::FrameJobSettings s;
    s.ramPercent = 0;
    FrameCache::Job job;
    ASSERT_TRUE(x.pipeline.prepareFrameJob(s, job));
    const PlaybackState& p = x.pipeline.state().playback;
    const uchar* made[2] = {p.liveShown[0].constBits(), p.liveShown[1].constBits()};
    ASSERT_TRUE(made[0] && made[1]);
    EXPECT_EQ(p.liveShown[0].size(), QSize(96, 64));
    ASSERT_TRUE(lvtest::pipelineState(x.pipeline).playback.frames.build(job, {}));
    EXPECT_EQ(p.frames.cachedFrames(), 0);
    const FrameCache::RenderFrame worker = job.workerRender();
    for (const int i : {0, 5, 11, 23}) {
        SCOPED_TRACE(i);
        const QImage live = x.pipeline.renderLivePlaybackFrame(i);
        EXPECT_EQ(live, worker(i));
        EXPECT_TRUE(live.constBits() == made[0] || live.constBits() == made[1]);
    }
}

TEST_F(RenderPipelineTest, ParallaxFramesKeptAsShownAreTheWholeFramesPainted) {
    // Frames kept at the size the preview shows them are the whole frames painted as the preview
    // paints them (every worker writing its frames into one reused picture), and a loop then fits a
    // budget that holds only a few whole frames.
    Scene x(1000, 700);
    x.pass();
    x.pipeline.rebuildPlaybackDepth();
    RenderPipeline::FrameJobSettings whole;
    whole.ramPercent = 1; // 21,474,836 bytes: 7 whole frames of 1000 x 700
    RenderPipeline::FrameJobSettings kept = whole;
    kept.shown = ShownGeometry{QSize(1000, 700), QSize(300, 220), QTransform(0.29, 0, 0, 0.29, 0.5, 8.25),
                               QRect(0, 0, 1000, 700)};
    EXPECT_NE(x.pipeline.frameCacheKey(kept), x.pipeline.frameCacheKey(whole));
    FrameCache::Job job;
    ASSERT_TRUE(x.pipeline.prepareFrameJob(kept, job));
    job.hardwareThreads = 4;
    const PlaybackState& p = x.pipeline.state().playback;
    ASSERT_TRUE(lvtest::pipelineState(x.pipeline).playback.frames.build(job, {}));
    ASSERT_EQ(p.frames.totalFrames(), 30);
    EXPECT_EQ(p.frames.cachedFrames(), 30);
    EXPECT_EQ(p.frames.shown(), kept.shown);
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        const QImage frame = p.frames.frames()[i];
        const QImage want = paintAsShown(renderPlaybackSetFrame(p.renderSet, i), kept.shown);
        ASSERT_FALSE(want.isNull());
        EXPECT_EQ(frame, want);
    }

    ASSERT_TRUE(x.pipeline.prepareFrameJob(whole, job));
    ASSERT_TRUE(lvtest::pipelineState(x.pipeline).playback.frames.build(job, {}));
    EXPECT_EQ(p.frames.cachedFrames(), 7);
    EXPECT_FALSE(p.frames.shown().valid());
    EXPECT_EQ(p.frames.frames()[0].size(), QSize(1000, 700));
}

TEST_F(RenderPipelineTest, TheAnaglyphViewShowsTheEnginesAnaglyphInPicturesTakingTurns) {
    // The view writes the anaglyph band by band straight into its display picture: it must show the
    // engine's whole anaglyph converted as any picture is (the preview with the glasses trim, an
    // export without), and a pass must not write into the picture the one before it handed out.
    Scene x(300, 200);
    lvtest::pipelineState(x.pipeline).settings.anaglyphRed = 0.9;
    lvtest::pipelineState(x.pipeline).settings.anaglyphBlue = 0.8;
    x.doc.params.postGamma = 1.2f;
    x.doc.params.anaglyphMode = 1;
    std::vector<QImage> shown;
    for (const auto purpose : {RenderPipeline::Purpose::Preview, RenderPipeline::Purpose::Preview,
                               RenderPipeline::Purpose::Export}) {
        ViewResult result;
        ASSERT_TRUE(x.pipeline.renderView(OutputView::Anaglyph, purpose, result));
        const bool preview = purpose == RenderPipeline::Purpose::Preview;
        lve::Image want;
        lve::renderAnaglyph(x.pipeline.baseImage(), x.pipeline.cachedDepth(), x.pipeline.renderParams(), want,
                            x.pipeline.activeStars(), {}, nullptr, nullptr, preview ? 0.9 : 1.0, 1.0,
                            preview ? 0.8 : 1.0);
        EXPECT_EQ(result.display, lve_qt::toQImage(want));
        shown.push_back(result.display);
    }
    EXPECT_NE(shown[0].constBits(), shown[1].constBits()) << "the second pass wrote into the first's picture";
    EXPECT_EQ(shown[0], shown[1]);
    EXPECT_NE(shown[1], shown[2]) << "the export carries no glasses trim";
}

TEST_F(RenderPipelineTest, DetectionTakesThePanelsFourSettingsAndTheRecordsStarFields) {
    Scene s;
    lve::StarDetectParams panel;
    panel.backgroundScale = 9.0f;
    panel.threshold = 3.5f;
    panel.minBrightness = 0.05f;
    panel.maxStarRadius = 20;
    panel.companionSpacing = 9;
    panel.companionProminence = 0.5f;
    panel.edgePadCap = 2;
    panel.maxStars = 7;
    panel.companionWipe = 0.9f;
    lvtest::pipelineState(s.pipeline).settings.detect = panel;
    s.doc.params.starCompanionWipe = 0.25f;
    s.doc.params.starClusterSplit = true;
    s.doc.params.starEdgeGlow = 1.5f;

    const lve::StarDetectParams defaults;
    const lve::StarDetectParams d = s.pipeline.detectParams();
    EXPECT_EQ(d.backgroundScale, 9.0f);
    EXPECT_EQ(d.threshold, 3.5f);
    EXPECT_EQ(d.minBrightness, 0.05f);
    EXPECT_EQ(d.maxStarRadius, 20);
    EXPECT_EQ(d.companionWipe, 0.25f) << "from the record, not the snapshot";
    EXPECT_EQ(d.splitPersistence, 0.6f);
    EXPECT_EQ(d.edgeGlow, 1.5f);
    EXPECT_EQ(d.companionSpacing, defaults.companionSpacing);
    EXPECT_EQ(d.companionProminence, defaults.companionProminence);
    EXPECT_EQ(d.edgePadCap, defaults.edgePadCap);
    EXPECT_EQ(d.maxStars, defaults.maxStars);

    // A stars-only layer is measured with its own four settings, the rest as above.
    const lve::StarDetectParams layer = s.pipeline.starsLayerDetectParams();
    EXPECT_EQ(layer.threshold, 3.0f);
    EXPECT_EQ(layer.minBrightness, 0.02f);
    EXPECT_EQ(layer.companionWipe, 0.25f);
    EXPECT_EQ(layer.maxStars, defaults.maxStars);
}

} // namespace

// Every star setting the detector reads can change the starless base the cues are built from: after
// a change of one the depth is that of a document opened with it.
TEST_F(RenderPipelineTest, AStarSettingThatChangesTheStarlessBaseGivesTheDepthOfAFreshBuild) {
    struct Case {
        const char* name;
        std::function<void(lve::LVParams&)> change;
    };
    const Case kCases[] = {
        {"soft edges off", [](lve::LVParams& p) { p.starSoftEdges = false; }},
        {"edge glow", [](lve::LVParams& p) { p.starEdgeGlow = 0.2f; }},
        {"edge softness", [](lve::LVParams& p) { p.starEdgeSoftness = 3.0f; }},
        {"companion wipe", [](lve::LVParams& p) { p.starCompanionWipe = 1.0f; }},
        {"cluster split", [](lve::LVParams& p) { p.starClusterSplit = true; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Scene warm;
        warm.pass();
        c.change(warm.doc.params);
        warm.pass();
        Scene fresh;
        c.change(fresh.doc.params);
        fresh.pass();
        EXPECT_EQ(lvtest::pipelineState(warm.pipeline).cueDepth.data,
                  lvtest::pipelineState(fresh.pipeline).cueDepth.data);
        EXPECT_EQ(lvtest::pipelineState(warm.pipeline).finalDepth.data,
                  lvtest::pipelineState(fresh.pipeline).finalDepth.data);
    }
}
