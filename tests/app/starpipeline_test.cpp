// The star inputs and the staged depth of the render pass on small star fields: which changes re-run
// detection or rebuild which depth stage, erasure edits that re-measure only their boxes, the layer
// views' own detection, the catalog opening, the AI separation step through stand-in engines, the
// overlay rings and their export painting.
#include "AppSettings.h"
#include "catalog_writer.h"
#include "panel_widgets.h"
#include "pipeline/StarLayers.h"
#include "pipeline_probe.h"
#include "solved_field.h"
#include "star_field.h"
#include "window/MainWindow.h"
#include "window/PreviewView.h"
#include "window/RenderScheduler.h"
#include "window/panels/DepthPanel.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"
#include "window_test.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// The helpers keep no state of their own: a test builds a MainWindow, swaps the engines, hands
// over an image, runs a pass and then reads the counters and results from the pipeline's state.
// The engines are swapped before the first pass, so that its outcome does not depend on which
// models are installed on the machine.
class StarPipelineTest : public lvtest::WindowTest {
protected:
    // A 96 x 64 field of well separated stars over a dark background.
    static lve::Image field(int kind = 1) {
        // The twelve stars stay at least 14 px apart, so that a small erasure disc or a threshold
        // step affects few of them at once. Kind 0 is what the grey-source tests pass to get a
        // one-plane image; the default of 1 serves the others.
        lvtest::StarFieldSpec setup;
        setup.width = 96;
        setup.height = 64;
        setup.kind = kind;
        setup.count = 12;
        setup.minSpacing = 14;
        setup.background = 0.05;
        return lvtest::makeStarField(setup).image;
    }
    // Puts an image into the document without the loader. The generation must advance with it,
    // because the cue key contains that number: without the increment, a second image in the same
    // window would look to the key like the first.
    static void give(MainWindow& w, const lve::Image& image) {
        w.document().sourceImage = image;
        // The display copy matches the source in size but is plain grey, so a test must not expect
        // to find the stars in it.
        w.document().sourceQImage = QImage(image.width, image.height, QImage::Format_RGB888);
        w.document().sourceQImage.fill(Qt::gray);
        ++w.document().imageGeneration;
    }
    // A stars/starless pair as the pair loader leaves it.
    static void givePair(MainWindow& w, const lve::Image& stars, const lve::Image& starless) {
        // The generation is not advanced here, so the callers set the pair right after give() and
        // before the first prepareInputs().
        w.document().starPairLoaded = true;
        w.document().starsLayer = stars;
        w.document().starlessLayer = starless;
    }
    // Stand-in engines: no AI model anywhere unless a test says otherwise.
    static void noModels(MainWindow& w) {
        // Replaces the availability probes alone. Tests that want a model overwrite these members
        // again, and so have to do it after this call.
        lvtest::pipelineState(w.renderPipeline()).engines.starlessAvailable = [] { return false; };
        lvtest::pipelineState(w.renderPipeline()).engines.aiDepthPresent = [] { return false; };
    }
    // Runs the two halves of a pass in their fixed order: the inputs come first, because the depth
    // stages are built from the stars that prepareInputs() leaves in the state.
    static void pass(MainWindow& w) {
        w.prepareInputs();
        w.cachedDepth();
    }
    // A layer view (4 starless, 5 stars only) from the pipeline after reading the panels.
    static bool layerView(MainWindow& w, int view, lve::Image& out, QString* text = nullptr) {
        // buildLayerView() is called directly here, without prepareInputs() before it, so the
        // settings have to be read by hand. Without this line a slider moved by the test would not
        // reach the view.
        lvtest::pipelineState(w.renderPipeline()).settings = w.readPassSettings();
        return w.renderPipeline().buildLayerView(outputViewFromInt(view), out, text);
    }
};

// Serves both as a snapshot of the running totals and as the expected difference between two
// snapshots. The rows of the test table fill it by position, so the order of the members matters.
struct Counts {
    int detections, cue, anchor, final;
};

Counts countsOf(const MainWindow& w) {
    // The initializer is positional: the counters have to be listed in the order in which Counts
    // declares its members, or a comparison would silently check the wrong stage.
    const auto& c = w.renderPipeline().state().counters;
    return {c.classicalDetections, c.cueBuilds, c.anchorBuilds, c.finalBuilds};
}

