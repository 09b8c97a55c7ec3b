// The video frame pipeline against a fake ffmpeg: batch and worker sizing, what reaches ffmpeg (the
// argument list, every frame in order and nothing else), the temporary output that replaces the target
// only after a clean exit, and every way an export can end early: a dying, crashing or stalling
// ffmpeg, a missing program, a frame that fails or has the wrong size, Cancel.
#include "export/VideoFramePipeline.h"

#include "fake_ffmpeg.h"
#include "tiny_video.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <new>

namespace {

using videoexport::EncodeOutcome;
using videoexport::EncodeRequest;
using videoexport::EncodeResult;

// QProcess relies on an application object, and a process may have only one, so the first call
// creates it and later calls return the same one. argc and argv are static because
// QCoreApplication keeps referring to them for its whole life. The instance is never deleted,
// which avoids tearing it down during static destruction.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "videoframepipeline_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Frame f is filled with the byte f (mod 256), so the order on the pipe can be read back.
bool solidFrame(int f, int w, int h, QImage& out) {
    // RGB888 is the only format the tests see accepted. Equal red, green and blue make every pixel
    // byte of the frame the same, so channel order does not matter when reading the pipe back.
    out = QImage(w, h, QImage::Format_RGB888);
    out.fill(QColor(f % 256, f % 256, f % 256));
    return true;
}

// A file that is missing or cannot be opened reads as empty, so comparing with non-empty bytes
// also proves that the file exists.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray randomBytes(int n) {
    QByteArray b(n, '\0');
    // The state must not start at zero, since xorshift would then yield zeros for good.
    quint32 x = 2463534242u; // xorshift: the same bytes every run
    for (char& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return b;
}

// The folder must already exist. A failed ASSERT here returns from this helper only and the
// calling test carries on, though it is marked as failed. The file is closed on return, so its
// bytes are in place before an export starts.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Each test gets its own temporary folder, removed with the fixture. The target's subfolder is
// deliberately not created in SetUp: tests that need it call makeTargetFolder, and one checks what
// happens without it.
class VideoFramePipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        ASSERT_TRUE(dir.isValid());
    }
    // Builds a request that would succeed with a well-behaved ffmpeg; tests then change single
    // fields. The arguments stop before the muxer and the output path, which encodeFrames adds
    // itself.
    EncodeRequest request(const QString& program, int w, int h, int frames) const {
        EncodeRequest r;
        r.program = program;
        r.arguments = videoexport::rawInputArguments(w, h, 12);
        r.arguments << QStringLiteral("-vf") << QStringLiteral("null");
        r.muxer = QStringLiteral("mp4");
        r.targetPath = target();
        r.width = w;
        r.height = h;
        r.frameCount = frames;
        r.threads = 3;
        // The size is captured by value because the callback outlives this function. It runs on
        // several worker threads, so it must not touch unguarded shared state.
        r.render = [w, h](int f, QImage& out) { return solidFrame(f, w, h, out); };
        return r;
    }
    QString target() const { return dir.filePath(QStringLiteral("out/clip.mp4")); }
    QString fakeDir() const { return dir.filePath(QStringLiteral("bin")); }
    // Files in the target's folder other than the target: a temporary output left behind.
    QStringList leftovers() const {
        // Hidden files are listed too, so a temporary output whose name starts with a dot is not
        // overlooked.
        QStringList names = QDir(dir.filePath(QStringLiteral("out")))
                                .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("clip.mp4"));
        return names;
    }
    // Does nothing when the folder exists, so loops can call it for each row.
    void makeTargetFolder() const { QDir().mkpath(dir.filePath(QStringLiteral("out"))); }

    QTemporaryDir dir;
};

