// The pipeline's frame: the one view dispatch, the render parameters, the colour-depth key and two
// derived images other windows read (the depth histogram and the source luminance). The star inputs
// are in RenderPipeline_stars.cpp, the depth stages in RenderPipeline_depth.cpp.
#include "pipeline/RenderPipeline.h"

#include "QtBridge.h"
#include "lv_engine_blocks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// A call the event loop makes when it reaches the event (see LaterCalls).
class LaterCall final : public QEvent {
public:
    explicit LaterCall(std::function<void()> what) : QEvent(kind()), call(std::move(what)) {}
    static QEvent::Type kind() {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    std::function<void()> call;
};

// Receives the pipeline's later calls; calls still waiting when it goes are dropped with it.
class LaterCalls final : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() != LaterCall::kind()) return QObject::event(e);
        static_cast<LaterCall*>(e)->call();
        return true;
    }
};

} // namespace

RenderPipeline::RenderPipeline(Document& document)
    : doc(document), laterCalls(std::make_unique<LaterCalls>()) {
    engines = realEngines();
}

void RenderPipeline::status(const QString& text) const {
    if (hooks.status) hooks.status(text);
}

void RenderPipeline::stageStatus(int percent, const QString& text) const {
    if (stageProgress)
        stageProgress(percent, text);
    else
        status(text);
}

void RenderPipeline::starsChanged() const {
    if (hooks.starsChanged) hooks.starsChanged();
}

const lve::Image& RenderPipeline::baseImage() const {
    return renderBase.usable() ? renderBase : doc.sourceImage;
}

lve::LVParams RenderPipeline::renderParams() const {
    lve::LVParams p = doc.params;
    p.baseIsStarless = baseIsStarless;
    return p;
}

bool RenderPipeline::depthInUse() const {
    return !settings.starOverlay && viewUsesDepth(settings.view);
}

uint64_t RenderPipeline::colorDepthKey() const {
    const lve::LVParams& p = doc.params;
    if (!p.colorDepthEnabled || !(p.colorDepthWeight > 0)) return 0;
    return StageKey()
        .add(p.colorDepthWeight)
        .add(p.colorDepthGamma)
        .add(p.colorDepthSmoothness)
        .add(p.colorDepthGaussian)
        .add(p.colorDepthEntries)
        .value();
}

const std::vector<lve::Star>* RenderPipeline::activeStars() const {
    return stars.empty() ? nullptr : &stars;
}