// The rows run on one window and are not undone, so each starts from the state the previous one
// left. Their order is part of the test: the last row relies on the separation that the row before
// it switched off.
TEST_F(StarPipelineTest, EachChangeRerunsOnlyWhatItFeeds) {
    MainWindow w;
    noModels(w);
    give(w, field());
    // Checked once up front because the changes in the table dereference the slider without a test
    // of their own.
    ASSERT_NE(lvtest::found<QSlider>(w.starsTab(), "detectThresholdSlider"), nullptr);
    // A depth model region, so that the model blend counts.
    lve::DepthAction action;
    // The coverage is as large as the field and filled with ones, so the region takes in the whole
    // image.
    action.coverage = lve::Image(96, 64, 0);
    std::fill(action.coverage.data.begin(), action.coverage.data.end(), 1.0f);
    action.effect = 9;
    w.document().depthActions.push_back(action);
    // Fills the caches first. Otherwise the row that changes nothing would be charged with the
    // initial detection and depth builds.
    pass(w);
    // An empty star list is detected anew on the next pass, which would spoil the zero detection
    // counts expected below.
    ASSERT_FALSE(w.renderPipeline().state().stars.empty());

    struct Case {
        const char* name;
        std::function<void(MainWindow&)> change;
        Counts expectedRuns; // detection, cue, anchor, final
    };
    // The stages form a chain: a change re-runs the stage it feeds and those after it. The blend
    // touches the final stage alone (0, 0, 0, 1), the anchor also runs the final stage (0, 0, 1,
    // 1), and inverting starts at the cues (0, 1, 1, 1). Switching the separation off needs no
    // detection, yet the cues are rebuilt.
    const Case kCases[] = {
        {"nothing changed", [](MainWindow&) {}, {0, 0, 0, 0}},
        {"threshold",
         [](MainWindow& m) {
             // A step relative to the current value, so that the row does not depend on the
             // slider's default; a fixed number might equal it and change nothing.
             lvtest::found<QSlider>(m.starsTab(), "detectThresholdSlider")
                 ->setValue(lvtest::found<QSlider>(m.starsTab(), "detectThresholdSlider")->value() + 5);
         },
         {1, 1, 1, 1}},
        {"depth model blend",
         [](MainWindow& m) { lvtest::found<QSlider>(m.shapingTab(), "depthModelBlendSlider")->setValue(50); },
         {0, 0, 0, 1}},
        {"anchor",
         [](MainWindow& m) {
             // The group is switched on and its slider moved as one change, and the row expects a
             // single anchor build for both.
             lvtest::found<QGroupBox>(m.shapingTab(), "Structure depth")->setChecked(true);
             lvtest::found<QSlider>(m.shapingTab(), "objectFitSlider")->setValue(50);
         },
         {0, 0, 1, 1}},
        {"invert depth",
         [](MainWindow& m) { m.depthTab()->invertDepthCheck->setChecked(true); },
         {0, 1, 1, 1}},
        {"an erasure",
         [](MainWindow& m) { m.document().params.starErasures.push_back(lvtest::disc(40, 30, 4, 1, 0)); },
         {1, 1, 1, 1}},
        {"separation off",
         [](MainWindow& m) {
             lvtest::found<QCheckBox>(m.starsTab(), "starSeparationCheck")->setChecked(false);
         },
         {0, 1, 1, 1}},
        {"threshold with separation off",
         [](MainWindow& m) {
             // The slider moves as in the earlier threshold row, but with the separation off no
             // stage uses the detection settings, so the row expects four zeros.
             lvtest::found<QSlider>(m.starsTab(), "detectThresholdSlider")
                 ->setValue(lvtest::found<QSlider>(m.starsTab(), "detectThresholdSlider")->value() + 5);
         },
         {0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Taken before the change, not just before the pass, so that work set off by the change
        // itself is counted too.
        const Counts before = countsOf(w);
        c.change(w);
        pass(w);
        const Counts after = countsOf(w);
        EXPECT_EQ(after.detections - before.detections, c.expectedRuns.detections);
        EXPECT_EQ(after.cue - before.cue, c.expectedRuns.cue);
        EXPECT_EQ(after.anchor - before.anchor, c.expectedRuns.anchor);
        EXPECT_EQ(after.final - before.final, c.expectedRuns.final);
    }
}

// An empty result does not count as a cached one: a second prepareInputs() with the same image and
// settings detects again, giving a count of 2. Tests that count detections therefore check first
// that stars were found.
TEST_F(StarPipelineTest, DetectionThatFindsNothingIsRepeated) {
    MainWindow w;
    noModels(w);
    lve::Image flat(32, 24, 0);
    // One constant value in every pixel leaves nothing that stands out from the background.
    std::fill(flat.data.begin(), flat.data.end(), 0.2f);
    give(w, flat);
    w.prepareInputs();
    w.prepareInputs();
    EXPECT_TRUE(w.renderPipeline().state().stars.empty());
    EXPECT_EQ(w.renderPipeline().state().counters.classicalDetections, 2);
}

TEST_F(StarPipelineTest, NoPassStartsInsideADetectionsProgressReport) {
    MainWindow w;
    noModels(w);
    give(w, field());
    QStringList stages;
    // The hook calls renderNow() from inside prepareInputs(), which is re-entry into the pipeline
    // while its star list is still being made. The scheduler has to refuse that pass and leave its
    // timer running for a later one.
    lvtest::pipelineState(w.renderPipeline()).stageProgress = [&w, &stages](int, const QString& text) {
        stages << text;
        w.renderNow(); // as a timer would while a progress dialog lets events run
    };
    // prepareInputs() called directly does not count as a pass, so any increase seen below could
    // come from the hook alone.
    const int passes = w.renderScheduling().passCount();
    w.prepareInputs();
    // The hook refers to the local list, which is declared after the window and so destroyed
    // before it. It is removed here so that nothing in the window can call it later.
    lvtest::pipelineState(w.renderPipeline()).stageProgress = nullptr;
    EXPECT_TRUE(stages.contains(QStringLiteral("Detecting stars..."))) << stages.join(',').toStdString();
    EXPECT_EQ(w.renderScheduling().passCount(), passes);
    EXPECT_TRUE(w.renderScheduling().timer()->isActive()) << "the pass is deferred, not dropped";
}

// Compares keys alone: no image is given and no depth is built. Each row makes one change and asks
// whether cueStageKey() differs from its value just before.
TEST_F(StarPipelineTest, CueKeyWithLuminanceOnlyAndSeparationOff) {
    MainWindow w;
    noModels(w);
    w.document().imageGeneration = 3;
    w.document().params = lve::LVParams();
    w.syncUiFromParams(); // the panel shows a fresh record, as after New
    lvtest::found<QCheckBox>(w.starsTab(), "starSeparationCheck")->setChecked(false);
    // Copies the panel into the record. The weights are written after this, since the copy could
    // otherwise replace them with the panel's values.
    w.syncParamsFromUi();
    w.document().params.luminanceWeight = 1.0f;
    w.document().params.structureWeight = 0.3f;
    lvtest::pipelineState(w.renderPipeline()).settings = w.readPassSettings();
    // With separation off the cue key reads the luminance and global depth fields only: the star
    // detection, the anchor and the depth model leave it alone.
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> change;
        bool changesKey;
    };
    const Case kCases[] = {
        {"luminance weight", [](MainWindow& m) { m.document().params.luminanceWeight = 0.5f; }, true},
        {"structure weight", [](MainWindow& m) { m.document().params.structureWeight = 0.6f; }, true},
        {"smoothness", [](MainWindow& m) { m.document().params.smoothness = 4.0f; }, true},
        {"image generation", [](MainWindow& m) { ++m.document().imageGeneration; }, true},
        {"detection threshold",
         [](MainWindow& m) { lvtest::pipelineState(m.renderPipeline()).settings.detect.threshold = 9.0f; },
         false},
        {"object fit", [](MainWindow& m) { m.document().params.objectFit = 0.5f; }, false},
        {"depth model blend", [](MainWindow& m) { m.document().params.depthModelBlend = 0.5f; }, false},
        {"parallax", [](MainWindow& m) { m.document().params.parallaxAmount = 30.0f; }, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Unlike the table of the first test, these rows are independent: whatever a change may
        // touch is saved here and put back at the end. The settings are saved apart from the
        // record because the threshold row edits them directly.
        const lve::LVParams saved = w.document().params;
        const PassSettings savedSettings = w.renderPipeline().state().settings;
        const int generation = w.document().imageGeneration;
        const uint64_t before = w.renderPipeline().cueStageKey();
        c.change(w);
        // Checks both directions: a change the cues depend on must alter the key, or a stale depth
        // would be reused, and one they do not depend on must leave it alone, or the cues would be
        // rebuilt for nothing.
        EXPECT_EQ(w.renderPipeline().cueStageKey() != before, c.changesKey);
        w.document().params = saved;
        lvtest::pipelineState(w.renderPipeline()).settings = savedSettings;
        w.document().imageGeneration = generation;
    }
}

// The first pass measures the whole stars layer once. After that, each new erasure list is
// compared with the applied one, and the pixels under discs that were added, changed or removed
// are measured again. The rows build on each other, so each list is compared with that of the row
// before.
TEST_F(StarPipelineTest, OneErasureOnTheStarsLayerRemeasuresOnlyItsBox) {
    MainWindow w;
    noModels(w);
    const lve::Image stars = field();
    lve::Image starless(96, 64, 1);
    // The same level as the background that field() asks for, so the starless layer looks like the
    // field with its stars taken out.
    std::fill(starless.data.begin(), starless.data.end(), 0.05f);
    give(w, stars);
    givePair(w, stars, starless);
    // Two discs far apart: the second stays as it is while the first changes, so its 36 pixels
    // must not show up in the counts of those rows.
    w.document().params.starErasures = {lvtest::disc(20.0, 20.0, 3.0, 1.0, 0),
                                        lvtest::disc(70.0, 40.0, 2.0, 0.0, 0)};
    w.prepareInputs();
    ASSERT_EQ(w.renderPipeline().state().counters.residualMeasures, 1);
    ASSERT_FALSE(w.renderPipeline().state().stars.empty());

    struct Case {
        const char* name;
        std::vector<lve::StarErasure> erasures;
        int partial;    // partial measurements expected
        // A box runs from centre minus reach to centre plus reach plus 1, where the reach is
        // radius plus feather, so its side is twice the reach plus 2. Reach 6 gives 14, reach 4
        // gives 10, reach 2 gives 6. The boxes of the two discs do not overlap, so removing both
        // gives 100 + 36 = 136.
        int maskPixels; // of the last partial measurement
    };
    const Case kCases[] = {
        // Radius 3 -> 5 with feather 1: reach 6 around (20, 20) gives columns and rows 14..27 (the old
        // disc's smaller box lies inside).
        {"one radius changed",
         {lvtest::disc(20.0, 20.0, 5.0, 1.0, 0), lvtest::disc(70.0, 40.0, 2.0, 0.0, 0)},
         1,
         14 * 14},
        // Back to radius 3: the changed pair is the radius-5 disc and its radius-3 twin, boxes 14..27.
        {"moved back to the applied place",
         {lvtest::disc(20.0, 20.0, 3.0, 1.0, 0), lvtest::disc(70.0, 40.0, 2.0, 0.0, 0)},
         1,
         14 * 14},
        {"unchanged", {lvtest::disc(20.0, 20.0, 3.0, 1.0, 0), lvtest::disc(70.0, 40.0, 2.0, 0.0, 0)}, 0, -1},
        // Removing both measures the areas both covered: boxes 16..25 and 68..73 by 38..43.
        {"all removed", {}, 1, 10 * 10 + 6 * 6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int partialBefore = w.renderPipeline().state().counters.partialMeasures;
        w.document().params.starErasures = c.erasures;
        w.prepareInputs();
        // A total, not a difference: it has to stay at the 1 of the first pass through every row.
        EXPECT_EQ(w.renderPipeline().state().counters.residualMeasures, 1) << "a full re-measure";
        EXPECT_EQ(w.renderPipeline().state().counters.partialMeasures - partialBefore, c.partial);
        // The pixel count belongs to the last partial measurement, so after a row that makes none
        // it still holds an older row's value. The -1 in the table marks that it is not compared.
        if (c.partial) {
            EXPECT_EQ(w.renderPipeline().state().counters.lastPartialMaskPixels, c.maskPixels);
        }
        // The applied list has to follow the record even when it becomes empty, because the next
        // comparison starts from it.
        EXPECT_EQ(w.renderPipeline().state().appliedErasures.size(), c.erasures.size());
    }
}

// The second assertion matters as much as the first: the key stored with the built cue depth
// equals the current key, so the pass has rebuilt the depth and not merely noticed a different
// key.
TEST_F(StarPipelineTest, ErasuresAndTheStarSourceAreInTheDepthKey) {
    MainWindow w;
    noModels(w);
    give(w, field());
    pass(w);
    const uint64_t before = w.renderPipeline().cueStageKey();
    w.document().params.starErasures.push_back(lvtest::disc(30.0, 30.0, 4.0, 0.0, 1));
    pass(w);
    EXPECT_NE(w.renderPipeline().cueStageKey(), before);
    EXPECT_EQ(w.renderPipeline().state().cueDepthKey, w.renderPipeline().cueStageKey());
}

// The model is present throughout, but its run fails until the flag is turned. Cues built during
// the failure must be replaced once a run succeeds, although neither the image nor a parameter has
// changed in between.
TEST_F(StarPipelineTest, ACueDepthBuiltWithoutAiDepthIsRebuiltOnceAiDepthWorks) {
    MainWindow w;
    noModels(w);
    bool aiWorks = false;
    // Overrides the probe that noModels() has just set, so the engine is asked and the failure
    // comes from the run, not from an absent model.
    lvtest::pipelineState(w.renderPipeline()).engines.aiDepthPresent = [] { return true; };
    lvtest::pipelineState(w.renderPipeline()).engines.aiDepthCompute =
        [&aiWorks](const lve::Image& src, int width, int height, lve::Image& out, std::string* why) {
            if (!aiWorks) {
                *why = "session failed";
                return false;
            }
            out = lve::Image(width, height, 0);
            // A ramp from left to right, the same in each row: for a width of 4 the columns hold
            // 0, 0.25, 0.5 and 0.75. It varies, so it is a depth with some structure and not a
            // constant.
            for (int i = 0; i < width * height; ++i) out.data[size_t(i)] = float(i % width) / float(width);
            (void)src;
            return true;
        };
    give(w, field());
    // Through the panel, which every pass copies into the record.
    w.depthTab()->aiDepthWeightSlider->setValue(50);
    w.syncParamsFromUi();
    w.prepareInputs();
    w.renderPipeline().ensureAiDepth();
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("AI depth failed: session failed"));
    pass(w); // tries again, fails again and builds the cues without it
    // Read after the failing pass, so that the one extra build expected below can only be the one
    // that takes in the AI depth.
    const int cues = w.renderPipeline().state().counters.cueBuilds;
    aiWorks = true;
    pass(w);
    EXPECT_TRUE(w.renderPipeline().state().aiDepth.usable());
    EXPECT_EQ(w.renderPipeline().state().counters.cueBuilds, cues + 1)
        << "the cue depth still lacks the AI depth";
    pass(w);
    EXPECT_EQ(w.renderPipeline().state().counters.cueBuilds, cues + 1);
    // Three runs: the direct call, which fails, the first pass, which fails again, and the second
    // pass, which succeeds. The last pass reuses that result; a failure is not kept in this way.
    EXPECT_EQ(w.renderPipeline().state().counters.aiDepthRuns, 3);
}

// The two layer views share one detection of their own. Switching between them or changing a depth
// parameter reuses it; a new threshold makes it run again.
TEST_F(StarPipelineTest, LayerViewsDetectOnceAndFollowTheThreshold) {
    MainWindow w;
    noModels(w);
    give(w, field());
    lve::Image out;
    QString text;
    ASSERT_TRUE(layerView(w, 4, out, &text));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Starless image  -  "))) << text.toStdString();
    ASSERT_TRUE(layerView(w, 5, out, &text));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Stars only  -  "))) << text.toStdString();
    ASSERT_TRUE(layerView(w, 4, out, &text));
    EXPECT_EQ(w.renderPipeline().state().counters.layerDetections, 1);
    w.document().params.invertDepth = true; // a depth parameter
    layerView(w, 5, out, &text);
    EXPECT_EQ(w.renderPipeline().state().counters.layerDetections, 1);
    // Moved on the panel and not in the settings, because layerView() reads the settings from the
    // panels on each call.
    lvtest::found<QSlider>(w.starsTab(), "detectThresholdSlider")
        ->setValue(lvtest::found<QSlider>(w.starsTab(), "detectThresholdSlider")->value() + 5);
    layerView(w, 5, out, &text);
    EXPECT_EQ(w.renderPipeline().state().counters.layerDetections, 2);
}

// The stars are what remains when the starless image is taken from the source, a difference that
// can fall below zero, hence the check on each value.
TEST_F(StarPipelineTest, StarsOnlyOfAGreySourceIsGreyAndNeverNegative) {
    MainWindow w;
    noModels(w);
    give(w, field(0));
    lve::Image out;
    ASSERT_TRUE(layerView(w, 5, out));
    EXPECT_EQ(out.channels, 1) << "a colour image filled in one plane shows red stars";
    float peak = 0.0f;
    for (float v : out.data) {
        EXPECT_GE(v, 0.0f);
        peak = std::max(peak, v);
    }
    // Without this an all-black result would pass the check for negative values.
    EXPECT_GT(peak, 0.1f);
}

TEST_F(StarPipelineTest, CatalogOpensOnceAndReportsItsExtensions) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<lvtest::CatalogStar> rows(3);
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].ra = 10.0 + double(i);
        rows[i].dec = 20.0;
        rows[i].mag = 9.0;
    }
    const lvtest::CatalogBytes bytes = lvtest::buildCatalog(rows, 3, false);
    // The same bytes go under each name, so the extensions are copies of the base file. The
    // assertion inside leaves the lambda and not the test; the file is closed when f goes out of
    // scope, before the catalog is opened.
    const auto write = [&](const QString& name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    };
    write(QStringLiteral("gaia_lv.cat"));
    MainWindow w;
    // The path is set before the first ensureCatalog(), which opens the file; the second call
    // finds it open, so the counter stays at 1.
    appcfg::setGaiaCatalogConfigured(dir.filePath(QStringLiteral("gaia_lv.cat")));
    EXPECT_TRUE(w.renderPipeline().ensureCatalog());
    EXPECT_TRUE(w.renderPipeline().ensureCatalog());
    EXPECT_EQ(w.renderPipeline().state().counters.catalogOpens, 1);
    EXPECT_TRUE(w.renderPipeline().state().catalogStatus.isEmpty()) << "a base catalog alone opens silently";

    // New files beside an open catalog are not noticed by themselves. The extensions are picked up
    // when the catalog is opened again, which the cleared path below forces.
    write(QStringLiteral("gaia_lv_001.cat"));
    write(QStringLiteral("gaia_lv_002.cat"));
    lvtest::pipelineState(w.renderPipeline()).openedCatalogPath.clear(); // as after the setting changed
    EXPECT_TRUE(w.renderPipeline().ensureCatalog());
    EXPECT_EQ(w.renderPipeline().state().counters.catalogOpens, 2);
    EXPECT_EQ(w.renderPipeline().state().catalogSet.fileCount(), 3u);
    // Three files of three rows are at most nine stars, which rounds to 0.0 when written in
    // millions.
    EXPECT_EQ(w.renderPipeline().state().catalogStatus, QStringLiteral("0.0M stars"));
    QCoreApplication::processEvents(); // the zero-delay message
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("Extended star catalog: gaia_lv.cat - 0.0M stars."));
}

