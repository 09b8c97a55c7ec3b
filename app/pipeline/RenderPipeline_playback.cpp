// The pipeline's side of playback: the playback depth, the flyby compile, the frame-cache key and
// the render set of a build, and the frames the cache leaves to render live.
#include "pipeline/RenderPipeline.h"

#include "ProjectParams.h"
#include "QtBridge.h"
#include "pipeline/Flight3D.h"
#include "pipeline/FlybyPath.h"

#include "lv_flight3d.h"

#include <QMap>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <thread>

namespace {

bool usableImage(const lve::Image& image) {
    return image.width > 0 && image.height > 0 && image.channels > 0;
}

} // namespace

void RenderPipeline::rebuildPlaybackDepth() {
    if (!doc.imageLoaded()) return;
    // Playback renders frames of its own: the preview's float picture and spare display picture give
    // their memory to them (the preview keeps the picture it shows).
    viewScratch = lve::Image();
    displaySpares[0] = displaySpares[1] = QImage();
    playbackDepth = cachedDepth();
    playback.convergence = doc.params.autoConvergence && usableImage(playbackDepth)
                               ? lve::medianValue(playbackDepth)
                               : double(doc.params.convergence);
}

QString RenderPipeline::compileFlyby(bool continuousLoop, bool ongoingWiggle) {
    PlaybackState& p = playback;
    const QString& text = p.pointPreviewActive ? p.pointPreviewScript : doc.flybyScript;
    p.flybyPointOffset = p.pointPreviewActive ? p.pointPreviewFrom : 0;
    if (lve::isFlight3DScript(text.toStdString())) return compileFlight3D(text);
    if (doc.flight3DActive) leaveFlight3D();
    const int w = doc.imageLoaded() ? doc.sourceImage.width : 0;
    const int h = doc.imageLoaded() ? doc.sourceImage.height : 0;
    FlybyCompile compiled = compileFlyby2D(text, w, h, doc.params, continuousLoop, ongoingWiggle);
    p.flybyCameras = std::move(compiled.cameras);
    return compiled.status;
}

QString RenderPipeline::frameCacheKey(const FrameJobSettings& s) const {
    FrameKeyInputs in;
    lve::LVParams copy = doc.params;
    // A frame-rate change alone keeps the frames of parallax motion.
    if (!s.flyby) copy.wiggleFps = 0;
    in.paramsText = lvproj::paramsToText(copy, s.outputMode, QMap<QString, QString>(), QStringList());
    in.imageGeneration = doc.imageGeneration;
    in.flyby = s.flyby;
    in.flight3D = doc.flight3DActive;
    in.frameCount = !s.flyby             ? 0
                    : doc.flight3DActive ? int(playback.flight3D.cameras.size())
                                         : int(playback.flybyCameras.size());
    in.previewFraction = s.fraction;
    in.convergence = playback.convergence;
    in.ongoingWiggle = s.ongoingWiggle;
    if (doc.flight3DActive && playback.flight3D.hasScene()) in.sceneKey = scene3DKey();
    in.finalDepthKey = QString::number(finalDepthKey);
    in.flybyScript = doc.flybyScript;
    in.pointPreviewActive = playback.pointPreviewActive;
    in.pointPreviewScript = playback.pointPreviewScript;
    in.pointPreviewFrom = playback.pointPreviewFrom;
    in.starCount = int(stars.size());
    in.syntheticActive = syntheticActive;
    in.shownKey = s.shown.key();
    return ::frameCacheKey(in);
}

