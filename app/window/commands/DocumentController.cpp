// The document lifecycle of the main window: New, the save question, closing, the carry-over
// question with the rescaling of carried work, and opening an image as the new source.
#include "window/commands/DocumentController.h"

#include "depthedit/DepthEditorController.h"
#include "window/MainWindow.h"

#include "depthedit/DepthEditorWindow.h"
#include "flybyedit/FlybyEditor.h"
#include "flybyedit/ScriptEditor.h"

#include "ImageDecode.h"
#include "MemoryGuard.h"
#include "lv_dsp.h"
#include "lv_flight3d.h"
#include "lv_flyby_script.h"
#include "widgets/ProgressScope.h"
#include "window/PreviewView.h"
#include "window/SplashScreen.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QSettings>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

void letPaint() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

void DocumentController::setProjectPath(const QString& path) {
    w.doc.projectPath = path;
    refreshSaveProjectAction();
    if (w.menus.saveProjectAction) w.menus.saveProjectAction->setEnabled(w.imageLoaded());
    if (!path.isEmpty()) QSettings().setValue(QStringLiteral("lastProjectPath"), path);
    w.setWindowTitle(path.isEmpty()
                         ? QStringLiteral("Lumivista Studio")
                         : QFileInfo(path).completeBaseName() + QStringLiteral(" - Lumivista Studio"));
}

bool DocumentController::maybeSaveChanges() {
    if (!w.doc.documentDirty) return true;
    if (!w.imageLoaded()) return true; // nothing a project could hold
    const QString name = w.doc.projectPath.isEmpty() ? QStringLiteral("the current work")
                                                     : QFileInfo(w.doc.projectPath).fileName();
    const DocumentPrompts::SaveAnswer answer =
        w.prompts.askSave(&w, QStringLiteral("Save changes to %1?").arg(name),
                          QStringLiteral("Your changes will be lost if you don't save them."));
    if (answer == DocumentPrompts::Cancel) return false;
    if (answer == DocumentPrompts::Discard) return true;
    // Only a save that really happened lets the caller discard the work.
    if (w.doc.projectPath.isEmpty())
        saveProject();
    else
        doSaveProject(w.doc.projectPath);
    return !w.doc.documentDirty;
}

void DocumentController::newDocument() {
    if (!maybeSaveChanges()) return;

    for (QAction* play : {w.playWiggleAction, w.playFlybyAction})
        if (play && play->isChecked()) play->setChecked(false);
    if (w.animTimer) w.animTimer->stop();
    w.closeToolWindows();

    w.doc.sourceQImage = QImage();
    w.doc.sourceImage = lve::Image();
    w.pipeline.renderBase = lve::Image();
    w.doc.wcs = lve::Wcs();
    w.doc.sourceBytes.clear();
    w.doc.sourceBytesHaveWcs = false;

    w.doc.project = lvproj::Project();
    w.doc.sourceImageId = QStringLiteral("source");
    setProjectPath(QString());

    dropStarPair();
    w.doc.manualSolvePoints.clear();

    w.pipeline.stars.clear();
    w.pipeline.aiStarlessValid = false;

    w.doc.externalDepthMap = lve::Image();
    w.doc.depthMapName.clear();
    w.doc.depthMapPath.clear();

    w.pipeline.finalDepth = lve::Image();
    w.pipeline.finalDepthKey = 0;
    w.doc.depthActions.clear();
    w.doc.depthModelFromEditor = false;
    ++w.doc.depthActionsRevision;
    w.depthEditing().forgetSyncKey();
    w.refreshDepthModelStatus();
    w.pipeline.clearDepthStages();
    ++w.doc.imageGeneration;

    w.doc.flybyScript.clear();
    w.doc.flybyScriptSize = QSize(0, 0);
    w.doc.flight3DActive = false;
    w.pipeline.playback.reset();
    if (ScriptEditor* editor = w.scriptEditor()) editor->setScript(QString());

    w.doc.params = lve::LVParams();
    w.syncUiFromParams();
    if (QAction* anaglyph = w.outputAction(2)) anaglyph->setChecked(true);

    w.updateStatusIndicators();
    w.showWelcomePage();
    w.setImageGatedSectionsEnabled(false);
    w.updateStarControlsEnabled();
    w.updateCatalogControlsVisible();
    w.refreshDepthMapLabel();
    w.resetObjectField();
    w.updateFlybyScriptStatus();
    w.doc.documentDirty = false;
    w.busyStatus(QStringLiteral("New. Open an image to begin."));
}

