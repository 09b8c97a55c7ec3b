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

// Clears the installed stage-progress forwarder on every way out, since it refers to a stack-owned
// progress dialog.
struct DropStageHook {
    MainWindow* window;
    ~DropStageHook() { window->renderPipeline().setStageProgress(nullptr); }
};

const QString kProjectFilter = QStringLiteral("Lumivista project (*.lvproj)");

} // namespace

void DocumentController::refreshSaveProjectAction() {
    w.menuCommands().nameSaveProject(
        w.document().projectPath.isEmpty() ? QString() : QFileInfo(w.document().projectPath).fileName());
}

void DocumentController::saveProjectDirect() {
    if (w.document().projectPath.isEmpty()) {
        saveProject();
        return;
    }
    if (!w.imageLoaded()) {
        w.documentPrompts().inform(&w, QStringLiteral("Save Project"),
                                   QStringLiteral("Nothing to save yet - open an image first."));
        return;
    }
    doSaveProject(w.document().projectPath);
}

void DocumentController::saveProject() {
    if (!w.imageLoaded()) {
        w.documentPrompts().inform(&w, QStringLiteral("Save Project"),
                                   QStringLiteral("Open an image first: a project needs a source image."));
        return;
    }
    QString suggestion;
    appcfg::Preferred preferred = appcfg::Preferred::Document;
    if (!w.document().projectPath.isEmpty()) {
        suggestion = w.document().projectPath;
    } else if (!w.document().recoveredSavePath.isEmpty()) {
        suggestion = w.document().recoveredSavePath;
    } else if (!w.document().sourcePath.isEmpty()) {
        const QFileInfo source(w.document().sourcePath);
        suggestion =
            source.absolutePath() + QLatin1Char('/') + source.completeBaseName() + QStringLiteral(".lvproj");
        preferred = appcfg::Preferred::WorkFolder;
    }
    const QString start = appcfg::dialogStartPath(QStringLiteral("lastProjectPath"), suggestion, preferred);
    // The dialog adds the suffix itself before its overwrite question, so that question is about the
    // file really written.
    const QString chosen = w.documentPrompts().saveFileName(&w, QStringLiteral("Save Lumivista Project"),
                                                            start, kProjectFilter, QStringLiteral("lvproj"));
    if (chosen.isEmpty()) return;
    const QString path = lvproj::withProjectSuffix(chosen);
    // A name typed with another suffix still gets ".lvproj" after it: the dialog never asked about that
    // file, so ask before replacing it.
    if (path != chosen && QFileInfo::exists(path) &&
        !w.documentPrompts().askYesNo(
            &w, QStringLiteral("Save Project"),
            QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName())))
        return;
    doSaveProject(path);
}

