// --selftest-post3d: the post colour grade reaches 3-D flight frames (and switching it off restores
// the ungraded frame), and the preview and the welcome page accept dropped image files.
#include "selftest/Preview3DChecks.h"
#include "window/MainWindow.h"
#include "window/PreviewView.h"
#include "window/SplashScreen.h"

#include "ImageDecode.h"
#include "selftest/SelftestReport.h"

#include <algorithm>

namespace {

// Mean over the pixels of the average of the first (up to three) planes; 0 for an empty frame.
double meanLuminance(const lve::Image& frame) {
    // Negative sizes become 0 before the cast, as they would otherwise wrap to huge unsigned
    // counts.
    const size_t n = size_t(std::max(0, frame.width)) * size_t(std::max(0, frame.height));
    const int planes = std::min(3, frame.channels);
    // A buffer shorter than its stated size also gives 0, which keeps the loop below within the
    // data.
    if (n == 0 || planes < 1 || frame.data.size() < n * size_t(planes)) return 0.0;
    double sum = 0.0;
    // Planes lie one after another: at 320 by 200, n is 64000 and plane 2 starts at index 128000.
    for (int c = 0; c < planes; ++c)
        for (size_t i = 0; i < n; ++i) sum += frame.data[size_t(c) * n + i];
    return sum / double(planes) / double(n);
}

} // namespace

// Returns the number of failures, or 1 at once when the start, the cameras or the first frame is
// missing, because nothing after that could be compared.
int checkPost3D(MainWindow& w, const QString& path, QString* report) {
    SelftestNotes log(report);
    if (!preview3d::commonStart(w, path, preview3d::flightS(), report)) return 1;
    const Flight3DStage& f = w.renderPipeline().state().playback.flight3D;
    if (f.cameras.empty()) {
        log.note(QStringLiteral("  the 3D flight produced no cameras"));
        return 1;
    }
    log.note(QStringLiteral("  [state] cams %1, cloud particles %2, stars %3")
                 .arg(f.cameras.size())
                 .arg(f.scene.cloud.size())
                 .arg(f.scene.stars.size()));

    // A reference into the live document: the changes below steer the next render, so the grade is
    // reset when the comparison is done.
    lve::LVParams& p = w.document().params;
    p.postEnabled = false;
    lve::Image plain;
    // Frame 0 is rendered three times at the same size, so the grade is the only thing this check
    // changes between the frames.
    w.render3DInto(0, 320, 200, plain);
    if (plain.width < 1 || plain.height < 1 || plain.channels < 1) {
        log.note(QStringLiteral("  the 3D render produced no frame"));
        return 1;
    }
    const double ungraded = meanLuminance(plain);
    p.postEnabled = true;
    p.postBrightness = 0.6f;
    lve::Image graded;
    w.render3DInto(0, 320, 200, graded);
    const double bright = meanLuminance(graded);
    log.note(QStringLiteral("  [3D frame] mean luminance ungraded %1, graded %2")
                 .arg(QString::number(ungraded, 'f', 5), QString::number(bright, 'f', 5)));
    // A difference under 0.0001 counts as no grade at all; a larger one must go upwards, as 0.6 is
    // a positive brightness.
    if (std::abs(bright - ungraded) < 0.0001)
        log.fail(QStringLiteral("  the Post grade did not reach the 3D frame at all"));
    else if (bright <= ungraded)
        log.fail(QStringLiteral("  a positive Brightness made the 3D frame darker"));
    p.postEnabled = false;
    lve::Image again;
    w.render3DInto(0, 320, 200, again);
    if (std::abs(meanLuminance(again) - ungraded) > 1e-6)
        log.fail(QStringLiteral("  turning Post off did not restore the ungraded frame"));
    p.postBrightness = 0.0f;

    if (!w.preview() || !w.preview()->acceptDrops())
        log.fail(QStringLiteral("  the preview does not accept drops"));
    if (!w.welcome() || !w.welcome()->acceptDrops())
        log.fail(QStringLiteral("  the canvas placeholder does not accept drops"));
    if (w.welcome()) {
        const QString remembered = w.document().sourcePath;
        // Cleared first, so that the path found afterwards can only come from the drop.
        w.document().sourcePath.clear();
        // The signal is emitted directly in place of a real drop. The path is compared in the next
        // statement, so the handler has to set it before emit returns.
        emit w.welcome()->filesDropped(QStringList{path});
        if (w.document().sourcePath != path)
            log.fail(QStringLiteral("  a drop on the placeholder did not open the image (path is '%1')")
                         .arg(w.document().sourcePath));
        // Puts the earlier path back, or the given one if there was none.
        w.document().sourcePath = remembered.isEmpty() ? path : remembered;
    }
    for (const char* ext : {"xisf", "png", "tif", "jpg"})
        if (!imageExts().contains(QLatin1String(ext), Qt::CaseSensitive))
            log.fail(QStringLiteral("  .%1 is not in the supported image list").arg(QLatin1String(ext)));
    return log.failures();
}
