// The window's side of the stereo exports for headsets (VR180, Apple spatial video) and of the
// start-up reminder that ffmpeg is missing. The commands themselves live in export/StereoExport.
#include "window/MainWindow.h"

#include "AppSettings.h"
#include "export/StereoExport.h"

#include <QSettings>

namespace {

const QString kWarnDismissedKey = QStringLiteral("ffmpeg/warnDismissed");

} // namespace

StereoExportHooks MainWindow::stereoExportHooks() {
    StereoExportHooks h;
    h.imageLoaded = [this] { return imageLoaded(); };
    h.status = [this](const QString& text) { busyStatus(text); };
    h.stopPlayback = [this](const QString& reason) { stopPlayback(reason); };
    h.hasFlybyScript = [this] { return !doc.flybyScript.trimmed().isEmpty(); };
    h.renderPair = [this] {
        QImage pair;
        busyRun([&] {
            pipeline.settings = readPassSettings();
            ViewResult result;
            if (pipeline.renderView(OutputView::SideBySide, RenderPipeline::Purpose::Export, result))
                pair = result.display;
        });
        return pair;
    };
    h.ffmpeg = [] { return appcfg::ffmpegResolved(); };
    h.exportStartPath = [this](const QString& fileName) { return exportStartPath(fileName); };
    h.rememberExportDir = [this](const QString& path) { rememberExportDir(path); };
    h.openPreferences = [this] { openPreferences(); };
    return h;
}

void MainWindow::exportVR180() {
    stereoexport::exportVr180(this, stereoExportHooks(), stereoPrompts);
}

void MainWindow::exportAppleSpatial() {
    stereoexport::exportAppleSpatial(this, stereoExportHooks(), stereoPrompts);
}

void MainWindow::warnIfNoFfmpeg() {
    if (appcfg::ffmpegAvailable()) return;
    if (QSettings().value(kWarnDismissedKey, false).toBool()) return;
    bool dontRemind = false;
    const bool openPrefs = stereoPrompts.ffmpegNotice(
        this, QStringLiteral("ffmpeg not found"), QStringLiteral("ffmpeg was not found on your PATH."),
        QStringLiteral("It is required for MP4 / video export. Point Lumivista at your ffmpeg executable in "
                       "Edit > Preferences. Everything else works without it.\n\nYou can turn this reminder "
                       "off or back on at any time under Edit > Preferences > Video export."),
        &dontRemind);
    if (dontRemind) QSettings().setValue(kWarnDismissedKey, true);
    if (openPrefs) openPreferences();
}
