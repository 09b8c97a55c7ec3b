// What a video export asks of ffmpeg before anything renders: frame sizes of the 3D formats, the GIF
// fallback, the filter that fits frames into the box (never upscaling), the command line, the proposed
// names and frame rates, and the sizes that keep an MP4 within H.264's largest level (checked with the
// real x264).
#include "export/VideoExportPlan.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace videoexport;

// The packed formats hold both eyes in one eye-sized frame, each eye shrunk to a whole number of
// pixels along the packed axis. An odd width of 1001 side by side therefore gives 2 x 500 = 1000,
// and a height of 667 top-bottom gives 2 x 333 = 666. The other axis keeps its odd size here;
// evenness comes later, from the filter.
TEST(VideoExportPlan, FrameSizeOfEach3DFormat) {
    struct Case {
        const char* name;
        int stereo, eyeW, eyeH;
        QSize frame;
    };
    const Case kCases[] = {
        {"2-D", Mono, 1001, 667, {1001, 667}},
        {"anaglyph", Anaglyph, 1001, 667, {1001, 667}},
        {"side-by-side full", SideBySideFull, 1000, 500, {2000, 500}},
        {"side-by-side half, odd eye", SideBySideHalf, 1001, 667, {1000, 667}},
        {"top-bottom, odd eye", TopBottom, 1001, 667, {1001, 666}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frameSizeFor(c.stereo, c.eyeW, c.eyeH), c.frame);
    }
}

// A GIF keeps 2-D and turns every two-picture layout listed here into an anaglyph, while an MP4
// keeps its layout. A value outside the known formats, such as 9, must come back as Mono.
TEST(VideoExportPlan, GifFallsBackToAnaglyph) {
    struct Case {
        const char* name;
        bool gif;
        int stereo, effective;
    };
    const Case kCases[] = {
        {"GIF side-by-side", true, SideBySideFull, Anaglyph}, {"GIF half", true, SideBySideHalf, Anaglyph},
        {"GIF top-bottom", true, TopBottom, Anaglyph},        {"GIF 2-D", true, Mono, Mono},
        {"MP4 top-bottom", false, TopBottom, TopBottom},      {"out of range", false, 9, Mono},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effectiveStereo(c.gif, c.stereo), c.effective);
    }
}

TEST(VideoExportPlan, FilterFitsFramesIntoTheBoxWithoutUpscaling) {
    struct Case {
        const char* name;
        int frameW, frameH, boxW, boxH, stereo;
        bool stars;
        const char* filter;
    };
    // The expected strings follow from fitting, rounding down to even and centring. 641 x 361
    // already fits, so it only drops to 640 x 360, with offsets (1920 - 640) / 2 = 640 and (1080 -
    // 360) / 2 = 360. 1921 x 1081 is bound by its height: 1921 * 1080 / 1081 is about 1919.2,
    // hence 1918 and an offset of 1. The custom box 1001 x 563 first becomes 1000 x 562, which
    // leaves a 562 square offset by 219. A full side-by-side box is per eye, so its width doubles
    // to 3840.
    const Case kCases[] = {
        {"original: only the even crop", 1001, 667, 0, 0, Mono, true, "crop=trunc(iw/2)*2:trunc(ih/2)*2"},
        {"larger box pads, no upscaling", 641, 361, 1920, 1080, Mono, true,
         "scale=640:360:flags=lanczos,pad=1920:1080:640:360:color=black"},
        {"full side-by-side doubles the box", 2000, 500, 1920, 1080, SideBySideFull, false,
         "scale=2000:500:flags=lanczos,pad=3840:1080:920:290:color=black"},
        {"a hair of downscale keeps lanczos", 1921, 1081, 1920, 1080, Mono, true,
         "scale=1918:1080:flags=lanczos,pad=1920:1080:1:0:color=black"},
        {"downscale with stars averages", 3840, 2160, 1920, 1080, Mono, true,
         "scale=1920:1080:flags=area,pad=1920:1080:0:0:color=black"},
        {"downscale without stars", 3840, 2160, 1920, 1080, Mono, false,
         "scale=1920:1080:flags=lanczos,pad=1920:1080:0:0:color=black"},
        {"odd custom box made even", 1000, 1000, 1001, 563, Mono, false,
         "scale=562:562:flags=lanczos,pad=1000:562:219:0:color=black"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(videoFilter(c.frameW, c.frameH, c.boxW, c.boxH, c.stereo, c.stars, false),
                  QString::fromUtf8(c.filter));
    }
    // A GIF adds a palette pass after the usual crop. The stream is split because palettegen must
    // see the frames to build the palette that paletteuse then applies to the other copy.
    EXPECT_EQ(
        videoFilter(64, 32, 0, 0, Mono, false, true),
        QStringLiteral("crop=trunc(iw/2)*2:trunc(ih/2)*2,split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]"
                       "paletteuse=dither=bayer:bayer_scale=3"));
}

TEST(VideoExportPlan, CommandLines) {
    // Raw video has no header, so size, pixel format and rate must stand before "-i" to describe
    // the input; "-" reads it from standard input. The list names no muxer and no output, so
    // whoever runs it has to append them.
    const QStringList head = {"-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "64x32",
                              "-r", "12", "-i",       "-",        "-vf",   "F"};
    EXPECT_EQ(commandArguments(64, 32, 12, QStringLiteral("F"), true), head);
    // This second "-pix_fmt" follows the input and so sets the encoded format. With yuv420p two by
    // two pixels share their colour samples, which is why the filter makes both sides even.
    const QStringList h264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "18", "-preset", "medium"};
    EXPECT_EQ(commandArguments(64, 32, 12, QStringLiteral("F"), false), head + h264);
    EXPECT_EQ(muxerFor(true), QStringLiteral("gif"));
    EXPECT_EQ(muxerFor(false), QStringLiteral("mp4"));
}

