// --selftest-struct3d: the depth cues and a raised area of the depth map really move the 3-D scene
// (and the cues the 2.5-D views), and "Structure 3D" keeps the relief instead of scaling the map.
#include "selftest/Preview3DChecks.h"
#include "window/MainWindow.h"
#include "window/panels/DepthPanel.h"
#include "window/panels/ShapingPanel.h"

#include "pipeline/Flight3D.h"

#include "lv_render3d.h"
#include "lv_stereo.h"
#include "selftest/FoundWidget.h"
#include "selftest/SelftestReport.h"

#include <QGroupBox>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace {

// Four decimals, in fixed notation, for the depth and distance figures in the report.
QString f4(double x) {
    return QString::number(x, 'f', 4);
}

// A change counts when it exceeds 1e-6 of the first value (or 1e-6 itself for small values).
bool changed(double before, double after) {
    // The tolerance grows with the first value because the signatures are long sums. A sum of 5000
    // has to move by more than 0.005, while a sum of 0.2 has to move by more than 0.000001.
    const double tolerance = std::fabs(before) > 1.0 ? 1e-6 * std::fabs(before) : 1e-6;
    return std::fabs(after - before) > tolerance;
}

// The slider may be null when the panel lookup finds none. CueState then switches the section
// alone.
struct Cue {
    QString name;
    QGroupBox* section;
    QSlider* slider;
};

// Remembers a cue's section and slider and puts them back when it goes.
struct CueState {
    // A reference, not a copy, so the Cue has to outlive this object. The loops below hold both
    // within one pass.
    const Cue& cue;
    bool wasChecked;
    int value;
    explicit CueState(const Cue& c)
        : cue(c), wasChecked(c.section->isChecked()), value(c.slider ? c.slider->value() : 0) {}
    // Puts back the widgets alone. The playback depth and scene still show the last setting
    // measured, so checkStruct3D rebuilds them after its loops.
    ~CueState() {
        cue.section->setChecked(wasChecked);
        if (cue.slider) cue.slider->setValue(value);
    }
    void off() const { cue.section->setChecked(false); }
    // Checks the section and moves the slider to its maximum, which gives the widest contrast with
    // off() and makes a cue that works hard to miss.
    void full() const {
        cue.section->setChecked(true);
        if (cue.slider) cue.slider->setValue(cue.slider->maximum());
    }
};

// Folds the cloud into one number that depends on depth and red together. A point with z 0.5 and r
// 0.2 adds 0.5 * 1.2 = 0.6. Weighting by red keeps equal and opposite shifts of differently
// coloured points from cancelling out.
double sceneSignature(const lve::Scene3D& scene) {
    double s = 0.0;
    for (const lve::CloudPoint& p : scene.cloud) s += double(p.z) * (1.0 + double(p.r));
    return s;
}

// Weights run from 1 to period and repeat, so moving values around changes the sum even when their
// plain total stays the same. Samples 0.5 and 0.25 give 0.5 + 0.5 = 1.0, and swapped they give
// 0.25 + 1.0 = 1.25.
double weightedSum(const lve::Image& image, int period) {
    double s = 0.0;
    const size_t n = size_t(std::max(0, image.width)) * size_t(std::max(0, image.height));
    for (size_t i = 0; i < n && i < image.data.size(); ++i)
        s += double(image.data[i]) * double(i % period + 1);
    return s;
}

// Scene and depth signatures after a fresh playback depth and a forced scene rebuild.
void rebuiltSignatures(MainWindow& w, double& scene, double& depth) {
    w.rebuildWiggleCache();
    // The depth has to be fresh before the scene is built from it, and the held scene has to be
    // dropped so that ensureScene3D builds a new one. In another order the scene signature could
    // describe the previous cue setting.
    w.renderPipeline().forgetScene3D();
    w.ensureScene3D();
    scene = sceneSignature(w.renderPipeline().state().playback.flight3D.scene);
    depth = weightedSum(w.renderPipeline().state().playbackDepth, 17);
}

double warpSignature(MainWindow& w) {
    w.rebuildWiggleCache();
    // Works on a copy, so the stronger parallax used for this measurement never reaches the
    // document. The other render arguments are the same on both calls for a cue, which leaves the
    // controls as the difference.
    lve::LVParams p = w.document().params;
    p.parallaxAmount = 0.9f;
    lve::Image frame;
    lve::renderWiggleFrame(w.document().sourceImage, w.renderPipeline().state().playbackDepth, 3, 8, 0.9,
                           w.renderPipeline().state().playback.convergence, p, frame,
                           w.renderPipeline().activeStars(), nullptr, nullptr, 0.0);
    return weightedSum(frame, 19);
}

