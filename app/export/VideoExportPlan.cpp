/*
 * Works out sizes, filter text and arguments for an ffmpeg video export from plain numbers. The 3D
 * format sets the frame size, h264Box may shrink the chosen box for an MP4, and videoFilter turns
 * frame and box into the filter that commandArguments places after the raw input. outputSize
 * repeats the box arithmetic of videoFilter, so the two must change together.
 */
#include "export/VideoExportPlan.h"

#include "export/VideoFramePipeline.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace videoexport {

namespace {

// Rounds down to even, since yuv420p needs even sides, but never below 2: 7 gives 6, and 0 or 1
// gives 2.
int evenAtLeast2(long value) {
    return int(std::max(2L, value - (value % 2)));
}

} // namespace

int effectiveStereo(bool gif, int stereo3d) {
    // The range check comes first, so a GIF with format 7 is 2-D, while one with 3 becomes
    // anaglyph.
    if (stereo3d < Mono || stereo3d > TopBottom) return Mono;
    if (gif && stereo3d > Anaglyph) return Anaglyph;
    return stereo3d;
}

QSize frameSizeFor(int stereo3d, int eyeW, int eyeH) {
    switch (stereo3d) {
    case SideBySideFull:
        return {2 * eyeW, eyeH};
    case SideBySideHalf:
        return {eyeW - eyeW % 2, eyeH};
    case TopBottom:
        return {eyeW, eyeH - eyeH % 2};
    default:
        return {eyeW, eyeH};
    }
}

// Each side is rounded up to whole macroblocks: 1920 x 1080 gives 120 x 68 = 8160. Negative sides
// count as 0, and long long keeps the product from overflowing.
long long h264Macroblocks(int width, int height) {
    return ((long long)std::max(0, width) + 15) / 16 * (((long long)std::max(0, height) + 15) / 16);
}

bool h264Fits(int width, int height) {
    // The area alone is not enough: a 16896 x 16 strip has just 1056 macroblocks but exceeds the
    // side limit of 1055.
    return h264Macroblocks(width, height) <= kH264MaxMacroblocks &&
           (width + 15) / 16 <= kH264MaxSideMacroblocks && (height + 15) / 16 <= kH264MaxSideMacroblocks;
}

QSize h264FitSize(int width, int height) {
    if (width < 1 || height < 1 || h264Fits(width, height)) return {width, height};
    // Start from the area and side limits, then step down until the rounded macroblocks fit too.
    const double area = double(kH264MaxMacroblocks) * 256.0 / (double(width) * double(height));
    const double side = 16.0 * kH264MaxSideMacroblocks / double(std::max(width, height));
    const double s = std::min({1.0, std::sqrt(area), side});
    int w = evenAtLeast2(long(std::floor(width * s)));
    // Partial macroblocks count as whole, so the first size can be slightly too large. 20000 x
    // 10000 starts at 8444 x 4222 (528 x 264 = 139,392) and ends at 8432 x 4216 (527 x 264 =
    // 139,128). The height is recomputed from the original shape each time, so rounding does not
    // build up; the width of 2 ends the loop.
    for (;; w -= 2) {
        const int h = evenAtLeast2(std::lround(double(height) * w / width));
        if (h264Fits(w, h) || w <= 2) return {w, h};
    }
}

QSize outputSize(int frameW, int frameH, int boxW, int boxH, int stereo3d) {
    if (boxW < 1 || boxH < 1 || frameW < 1 || frameH < 1) return {frameW - frameW % 2, frameH - frameH % 2};
    int bw = boxW - boxW % 2;
    if (stereo3d == SideBySideFull) bw *= 2;
    return {bw, boxH - boxH % 2};
}

QSize h264Box(int frameW, int frameH, int boxW, int boxH, int stereo3d) {
    const QSize out = outputSize(frameW, frameH, boxW, boxH, stereo3d);
    if (h264Fits(out.width(), out.height())) return {boxW, boxH};
    const QSize fit = h264FitSize(out.width(), out.height());
    // videoFilter doubles the width again for full side-by-side, so it is halved here. A 7680 x
    // 4320 box per eye becomes 5624 x 3164.
    return {stereo3d == SideBySideFull ? fit.width() / 2 : fit.width(), fit.height()};
}

QString videoFilter(int frameW, int frameH, int boxW, int boxH, int stereo3d, bool hasStars, bool gif) {
    QString filter;
    if (boxW < 1 || boxH < 1 || frameW < 1 || frameH < 1) {
        filter = QStringLiteral("crop=trunc(iw/2)*2:trunc(ih/2)*2");
    } else {
        int bw = boxW - boxW % 2;
        if (stereo3d == SideBySideFull) bw *= 2;
        const int bh = boxH - boxH % 2;
        // The tighter side decides: a 4000 x 2000 frame in a 1920 x 1080 box gets min(0.54, 0.48),
        // so it becomes 1920 x 960 with 60 black rows above and below.
        const double s = std::min(double(bh) / frameH, double(bw) / frameW);
        int sw = 0, sh = 0;
        QString flags = QStringLiteral("lanczos");
        if (s > 1.0) {
            sw = evenAtLeast2(frameW);
            sh = evenAtLeast2(frameH);
        } else {
            sw = evenAtLeast2(std::lround(frameW * s));
            sh = evenAtLeast2(std::lround(frameH * s));
            if (s < 0.999 && hasStars) flags = QStringLiteral("area");
        }
        filter = QStringLiteral("scale=%1:%2:flags=%3,pad=%4:%5:%6:%7:color=black")
                     .arg(sw)
                     .arg(sh)
                     .arg(flags)
                     .arg(bw)
                     .arg(bh)
                     .arg((bw - sw) / 2)
                     .arg((bh - sh) / 2);
    }
    // The stream is split because one copy is used up building the palette and the other is then
    // drawn with it.
    if (gif)
        filter += QStringLiteral(
            ",split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=bayer:bayer_scale=3");
    return filter;
}

QStringList commandArguments(int frameW, int frameH, int fps, const QString& filter, bool gif) {
    // The input options must come first, as ffmpeg applies options to the file that follows them.
    QStringList args = rawInputArguments(frameW, frameH, fps);
    args << QStringLiteral("-vf") << filter;
    if (!gif)
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt")
             << QStringLiteral("yuv420p") << QStringLiteral("-crf") << QStringLiteral("18")
             << QStringLiteral("-preset") << QStringLiteral("medium");
    return args;
}

QString muxerFor(bool gif) {
    return gif ? QStringLiteral("gif") : QStringLiteral("mp4");
}

QString proposedFileName(const QString& projectPath, bool flyby, int stereo3d, bool gif) {
    // Only the last suffix is dropped, so "a.b.c" gives "a.b".
    QString base = QFileInfo(projectPath).completeBaseName();
    if (projectPath.isEmpty() || base.isEmpty())
        base = flyby ? QStringLiteral("flyby") : QStringLiteral("parallax");
    // The clamp keeps the index inside the five suffixes.
    const int s = std::clamp(stereo3d, 0, 4);
    return base + QLatin1String(kS3dSuffix[s]) + (gif ? QStringLiteral(".gif") : QStringLiteral(".mp4"));
}

int proposedFps(bool flyby, int wiggleFps, int scriptFps) {
    // A rate of zero or less counts as not set.
    if (!flyby) return wiggleFps > 0 ? wiggleFps : 20;
    if (scriptFps > 0) return scriptFps;
    return wiggleFps > 0 ? wiggleFps : 24;
}

} // namespace videoexport
