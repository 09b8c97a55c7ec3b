// --selftest-gl3d: the OpenGL renderer reproduces the processor's point-cloud renderer on a real
// image's scene (cloud, stars, focus blur, post grade), the comparator is shown able to fail, and
// the speed of both is reported.
#include "render/Gl3DRenderer.h"
#include "selftest/Preview3DChecks.h"
#include "window/MainWindow.h"

#include "pipeline/Flight3D.h"

#include "lv_render.h"
#include "lv_render3d.h"
#include "selftest/SelftestReport.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace {

// The two measures catch different errors. A reference of 0.01 everywhere against 0.0102 gives a
// mean of only 0.0002, under the 1e-3 limit used below, but a flux of 0.02, over the 0.005 limit.
// Light moved from one pixel to another leaves the flux at 0 and shows only in the mean.
struct Difference {
    double mean = 0.0; // mean absolute difference of the three colour planes
    double flux = 0.0; // relative difference of the total light
};

// Reference a against candidate b over planes 0..2, each image's plane c starting at c times its own
// plane size.
Difference compare(const lve::Image& a, const lve::Image& b) {
    Difference d;
    // The size of a sets both the loop and the divisor of the mean. An index past the end of
    // either data array counts as 0, so an empty candidate shows up as a difference and nothing is
    // read out of range.
    const size_t n = size_t(std::max(0, a.width)) * size_t(std::max(0, a.height));
    const size_t nb = size_t(std::max(0, b.width)) * size_t(std::max(0, b.height));
    double sumDiff = 0.0, sa = 0.0, sb = 0.0;
    for (size_t c = 0; c < 3; ++c)
        for (size_t i = 0; i < n; ++i) {
            const size_t ia = c * n + i, ib = c * nb + i;
            const double va = ia < a.data.size() ? double(a.data[ia]) : 0.0;
            const double vb = ib < b.data.size() ? double(b.data[ib]) : 0.0;
            sumDiff += std::fabs(va - vb);
            sa += va;
            sb += vb;
        }
    d.mean = n > 0 ? sumDiff / double(3 * n) : 0.0;
    // Relative to the reference, so totals of 200 against 203 give 0.015. A black reference would
    // divide by zero: a candidate with light then counts as 1, a full difference, and two black
    // images as 0.
    d.flux = sa > 0.0 ? std::fabs(sa - sb) / sa : (sb > 0.0 ? 1.0 : 0.0);
    return d;
}

bool usable(const lve::Image& image) {
    return image.width > 0 && image.height > 0 && image.channels > 0;
}

QString exp3(double x) {
    return QString::number(x, 'e', 3);
}

QString fixed(double x, int decimals) {
    return QString::number(x, 'f', decimals);
}

// Renders up to count frames on the graphics card without reading them back, at most the timing
// budget long; the milliseconds per frame, or -1 when nothing was rendered.
double gpuMsPerFrame(Gl3DRenderer& gl, const std::vector<lve::Camera3D>& cameras, int count,
                     const lve::Render3DParams& settings) {
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    for (int i = 0; i < count; ++i) {
        // The cameras start over when count exceeds their number. With none at all a default
        // camera is used, which also keeps the modulo by zero from being reached.
        const lve::Camera3D& cam = cameras.empty() ? lve::Camera3D() : cameras[size_t(i) % cameras.size()];
        gl.render(cam, settings, nullptr);
        ++done;
        // Checked after the frame, so at least one is timed whenever count is above 0, and a slow
        // frame can overrun the budget.
        if (clock.elapsed() >= qint64(preview3d::kTimingBudgetSeconds * 1000.0)) break;
    }
    return done > 0 ? double(clock.nsecsElapsed()) / 1e6 / double(done) : -1.0;
}

} // namespace