TEST(VideoFrameSizing, BatchesHoldAtMost256MiBOfFramesWithin4To128) {
    struct Case {
        const char* name;
        int w, h, batch;
    };
    // The batch is 256 MiB divided by width x height x 3, rounded down and then clamped. Full HD
    // takes 6220800 bytes a frame, which gives 43; 4K takes 24883200, which gives 10. The tiny
    // frame would allow thousands and is held at 128. A 16384 square frame takes 768 MiB, so the
    // minimum of 4 wins over the memory target. Sizes without pixels must not divide by zero and
    // give 64.
    const Case kCases[] = {
        {"4K UHD", 3840, 2160, 10}, {"tiny", 200, 100, 128},   {"full HD", 1920, 1080, 43},
        {"no pixels", 0, 0, 64},    {"huge", 16384, 16384, 4}, {"negative", -5, 10, 64},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(videoexport::batchSizeFor(c.w, c.h), c.batch);
    }
}

TEST(VideoFrameSizing, WorkersAreBoundedByThreadsFramesAndWorkingMemory) {
    struct Case {
        const char* name;
        int hardware, batch;
        std::int64_t perFrame, budget;
        int workers;
    };
    // Widened before the shift, because 4 GiB does not fit in a 32-bit int.
    const std::int64_t GiB = std::int64_t(1) << 30;
    // The smallest of threads, batch and budget / perFrame wins, but never less than one worker.
    // For the 60 MP row 4 / 2.125 rounds down to 1. A per-frame size of zero means unknown and
    // lifts the memory bound, so 6 threads stay 6.
    const Case kCases[] = {
        {"threads bound", 8, 64, 10 << 20, 4 * GiB, 8},
        {"short batch", 8, 3, 10 << 20, 4 * GiB, 3},
        {"60 MP stereo frames", 8, 4, 2 * GiB + GiB / 8, 4 * GiB, 1},
        {"half the budget each", 8, 10, 2 * GiB, 4 * GiB, 2},
        {"unknown hardware", 0, 10, 0, 0, 1},
        {"unknown working memory", 6, 10, 0, 4 * GiB, 6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(videoexport::workerCountFor(c.hardware, c.batch, c.perFrame, c.budget), c.workers);
    }
}

TEST_F(VideoFramePipelineTest, FeedsEveryFrameInOrderAndReplacesTheTargetOnlyAtTheEnd) {
    makeTargetFolder();
    writeFile(target(), "older video");
    // A row of 31 pixels is 93 bytes, which QImage pads to 96, so writing whole scan lines would
    // show up in the input size. At 128 frames a batch, 300 frames make batches of 128, 128 and
    // 44.
    const int w = 31, h = 7, frames = 300; // odd rows: no padding may reach the pipe; several batches
    // The fake's output must be a real video with the right number of frames, since the pipeline
    // reads it back before it replaces the target.
    lvtest::FakeFfmpeg fake(fakeDir(), {.output = lvtest::tinyMp4(frames, w, h)});
    EncodeRequest r = request(fake.program(), w, h, frames);
    int reported = 0;
    videoexport::EncodeHooks hooks;
    // Expects one call per frame with a running count that starts at 1, so a skipped or repeated
    // report fails at once.
    hooks.frameWritten = [&](int written) {
        EXPECT_EQ(written, reported + 1);
        reported = written;
    };
    const EncodeResult result = videoexport::encodeFrames(r, hooks);
    ASSERT_EQ(result.outcome, EncodeOutcome::Finished) << result.message.toStdString();
    EXPECT_EQ(result.framesWritten, frames);
    EXPECT_EQ(reported, frames);
    EXPECT_EQ(result.batchSize, 128);

    const QStringList args = fake.arguments();
    // The three extra arguments are "-f", the muxer and the output path.
    ASSERT_EQ(args.size(), r.arguments.size() + 3);
    EXPECT_EQ(args.mid(0, r.arguments.size()), r.arguments);
    EXPECT_EQ(args.at(r.arguments.size()), QStringLiteral("-f"));
    EXPECT_EQ(args.at(r.arguments.size() + 1), QStringLiteral("mp4"));
    const QString written = args.last();
    EXPECT_NE(written, target());
    // A temporary file in the target's own folder is on the same file system, where it can be
    // renamed into place.
    EXPECT_EQ(QFileInfo(written).absolutePath(), QFileInfo(target()).absolutePath());

    const QByteArray input = fake.input();
    // The exact size excludes both row padding and stray bytes: 31 x 7 x 3 = 651 bytes a frame,
    // 195300 in all.
    ASSERT_EQ(input.size(), qsizetype(w) * h * 3 * frames);
    for (int f = 0; f < frames; ++f) {
        SCOPED_TRACE(f);
        const QByteArray frame = input.mid(qsizetype(f) * w * h * 3, qsizetype(w) * h * 3);
        // Every byte must carry its frame's number, wrapped at 256, so frame 299 is all 43. A
        // swapped, torn or shifted frame breaks the count.
        ASSERT_EQ(frame.count(char(f % 256)), frame.size());
    }
    EXPECT_EQ(readFile(target()), lvtest::tinyMp4(frames, w, h));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
    EXPECT_TRUE(QFileInfo(target()).permissions() & QFile::ReadOwner);
}

TEST_F(VideoFramePipelineTest, RendersAtMostTwoBatchesAheadWithBoundedWorkers) {
    makeTargetFolder();
    const int w = 1024, h = 1024, frames = 200; // 3 MiB frames: batches of 85
    lvtest::FakeFfmpeg fake(fakeDir(), {.output = lvtest::tinyMp4(frames, w, h)});
    EncodeRequest r = request(fake.program(), w, h, frames);
    r.threads = 8;
    r.workingBytesPerFrame = std::int64_t(1) << 30;
    // 3 GiB at 1 GiB a frame allows three workers, fewer than the eight threads, so memory is the
    // bound under test.
    r.workingBudgetBytes = std::int64_t(3) << 30; // three renders at once
    // These counters are atomic because the render callback updates them from several workers at
    // once.
    std::atomic<int> inFlight{0}, mostInFlight{0}, rendered{0};
    int written = 0, mostAhead = 0;
    r.render = [&](int f, QImage& out) {
        const int now = ++inFlight;
        int seen = mostInFlight.load();
        // Raises the recorded maximum without a lock. A failed exchange reloads seen with the
        // current value, and the loop ends once this thread's count is no longer the larger one.
        while (now > seen && !mostInFlight.compare_exchange_weak(seen, now)) {
        }
        solidFrame(f, w, h, out);
        --inFlight;
        ++rendered;
        return true;
    };
    videoexport::EncodeHooks hooks;
    hooks.frameWritten = [&](int n) {
        written = n;
        // Measures how many finished frames wait in memory. With batches of 85 the bound is 170;
        // rendering all 200 frames up front would show 199 at the first write and fail.
        mostAhead = std::max(mostAhead, rendered.load() - written);
    };
    const EncodeResult result = videoexport::encodeFrames(r, hooks);
    ASSERT_EQ(result.outcome, EncodeOutcome::Finished) << result.message.toStdString();
    EXPECT_EQ(result.threads, 3);
    EXPECT_LE(mostInFlight.load(), 3);
    EXPECT_EQ(result.batchSize, 85);
    EXPECT_LE(mostAhead, 2 * result.batchSize);
}

TEST_F(VideoFramePipelineTest, FailuresLeaveTheOlderFileAndNoPartialOne) {
    struct Case {
        const char* name;
        lvtest::FakeFfmpeg::Options fake;
        // How frames are rendered: 0 right, 1 fail at frame 3, 2 wrong size, 3 wrong format, 4 throw.
        int frames;
        EncodeOutcome outcome;
        const char* messageStart;
    };
    using F = lvtest::FakeFfmpeg;
    // Messages count frames from 1 while the render callback counts from 0, so failing at f == 3
    // must read "Frame 4". Messages are matched by their start, as some endings depend on the
    // platform or on the video reader.
    const Case kCases[] = {
        {"exit 1 at once",
         {F::ExitAtOnce, 1, 0, "Unknown encoder 'libx264'"},
         0,
         EncodeOutcome::EncoderFailed,
         "ffmpeg exited with code 1.\n\nUnknown encoder 'libx264'"},
        {"exit 0 with a crash",
         {F::CrashAtEnd, 0, 0, "boom"},
         0,
         EncodeOutcome::EncoderFailed,
         "ffmpeg exited with code"},
        {"disk full halfway",
         {F::ExitAfter, 1, 4000, "No space left on device"},
         0,
         EncodeOutcome::EncoderFailed,
         "ffmpeg exited with code 1.\n\nNo space left on device"},
        {"exit 0 before the last frame",
         {F::ExitAfter, 0, 4000, "quit"},
         0,
         EncodeOutcome::EncoderFailed,
         "ffmpeg exited with code 0 before"},
        // An exit code of 0 is not taken for a video: the file must read back as one, whole.
        {"exit 0 without writing",
         {F::ReadAllWriteNothing, 0, 0, "done"},
         0,
         EncodeOutcome::EncoderFailed,
         "ffmpeg reported success, but the file it wrote is not a readable video: the file is empty."},
        {"exit 0 over 4 KB of random bytes",
         {.errorText = "done", .output = randomBytes(4096)},
         0,
         EncodeOutcome::EncoderFailed,
         "ffmpeg reported success, but the file it wrote is not a readable video: "},
        {"exit 0 over a video a frame short",
         {.output = lvtest::tinyMp4(39, 64, 32)},
         0,
         EncodeOutcome::EncoderFailed,
         "ffmpeg reported success, but the file it wrote is not a readable video: it holds 39 frames "
         "instead of 40."},
        {"a frame fails", {}, 1, EncodeOutcome::FrameFailed, "Frame 4 could not be rendered."},
        {"a frame of the wrong size",
         {},
         2,
         EncodeOutcome::FrameFailed,
         "Frame 1 measures 63 x 32 pixels instead of 64 x 32."},
        {"a frame of the wrong format", {}, 3, EncodeOutcome::FrameFailed, "Frame 1 is not 24-bit RGB."},
        {"a render out of memory", {}, 4, EncodeOutcome::FrameFailed, "Frame 2 could not be rendered."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        makeTargetFolder();
        // Rewritten for every row, so each failure is tested against an intact older file.
        writeFile(target(), "older video");
        lvtest::FakeFfmpeg fake(fakeDir(), c.fake);
        EncodeRequest r = request(fake.program(), 64, 32, 40);
        const int mode = c.frames;
        r.render = [mode](int f, QImage& out) {
            if (mode == 1 && f == 3) return false;
            if (mode == 2) {
                out = QImage(63, 32, QImage::Format_RGB888);
                return true;
            }
            if (mode == 3) {
                // RGB32 has the right dimensions but four bytes a pixel, so a size check alone
                // would let it through.
                out = QImage(64, 32, QImage::Format_RGB32);
                return true;
            }
            // Thrown on a worker thread, where an exception that escapes would end the whole
            // process. The pipeline has to turn it into a failed frame.
            if (mode == 4 && f == 1) throw std::bad_alloc();
            return solidFrame(f, 64, 32, out);
        };
        QElapsedTimer clock;
        clock.start();
        // Empty hooks: exports must also work without a cancel flag, a progress callback or a
        // pump.
        const EncodeResult result = videoexport::encodeFrames(r, {});
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_TRUE(result.message.startsWith(QString::fromUtf8(c.messageStart)))
            << result.message.toStdString();
        EXPECT_LT(clock.elapsed(), 30000); // catches a writer waiting on a dead ffmpeg for good
        EXPECT_EQ(readFile(target()), QByteArray("older video"));
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
    }
}

TEST_F(VideoFramePipelineTest, TheErrorTailQuotesTheLast500Characters) {
    makeTargetFolder();
    // 3000 filler characters and the 15 of the reason make 3015. The kept 500 are therefore 485
    // fillers and the whole reason; quoting the start instead would lose it.
    QByteArray text(3000, 'x');
    text.append("the real reason");
    lvtest::FakeFfmpeg fake(fakeDir(), {lvtest::FakeFfmpeg::ReadAll, 3, 0, text});
    const EncodeResult result = videoexport::encodeFrames(request(fake.program(), 8, 8, 5), {});
    ASSERT_EQ(result.outcome, EncodeOutcome::EncoderFailed);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.errorTail.size(), 500);
    EXPECT_TRUE(result.errorTail.endsWith(QStringLiteral("the real reason")));
    // No older file was written here, so a failed export must not create a target at all.
    EXPECT_FALSE(QFile::exists(target()));
}

TEST_F(VideoFramePipelineTest, CannotStartOrWrite) {
    struct Case {
        const char* name;
        bool program; // a real (fake) program or a missing one
        bool folder;  // the target's folder exists
        EncodeOutcome outcome;
        QString message;
    };
    const QString missing = dir.filePath(QStringLiteral("no/ffmpeg"));
    // The order matters: the rows share one temporary folder, and the second row creates the
    // target's folder, so the row without it has to come first.
    const Case kCases[] = {
        {"no folder", true, false, EncodeOutcome::WriteFailed,
         QStringLiteral("Could not write:\n") + target()},
        {"no program", false, true, EncodeOutcome::LaunchFailed,
         QStringLiteral("Could not launch ffmpeg:\n") + missing},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.folder) makeTargetFolder();
        // Created even for the missing program, so that ran() can confirm that nothing was
        // launched in either row.
        lvtest::FakeFfmpeg fake(fakeDir(), {});
        const EncodeResult result =
            videoexport::encodeFrames(request(c.program ? fake.program() : missing, 8, 8, 3), {});
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.message, c.message);
        EXPECT_FALSE(fake.ran());
        EXPECT_FALSE(QFile::exists(target()));
    }
}

