/*
 * Checks flyby frames, path compiling and wiggle timing on inputs made in memory, and measures how
 * long scaling a huge picture takes. The frame check renders a source whose red value encodes the
 * column, so a single output pixel tells which part of the source the frame shows. The wiggle
 * check compiles pairs of scripts that should mean the same and compares their phases frame by
 * frame. Both count failures and turn the count into a status, while the backdrop probe only
 * prints times.
 */
#include "selftest/FlybyModes.h"

#include "lv_flyby_script.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using lve::String;

namespace flybymodes {

// Relies on the phase rising from frame to frame and dropping when it starts over, so the first
// drop marks one full cycle: phases 0, 0.25, 0.5, 0.75, 0 give 4. Lists of no frames or one frame
// skip the loop and give -1.
int wiggleCycle(const std::vector<lve::FlybyCamera>& frames) {
    for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i].wigglePhase < frames[i - 1].wigglePhase) return int(i);
    return -1;
}

bool sumAbsDifference(const lve::Image& a, const lve::Image& b, double& sum) {
    // Compares samples per channel with the plane size: 180000 samples in 3 channels give 60000,
    // just enough for 300 x 200. usable() comes first, so the division is reached only for images
    // that pass it.
    auto whole = [](const lve::Image& img) {
        return img.usable() && img.data.size() / size_t(img.channels) >= img.planeSize();
    };
    if (!whole(a) || !whole(b) || a.width != b.width || a.height != b.height) return false;
    const size_t n = a.planeSize();
    double s = 0.0;
    // Clamping the plane index lets a one-channel image be compared with a colour one: its only
    // plane is then set against each of the three.
    for (int c = 0; c < 3; ++c) {
        const float* pa = a.data.data() + size_t(std::min(c, a.channels - 1)) * n;
        const float* pb = b.data.data() + size_t(std::min(c, b.channels - 1)) * n;
        for (size_t i = 0; i < n; ++i) s += std::abs(double(pa[i]) - double(pb[i]));
    }
    sum = s;
    return true;
}

} // namespace flybymodes