bool RenderPipeline::prepareFrameJob(const FrameJobSettings& s, FrameCache::Job& job) {
    PlaybackState& p = playback;
    const QString key = frameCacheKey(s);
    if (p.frames.matches(key)) return false;
    p.frames.clearFrames();
    if (!usableImage(playbackDepth)) return false;
    const bool flight = s.flyby && doc.flight3DActive;
    const int total = playbackTotalFrames(s.flyby, doc.params.wiggleFrames, doc.flight3DActive,
                                          int(p.flight3D.cameras.size()), int(p.flybyCameras.size()));
    if (total < 1) return false;

    // The render set: taken here, only read while the workers run.
    const double fraction = s.flyby ? s.fraction : 1.0;
    const lve::LVParams params = renderParams();
    const BucketSources sources = playbackSources(params);
    p.scaledInputsInUse = p.scaled.build(fraction, sources);
    p.frameCacheFraction = s.flyby ? fraction : p.frameCacheFraction;

    PlaybackRenderSet& set = p.renderSet;
    set = PlaybackRenderSet();
    set.kind = flight    ? PlaybackRenderSet::Kind::Flight3D
               : s.flyby ? PlaybackRenderSet::Kind::Flyby2D
                         : PlaybackRenderSet::Kind::Parallax;
    if (p.scaledInputsInUse) {
        set.base = &p.scaled.base;
        set.depth = &p.scaled.depth;
        set.params = p.scaled.params;
        set.stars = p.scaled.stars.empty() ? nullptr : &p.scaled.stars;
        set.cameras = p.scaled.cameras;
    } else {
        set.base = &baseImage();
        set.depth = &playbackDepth;
        set.params = params;
        set.stars = activeStars();
        set.cameras = p.flybyCameras;
    }
    playbackFrameSize(*set.depth, set.params, s.flyby && !flight, set.width, set.height);
    set.total = total;
    set.amplitude = double(doc.params.wiggleAmplitude);
    set.convergence = p.convergence;
    set.ongoingWiggle = s.ongoingWiggle;
    // The screen never shows more than the viewport: parallax and flight frames the preview paints
    // whole (its picture has their size) are kept as it paints them, and a loop then fits the budget.
    if (set.kind != PlaybackRenderSet::Kind::Flyby2D && s.shown.valid() &&
        s.shown.picture == QSize(set.width, set.height))
        set.shown = s.shown;
    const bool shown = set.shown.valid();
    const int keptW = shown ? set.shown.viewport.width() : set.width;
    const int keptH = shown ? set.shown.viewport.height() : set.height;
    const int cached = frameCacheBudget(total, keptW, keptH, s.ramPercent);
    // The frames the budget leaves to render live show in two display pictures taking turns: made
    // now, before the build, rather than in fresh memory when the first live frame is due (finding
    // 96 MB of fresh huge pages then can take longer than the frame's render).
    if (cached < total && set.kind == PlaybackRenderSet::Kind::Parallax)
        for (QImage& picture : p.liveShown) {
            QImage fresh;
            picture = lve_qt::displayTarget(set.width, set.height, picture, fresh);
        }
    if (s.flyby && p.scaledInputsInUse)
        set.buckets = p.buckets.planFrames(cached, fraction, doc.flight3DActive, sources);
    // Every worker renders a whole frame: each frame's point-cloud renderer gets its share of the
    // hardware threads, so the build as a whole never runs more threads than there are; at a large
    // frame size fewer workers render, each in bands (flightWorkerPlan).
    const int hardware = std::max(1, int(std::thread::hardware_concurrency()));
    const FlightWorkerPlan plan = flightWorkerPlan(cached, hardware, int64_t(set.width) * set.height);
    if (flight) {
        // The workers go on after the build returns, while the user may change a parameter: they
        // grade with the parameters the frames were asked for (the change then starts a new build).
        set.render3D = [this, plan, post = doc.params](int i, int w, int h, lve::Image& out) {
            render3DInto(i, w, h, post, out, plan.threads, plan.bands);
            return usableImage(out);
        };
    }

    job = FrameCache::Job();
    job.key = key;
    job.total = total;
    job.width = keptW;
    job.height = keptH;
    job.ramPercent = s.ramPercent;
    job.shown = set.shown;
    // A flight's frames take seconds each: playback starts on frame 0 while the rest are made, and
    // frame 0 is made first on every thread (in bands: the bytes of its one thread).
    job.progressive = flight;
    if (flight) {
        job.hardwareThreads = plan.workers;
        auto alone = std::make_shared<PlaybackRenderSet>(set);
        const int threads = plan.threads;
        // How far frame 0 is: the build's progress bar follows it, since playback waits for it alone.
        auto drawn = std::make_shared<std::atomic<int>>(0);
        alone->render3D = [this, threads, hardware, drawn, post = doc.params](int i, int w, int h,
                                                                              lve::Image& out) {
            render3DInto(i, w, h, post, out, threads, hardware, drawn.get());
            return usableImage(out);
        };
        job.firstProgress = [drawn] { return double(drawn->load(std::memory_order_relaxed)) / 1000.0; };
        job.first = [alone, shown](int i) {
            QImage picture;
            return shown ? renderShownPlaybackFrame(*alone, i, nullptr, nullptr, picture)
                         : renderPlaybackSetFrame(*alone, i);
        };
    }
    const PlaybackRenderSet* shared = &set;
    job.render = [shared, shown](int i) {
        QImage picture;
        return shown ? renderShownPlaybackFrame(*shared, i, nullptr, nullptr, picture)
                     : renderPlaybackSetFrame(*shared, i);
    };
    // Each worker keeps its own flyby buffers: its frames reuse one eye view instead of allocating
    // and clearing a full-size one per frame.
    // Its float frame too: each display picture is new (the cache keeps it), the float frame is
    // scratch. Parallax frames need none: they go band by band into their pictures (a float frame
    // per worker was the peak of a session at 24 megapixels).
    const bool keepFrame = set.kind != PlaybackRenderSet::Kind::Parallax;
    // A worker whose frames are kept as shown keeps its full picture as well: each frame is painted
    // from it and the picture is written again by the next one.
    job.workerRender = [shared, keepFrame, shown] {
        auto buffers = std::make_shared<lve::FlybyFrameBuffers>();
        auto frame = keepFrame ? std::make_shared<lve::Image>() : nullptr;
        auto picture = std::make_shared<QImage>();
        return FrameCache::RenderFrame([shared, buffers, frame, picture, shown](int i) {
            if (shown) return renderShownPlaybackFrame(*shared, i, buffers.get(), frame.get(), *picture);
            return renderPlaybackSetFrame(*shared, i, buffers.get(), frame.get(), nullptr);
        });
    };
    return true;
}