TEST_F(StarPipelineTest, CompositeAndAddHelpers) {
    lve::Image starless(4, 2, 1);
    std::fill(starless.data.begin(), starless.data.end(), 0.5f);
    // Half the size of the starless image in both directions, so each star pixel covers a block of
    // 2 x 2. Pixels 0 and 1 get 0.5 + 0.25 = 0.75. Pixel 7, the last of the second row, lies under
    // the second star value and is cut to 1 like pixel 2. The one grey plane is added to all three
    // planes.
    lve::Image stars(2, 1, 0);
    stars.data = {0.25f, 0.75f};
    const lve::Image c = compositeStarlessStars(starless, stars);
    ASSERT_EQ(c.channels, 3);
    for (int ch = 0; ch < 3; ++ch) {
        const float* p = c.plane(ch);
        EXPECT_FLOAT_EQ(p[0], 0.75f);
        EXPECT_FLOAT_EQ(p[1], 0.75f);
        EXPECT_FLOAT_EQ(p[2], 1.0f); // 1.25 stored as 1
        EXPECT_FLOAT_EQ(p[7], 1.0f);
    }
    // A colour image added to a grey one leaves one plane: 0.5 + 0.3 = 0.8, and 0.9 + 0.3 = 1.2 is
    // cut to 1. All three source planes hold the same value, so the expected sum does not depend
    // on how they are reduced to one.
    lve::Image dst(2, 1, 0);
    dst.data = {0.5f, 0.9f};
    lve::Image src(2, 1, 1);
    std::fill(src.data.begin(), src.data.end(), 0.3f);
    addImageInto(dst, src);
    EXPECT_FLOAT_EQ(dst.data[0], 0.8f);
    EXPECT_FLOAT_EQ(dst.data[1], 1.0f);
    lve::Image other(3, 1, 0);
    addImageInto(dst, other); // another size: nothing
    EXPECT_FLOAT_EQ(dst.data[0], 0.8f);

    // The erasure key: every field of every erasure counts.
    const lve::StarErasure disc = lvtest::disc(1.5, 2.25, 3.0, 0.5, 1);
    EXPECT_NE(erasuresKey({}), erasuresKey({disc}));
    // A disc built separately with equal values must give the same key, so the key depends on the
    // contents and not on the object.
    EXPECT_EQ(erasuresKey({disc}), erasuresKey({lvtest::disc(1.5, 2.25, 3.0, 0.5, 1)}));
    // Each variant differs from the reference in exactly one field. A field left out of the key
    // would let an edit of it go unnoticed by the caches.
    for (const lve::StarErasure& other :
         {lvtest::disc(1.6, 2.25, 3.0, 0.5, 1), lvtest::disc(1.5, 2.3, 3.0, 0.5, 1),
          lvtest::disc(1.5, 2.25, 3.1, 0.5, 1), lvtest::disc(1.5, 2.25, 3.0, 0.6, 1),
          lvtest::disc(1.5, 2.25, 3.0, 0.5, 2)})
        EXPECT_NE(erasuresKey({disc}), erasuresKey({other}));
}

