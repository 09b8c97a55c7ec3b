// --selftest-gpulive: the playback frame cache of a 3-D flight is built on the graphics card and
// its frames match the processor's; the upload and frame times are reported.
#include "render/Gl3DRenderer.h"
#include "selftest/Preview3DChecks.h"
#include "window/MainWindow.h"

#include "QtBridge.h"
#include "pipeline/Flight3D.h"
#include "selftest/SelftestReport.h"

#include <QAction>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace {

QString one(double x) {
    return QString::number(x, 'f', 1);
}

// Runs step(i) for i = 0 .. count-1, at most the timing budget long; milliseconds per call.
template <class Step> double msPerCall(int count, Step step) {
    // The clock is read after each step, so a positive count gets at least one call; a count of 0
    // gives 0 ms.
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    for (int i = 0; i < count; ++i) {
        step(i);
        ++done;
        if (clock.elapsed() >= qint64(preview3d::kTimingBudgetSeconds * 1000.0)) break;
    }
    return done > 0 ? double(clock.nsecsElapsed()) / 1e6 / double(done) : 0.0;
}

// The play action checked or unchecked without its handler: the flyby counts as the playback
// mode while nothing starts playing.
void setQuietly(QAction* action, bool on) {
    if (!action) return;
    // The earlier state is put back rather than false, so signals that were already blocked stay
    // blocked. While they are blocked, setChecked changes the action without telling its handlers.
    const bool was = action->blockSignals(true);
    action->setChecked(on);
    action->blockSignals(was);
}

} // namespace

