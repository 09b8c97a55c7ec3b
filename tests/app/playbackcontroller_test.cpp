// The playback state machine without a window: starting, switching, stopping on the last frame,
// pausing, refreshing after a parameter change (also when its rebuild is cancelled) and the bar.
#include "window/PlaybackController.h"
#include "window/TransportBar.h"

#include "TempSettings.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A window stand-in: counts builds, records what is shown and said, and can cancel builds.
struct FakeWindow {
    // Declared before ctl, which works with the cache, the hooks and the bar. Members are
    // destroyed in reverse order, so the controller goes first.
    FrameCache cache;
    TransportBar bar;
    int builds = 0;
    // Stays set once a test turns it on, so each build from then on is cancelled.
    bool cancelNext = false;
    // Atomic because the build's progress callback sets it while render calls on other threads may
    // be waiting for it.
    std::atomic<bool> polled{false};
    // A progressive build: frames after frame 0 wait until the gate opens (at most 10 s).
    bool progressive = false;
    std::atomic<bool> gateOpen{true};
    std::atomic<int> liveRenders{0};
    bool busy = false;
    bool loop = false;
    int frames = 10;
    int cachedBudgetPercent = 80;
    // Valid: frames are kept as the preview shows them (viewport-sized), and viewMatches says whether
    // the preview still paints under that geometry.
    ShownGeometry keptAs;
    bool viewMatches = true;
    int viewChanges = 0;
    bool barShownWhileBuilding = false;
    // Holds frame numbers: the render functions paint the frame's index into the red channel, and
    // show reads it back from the first pixel.
    std::vector<int> shown;
    std::vector<int> shownAsKept;
    QStringList status;
    std::vector<PlaybackController::Mode> ended;

    // The window side the controller asks: counts, records and answers for the test.
    struct Hooks final : PlaybackController::Hooks {
        explicit Hooks(FakeWindow& window) : w(window) {}
        // Describes the frames to the cache and hands back the build's result. The controller
        // takes false as a cancelled build.
        bool prepare(PlaybackController::Mode m) override {
            ++w.builds;
            w.barShownWhileBuilding = w.bar.isVisible();
            FrameCache::Job job;
            job.key = m == PlaybackController::Mode::Flyby ? "flyby" : "parallax";
            job.total = w.frames;
            // With a valid geometry the frames are made at viewport size, otherwise as small 4 x 4
            // whole pictures.
            const QSize size = w.keptAs.valid() ? w.keptAs.viewport : QSize(4, 4);
            job.width = size.width();
            job.height = size.height();
            job.shown = w.keptAs;
            job.ramPercent = w.cachedBudgetPercent;
            job.hardwareThreads = 2;
            job.progressive = w.progressive;
            // Cleared for every build, so that a cancel waits for this build's own poll and not
            // for one left over from an earlier start.
            w.polled = false;
            // A build that is to be cancelled waits for the first poll (at most 10 s), so a fast
            // machine cannot finish it before the Cancel click arrives.
            job.render = [this, size](int i) {
                for (int t = 0; w.cancelNext && !w.polled.load() && t < 10000; ++t)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Frame 0 passes even while the gate is closed, so a progressive build can return
                // with its first frame made.
                for (int t = 0; i > 0 && !w.gateOpen.load() && t < 10000; ++t)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                QImage img(size, QImage::Format_RGBA8888);
                // The index has to fit a colour channel, so frame counts must stay at 256 or
                // below.
                img.fill(QColor(i, 0, 0));
                return img;
            };
            // Setting polled releases the renders that wait above, and the cancel then comes from
            // inside the callback, while the build is still running.
            return w.cache.build(job, [this](int, int) {
                w.polled = true;
                if (w.cancelNext) w.cache.cancel();
            });
        }
        bool busy() override { return w.busy; }
        // Red carries the index as in the built frames, so shown reads the same for both. The
        // counter is what tells a live frame from a cached one.
        QImage renderLive(int i) override {
            w.liveRenders.fetch_add(1);
            QImage img(4, 4, QImage::Format_RGBA8888);
            img.fill(QColor(i, 255, 0));
            return img;
        }
        void show(const QImage& img) override { w.shown.push_back(qRed(img.pixel(0, 0))); }
        // Returning false refuses the kept frame because the view has changed. The controller then
        // has to bring the whole frame through show.
        bool showAsShown(const QImage& img, const ShownGeometry& g) override {
            EXPECT_EQ(g, w.keptAs);
            if (!w.viewMatches) return false;
            w.shownAsKept.push_back(qRed(img.pixel(0, 0)));
            return true;
        }
        void viewChanged() override { ++w.viewChanges; }
        void status(const QString& s) override { w.status << s; }
        int flybyFps() override { return 24; }
        int wiggleFps() override { return 20; }
        bool continuousLoop() override { return w.loop; }
        QString suffix(int, int) override { return {}; }
        void ended(PlaybackController::Mode m) override { w.ended.push_back(m); }
        // Only a reference is stored, because hooks is constructed while the window around it is
        // still being built.
        FakeWindow& w;
    } hooks{*this};
    std::unique_ptr<PlaybackController> ctl;