// How far a raised disc in a flat depth map moves a render at structure strength s.
double raisedAreaMovement(float strength) {
    // The picture is one even grey, so any difference between the two renders comes from the depth
    // map and not from image content. The disc has radius 30 and sits at the centre of the 240 x
    // 160 map.
    const int W = 240, H = 160;
    lve::Image flat(W, H, 3);
    std::fill(flat.data.begin(), flat.data.end(), 0.5f);
    lve::Image depthFlat(W, H, 1);
    lve::Image depthRaised = depthFlat;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (std::hypot(double(x - 120), double(y - 80)) < 30.0)
                depthRaised.data[size_t(y) * W + x] = 0.8f;
    lve::Scene3DParams sp;
    sp.particles = 200000;
    sp.depthScale = 0.35f;
    sp.floor = 0.0f;
    sp.refDepth = 0.5f;
    sp.starDepthScale = 1.6f;
    sp.refDist = 0.96f;
    lve::Render3DParams rp;
    rp.width = W;
    rp.height = H;
    rp.cloudSize = 1.5f;
    rp.starSize = 1.4f;
    rp.starMaxScale = 3.0f;
    rp.exposure = 1.0f;
    rp.starExposure = 1.0f;
    rp.thickness = 0.0f;
    rp.samples = 2;
    rp.focusBlur = 0.03f;
    rp.focusOnset = 1.0f;
    // The one setting that differs between the calls made by checkStruct3D.
    rp.structure3d = strength;
    rp.threads = 0;
    lve::Camera3D cam;
    cam.posX = 0.1;
    cam.posZ = -0.6;
    cam.lookZ = 0.5;
    cam.fov = 55.0;
    // An empty star list leaves the cloud alone in the comparison.
    const std::vector<lve::Star> none;
    double total = 0.0;
    lve::Image frames[2];
    const lve::Image* depths[2] = {&depthFlat, &depthRaised};
    for (int k = 0; k < 2; ++k) {
        // A new scene for each depth map, seen by the same camera with the same settings, so the
        // two frames can be compared sample by sample.
        lve::Scene3D scene;
        lve::buildScene3D(flat, *depths[k], none, sp, scene);
        lve::render3D(scene, cam, rp, frames[k]);
    }
    const size_t n = size_t(frames[0].width) * size_t(frames[0].height) * 3;
    // Adds up absolute differences so that brighter and darker samples do not cancel. The data
    // sizes bound the loop as well, which gives 0 when a render leaves no data.
    for (size_t i = 0; i < n && i < frames[0].data.size() && i < frames[1].data.size(); ++i)
        total += std::fabs(double(frames[0].data[i]) - double(frames[1].data[i]));
    return total;
}

} // namespace

