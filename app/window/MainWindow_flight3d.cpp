// The window's side of 3-D flights: forwarders to the pipeline's flight stage, the OpenGL renderer
// it owns (created on first use, never retried after a failure), live frames on the graphics card,
// and the Edit menu's flight commands.
#include "window/MainWindow.h"

#include "AppSettings.h"
#include "documents/FlybyScriptFile.h"
#include "flybyedit/ScriptEditor.h"
#include "pipeline/Flight3D.h"
#include "render/Gl3DRenderer.h"
#include "selftest/Preview3DChecks.h"
#include "window/PlaybackController.h"

#include "lv_flight3d.h"

#include <QAction>
#include <QSettings>
#include <QStatusBar>

namespace {

// Joins the document's flight script, the scene the pipeline builds from it and the copy of that
// scene on the graphics card. Two keys in the flight stage tie scene and copy together:
// gpuLiveReady uploads whenever uploadedKey differs from builtKey, and renderGpu3DFrame draws only
// once they agree. Loading a path tests the text before the document is touched, then starts
// playback through the flyby action. Leaving ends the flight, while clearing also empties a flight
// script.
const QString kLastScriptKey = QStringLiteral("lastScriptPath");
const QString kFlightTitle = QStringLiteral("3D flight");

} // namespace

QString MainWindow::scene3DKey() const {
    return pipeline.scene3DKey();
}

// Returned by reference, so it follows later changes of the stage's key; take a copy to compare
// across a rebuild.
const QString& MainWindow::builtScene3DKey() const {
    return pipeline.playback.flight3D.builtKey;
}

void MainWindow::ensureScene3D() {
    pipeline.ensureScene3D();
}

void MainWindow::render3DInto(int i, int w, int h, lve::Image& out, int threads) const {
    pipeline.render3DInto(i, w, h, out, threads);
}

void MainWindow::render3DEyeInto(int i, int w, int h, double eye, lve::Image& out, int threads) const {
    pipeline.render3DEyeInto(i, w, h, eye, out, threads);
}

// The pointer is borrowed, as the window keeps ownership through gpuRenderer. Null means no
// renderer, and callers must test for it.
Gl3DRenderer* MainWindow::gl3dRenderer() {
    if (gpuRenderer) return gpuRenderer.get();
    if (gpuRendererFailed) return nullptr;
    auto renderer = std::make_shared<Gl3DRenderer>();
    QString error;
    // initGl3DRenderer, when set, takes the place of the renderer's own init; either way the error
    // text feeds the status message below.
    const bool ok = initGl3DRenderer ? initGl3DRenderer(*renderer, &error) : renderer->init(&error);
    if (ok) {
        gpuRenderer = std::move(renderer);
        return gpuRenderer.get();
    }
    // Said once: from now on every flight frame is rendered on the processor.
    gpuRendererFailed = true;
    statusBar()->showMessage(
        QStringLiteral("GPU preview unavailable (%1) - 3D flights use the pre-rendered path.").arg(error),
        8000);
    return nullptr;
}

// The setting, the active flight and the scene are tested first, so a renderer is created only
// when there is something to draw with it.
bool MainWindow::gpuLiveReady() {
    if (!appcfg::gpuPreview() || !doc.flight3DActive) return false;
    Flight3DStage& f = pipeline.playback.flight3D;
    if (!f.hasScene()) return false;
    Gl3DRenderer* renderer = gl3dRenderer();
    if (!renderer) return false;
    // Equal keys alone are not enough: two empty keys also match, and a renderer holding no cloud
    // instances has nothing to draw.
    if (f.uploadedKey == f.builtKey && !f.builtKey.isEmpty() && renderer->cloudInstances() != 0) return true;
    if (!renderer->uploadScene(f.scene)) return false;
    // Recorded only after a successful upload, so a failed one leaves the keys different and the
    // next call tries again.
    f.uploadedKey = f.builtKey;
    return true;
}

// Gives a null image when the frame can't be drawn live. With 300 cameras, i may run from 0 to
// 299.
QImage MainWindow::renderGpu3DFrame(int i, int w, int h) {
    const Flight3DStage& f = pipeline.playback.flight3D;
    if (!pipeline.playback.frames.gpuLive() || !gpuRenderer || i < 0 || size_t(i) >= f.cameras.size())
        return {};
    // A scene rebuilt since the last upload goes to the card first; if that fails, no frame is
    // returned rather than one of the old scene.
    if (f.uploadedKey != f.builtKey && !gpuLiveReady()) return {};
    QImage image;
    if (!gpuRenderer->renderToImage(f.cameras[size_t(i)], flightRenderParams(f.flight, w, h, false), image,
                                    &doc.params))
        return {};
    return image;
}