void DocumentController::doSaveProject(const QString& path) {
    if (!w.imageLoaded()) {
        // Nothing would be stored under the source role: a project without its image is no project.
        w.documentPrompts().warn(&w, QStringLiteral("Save Project"),
                                 QStringLiteral("Open an image first: a project needs a source image."));
        return;
    }
    ProgressScope scope(&w, QStringLiteral("Saving project"));

    scope.step(10, QStringLiteral("Preparing parameters..."));
    lvproj::Project p = w.document().project;
    p.params = w.document().params;
    p.flybyScript = w.document().flybyScript;

    // External depth map: encoded anew on every save, one channel.
    const QString depthRole = QStringLiteral("depthmap");
    const QString depthNameKey = QStringLiteral("standalone.depthMapName");
    if (w.document().externalDepthMap.usable()) {
        scope.step(25, QStringLiteral("Serializing depth map..."));
        QString id = p.roles.value(depthRole);
        if (id.isEmpty()) id = depthRole;
        lve::Image first;
        const lve::Image* store = &w.document().externalDepthMap;
        if (w.document().externalDepthMap.channels > 1) {
            first = lvproj::blankImage(w.document().externalDepthMap.width,
                                       w.document().externalDepthMap.height, 1);
            std::copy_n(w.document().externalDepthMap.plane(0), w.document().externalDepthMap.planeSize(),
                        first.plane(0));
            store = &first;
        }
        const QByteArray bytes = lvproj::encodeXisf(*store, nullptr);
        if (!bytes.isEmpty()) {
            lvproj::putImage(p, id, store->width, store->height, false, bytes);
            p.roles[depthRole] = id;
            if (!w.document().depthMapName.isEmpty())
                p.header[depthNameKey] = w.document().depthMapName;
            else
                p.header.remove(depthNameKey);
        }
    } else {
        const QString old = p.roles.value(depthRole);
        if (!old.isEmpty()) lvproj::removeFirstImage(p, old);
        p.roles.remove(depthRole);
        p.header.remove(depthNameKey);
    }
    w.depthEditing().writeDepthModelTo(p);

    const int view = w.currentOutputMode();
    const int mode = w.viewToModuleOutput(view);
    if (mode >= 0) p.outputMode = mode;
    p.previewView = view == 3 ? 2 : view;

    const bool pairSave = w.document().starPairLoaded && w.document().starlessLayer.usable() &&
                          w.document().starsLayer.usable();
    const QString starlessId = QStringLiteral("starless");
    if (pairSave) {
        const QString s = p.roles.value(QStringLiteral("source"));
        bool shared = false;
        for (auto it = p.roles.cbegin(); it != p.roles.cend(); ++it)
            if (it.key() != QStringLiteral("source") && it.value() == s) shared = true;
        if (!s.isEmpty() && s != starlessId && !shared) lvproj::removeFirstImage(p, s);
        p.roles[QStringLiteral("source")] = starlessId;
        w.document().sourceImageId = starlessId;
    }

    const QString srcId =
        w.document().sourceImageId.isEmpty() ? QStringLiteral("source") : w.document().sourceImageId;
    if (!pairSave) {
        if ((w.document().wcs.valid && !w.document().sourceBytesHaveWcs) ||
            w.document().sourceBytes.isEmpty()) {
            scope.step(35, QStringLiteral("Serializing source image..."));
            const QByteArray bytes = lvproj::encodeXisf(w.document().sourceImage,
                                                        w.document().wcs.valid ? &w.document().wcs : nullptr);
            if (bytes.isEmpty()) {
                scope.hide();
                w.documentPrompts().warn(&w, QStringLiteral("Save Project"),
                                         QStringLiteral("Could not serialize the source image."));
                return;
            }
            lvproj::putImage(p, srcId, w.document().sourceImage.width, w.document().sourceImage.height,
                             w.document().wcs.valid, bytes);
            w.document().sourceBytes = bytes;
            w.document().sourceBytesHaveWcs = w.document().wcs.valid;
        } else {
            scope.step(35, QStringLiteral("Preparing source image..."));
            lvproj::putImage(p, srcId, w.document().sourceImage.width, w.document().sourceImage.height,
                             w.document().wcs.valid, w.document().sourceBytes);
        }
    }
    p.roles[QStringLiteral("source")] = srcId;

    if (pairSave && (w.document().pairLayersDirty || !p.imageForRole(starlessId) ||
                     !p.imageForRole(QStringLiteral("stars")))) {
        const auto storeLayer = [&](const QString& role, const lve::Image& layer, const QByteArray& given,
                                    bool solutionAllowed) {
            QByteArray bytes = given;
            if (bytes.isEmpty())
                bytes = lvproj::encodeXisf(
                    layer, solutionAllowed && w.document().wcs.valid ? &w.document().wcs : nullptr);
            if (bytes.isEmpty()) return;
            lvproj::putImage(p, role, layer.width, layer.height, solutionAllowed && w.document().wcs.valid,
                             bytes);
            p.roles[role] = role;
        };
        scope.step(45, QStringLiteral("Serializing starless layer..."));
        const QByteArray starlessGiven = (w.document().sourceBytesHaveWcs || !w.document().wcs.valid)
                                             ? w.document().starlessBytes
                                             : QByteArray();
        storeLayer(starlessId, w.document().starlessLayer, starlessGiven, true);
        scope.step(50, QStringLiteral("Serializing stars layer..."));
        storeLayer(QStringLiteral("stars"), w.document().starsLayer, w.document().starsBytes, false);
        if (starlessGiven.isEmpty()) {
            if (const lvproj::Image* stored = p.imageForRole(starlessId)) {
                w.document().starlessBytes = stored->data;
                w.document().sourceBytesHaveWcs = w.document().wcs.valid;
            }
        }
    }

    scope.step(60, QStringLiteral("Writing project file..."));
    QString error;
    const bool ok = lvproj::save(path, p, &error, [&scope](double f) {
        scope.step(std::clamp(int(60.0 + 40.0 * f), 0, 100), QStringLiteral("Writing project file..."));
    });
    if (!ok) {
        scope.hide();
        w.documentPrompts().warn(&w, QStringLiteral("Save Project"),
                                 QStringLiteral("Could not save project:\n") + error);
        return;
    }
    w.document().project = p;
    w.document().pairLayersDirty = false;
    addRecentFile(path);
    setProjectPath(path);
    w.document().documentDirty = false;
    w.document().recoveredSavePath.clear();
    resetAutosave(); // the work is safe in the project now
    w.statusBar()->showMessage(QStringLiteral("Project saved: ") + QFileInfo(path).fileName());
}

