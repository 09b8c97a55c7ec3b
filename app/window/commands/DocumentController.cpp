// The document lifecycle of the main window: New, the save question, closing, the carry-over
// question with the rescaling of carried work, and opening an image as the new source.
#include "window/commands/DocumentController.h"

#include "depthedit/DepthEditorController.h"
#include "depthedit/DepthEditorWindow.h"
#include "flybyedit/FlybyEditor.h"
#include "flybyedit/FlybyEditorsController.h"
#include "flybyedit/ScriptEditor.h"
#include "pipeline/RenderPipeline.h"
#include "window/PlaybackFlightController.h"
#include "window/commands/MenuBar.h"

#include "ImageDecode.h"
#include "MemoryGuard.h"
#include "MemoryReuse.h"
#include "lv_dsp.h"
#include "lv_flight3d.h"
#include "lv_flyby_script.h"
#include "widgets/ProgressScope.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cmath>

void DocumentController::setProjectPath(const QString& path) {
    doc.projectPath = path;
    refreshSaveProjectAction();
    menus.enableSaveProject(doc.imageLoaded());
    if (!path.isEmpty()) QSettings().setValue(QStringLiteral("lastProjectPath"), path);
    host->window()->setWindowTitle(path.isEmpty() ? QStringLiteral("Lumivista Studio")
                                                  : QFileInfo(path).completeBaseName() +
                                                        QStringLiteral(" - Lumivista Studio"));
}

bool DocumentController::maybeSaveChanges() {
    if (!doc.documentDirty) return true;
    if (!doc.imageLoaded()) return true; // nothing a project could hold
    const QString name = doc.projectPath.isEmpty() ? QStringLiteral("the current work")
                                                   : QFileInfo(doc.projectPath).fileName();
    const DocumentPrompts::SaveAnswer answer =
        prompts.askSave(host->window(), QStringLiteral("Save changes to %1?").arg(name),
                        QStringLiteral("Your changes will be lost if you don't save them."));
    if (answer == DocumentPrompts::Cancel) return false;
    if (answer == DocumentPrompts::Discard) return true;
    // Only a save that really happened lets the caller discard the work.
    if (doc.projectPath.isEmpty())
        saveProject();
    else
        doSaveProject(doc.projectPath);
    return !doc.documentDirty;
}

void DocumentController::newDocument() {
    if (!maybeSaveChanges()) return;

    host->endPlay();
    host->closeToolWindows();

    doc.sourceQImage = QImage();
    doc.sourceDisplayReleasedOf = nullptr;
    doc.sourceImage = lve::Image();
    doc.wcs = lve::Wcs();
    doc.sourceBytes.clear();
    doc.sourceBytesHaveWcs = false;

    doc.project = lvproj::Project();
    doc.sourceImageId = QStringLiteral("source");
    setProjectPath(QString());

    dropStarPair();
    doc.manualSolvePoints.clear();

    doc.externalDepthMap = lve::Image();
    doc.depthMapName.clear();
    doc.depthMapPath.clear();

    doc.depthActions.clear();
    doc.depthModelFromEditor = false;
    ++doc.depthActionsRevision;
    host->depthEditing().forgetSyncKey();
    host->refreshDepthModelStatus();
    pipeline.documentClosed();
    ++doc.imageGeneration;

    doc.flybyScript.clear();
    doc.flybyScriptSize = QSize(0, 0);
    doc.flight3DActive = false;
    if (ScriptEditor* editor = host->flybyEditing().scriptEditor()) editor->setScript(QString());

    doc.params = lve::LVParams();
    host->syncUiFromParams();
    host->selectOutputView(2, false);

    host->updateStatusIndicators();
    host->showWelcomePage();
    host->setImageGatedSectionsEnabled(false);
    host->updateStarControlsEnabled();
    host->updateCatalogControlsVisible();
    host->refreshDepthMapLabel();
    host->resetObjectField();
    host->playbackFlights().updateFlybyScriptStatus();
    doc.documentDirty = false;
    host->busyStatus(QStringLiteral("New. Open an image to begin."));
}

int DocumentController::askCarrySession(int newW, int newH, const std::function<void()>& before,
                                        const std::function<void()>& after) {
    const int oldW = doc.sourceImage.width;
    const int oldH = doc.sourceImage.height;
    if (oldW <= 0 || oldH <= 0 || newW <= 0 || newH <= 0) return 1;
    if (oldW == newW && oldH == newH) return 1;
    const double sx = double(newW) / double(oldW);
    const double sy = double(newH) / double(oldH);
    if (std::fabs(sx - sy) > 0.01 * std::max(sx, sy)) return 1;

    const bool scripted = !doc.flybyScript.trimmed().isEmpty();
    const bool is3D = scripted && lve::isFlight3DScript(doc.flybyScript.toStdString());
    QStringList items;
    if (!doc.depthActions.empty())
        items << QStringLiteral("the Depth Modelling sculpt (%1 action%2), rescaled")
                     .arg(doc.depthActions.size())
                     .arg(doc.depthActions.size() == 1 ? QString() : QStringLiteral("s"));
    if (doc.externalDepthMap.usable()) items << QStringLiteral("the external depth map, resampled");
    if (scripted && !is3D) items << QStringLiteral("the flyby path, rescaled to the new pixel size");
    if (!doc.projectPath.isEmpty())
        items << QStringLiteral("the link to %1").arg(QFileInfo(doc.projectPath).fileName());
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
    if (before) before();
    const int answer = prompts.askCarry(host->window(), text, informative);
    if (after) after();
    return answer == 0 || answer == 1 ? answer : 2;
}