namespace {

// Flushes after each text, so a line is out before the next, possibly long, step starts and output
// on the two streams keeps its order.
void out(FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

// ---- --selftest-flybyframe ----------------------------------------------------

constexpr int kSrcW = 300, kSrcH = 200;

// A source in which colour tells position: red is x / 300 and green is y / 200, so column 75 reads
// 0.25 in red. Depth is a flat 0.5.
struct FrameFixture {
    lve::Image source{kSrcW, kSrcH, 1};
    lve::Image depth{kSrcW, kSrcH, 0};
    lve::LVParams params;

    FrameFixture() {
        const size_t n = source.planeSize();
        for (int y = 0; y < kSrcH; ++y)
            for (int x = 0; x < kSrcW; ++x) {
                // The planes lie one after another: red fills the first n samples, green the next
                // n, then blue. This is why red() needs no plane offset.
                const size_t i = size_t(y) * kSrcW + size_t(x);
                source.data[i] = float(x) / kSrcW;
                source.data[n + i] = float(y) / kSrcH;
                source.data[2 * n + i] = 0.5f;
            }
        std::fill(depth.data.begin(), depth.data.end(), 0.5f);
        // The frame shows the unwarped source.
        params.parallaxAmount = 0.0f;
        params.wiggleAmplitude = 0.0f;
    }

    lve::FlybyCamera camera(double cx, double cy, double zoom) const {
        lve::FlybyCamera c;
        c.centerX = cx;
        c.centerY = cy;
        c.zoom = zoom;
        return c;
    }

    // Sets the frame size on a copy of the parameters, so one const fixture serves frames of
    // several sizes. A size of 0 x 0 means no frame, for which the checks expect an image as large
    // as the source.
    lve::Image frame(const lve::FlybyCamera& cam, int frameW, int frameH) const {
        lve::LVParams p = params;
        p.flybyFrameW = frameW;
        p.flybyFrameH = frameH;
        lve::Image img;
        lve::renderFlybyFrame(source, depth, cam, false, 0.5, p, img, nullptr, nullptr, nullptr, 0.0, 0, 0);
        return img;
    }
};

// Red at (x, y), or NaN where the image has no such pixel (a wrong-sized
// frame is reported by its own check and must not be read beyond its end).
double red(const lve::Image& img, int x, int y) {
    // The size test asks for one plane only, because red is the first plane and nothing beyond it
    // is read.
    if (!img.usable() || x < 0 || y < 0 || x >= img.width || y >= img.height ||
        img.data.size() < img.planeSize())
        return NAN;
    return img.data[size_t(y) * size_t(img.width) + size_t(x)];
}

// True when v is within tol of want; NaN never is.
bool near(double v, double want, double tol) {
    return std::abs(v - want) <= tol;
}

struct Span {
    double lo = 0.0, hi = 0.0;
};

// Needs at least one frame, since the span starts from the first frame's centre. Both callers rule
// out an empty list first.
Span centreXSpan(const std::vector<lve::FlybyCamera>& frames) {
    Span s{frames.front().centerX, frames.front().centerX};
    for (const lve::FlybyCamera& f : frames) {
        s.lo = std::min(s.lo, f.centerX);
        s.hi = std::max(s.hi, f.centerX);
    }
    return s;
}

int flybyFrame() {
    int failures = 0;
    auto fail = [&failures](const std::string& line) {
        out(stdout, line);
        ++failures;
    };
    const FrameFixture fx;
    const lve::FlybyCamera cam = fx.camera(150, 100, 1);

    // The three renders share one camera at the middle of the source and differ only in frame
    // size: none, the full 300 x 200, and half of it each way.
    const lve::Image a = fx.frame(cam, 0, 0);
    const lve::Image b = fx.frame(cam, 300, 200);
    const lve::Image c = fx.frame(cam, 150, 100);
    if (a.width != 300 || a.height != 200)
        fail(String::Format("  FAIL no frame -> %dx%d, want %dx%d\n", a.width, a.height, 300, 200));
    if (c.width != 150 || c.height != 100)
        fail(String::Format("  FAIL frame 150x100 -> %dx%d\n", c.width, c.height));
    double sum = 0.0;
    // False here means the sizes differ and there is no sum to judge. The second test is a negated
    // <= so that a NaN sum fails; sum > 1e-9 would let it through.
    if (!flybymodes::sumAbsDifference(a, b, sum))
        fail(String::Format("  FAIL frame == image size -> %dx%d, no frame -> %dx%d: sizes differ\n", b.width,
                            b.height, a.width, a.height));
    else if (!(sum <= 1e-9))
        fail(String::Format("  FAIL frame == image size differs from no frame (sum %.3g)\n", sum));

    // A frame 150 wide centred on column 150 covers columns 75 to 225, so its left pixel should
    // read about 75.5 / 300 = 0.2517 and its pixel 75 about 150.5 / 300 = 0.5017. Squeezing in the
    // whole image would put about 0.0017 at the left edge instead. The tolerance of 0.01 equals
    // three columns.
    const double wantLeft = 75.5 / 300, wantCentre = 150.5 / 300, squeezed = 0.5 / 300;
    const double left = red(c, 0, 50), centre = red(c, 75, 50);
    out(stdout, String::Format("  window: left edge %.4f (want %.4f), centre %.4f (want %.4f)\n", left,
                               wantLeft, centre, wantCentre));
    if (!near(left, wantLeft, 0.01)) fail("  FAIL the frame is not a window onto the image\n");
    if (!near(centre, wantCentre, 0.01)) fail("  FAIL the framed view is not centred where the camera is\n");
    if (std::abs(left - squeezed) < 0.01)
        fail("  FAIL tripwire: the frame squeezed the whole image instead of windowing\n");

    // Zoom 2 halves the 150-column window to 75 columns, 112.5 to 187.5, so the left edge reads
    // 112.5 / 300 = 0.375. Zooming from the whole image would show 150 columns and read about
    // 0.25.
    const lve::Image d = fx.frame(fx.camera(150, 100, 2), 150, 100);
    const double zoomLeft = red(d, 0, 50);
    out(stdout, String::Format("  zoom 2: left edge %.4f (want %.4f)\n", zoomLeft, 0.375));
    if (!near(zoomLeft, 0.375, 0.015)) fail("  FAIL zoom does not compound from the frame\n");
    if (d.width != 150 || d.height != 100) fail("  FAIL zoom changed the output size\n");

    // Centred on 0, the window would begin at column -75. Held inside the image it begins at
    // column 0, so the expected value is the same as for the squeezed image, this time as the
    // correct one.
    const lve::Image e = fx.frame(fx.camera(0, 0, 1), 150, 100);
    const double edgeLeft = red(e, 0, 10);
    out(stdout, String::Format("  edge waypoint: left edge %.4f (want %.4f)\n", edgeLeft, squeezed));
    if (!near(edgeLeft, squeezed, 0.01)) fail("  FAIL the window did not clamp inside the image\n");

    // A 1920-wide window around 1500 covers 540 to 2460, and around 4500 it covers 3540 to 5460.
    // Both lie inside the 6000-wide image, so the compiler has no reason to move either centre.
    const std::string script = "moveto: 1500 1096 2\nmoveto: 4500 1096 2\n";
    std::vector<lve::LVFlybyError> errors;
    const lve::FlybyCompileResult framed =
        lve::LVFlybyScript::Compile(script, 6000, 2192, 24, errors, 12, -1.0, 1920, 1080);
    if (!framed.ok || !errors.empty() || framed.frames.empty()) {
        fail("  FAIL framed path did not compile\n");
    } else {
        const Span s = centreXSpan(framed.frames);
        out(stdout, String::Format("  compiler: cx spans %.0f..%.0f (authored 1500..4500)\n", s.lo, s.hi));
        if (std::abs(s.lo - 1500) > 1 || std::abs(s.hi - 4500) > 1)
            fail("  FAIL the compiler moved the authored centres\n");

        // The same script without a frame size: the window is then the whole image and leaves the
        // centre no room to move. A span of at most one pixel shows that the framed result above
        // really depends on the frame.
        const lve::FlybyCompileResult unframed =
            lve::LVFlybyScript::Compile(script, 6000, 2192, 24, errors, 12, -1.0, 0, 0);
        // An empty result gives the span 0..0, which would pass for pinned, so the condition below
        // tests for empty frames separately.
        const Span t = unframed.frames.empty() ? Span{} : centreXSpan(unframed.frames);
        out(stdout, String::Format("  tripwire: no frame -> cx spans %.0f..%.0f (pinned to the centre)\n",
                                   t.lo, t.hi));
        if (unframed.frames.empty() || t.hi - t.lo > 1)
            fail("  FAIL tripwire: the unframed path was NOT pinned, so this test proves nothing\n");
    }

    out(stdout, failures ? "flybyframe: FAIL\n" : "flybyframe: OK\n");
    return failures ? 1 : 0;
}

// ---- --selftest-wigglefps -----------------------------------------------------

struct WiggleCase {
    const char* name;
    // Goes into the script's videofps line and is also the rate handed to the compiler.
    int clipFps;
    // Written as setfps in the first script of a pair; the second script leaves that line out.
    int scriptFps;
    int period;     // at the script rate
    int clipPeriod; // the same period in clip frames
};

// clipPeriod is period * clipFps / scriptFps: 20 * 30 / 10 = 60, 40 * 60 / 120 = 20, 12 * 60 / 15
// = 48. A new row needs numbers that divide evenly, because the field is an int.
constexpr WiggleCase kWiggleCases[] = {
    {"wiggle 10 in a 30 fps clip", 30, 10, 20, 60},
    {"wiggle 30 in a 30 fps clip", 30, 30, 20, 20},
    {"wiggle 120 in a 60 fps clip", 60, 120, 40, 20},
    {"wiggle 15 in a 60 fps clip", 60, 15, 12, 48},
};

// Keeps the image size and the other compiler arguments fixed, so the two scripts of a case differ
// in their text alone.
lve::FlybyCompileResult compileWiggle(const std::string& script, int fps,
                                      std::vector<lve::LVFlybyError>& errors) {
    return lve::LVFlybyScript::Compile(script, 2000, 1500, fps, errors, 12, -1.0, 0, 0);
}

int wiggleFps() {
    int failures = 0;
    for (const WiggleCase& k : kWiggleCases) {
        const std::string s1 = String::Format("videofps: %d\nsetfps: %d\namp: 5\nperiod: %d\nhold: 400\n",
                                              k.clipFps, k.scriptFps, k.period);
        const std::string s2 =
            String::Format("videofps: %d\namp: 5\nperiod: %d\nhold: 400\n", k.clipFps, k.clipPeriod);
        std::vector<lve::LVFlybyError> e1, e2;
        const lve::FlybyCompileResult r1 = compileWiggle(s1, k.clipFps, e1);
        const lve::FlybyCompileResult r2 = compileWiggle(s2, k.clipFps, e2);
        // Equal frame counts are a precondition of the phase loop, which indexes r2 by the size of
        // r1.
        if (!e1.empty() || !e2.empty() || r1.frames.size() != r2.frames.size()) {
            out(stdout, String::Format("FAIL  %-30s compile mismatch\n", k.name));
            ++failures;
            continue;
        }
        double diff = 0.0;
        for (size_t i = 0; i < r1.frames.size(); ++i)
            diff = std::max(diff, std::abs(r1.frames[i].wigglePhase - r2.frames[i].wigglePhase));
        const int cycle1 = flybymodes::wiggleCycle(r1.frames);
        const bool pass = diff < 1e-12 && cycle1 == flybymodes::wiggleCycle(r2.frames);
        if (!pass) ++failures;
        out(stdout,
            String::Format("%s  %-30s period %2d @ %3d fps == period %2d @ %d fps  (cycle %d, max phase "
                           "diff %.2g)\n",
                           pass ? "ok  " : "FAIL", k.name, k.period, k.scriptFps, k.clipPeriod, k.clipFps,
                           cycle1, diff));
    }
    // Without setfps the period counts clip frames directly, so period 20 must first wrap at frame
    // 20. This checks against an absolute number, where the pairs above are only compared with
    // each other.
    for (const int period : {12, 20, 40}) {
        std::vector<lve::LVFlybyError> errors;
        const lve::FlybyCompileResult r =
            compileWiggle(String::Format("amp: 5\nperiod: %d\nhold: 400\n", period), 30, errors);
        const int cycle = flybymodes::wiggleCycle(r.frames);
        const bool pass = errors.empty() && cycle == period;
        if (!pass) ++failures;
        out(stdout,
            String::Format("%s  no wiggle fps, period %-2d          cycle = %d real frames (want %d)\n",
                           pass ? "ok  " : "FAIL", period, cycle, period));
    }
    out(stdout, String::Format("\n%d failure(s)\n", failures));
    return failures ? 1 : 0;
}

// ---- --selftest-backdrop ------------------------------------------------------

int backdrop() {
    constexpr int kW = 29566, kH = 14321;
    // Target and proxy keep the source's shape up to rounding (14321 / 29566 = 0.4844, 678 / 1400
    // = 0.4843, 1454 / 3000 = 0.4847), so IgnoreAspectRatio fixes the exact size with hardly any
    // distortion.
    constexpr int kTargetW = 1400, kTargetH = 678;
    constexpr int kProxyW = 3000, kProxyH = 1454;
    out(stderr, String::Format("building %dx%d source (%.2f GB)...\n", kW, kH,
                               double(kW) * double(kH) * 4.0 / double(1u << 30)));
    QImage full(kW, kH, QImage::Format_RGB32);
    // The picture takes 29566 * 14321 * 4 bytes, about 1.58 GB. QImage reports a failed allocation
    // as a null image, so this test has to come before scanLine is used.
    if (full.isNull()) {
        out(stderr, "FAIL: could not allocate source\n");
        return 2;
    }
    // Each pixel is computed from its coordinates, which gives detail everywhere and the same data
    // on every run.
    for (int y = 0; y < kH; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(full.scanLine(y));
        for (int x = 0; x < kW; ++x)
            row[x] = qRgb((7 * x + 3 * y) % 256, (x ^ y) % 256, (13 * x + 5 * y) % 256);
    }

    QElapsedTimer timer;
    // Reads the clock before printing, so the output is not part of the time. It does not reset
    // the timer; each measurement needs its own timer.start().
    auto step = [&timer](const char* label) {
        const long long ms = timer.elapsed();
        out(stderr, String::Format("  %-46s %6lld ms\n", label, ms));
        return ms;
    };
    timer.start();
    const QImage smooth = full.scaled(kTargetW, kTargetH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const long long tSmooth = step("full -> target, SmoothTransformation");
    timer.start();
    const QImage fast = full.scaled(kTargetW, kTargetH, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    step("full -> target, FastTransformation");
    timer.start();
    const QImage proxy = full.scaled(kProxyW, kProxyH, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const long long tProxy = step("full -> 3000px proxy, FastTransformation");
    timer.start();
    // Scales from 3000 x 1454, about 4.4 million pixels, instead of about 423 million, which is
    // roughly 97 times fewer.
    const QImage fromProxy =
        proxy.scaled(kTargetW, kTargetH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const long long tFromProxy = step("3000px proxy -> target, Smooth (per zoom step)");
    timer.start();
    // QPixmap, unlike QImage, needs a GUI application object to exist.
    const QPixmap pixmap = QPixmap::fromImage(fromProxy);
    step("QPixmap::fromImage(target)");

    out(stderr, String::Format("\nsizes: smooth=%dx%d fast=%dx%d proxy=%dx%d px=%dx%d\n", smooth.width(),
                               smooth.height(), fast.width(), fast.height(), proxy.width(), proxy.height(),
                               pixmap.width(), pixmap.height()));
    // elapsed() counts whole milliseconds, so a fast step can read 0; the speedup is then shown as
    // 0.0 instead of dividing by zero.
    const double speedup = tFromProxy == 0 ? 0.0 : double(tSmooth) / double(tFromProxy);
    out(stderr,
        String::Format("\nper-zoom-step cost: current(full smooth)=%lld ms   proxy=%lld ms   speedup=%.1fx\n",
                       tSmooth, tFromProxy, speedup));
    out(stderr, String::Format("first-open cost: current=%lld ms   proxy(build once)=%lld+%lld ms\n", tSmooth,
                               tProxy, tFromProxy));
    return 0;
}

} // namespace

int runFlybyFrameMode(const QStringList&) {
    return flybyFrame();
}

int runWiggleFpsSelfTest(const QStringList&) {
    return wiggleFps();
}

int runBackdropSelfTest(const QStringList&) {
    return backdrop();
}
