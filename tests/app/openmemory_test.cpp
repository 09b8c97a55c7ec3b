// What a session keeps in memory across opens and exports, with the allocator kept as the program
// sets it at start-up (freed planes stay in its heap for reuse): opening a smaller image, or
// finishing a still export, gives what the larger pictures took back to the system.
#include "ImageDecode.h"
#include "MemoryGuard.h"
#include "MemoryReuse.h"
#include "depthedit/DepthEditorWindow.h"
#include "panel_widgets.h"
#include "pipeline_probe.h"
#include "proc_status.h"
#include "render_settle.h"
#include "star_bits.h"
#include "typed_row.h"
#include "window/MainWindow.h"
#include "window/PreviewView.h"
#include "window/commands/MenuBar.h"
#include "window/panels/StarsPanel.h"
#include "window_test.h"

#include "lv_engine_blocks.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QProgressDialog>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace {

using lvtest::statusKb;

class OpenMemoryTest : public lvtest::WindowDirTest {
protected:
    void SetUp() override {
        WindowDirTest::SetUp();
        if (HasFatalFailure()) return;
        keepLargeBlocksForReuse();
    }

public: // the cases' steps reach these
    using WindowDirTest::dir;

    void answer(MainWindow& w) {
        w.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
        w.documentPrompts().askSave = [](QWidget*, const QString&, const QString&) {
            return DocumentPrompts::Discard;
        };
        w.documentPrompts().askYesNo = [](QWidget*, const QString&, const QString&) { return false; };
        w.documentPrompts().warn = [](QWidget*, const QString&, const QString&) {};
        w.documentPrompts().openFileName = [this](QWidget*, const QString&, const QString&, const QString&) {
            return picked;
        };
        w.documentPrompts().saveFileName = [this](QWidget*, const QString&, const QString&, const QString&,
                                                  const QString&) { return saved; };
    }

    // A star-less gradient with some texture, w x h, as PNG.
    QString png(const char* name, int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x, y, qRgb((x * 7 + y) % 200, (y * 3) % 180, 60 + (x ^ y) % 90));
        const QString path = dir.filePath(QLatin1String(name));
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // Opens path through the Open command and lets the render it asks for run.
    void open(MainWindow& w, const QString& path) {
        picked = path;
        w.openImage();
        ASSERT_EQ(w.document().sourcePath, path);
        lvtest::settleRenders(w, 30000);
        ASSERT_EQ(w.renderPipeline().state().finalDepth.width, w.document().sourceImage.width);
    }

    // Opens path as open() does, calling look at every turn of the events while the open's progress
    // dialog shows a step whose label starts with `step` (the dialog runs the events at each step).
    void openWatching(MainWindow& w, const QString& path, const char* step,
                      const std::function<void(const QProgressDialog&)>& look) {
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            for (const QProgressDialog* d : w.findChildren<QProgressDialog*>())
                if (d->isVisible() && d->labelText().startsWith(QLatin1String(step))) look(*d);
        });
        probe.start();
        open(w, path);
        probe.stop();
    }

    // A window with the AI engines off, shown with a small first image open, as the cases past the
    // memory budget start.
    void startWithoutEngines(MainWindow& w) {
        answer(w);
        lvtest::pipelineState(w.renderPipeline()).engines.starlessAvailable = [] { return false; };
        lvtest::pipelineState(w.renderPipeline()).engines.aiDepthPresent = [] { return false; };
        w.show();
        open(w, png("first.png", 300, 200));
    }

    // The machine's memory as the memory check reads it, set for the object's lifetime.
    struct PhysicalMemory {
        explicit PhysicalMemory(quint64 bytes) { setPhysicalMemoryForTests(bytes); }
        ~PhysicalMemory() { setPhysicalMemoryForTests(0); }
    };

    // What is resident once the heap has given back what it keeps: the memory in use.
    static long inUseKb() {
        QCoreApplication::processEvents();
        returnAllFreedMemory();
        return statusKb("VmRSS");
    }

    QString picked;
    QString saved;
    std::optional<PhysicalMemory> leanMemory; // set by startPastSpeedBudget
};