    FakeWindow() {
        ctl = std::make_unique<PlaybackController>(cache, hooks);
        ctl->setTransportBar(&bar);
    }
    // The build's workers read this window's members: they stop before any of them goes.
    ~FakeWindow() {
        // The gate opens first, or a render still waiting at it could hold up the halt for as long
        // as its 10 seconds.
        gateOpen = true;
        cache.halt();
    }
};

class PlaybackControllerTest : public ::testing::Test {
protected:
    // The transport bar is a widget, and Qt widgets need an application object before they are
    // created.
    void SetUp() override { lvtest::ensureApp(); }
};

using Mode = PlaybackController::Mode;

TEST_F(PlaybackControllerTest, TheFlybyOverParallaxBuildsOnceAndRelabelsTheBar) {
    FakeWindow w;
    ASSERT_TRUE(w.ctl->start(Mode::Parallax));
    // 1000 ms / 20 frames per second is 50 ms.
    EXPECT_EQ(w.ctl->clock().intervalMs(), 50);
    EXPECT_EQ(w.bar.playingLabel()->text(), QStringLiteral("Playing: parallax motion"));
    ASSERT_TRUE(w.ctl->start(Mode::Flyby));
    EXPECT_EQ(w.builds, 2) << "one build per start";
    // 1000 / 24 is 41.67, cut down to whole milliseconds.
    EXPECT_EQ(w.ctl->clock().intervalMs(), 41);
    EXPECT_TRUE(w.ctl->clock().running());
    EXPECT_EQ(w.bar.playingLabel()->text(), QStringLiteral("Playing: flyby"));
    EXPECT_TRUE(w.ended.empty()) << "switching is not an end";
    EXPECT_EQ(w.status.back(), QStringLiteral("Flyby playing..."));
}

TEST_F(PlaybackControllerTest, AFlybyWithoutLoopStopsOnItsLastFrame) {
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop" : "no loop");
        FakeWindow w;
        w.loop = loop;
        ASSERT_TRUE(w.ctl->start(Mode::Flyby));
        // One tick more than there are frames. With the loop on it shows frame 0 again; without it
        // nothing further is shown and the end is reported once.
        for (int t = 0; t < 11; ++t) w.ctl->tick();
        if (loop) {
            EXPECT_EQ(w.shown.size(), 11u);
            EXPECT_EQ(w.shown.back(), 0) << "wraps to frame 1";
            EXPECT_TRUE(w.ended.empty());
        } else {
            EXPECT_EQ(w.shown.size(), 10u);
            EXPECT_EQ(w.shown.back(), 9);
            ASSERT_EQ(w.ended.size(), 1u);
            EXPECT_FALSE(w.ctl->playing());
        }
    }
}

TEST_F(PlaybackControllerTest, ParallaxAlwaysLoops) {
    FakeWindow w;
    ASSERT_TRUE(w.ctl->start(Mode::Parallax));
    // Twelve ticks over ten frames show 0 to 9, then 0 and 1. The loop setting is off here, so the
    // wrap comes from the mode.
    for (int t = 0; t < 12; ++t) w.ctl->tick();
    EXPECT_EQ(w.shown.back(), 1);
    EXPECT_TRUE(w.ctl->playing());
}

