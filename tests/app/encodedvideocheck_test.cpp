// The check an encoded file passes before it replaces the user's older file: real MP4 and GIF files
// made by ffmpeg read back with the frame count ffprobe counts, and empty, random, foreign, cut or
// inflated files are refused with a reason, at no cost beyond their own length.
#include "export/EncodedVideoCheck.h"

#include "tiny_video.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using encodedvideo::Container;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "encodedvideocheck_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

class EncodedVideoCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        ASSERT_TRUE(dir.isValid());
        ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        // Part of the build's dependencies: missing, the test fails rather than skips.
        ASSERT_FALSE(ffmpeg.isEmpty()) << "ffmpeg not installed";
        ASSERT_FALSE(ffprobe.isEmpty()) << "ffprobe not installed";
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A real video of `frames` frames of a test source, encoded as the exports encode.
    QString encode(const QString& name, const QString& source, int frames) const {
        const QString out = path(name);
        // The source ends after its frames: the GIF's palette is made only at the end of its input.
        QStringList args{
            QStringLiteral("-nostdin"), QStringLiteral("-v"),
            QStringLiteral("error"),    QStringLiteral("-y"),
            QStringLiteral("-f"),       QStringLiteral("lavfi"),
            QStringLiteral("-i"),       source + QStringLiteral(",trim=end_frame=%1").arg(frames)};
        if (name.endsWith(QLatin1String(".mp4")))
            args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt")
                 << QStringLiteral("yuv420p");
        else
            args << QStringLiteral("-vf")
                 << QStringLiteral("split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse");
        args << out;
        QProcess p;
        p.start(ffmpeg, args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            ADD_FAILURE() << "ffmpeg failed: " << p.readAllStandardError().toStdString();
        return out;
    }
    // The frames ffprobe counts in the file.
    int probeFrames(const QString& file) const {
        QProcess p;
        p.start(ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                          QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                          QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"),
                          QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
        if (!p.waitForFinished(60000) || p.exitCode() != 0) return -1;
        return p.readAllStandardOutput().trimmed().toInt();
    }

    QTemporaryDir dir;
    QString ffmpeg, ffprobe;
};

TEST_F(EncodedVideoCheckTest, RealVideosReadBackWithTheirFrames) {
    struct Case {
        const char* name;
        const char* file;
        const char* source;
        int frames;
    };
    const Case kCases[] = {
        {"MP4 of moving frames", "moving.mp4", "testsrc=size=48x32:rate=10", 7},
        {"MP4 of one still frame repeated", "still.mp4", "color=c=red:size=48x32:rate=25", 75},
        {"GIF of moving frames", "moving.gif", "testsrc=size=48x32:rate=10", 7},
        // The GIF encoder writes a small image for a frame equal to the one before: still one frame.
        {"GIF of one still frame repeated", "still.gif", "color=c=red:size=48x32:rate=10", 9},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString file = encode(QLatin1String(c.file), QLatin1String(c.source), c.frames);
        const Container container =
            QString(c.file).endsWith(QLatin1String(".gif")) ? Container::Gif : Container::Mp4;
        const encodedvideo::Inspection r = encodedvideo::inspect(file, container);
        ASSERT_TRUE(r.readable) << r.problem.toStdString();
        EXPECT_EQ(r.frames, c.frames);
        EXPECT_EQ(r.frames, probeFrames(file));
        EXPECT_EQ(r.width, 48);
        EXPECT_EQ(r.height, 32);
        EXPECT_EQ(encodedvideo::checkEncoded(file, container, c.frames), QString());
        EXPECT_EQ(encodedvideo::checkEncoded(file, container, 0), QString()) << "any frame count";
        EXPECT_EQ(encodedvideo::checkEncoded(file, container, c.frames + 1),
                  QStringLiteral("ffmpeg reported success, but the file it wrote is not a readable video: "
                                 "it holds %1 frames instead of %2.")
                      .arg(c.frames)
                      .arg(c.frames + 1));
    }
    // The stand-ins' tiny videos pass the same check.
    write(path("tiny.mp4"), lvtest::tinyMp4(5, 16, 8));
    write(path("tiny.gif"), lvtest::tinyGif(5, 16, 8));
    EXPECT_EQ(encodedvideo::checkEncoded(path("tiny.mp4"), Container::Mp4, 5), QString());
    EXPECT_EQ(encodedvideo::checkEncoded(path("tiny.gif"), Container::Gif, 5), QString());
}

TEST_F(EncodedVideoCheckTest, WhatIsNoVideoIsRefusedWithAReason) {
    const QByteArray mp4 = read(encode(QStringLiteral("real.mp4"), QStringLiteral("testsrc=size=48x32"), 5));
    const QByteArray gif = read(encode(QStringLiteral("real.gif"), QStringLiteral("testsrc=size=48x32"), 5));
    ASSERT_GT(mp4.size(), 1000);
    ASSERT_GT(gif.size(), 1000);
    const qsizetype moovAt = mp4.indexOf("moov") - 4;
    ASSERT_GT(moovAt, 0);
    QByteArray random(4096, '\0');
    quint32 x = 88172645u;
    for (char& ch : random) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        ch = char(x);
    }
    // A movie box that claims 4 GB, and a sample table that claims more samples than it holds.
    QByteArray inflated = mp4;
    inflated[moovAt] = '\xff';
    QByteArray manySamples = lvtest::tinyMp4(3, 16, 8);
    const qsizetype stsz = manySamples.indexOf("stsz");
    manySamples.replace(stsz + 8, 4, QByteArray("\0\0\0\0", 4)); // one size per sample, none listed

    struct Case {
        const char* name;
        QByteArray bytes;
        Container container;
        const char* problem; // the reason, or null for any reason
    };
    const Case kCases[] = {
        {"empty", {}, Container::Mp4, "the file is empty."},
        {"text", "this is not an mp4 file", Container::Mp4, nullptr},
        {"4 KB of random bytes as MP4", random, Container::Mp4, nullptr},
        {"4 KB of random bytes as GIF", random, Container::Gif, "it does not start as a GIF."},
        {"MP4 without its movie box", mp4.left(moovAt), Container::Mp4, "it has no movie box."},
        {"MP4 cut inside its movie box", mp4.left(moovAt + 40), Container::Mp4,
         "its boxes do not fit the file."},
        {"MP4 cut by one byte", mp4.chopped(1), Container::Mp4, "its boxes do not fit the file."},
        {"MP4 whose movie box claims 4 GB", inflated, Container::Mp4, "its boxes do not fit the file."},
        {"sample table shorter than it claims", manySamples, Container::Mp4,
         "its sample-size table is cut short."},
        {"MP4 read as GIF", mp4, Container::Gif, "it does not start as a GIF."},
        {"GIF without its trailer", gif.chopped(1), Container::Gif, "it ends before its trailer."},
        {"GIF cut in half", gif.left(gif.size() / 2), Container::Gif, nullptr},
        {"GIF header alone", gif.left(13), Container::Gif, nullptr},
        {"GIF read as MP4", gif, Container::Mp4, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        write(path("candidate"), c.bytes);
        const encodedvideo::Inspection r = encodedvideo::inspect(path("candidate"), c.container);
        EXPECT_FALSE(r.readable);
        EXPECT_FALSE(r.problem.isEmpty());
        if (c.problem) {
            EXPECT_EQ(r.problem, QLatin1String(c.problem));
        }
        EXPECT_TRUE(encodedvideo::checkEncoded(path("candidate"), c.container, 0)
                        .startsWith(QStringLiteral("ffmpeg reported success, but the file it wrote is not "
                                                   "a readable video: ")));
    }
    EXPECT_FALSE(encodedvideo::inspect(path("missing"), Container::Mp4).readable);
}

} // namespace