TEST_F(OpenMemoryTest, ASmallerImageOrAFinishedExportGivesTheMemoryBack) {
    struct Case {
        const char* name;
        std::function<void(OpenMemoryTest&, MainWindow&)> after; // what follows the large open
        bool smaller;                                            // the open image is then small
    };
    const Case kCases[] = {
        {"a smaller image opened",
         [](OpenMemoryTest& t, MainWindow& w) {
             // The side-by-side view keeps a picture of twice the image's size from pass to pass.
             w.outputAction(3)->trigger();
             lvtest::settleRenders(w, 30000);
             t.open(w, t.png("small.png", 120, 80));
         },
         true},
        {"a side-by-side view exported",
         [](OpenMemoryTest& t, MainWindow& w) {
             w.outputAction(3)->trigger();
             QCoreApplication::processEvents();
             const long before = statusKb("VmRSS");
             t.saved = t.dir.filePath(QStringLiteral("pair.png"));
             lvtest::found<QAction>(w, "exportViewAction")->trigger();
             ASSERT_TRUE(QFile::exists(t.saved));
             // What the export took beyond the session (its picture alone is about 120 MB) goes again.
             EXPECT_LT(statusKb("VmRSS") - before, 30 * 1024);
         },
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        answer(w);
        const long start = inUseKb();
        open(w, png("large.png", 2400, 1600));
        const long large = statusKb("VmRSS");
        ASSERT_GT(large - start, 150 * 1024) << "the large image's planes are resident";
        c.after(*this, w);
        if (c.smaller) {
            EXPECT_LT(statusKb("VmRSS") - start, (large - start) / 2) << "most of the memory went back";
        }
    }
}

// A still export's side-by-side pair (its float picture and display picture, three times the
// image) goes once the file is written; the views and exports after it make it again, the same.
TEST_F(OpenMemoryTest, AnExportsPairGoesAndIsMadeAgainTheSame) {
    MainWindow w;
    answer(w);
    open(w, png("pair-source.png", 600, 400));
    w.outputAction(3)->trigger();
    lvtest::settleRenders(w, 30000);
    auto* parallax = qobject_cast<QSlider*>(w.controls().boundControl("parallaxAmount"));
    ASSERT_NE(parallax, nullptr);
    const auto press = [&](Qt::Key key) {
        parallax->setFocus();
        QTest::keyClick(parallax, key);
        lvtest::settleRenders(w, 30000);
    };
    press(Qt::Key_Right);
    const QImage shown = w.preview()->image().copy();
    ASSERT_FALSE(shown.isNull());
    const auto exported = [&](const char* name) {
        saved = dir.filePath(QLatin1String(name));
        lvtest::found<QAction>(w, "exportViewAction")->trigger();
        QFile f(saved);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        return f.readAll();
    };
    const QByteArray first = exported("first.png");
    ASSERT_FALSE(first.isEmpty());
    const PipelineState& held = w.renderPipeline().state();
    EXPECT_TRUE(held.viewScratch.data.empty()) << "the pair's float picture went";
    EXPECT_TRUE(held.displaySpares[held.displayTurn].isNull()) << "the export's display picture went";

    w.outputAction(2)->trigger();
    lvtest::settleRenders(w, 30000);
    w.outputAction(3)->trigger();
    lvtest::settleRenders(w, 30000);
    EXPECT_EQ(w.preview()->image(), shown) << "the view came back the same";
    press(Qt::Key_Left);
    press(Qt::Key_Right);
    EXPECT_EQ(w.preview()->image(), shown) << "a control changed and back shows the same";
    EXPECT_EQ(exported("second.png"), first) << "the export is the same file";
}

// The memory check weighs an image before it is decoded (imageFitsInMemory): its estimate follows
// what an open really takes, measured here on a photograph (stellarium-data's NGC 7000, its 3:2
// centre resized to 3000 x 2000) opened through the Open command until its first picture shows.
// A small image is opened first, so that what any first open sets up does not count. The estimate
// lies within a tenth under and half over the measured peak (star sprites make a denser field
// take more, a sparser one less).
// n7000 cropped 3:2 about its centre and resized to kW x kH, saved as an 8-bit PNG; empty when
// stellarium-data is not installed.
QString n7000Copy(const QTemporaryDir& dir, int kW, int kH) {
    QImage photo(QStringLiteral("/usr/share/stellarium/nebulae/default/n7000.png"));
    if (photo.isNull()) return {};
    const int side = std::min(photo.width(), photo.height() * 3 / 2);
    photo = photo.copy((photo.width() - side) / 2, (photo.height() - side * 2 / 3) / 2, side, side * 2 / 3)
                .scaled(kW, kH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB888);
    const QString path = dir.filePath(QStringLiteral("n7000-%1x%2.png").arg(kW).arg(kH));
    return photo.save(path) ? path : QString();
}

// The copy of n7000 (kLeanW x kLeanH) that the cases past the budget kept for speed open, with w
// started without engines and the machine's memory then set to 1.5 GB: the image's own planes (about
// 600 MB by the memory check) fit what that lets it hold, the detection's background besides them not
// the half of it kept for speed. Empty when stellarium-data is not installed.
constexpr int kLeanW = 3000, kLeanH = 2000;
QString startPastSpeedBudget(OpenMemoryTest& t, MainWindow& w) {
    const QString path = n7000Copy(t.dir, kLeanW, kLeanH);
    if (path.isEmpty()) return path;
    t.startWithoutEngines(w);
    t.leanMemory.emplace(1536ull << 20);
    return path;
}

TEST_F(OpenMemoryTest, TheMemoryChecksEstimateFollowsWhatAnOpenTakes) {
    constexpr int kW = 3000, kH = 2000;
    const QString path = n7000Copy(dir, kW, kH);
    ASSERT_FALSE(path.isEmpty()) << "stellarium-data is installed";

    MainWindow w;
    answer(w);
    // What the first open of a session sets up whatever the image (the painted window, the
    // workers' stacks and heaps) does not count: a small image is opened first.
    open(w, png("first.png", 300, 200));
    const long before = inUseKb();
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f); // the peak resident size starts again from the current one
        std::fclose(f);
    }
    open(w, path);
    const double peak = double(statusKb("VmHWM") - before) * 1024.0;
    const double estimate = double(heldBytesForImage(kW, kH));
    std::printf("open peak %.1f B/px, estimate %.1f B/px\n", peak / (kW * kH), estimate / (kW * kH));
    EXPECT_GE(estimate, 0.9 * peak);
    EXPECT_LE(estimate, 1.5 * peak);
}