TEST_F(VideoFramePipelineTest, CancelEndsAStalledOrBusyExportPromptly) {
    struct Case {
        const char* name;
        lvtest::FakeFfmpeg::Behaviour behaviour;
        bool cancelWhileRendering; // else Cancel comes once the writer is waiting
    };
    const Case kCases[] = {
        {"ffmpeg reads nothing", lvtest::FakeFfmpeg::Stall, false},
        {"ffmpeg never finishes", lvtest::FakeFfmpeg::StallAtEnd, false},
        {"while a batch renders", lvtest::FakeFfmpeg::ReadAll, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        makeTargetFolder();
        writeFile(target(), "older video");
        lvtest::FakeFfmpeg fake(fakeDir(), {c.behaviour, 0, 0, "stalled"});
        // Sixty frames of 768 KiB make 45 MiB, far more than a pipe buffers, so a fake that reads
        // nothing leaves the writer waiting. Six frames are enough where the input is read.
        const int w = 512, h = 512, frames = c.behaviour == lvtest::FakeFfmpeg::Stall ? 60 : 6;
        EncodeRequest r = request(fake.program(), w, h, frames);
        // Atomic because a worker sets it while the export reads it. The hooks keep only a
        // pointer, so it must outlive encodeFrames.
        std::atomic<bool> cancel{false};
        std::atomic<int> renders{0};
        if (c.cancelWhileRendering) {
            r.render = [&](int f, QImage& out) {
                // The second render raises the flag with most of the six frames still to come. The
                // fake would exit with 0 here, yet the outcome must still be Canceled.
                if (++renders == 2) cancel.store(true);
                return solidFrame(f, w, h, out);
            };
        }
        QElapsedTimer sinceCancel;
        int pumps = 0;
        videoexport::EncodeHooks hooks;
        hooks.cancel = &cancel;
        // Cancel after the writer has been waiting a while (the pump runs in every wait).
        hooks.pump = [&] {
            // The count passes 20 just once, so the clock starts a single time, at the moment of
            // the cancel.
            if (!c.cancelWhileRendering && ++pumps == 20 && !cancel.load()) {
                sinceCancel.start();
                cancel.store(true);
            }
        };
        const EncodeResult result = videoexport::encodeFrames(r, hooks);
        EXPECT_EQ(result.outcome, EncodeOutcome::Canceled);
        EXPECT_EQ(result.message, QStringLiteral("Export canceled."));
        // The clock is only started by the pump, so it stays invalid when a render callback raised
        // the flag and the time check is skipped.
        if (sinceCancel.isValid()) {
            EXPECT_LT(sinceCancel.elapsed(), 10000); // a hang, not a speed check
        }
        // Cancel follows the same rule as a failure: the older file stays whole and the temporary
        // output is removed.
        EXPECT_EQ(readFile(target()), QByteArray("older video"));
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
    }
}

} // namespace