TEST(VideoExportPlan, ProposedNamesAndRates) {
    struct NameCase {
        const char* name;
        const char* project;
        bool flyby;
        int stereo;
        bool gif;
        const char* file;
    };
    // A project's file name wins over the flyby or parallax default, and only its last suffix is
    // dropped: "Orion.v2.lvproj" gives "Orion.v2". Mode and container then add the tag and the
    // extension.
    const NameCase kNames[] = {
        {"project, top-bottom", "/work/M42.lvproj", false, TopBottom, false, "M42_TB.mp4"},
        {"flyby, top-bottom", "", true, TopBottom, false, "flyby_TB.mp4"},
        {"parallax anaglyph GIF", "", false, Anaglyph, true, "parallax_anaglyph.gif"},
        {"half side-by-side", "/a/b/Orion.v2.lvproj", true, SideBySideHalf, false, "Orion.v2_HSBS.mp4"},
        {"full side-by-side", "", false, SideBySideFull, false, "parallax_SBS.mp4"},
    };
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(proposedFileName(QString::fromUtf8(c.project), c.flyby, c.stereo, c.gif),
                  QString::fromUtf8(c.file));
    }
    struct RateCase {
        const char* name;
        bool flyby;
        int wiggleFps, scriptFps, rate;
    };
    // Zero means a rate is not set. A parallax export ignores the script's 25 and falls back to
    // 20; a flyby takes the script's rate first, then the parallax rate, then 24.
    const RateCase kRates[] = {
        {"parallax", false, 15, 25, 15},    {"parallax default", false, 0, 25, 20},
        {"flyby script", true, 15, 25, 25}, {"flyby parallax rate", true, 15, 0, 15},
        {"flyby default", true, 0, 0, 24},
    };
    for (const RateCase& c : kRates) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(proposedFps(c.flyby, c.wiggleFps, c.scriptFps), c.rate);
    }
}

} // namespace