// Every page the first open of a program maps afresh is cleared by the system first: its large
// blocks map no more than they hold at their most. Detection frees its scratch in pieces smaller
// than the depth stages' planes, which take those pieces' pages rather than fresh ones.
TEST_F(OpenMemoryTest, TheFirstOpenMapsNoMoreThanItsBlocksHoldAtTheirMost) {
    constexpr int kW = 4500, kH = 3000;
    const QString path = n7000Copy(dir, kW, kH);
    ASSERT_FALSE(path.isEmpty()) << "stellarium-data is installed";
    MainWindow w;
    answer(w);
    open(w, path);
    const lve::detail::LargeBlockStats stats = lve::detail::largeBlockStats();
    std::printf("fresh %.1f MB, most in use %.1f MB\n", double(stats.freshBytes) / 1e6,
                double(stats.mostInUse) / 1e6);
    EXPECT_LE(stats.freshBytes, stats.mostInUse);
}

// Where the planes kept only for speed would not fit beside the image's own (a machine of little
// memory for the image), the window keeps no detection planes from pass to pass, readies no memory
// for the next detection and lets the cues' lightness and smoothed sum go once the depth is built. A
// threshold and a smoothness typed and typed back, an export and a view shown again give what a
// window of ample memory gives, bit for bit.
TEST_F(OpenMemoryTest, PastTheMemoryBudgetNoPlaneIsKeptForSpeedAndTheResultsStayTheSame) {
    const QString path = QStringLiteral("/usr/share/stellarium/nebulae/default/m8.png");
    if (!QFileInfo::exists(path)) GTEST_SKIP() << "stellarium-data is not installed";
    struct Step {
        std::vector<lve::Star> stars;
        QImage shown;
        bool detectionKept = false;
        bool cuesKept = false; // the cues' lightness or smoothed sum
    };
    struct Session {
        std::vector<Step> steps;
        QByteArray exported;
    };
    const auto run = [&](const char* exportName) {
        Session s;
        MainWindow w;
        answer(w);
        lvtest::pipelineState(w.renderPipeline()).engines.starlessAvailable = [] { return false; };
        lvtest::pipelineState(w.renderPipeline()).engines.aiDepthPresent = [] { return false; };
        w.show();
        const auto note = [&] {
            const PipelineState& held = w.renderPipeline().state();
            s.steps.push_back({held.stars, w.preview()->image().copy(), !held.detectionCache.empty(),
                               !held.cueSum.data.empty() || !held.cueLightness.data.empty()});
        };
        open(w, path);
        note();
        // Types into a row's value box as a user does (its tab current, its sections unfolded).
        const auto type = [&](QSlider* slider, const QString& text) {
            const QString before = lvtest::typeIntoRow(w, slider, text);
            lvtest::settleRenders(w, 60000);
            note();
            return before;
        };
        QSlider* threshold = lvtest::found<QSlider>(w.starsTab(), "detectThresholdSlider");
        auto* smoothness = qobject_cast<QSlider*>(w.controls().boundControl("smoothness"));
        EXPECT_TRUE(threshold && smoothness);
        if (!threshold || !smoothness) return s;
        type(threshold, type(threshold, QStringLiteral("3.5")));
        type(smoothness, type(smoothness, QStringLiteral("0.8")));
        w.outputAction(3)->trigger();
        lvtest::settleRenders(w, 60000);
        saved = dir.filePath(QLatin1String(exportName));
        lvtest::found<QAction>(w, "exportViewAction")->trigger();
        QFile f(saved);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        s.exported = f.readAll();
        w.outputAction(2)->trigger();
        lvtest::settleRenders(w, 60000);
        note();
        return s;
    };
    const Session ample = run("ample.png");
    // The image's own planes (about 105 MB by the memory check) fit what it may hold (160 MB), its
    // detection's background besides them not the half of that kept for speed.
    const PhysicalMemory memory(320ull << 20);
    const Session lean = run("lean.png");
    ASSERT_EQ(lean.steps.size(), 6u);
    ASSERT_EQ(ample.steps.size(), lean.steps.size());
    EXPECT_NE(ample.steps[1].stars.size(), ample.steps[0].stars.size()) << "the threshold acted";
    EXPECT_NE(ample.steps[3].shown, ample.steps[2].shown) << "the smoothness acted";
    for (size_t i = 0; i < lean.steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& a = ample.steps[i];
        const Step& l = lean.steps[i];
        EXPECT_TRUE(a.detectionKept && a.cuesKept);
        EXPECT_FALSE(l.detectionKept) << "nothing of the detection is kept";
        EXPECT_FALSE(l.cuesKept) << "the cues' planes went";
        lvtest::expectSameStarBits(l.stars, a.stars);
        EXPECT_FALSE(l.shown.isNull());
        EXPECT_EQ(l.shown, a.shown);
    }
    EXPECT_EQ(lean.steps[5].shown, lean.steps[0].shown) << "back to the first view and settings";
    EXPECT_FALSE(lean.exported.isEmpty());
    EXPECT_EQ(lean.exported, ample.exported);
}

