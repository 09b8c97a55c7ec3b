/*
 * Renders single playback frames from a prepared render set and builds the text key that tells one
 * cache build from another. Each kind of motion has its own path: parallax goes in bands when no
 * float frame is wanted, a 2-D flyby reads its bucket or the set's own inputs, and a 3-D flight
 * calls the set's render3D. renderShownPlaybackFrame adds the painting at preview geometry. The
 * set is only read, so threads can share it if each brings its own buffers, frame and picture.
 */
#include "pipeline/PlaybackFrames.h"

#include "QtBridge.h"

#include "lv_stereo.h"

#include <QHash>
#include <QStringList>

#include <mutex>

void playbackFrameSize(const lve::Image& depth, const lve::LVParams& p, bool flyby2D, int& w, int& h) {
    w = depth.width;
    h = depth.height;
    if (!flyby2D) return;
    if (p.flybyFrameW > 0 && p.flybyFrameW < w) w = p.flybyFrameW;
    if (p.flybyFrameH > 0 && p.flybyFrameH < h) h = p.flybyFrameH;
}

int playbackTotalFrames(bool flyby, int wiggleFrames, bool flight3D, int flightCameras, int flybyCameras) {
    if (!flyby) return wiggleFrames < 1 ? 30 : wiggleFrames;
    return flight3D ? flightCameras : flybyCameras;
}

QImage renderPlaybackSetFrame(const PlaybackRenderSet& set, int i, lve::FlybyFrameBuffers* buffers) {
    return renderPlaybackSetFrame(set, i, buffers, nullptr, nullptr);
}

namespace {

// Frame i of parallax motion written a band of rows at a time straight into its display picture (reuse
// when it can serve): a 24-megapixel frame then needs no float frame of its own (288 MB per worker of
// a cache build). False when the frame's rows cannot be rendered apart; nothing is allocated then.
bool bandedParallaxFrame(const PlaybackRenderSet& set, int i, QImage* reuse, QImage& shown) {
    const lve::Image& base = *set.base;
    QImage none;
    QImage fresh;
    QImage* target = nullptr;
    uchar* bits = nullptr;
    qsizetype stride = 0;
    // Should bands arrive on several threads, one makes the picture while the others wait, and all
    // then see the same bits and stride.
    std::once_flag allocated;
    const bool banded = lve::renderWiggleFrameBands(
        base, *set.depth, i, set.total, set.amplitude, set.convergence, set.params,
        [&](int y0, int, const lve::Image& band) {
            // The picture is made when the first band arrives: a refused frame costs nothing.
            std::call_once(allocated, [&] {
                target = &lve_qt::displayTarget(base.width, base.height, reuse ? *reuse : none, fresh);
                if (target->isNull()) return; // too large to allocate
                // bits() detaches a shared QImage, so the pointer is taken once, before any row is
                // written.
                bits = target->bits();
                stride = target->bytesPerLine();
            });
            if (bits) lve_qt::writeDisplayRows(band, y0, bits, stride);
        },
        set.stars, nullptr, nullptr, 0.0);
    if (!banded) return false;
    // A failed allocation leaves a null picture but still returns true, so the caller reports no
    // frame instead of trying the float path, which needs more memory.
    shown = target && bits ? *target : QImage();
    return true;
}

} // namespace