// ---- a plate-solved field with its catalog ----

class SolvedFieldTest : public StarPipelineTest {
protected:
    // Writes the image and its catalog into a temporary folder and sets the catalog path before a
    // test builds its window. The assertions here are fatal, so a test body does not run on a
    // field that could not be written.
    void SetUp() override {
        StarPipelineTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        lvtest::SolvedFieldSetup setup;
        setup.width = 400;
        setup.height = 300;
        setup.catalogStars = 40;
        setup.unknownStars = 10;
        image = dir.filePath(QStringLiteral("field.xisf"));
        const QString catalog = dir.filePath(QStringLiteral("gaia_lv.cat"));
        ASSERT_TRUE(lvtest::writeSolvedField(setup, image.toStdString(), catalog.toStdString()));
        appcfg::setGaiaCatalogConfigured(catalog);
    }
    // Loads the field through the real loader with the prompts replaced, as a dialog would block
    // the test waiting for an answer. Questions get fixed answers; a warning or a notice counts as
    // a failure with its text. The prompts must be in place before the load. A failed assertion
    // returns from this helper but does not stop the calling test.
    void open(MainWindow& w) {
        noModels(w);
        w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
        w.documentPrompts().askYesNo = [](QWidget*, const QString&, const QString&) { return false; };
        w.documentPrompts().warn = [](QWidget*, const QString&, const QString& text) {
            ADD_FAILURE() << text.toStdString();
        };
        w.controls().informSeam() = [](const QString&, const QString& text) {
            ADD_FAILURE() << text.toStdString();
        };
        w.loadImageFromPath(image);
        ASSERT_TRUE(w.imageLoaded());
        ASSERT_TRUE(w.document().wcs.valid);
    }
    // Belongs to the fixture, which outlives the window in the test body, so the image and the
    // catalog are still on disk for as long as the window exists. The folder is deleted with this
    // member.
    QTemporaryDir dir;
    QString image;
};