// Past the memory budget a pass holds no plane beside another once it is done with it: what
// detection freed goes back to the system before the depth stages map theirs (the sprites, cut from
// the heap meanwhile, cannot reuse it), the cues' lightness is gone once their sum is built from it,
// and the smoothed sum by the time the final depth is built, which then takes their room instead of
// coming on top of them.
TEST_F(OpenMemoryTest, PastTheMemoryBudgetAPassHoldsNoPlaneItIsDoneWith) {
    MainWindow w;
    const QString path = startPastSpeedBudget(*this, w);
    if (path.isEmpty()) GTEST_SKIP() << "stellarium-data is not installed";
    struct Seen {
        bool depthStarted = false;
        size_t keptAtDepth = 0;
        std::set<const float*> cuePlanes; // where the cues' planes were while the depth was built
        int finishing = 0;                // steps seen while the cue depth was finished
        bool lightnessWhileFinishing = false;
        bool maskWhileSmoothing = false; // where the base differs from the source, while the sum was built
    } seen;
    // The open's progress dialog runs the events at each step: a timer then reads what it shows and
    // what the pipeline holds.
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const PipelineState& held = w.renderPipeline().state();
        if (held.cueSum.usable()) seen.cuePlanes.insert(held.cueSum.data.data());
        if (held.cueLightness.usable()) seen.cuePlanes.insert(held.cueLightness.data.data());
        // The cue sum's build reports up to 86 %, the finishing steps from 87 % on.
        for (const QProgressDialog* d : w.findChildren<QProgressDialog*>())
            if (d->isVisible() && d->labelText().startsWith(QLatin1String("Building depth map")) &&
                held.cueLightness.usable())
                seen.maskWhileSmoothing = seen.maskWhileSmoothing || !held.cueLightnessDiffers.empty();
        for (const QProgressDialog* d : w.findChildren<QProgressDialog*>())
            if (d->isVisible() && d->labelText().startsWith(QLatin1String("Building depth map")) &&
                d->value() >= 87 && d->value() < 90) {
                ++seen.finishing;
                seen.lightnessWhileFinishing = seen.lightnessWhileFinishing || held.cueLightness.usable();
            }
        if (seen.depthStarted) return;
        for (const QProgressDialog* d : w.findChildren<QProgressDialog*>())
            if (d->isVisible() && d->labelText().startsWith(QLatin1String("Building depth map"))) {
                seen.depthStarted = true;
                seen.keptAtDepth = lve::detail::largeBlockStats().kept;
            }
    });
    probe.start();
    open(w, path);
    probe.stop();
    const PipelineState& held = w.renderPipeline().state();
    ASSERT_TRUE(seen.depthStarted);
    EXPECT_EQ(seen.keptAtDepth, 0u) << "detection's freed planes went back before the depth stages";
    EXPECT_FALSE(seen.cuePlanes.empty());
    EXPECT_TRUE(held.cueSum.data.empty() && held.cueLightness.data.empty());
    EXPECT_EQ(seen.cuePlanes.count(held.finalDepth.data.data()), 1u)
        << "the final depth is built in the room of a cue plane";
    EXPECT_GT(seen.finishing, 0) << "the cue depth's finishing steps were seen";
    EXPECT_FALSE(seen.lightnessWhileFinishing) << "the lightness was held while the cue depth was finished";
    EXPECT_FALSE(seen.maskWhileSmoothing) << "the mask of where the base differs was held beside the cues";
}