bool RenderPipeline::renderView(OutputView view, Purpose purpose, ViewResult& out) {
    out = ViewResult();
    if (!doc.imageLoaded()) return false;
    const bool preview = purpose == Purpose::Preview;
    // No playback runs while a view renders: the live frames' scratch goes.
    playback.liveFrame = lve::Image();
    playback.liveShown[0] = playback.liveShown[1] = QImage();
    QElapsedTimer timer;
    timer.start();
    struct AfterPass {
        RenderPipeline& pipeline;
        ~AfterPass() {
            pipeline.endSourceLightness();
            pipeline.readyForNextDetectionAfterPaint();
        }
    } afterPass{*this};
    startSourceLightness(view);
    prepareInputs();

    // Views that show the source or a layer do not need the depth stages.
    switch (view) {
    case OutputView::Source:
        if (preview) {
            out.display = doc.sourceDisplay();
        } else {
            out.floatImage = doc.sourceImage;
            out.isFloat = out.floatImage.usable();
            if (out.isFloat) out.display = lve_qt::toQImage(out.floatImage);
        }
        out.status =
            QStringLiteral("Source  -  %1 x %2").arg(doc.sourceImage.width).arg(doc.sourceImage.height);
        return !out.display.isNull();
    case OutputView::Starless:
    case OutputView::StarsOnly: {
        lve::Image layer;
        // Nothing to show keeps the previous preview.
        if (!buildLayerView(view, layer, &out.status)) {
            out.keepPrevious = true;
            return false;
        }
        out.floatImage = std::move(layer);
        out.isFloat = true;
        out.display = lve_qt::toQImage(out.floatImage);
        return true;
    }
    case OutputView::SyntheticStars: {
        lve::Image working = baseImage();
        // Every star flat at its own place and natural size.
        lve::drawStarSprites(stars, working, 0.0, doc.params.convergence, 0.0, 0.0, 0.0, 0.0, -1.0, -1.0,
                             nullptr, 0.0f);
        if (!working.usable()) return false;
        out.floatImage = std::move(working);
        out.isFloat = true;
        out.display = lve_qt::toQImage(out.floatImage);
        out.status = QStringLiteral("Starless + synthetic stars  -  %1 stars").arg(stars.size());
        return true;
    }
    default:
        break;
    }

    const lve::Image& depth = cachedDepth(); // not changed while the pass runs
    releaseSpeedPlanes();
    // The view's display picture has the depth map's size, or the base's for the anaglyph.
    if (view == OutputView::DepthMap || view == OutputView::Anaglyph) {
        const lve::Image& shown = view == OutputView::DepthMap ? depth : baseImage();
        readyDisplayPastBudget(shown.width, shown.height);
    }
    giveBackFreedPastBudget();
    const std::vector<lve::Star>* active = activeStars();
    const QString suffix = active ? QStringLiteral("  -  stars") : QString();
    lve::Progress progress;
    if (stageProgress) {
        const auto hook = stageProgress;
        progress = [hook](double f) {
            hook(int(90.0 + 9.0 * f), QStringLiteral("Rendering stereo view..."));
        };
    }
    const lve::LVParams params = renderParams();

    if (view == OutputView::DepthMap) {
        if (!depth.usable()) return false;
        if (!preview) {
            out.floatImage = depth;
            out.isFloat = true;
        }
        out.display = displayOf(depth);
        out.status = QStringLiteral("Depth map  -  %1 x %2  -  built in %3 ms")
                         .arg(depth.width)
                         .arg(depth.height)
                         .arg(timer.elapsed());
        return !out.display.isNull();
    }
    lve::Image& image = viewScratch;
    if (view == OutputView::SideBySide) {
        lve::renderSideBySide(baseImage(), depth, params, image, active, progress);
        out.display = displayOf(image);
        out.status = QStringLiteral("Side-by-side  -  %1 x %2  -  %3 ms%4")
                         .arg(image.width)
                         .arg(image.height)
                         .arg(timer.elapsed())
                         .arg(suffix);
        return !out.display.isNull();
    }
    // The anaglyph: the preview carries the user's trim for their glasses, an export is plain.
    const double red = preview ? settings.anaglyphRed : 1.0;
    const double green = preview ? settings.anaglyphGreen : 1.0;
    const double blue = preview ? settings.anaglyphBlue : 1.0;
    const lve::Image& base = baseImage();
    out.display = anaglyphDisplay(base, depth, params, active, progress, red, green, blue);
    out.status = QStringLiteral("Red/cyan anaglyph  -  %1 x %2  -  %3 px  -  %4 stars%5  -  %6 ms")
                     .arg(base.width)
                     .arg(base.height)
                     .arg(double(params.parallaxAmount), 0, 'f', 1)
                     .arg(stars.size())
                     .arg(suffix)
                     .arg(timer.elapsed());
    return !out.display.isNull();
}

void RenderPipeline::readyForNextDetectionAfterPaint() {
    if (!QCoreApplication::instance()) {
        readyForNextDetection(); // no event loop to wait for
        return;
    }
    if (warmUpPosted) return; // the call already waiting warms up for what is open when it runs
    warmUpPosted = true;
    // The window asks for its repaint at the toolkit's low priority after the pass returns its
    // picture; events are delivered by priority, so one step lower comes after that paint. The
    // repaints and status updates that follow an open come within a moment of it: the warm-up waits
    // that moment too.
    constexpr int kAfterPaintMs = 150;
    QCoreApplication::postEvent(laterCalls.get(), new LaterCall([this] {
                                    QTimer::singleShot(kAfterPaintMs, laterCalls.get(), [this] {
                                        warmUpPosted = false;
                                        readyForNextDetection();
                                    });
                                }),
                                Qt::LowEventPriority - 1);
}

void RenderPipeline::readyForNextDetection() {
    // A changed detection setting finds the stars again while every later stage's planes are still
    // held. Its working planes, about one source image together (and a margin for how kept memory
    // is split), are readied in the background once a pass is done instead of being faulted in
    // fresh when the setting changes. An image too large to keep a detection cache beside it
    // (keepsSpeedPlanes) readies nothing either: that memory would only raise the open's peak, and
    // the next detection takes its blocks as it needs them.
    if (detectionCache.empty() || !doc.imageLoaded()) return;
    ++counters.detectionWarmUps;
    const size_t source = doc.sourceImage.data.size() * sizeof(float);
    lve::detail::warmLargeBlocks(lve::detail::largeBlockStats().inUse + source + source / 4);
}