TEST_F(SolvedFieldTest, SyntheticStarsComeFromTheCatalogOnceAndKeepTheirDistances) {
    MainWindow w;
    open(w);
    ASSERT_NE(lvtest::found<QGroupBox>(w.starsTab(), "Synthetic real depth stars"), nullptr);
    lvtest::found<QGroupBox>(w.starsTab(), "Synthetic real depth stars")->setChecked(true);
    w.prepareInputs();
    ASSERT_TRUE(w.renderPipeline().state().syntheticActive);
    ASSERT_FALSE(w.renderPipeline().state().stars.empty());
    EXPECT_TRUE(std::any_of(w.renderPipeline().state().stars.begin(), w.renderPipeline().state().stars.end(),
                            [](const lve::Star& s) { return s.distancePc > 0; }));
    EXPECT_EQ(lvtest::found<QLabel>(w.starsTab(), "synthStatusLabel")->text(),
              QStringLiteral("%1 synthetic stars generated.").arg(w.renderPipeline().state().stars.size()));
    EXPECT_TRUE(w.renderPipeline().state().baseIsStarless);
    // The depths are copied because the passes below work on the same star list, and later values
    // have to be compared with what the first pass produced.
    std::vector<float> depths;
    for (const lve::Star& s : w.renderPipeline().state().stars) depths.push_back(s.depth);
    const int builds = w.renderPipeline().state().counters.syntheticBuilds;
    w.cachedDepth();
    w.prepareInputs();
    EXPECT_EQ(w.renderPipeline().state().counters.syntheticBuilds, builds);
    EXPECT_EQ(w.renderPipeline().state().counters.catalogOpens, 1);
    ASSERT_EQ(w.renderPipeline().state().stars.size(), depths.size());
    // Compared for exact equality: the stars are not rebuilt and no depth model is applied to
    // them, so not even a rounding difference is allowed.
    for (size_t i = 0; i < depths.size(); ++i)
        EXPECT_EQ(w.renderPipeline().state().stars[i].depth, depths[i]) << "no star depth model";
    EXPECT_TRUE(w.renderPipeline().state().catalogMatch.kinds.empty());
}