// Past the memory budget the cue depth goes once the final depth is built from it: a change only the
// views read (the parallax) builds no depth stage again, and the depth editor's clean depth, which
// reads the cue depth, gets it made again with the bits a window of ample memory has.
TEST_F(OpenMemoryTest, PastTheMemoryBudgetTheCueDepthGoesOnceTheFinalDepthIsBuilt) {
    const QString path = QStringLiteral("/usr/share/stellarium/nebulae/default/m8.png");
    if (!QFileInfo::exists(path)) GTEST_SKIP() << "stellarium-data is not installed";
    struct Step {
        bool cueDepthHeld = false;
        int cueBuilds = 0;
        QImage shown;
        std::vector<float> depth; // the final depth, or the depth editor's clean depth
    };
    const auto run = [&] {
        std::vector<Step> steps;
        MainWindow w;
        startWithoutEngines(w);
        const auto note = [&](const lve::Image& depth) {
            const PipelineState& held = w.renderPipeline().state();
            steps.push_back({!held.cueDepth.data.empty(), held.counters.cueBuilds,
                             w.preview()->image().copy(), depth.data});
        };
        open(w, path);
        note(w.renderPipeline().state().finalDepth);
        auto* parallax = qobject_cast<QSlider*>(w.controls().boundControl("parallaxAmount"));
        EXPECT_TRUE(parallax);
        if (!parallax) return steps;
        lvtest::typeIntoRow(w, parallax, QStringLiteral("12"));
        lvtest::settleRenders(w, 60000);
        note(w.renderPipeline().state().finalDepth);
        lvtest::found<QAction>(w, "depthEditorAction")->trigger(); // the Window menu's entry
        EXPECT_TRUE(w.depthEditor());
        if (!w.depthEditor()) return steps;
        note(w.depthEditor()->fullBase());
        return steps;
    };
    const std::vector<Step> ample = run();
    // As above: the image's own planes fit what it may hold, its detection's background besides them not.
    const PhysicalMemory memory(320ull << 20);
    const std::vector<Step> lean = run();
    ASSERT_EQ(ample.size(), 3u);
    ASSERT_EQ(lean.size(), ample.size());
    EXPECT_NE(ample[1].shown, ample[0].shown) << "the parallax acted";
    for (size_t i = 0; i < lean.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(ample[i].cueDepthHeld);
        EXPECT_FALSE(lean[i].shown.isNull());
        EXPECT_EQ(lean[i].shown, ample[i].shown);
        ASSERT_FALSE(lean[i].depth.empty());
        EXPECT_TRUE(lean[i].depth == ample[i].depth) << "the same depth bits";
    }
    EXPECT_FALSE(lean[0].cueDepthHeld) << "the cue depth stayed beside the final depth";
    EXPECT_FALSE(lean[1].cueDepthHeld);
    EXPECT_EQ(lean[1].cueBuilds, lean[0].cueBuilds) << "a parallax change built the cue depth again";
    EXPECT_EQ(ample[1].cueBuilds, ample[0].cueBuilds);
    EXPECT_EQ(lean[2].cueBuilds, lean[1].cueBuilds + 1) << "the clean depth made the cue depth again";
}

