/*
 * Checks that rendering a zoomed flyby frame from an input scaled to suit the zoom comes closer to
 * a full-size render than input held at a fixed fraction. runBucketsMode turns an image file into
 * a star list, a base, a depth map and a convergence; checkInputBuckets then renders one camera
 * three ways at the same output size and compares error and total flux. Findings gather in one
 * report string, and the failure count becomes the exit status.
 */
#include "selftest/BucketsMode.h"

#include "AppSettings.h"
#include "ImageDecode.h"
#include "pipeline/FlybyPath.h"

#include "lv_engine.h"
#include "selftest/SelftestReport.h"

#include <QImage>

#include <cmath>
#include <cstdio>

namespace {

// One zoom and the input scale it should get at kFraction. Zoom 1.5 needs 0.25 x 1.5 = 0.375,
// which rounds up to the 0.5 step; zoom 3 needs 0.75 and gets 1.0.
struct Rung {
    double zoom;
    double expected;
};
constexpr Rung kLadder[] = {{0.5, 0.25}, {1.0, 0.25}, {1.5, 0.5}, {2.0, 0.5}, {3.0, 1.0}, {4.0, 1.0}};
constexpr double kFraction = 0.25;

// Root mean square difference over the channels both images have. Unusable or differently sized
// images give 1e9, so a bad native frame makes both errors equal and the strict comparison in the
// caller fails.
double frameError(const lve::Image& n, const lve::Image& x) {
    if (!n.usable() || !x.usable() || n.width != x.width || n.height != x.height) return 1e9;
    const int planes = std::min(n.channels, x.channels);
    const size_t plane = size_t(n.width) * size_t(n.height);
    double sum = 0.0;
    for (size_t i = 0; i < plane * size_t(planes); ++i) {
        const double d = double(n.data[i]) - double(x.data[i]);
        sum += d * d;
    }
    return std::sqrt(sum / double(plane * size_t(planes)));
}

double flux(const lve::Image& img) {
    double s = 0.0;
    for (float v : img.data) s += v;
    return s;
}

} // namespace

