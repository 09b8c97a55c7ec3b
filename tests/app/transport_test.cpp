// Playback timing and the transport bar: intervals, stepping with and without loop, seeking, the
// readout, pause and resume, and the bar's widgets.
#include "pipeline/PlaybackClock.h"
#include "window/TransportBar.h"

#include "TempSettings.h"

#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The clock owns a timer and the bar is a widget, so both need the application object. No event
// loop runs in these tests; frames advance only through direct calls to step().
class Transport : public ::testing::Test {
protected:
    void SetUp() override { lvtest::ensureApp(); }
};

// Makes count equal cameras that differ from a default one only in their rate. The count must not
// be negative, as the cast would turn it into a huge size.
std::vector<lve::FlybyCamera> camerasAt(int fps, int count = 1) {
    lve::FlybyCamera c;
    c.fps = fps;
    return std::vector<lve::FlybyCamera>(size_t(count), c);
}

TEST_F(Transport, IntervalsFollowTheFrameRate) {
    struct Case {
        const char* name;
        int ms, want;
    };
    // Intervals are cut to whole milliseconds: 1000/60 gives 16, 1000/24 gives 41 and 1000/30
    // gives 33. A parallax rate of 0 falls back to 50 ms, as for 20 fps, and a flyby without any
    // rate to 41 ms, as for 24 fps. For a 3-D flight the rate 30 wins over the cameras' 24.
    const Case kCases[] = {
        {"parallax at 20 fps", wiggleIntervalMs(20), 50},
        {"parallax at 60 fps", wiggleIntervalMs(60), 16},
        {"parallax at 0 fps", wiggleIntervalMs(0), 50},
        {"a flyby whose first camera runs at 24",
         flybyIntervalMs(playbackFpsFor(false, 0, camerasAt(24), 20)), 41},
        {"a 3-D flight at 30", flybyIntervalMs(playbackFpsFor(true, 30, camerasAt(24), 20)), 33},
        {"no cameras and no rate", flybyIntervalMs(playbackFpsFor(false, 0, {}, 0)), 41},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ms, c.want);
    }
}

TEST_F(Transport, ANonLoopingFlybyStopsOnItsLastFrameALoopWraps) {
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop" : "no loop");
        PlaybackClock clock;
        clock.start(50);
        PlaybackClock::Step s;
        // The first step shows frame 0, so ten steps end on frame 9. Without loop, that same step
        // also reports the stop, so the last frame is still shown; with loop, the eleventh step
        // returns to 0.
        for (int t = 0; t < 10; ++t) s = clock.step(10, !loop);
        EXPECT_EQ(s.show, 9);
        EXPECT_EQ(s.stop, !loop);
        if (loop) {
            EXPECT_EQ(clock.step(10, false).show, 0);
        }
    }
}