// Past the memory budget detection keeps nothing it frees: its freed planes go back to the system at
// once rather than staying mapped for reuse beside the sprites it cuts meanwhile (which come from the
// heap and cannot take them), and no lightness of the source is measured beside it (its plane was
// held through the whole detection; the cues measure the starless base whole afterwards).
TEST_F(OpenMemoryTest, PastTheMemoryBudgetDetectionKeepsNothingItFrees) {
    MainWindow w;
    const QString path = startPastSpeedBudget(*this, w);
    if (path.isEmpty()) GTEST_SKIP() << "stellarium-data is not installed";
    struct Seen {
        int steps = 0;
        size_t keptAtFirst = 0, mostKept = 0;
        bool lightnessBeside = false;
    } seen;
    openWatching(w, path, "Detecting stars", [&](const QProgressDialog&) {
        const size_t kept = lve::detail::largeBlockStats().kept;
        if (seen.steps++ == 0) seen.keptAtFirst = kept;
        seen.mostKept = std::max(seen.mostKept, kept);
        seen.lightnessBeside = seen.lightnessBeside || lvtest::measuringSourceLightness(w.renderPipeline());
    });
    ASSERT_GE(seen.steps, 3) << "the detection's steps were seen";
    EXPECT_LE(seen.mostKept, seen.keptAtFirst) << "a plane detection freed stayed mapped";
    EXPECT_FALSE(seen.lightnessBeside) << "the source's lightness was measured beside the detection";
    EXPECT_FALSE(w.renderPipeline().state().stars.empty());
}

// Past the memory budget the view's display picture is made from the room the depth stages leave
// before that room goes back to the system: made after it, every page of the picture was mapped
// afresh while the user waited for it.
TEST_F(OpenMemoryTest, PastTheMemoryBudgetTheViewsPictureTakesTheRoomTheDepthStagesLeave) {
    MainWindow w;
    const QString path = startPastSpeedBudget(*this, w);
    if (path.isEmpty()) GTEST_SKIP() << "stellarium-data is not installed";
    bool depthSeen = false;
    size_t freshAtDepth = 0; // fresh bytes of the large blocks as the cue depth is built
    openWatching(w, path, "Building depth map", [&](const QProgressDialog&) {
        depthSeen = true;
        freshAtDepth = lve::detail::largeBlockStats().freshBytes;
    });
    ASSERT_TRUE(depthSeen);
    ASSERT_EQ(w.preview()->image().size(), QSize(kLeanW, kLeanH));
    const size_t picture = size_t(kLeanW) * size_t(kLeanH) * 4;
    EXPECT_LT(lve::detail::largeBlockStats().freshBytes - freshAtDepth, picture / 2)
        << "the view's picture was mapped afresh";
}

