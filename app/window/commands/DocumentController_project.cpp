// Saving the document as a project file and opening project files: Save Project, Save Project As,
// Open Project, a project named on the command line, and the link between the document and its file.
#include "window/commands/DocumentController.h"

#include "depthedit/DepthEditorController.h"
#include "window/MainWindow.h"

#include "AppSettings.h"
#include "MemoryGuard.h"
#include "QtBridge.h"
#include "documents/ProjectSave.h"
#include "pipeline/StarLayers.h"
#include "widgets/ProgressScope.h"
#include "window/PreviewView.h"
#include "window/SplashScreen.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QSettings>
#include <QStackedLayout>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

namespace {

void letPaint() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void hideAndPaint(ProgressScope& scope) {
    if (scope.dialog()) scope.dialog()->hide();
    letPaint();
}

// Clears the installed stage-progress forwarder on every way out, since it refers to a stack-owned
// progress dialog.
struct DropStageHook {
    MainWindow* window;
    ~DropStageHook() { window->pipeline.stageProgress = nullptr; }
};

const QString kProjectFilter = QStringLiteral("Lumivista project (*.lvproj)");

} // namespace

void DocumentController::refreshSaveProjectAction() {
    if (!w.menus.saveProjectAction) return;
    if (w.doc.projectPath.isEmpty()) {
        w.menus.saveProjectAction->setText(QStringLiteral("Save Pro&ject..."));
        w.menus.saveProjectAction->setToolTip(
            QStringLiteral("No project file yet - this will ask where to save it."));
    } else {
        w.menus.saveProjectAction->setText(QStringLiteral("Save Pro&ject"));
        w.menus.saveProjectAction->setToolTip(
            QStringLiteral("Save over %1.").arg(QFileInfo(w.doc.projectPath).fileName()));
    }
}

void DocumentController::saveProjectDirect() {
    if (w.doc.projectPath.isEmpty()) {
        saveProject();
        return;
    }
    if (!w.imageLoaded()) {
        w.prompts.inform(&w, QStringLiteral("Save Project"),
                         QStringLiteral("Nothing to save yet - open an image first."));
        return;
    }
    doSaveProject(w.doc.projectPath);
}

void DocumentController::saveProject() {
    if (!w.imageLoaded()) {
        w.prompts.inform(&w, QStringLiteral("Save Project"),
                         QStringLiteral("Open an image first: a project needs a source image."));
        return;
    }
    QString suggestion;
    appcfg::Preferred preferred = appcfg::Preferred::Document;
    if (!w.doc.projectPath.isEmpty()) {
        suggestion = w.doc.projectPath;
    } else if (!w.doc.recoveredSavePath.isEmpty()) {
        suggestion = w.doc.recoveredSavePath;
    } else if (!w.doc.sourcePath.isEmpty()) {
        const QFileInfo source(w.doc.sourcePath);
        suggestion =
            source.absolutePath() + QLatin1Char('/') + source.completeBaseName() + QStringLiteral(".lvproj");
        preferred = appcfg::Preferred::WorkFolder;
    }
    const QString start = appcfg::dialogStartPath(QStringLiteral("lastProjectPath"), suggestion, preferred);
    // The dialog adds the suffix itself before its overwrite question, so that question is about the
    // file really written.
    const QString chosen = w.prompts.saveFileName(&w, QStringLiteral("Save Lumivista Project"), start,
                                                  kProjectFilter, QStringLiteral("lvproj"));
    if (chosen.isEmpty()) return;
    const QString path = lvproj::withProjectSuffix(chosen);
    // A name typed with another suffix still gets ".lvproj" after it: the dialog never asked about that
    // file, so ask before replacing it.
    if (path != chosen && QFileInfo::exists(path) &&
        !w.prompts.askYesNo(
            &w, QStringLiteral("Save Project"),
            QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName())))
        return;
    doSaveProject(path);
}

