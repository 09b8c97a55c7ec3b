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
#include "MemoryReuse.h"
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

void DocumentController::setProjectPath(const QString& path) {
    w.document().projectPath = path;
    refreshSaveProjectAction();
    w.menuCommands().enableSaveProject(w.imageLoaded());
    if (!path.isEmpty()) QSettings().setValue(QStringLiteral("lastProjectPath"), path);
    w.setWindowTitle(path.isEmpty()
                         ? QStringLiteral("Lumivista Studio")
                         : QFileInfo(path).completeBaseName() + QStringLiteral(" - Lumivista Studio"));
}

bool DocumentController::maybeSaveChanges() {
    if (!w.document().documentDirty) return true;
    if (!w.imageLoaded()) return true; // nothing a project could hold
    const QString name = w.document().projectPath.isEmpty() ? QStringLiteral("the current work")
                                                            : QFileInfo(w.document().projectPath).fileName();
    const DocumentPrompts::SaveAnswer answer =
        w.documentPrompts().askSave(&w, QStringLiteral("Save changes to %1?").arg(name),
                                    QStringLiteral("Your changes will be lost if you don't save them."));
    if (answer == DocumentPrompts::Cancel) return false;
    if (answer == DocumentPrompts::Discard) return true;
    // Only a save that really happened lets the caller discard the work.
    if (w.document().projectPath.isEmpty())
        saveProject();
    else
        doSaveProject(w.document().projectPath);
    return !w.document().documentDirty;
}

void DocumentController::newDocument() {
    if (!maybeSaveChanges()) return;

    for (QAction* play : {w.menuCommands().playWiggleAction, w.menuCommands().playFlybyAction})
        if (play && play->isChecked()) play->setChecked(false);
    if (w.animationTimer()) w.animationTimer()->stop();
    w.closeToolWindows();

    w.document().sourceQImage = QImage();
    w.document().sourceImage = lve::Image();
    w.document().wcs = lve::Wcs();
    w.document().sourceBytes.clear();
    w.document().sourceBytesHaveWcs = false;

    w.document().project = lvproj::Project();
    w.document().sourceImageId = QStringLiteral("source");
    setProjectPath(QString());

    dropStarPair();
    w.document().manualSolvePoints.clear();

    w.document().externalDepthMap = lve::Image();
    w.document().depthMapName.clear();
    w.document().depthMapPath.clear();

    w.document().depthActions.clear();
    w.document().depthModelFromEditor = false;
    ++w.document().depthActionsRevision;
    w.depthEditing().forgetSyncKey();
    w.refreshDepthModelStatus();
    w.renderPipeline().documentClosed();
    ++w.document().imageGeneration;

    w.document().flybyScript.clear();
    w.document().flybyScriptSize = QSize(0, 0);
    w.document().flight3DActive = false;
    if (ScriptEditor* editor = w.scriptEditor()) editor->setScript(QString());

    w.document().params = lve::LVParams();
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
    w.document().documentDirty = false;
    w.busyStatus(QStringLiteral("New. Open an image to begin."));
}

int DocumentController::askCarrySession(int newW, int newH) {
    const int oldW = w.document().sourceImage.width;
    const int oldH = w.document().sourceImage.height;
    if (oldW <= 0 || oldH <= 0 || newW <= 0 || newH <= 0) return 1;
    if (oldW == newW && oldH == newH) return 1;
    const double sx = double(newW) / double(oldW);
    const double sy = double(newH) / double(oldH);
    if (std::fabs(sx - sy) > 0.01 * std::max(sx, sy)) return 1;

    const bool scripted = !w.document().flybyScript.trimmed().isEmpty();
    const bool is3D = scripted && lve::isFlight3DScript(w.document().flybyScript.toStdString());
    QStringList items;
    if (!w.document().depthActions.empty())
        items << QStringLiteral("the Depth Modelling sculpt (%1 action%2), rescaled")
                     .arg(w.document().depthActions.size())
                     .arg(w.document().depthActions.size() == 1 ? QString() : QStringLiteral("s"));
    if (w.document().externalDepthMap.usable()) items << QStringLiteral("the external depth map, resampled");
    if (scripted && !is3D) items << QStringLiteral("the flyby path, rescaled to the new pixel size");
    if (!w.document().projectPath.isEmpty())
        items << QStringLiteral("the link to %1").arg(QFileInfo(w.document().projectPath).fileName());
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
    const int answer = w.documentPrompts().askCarry(&w, text, informative);
    return answer == 0 || answer == 1 ? answer : 2;
}