int checkGpuLive(MainWindow& w, const QString& path, QString* report) {
    SelftestNotes log(report);
    if (!preview3d::commonStart(w, path, preview3d::flightL(), report)) return 1;
    const Flight3DStage& f = w.renderPipeline().state().playback.flight3D;
    if (!f.hasScene()) {
        log.note(QStringLiteral("  the scene has no cloud"));
        return 1;
    }
    QAction* playFlyby = w.menuCommands().command(MenuBar::PlayFlybyCommand);
    // The action is checked before buildFrameCache runs, so that the build sees the flyby as the
    // playback mode. From the guard below onwards, each return unchecks it again through the
    // destructor, early exits included.
    setQuietly(playFlyby, true);
    struct Uncheck {
        QAction* action;
        ~Uncheck() { setQuietly(action, false); }
    } uncheck{playFlyby};

    QElapsedTimer clock;
    clock.start();
    if (!w.buildFrameCache(true)) {
        log.note(QStringLiteral("  FAIL: buildFrameCache returned false"));
        return 1;
    }
    const FrameCache& cache = w.renderPipeline().state().playback.frames;
    // A flight's build returns once frame 0 is made; the workers make the others meanwhile, and
    // the cache is whole once they are done (at most a minute here).
    while (cache.framesMade() < cache.cachedFrames() && clock.elapsed() < 60000) QThread::msleep(2);
    // Includes the wait for the workers, not only the first frame. After a timeout the check goes
    // on with the frames that are there, and a null one is caught below.
    const qint64 buildMs = clock.elapsed();
    if (!cache.gpuLive()) {
        log.note(QStringLiteral("  FAIL: GPU cache build not elected (GL unavailable here?)"));
        return 1;
    }
    const int cams = int(f.cameras.size());
    const int cached = cache.cachedFrames();
    log.note(QStringLiteral("  GPU cache build elected: %1/%2 frames in %3 ms")
                 .arg(cached)
                 .arg(cams)
                 .arg(buildMs));
    // Stops at the first null frame, so a build that went wrong records one failure here and not
    // one for each frame.
    for (int i = 0; i < cached && i < cache.frames().size(); ++i)
        if (cache.frames()[i].isNull()) {
            log.fail(QStringLiteral("  FAIL: cached frame %1 is null").arg(i));
            break;
        }
    // The middle frame of the flight, pulled back into the cached range: 100 cameras with 40
    // cached frames give min(50, 39) = 39. With nothing cached, k is 0 and the next test ends the
    // check.
    const int k = std::min(cams / 2, std::max(cached - 1, 0));
    if (cached == 0 || k >= cache.frames().size() || cache.frames()[k].isNull()) {
        log.note(QStringLiteral("  FAIL: cached frame missing"));
        return log.failures() + 1;
    }

    const PlaybackState& p = w.renderPipeline().state().playback;
    // The processor's frame takes its size from the scaled base image when playback uses scaled
    // inputs, and from the full one otherwise. If this size did not match the cached frame, the
    // size test below would end the check before any pixel is compared.
    const lve::Image& base = p.scaledInputsInUse ? p.scaled.base : w.renderPipeline().baseImage();
    const int W = base.width, H = base.height;
    lve::Image cpuFrame;
    w.render3DInto(k, W, H, cpuFrame);
    // Both images go to RGBA8888, so each pixel is four bytes in the order red, green, blue,
    // alpha. The loop below compares the first three and leaves alpha out.
    const QImage gpu = cache.frames()[k].convertToFormat(QImage::Format_RGBA8888);
    const QImage cpu = lve_qt::toQImage(cpuFrame).convertToFormat(QImage::Format_RGBA8888);
    if (gpu.size() != cpu.size()) {
        log.note(QStringLiteral("  FAIL: sizes differ (GPU %1x%2, CPU %3x%4)")
                     .arg(gpu.width())
                     .arg(gpu.height())
                     .arg(cpu.width())
                     .arg(cpu.height()));
        return log.failures() + 1;
    }
    double sum = 0.0;
    int largest = 0;
    for (int y = 0; y < gpu.height(); ++y) {
        const uchar* a = gpu.constScanLine(y);
        const uchar* b = cpu.constScanLine(y);
        for (int x = 0; x < gpu.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(a[4 * x + c]) - int(b[4 * x + c]));
                sum += d;
                largest = std::max(largest, d);
            }
    }
    const double mean = sum / (double(gpu.width()) * double(gpu.height()) * 3.0);
    log.note(QStringLiteral("  frame %1 vs CPU: mean|diff| %2 counts (8-bit), max %3")
                 .arg(k)
                 .arg(QString::number(mean, 'f', 4))
                 .arg(largest));
    // A sum of 3 over the 6 samples of two pixels is a mean of 0.5 and still passes. The largest
    // single difference is only reported and has no limit.
    if (mean > 0.5) log.fail(QStringLiteral("  FAIL: mean 8-bit difference over 0.5 counts"));

    // Timing, informational.
    const lve::Render3DParams settings = flightRenderParams(f.flight, W, H, false);
    log.note(
        QStringLiteral("  frame size %1 x %2, %3 stars in scene").arg(W).arg(H).arg(f.scene.stars.size()));
    // Forgetting the upload makes gpuLiveReady send the scene again; otherwise there would be no
    // upload to time.
    w.renderPipeline().forgetScene3DUpload();
    clock.restart();
    if (!w.gpuLiveReady()) {
        log.note(QStringLiteral("  (re-upload failed)"));
        return log.failures() + 1;
    }
    log.note(QStringLiteral("  upload: %1 ms").arg(clock.elapsed()));
    // Asked for only after gpuLiveReady has returned true, since the timing calls use the pointer
    // without a test.
    Gl3DRenderer* gl = w.gl3dRenderer();
    const int m = std::min(cams, 12);
    const double withReadback = msPerCall(m, [&](int i) {
        QImage image;
        gl->renderToImage(f.cameras[size_t(i)], settings, image, &w.document().params);
    });
    const double renderOnly =
        msPerCall(m, [&](int i) { gl->render(f.cameras[size_t(i)], settings, nullptr); });
    log.note(QStringLiteral("  GPU frame: %1 ms  (render %2 + readback/convert %3)")
                 .arg(one(withReadback), one(renderOnly), one(withReadback - renderOnly)));
    const int c = std::min(cams, 4);
    const double cpuMs = msPerCall(c, [&](int i) {
        lve::Image out;
        w.render3DInto(i, W, H, out, 1);
        (void)lve_qt::toQImage(out);
    });
    // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1.
    // The estimate assumes perfect scaling: 800 ms on 8 cores is printed as ~100.0 ms.
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    log.note(QStringLiteral("  CPU frame: %1 ms single-thread -> ~%2 ms across %3 cores")
                 .arg(one(cpuMs), one(cpuMs / cores))
                 .arg(cores));

    log.note(log.failures() != 0 ? QStringLiteral("  RESULT: FAIL")
                                 : QStringLiteral("  RESULT: GPU playback path wired and matching"));
    return log.failures();
}