int DocumentController::askCarrySession(int newW, int newH) {
    const int oldW = w.doc.sourceImage.width;
    const int oldH = w.doc.sourceImage.height;
    if (oldW <= 0 || oldH <= 0 || newW <= 0 || newH <= 0) return 1;
    if (oldW == newW && oldH == newH) return 1;
    const double sx = double(newW) / double(oldW);
    const double sy = double(newH) / double(oldH);
    if (std::fabs(sx - sy) > 0.01 * std::max(sx, sy)) return 1;

    const bool scripted = !w.doc.flybyScript.trimmed().isEmpty();
    const bool is3D = scripted && lve::isFlight3DScript(w.doc.flybyScript.toStdString());
    QStringList items;
    if (!w.doc.depthActions.empty())
        items << QStringLiteral("the Depth Modelling sculpt (%1 action%2), rescaled")
                     .arg(w.doc.depthActions.size())
                     .arg(w.doc.depthActions.size() == 1 ? QString() : QStringLiteral("s"));
    if (w.doc.externalDepthMap.usable()) items << QStringLiteral("the external depth map, resampled");
    if (scripted && !is3D) items << QStringLiteral("the flyby path, rescaled to the new pixel size");
    if (!w.doc.projectPath.isEmpty())
        items << QStringLiteral("the link to %1").arg(QFileInfo(w.doc.projectPath).fileName());
    if (items.isEmpty() && !is3D) return 1;

    QString informative;
    if (!items.isEmpty()) {
        informative = QStringLiteral("Carry over:\n");
        for (const QString& item : items) informative += QStringLiteral("    - ") + item + QLatin1Char('\n');
    }
    if (is3D)
        informative += (informative.isEmpty() ? QString() : QStringLiteral("\n")) +
                       QStringLiteral("The 3D flight is kept either way: its coordinates are world units, "
                                      "independent of image size.");
    informative = informative.trimmed();
    const QString text = QStringLiteral("The new images are %1 x %2 px, the same proportions as the current "
                                        "%3 x %4 px at %5x the scale.")
                             .arg(newW)
                             .arg(newH)
                             .arg(oldW)
                             .arg(oldH)
                             .arg(sy, 0, 'g', 3);
    const int answer = w.prompts.askCarry(&w, text, informative);
    return answer == 0 || answer == 1 ? answer : 2;
}

void DocumentController::dropStarPair() {
    w.doc.starPairLoaded = false;
    w.doc.starlessLayer = lve::Image();
    w.doc.starsLayer = lve::Image();
    w.doc.starlessBytes.clear();
    w.doc.starsBytes.clear();
    w.doc.pairLayersDirty = false;
    w.pipeline.layerStarsValid = false;
}

void DocumentController::rescaleSessionTo(int oldW, int oldH, int newW, int newH) {
    if (oldW <= 0 || oldH <= 0 || newW <= 0 || newH <= 0) return;
    const double sx = double(newW) / double(oldW);
    const double sy = double(newH) / double(oldH);
    if (w.doc.params.flybyFrameW > 0)
        w.doc.params.flybyFrameW = std::max(16, std::min(newW, int(w.doc.params.flybyFrameW * sx + 0.5)));
    if (w.doc.params.flybyFrameH > 0)
        w.doc.params.flybyFrameH = std::max(16, std::min(newH, int(w.doc.params.flybyFrameH * sy + 0.5)));
    if (w.doc.externalDepthMap.usable() &&
        (w.doc.externalDepthMap.width != newW || w.doc.externalDepthMap.height != newH)) {
        lve::Image resampled;
        lve::areaResample(w.doc.externalDepthMap, newW, newH, resampled);
        w.doc.externalDepthMap = std::move(resampled);
    }
    for (ManualRefPoint& point : w.doc.manualSolvePoints) {
        point.x *= sx;
        point.y *= sy;
    }
    for (lve::DepthAction& action : w.doc.depthActions) scaleActionTo(action, newW, newH, sy);
    if (!w.doc.depthActions.empty()) ++w.doc.depthActionsRevision;
    w.depthEditing().forgetSyncKey();
    w.refreshDepthModelStatus();
}

void DocumentController::maybeRescaleFlybyForSize(int newW, int newH, const std::function<void()>& before,
                                                  const std::function<void()>& after, bool silent) {
    if (w.doc.flybyScript.trimmed().isEmpty() || lve::isFlight3DScript(w.doc.flybyScript.toStdString()))
        return;
    const QSize old = w.doc.flybyScriptSize;
    if (old.width() > 0 && old.height() > 0 && old != QSize(newW, newH)) {
        bool rescale = true;
        if (!silent) {
            if (before) before();
            rescale = w.prompts.askYesNo(
                &w, QStringLiteral("Lumivista - Flyby"),
                QStringLiteral("The image is now %1 x %2 px, but the flyby path was built for a %3 x %4 px "
                               "image.\n\nRescale the path (and script) to the new image size?")
                    .arg(newW)
                    .arg(newH)
                    .arg(old.width())
                    .arg(old.height()));
            if (after) after();
        }
        if (rescale) {
            w.doc.flybyScript = QString::fromStdString(lve::scaleFlybyScriptCoords(
                w.doc.flybyScript.toStdString(), double(newW) / old.width(), double(newH) / old.height()));
            w.doc.documentDirty = true; // the rewritten script is unsaved work
            if (FlybyEditor* flyby = w.flybyEditor(); flyby && flyby->isVisible())
                flyby->setScriptText(w.doc.flybyScript, true);
            if (ScriptEditor* script = w.scriptEditor()) script->setScript(w.doc.flybyScript);
            w.updateFlybyScriptStatus();
        }
    }
    w.doc.flybyScriptSize = QSize(newW, newH);
}