void DocumentController::dropStarPair() {
    w.document().starPairLoaded = false;
    w.document().starlessLayer = lve::Image();
    w.document().starsLayer = lve::Image();
    w.document().starlessBytes.clear();
    w.document().starsBytes.clear();
    w.document().pairLayersDirty = false;
    w.renderPipeline().starPairDropped();
}

void DocumentController::rescaleSessionTo(int oldW, int oldH, int newW, int newH) {
    if (oldW <= 0 || oldH <= 0 || newW <= 0 || newH <= 0) return;
    const double sx = double(newW) / double(oldW);
    const double sy = double(newH) / double(oldH);
    if (w.document().params.flybyFrameW > 0)
        w.document().params.flybyFrameW =
            std::max(16, std::min(newW, int(w.document().params.flybyFrameW * sx + 0.5)));
    if (w.document().params.flybyFrameH > 0)
        w.document().params.flybyFrameH =
            std::max(16, std::min(newH, int(w.document().params.flybyFrameH * sy + 0.5)));
    if (w.document().externalDepthMap.usable() &&
        (w.document().externalDepthMap.width != newW || w.document().externalDepthMap.height != newH)) {
        lve::Image resampled;
        lve::areaResample(w.document().externalDepthMap, newW, newH, resampled);
        w.document().externalDepthMap = std::move(resampled);
    }
    for (ManualRefPoint& point : w.document().manualSolvePoints) {
        point.x *= sx;
        point.y *= sy;
    }
    for (lve::DepthAction& action : w.document().depthActions) scaleActionTo(action, newW, newH, sy);
    if (!w.document().depthActions.empty()) ++w.document().depthActionsRevision;
    w.depthEditing().forgetSyncKey();
    w.refreshDepthModelStatus();
}