int checkGl3D(MainWindow& w, const QString& path, QString* report) {
    SelftestNotes log(report);
    if (!preview3d::commonStart(w, path, preview3d::flightG(400000), report)) return 1;
    // A reference into the window's state, not a copy: after the switch to the 4M script further
    // down, f.scene and f.cameras are read again for the rebuilt flight.
    const Flight3DStage& f = w.renderPipeline().state().playback.flight3D;
    if (!f.hasScene()) {
        log.note(QStringLiteral("  the scene has no cloud"));
        return 1;
    }

    // A copy, so that the stars remain in f.scene for the full-scene comparison.
    lve::Scene3D cloudOnly = f.scene;
    cloudOnly.stars.clear();
    lve::Render3DParams rs = flightRenderParams(f.flight, 640, 360, false);
    rs.focusBlur = 0.0f;
    lve::Camera3D middle;
    middle.posZ = -1.0;
    if (!f.cameras.empty()) middle = f.cameras[f.cameras.size() / 2];
    const lve::Camera3D last = f.cameras.empty() ? middle : f.cameras.back();

    QElapsedTimer clock;
    clock.start();
    lve::Image cpuRef;
    lve::render3D(cloudOnly, middle, rs, cpuRef);
    const double cpuMs = double(clock.nsecsElapsed()) / 1e6;

    // The order is init, uploadScene, render, and render draws the scene uploaded last. A failure
    // in one of these first three steps ends the check with 1, since there is nothing to compare.
    Gl3DRenderer gl;
    QString error;
    if (!gl.init(&error)) {
        log.note(QStringLiteral("  GL unavailable: %1 (the fallback path would be used)").arg(error));
        return 1;
    }
    if (!gl.uploadScene(cloudOnly)) {
        log.note(QStringLiteral("  uploadScene failed"));
        return 1;
    }
    lve::Image gpu;
    if (!gl.render(middle, rs, &gpu) || !usable(gpu)) {
        log.note(QStringLiteral("  GPU render failed"));
        return 1;
    }

    // The two limits are tested apart, so one comparison can record two failures. Both are strict:
    // a value exactly at the limit passes.
    const auto parity = [&](const Difference& d, const QString& meanFail, const QString& fluxFail) {
        if (d.mean > 1e-3) log.fail(meanFail);
        if (d.flux > 0.005) log.fail(fluxFail);
    };
    const Difference cloud = compare(cpuRef, gpu);
    log.note(QStringLiteral("  cloud parity: mean|diff| %1, total-flux diff %2%  (%3 particles, %4 samples)")
                 .arg(exp3(cloud.mean), fixed(100.0 * cloud.flux, 4))
                 .arg(gl.cloudInstances())
                 .arg(std::max(1, rs.samples)));
    parity(cloud, QStringLiteral("  FAIL: mean|diff| over 1e-3"),
           QStringLiteral("  FAIL: total flux differs by more than 0.5%"));

    // The blur and post comparisons sit in the else branch too, so a scene without stars goes
    // straight on to the tripwire.
    if (f.scene.stars.empty()) {
        log.note(QStringLiteral("  stars parity: SKIPPED - no stars in this scene (use a star-rich image)"));
    } else {
        // The whole scene with its stars.
        lve::Image cpuFull, gpuFull;
        lve::render3D(f.scene, middle, rs, cpuFull);
        // The full scene takes the place of the cloud-only upload and must be there before the
        // render. The conditions run left to right, so a failed upload skips the render.
        if (!gl.uploadScene(f.scene) || !gl.render(middle, rs, &gpuFull) || !usable(gpuFull)) {
            log.note(QStringLiteral("  FAIL: full-scene GPU render failed"));
            // The + 1 keeps the status nonzero here even when no comparison has failed yet.
            return log.failures() + 1;
        }
        const Difference full = compare(cpuFull, gpuFull);
        const QString dropped = gl.droppedStarCount() != 0
                                    ? QStringLiteral(", %1 dropped to PSF").arg(gl.droppedStarCount())
                                    : QString();
        log.note(QStringLiteral("  stars parity: mean|diff| %1, total-flux diff %2%  (%3 stars%4)")
                     .arg(exp3(full.mean), fixed(100.0 * full.flux, 4))
                     .arg(gl.starInstances())
                     .arg(dropped));
        parity(full, QStringLiteral("  FAIL: full-scene mean|diff| over 1e-3"),
               QStringLiteral("  FAIL: full-scene flux differs by more than 0.5%"));

        // The near-focus blur from the flight's last camera.
        lve::Render3DParams bs = rs;
        // Set on a copy of rs, which stays without blur for the sharp reference frame below.
        bs.focusBlur = 0.15f;
        bs.focusOnset = 1.0f;
        lve::Image cpuBlur, gpuBlur, cpuSharp;
        lve::render3D(f.scene, last, bs, cpuBlur);
        if (!gl.render(last, bs, &gpuBlur) || !usable(gpuBlur)) {
            log.note(QStringLiteral("  FAIL: blur GPU render failed"));
            return log.failures() + 1;
        }
        const Difference blur = compare(cpuBlur, gpuBlur);
        lve::render3D(f.scene, last, rs, cpuSharp);
        // Both frames come from the processor with the same scene and camera and differ only in
        // the blur. Parity alone would also hold if neither renderer blurred, so the blur must be
        // seen to change the picture by a mean of at least 0.0001.
        const double moved = compare(cpuSharp, cpuBlur).mean;
        log.note(QStringLiteral(
                     "  blur parity:  mean|diff| %1, total-flux diff %2%  (blur moved the CPU frame by %3)")
                     .arg(exp3(blur.mean), fixed(100.0 * blur.flux, 4), exp3(moved)));
        if (moved < 0.0001)
            log.fail(QStringLiteral("  FAIL: the blur pass did not run (sigma below threshold?)"));
        parity(blur, QStringLiteral("  FAIL: blur mean|diff| over 1e-3"),
               QStringLiteral("  FAIL: blur flux differs by more than 0.5%"));

        // The post grade on both sides.
        lve::LVParams graded = w.document().params;
        graded.postEnabled = true;
        graded.postBlack = 0.02f;
        graded.postWhite = 0.9f;
        graded.postGamma = 1.3f;
        graded.postBrightness = 0.05f;
        graded.postContrast = 0.2f;
        graded.postTemperature = 0.3f;
        graded.postTint = -0.2f;
        graded.postSaturation = 0.3f;
        graded.postVibrance = 0.4f;
        graded.postHue = 30.0f;
        // applyPost works in place, so it gets a copy of the blurred frame. On the card the same
        // grade goes in as the fourth argument of render, together with the blur settings.
        lve::Image cpuPost = cpuBlur, gpuPost;
        lve::applyPost(cpuPost, graded);
        if (!gl.render(last, bs, &gpuPost, &graded) || !usable(gpuPost)) {
            log.note(QStringLiteral("  FAIL: post GPU render failed"));
            return log.failures() + 1;
        }
        const Difference post = compare(cpuPost, gpuPost);
        log.note(QStringLiteral("  post parity:  mean|diff| %1, total-flux diff %2%")
                     .arg(exp3(post.mean), fixed(100.0 * post.flux, 4)));
        parity(post, QStringLiteral("  FAIL: post mean|diff| over 1e-3"),
               QStringLiteral("  FAIL: post flux differs by more than 0.5%"));
        // The tripwire compares with cpuRef, which has no stars. If they stayed in the upload,
        // they would change the flux by themselves and the tripwire would prove nothing about
        // exposure.
        gl.uploadScene(cloudOnly);
    }

    // The comparator must be able to fail: 5 % more exposure has to show.
    lve::Render3DParams brighter = rs;
    // If the light scales with exposure, the flux difference is about 0.05. The tripwire asks for
    // only 0.01, still twice the 0.005 that parity allows.
    brighter.exposure *= 1.05f;
    lve::Image trip;
    if (!gl.render(middle, brighter, &trip) || !usable(trip)) {
        log.fail(QStringLiteral("  FAIL: tripwire render failed"));
    } else {
        const Difference d = compare(cpuRef, trip);
        log.note(
            QStringLiteral("  tripwire: +5% exposure -> total-flux diff %1%").arg(fixed(100.0 * d.flux, 2)));
        if (d.flux < 0.01)
            log.fail(QStringLiteral("  FAIL: the comparator did not notice a 5% exposure change"));
    }

    // Speed, informational.
    const int k = std::min(int(f.cameras.size()), 48);
    if (k > 0) {
        const double ms = gpuMsPerFrame(gl, f.cameras, k, rs);
        log.note(QStringLiteral("  %1: %2 ms/frame GPU (%3 fps) vs %4 ms CPU single frame")
                     .arg(QStringLiteral("400k"), fixed(ms, 2), fixed(ms > 0.0 ? 1000.0 / ms : 0.0, 0),
                          fixed(cpuMs, 0)));
    }

    // The steps go from script to path to scene, and f is read only after all three. The window
    // keeps the 4M script when the check returns.
    w.document().flybyScript = preview3d::flightG(4000000);
    w.rebuildFlybyPath();
    w.ensureScene3D();
    lve::Scene3D cloud4 = f.scene;
    cloud4.stars.clear();
    if (!gl.uploadScene(cloud4)) {
        log.fail(QStringLiteral("  4M upload failed"));
        return log.failures();
    }
    lve::Camera3D middle4 = middle;
    if (!f.cameras.empty()) middle4 = f.cameras[f.cameras.size() / 2];
    clock.restart();
    lve::Image cpu4;
    lve::render3D(cloud4, middle4, rs, cpu4);
    const double cpu4Ms = double(clock.nsecsElapsed()) / 1e6;
    // At least 1, unlike k above: without cameras one frame is still drawn, with the default
    // camera.
    const int k4 = std::max(1, std::min(int(f.cameras.size()), 48));
    // rs is kept from the first flight, so both speed lines are measured with the same frame size
    // and settings.
    const double ms4 = gpuMsPerFrame(gl, f.cameras, k4, rs);
    log.note(QStringLiteral("  4M:   %1 ms/frame GPU (%2 fps) vs %3 ms CPU single frame")
                 .arg(fixed(ms4, 2), fixed(ms4 > 0.0 ? 1000.0 / ms4 : 0.0, 0), fixed(cpu4Ms, 0)));

    log.note(log.failures() != 0 ? QStringLiteral("  RESULT: FAIL")
                                 : QStringLiteral("  RESULT: parity holds, comparator proven able to fail"));
    return log.failures();
}