TEST_F(PlaybackControllerTest, CancelledBuildsEndPlayback) {
    struct Case {
        const char* name;
        bool startFirst;
    };
    const Case kCases[] = {{"a cancelled start", false},
                           {"a cancelled refresh after a parameter change", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeWindow w;
        if (c.startFirst) {
            ASSERT_TRUE(w.ctl->start(Mode::Parallax));
            // Set after the first start has succeeded, so that it is the rebuild in refresh that
            // gets cancelled.
            w.cancelNext = true;
            w.ctl->refresh();
        } else {
            w.cancelNext = true;
            EXPECT_FALSE(w.ctl->start(Mode::Flyby));
        }
        EXPECT_FALSE(w.ctl->playing());
        EXPECT_FALSE(w.ctl->clock().running());
        EXPECT_TRUE(w.bar.isHidden());
        EXPECT_EQ(w.status.back(), QStringLiteral("Playback cancelled."));
        // An end is reported just for playback that had begun. A first start that is cancelled
        // gives false and no end.
        EXPECT_EQ(w.ended.size(), c.startFirst ? 1u : 0u);
    }
}

TEST_F(PlaybackControllerTest, PauseTwiceResumesWithTheStartedInterval) {
    FakeWindow w;
    ASSERT_TRUE(w.ctl->start(Mode::Flyby));
    w.ctl->togglePause();
    EXPECT_FALSE(w.ctl->clock().running());
    EXPECT_EQ(w.status.back(), QStringLiteral("Paused."));
    w.ctl->togglePause();
    EXPECT_TRUE(w.ctl->clock().running());
    // The timer itself is asked, because resuming must bring back the flyby's 41 ms and not some
    // default interval.
    EXPECT_EQ(w.ctl->clock().timer()->interval(), 41);
    EXPECT_EQ(w.status.back(), QStringLiteral("Playing..."));
}

TEST_F(PlaybackControllerTest, TicksAndSeeks) {
    FakeWindow w;
    // 48 frames at 24 per second make the 2.0 s in the readout.
    w.frames = 48;
    w.cachedBudgetPercent = 0; // nothing cached: every frame renders live
    ASSERT_TRUE(w.ctl->start(Mode::Flyby));
    w.busy = true;
    w.ctl->tick();
    EXPECT_TRUE(w.shown.empty()) << "no tick while a build runs";
    w.busy = false;
    // A position before the start lands on frame 0, and seeking shows its frame at once without a
    // tick.
    w.ctl->seek(-5);
    EXPECT_EQ(w.shown.back(), 0);
    w.ctl->seek(12);
    // Index 12 is 12 / 24 = 0.5 s in. The readout counts frames from 1, hence 13.
    EXPECT_EQ(w.ctl->readout(), QStringLiteral("0.5s / 2.0s  (frame 13/48)"));
    // The tick after a seek shows the sought frame itself and not the one after it.
    w.ctl->tick();
    EXPECT_EQ(w.shown.back(), 12) << "playback continues from the seek";
    EXPECT_EQ(w.bar.timeLabel()->text(), QStringLiteral("0.5s / 2.0s  (frame 13/48)"))
        << "the readout names the shown frame";
}

TEST_F(PlaybackControllerTest, FramesKeptAsShownPlayUntilTheViewChangesThenRenderWhole) {
    FakeWindow w;
    // The kept frames have the size of this viewport, 60 x 40, while the picture behind them is 8
    // x 6.
    w.keptAs =
        ShownGeometry{QSize(60, 40), QSize(8, 6), QTransform::fromScale(0.1, 0.1), QRect(0, 0, 60, 40)};
    ASSERT_TRUE(w.ctl->start(Mode::Parallax));
    EXPECT_TRUE(w.barShownWhileBuilding) << "the frames are made for the view with the bar in place";
    for (int t = 0; t < 3; ++t) w.ctl->tick();
    EXPECT_EQ(w.shownAsKept, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(w.shown.empty());
    w.viewMatches = false; // zoomed
    w.ctl->tick();
    w.ctl->tick();
    EXPECT_EQ(w.shownAsKept.size(), 3u) << "no kept frame under another view";
    // Playback goes on at frames 3 and 4: a refused kept frame neither repeats nor skips a
    // position.
    EXPECT_EQ(w.shown, (std::vector<int>{3, 4})) << "the whole frames, rendered live";
    // One notice for each of the two ticks that met the changed view.
    EXPECT_EQ(w.viewChanges, 2);
    // Whole pictures in a cache of kept frames (a size that is not the viewport's) show as pictures.
    FakeWindow whole;
    ASSERT_TRUE(whole.ctl->start(Mode::Parallax));
    whole.ctl->tick();
    EXPECT_EQ(whole.shown, std::vector<int>{0});
    EXPECT_TRUE(whole.shownAsKept.empty());
}

TEST_F(PlaybackControllerTest, TheFirstLoopOfAProgressiveBuildWaitsOnFramesNotMadeYet) {
    FakeWindow w;
    w.progressive = true;
    w.loop = true;
    // Closed before the start, or the workers could have made the later frames by the time the
    // first tick comes.
    w.gateOpen = false;
    ASSERT_TRUE(w.ctl->start(Mode::Flyby));
    ASSERT_TRUE(w.cache.frameReady(0)) << "the build returns with frame 0 made";
    w.ctl->tick();
    EXPECT_EQ(w.shown, std::vector<int>({0}));
    // Frame 1 is not made: the ticks show nothing, render nothing live and stay on it.
    for (int t = 0; t < 3; ++t) w.ctl->tick();
    EXPECT_EQ(w.shown, std::vector<int>({0}));
    EXPECT_EQ(w.liveRenders.load(), 0);
    EXPECT_EQ(w.ctl->clock().index(), 1);
    w.gateOpen = true;
    // Waits for the remaining frames for a bounded time, so a stuck build fails the checks below
    // and does not hang the test.
    for (int t = 0; t < 10000 && w.cache.framesMade() < w.frames; ++t)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Ten more ticks show 1 to 9 and wrap to 0, which with the first frame makes the eleven
    // entries below.
    for (int t = 0; t < w.frames; ++t) w.ctl->tick();
    EXPECT_EQ(w.shown, std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
    EXPECT_EQ(w.liveRenders.load(), 0);
    EXPECT_EQ(w.builds, 1);
}

TEST_F(PlaybackControllerTest, StopForAnotherJob) {
    FakeWindow w;
    w.ctl->stopFor(QStringLiteral("video export"));
    EXPECT_TRUE(w.status.isEmpty()) << "nothing played, nothing said";
    ASSERT_TRUE(w.ctl->start(Mode::Parallax));
    w.ctl->stopFor(QStringLiteral("video export"));
    EXPECT_EQ(w.status.back(), QStringLiteral("Preview stopped for video export."));
    // Stopping for another job also empties the cache, so the preview's frames are gone when that
    // job begins.
    EXPECT_TRUE(w.cache.frames().isEmpty());
}

} // namespace