void DocumentController::dropStarPair() {
    doc.starPairLoaded = false;
    doc.starlessLayer = lve::Image();
    doc.starsLayer = lve::Image();
    doc.starlessBytes.clear();
    doc.starsBytes.clear();
    doc.pairLayersDirty = false;
    pipeline.starPairDropped();
}

void DocumentController::rescaleSessionTo(int oldW, int oldH, int newW, int newH) {
    if (oldW <= 0 || oldH <= 0 || newW <= 0 || newH <= 0) return;
    const double sx = double(newW) / double(oldW);
    const double sy = double(newH) / double(oldH);
    if (doc.params.flybyFrameW > 0)
        doc.params.flybyFrameW = std::max(16, std::min(newW, int(doc.params.flybyFrameW * sx + 0.5)));
    if (doc.params.flybyFrameH > 0)
        doc.params.flybyFrameH = std::max(16, std::min(newH, int(doc.params.flybyFrameH * sy + 0.5)));
    if (doc.externalDepthMap.usable() &&
        (doc.externalDepthMap.width != newW || doc.externalDepthMap.height != newH)) {
        lve::Image resampled;
        lve::areaResample(doc.externalDepthMap, newW, newH, resampled);
        doc.externalDepthMap = std::move(resampled);
    }
    for (ManualRefPoint& point : doc.manualSolvePoints) {
        point.x *= sx;
        point.y *= sy;
    }
    for (lve::DepthAction& action : doc.depthActions) scaleActionTo(action, newW, newH, sy);
    if (!doc.depthActions.empty()) ++doc.depthActionsRevision;
    host->depthEditing().forgetSyncKey();
    host->refreshDepthModelStatus();
}

void DocumentController::maybeRescaleFlybyForSize(int newW, int newH, const std::function<void()>& before,
                                                  const std::function<void()>& after, bool silent) {
    if (doc.flybyScript.trimmed().isEmpty() || lve::isFlight3DScript(doc.flybyScript.toStdString())) return;
    const QSize old = doc.flybyScriptSize;
    if (old.width() > 0 && old.height() > 0 && old != QSize(newW, newH)) {
        bool rescale = true;
        if (!silent) {
            if (before) before();
            rescale = prompts.askYesNo(
                host->window(), QStringLiteral("Lumivista - Flyby"),
                QStringLiteral("The image is now %1 x %2 px, but the flyby path was built for a %3 x %4 px "
                               "image.\n\nRescale the path (and script) to the new image size?")
                    .arg(newW)
                    .arg(newH)
                    .arg(old.width())
                    .arg(old.height()));
            if (after) after();
        }
        if (rescale) {
            doc.flybyScript = QString::fromStdString(lve::scaleFlybyScriptCoords(
                doc.flybyScript.toStdString(), double(newW) / old.width(), double(newH) / old.height()));
            doc.documentDirty = true; // the rewritten script is unsaved work
            if (FlybyEditor* flyby = host->flybyEditing().flybyEditor(); flyby && flyby->isVisible())
                flyby->setScriptText(doc.flybyScript, true);
            if (ScriptEditor* script = host->flybyEditing().scriptEditor())
                script->setScript(doc.flybyScript);
            host->playbackFlights().updateFlybyScriptStatus();
        }
    }
    doc.flybyScriptSize = QSize(newW, newH);
}

void DocumentController::openImage() {
    if (!maybeSaveChanges()) return;
    const QString start = QSettings().value(QStringLiteral("lastImagePath")).toString();
    const QString filter = QStringLiteral("Images (") + imageExtPattern(true) +
                           QStringLiteral(");;XISF (*.xisf);;All files (*)");
    const QString path = prompts.openFileName(host->window(), QStringLiteral("Open Image"), start, filter);
    if (path.isEmpty()) return;
    // Every write of the settings waits for the disk (a few to hundreds of milliseconds on a busy
    // machine, on this thread): the start folder goes to disk with the recent list once the image has
    // opened, or on its own here when the open stopped before that.
    pendingImageStart = path;
    loadImageFromPath(path);
    if (!pendingImageStart.isEmpty()) {
        QSettings().setValue(QStringLiteral("lastImagePath"), pendingImageStart);
        pendingImageStart.clear();
    }
}