// Past the memory budget the mask of where the base differs from the source goes as soon as it is
// made: the base's lightness is then measured whole without reading the source to make it.
TEST_F(OpenMemoryTest, PastTheMemoryBudgetTheCuesLightnessIsNotComparedWithTheSource) {
    const QString path = QStringLiteral("/usr/share/stellarium/nebulae/default/m8.png");
    if (!QFileInfo::exists(path)) GTEST_SKIP() << "stellarium-data is not installed";
    struct Open {
        int measures = 0, comparisons = 0; // of the photograph's open
    };
    const auto run = [&] {
        MainWindow w;
        startWithoutEngines(w);
        const PipelineState::Counters before = w.renderPipeline().state().counters;
        open(w, path);
        const PipelineState::Counters& after = w.renderPipeline().state().counters;
        return Open{after.lightnessMeasures - before.lightnessMeasures,
                    after.lightnessComparisons - before.lightnessComparisons};
    };
    const Open ample = run();
    const PhysicalMemory memory(320ull << 20); // as above: past the budget kept for speed
    const Open lean = run();
    EXPECT_EQ(ample.measures, 1);
    EXPECT_EQ(ample.comparisons, 1) << "with ample memory the lightness is updated where the base differs";
    EXPECT_EQ(lean.measures, 1);
    EXPECT_EQ(lean.comparisons, 0) << "the lightness was compared with the source";
}

} // namespace

// Past the memory budget an opened image's display copy goes before its stars are found where the
// image gives it back pixel for pixel, and the views that show the source make it again, also after
// a change that keeps the image: the same picture as the decoder's, of the same kind. A grey
// picture, and one opened within the budget, keep their copy.
TEST_F(OpenMemoryTest, PastTheMemoryBudgetTheSourcesDisplayCopyIsMadeAgainTheSame) {
    constexpr int kW = 512, kH = 256;
    struct Case {
        const char* name;
        QImage::Format format;
        bool pastBudget;
        bool released;
    };
    const Case kCases[] = {
        {"colour.png", QImage::Format_RGB32, true, true},
        {"grey.png", QImage::Format_Grayscale8, true, false},
        {"ample.png", QImage::Format_RGB32, false, false},
    };
    MainWindow w;
    startWithoutEngines(w);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every level of every channel, in rows and columns that mix them.
        QImage picture(kW, kH, c.format);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                picture.setPixel(x, y,
                                 c.format == QImage::Format_Grayscale8
                                     ? uint((x + y) % 256)
                                     : qRgb(x % 256, y, (x * 7 + y * 3) % 256));
        const QString path = dir.filePath(QLatin1String(c.name));
        ASSERT_TRUE(picture.save(path));
        QImage decoded;
        lve::Image image;
        lve::Wcs wcs;
        ASSERT_TRUE(decodeImageFile(path, decoded, image, wcs, nullptr, nullptr));
        std::optional<PhysicalMemory> lean;
        if (c.pastBudget) lean.emplace(heldBytesForImage(kW, kH) * 5 / 2);
        open(w, path);
        ASSERT_EQ(w.renderPipeline().keepsSpeedPlanes(), !c.pastBudget);
        Document& doc = w.document();
        EXPECT_EQ(doc.sourceQImage.isNull(), c.released);
        // A new star pack, or a depth map cleared, raises the generation with the same image open.
        ++doc.imageGeneration;
        w.outputAction(0)->trigger();
        lvtest::settleRenders(w, 30000);
        EXPECT_EQ(w.preview()->image(), decoded) << "the Source view";
        EXPECT_EQ(doc.sourceDisplay(), decoded);
        EXPECT_EQ(doc.sourceDisplay().format(), decoded.format());
        w.outputAction(2)->trigger();
        lvtest::settleRenders(w, 30000);
    }
}