int checkInputBuckets(const BucketsCheckInputs& in, QString* report) {
    SelftestNotes log(report);

    // 1. The ladder: every zoom gets a scale that covers it, and nothing beyond native.
    for (const Rung& r : kLadder) {
        const double s = InputBuckets::scaleFor(kFraction, r.zoom);
        if (std::abs(s - std::min(r.expected, 1.0)) > 1e-9)
            log.fail(QStringLiteral("  FAIL: zoom %1 -> scale %2, want %3")
                         .arg(QString::number(r.zoom), QString::number(s), QString::number(r.expected)));
        // Worked out from the zoom rather than read from the table, so a wrong table entry cannot
        // hide a scale that is too small. At zoom 1 or less the fraction itself is enough.
        const double need = r.zoom > 1.0 ? std::min(kFraction * r.zoom, 1.0) : kFraction;
        if (need > s + 1e-9)
            log.fail(QStringLiteral("  FAIL: zoom %1 is under-covered").arg(QString::number(r.zoom)));
    }
    if (InputBuckets::scaleFor(kFraction, 64.0) != 1.0)
        log.fail(QStringLiteral("  FAIL: a huge zoom must cap at native"));
    log.note(QStringLiteral("  ladder: covers every zoom, equals f at zoom <= 1"));

    // 2. A path that zooms.
    const FlybyCompile path = compileFlyby2D(QStringLiteral("zoom 2\nupdate\n"), in.base.width,
                                             in.base.height, in.params, false, in.ongoingWiggle);
    // The front camera is read next, so an empty list has to end the check here.
    if (path.cameras.empty() || path.builtIn) {
        log.fail(QStringLiteral("  the path compiled to no frames"));
        return log.failures();
    }
    const double zoom = path.cameras.front().zoom;
    // At zoom 1 or less the bucket scale equals the fixed fraction and both renders would use the
    // same input, leaving nothing to compare.
    if (zoom < 1.5) {
        log.fail(QStringLiteral("  the test path did not zoom (zoom %1)").arg(QString::number(zoom)));
        return log.failures();
    }

    // 3-4. The native frame at the preview size.
    const int w = std::max(2, int(std::lround(in.depth.width * kFraction)));
    const int h = std::max(2, int(std::lround(in.depth.height * kFraction)));
    const std::vector<lve::Star>* stars = in.stars.empty() ? nullptr : &in.stars;
    lve::Image native;
    lve::renderFlybyFrame(in.base, in.depth, path.cameras.front(), in.ongoingWiggle, in.convergence,
                          in.params, native, stars, nullptr, nullptr, 0.0, w, h);

    // 5. The fixed fraction against the bucket of this zoom.
    InputBuckets buckets;
    // The sources are passed as pointers into in and path, so both must outlive the bucketFor
    // calls.
    BucketSources src;
    src.base = &in.base;
    src.depth = &in.depth;
    src.cameras = &path.cameras;
    src.stars = stars;
    src.params = &in.params;
    const BucketRef fixed = buckets.bucketFor(kFraction, src);
    // With zoom 2 this asks for scale 0.5, against 0.25 for the fixed one.
    const BucketRef zoomed = buckets.bucketFor(InputBuckets::scaleFor(kFraction, zoom), src);
    if (!fixed || !zoomed) {
        log.fail(QStringLiteral("  FAIL: could not build the buckets"));
        return log.failures();
    }
    const auto renderFrom = [&](const PreviewInputs& b) {
        lve::Image out;
        // Base, depth, camera, parameters and stars all come from the same bucket, because they
        // belong to one scale; mixing in full-size ones would misplace the result.
        lve::renderFlybyFrame(b.base, b.depth, b.cameras.front(), in.ongoingWiggle, in.convergence, b.params,
                              out, &b.stars, nullptr, nullptr, 0.0, w, h);
        return out;
    };
    const lve::Image fixedFrame = renderFrom(*fixed);
    const lve::Image bucketFrame = renderFrom(*zoomed);

    // 6. Closeness to native.
    const double errFixed = frameError(native, fixedFrame), errBucket = frameError(native, bucketFrame);
    log.note(QStringLiteral("  zoom %1: error vs native  fixed-fraction %2  buckets %3")
                 .arg(QString::number(zoom, 'f', 2), QString::number(errFixed, 'e', 3),
                      QString::number(errBucket, 'e', 3)));
    // Written as a negated less-than so that equal errors and a NaN error fail too.
    if (!(errBucket < errFixed))
        log.fail(
            QStringLiteral("  FAIL: buckets are no closer to the native render than the fixed fraction"));
    if (errFixed < 1e-6)
        log.fail(
            QStringLiteral("  FAIL: tripwire - the fixed-fraction render already matched native, so this "
                           "image/zoom cannot show a difference"));

    // 7. Flux.
    const double sn = flux(native), sf = flux(fixedFrame), sb = flux(bucketFrame);
    // Drift is relative to the native total; without a positive total there is nothing to divide
    // by and both drifts count as 0.
    const double driftF = sn > 0 ? std::abs(sf - sn) / sn : 0.0,
                 driftB = sn > 0 ? std::abs(sb - sn) / sn : 0.0;
    log.note(QStringLiteral("  total flux vs native:  fixed-fraction %1%  buckets %2%")
                 .arg(QString::number(100.0 * driftF, 'f', 3), QString::number(100.0 * driftB, 'f', 3)));
    if (driftB > driftF + 1e-6)
        log.fail(
            QStringLiteral("  FAIL: the bucket render drifts further from native than the fixed fraction"));

    // 8. Memory: five scales in a row leave at most four held.
    for (double s : {1.0, 0.5, 0.25, 0.125, 0.0625}) buckets.bucketFor(s, src);
    if (buckets.count() > InputBuckets::kMaxBuckets)
        log.fail(QStringLiteral("  FAIL: %1 buckets held, cap is 4").arg(buckets.count()));
    log.note(QStringLiteral("  memory: %1 buckets held after asking for 5").arg(buckets.count()));
    buckets.clear();

    log.note(log.failures()
                 ? QStringLiteral("  RESULT: FAIL")
                 : QStringLiteral("  RESULT: buckets cover every zoom and sharpen what they should"));
    return log.failures();
}

int runBucketsMode(const QStringList& args) {
    // value(0) yields an empty path when the argument is missing, where at(0) would require one.
    const QString path = args.value(0);
    QString report;
    int failures = 0;
    QImage display;
    lve::Image source;
    lve::Wcs wcs;
    QString error;
    QByteArray bytes;
    if (!decodeImageFile(path, display, source, wcs, &bytes, &error) || source.width < 1 ||
        source.height < 1 || source.channels < 1) {
        report = QStringLiteral("  could not load %1\n").arg(path);
        failures = 1;
    } else {
        BucketsCheckInputs in;
        lve::Image starless;
        lve::detectStars(source, in.stars, starless, lve::StarDetectParams{});
        // The stars are drawn separately from the list, so the base is the starless image when
        // detection produced a usable one, otherwise the source itself.
        in.base = starless.usable() ? std::move(starless) : source;
        lve::buildDepthMap(in.base, in.params, lve::DepthInputs{}, in.depth);
        lve::StarDepthParams starDepth;
        // Needs the finished depth map, which in turn is built from the base chosen above.
        lve::assignStarDepths(in.depth, in.stars, starDepth);
        in.convergence =
            in.params.autoConvergence ? lve::medianValue(in.depth) : double(in.params.convergence);
        in.ongoingWiggle = appcfg::ongoingFlybyWiggle();
        failures = checkInputBuckets(in, &report);
    }
    std::fputs(report.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