// Logs where depth and scene lie, switches each cue off and to full while comparing signatures,
// and ends with the synthetic raised disc. Returns the number of failures logged, or 1 at once
// when the common start fails or the scene has no cloud.
int checkStruct3D(MainWindow& w, const QString& path, QString* report) {
    SelftestNotes log(report);
    if (!preview3d::commonStart(w, path, preview3d::flightS(), report)) return 1;
    // Refers to the live stage, so later reads of f see the scene as rebuilt by the cue loops.
    const Flight3DStage& f = w.renderPipeline().state().playback.flight3D;
    if (!f.hasScene()) {
        log.note(QStringLiteral("  the scene has no cloud"));
        return 1;
    }

    // Where the depth and the scene lie.
    {
        const lve::Image& depth = w.renderPipeline().state().playbackDepth;
        double lo = 1e9, hi = -1e9, sum = 0.0;
        const size_t n = size_t(std::max(0, depth.width)) * size_t(std::max(0, depth.height));
        for (size_t i = 0; i < n && i < depth.data.size(); ++i) {
            const double v = depth.data[i];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
        }
        log.note(QStringLiteral("  depth map: min %1 mean %2 max %3, structure marker %4")
                     .arg(f4(lo), f4(n > 0 ? sum / double(n) : 0.0), f4(hi), f4(w.structureDepthMarker())));
        double zlo = 1e9, zhi = -1e9, zsum = 0.0;
        for (const lve::CloudPoint& p : f.scene.cloud) {
            zlo = std::min(zlo, double(p.z));
            zhi = std::max(zhi, double(p.z));
            zsum += p.z;
        }
        const double zmean = f.scene.cloud.empty() ? 0.0 : zsum / double(f.scene.cloud.size());
        log.note(
            QStringLiteral("  scene z:   min %1 mean %2 max %3   (depthScale %4, convergence %5, zMid %6)")
                .arg(f4(zlo), f4(zmean), f4(zhi), f4(f.flight.scene.depthScale),
                     f4(w.renderPipeline().state().playback.convergence), f4(f.scene.zMid)));
        // Adding 0.96 puts the camera at z = -0.96, the same distance raisedAreaMovement uses as
        // refDist. A point at z 0.10 is then 1.06 units away.
        log.note(QStringLiteral("  distance from the opening camera: nearest %1, farthest %2 world units")
                     .arg(f4(zlo + 0.96), f4(zhi + 0.96)));
    }

    // Collects the sections that exist in this window. A missing panel or box shortens the list
    // and is not counted as a failure.
    std::vector<Cue> cues;
    if (DepthPanel* d = w.depthTab()) {
        if (d->imageDepthBox)
            cues.push_back({QStringLiteral("Image depth"), d->imageDepthBox, d->luminanceWeightSlider});
        if (d->narrowbandBox)
            cues.push_back({QStringLiteral("Narrowband"), d->narrowbandBox, d->narrowbandWeightSlider});
    }
    if (auto* colorDepth = foundWidget<QGroupBox>(w.shapingTab(), "Color depth"))
        cues.push_back({QStringLiteral("Color depth"), colorDepth,
                        foundWidget<QSlider>(w.shapingTab(), "colorDepthWeightSlider")});

    // The 3-D scene follows every cue that changes the depth map.
    for (const Cue& cue : cues) {
        // Lives for one pass, so a cue is back at its own setting before the next is measured and
        // the cues do not mix.
        const CueState state(cue);
        double s0 = 0.0, d0 = 0.0, s1 = 0.0, d1 = 0.0;
        state.off();
        rebuiltSignatures(w, s0, d0);
        state.full();
        rebuiltSignatures(w, s1, d1);
        const bool depthMoved = changed(d0, d1), sceneMoved = changed(s0, s1);
        log.note(QStringLiteral("  cue %1: depth map %2, 3D scene %3")
                     .arg(cue.name, depthMoved ? QStringLiteral("changes") : QStringLiteral("no change"),
                          sceneMoved ? QStringLiteral("changes") : QStringLiteral("NO CHANGE")));
        // A cue that leaves the depth map alone has nothing to pass on to the scene, so it is
        // logged without failing. The failure is a changed map with an unchanged scene.
        if (depthMoved && !sceneMoved)
            log.fail(QStringLiteral("  %1 changes the depth map but NOT the 3D scene").arg(cue.name));
    }
    // The 2.5-D views follow the cues too (informational).
    for (const Cue& cue : cues) {
        const CueState state(cue);
        state.off();
        const double w0 = warpSignature(w);
        state.full();
        const double w1 = warpSignature(w);
        log.note(
            QStringLiteral("  cue %1: 2.5D warp %2")
                .arg(cue.name, changed(w0, w1) ? QStringLiteral("changes") : QStringLiteral("no change")));
    }
    // Put the playback depth and the scene back in step with the restored controls.
    w.rebuildWiggleCache();
    w.ensureScene3D();

    const double strong = raisedAreaMovement(1.0f), weak = raisedAreaMovement(0.2f);
    // The ratio is for the report. The zero guard avoids a division by zero when the disc moved
    // nothing.
    const double ratio = strong > 0.0 ? weak / strong : 0.0;
    log.note(QStringLiteral("  raised area moves the render by %1 at Structure 3D 1.0, %2 at 0.2 (ratio %3)")
                 .arg(QString::number(strong, 'f', 1), QString::number(weak, 'f', 1),
                      QString::number(ratio, 'f', 3)));
    // Has to come before the ratio test: with both movements at 0, weak < 0.6 * strong is false
    // and a dead render would pass. Otherwise, with strong at 1000, a weak value of 650 passes and
    // 500 fails.
    if (strong <= 1e-6)
        log.fail(QStringLiteral("  raising an area in the depth map did not change the render at all"));
    else if (weak < 0.6 * strong)
        log.fail(QStringLiteral("  Structure 3D 0.2 kept only %1 of the depth - it is still scaling the map")
                     .arg(QString::number(ratio, 'f', 2)));

    const double marker = w.structureDepthMarker();
    // A negative marker is skipped. Otherwise depth 1 maps to z 0 and lower depths lie farther
    // away: marker 0.75 with depthScale 0.35 gives 0.25 * 0.35 = 0.0875.
    if (marker >= 0.0)
        log.note(QStringLiteral("  structure marker %1 -> expected z %2")
                     .arg(f4(marker), f4((1.0 - marker) * double(f.flight.scene.depthScale))));
    return log.failures();
}