QImage RenderPipeline::anaglyphDisplay(const lve::Image& base, const lve::Image& depth,
                                       const lve::LVParams& params, const std::vector<lve::Star>* active,
                                       const lve::Progress& progress, double red, double green, double blue) {
    // Band by band straight into the display picture: the anaglyph has no float picture of its own
    // (288 MB at 24 megapixels, written once and read again by the conversion).
    const double median = params.autoConvergence ? keptDepthMedian(depth) : std::nan("");
    return nextDisplay([&](QImage& spare) {
        QImage fresh;
        QImage& target = lve_qt::displayTarget(base.width, base.height, spare, fresh);
        if (target.isNull()) return QImage(); // too large to allocate, or no picture
        // Taken once before the bands run: every band writes its own rows of the same buffer.
        uchar* bits = target.bits();
        const qsizetype stride = target.bytesPerLine();
        const int width = base.width;
        // The pipeline's own list keeps its sprites' finiteness from pass to pass.
        lve::SpriteChecks* checks = active == &stars ? &spriteChecks : nullptr;
        spriteChecks.list = starList;
        // The picture limits its samples to 0..1 itself: the colour mix at unit gains, which does
        // nothing else, is left out.
        const bool drawn = lve::renderAnaglyphBands(
            base, depth, params,
            [bits, stride](int y0, int, const lve::Image& band) {
                lve_qt::writeDisplayRows(band, y0, bits, stride);
            },
            active, progress, red, green, blue, median,
            [bits, stride, width](int y0, int y1, const float* r, const float* g, const float* b) {
                lve_qt::writeDisplayRows(r, g, b, width, y0, y1, bits, stride);
            },
            checks);
        if (!drawn) target.fill(Qt::black); // a source that cannot be read gives a black picture
        return target;
    });
}

double RenderPipeline::keptDepthMedian(const lve::Image& depth) {
    if (&depth != &finalDepth || !depth.usable()) return std::nan("");
    // A whole-plane statistic: measured once per build of the final depth, not once per picture.
    if (finalDepthMedianBuild != counters.finalBuilds || finalDepthMedianOf != depth.data.data()) {
        finalDepthMedian = lve::medianValue(depth);
        finalDepthMedianBuild = counters.finalBuilds;
        finalDepthMedianOf = depth.data.data();
        ++counters.depthMedians;
    }
    return finalDepthMedian;
}

QImage RenderPipeline::displayOf(const lve::Image& image) {
    return nextDisplay([&](QImage& spare) { return lve_qt::toQImage(image, spare); });
}

QImage RenderPipeline::nextDisplay(const std::function<QImage(QImage& spare)>& write) {
    displayTurn ^= 1;
    QImage& spare = displaySpares[displayTurn];
    QImage shown = write(spare);
    spare = shown; // the next turn but one writes into it again when it is free by then
    return shown;
}

void RenderPipeline::depthMapHistogram(std::vector<float>& out, int bins) const {
    out.clear();
    const lve::Image* depth = nullptr;
    if (finalDepth.width >= 1 && finalDepth.height >= 1 && finalDepth.channels >= 1)
        depth = &finalDepth;
    else if (playbackDepth.width >= 1 && playbackDepth.height >= 1)
        depth = &playbackDepth;
    if (!depth || depth->channels < 1 || bins < 2) return;
    const size_t n = std::min(depth->planeSize(), depth->data.size());
    out.assign(size_t(bins), 0.0f);
    const float* plane = depth->data.data();
    for (size_t i = 0; i < n; ++i) {
        const float scaled = plane[i] * float(bins);
        // NaN and out-of-range samples land in the end bins rather than outside the vector.
        int index = std::isnan(scaled) ? 0 : int(std::clamp(scaled, -1.0f, float(bins)));
        index = std::clamp(index, 0, bins - 1);
        out[size_t(index)] += 1.0f;
    }
    const float m = *std::max_element(out.begin(), out.end());
    if (!(m > 0.0f)) {
        out.clear();
        return;
    }
    for (float& b : out) b = std::sqrt(b / m);
}

lve::Image RenderPipeline::sourceLuma() const {
    const lve::Image* src = nullptr;
    if (renderBase.width > 0 && renderBase.height > 0 && renderBase.channels > 0)
        src = &renderBase;
    else if (doc.imageLoaded())
        src = &doc.sourceImage;
    if (!src) return {};
    lve::Image luma(src->width, src->height, 0);
    const size_t n = src->planeSize();
    if (src->data.size() < n * size_t(src->channels)) return {};
    float* out = luma.plane(0);
    if (src->channels >= 3) {
        const float* r = src->plane(0);
        const float* g = src->plane(1);
        const float* b = src->plane(2);
        for (size_t i = 0; i < n; ++i) out[i] = float(0.2126 * r[i] + 0.7152 * g[i] + 0.0722 * b[i]);
    } else {
        std::copy_n(src->plane(0), n, out);
    }
    return luma;
}