TEST_F(SolvedFieldTest, RealStarDepthMatchesDetectedStarsToTheCatalog) {
    MainWindow w;
    open(w);
    ASSERT_NE(lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo"), nullptr);
    // Index 3 is the catalog mode, the one in which the ring colours and filters use the match
    // flags.
    lvtest::found<QComboBox>(w.starsTab(), "starDepthModelCombo")->setCurrentIndex(3);
    w.prepareInputs();
    w.cachedDepth();
    ASSERT_FALSE(w.renderPipeline().state().stars.empty());
    ASSERT_EQ(w.document().params.starDepthModel, 3);
    // The flags run parallel to the star list, one for each star. The overlay relies on equal
    // lengths and ignores flags whose number does not fit.
    EXPECT_EQ(w.renderPipeline().state().catalogMatch.kinds.size(), w.renderPipeline().state().stars.size());
    EXPECT_GE(w.renderPipeline().state().catalogMatch.matched, 2);
    EXPECT_TRUE(w.renderPipeline().state().realDepthMessage.endsWith(QStringLiteral(" pc")))
        << w.renderPipeline().state().realDepthMessage.toStdString();
    std::vector<StarRing> rings;
    EXPECT_GT(w.renderPipeline().collectStarRings(rings), 0);
    // The colour that the overlay gives to a star matched to Gaia, so at least one match has made
    // it through to the rings.
    EXPECT_TRUE(
        std::any_of(rings.begin(), rings.end(), [](const StarRing& r) { return r.rgb == 0x1AFF33u; }));

    // The star list is left alone and cachedDepth() is called by itself: the changed path is
    // enough to drop the match and fall back to the random spread. The flags must go too, or the
    // rings would still show matches.
    appcfg::setGaiaCatalogConfigured(dir.filePath(QStringLiteral("missing.cat")));
    w.cachedDepth();
    EXPECT_EQ(w.renderPipeline().state().realDepthMessage,
              QStringLiteral("Real depth: no Star catalog found; using random spread"));
    EXPECT_TRUE(w.renderPipeline().state().catalogMatch.kinds.empty());
}

// ---- AI separation through stand-in engines ----

class AiSeparationTest : public StarPipelineTest {
protected:
    // Puts in an engine that returns a flat starless image of the given width; a width other than
    // the source's gives a result that does not fit. The engine refers to both the fixture and the
    // window, so it must not be called after either is gone.
    void useFakeAi(MainWindow& w, int resultWidth) {
        lvtest::pipelineState(w.renderPipeline()).engines.starlessAvailable = [] { return true; };
        lvtest::pipelineState(w.renderPipeline()).engines.aiDepthPresent = [] { return false; };
        lvtest::pipelineState(w.renderPipeline()).engines.starlessRun =
            [this, &w, resultWidth](const lve::Image& src, lve::Image& out, std::string* why,
                                    const lve::TileProgress& progress) {
                // Counted before the failure branch, so failed runs are included and a test can
                // tell a repeated attempt from none.
                ++runs;
                // Called before any result exists, which is where a real run would let events
                // through.
                if (duringRun) duringRun(w);
                if (progress) progress(1, 2);
                if (fail) {
                    *why = "out of memory";
                    return false;
                }
                out = lve::Image(resultWidth, src.height, 1);
                std::fill(out.data.begin(), out.data.end(), 0.05f);
                return true;
            };
        lvtest::found<QCheckBox>(w.starsTab(), "aiStarSeparationCheck")->setEnabled(true);
        lvtest::found<QCheckBox>(w.starsTab(), "aiStarSeparationCheck")->setChecked(true);
    }
    // The field as the source, the stand-in model available, and a stars/starless pair loaded.
    void openPairWithFakeAi(MainWindow& w) {
        give(w, field());
        // The model is available and switched on, so a run count of 0 shows that the loaded pair,
        // or the switched-off separation, prevented the run, and not the lack of a model.
        useFakeAi(w, 96);
        givePair(w, field(), lve::Image(96, 64, 1));
    }
    int runs = 0;
    bool fail = false;
    std::function<void(MainWindow&)> duringRun;
};

TEST_F(AiSeparationTest, AResultOfAnotherSizeIsNeverUsed) {
    MainWindow w;
    give(w, field());
    useFakeAi(w, 80);
    w.prepareInputs();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(w.renderPipeline().state().aiStars.usable());
    EXPECT_EQ(w.renderPipeline().state().starSourceName, QStringLiteral("classical"));
    EXPECT_EQ(w.renderPipeline().baseImage().width, 96);
    lve::Image out;
    QString text;
    ASSERT_TRUE(layerView(w, 4, out, &text));
    EXPECT_EQ(out.width, 96);
    EXPECT_FALSE(text.contains(QStringLiteral("AI"))) << text.toStdString();
}

TEST_F(AiSeparationTest, AGreySourceGivesThreeStarPlanesFromItsOnePlane) {
    MainWindow w;
    give(w, field(0));
    useFakeAi(w, 96);
    w.prepareInputs();
    ASSERT_TRUE(w.renderPipeline().state().aiStars.usable());
    ASSERT_EQ(w.renderPipeline().state().aiStars.channels, 3);
    const size_t n = w.renderPipeline().state().aiStars.planeSize();
    // A step of one more than the width of 96 moves one row down and one column right each time,
    // so the 64 samples lie on a diagonal from (0, 0) to (63, 63). A step of 96 would test a
    // single column. The expected value is the source minus the flat 0.05, held within 0 to 1.
    for (size_t i = 0; i < n; i += 97)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(w.renderPipeline().state().aiStars.plane(c)[i],
                            std::clamp(w.document().sourceImage.plane(0)[i] - 0.05f, 0.0f, 1.0f));
    EXPECT_EQ(w.renderPipeline().state().starSourceName, QStringLiteral("AI"));
    w.prepareInputs();
    EXPECT_EQ(runs, 1) << "a second pass runs no model";
}

TEST_F(AiSeparationTest, AFailedRunIsNotRepeatedUntilAskedAgain) {
    MainWindow w;
    give(w, field());
    useFakeAi(w, 96);
    fail = true;
    // ensureAiStarless() is called directly, without prepareInputs() to read the panels, so the
    // settings have to be filled in first.
    lvtest::pipelineState(w.renderPipeline()).settings = w.readPassSettings();
    EXPECT_FALSE(w.renderPipeline().ensureAiStarless());
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("AI star separation failed: out of memory"));
    // Two ordinary passes after the failure fall back to the classical stars and leave the model
    // alone. Otherwise each pass would wait for the same failing run again.
    w.prepareInputs();
    w.prepareInputs();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(w.renderPipeline().state().starSourceName, QStringLiteral("classical"));
    // Switching the box off and on is how the user asks again; it lifts the block left by the
    // failure.
    lvtest::found<QCheckBox>(w.starsTab(), "aiStarSeparationCheck")->setChecked(false);
    lvtest::found<QCheckBox>(w.starsTab(), "aiStarSeparationCheck")->setChecked(true);
    fail = false;
    w.prepareInputs();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(w.renderPipeline().state().starSourceName, QStringLiteral("AI"));
    give(w, field()); // a new image after a failure tries again too
    lvtest::pipelineState(w.renderPipeline()).aiStarlessValid = false;
    fail = true;
    w.prepareInputs();
    EXPECT_EQ(runs, 3);
}