void DocumentController::maybeRescaleFlybyForSize(int newW, int newH, const std::function<void()>& before,
                                                  const std::function<void()>& after, bool silent) {
    if (w.document().flybyScript.trimmed().isEmpty() ||
        lve::isFlight3DScript(w.document().flybyScript.toStdString()))
        return;
    const QSize old = w.document().flybyScriptSize;
    if (old.width() > 0 && old.height() > 0 && old != QSize(newW, newH)) {
        bool rescale = true;
        if (!silent) {
            if (before) before();
            rescale = w.documentPrompts().askYesNo(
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
            w.document().flybyScript = QString::fromStdString(
                lve::scaleFlybyScriptCoords(w.document().flybyScript.toStdString(),
                                            double(newW) / old.width(), double(newH) / old.height()));
            w.document().documentDirty = true; // the rewritten script is unsaved work
            if (FlybyEditor* flyby = w.flybyEditor(); flyby && flyby->isVisible())
                flyby->setScriptText(w.document().flybyScript, true);
            if (ScriptEditor* script = w.scriptEditor()) script->setScript(w.document().flybyScript);
            w.updateFlybyScriptStatus();
        }
    }
    w.document().flybyScriptSize = QSize(newW, newH);
}

void DocumentController::openImage() {
    if (!maybeSaveChanges()) return;
    const QString start = QSettings().value(QStringLiteral("lastImagePath")).toString();
    const QString filter = QStringLiteral("Images (") + imageExtPattern(true) +
                           QStringLiteral(");;XISF (*.xisf);;All files (*)");
    const QString path = w.documentPrompts().openFileName(&w, QStringLiteral("Open Image"), start, filter);
    if (path.isEmpty()) return;
    QSettings().setValue(QStringLiteral("lastImagePath"), path);
    loadImageFromPath(path);
}

void DocumentController::loadImageFromPath(const QString& path) {
    // Running out of memory anywhere in here ends the command with a message, never the program: the
    // new image is decoded aside and swapped in only once it is whole.
    QString outOfMemory;
    if (!runCatchingOutOfMemory([&] { loadImageNow(path); }, QStringLiteral("open this image"), &outOfMemory))
        w.documentPrompts().warn(&w, QStringLiteral("Open Image"), outOfMemory);
}

void DocumentController::loadImageNow(const QString& path) {
    ProgressScope scope(&w, QStringLiteral("Opening image"));
    const auto hideDialog = [&] { scope.hide(); };
    const auto showDialog = [&] { scope.showAgain(); };
    scope.step(5, QStringLiteral("Loading image..."));

    QImage display;
    lve::Image image;
    lve::Wcs newWcs;
    QByteArray bytes;
    QString error;
    if (!decodeImageFile(path, display, image, newWcs, &bytes, &error)) {
        hideDialog();
        w.documentPrompts().warn(&w, QStringLiteral("Open Image"), error);
        return;
    }
    scope.step(30, QStringLiteral("Preparing image..."));
    w.stopPlayback(QStringLiteral("opening an image"));

    const int oldW = w.document().sourceImage.width;
    const int oldH = w.document().sourceImage.height;
    hideDialog();
    // Recovered work whose image was missing: this is the image it waits for, so it carries over and
    // stays unsaved work.
    const bool recoveredWithoutImage = !w.imageLoaded() && !w.document().recoveredSavePath.isEmpty();
    const int answer = askCarrySession(image.width, image.height);
    showDialog();
    if (answer == 2) return;
    const bool carry = answer == 0 || recoveredWithoutImage;

    maybeRescaleFlybyForSize(image.width, image.height, hideDialog, showDialog, carry);

    const int newW = image.width;
    const int newH = image.height;
    w.document().sourceQImage = std::move(display);
    w.document().sourceImage = std::move(image);
    w.document().wcs = newWcs;
    w.document().sourceBytes = std::move(bytes);
    w.document().sourceBytesHaveWcs = w.document().wcs.valid;
    w.updateCatalogControlsVisible();
    w.document().sourceImageId = QStringLiteral("source");
    if (!carry) {
        w.document().project = lvproj::Project();
        setProjectPath(QString());
    }

    dropStarPair();
    ++w.document().imageGeneration;
    w.renderPipeline().releaseImagePlanes();
    w.renderPipeline().sourceChanged();

    if (carry) {
        rescaleSessionTo(oldW, oldH, newW, newH);
    } else {
        w.document().params.flybyFrameW = 0;
        w.document().params.flybyFrameH = 0;
        w.document().manualSolvePoints.clear();
        w.document().depthActions.clear();
        w.document().depthModelFromEditor = false;
    }
    ++w.document().depthActionsRevision;
    w.depthEditing().forgetSyncKey();
    if (w.depthEditor()) {
        w.depthEditor()->hide();
        w.depthEditor()->forgetDocument();
    }
    w.refreshDepthModelStatus();

    addRecentFile(path);

    w.renderWithProgress(scope, 40);
    // The heap keeps freed planes for the next ones of their size; a smaller image's planes leave
    // most of them unused, so they go back to the system.
    if (qint64(newW) * newH < qint64(oldW) * oldH) returnAllFreedMemory();

    QString status = QStringLiteral("%1  -  %2 x %3")
                         .arg(QFileInfo(path).fileName())
                         .arg(w.document().sourceQImage.width())
                         .arg(w.document().sourceQImage.height());
    if (w.document().wcs.valid)
        status += QStringLiteral("  -  WCS: %1 arcsec/px").arg(w.document().wcs.arcsecPerPixel, 0, 'f', 3);
    w.busyStatus(status);

    w.document().documentDirty = carry;
    w.document().sourcePath = path;
    w.document().starlessPath.clear();
    w.document().starsPath.clear();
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
    if (w.previewPages() && w.preview()) w.previewPages()->setCurrentWidget(w.preview());
    if (w.welcome()) w.welcome()->stopAnimating();
}