void DocumentController::doSaveProject(const QString& path) {
    if (!w.imageLoaded()) {
        // Nothing would be stored under the source role: a project without its image is no project.
        w.prompts.warn(&w, QStringLiteral("Save Project"),
                       QStringLiteral("Open an image first: a project needs a source image."));
        return;
    }
    ProgressScope scope(&w, QStringLiteral("Saving project"));

    scope.step(10, QStringLiteral("Preparing parameters..."));
    lvproj::Project p = w.doc.project;
    p.params = w.doc.params;
    p.flybyScript = w.doc.flybyScript;

    // External depth map: encoded anew on every save, one channel.
    const QString depthRole = QStringLiteral("depthmap");
    const QString depthNameKey = QStringLiteral("standalone.depthMapName");
    if (w.doc.externalDepthMap.usable()) {
        scope.step(25, QStringLiteral("Serializing depth map..."));
        QString id = p.roles.value(depthRole);
        if (id.isEmpty()) id = depthRole;
        lve::Image first;
        const lve::Image* store = &w.doc.externalDepthMap;
        if (w.doc.externalDepthMap.channels > 1) {
            first = lvproj::blankImage(w.doc.externalDepthMap.width, w.doc.externalDepthMap.height, 1);
            std::copy_n(w.doc.externalDepthMap.plane(0), w.doc.externalDepthMap.planeSize(), first.plane(0));
            store = &first;
        }
        const QByteArray bytes = lvproj::encodeXisf(*store, nullptr);
        if (!bytes.isEmpty()) {
            lvproj::putImage(p, id, store->width, store->height, false, bytes);
            p.roles[depthRole] = id;
            if (!w.doc.depthMapName.isEmpty())
                p.header[depthNameKey] = w.doc.depthMapName;
            else
                p.header.remove(depthNameKey);
        }
    } else {
        const QString old = p.roles.value(depthRole);
        if (!old.isEmpty()) lvproj::removeFirstImage(p, old);
        p.roles.remove(depthRole);
        p.header.remove(depthNameKey);
    }
    w.writeDepthModelTo(p);

    const int view = w.currentOutputMode();
    const int mode = w.viewToModuleOutput(view);
    if (mode >= 0) p.outputMode = mode;
    p.previewView = view == 3 ? 2 : view;

    const bool pairSave = w.doc.starPairLoaded && w.doc.starlessLayer.usable() && w.doc.starsLayer.usable();
    const QString starlessId = QStringLiteral("starless");
    if (pairSave) {
        const QString s = p.roles.value(QStringLiteral("source"));
        bool shared = false;
        for (auto it = p.roles.cbegin(); it != p.roles.cend(); ++it)
            if (it.key() != QStringLiteral("source") && it.value() == s) shared = true;
        if (!s.isEmpty() && s != starlessId && !shared) lvproj::removeFirstImage(p, s);
        p.roles[QStringLiteral("source")] = starlessId;
        w.doc.sourceImageId = starlessId;
    }

    const QString srcId = w.doc.sourceImageId.isEmpty() ? QStringLiteral("source") : w.doc.sourceImageId;
    if (!pairSave) {
        if ((w.doc.wcs.valid && !w.doc.sourceBytesHaveWcs) || w.doc.sourceBytes.isEmpty()) {
            scope.step(35, QStringLiteral("Serializing source image..."));
            const QByteArray bytes =
                lvproj::encodeXisf(w.doc.sourceImage, w.doc.wcs.valid ? &w.doc.wcs : nullptr);
            if (bytes.isEmpty()) {
                hideAndPaint(scope);
                w.prompts.warn(&w, QStringLiteral("Save Project"),
                               QStringLiteral("Could not serialize the source image."));
                return;
            }
            lvproj::putImage(p, srcId, w.doc.sourceImage.width, w.doc.sourceImage.height, w.doc.wcs.valid,
                             bytes);
            w.doc.sourceBytes = bytes;
            w.doc.sourceBytesHaveWcs = w.doc.wcs.valid;
        } else {
            scope.step(35, QStringLiteral("Preparing source image..."));
            lvproj::putImage(p, srcId, w.doc.sourceImage.width, w.doc.sourceImage.height, w.doc.wcs.valid,
                             w.doc.sourceBytes);
        }
    }
    p.roles[QStringLiteral("source")] = srcId;

    if (pairSave &&
        (w.doc.pairLayersDirty || !p.imageForRole(starlessId) || !p.imageForRole(QStringLiteral("stars")))) {
        const auto storeLayer = [&](const QString& role, const lve::Image& layer, const QByteArray& given,
                                    bool solutionAllowed) {
            QByteArray bytes = given;
            if (bytes.isEmpty())
                bytes = lvproj::encodeXisf(layer, solutionAllowed && w.doc.wcs.valid ? &w.doc.wcs : nullptr);
            if (bytes.isEmpty()) return;
            lvproj::putImage(p, role, layer.width, layer.height, solutionAllowed && w.doc.wcs.valid, bytes);
            p.roles[role] = role;
        };
        scope.step(45, QStringLiteral("Serializing starless layer..."));
        const QByteArray starlessGiven =
            (w.doc.sourceBytesHaveWcs || !w.doc.wcs.valid) ? w.doc.starlessBytes : QByteArray();
        storeLayer(starlessId, w.doc.starlessLayer, starlessGiven, true);
        scope.step(50, QStringLiteral("Serializing stars layer..."));
        storeLayer(QStringLiteral("stars"), w.doc.starsLayer, w.doc.starsBytes, false);
        if (starlessGiven.isEmpty()) {
            if (const lvproj::Image* stored = p.imageForRole(starlessId)) {
                w.doc.starlessBytes = stored->data;
                w.doc.sourceBytesHaveWcs = w.doc.wcs.valid;
            }
        }
    }

    scope.step(60, QStringLiteral("Writing project file..."));
    QString error;
    const bool ok = lvproj::save(path, p, &error, [&scope](double f) {
        scope.step(std::clamp(int(60.0 + 40.0 * f), 0, 100), QStringLiteral("Writing project file..."));
    });
    if (!ok) {
        hideAndPaint(scope);
        w.prompts.warn(&w, QStringLiteral("Save Project"),
                       QStringLiteral("Could not save project:\n") + error);
        return;
    }
    w.doc.project = p;
    w.doc.pairLayersDirty = false;
    addRecentFile(path);
    setProjectPath(path);
    w.doc.documentDirty = false;
    w.doc.recoveredSavePath.clear();
    resetAutosave(); // the work is safe in the project now
    w.statusBar()->showMessage(QStringLiteral("Project saved: ") + QFileInfo(path).fileName());
}