QImage renderPlaybackSetFrame(const PlaybackRenderSet& set, int i, lve::FlybyFrameBuffers* buffers,
                              lve::Image* frame, QImage* reuse) {
    lve::Image local;
    lve::Image& out = frame ? *frame : local;
    switch (set.kind) {
    case PlaybackRenderSet::Kind::Parallax:
        if (!set.base || !set.depth) return {};
        // Without a float frame to keep, bands: no frame-sized scratch at all.
        if (QImage shown; !frame && bandedParallaxFrame(set, i, reuse, shown)) return shown;
        lve::renderWiggleFrame(*set.base, *set.depth, i, set.total, set.amplitude, set.convergence,
                               set.params, out, set.stars, nullptr, nullptr, 0.0);
        break;
    case PlaybackRenderSet::Kind::Flyby2D:
        if (i < 0 || size_t(i) >= set.cameras.size()) return {};
        // A missing or null bucket falls back to the set's own base and depth. Image, camera,
        // parameters and stars must come from the same source, because centres and pixel amounts
        // are scaled to it.
        if (size_t(i) < set.buckets.size() && set.buckets[size_t(i)]) {
            const PreviewInputs& b = *set.buckets[size_t(i)];
            if (size_t(i) >= b.cameras.size()) return {};
            // Buckets of one plan differ in size, so the set's width and height are passed along
            // with the bucket's inputs.
            lve::renderFlybyFrame(b.base, b.depth, b.cameras[size_t(i)], set.ongoingWiggle, set.convergence,
                                  b.params, out, &b.stars, nullptr, nullptr, 0.0, set.width, set.height,
                                  buffers);
        } else {
            if (!set.base || !set.depth) return {};
            lve::renderFlybyFrame(*set.base, *set.depth, set.cameras[size_t(i)], set.ongoingWiggle,
                                  set.convergence, set.params, out, set.stars, nullptr, nullptr, 0.0, 0, 0,
                                  buffers);
        }
        break;
    case PlaybackRenderSet::Kind::Flight3D:
        // The first test guards against calling an empty std::function, which would throw.
        if (!set.render3D || !set.render3D(i, set.width, set.height, out)) return {};
        break;
    }
    if (reuse) return lve_qt::toQImage(out, *reuse);
    return lve_qt::toQImage(out);
}

QImage renderShownPlaybackFrame(const PlaybackRenderSet& set, int i, lve::FlybyFrameBuffers* buffers,
                                lve::Image* frame, QImage& picture) {
    QImage full = renderPlaybackSetFrame(set, i, buffers, frame, &picture);
    if (full.isNull()) return {};
    picture = full; // the next frame is written into the same memory once this one is painted
    QImage shown = paintAsShown(full, set.shown);
    return shown;
}

// Joins the inputs with '|' in a fixed order, so equal inputs give equal keys. Image generation 3,
// a 2-D flyby of 240 frames, fraction 0.25, convergence 0.5 and no wiggle give
// "v3|f1|25|240|0.25|b1|0.5|w0" after the parameter text. Fractions that agree to 6 significant
// digits share a key, as do convergences that agree to 7. The scripts enter as hashes with seed 0,
// which keeps them short and repeatable.
QString frameCacheKey(const FrameKeyInputs& in) {
    QStringList t;
    t << in.paramsText << QStringLiteral("v%1").arg(in.imageGeneration)
      << (in.flyby ? QStringLiteral("f1") : QStringLiteral("f0"))
      << (in.flight3D ? QStringLiteral("3d") : QStringLiteral("25")) << QString::number(in.frameCount)
      << QString::number(in.previewFraction, 'g', 6) << QStringLiteral("b1")
      << QString::number(in.convergence, 'g', 7)
      << (in.ongoingWiggle ? QStringLiteral("w1") : QStringLiteral("w0")) << in.sceneKey << in.finalDepthKey
      << QString::number(qHash(in.flybyScript, 0))
      << (in.pointPreviewActive ? QStringLiteral("pv1") : QStringLiteral("pv0"));
    // The preview's script and first point count only while it is active, so values left over from
    // an earlier preview do not force a rebuild.
    if (in.pointPreviewActive)
        t << QString::number(qHash(in.pointPreviewScript, 0)) << QString::number(in.pointPreviewFrom);
    t << QString::number(in.starCount) + (in.syntheticActive ? QStringLiteral("s1") : QStringLiteral("s0"));
    // The prefix keeps frames stored at preview geometry apart from full pictures made from the
    // same inputs.
    if (!in.shownKey.isEmpty()) t << QStringLiteral("shown:") + in.shownKey;
    return t.join(QLatin1Char('|'));
}