TEST_F(Transport, SeekingClampsIntoTheFrames) {
    struct Case {
        const char* name;
        int frame, n, want;
    };
    // Frames count from 0, so the last of 48 is 47. With no frames there is nothing to show, and
    // -1 says so.
    const Case kCases[] = {
        {"before the start shows frame 1", -5, 48, 0},
        {"beyond the end shows the last", 99, 48, 47},
        {"inside", 12, 48, 12},
        {"no frames", 3, 0, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PlaybackClock clock;
        EXPECT_EQ(clock.seek(c.frame, c.n), c.want);
        if (c.want >= 0) {
            // seek() sets the frame that the next step shows, not the one before it: after seeking
            // to 12 the step gives 12, not 13.
            EXPECT_EQ(clock.step(c.n, false).show, c.want) << "playback continues from there";
        }
    }
}

TEST_F(Transport, Readout) {
    std::vector<lve::FlybyCamera> cams = camerasAt(24, 48);
    cams[12].waypoint = 3;
    cams[13].sourceLine = 7;
    struct Case {
        const char* name;
        QString text, want;
    };
    // At 24 fps, index 12 is 12/24 = 0.5 s of 48/24 = 2.0 s, and is shown as frame 13 because the
    // readout counts from 1. The preview's offset of 2 turns waypoint 3 into p5. Index 13 is 0.54
    // s and still reads 0.5s.
    const Case kCases[] = {
        {"flyby at a waypoint", timelineReadout(12, 48, 24, flybyTimelineSuffix(cams, 12, 48, 0)),
         "0.5s / 2.0s  (frame 13/48, p3)"},
        {"a point preview numbers the full path",
         timelineReadout(12, 48, 24, flybyTimelineSuffix(cams, 12, 48, 2)), "0.5s / 2.0s  (frame 13/48, p5)"},
        {"a script line", timelineReadout(13, 48, 24, flybyTimelineSuffix(cams, 13, 48, 0)),
         "0.5s / 2.0s  (frame 14/48, s7)"},
        {"parallax at 20 fps", timelineReadout(10, 20, 1000.0 / 50, QString()), "0.5s / 1.0s  (frame 11/20)"},
        {"no frames", timelineReadout(0, 0, 24, QString()), "0.0s"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.want);
    }
    // 48 cameras do not fit a timeline of 47 frames, so no waypoint or line is taken from them.
    EXPECT_TRUE(flybyTimelineSuffix(cams, 12, 47, 0).isEmpty()) << "cameras of another flyby";
}

TEST_F(Transport, PauseTwiceRestoresTheStartedInterval) {
    PlaybackClock clock;
    clock.start(41);
    // The return value is the new state: true for paused, false once running again.
    EXPECT_TRUE(clock.togglePause());
    EXPECT_FALSE(clock.running());
    EXPECT_FALSE(clock.togglePause());
    EXPECT_TRUE(clock.running());
    EXPECT_EQ(clock.timer()->interval(), 41);
}

TEST_F(Transport, TheBarShowsWhatPlaysAndReportsRequests) {
    TransportBar bar;
    EXPECT_EQ(bar.objectName(), QStringLiteral("transportBar"));
    EXPECT_TRUE(bar.isHidden());
    bar.setActive(true, QStringLiteral("flyby"));
    EXPECT_FALSE(bar.isHidden());
    EXPECT_EQ(bar.playingLabel()->text(), QStringLiteral("Playing: flyby"));
    EXPECT_EQ(bar.pauseButton()->toolTip(), QStringLiteral("Pause"));
    bar.setPaused(true);
    EXPECT_EQ(bar.pauseButton()->toolTip(), QStringLiteral("Resume"));
    bar.setActive(true, QStringLiteral("parallax motion"));
    EXPECT_FALSE(bar.paused()) << "showing the bar clears pause";

    QSignalSpy seeks(&bar, &TransportBar::seekRequested);
    // Takes an index counted from 0 and the number of frames, so 48 frames give a slider maximum
    // of 47.
    bar.showPosition(12, 48, QStringLiteral("0.5s / 2.0s  (frame 13/48)"));
    EXPECT_EQ(bar.timeline()->maximum(), 47);
    EXPECT_EQ(bar.timeline()->value(), 12);
    EXPECT_EQ(seeks.count(), 0) << "moving the timeline from code does not seek";
    // A direct change of the slider's value does ask for a seek. showPosition has to keep its own
    // change quiet, or each frame played would request a seek.
    bar.timeline()->setValue(20);
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_EQ(seeks.at(0).at(0).toInt(), 20);
    // With no frames and an empty text the bar supplies the 0.0s itself.
    bar.showPosition(0, 0, QString());
    EXPECT_EQ(bar.timeLabel()->text(), QStringLiteral("0.0s"));

    QSignalSpy stops(&bar, &TransportBar::stopClicked);
    bar.stopButton()->click();
    EXPECT_EQ(stops.count(), 1);
    bar.setActive(false, QString());
    EXPECT_TRUE(bar.isHidden());
}

} // namespace