void DocumentController::openImage() {
    if (!maybeSaveChanges()) return;
    const QString start = QSettings().value(QStringLiteral("lastImagePath")).toString();
    const QString filter = QStringLiteral("Images (") + imageExtPattern(true) +
                           QStringLiteral(");;XISF (*.xisf);;All files (*)");
    const QString path = w.prompts.openFileName(&w, QStringLiteral("Open Image"), start, filter);
    if (path.isEmpty()) return;
    QSettings().setValue(QStringLiteral("lastImagePath"), path);
    loadImageFromPath(path);
}

void DocumentController::loadImageFromPath(const QString& path) {
    // Running out of memory anywhere in here ends the command with a message, never the program: the
    // new image is decoded aside and swapped in only once it is whole.
    QString outOfMemory;
    if (!runCatchingOutOfMemory([&] { loadImageNow(path); }, QStringLiteral("open this image"), &outOfMemory))
        w.prompts.warn(&w, QStringLiteral("Open Image"), outOfMemory);
}

void DocumentController::loadImageNow(const QString& path) {
    ProgressScope scope(&w, QStringLiteral("Opening image"));
    const auto hideDialog = [&] {
        if (scope.dialog()) scope.dialog()->hide();
        letPaint();
    };
    const auto showDialog = [&] {
        if (scope.dialog()) scope.dialog()->show();
        letPaint();
    };
    scope.step(5, QStringLiteral("Loading image..."));

    QImage display;
    lve::Image image;
    lve::Wcs newWcs;
    QByteArray bytes;
    QString error;
    if (!decodeImageFile(path, display, image, newWcs, &bytes, &error)) {
        hideDialog();
        w.prompts.warn(&w, QStringLiteral("Open Image"), error);
        return;
    }
    scope.step(30, QStringLiteral("Preparing image..."));
    w.stopPlayback(QStringLiteral("opening an image"));

    const int oldW = w.doc.sourceImage.width;
    const int oldH = w.doc.sourceImage.height;
    hideDialog();
    // Recovered work whose image was missing: this is the image it waits for, so it carries over and
    // stays unsaved work.
    const bool recoveredWithoutImage = !w.imageLoaded() && !w.doc.recoveredSavePath.isEmpty();
    const int answer = askCarrySession(image.width, image.height);
    showDialog();
    if (answer == 2) return;
    const bool carry = answer == 0 || recoveredWithoutImage;

    maybeRescaleFlybyForSize(image.width, image.height, hideDialog, showDialog, carry);

    const int newW = image.width;
    const int newH = image.height;
    w.doc.sourceQImage = std::move(display);
    w.doc.sourceImage = std::move(image);
    w.doc.wcs = newWcs;
    w.doc.sourceBytes = std::move(bytes);
    w.doc.sourceBytesHaveWcs = w.doc.wcs.valid;
    w.updateCatalogControlsVisible();
    w.doc.sourceImageId = QStringLiteral("source");
    if (!carry) {
        w.doc.project = lvproj::Project();
        setProjectPath(QString());
    }

    dropStarPair();
    ++w.doc.imageGeneration;
    w.pipeline.aiStarlessValid = false;
    w.pipeline.stars.clear();

    if (carry) {
        rescaleSessionTo(oldW, oldH, newW, newH);
    } else {
        w.doc.params.flybyFrameW = 0;
        w.doc.params.flybyFrameH = 0;
        w.doc.manualSolvePoints.clear();
        w.doc.depthActions.clear();
        w.doc.depthModelFromEditor = false;
    }
    ++w.doc.depthActionsRevision;
    w.depthEditing().forgetSyncKey();
    if (w.depthEditor()) {
        w.depthEditor()->hide();
        w.depthEditor()->forgetDocument();
    }
    w.refreshDepthModelStatus();

    addRecentFile(path);

    w.renderWithProgress(scope, 40);

    QString status = QStringLiteral("%1  -  %2 x %3")
                         .arg(QFileInfo(path).fileName())
                         .arg(w.doc.sourceQImage.width())
                         .arg(w.doc.sourceQImage.height());
    if (w.doc.wcs.valid)
        status += QStringLiteral("  -  WCS: %1 arcsec/px").arg(w.doc.wcs.arcsecPerPixel, 0, 'f', 3);
    w.busyStatus(status);

    w.doc.documentDirty = carry;
    w.doc.sourcePath = path;
    w.doc.starlessPath.clear();
    w.doc.starsPath.clear();
    if (recoveredWithoutImage) {
        // Its autosave is kept and now records the image too.
        startAutosaveTimer();
        autosaveNow(nullptr);
    } else {
        resetAutosave();
    }

    w.setImageGatedSectionsEnabled(true);
    w.updateStarControlsEnabled();
    w.updateCatalogControlsVisible();
    w.refreshFlybyFrameBoxes();
    w.resetObjectField();
    w.updateStatusIndicators();
    w.refreshSaveViewLabel();
    if (w.previewStack && w.previewView) w.previewStack->setCurrentWidget(w.previewView);
    if (w.welcomePage) w.welcomePage->stopAnimating();
}