void DocumentController::openProject() {
    if (!maybeSaveChanges()) return;
    const QString start = QSettings().value(QStringLiteral("lastProjectPath")).toString();
    const QString path =
        w.prompts.openFileName(&w, QStringLiteral("Open Lumivista Project"), start, kProjectFilter);
    if (path.isEmpty()) return;
    loadProjectFile(path);
}

void DocumentController::openProjectFromCommandLine(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() ||
        info.suffix().compare(QStringLiteral("lvproj"), Qt::CaseInsensitive) != 0)
        return;
    loadProjectFile(info.absoluteFilePath());
}

void DocumentController::loadProjectFile(const QString& path) {
    // Running out of memory anywhere in here ends the command with a message, never the program.
    QString outOfMemory;
    if (!runCatchingOutOfMemory([&] { loadProjectNow(path); }, QStringLiteral("open this project"),
                                &outOfMemory))
        w.prompts.warn(&w, QStringLiteral("Open Project"), outOfMemory);
}

bool DocumentController::loadProjectNow(const QString& path) {
    ProgressScope scope(&w, QStringLiteral("Opening project"));
    scope.step(5, QStringLiteral("Reading project file..."));
    lvproj::Project p;
    QString error;
    if (!lvproj::load(path, p, &error)) {
        hideAndPaint(scope);
        w.prompts.warn(&w, QStringLiteral("Open Project"),
                       QStringLiteral("Could not load project:\n") + error);
        return false;
    }

    scope.step(15, QStringLiteral("Reading parameters..."));
    w.stopPlayback(QStringLiteral("opening a project"));
    w.closeToolWindows();

    const lvproj::Image* src = p.imageForRole(QStringLiteral("source"));
    if (!src && !p.images.isEmpty()) src = &p.images.constFirst();

    dropStarPair();
    w.doc.manualSolvePoints.clear();

    lve::Image decoded;
    lve::Wcs decodedWcs;
    bool haveSource = false;
    const lvproj::Image* starlessEntry = p.imageForRole(QStringLiteral("starless"));
    const lvproj::Image* starsEntry = p.imageForRole(QStringLiteral("stars"));
    if (starlessEntry && starsEntry) {
        scope.step(25, QStringLiteral("Decoding starless image..."));
        lve::Image layerL, layerS;
        lve::Wcs wcsL, wcsS;
        QString whyL, whyS;
        const bool okL = lvproj::decodeStoredImage(starlessEntry, layerL, wcsL, &whyL) && layerL.usable();
        scope.step(50, QStringLiteral("Decoding stars image..."));
        const bool okS = okL && lvproj::decodeStoredImage(starsEntry, layerS, wcsS, &whyS) && layerS.usable();
        if (okL && okS) {
            scope.step(65, QStringLiteral("Compositing source..."));
            // The pair loader's composite: a stars layer of another size is sampled at the matching
            // position, and a grey layer joins a colour one in every plane.
            decoded = compositeStarlessStars(layerL, layerS);
            decodedWcs = wcsL;
            haveSource = decoded.usable();
            if (haveSource) {
                w.doc.starlessLayer = std::move(layerL);
                w.doc.starsLayer = std::move(layerS);
                w.doc.starlessBytes = starlessEntry->data;
                w.doc.starsBytes = starsEntry->data;
                w.doc.starPairLoaded = true;
            }
        }
        if (!haveSource) {
            // The pair cannot be rebuilt: say so before the project opens on its source alone.
            QString text =
                QStringLiteral("This project holds a starless + stars pair, but its %1 layer could "
                               "not be decoded; the project opens without the pair.")
                    .arg(okL ? QStringLiteral("stars") : QStringLiteral("starless"));
            const QString why = okL ? whyS : whyL;
            if (!why.isEmpty()) text += QStringLiteral("\n\n") + why;
            hideAndPaint(scope);
            w.prompts.warn(&w, QStringLiteral("Open Project"), text);
            if (scope.dialog()) scope.dialog()->show();
        }
    }
    if (!haveSource) {
        scope.step(50, QStringLiteral("Decoding source image..."));
        QString why;
        haveSource = lvproj::decodeStoredImage(src, decoded, decodedWcs, &why) && decoded.usable();
        if (!haveSource) {
            hideAndPaint(scope);
            QString text = QStringLiteral("Project loaded, but its source image could not be decoded.");
            if (!why.isEmpty()) text += QStringLiteral("\n\n") + why;
            w.prompts.warn(&w, QStringLiteral("Open Project"), text);
        }
    }

    w.doc.project = p;
    w.doc.params = p.params;
    w.doc.flybyScript = p.flybyScript;
    w.pipeline.playback.pointPreviewActive = false;
    w.doc.sourceImageId = src && !src->id.isEmpty() ? src->id : QStringLiteral("source");

    if (haveSource) {
        w.doc.sourceQImage = lve_qt::toQImage(decoded);
        w.doc.sourceImage = std::move(decoded);
        w.doc.wcs = decodedWcs;
        w.doc.sourceBytes = src ? src->data : QByteArray();
        w.doc.sourceBytesHaveWcs = w.doc.wcs.valid;
        if (!w.doc.flybyScript.trimmed().isEmpty())
            w.doc.flybyScriptSize = QSize(w.doc.sourceImage.width, w.doc.sourceImage.height);
    } else {
        // The previous document's image must not live on under this project: the next save would write
        // it into this file. Without a source the project cannot be saved until an image is opened.
        w.doc.sourceQImage = QImage();
        w.doc.sourceImage = lve::Image();
        w.doc.wcs = lve::Wcs();
        w.doc.sourceBytes.clear();
        w.doc.sourceBytesHaveWcs = false;
        w.pipeline.stars.clear();
    }
    ++w.doc.imageGeneration;
    w.pipeline.aiStarlessValid = false;
    w.pipeline.renderBase = lve::Image();
    w.pipeline.finalDepth = lve::Image();
    w.pipeline.finalDepthKey = 0;
    w.pipeline.playbackDepth = lve::Image();

    w.doc.externalDepthMap = lve::Image();
    w.doc.depthMapName.clear();
    w.doc.depthMapPath.clear();
    ++w.doc.imageGeneration;
    if (const lvproj::Image* depthEntry = p.imageForRole(QStringLiteral("depthmap"))) {
        scope.step(55, QStringLiteral("Decoding depth map..."));
        lve::Image depth;
        lve::Wcs unused;
        if (lvproj::decodeStoredImage(depthEntry, depth, unused) && depth.usable()) {
            w.doc.externalDepthMap = std::move(depth);
            w.doc.depthMapName = p.header.value(QStringLiteral("standalone.depthMapName"));
            if (w.doc.depthMapName.isEmpty()) w.doc.depthMapName = depthEntry->id;
        }
    }

    scope.step(60, QStringLiteral("Updating controls..."));
    w.syncUiFromParams();
    if (w.menus.outputGroup) {
        int v = 2;
        const auto viewIt = p.header.constFind(QStringLiteral("preview.view"));
        const auto depthIt = p.header.constFind(QStringLiteral("preview.depthMap"));
        if (viewIt != p.header.cend()) {
            bool isInt = false;
            const int value = viewIt.value().trimmed().toInt(&isInt);
            v = isInt ? value : 0;
            if (v < 0 || v > 5) v = 2;
        } else if (depthIt != p.header.cend()) {
            v = depthIt.value().trimmed().toInt() != 0 ? 1 : 2;
        } else {
            v = w.moduleOutputToView(p.outputMode);
        }
        if (QAction* action = w.outputAction(v)) {
            const bool wasSyncing = w.syncingUi;
            w.syncingUi = true; // one render follows below
            action->setChecked(true);
            w.syncingUi = wasSyncing;
        }
    }

    w.updateStarControlsEnabled();
    w.pipeline.stageProgress = [&scope](int percent, const QString& text) {
        scope.step(std::clamp(percent, 0, 100), text);
    };
    DropStageHook dropHook{&w};
    w.doc.depthActions.clear();
    w.doc.depthModelFromEditor = false;
    ++w.doc.depthActionsRevision;
    w.depthEditing().forgetSyncKey();
    // A blob that does not decode stays in the record and is written back by the next save.
    if (!p.depthModel.isEmpty() && haveSource) {
        scope.step(90, QStringLiteral("Restoring depth model..."));
        w.restoreDepthModel(p.depthModel);
    }
    w.refreshDepthModelStatus();

    addRecentFile(path);
    setProjectPath(path);
    if (haveSource) w.renderNow();
    w.pipeline.stageProgress = nullptr;

    QString status = QStringLiteral("Project loaded: %1").arg(QFileInfo(path).fileName());
    if (w.doc.wcs.valid)
        status += QStringLiteral("  -  WCS: %1 arcsec/px").arg(w.doc.wcs.arcsecPerPixel, 0, 'f', 3);
    if (const QString values = lvproj::valueNotes(p); !values.isEmpty())
        status += QStringLiteral(" - ") + values;
    w.statusBar()->showMessage(status);

    w.doc.documentDirty = false;
    w.doc.sourcePath.clear();
    w.doc.starlessPath.clear();
    w.doc.starsPath.clear();
    w.doc.recoveredSavePath.clear();
    resetAutosave();

    w.setImageGatedSectionsEnabled(w.imageLoaded());
    w.updateStarControlsEnabled();
    w.updateCatalogControlsVisible();
    w.updateStatusIndicators();
    w.refreshSaveViewLabel();
    w.resetObjectField();
    w.autofillObjectName();
    w.updateFlybyScriptStatus();
    if (w.imageLoaded()) {
        if (w.previewStack && w.previewView) w.previewStack->setCurrentWidget(w.previewView);
        if (w.welcomePage) w.welcomePage->stopAnimating();
    } else if (w.previewStack && w.welcomePage) {
        w.previewStack->setCurrentWidget(w.welcomePage);
    }
    // A depth model cut short stays in the record as stored, so the next save writes it back unchanged.
    const QString damagedModel = lvproj::depthModelWarning(p);
    if (!damagedModel.isEmpty()) w.prompts.warn(&w, QStringLiteral("Open Project"), damagedModel);
    return haveSource;
}