QImage RenderPipeline::renderLivePlaybackFrame(int i) {
    const PlaybackState& p = playback;
    const PlaybackRenderSet& set = p.renderSet;
    if (!usableImage(playbackDepth) || i < 0 || i >= set.total) return QImage();
    if (set.kind == PlaybackRenderSet::Kind::Flight3D) {
        // One frame on the user-interface thread: the renderer may use every core.
        lve::Image out;
        render3DInto(i, set.width, set.height, out);
        return usableImage(out) ? lve_qt::toQImage(out) : QImage();
    }
    if (set.kind == PlaybackRenderSet::Kind::Flyby2D && p.scaledInputsInUse &&
        size_t(i) < p.flybyCameras.size()) {
        // A zooming frame beyond the cached ones still gets the resolution its zoom needs.
        const double f = p.frameCacheFraction;
        const double scale = InputBuckets::scaleFor(f, p.flybyCameras[size_t(i)].zoom);
        if (scale > f + 1e-9) {
            const lve::LVParams params = renderParams();
            const BucketSources sources = playbackSources(params);
            if (BucketRef bucket = playback.buckets.bucketFor(scale, sources)) {
                PlaybackRenderSet one = set;
                one.buckets.assign(size_t(i) + 1, nullptr);
                one.buckets[size_t(i)] = bucket;
                return renderPlaybackSetFrame(one, i, &playback.liveBuffers);
            }
        }
    }
    // The two display pictures take turns: the one shown now is the preview's, the one before it is
    // free to be written again.
    playback.liveTurn ^= 1;
    QImage& reuse = playback.liveShown[playback.liveTurn];
    // A parallax frame goes band by band into its picture: a float frame of its own would be fresh
    // memory (288 MB at 24 megapixels) that the first live frame after a build waits for.
    lve::Image* frame = set.kind == PlaybackRenderSet::Kind::Parallax ? nullptr : &playback.liveFrame;
    QImage shown;
    if (size_t(i) < set.buckets.size()) {
        shown = renderPlaybackSetFrame(set, i, &playback.liveBuffers, frame, &reuse);
    } else {
        PlaybackRenderSet plain = set;
        plain.buckets.clear();
        shown = renderPlaybackSetFrame(plain, i, &playback.liveBuffers, frame, &reuse);
    }
    reuse = shown;
    return shown;
}

void RenderPipeline::clearDepthStages() {
    doc.depthActions.clear();
    ++doc.depthActionsRevision;
    dropDepthPlanes();
    playback.convergence = 0.5;
}

// The depth stages' planes and keys, the playback depth built from them and the view scratch.
void RenderPipeline::dropDepthPlanes() {
    finalDepth = lve::Image();
    finalDepthKey = 0;
    cueDepth = lve::Image();
    cueDepthKey = 0;
    cueSum = lve::Image();
    cueSumKey = 0;
    cueSumRange = lve::SampleRange();
    cueUnsmoothedSum = lve::Image();
    cueUnsmoothedSumKey = 0;
    cueLightness = lve::Image();
    cueLightnessKey = 0;
    anchoredDepth = lve::Image();
    anchoredDepthKey = 0;
    viewScratch = lve::Image();
    playbackDepth = lve::Image();
}

BucketSources RenderPipeline::playbackSources(const lve::LVParams& params) {
    BucketSources sources;
    sources.base = &baseImage();
    sources.depth = &playbackDepth;
    sources.cameras = &playback.flybyCameras;
    sources.stars = activeStars();
    sources.params = &params;
    return sources;
}