void MainWindow::loadFlight3DPath() {
    if (!imageLoaded()) {
        prompts.inform(this, kFlightTitle, QStringLiteral("Load an image first."));
        return;
    }
    const QString start = appcfg::dialogStartPath(kLastScriptKey, QString(), appcfg::Preferred::Document);
    const QString path = prompts.openFileName(this, QStringLiteral("Load 3D flight path"), start,
                                              QStringLiteral("3D flight path (*.lvsc);;All files (*)"));
    if (path.isEmpty()) return;
    // Stored before the file is read, so the next dialog can start from this path even if the file
    // is refused below.
    QSettings().setValue(kLastScriptKey, path);

    QString text;
    if (!readFlybyScriptFile(path, text)) {
        prompts.warn(this, kFlightTitle, QStringLiteral("Could not read that file."));
        return;
    }
    const std::string utf8 = text.toStdString();
    if (!lve::isFlight3DScript(utf8)) {
        prompts.warn(this, kFlightTitle,
                     QStringLiteral("That script is not a 3D flight path - its path_start line has no "
                                    "mode=3d.\n\nOrdinary flyby paths load from the Flyby editor."));
        return;
    }
    // A trial parse whose result is dropped: a script with errors is reported here, while the
    // document still holds its old one.
    lve::Script3D check;
    std::string error;
    if (!lve::parseScript3D(utf8, check, &error)) {
        prompts.warn(
            this, kFlightTitle,
            QStringLiteral("This path could not be compiled.\n\n%1").arg(QString::fromStdString(error)));
        return;
    }

    // The flight replaces the document's script: closing without saving must ask.
    if (text != doc.flybyScript) doc.documentDirty = true;
    doc.flybyScript = text;
    pipeline.playback.pointPreviewActive = false;

    if (playWiggleAction && playWiggleAction->isChecked()) playWiggleAction->setChecked(false);
    // Checking an action that is already checked emits no toggled signal, so its handler would not
    // run. The caches are rebuilt and playback started here instead.
    if (playFlybyAction && playFlybyAction->isChecked()) {
        bool ok = true;
        busyRun([&] {
            rebuildWiggleCache();
            rebuildFlybyPath();
            ok = buildFrameCache(true);
        });
        if (ok && doc.flight3DActive)
            playbackController->startPrepared(PlaybackController::Mode::Flyby);
        else
            leaveFlight3DMode();
        return;
    }
    // Its handler compiles the flight and starts playback.
    if (playFlybyAction) playFlybyAction->setChecked(true);
}

void MainWindow::leaveFlight3DMode() {
    if (!doc.flight3DActive) return;
    pipeline.leaveFlight3D();
    if (playFlybyAction && playFlybyAction->isChecked()) playFlybyAction->setChecked(false);
}

void MainWindow::clearFlight3DPath() {
    // Worked out apart from flight3DActive, because the document can hold a flight script while no
    // flight is running.
    const bool flightScript =
        !doc.flybyScript.trimmed().isEmpty() && lve::isFlight3DScript(doc.flybyScript.toStdString());
    if (!doc.flight3DActive && !flightScript) return;
    leaveFlight3DMode();
    if (flightScript) {
        // Leaving the flight text in place made the next compile a flight again: the ordinary
        // flyby comes back only when the document no longer holds one.
        doc.flybyScript.clear();
        doc.documentDirty = true;
        pipeline.playback.pointPreviewActive = false;
        if (ScriptEditor* editor = scriptEditor()) {
            // The flag is up only while setScript runs, marking that text change as the program's
            // own.
            pipeline.playback.suppressFlybyApply = true;
            editor->setScript(doc.flybyScript);
            pipeline.playback.suppressFlybyApply = false;
        }
    }
    updateFlybyScriptStatus();
}

int MainWindow::selftestGl3D(const QString& path, QString* report) {
    return checkGl3D(*this, path, report);
}

int MainWindow::selftestStruct3D(const QString& path, QString* report) {
    return checkStruct3D(*this, path, report);
}

int MainWindow::selftestPost3D(const QString& path, QString* report) {
    return checkPost3D(*this, path, report);
}

int MainWindow::selftestGpuLive(const QString& path, QString* report) {
    return checkGpuLive(*this, path, report);
}