TEST_F(AiSeparationTest, NoPassStartsInsideTheSeparationsProgressLoop) {
    MainWindow w;
    give(w, field());
    useFakeAi(w, 96);
    // Starts at -1 so that a hook that was never called is not mistaken for one that saw no pass.
    int passesInside = -1;
    duringRun = [&passesInside](MainWindow& m) {
        const int before = m.renderScheduling().passCount();
        m.renderNow(); // as a timer or signal would while the dialog processes events
        passesInside = m.renderScheduling().passCount() - before;
    };
    w.renderNow();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(passesInside, 0);
    // Either state will do: the refused pass may still be marked as deferred, or may already have
    // been handed to the timer.
    EXPECT_TRUE(w.renderScheduling().deferred() || w.renderScheduling().timer()->isActive());
}

TEST_F(AiSeparationTest, AnErasureOnAiStarsRemeasuresOnlyItsBox) {
    MainWindow w;
    give(w, field());
    useFakeAi(w, 96);
    w.prepareInputs();
    ASSERT_EQ(w.renderPipeline().state().starSourceName, QStringLiteral("AI"));
    ASSERT_FALSE(w.renderPipeline().state().stars.empty());
    // Taken as the base, since what matters is that the erasure adds no full measurement, not how
    // many the first pass needed.
    const int full = w.renderPipeline().state().counters.residualMeasures;
    w.document().params.starErasures = {lvtest::disc(50.0, 30.0, 2.0, 0.0, 0)};
    w.prepareInputs();
    EXPECT_EQ(w.renderPipeline().state().counters.residualMeasures, full);
    EXPECT_EQ(w.renderPipeline().state().counters.partialMeasures, 1);
    // Radius 2 without feather around (50, 30) gives columns 48..53 and rows 28..33, six by six.
    EXPECT_EQ(w.renderPipeline().state().counters.lastPartialMaskPixels, 6 * 6);
    EXPECT_EQ(w.renderPipeline().state().counters.classicalDetections, 0);
}

TEST_F(AiSeparationTest, SeparationOffUsesTheSourceEvenWithAPair) {
    MainWindow w;
    openPairWithFakeAi(w);
    w.prepareInputs();
    // There must be stars at first, so that the empty list below is the effect of the check box.
    ASSERT_FALSE(w.renderPipeline().state().stars.empty());
    lvtest::found<QCheckBox>(w.starsTab(), "starSeparationCheck")->setChecked(false);
    w.prepareInputs();
    EXPECT_TRUE(w.renderPipeline().state().stars.empty());
    EXPECT_FALSE(w.renderPipeline().state().baseIsStarless);
    // Compares addresses: the base is the document's own source image, neither a copy nor the
    // starless layer of the pair.
    EXPECT_EQ(&w.renderPipeline().baseImage(), &w.document().sourceImage);
    EXPECT_EQ(runs, 0);
}