void DocumentController::openProject() {
    if (!maybeSaveChanges()) return;
    const QString start = QSettings().value(QStringLiteral("lastProjectPath")).toString();
    const QString path =
        w.documentPrompts().openFileName(&w, QStringLiteral("Open Lumivista Project"), start, kProjectFilter);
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
        w.documentPrompts().warn(&w, QStringLiteral("Open Project"), outOfMemory);
}

bool DocumentController::loadProjectNow(const QString& path) {
    ProgressScope scope(&w, QStringLiteral("Opening project"));
    scope.step(5, QStringLiteral("Reading project file..."));
    lvproj::Project p;
    QString error;
    if (!lvproj::load(path, p, &error)) {
        scope.hide();
        w.documentPrompts().warn(&w, QStringLiteral("Open Project"),
                                 QStringLiteral("Could not load project:\n") + error);
        return false;
    }

    scope.step(15, QStringLiteral("Reading parameters..."));
    w.stopPlayback(QStringLiteral("opening a project"));
    w.closeToolWindows();

    const lvproj::Image* src = p.imageForRole(QStringLiteral("source"));
    if (!src && !p.images.isEmpty()) src = &p.images.constFirst();

    dropStarPair();
    w.document().manualSolvePoints.clear();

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
                w.document().starlessLayer = std::move(layerL);
                w.document().starsLayer = std::move(layerS);
                w.document().starlessBytes = starlessEntry->data;
                w.document().starsBytes = starsEntry->data;
                w.document().starPairLoaded = true;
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
            scope.hide();
            w.documentPrompts().warn(&w, QStringLiteral("Open Project"), text);
            if (scope.dialog()) scope.dialog()->show();
        }
    }
    if (!haveSource) {
        scope.step(50, QStringLiteral("Decoding source image..."));
        QString why;
        haveSource = lvproj::decodeStoredImage(src, decoded, decodedWcs, &why) && decoded.usable();
        if (!haveSource) {
            scope.hide();
            QString text = QStringLiteral("Project loaded, but its source image could not be decoded.");
            if (!why.isEmpty()) text += QStringLiteral("\n\n") + why;
            w.documentPrompts().warn(&w, QStringLiteral("Open Project"), text);
        }
    }

    w.document().project = p;
    w.document().params = p.params;
    w.document().flybyScript = p.flybyScript;
    w.document().sourceImageId = src && !src->id.isEmpty() ? src->id : QStringLiteral("source");

    if (haveSource) {
        w.document().sourceQImage = lve_qt::toQImage(decoded);
        w.document().sourceImage = std::move(decoded);
        w.document().wcs = decodedWcs;
        w.document().sourceBytes = src ? src->data : QByteArray();
        w.document().sourceBytesHaveWcs = w.document().wcs.valid;
        if (!w.document().flybyScript.trimmed().isEmpty())
            w.document().flybyScriptSize =
                QSize(w.document().sourceImage.width, w.document().sourceImage.height);
    } else {
        // The previous document's image must not live on under this project: the next save would write
        // it into this file. Without a source the project cannot be saved until an image is opened.
        w.document().sourceQImage = QImage();
        w.document().sourceImage = lve::Image();
        w.document().wcs = lve::Wcs();
        w.document().sourceBytes.clear();
        w.document().sourceBytesHaveWcs = false;
    }
    ++w.document().imageGeneration;
    w.renderPipeline().projectOpened(haveSource);

    w.document().externalDepthMap = lve::Image();
    w.document().depthMapName.clear();
    w.document().depthMapPath.clear();
    ++w.document().imageGeneration;
    if (const lvproj::Image* depthEntry = p.imageForRole(QStringLiteral("depthmap"))) {
        scope.step(55, QStringLiteral("Decoding depth map..."));
        lve::Image depth;
        lve::Wcs unused;
        if (lvproj::decodeStoredImage(depthEntry, depth, unused) && depth.usable()) {
            w.document().externalDepthMap = std::move(depth);
            w.document().depthMapName = p.header.value(QStringLiteral("standalone.depthMapName"));
            if (w.document().depthMapName.isEmpty()) w.document().depthMapName = depthEntry->id;
        }
    }

    scope.step(60, QStringLiteral("Updating controls..."));
    w.syncUiFromParams();
    if (w.menuCommands().outputGroup) {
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
            const bool wasSyncing = w.fillingFromRecord();
            w.setFillingFromRecord(true); // one render follows below
            action->setChecked(true);
            w.setFillingFromRecord(wasSyncing);
        }
    }

    w.updateStarControlsEnabled();
    w.renderPipeline().setStageProgress(
        [&scope](int percent, const QString& text) { scope.step(std::clamp(percent, 0, 100), text); });
    DropStageHook dropHook{&w};
    w.document().depthActions.clear();
    w.document().depthModelFromEditor = false;
    ++w.document().depthActionsRevision;
    w.depthEditing().forgetSyncKey();
    // A blob that does not decode stays in the record and is written back by the next save.
    if (!p.depthModel.isEmpty() && haveSource) {
        scope.step(90, QStringLiteral("Restoring depth model..."));
        w.depthEditing().restoreDepthModel(p.depthModel);
    }
    w.refreshDepthModelStatus();

    addRecentFile(path);
    setProjectPath(path);
    if (haveSource) w.renderNow();
    w.renderPipeline().setStageProgress(nullptr);

    QString status = QStringLiteral("Project loaded: %1").arg(QFileInfo(path).fileName());
    if (w.document().wcs.valid)
        status += QStringLiteral("  -  WCS: %1 arcsec/px").arg(w.document().wcs.arcsecPerPixel, 0, 'f', 3);
    if (const QString values = lvproj::valueNotes(p); !values.isEmpty())
        status += QStringLiteral(" - ") + values;
    w.statusBar()->showMessage(status);

    w.document().documentDirty = false;
    w.document().sourcePath.clear();
    w.document().starlessPath.clear();
    w.document().starsPath.clear();
    w.document().recoveredSavePath.clear();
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
        if (w.previewPages() && w.preview()) w.previewPages()->setCurrentWidget(w.preview());
        if (w.welcome()) w.welcome()->stopAnimating();
    } else if (w.previewPages() && w.welcome()) {
        w.previewPages()->setCurrentWidget(w.welcome());
    }
    // A depth model cut short stays in the record as stored, so the next save writes it back unchanged.
    const QString damagedModel = lvproj::depthModelWarning(p);
    if (!damagedModel.isEmpty()) w.documentPrompts().warn(&w, QStringLiteral("Open Project"), damagedModel);
    return haveSource;
}
