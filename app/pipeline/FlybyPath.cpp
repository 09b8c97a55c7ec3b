/*
 * Turns a flyby script and an image size into cameras, a frame rate, status texts and preview
 * sizes, keeping no state between calls. A 2-D script is either compiled into cameras, with a
 * built-in flyby standing in on failure, or only validated for its status line; both routes use
 * the same frame rate rule and the same frame caps. The preview functions form a chain: one
 * derives a resolution fraction from the viewport, the next decides whether that fraction has
 * moved far enough to drop cached frames.
 */
#include "pipeline/FlybyPath.h"

#include "lv_flight3d.h"
#include "lv_flyby_script.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

int scriptDeclaredFps(const QString& script) {
    // A 3-D flight plays at the rate its compile gives (24 when its text names none).
    if (!script.trimmed().isEmpty() && lve::isFlight3DScript(script.toStdString())) {
        lve::Script3D flight;
        // A flight that does not parse, or whose rate is outside 1..240, falls through to the
        // plain text search below.
        if (lve::parseScript3D(script.toStdString(), flight, nullptr) && flight.fps >= 1 && flight.fps <= 240)
            return flight.fps;
    }
    static const QRegularExpression fpsKey(QStringLiteral("\\bfps\\s*=\\s*(\\d+)"));
    const QStringList lines = script.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    for (const QString& line : lines) {
        const QString t = line.trimmed();
        if (!t.startsWith(QStringLiteral("path_start"))) continue;
        const QRegularExpressionMatch m = fpsKey.match(t);
        // The first path_start line settles the result: without an fps key there, later path_start
        // lines are not consulted. A number too large for an int clears ok and also gives 0.
        if (!m.hasMatch()) return 0;
        bool ok = false;
        const int v = m.captured(1).toInt(&ok, 10);
        return ok && v >= 1 && v <= 240 ? v : 0;
    }
    return 0;
}

double flybyLoopAmplitude(bool continuousLoop, bool ongoingWiggle, double wiggleAmplitude) {
    if (!continuousLoop) return -1.0;
    return ongoingWiggle ? wiggleAmplitude : 0.0;
}

namespace {

const QString kEmptyScript = QStringLiteral("Empty - using the built-in flyby.");

int compileFps(const lve::LVParams& p) {
    return p.wiggleFps < 1 ? 24 : p.wiggleFps;
}

} // namespace

FlybyCompile compileFlyby2D(const QString& text, int width, int height, const lve::LVParams& p,
                            bool continuousLoop, bool ongoingWiggle) {
    FlybyCompile out;
    // Fills only the cameras and the flag; each caller sets the status that says why the built-in
    // flyby is used.
    const auto builtIn = [&] {
        out.builtIn = true;
        out.cameras.clear();
        lve::makeSimpleFlyby(p.wiggleFrames < 1 ? 60 : p.wiggleFrames, width, height, out.cameras);
    };
    if (text.trimmed().isEmpty() || width <= 0 || height <= 0) {
        builtIn();
        out.status = kEmptyScript;
        return out;
    }
    std::vector<lve::LVFlybyError> errors;
    lve::FlybyCompileResult r = lve::LVFlybyScript::Compile(
        text.toStdString(), width, height, compileFps(p), errors, p.wiggleFrames < 1 ? 12 : p.wiggleFrames,
        flybyLoopAmplitude(continuousLoop, ongoingWiggle, p.wiggleAmplitude), p.flybyFrameW, p.flybyFrameH);
    // Success is decided by the result alone, so diagnostics reported beside usable frames do not
    // appear in this status.
    if (r.ok && !r.frames.empty()) {
        out.cameras = std::move(r.frames);
        out.status = QStringLiteral("Compiled: %1 frames.").arg(out.cameras.size());
        return out;
    }
    builtIn();
    // The first diagnostic is what the user needs to mend the script; a silent fallback hid it.
    out.status = errors.empty() ? QStringLiteral("Script produced no frames - using the built-in flyby.")
                                : QStringLiteral("Line %1: %2  (using built-in)")
                                      .arg(errors.front().line)
                                      .arg(QString::fromStdString(errors.front().message));
    return out;
}

QString flybyScriptStatus(const QString& text, int width, int height, const lve::LVParams& p) {
    if (text.trimmed().isEmpty()) return kEmptyScript;
    if (width <= 0 || height <= 0)
        return QStringLiteral("Script loaded - open an image to validate and play.");
    std::vector<lve::LVFlybyError> errors;
    int frames = 0;
    double seconds = 0.0;
    const bool ok = lve::LVFlybyScript::Validate(text.toStdString(), width, height, compileFps(p), errors,
                                                 &frames, &seconds, p.flybyFrameW, p.flybyFrameH);
    // Diagnostics come before the ok test, so one is shown even when validation succeeds.
    if (!errors.empty())
        return QStringLiteral("Line %1: %2")
            .arg(errors.front().line)
            .arg(QString::fromStdString(errors.front().message));
    if (!ok) return QStringLiteral("Script produced no frames.");
    return QStringLiteral("Valid: %1 frames (~%2 s). Turn on View > Play flyby.")
        .arg(frames)
        .arg(QString::number(seconds, 'f', 1));
}

QSize flybyFrameSize(int width, int height, int frameW, int frameH) {
    if (width <= 0 || height <= 0) return QSize(-1, -1);
    // A cap larger than the image is ignored rather than enlarging the frame. The minimum of 16 is
    // applied last and may exceed the image: a width of 10 gives 16.
    const int w = frameW >= 1 && frameW <= width ? frameW : width;
    const int h = frameH >= 1 && frameH <= height ? frameH : height;
    return QSize(std::max(16, w), std::max(16, h));
}

double flybyPreviewFraction(int percent, QSize image, QSize viewport) {
    if (percent > 0) return percent / 100.0;
    if (image.width() <= 0 || image.height() <= 0) return 1.0;
    if (viewport.width() <= 119 || viewport.height() <= 119) return 1.0;
    const double aspect = double(image.width()) / image.height();
    // The fitted height is limited by the viewport's width or its height. A 6000 x 4000 image in a
    // 1200 x 900 viewport fits at min(1200 / 1.5, 900) = 800 pixels, giving 2 x 800 / 4000 = 0.4.
    const double fitted = std::min(viewport.width() / aspect, double(viewport.height()));
    return std::clamp(2.0 * fitted / image.height(), 0.05, 1.0);
}

bool previewResizeNeedsRebuild(double f, double cacheFraction) {
    // Without a cached fraction f is compared with itself, so no rebuild is asked for. With 0.4
    // cached the margin is 0.06: 0.45 keeps the cache, 0.47 rebuilds it.
    const double ref = cacheFraction > 0.0 ? cacheFraction : f;
    return std::abs(f - ref) > 0.15 * ref;
}

QString pointPreviewMessage(int fromPoint) {
    return QStringLiteral("Flyby playing from point %1...").arg(std::max(0, fromPoint) + 1);
}