// Every MP4 keeps within H.264's largest frame (level 6.2): a size that does not fit is brought down,
// shape kept, to the largest even size that does.
TEST(VideoExportPlan, H264SizesStayWithinTheLargestLevel) {
    // The limits count macroblocks of 16 x 16 pixels. 12000 x 4000 makes 750 x 250 = 187500, above
    // the 544 x 256 = 139264 of the row at the limit, while 6000 x 4000 makes 93750. The 16896 x
    // 64 strip has a tiny area but is 1056 macroblocks long, so the side limit has to be checked
    // separately.
    struct Case {
        const char* name;
        int w, h;
        bool fits;
    } const kCases[] = {
        {"full HD", 1920, 1080, true},
        {"4K side by side", 7680, 2160, true},
        {"exactly the limit", 16 * 544, 16 * 256, true},
        {"24 MP full-width side by side", 12000, 4000, false},
        {"a 24 MP photograph", 6000, 4000, true},
        {"too long a side", 16896, 64, false},
        {"odd sizes", 12001, 4001, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(videoexport::h264Fits(c.w, c.h), c.fits);
        const QSize fit = videoexport::h264FitSize(c.w, c.h);
        if (c.fits) {
            EXPECT_EQ(fit, QSize(c.w, c.h));
            continue;
        }
        EXPECT_TRUE(videoexport::h264Fits(fit.width(), fit.height())) << fit.width() << "x" << fit.height();
        EXPECT_EQ(fit.width() % 2, 0);
        EXPECT_EQ(fit.height() % 2, 0);
        // Rounding to even sizes shifts the shape a little, so one percent is allowed: for 12000 x
        // 4000 the ratio may lie between 2.97 and 3.03.
        EXPECT_NEAR(double(fit.width()) / fit.height(), double(c.w) / c.h, 0.01 * double(c.w) / c.h);
        // Brought down no further than the limit asks: near the area or near the side limit.
        const bool nearArea =
            double(videoexport::h264Macroblocks(fit.width(), fit.height())) > 0.97 * kH264MaxMacroblocks;
        // The long strip can only pass through this test, as its few thousand macroblocks are
        // nowhere near the area limit.
        const bool nearSide = std::max(fit.width(), fit.height()) > 16 * (kH264MaxSideMacroblocks - 2);
        EXPECT_TRUE(nearArea || nearSide) << fit.width() << "x" << fit.height();
    }
    // The 12000 x 4000 full-width pair of "Original" becomes a box per eye of the fitting size.
    const QSize fit = videoexport::h264FitSize(12000, 4000);
    // The width is halved because videoFilter doubles a full side-by-side box again; passing the
    // whole width would give a video twice as wide as the one that fits.
    EXPECT_EQ(videoexport::h264Box(12000, 4000, 0, 0, videoexport::SideBySideFull),
              QSize(fit.width() / 2, fit.height()));
    // A box of 0 x 0 means original size, and it stays that way when the frame already fits.
    EXPECT_EQ(videoexport::h264Box(1280, 720, 0, 0, videoexport::SideBySideFull), QSize(0, 0));
    EXPECT_EQ(videoexport::h264Box(2000, 1000, 1920, 1080, videoexport::Mono), QSize(1920, 1080));
    // Padding fills the whole box, so the box decides the encoded size and has to be brought down
    // itself.
    EXPECT_EQ(videoexport::h264Box(20000, 10000, 16384, 16384, videoexport::Mono),
              videoexport::h264FitSize(16384, 16384));
}

// The real encoder agrees: the 24 MP photograph's full-width pair, through the filter the export
// gives it, is a video x264 encodes without a level warning, of the size that fits.
TEST(VideoExportPlan, X264EncodesTheFittedPairWithinItsLevel) {
    // A missing tool fails the test instead of skipping it.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) << "ffmpeg is required";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        << "ffprobe is required";
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("pair.mp4"));
    const QSize box = h264Box(12000, 4000, 0, 0, SideBySideFull);
    const QStringList planned = commandArguments(
        12000, 4000, 24, videoFilter(12000, 4000, box.width(), box.height(), SideBySideFull, true, false),
        false);
    // The planned command after its raw input, fed two frames of a plain source of the pair's size.
    QStringList args{"-y", "-f", "lavfi", "-i", "color=c=gray:s=12000x4000:r=24:d=0.08"};
    // Everything before "-vf" describes raw input on a pipe and is replaced by the generated
    // source; the filter and the x264 options stay exactly as planned. The .mp4 ending of the
    // output selects the muxer.
    args << planned.mid(planned.indexOf(QStringLiteral("-vf"))) << out;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    ASSERT_TRUE(ffmpeg.waitForFinished(120000));
    const QString log = QString::fromUtf8(ffmpeg.readAllStandardError());
    ASSERT_EQ(ffmpeg.exitCode(), 0) << log.right(800).toStdString();
    // x264 only warns when a frame exceeds the level and still encodes it, so the exit code alone
    // would not show it.
    EXPECT_FALSE(log.contains(QStringLiteral("level limit"))) << log.right(800).toStdString();

    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream=width,height,level", "-of", "csv=p=0", out});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QStringList fields =
        QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split(QLatin1Char(','));
    // Guards the indexing below: the probe must print exactly width, height and level on one line.
    ASSERT_EQ(fields.size(), 3);
    const QSize fit = h264FitSize(12000, 4000);
    EXPECT_EQ(fields[0].toInt(), fit.width());
    EXPECT_EQ(fields[1].toInt(), fit.height());
    // The level is reported as ten times its number, so 62 stands for 6.2.
    EXPECT_LE(fields[2].toInt(), 62);
    EXPECT_TRUE(h264Fits(fields[0].toInt(), fields[1].toInt()));
}