TEST_F(AiSeparationTest, APairLoadedNeverRunsTheModel) {
    MainWindow w;
    openPairWithFakeAi(w);
    w.prepareInputs();
    EXPECT_EQ(runs, 0);
}

// ---- the star overlay ----

lve::Star ringStar(double x, double y, int size, float depth) {
    // Sets what the ring tests need: the place, a square sprite from whose size the radius
    // follows, and the depth, where a negative value stands for a star without one.
    lve::Star s;
    s.x = x;
    s.y = y;
    s.spriteW = size;
    s.spriteH = size;
    s.depth = depth;
    return s;
}

TEST_F(StarPipelineTest, RingFilters) {
    MainWindow w;
    // The stars are put straight into the state, so no image or detection is involved. The second
    // and fourth have no depth; each kind below belongs to the star at the same position.
    lvtest::pipelineState(w.renderPipeline()).stars = {ringStar(1, 1, 4, 0.5f), ringStar(2, 2, 4, -1.0f),
                                                       ringStar(3, 3, 4, 0.5f), ringStar(4, 4, 4, -1.0f),
                                                       ringStar(5, 5, 4, 0.5f)};
    // unmatched with depth, unmatched without, Gaia with depth, Gaia without, bright-star table
    const std::vector<uint8_t> kinds = {0, 0, 1, 1, 2};
    struct Case {
        const char* name;
        int model;
        // True gives one flag for each of the five stars; false gives a list of two, which cannot
        // belong to them.
        bool flags;
        int filter;
        std::vector<uint32_t> colours;
    };
    const uint32_t A = 0xFF9900, G = 0x1AFF33, C = 0x00D9FF;
    // Outside the catalog mode the filter is ignored and the three stars with a depth are drawn.
    // In catalog mode unmatched stars are drawn even without a depth, while the Gaia star without
    // one is left out: A, A, G, C. Flags of the wrong length are treated like no catalog mode, so
    // the last row gives A, A, A although it asks for known stars.
    const Case kCases[] = {
        {"outside catalog mode", 2, true, 0, {A, A, A}},
        {"known outside catalog mode", 2, true, 1, {A, A, A}},
        {"catalog all", 3, true, 0, {A, A, G, C}},
        {"catalog known", 3, true, 1, {G, C}},
        {"catalog unknown", 3, true, 2, {A, A}},
        {"stale flags", 3, false, 1, {A, A, A}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        w.document().params.starDepthModel = c.model;
        lvtest::pipelineState(w.renderPipeline()).catalogMatch.kinds =
            c.flags ? kinds : std::vector<uint8_t>{0, 1};
        w.setOverlayFilter(c.filter);
        lvtest::pipelineState(w.renderPipeline()).settings = w.readPassSettings();
        std::vector<StarRing> rings;
        ASSERT_EQ(w.renderPipeline().collectStarRings(rings), int(c.colours.size()));
        for (size_t i = 0; i < rings.size(); ++i) EXPECT_EQ(rings[i].rgb, c.colours[i]) << i;
        if (!rings.empty()) {
            EXPECT_FLOAT_EQ(rings[0].radius, 4.0f);
        }
    }
    lvtest::pipelineState(w.renderPipeline()).stars.clear();
    std::vector<StarRing> rings;
    // Having no stars gives -1 and not 0, so a caller can tell it from a count of rings.
    EXPECT_EQ(w.renderPipeline().collectStarRings(rings), -1);
}

TEST_F(StarPipelineTest, OverlayStatusCountsItsRings) {
    MainWindow w;
    noModels(w);
    give(w, field());
    // Off first, while no rings have been drawn yet; switching it on again then has to produce
    // them through the same call.
    lvtest::found<QCheckBox>(w.starsTab(), "starSeparationCheck")->setChecked(false);
    w.renderStarOverlay();
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("Star overlay: no detected stars to show (turn on Star separation)."));
    lvtest::found<QCheckBox>(w.starsTab(), "starSeparationCheck")->setChecked(true);
    w.renderStarOverlay();
    const QString text = w.statusBar()->currentMessage();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Star overlay  -  "))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" detected stars"))) << text.toStdString();
    EXPECT_TRUE(w.preview()->hasStarRings());
}

TEST_F(StarPipelineTest, OverlayExportIsCappedAndRingsKeepTheirSmallestRadius) {
    MainWindow w;
    // Twice the export width, so the result is halved to 1800 x 900 and the star at (1800, 900)
    // lands at (900, 450).
    lve::Image black(3600, 1800, 0);
    w.document().sourceImage = black;
    // Sprite 16 px: ring radius 10, scaled to 5, raised to max(1800 / 200, 4) = 9.
    lvtest::pipelineState(w.renderPipeline()).stars = {ringStar(1800.0, 900.0, 16, 0.5f)};
    QImage out;
    ASSERT_EQ(w.renderPipeline().buildStarOverlay(out), 1);
    ASSERT_EQ(out.size(), QSize(1800, 900));
    // The ring runs 9 px from the centre (900, 450); the 5 px circle it would be unraised stays dark.
    const auto lit = [&out](int x, int y) { return qGreen(out.pixel(x, y)) > 40; };
    EXPECT_TRUE(lit(909, 450));
    EXPECT_TRUE(lit(900, 459));
    EXPECT_FALSE(lit(905, 450));
    EXPECT_FALSE(lit(900, 450));

    lvtest::pipelineState(w.renderPipeline()).stars.clear();
    // With no stars the call returns -1 and leaves the image it was handed as it was, which the
    // odd size of 2 x 2 makes visible.
    QImage untouched(2, 2, QImage::Format_RGB888);
    EXPECT_EQ(w.renderPipeline().buildStarOverlay(untouched), -1);
    EXPECT_EQ(untouched.size(), QSize(2, 2));
}

} // namespace