void DocumentController::loadImageFromPath(const QString& path) {
    // Running out of memory anywhere in here ends the command with a message, never the program: the
    // new image is decoded aside and swapped in only once it is whole.
    QString outOfMemory;
    if (!runCatchingOutOfMemory([&] { loadImageNow(path); }, QStringLiteral("open this image"), &outOfMemory))
        prompts.warn(host->window(), QStringLiteral("Open Image"), outOfMemory);
}

void DocumentController::loadImageNow(const QString& path) {
    ProgressScope scope(host->window(), QStringLiteral("Opening image"));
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
        prompts.warn(host->window(), QStringLiteral("Open Image"), error);
        return;
    }
    // The image will show: the welcome page behind the dialog stops animating now, not once the first
    // picture is rendered, since every progress step below would repaint its whole scene (more than the
    // step itself costs) and no later answer brings the page back.
    host->stopWelcomeAnimation();
    scope.step(30, QStringLiteral("Preparing image..."));
    host->playbackFlights().stopPlayback(QStringLiteral("opening an image"));

    const int oldW = doc.sourceImage.width;
    const int oldH = doc.sourceImage.height;
    // Recovered work whose image was missing: this is the image it waits for, so it carries over and
    // stays unsaved work.
    const bool recoveredWithoutImage = !doc.imageLoaded() && !doc.recoveredSavePath.isEmpty();
    // The dialog is hidden only while a question shows: hidden and shown again for none, it was
    // repainted whole on this thread while the decoded image waited for its render.
    const int answer = askCarrySession(image.width, image.height, hideDialog, showDialog);
    if (answer == 2) return;
    const bool carry = answer == 0 || recoveredWithoutImage;

    maybeRescaleFlybyForSize(image.width, image.height, hideDialog, showDialog, carry);

    const int newW = image.width;
    const int newH = image.height;
    doc.sourceQImage = std::move(display);
    doc.sourceImage = std::move(image);
    doc.wcs = newWcs;
    doc.sourceBytes = std::move(bytes);
    doc.sourceBytesHaveWcs = doc.wcs.valid;
    host->updateCatalogControlsVisible();
    doc.sourceImageId = QStringLiteral("source");
    if (!carry) {
        doc.project = lvproj::Project();
        setProjectPath(QString());
    }

    dropStarPair();
    ++doc.imageGeneration;
    pipeline.releaseSourceDisplayPastBudget(); // before the freed memory goes back below
    pipeline.releaseImagePlanes();
    pipeline.sourceChanged();

    if (carry) {
        rescaleSessionTo(oldW, oldH, newW, newH);
    } else {
        doc.params.flybyFrameW = 0;
        doc.params.flybyFrameH = 0;
        doc.manualSolvePoints.clear();
        doc.depthActions.clear();
        doc.depthModelFromEditor = false;
    }
    ++doc.depthActionsRevision;
    host->depthEditing().forgetSyncKey();
    if (host->depthEditing().editor()) {
        host->depthEditing().editor()->hide();
        host->depthEditing().editor()->forgetDocument();
    }
    host->refreshDepthModelStatus();

    addRecentFile(path);

    // What the heap holds free now (the old image's stars and display pictures, the decoder's buffers)
    // would otherwise stay beside the new image's planes while its stars are found; the large blocks the
    // old planes leave stay kept, for the new planes of their size. Given back beside the render, which
    // starts on large blocks: on this thread the trim was 20-40 ms with every other core idle. The heap
    // is locked meanwhile, so it starts only after the window's own work above (whose allocations
    // would wait for it) and is over long before detection fills the heap with sprites.
    FreedMemoryReturn giveBack;
    host->renderWithProgress(scope, 40);
    giveBack.wait();
    // The heap keeps freed planes for the next ones of their size; a smaller image's planes leave
    // most of them unused, so they go back to the system.
    if (qint64(newW) * newH < qint64(oldW) * oldH) returnAllFreedMemory();

    QString status = QStringLiteral("%1  -  %2 x %3")
                         .arg(QFileInfo(path).fileName())
                         .arg(doc.sourceImage.width)
                         .arg(doc.sourceImage.height);
    if (doc.wcs.valid)
        status += QStringLiteral("  -  WCS: %1 arcsec/px").arg(doc.wcs.arcsecPerPixel, 0, 'f', 3);
    host->busyStatus(status);

    doc.documentDirty = carry;
    doc.sourcePath = path;
    doc.starlessPath.clear();
    doc.starsPath.clear();
    if (recoveredWithoutImage) {
        // Its autosave is kept and now records the image too.
        startAutosaveTimer();
        autosaveNow(nullptr);
    } else {
        resetAutosave();
    }

    host->setImageGatedSectionsEnabled(true);
    host->updateStarControlsEnabled();
    host->updateCatalogControlsVisible();
    host->refreshFlybyFrameBoxes();
    host->resetObjectField();
    host->updateStatusIndicators();
    host->refreshSaveViewLabel();
    host->showOpenedImage();
}
