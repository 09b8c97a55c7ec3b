// Saving the document as a project file and opening project files: Save Project, Save Project As,
// Open Project, a project named on the command line, and the link between the document and its file.
#include "window/commands/DocumentController.h"

#include "depthedit/DepthEditorController.h"
#include "pipeline/RenderPipeline.h"
#include "window/PlaybackFlightController.h"
#include "window/commands/MenuBar.h"

#include "AppSettings.h"
#include "MemoryGuard.h"
#include "QtBridge.h"
#include "documents/ProjectSave.h"
#include "pipeline/StarLayers.h"
#include "widgets/ProgressScope.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

// Clears the installed stage-progress forwarder on every way out, since it refers to a stack-owned
// progress dialog.
struct DropStageHook {
    RenderPipeline* pipeline;
    ~DropStageHook() { pipeline->setStageProgress(nullptr); }
};

const QString kProjectFilter = QStringLiteral("Lumivista project (*.lvproj)");

} // namespace

// An empty project path passes an empty name to the menu, so the Save Project entry names a file
// only while the document is linked to one.
void DocumentController::refreshSaveProjectAction() {
    menus.nameSaveProject(doc.projectPath.isEmpty() ? QString() : QFileInfo(doc.projectPath).fileName());
}

// Writes straight to the linked file without a dialog. An unlinked document goes through
// saveProject(), which asks for a name, so recovered work (its project path is emptied) takes that
// way too.
void DocumentController::saveProjectDirect() {
    if (doc.projectPath.isEmpty()) {
        saveProject();
        return;
    }
    if (!doc.imageLoaded()) {
        prompts.inform(host->window(), QStringLiteral("Save Project"),
                       QStringLiteral("Nothing to save yet - open an image first."));
        return;
    }
    doSaveProject(doc.projectPath);
}

void DocumentController::saveProject() {
    if (!doc.imageLoaded()) {
        prompts.inform(host->window(), QStringLiteral("Save Project"),
                       QStringLiteral("Open an image first: a project needs a source image."));
        return;
    }
    // The suggested name comes from the first of three that is set: the linked project, the name
    // kept for recovered work, then the source image. With none of them the suggestion stays empty
    // and dialogStartPath() gets only the remembered setting to go on.
    QString suggestion;
    appcfg::Preferred preferred = appcfg::Preferred::Document;
    if (!doc.projectPath.isEmpty()) {
        suggestion = doc.projectPath;
    } else if (!doc.recoveredSavePath.isEmpty()) {
        suggestion = doc.recoveredSavePath;
    } else if (!doc.sourcePath.isEmpty()) {
        const QFileInfo source(doc.sourcePath);
        // completeBaseName() drops only the last suffix, so "/data/M31.stack.fits" suggests
        // "/data/M31.stack.lvproj".
        suggestion =
            source.absolutePath() + QLatin1Char('/') + source.completeBaseName() + QStringLiteral(".lvproj");
        preferred = appcfg::Preferred::WorkFolder;
    }
    const QString start = appcfg::dialogStartPath(QStringLiteral("lastProjectPath"), suggestion, preferred);
    // The dialog adds the suffix itself before its overwrite question, so that question is about the
    // file really written.
    const QString chosen = prompts.saveFileName(host->window(), QStringLiteral("Save Lumivista Project"),
                                                start, kProjectFilter, QStringLiteral("lvproj"));
    if (chosen.isEmpty()) return;
    const QString path = lvproj::withProjectSuffix(chosen);
    // A name typed with another suffix still gets ".lvproj" after it: the dialog never asked about that
    // file, so ask before replacing it.
    if (path != chosen && QFileInfo::exists(path) &&
        !prompts.askYesNo(
            host->window(), QStringLiteral("Save Project"),
            QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName())))
        return;
    doSaveProject(path);
}

// Builds the complete project in a local copy, writes it, and only then makes it the document's
// record. Nothing is returned: on any early exit the dirty flag, the project link and the autosave
// stay as they were, and the user has been told why.
void DocumentController::doSaveProject(const QString& path) {
    if (!doc.imageLoaded()) {
        // Nothing would be stored under the source role: a project without its image is no project.
        prompts.warn(host->window(), QStringLiteral("Save Project"),
                     QStringLiteral("Open an image first: a project needs a source image."));
        return;
    }
    ProgressScope scope(host->window(), QStringLiteral("Saving project"));

    scope.step(10, QStringLiteral("Preparing parameters..."));
    // Starting from the current record carries over whatever this method does not set itself, such
    // as extra parameter lines. Since p is a copy, a failed write leaves doc.project unchanged.
    lvproj::Project p = doc.project;
    p.params = doc.params;
    p.flybyScript = doc.flybyScript;

    // External depth map: encoded anew on every save, one channel.
    const QString depthRole = QStringLiteral("depthmap");
    const QString depthNameKey = QStringLiteral("standalone.depthMapName");
    if (doc.externalDepthMap.usable()) {
        scope.step(25, QStringLiteral("Serializing depth map..."));
        // The map is written under the id its role already has, so a project that named its entry
        // differently keeps that id. Only a project without the role gets the id "depthmap".
        QString id = p.roles.value(depthRole);
        if (id.isEmpty()) id = depthRole;
        lve::Image first;
        const lve::Image* store = &doc.externalDepthMap;
        // Only plane 0 is stored: a map with three channels is cut to its first one, while a map
        // with a single channel is encoded directly without the extra copy.
        if (doc.externalDepthMap.channels > 1) {
            first = lvproj::blankImage(doc.externalDepthMap.width, doc.externalDepthMap.height, 1);
            std::copy_n(doc.externalDepthMap.plane(0), doc.externalDepthMap.planeSize(), first.plane(0));
            store = &first;
        }
        const QByteArray bytes = lvproj::encodeXisf(*store, nullptr);
        if (!bytes.isEmpty()) {
            lvproj::putImage(p, id, store->width, store->height, false, bytes);
            p.roles[depthRole] = id;
            if (!doc.depthMapName.isEmpty())
                p.header[depthNameKey] = doc.depthMapName;
            else
                p.header.remove(depthNameKey);
        }
    } else {
        // Without a usable map, the entry, its role and its name all have to go, or reopening the
        // project would bring back a map the document no longer has. The id is read first because
        // removing the role loses it.
        const QString old = p.roles.value(depthRole);
        if (!old.isEmpty()) lvproj::removeFirstImage(p, old);
        p.roles.remove(depthRole);
        p.header.remove(depthNameKey);
    }
    host->depthEditing().writeDepthModelTo(p);

    const int view = host->currentOutputMode();
    const int mode = lvproj::outputModeOfView(view);
    // A view with no output mode of its own gives a negative number here, and the mode already in
    // the record is kept. The preview view is stored separately, with view 3 written as 2.
    if (mode >= 0) p.outputMode = mode;
    p.previewView = view == 3 ? 2 : view;

    // All three are needed to store a pair. If the flag is set but either layer is unusable, the
    // save treats the document as a single image and writes the source instead.
    const bool pairSave = doc.starPairLoaded && doc.starlessLayer.usable() && doc.starsLayer.usable();
    const QString starlessId = QStringLiteral("starless");
    if (pairSave) {
        const QString s = p.roles.value(QStringLiteral("source"));
        // The old source entry may be removed only if no other role points to the same id. With
        // source on "source" and stars on "stars", the entry "source" goes; if the depth map role
        // also named "source", the entry would stay.
        bool shared = false;
        for (auto it = p.roles.cbegin(); it != p.roles.cend(); ++it)
            if (it.key() != QStringLiteral("source") && it.value() == s) shared = true;
        if (!s.isEmpty() && s != starlessId && !shared) lvproj::removeFirstImage(p, s);
        // In a pair project the source role points at the starless entry, so one stored image
        // serves both roles and the composite is not written. Opening the project builds the
        // composite again from the two layers.
        p.roles[QStringLiteral("source")] = starlessId;
        doc.sourceImageId = starlessId;
    }

    const QString srcId = doc.sourceImageId.isEmpty() ? QStringLiteral("source") : doc.sourceImageId;
    if (!pairSave) {
        // The stored bytes are reused unless there are none or they lack a solution the document
        // now has. An image opened unsolved and solved later is encoded once more with its
        // solution; the flag set below then lets the next save reuse those bytes.
        if ((doc.wcs.valid && !doc.sourceBytesHaveWcs) || doc.sourceBytes.isEmpty()) {
            scope.step(35, QStringLiteral("Serializing source image..."));
            const QByteArray bytes = lvproj::encodeXisf(doc.sourceImage, doc.wcs.valid ? &doc.wcs : nullptr);
            if (bytes.isEmpty()) {
                scope.hide();
                prompts.warn(host->window(), QStringLiteral("Save Project"),
                             QStringLiteral("Could not serialize the source image."));
                return;
            }
            lvproj::putImage(p, srcId, doc.sourceImage.width, doc.sourceImage.height, doc.wcs.valid, bytes);
            doc.sourceBytes = bytes;
            doc.sourceBytesHaveWcs = doc.wcs.valid;
        } else {
            scope.step(35, QStringLiteral("Preparing source image..."));
            lvproj::putImage(p, srcId, doc.sourceImage.width, doc.sourceImage.height, doc.wcs.valid,
                             doc.sourceBytes);
        }
    }
    // For a pair srcId is "starless", set above, so this repeats the same link; for a single image
    // it ties the source role to the entry just written.
    p.roles[QStringLiteral("source")] = srcId;

    // Layers that have not changed and are already in the record came along with the copy in p, so
    // they are not encoded again. A pair saved into a project for the first time has no such
    // entries and always gets here.
    if (pairSave &&
        (doc.pairLayersDirty || !p.imageForRole(starlessId) || !p.imageForRole(QStringLiteral("stars")))) {
        // Bytes that are passed in are stored as they are; empty ones make the layer be encoded
        // here. Only the starless layer may carry the sky solution, so the stars layer is encoded
        // without one even when the document is solved.
        const auto storeLayer = [&](const QString& role, const lve::Image& layer, const QByteArray& given,
                                    bool solutionAllowed) {
            QByteArray bytes = given;
            if (bytes.isEmpty())
                bytes = lvproj::encodeXisf(layer, solutionAllowed && doc.wcs.valid ? &doc.wcs : nullptr);
            if (bytes.isEmpty()) return;
            lvproj::putImage(p, role, layer.width, layer.height, solutionAllowed && doc.wcs.valid, bytes);
            p.roles[role] = role;
        };
        scope.step(45, QStringLiteral("Serializing starless layer..."));
        // For a pair, sourceBytesHaveWcs speaks of the starless bytes. If the document is solved
        // but those bytes are not, an empty array is passed so that storeLayer() encodes the layer
        // again with the solution.
        const QByteArray starlessGiven =
            (doc.sourceBytesHaveWcs || !doc.wcs.valid) ? doc.starlessBytes : QByteArray();
        storeLayer(starlessId, doc.starlessLayer, starlessGiven, true);
        scope.step(50, QStringLiteral("Serializing stars layer..."));
        storeLayer(QStringLiteral("stars"), doc.starsLayer, doc.starsBytes, false);
        // Keeps the freshly encoded bytes and their solution state, so the next save can hand them
        // over instead of encoding the layer once more.
        if (starlessGiven.isEmpty()) {
            if (const lvproj::Image* stored = p.imageForRole(starlessId)) {
                doc.starlessBytes = stored->data;
                doc.sourceBytesHaveWcs = doc.wcs.valid;
            }
        }
    }

    scope.step(60, QStringLiteral("Writing project file..."));
    QString error;
    // The writer reports a fraction, mapped onto the last 40 percent of the bar: 0.25 gives 70,
    // and 1.0 gives 100. The clamp keeps a fraction outside 0 to 1 within the bar's range.
    const bool ok = lvproj::save(path, p, &error, [&scope](double f) {
        scope.step(std::clamp(int(60.0 + 40.0 * f), 0, 100), QStringLiteral("Writing project file..."));
    });
    if (!ok) {
        scope.hide();
        prompts.warn(host->window(), QStringLiteral("Save Project"),
                     QStringLiteral("Could not save project:\n") + error);
        return;
    }
    // Reached only after the file has been written. From here the record matches the file, so the
    // document is linked to it, marked unchanged, and freed from the name suggested for recovered
    // work.
    doc.project = p;
    doc.pairLayersDirty = false;
    addRecentFile(path);
    setProjectPath(path);
    doc.documentDirty = false;
    doc.recoveredSavePath.clear();
    resetAutosave(); // the work is safe in the project now
    host->status(QStringLiteral("Project saved: ") + QFileInfo(path).fileName(), 0);
}

// The question about unsaved changes comes before the file dialog; declining it leaves the
// document alone, and so does an empty choice in the dialog.
void DocumentController::openProject() {
    if (!maybeSaveChanges()) return;
    const QString start = QSettings().value(QStringLiteral("lastProjectPath")).toString();
    const QString path =
        prompts.openFileName(host->window(), QStringLiteral("Open Lumivista Project"), start, kProjectFilter);
    if (path.isEmpty()) return;
    loadProjectFile(path);
}

// Anything that is not an existing file with the project suffix is ignored without a message. The
// suffix is compared without regard to case, so "M31.LVPROJ" opens, and a relative path is made
// absolute before it is loaded and filed.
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
    // The result of loadProjectNow() is not needed here, since it has already shown a warning in
    // both cases where it returns false.
    if (!runCatchingOutOfMemory([&] { loadProjectNow(path); }, QStringLiteral("open this project"),
                                &outOfMemory))
        prompts.warn(host->window(), QStringLiteral("Open Project"), outOfMemory);
}

// Replaces the open document with the project at path. False means one of two things: the file
// could not be read and the document is untouched, or the project was opened but its source image
// could not be decoded. recoverNow() relies on this to fall back to the original image.
bool DocumentController::loadProjectNow(const QString& path) {
    ProgressScope scope(host->window(), QStringLiteral("Opening project"));
    scope.step(5, QStringLiteral("Reading project file..."));
    lvproj::Project p;
    QString error;
    // Reading goes into a local project before any document state is changed, so a file that
    // cannot be read leaves the current work open.
    if (!lvproj::load(path, p, &error)) {
        scope.hide();
        prompts.warn(host->window(), QStringLiteral("Open Project"),
                     QStringLiteral("Could not load project:\n") + error);
        return false;
    }

    scope.step(15, QStringLiteral("Reading parameters..."));
    host->playbackFlights().stopPlayback(QStringLiteral("opening a project"));
    host->closeToolWindows();

    // A project without a source role opens on its first stored image. The pointer refers into p,
    // so p must keep its images unchanged until the id and bytes are taken from it below.
    const lvproj::Image* src = p.imageForRole(QStringLiteral("source"));
    if (!src && !p.images.isEmpty()) src = &p.images.constFirst();

    // The pair of the previous document has to go before decoding: the pair fields are set again
    // only if both new layers decode, and a leftover pair would be written into this project by
    // the next save.
    dropStarPair();
    doc.manualSolvePoints.clear();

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
        // The stars layer is decoded only if the starless one succeeded. The message below depends
        // on this: okL false names the starless layer, okL true the stars layer, each with its own
        // reason.
        const bool okS = okL && lvproj::decodeStoredImage(starsEntry, layerS, wcsS, &whyS) && layerS.usable();
        if (okL && okS) {
            scope.step(65, QStringLiteral("Compositing source..."));
            // The pair loader's composite: a stars layer of another size is sampled at the matching
            // position, and a grey layer joins a colour one in every plane.
            decoded = compositeStarlessStars(layerL, layerS);
            decodedWcs = wcsL;
            haveSource = decoded.usable();
            // The layers are moved into the document only after the composite has been built from
            // them. Their stored bytes are kept as well, so a later save can write them back
            // without encoding.
            if (haveSource) {
                doc.starlessLayer = std::move(layerL);
                doc.starsLayer = std::move(layerS);
                doc.starlessBytes = starlessEntry->data;
                doc.starsBytes = starsEntry->data;
                doc.starPairLoaded = true;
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
            prompts.warn(host->window(), QStringLiteral("Open Project"), text);
            if (scope.dialog()) scope.dialog()->show();
        }
    }
    // Reached by a project with no pair as well as by one whose pair could not be rebuilt, which
    // then opens on the stored source entry.
    if (!haveSource) {
        scope.step(50, QStringLiteral("Decoding source image..."));
        QString why;
        haveSource = lvproj::decodeStoredImage(src, decoded, decodedWcs, &why) && decoded.usable();
        if (!haveSource) {
            scope.hide();
            QString text = QStringLiteral("Project loaded, but its source image could not be decoded.");
            if (!why.isEmpty()) text += QStringLiteral("\n\n") + why;
            prompts.warn(host->window(), QStringLiteral("Open Project"), text);
        }
    }

    doc.project = p;
    doc.params = p.params;
    doc.flybyScript = p.flybyScript;
    // Keeps the id the image had in the file, so the next save writes the source under that same
    // id rather than adding a second entry. An entry without an id is given "source".
    doc.sourceImageId = src && !src->id.isEmpty() ? src->id : QStringLiteral("source");

    if (haveSource) {
        // The display image must be made before the decoded image is moved away two lines further
        // down.
        doc.sourceQImage = lve_qt::toQImage(decoded);
        doc.sourceDisplayReleasedOf = nullptr;
        doc.sourceImage = std::move(decoded);
        doc.wcs = decodedWcs;
        // These are the very bytes held in the record, shared rather than copied, so the autosave
        // check for a replaced image can usually settle the question by comparing pointers instead
        // of contents.
        doc.sourceBytes = src ? src->data : QByteArray();
        doc.sourceBytesHaveWcs = doc.wcs.valid;
        if (!doc.flybyScript.trimmed().isEmpty())
            doc.flybyScriptSize = QSize(doc.sourceImage.width, doc.sourceImage.height);
    } else {
        // The previous document's image must not live on under this project: the next save would write
        // it into this file. Without a source the project cannot be saved until an image is opened.
        doc.sourceQImage = QImage();
        doc.sourceDisplayReleasedOf = nullptr;
        doc.sourceImage = lve::Image();
        doc.wcs = lve::Wcs();
        doc.sourceBytes.clear();
        doc.sourceBytesHaveWcs = false;
    }
    ++doc.imageGeneration;
    pipeline.projectOpened(haveSource);

    // The previous document's depth map is dropped even if this project has none, or it would be
    // stored in this project by the next save.
    doc.externalDepthMap = lve::Image();
    doc.depthMapName.clear();
    doc.depthMapPath.clear();
    ++doc.imageGeneration;
    if (const lvproj::Image* depthEntry = p.imageForRole(QStringLiteral("depthmap"))) {
        scope.step(55, QStringLiteral("Decoding depth map..."));
        lve::Image depth;
        lve::Wcs unused;
        if (lvproj::decodeStoredImage(depthEntry, depth, unused) && depth.usable()) {
            doc.externalDepthMap = std::move(depth);
            doc.depthMapName = p.header.value(QStringLiteral("standalone.depthMapName"));
            // A project that carries no display name for its map shows the entry's id instead.
            if (doc.depthMapName.isEmpty()) doc.depthMapName = depthEntry->id;
        }
    }

    scope.step(60, QStringLiteral("Updating controls..."));
    host->syncUiFromParams();
    host->selectOutputView(lvproj::previewViewOf(p), true); // one render follows below

    host->updateStarControlsEnabled();
    // The forwarder holds a reference to the local scope. It is removed right after the render,
    // and dropHook removes it as well if an exception such as running out of memory leaves the
    // method earlier.
    pipeline.setStageProgress(
        [&scope](int percent, const QString& text) { scope.step(std::clamp(percent, 0, 100), text); });
    DropStageHook dropHook{&pipeline};
    // The depth edits of the previous document are cleared before the stored model is restored, so
    // they cannot mix with it. The restore needs a decoded image and is skipped without one,
    // though the model stays in the record.
    doc.depthActions.clear();
    doc.depthModelFromEditor = false;
    ++doc.depthActionsRevision;
    host->depthEditing().forgetSyncKey();
    // A blob that does not decode stays in the record and is written back by the next save.
    if (!p.depthModel.isEmpty() && haveSource) {
        scope.step(90, QStringLiteral("Restoring depth model..."));
        host->depthEditing().restoreDepthModel(p.depthModel);
    }
    host->refreshDepthModelStatus();

    addRecentFile(path);
    setProjectPath(path);
    if (haveSource) host->renderNow();
    pipeline.setStageProgress(nullptr);

    QString status = QStringLiteral("Project loaded: %1").arg(QFileInfo(path).fileName());
    if (doc.wcs.valid)
        status += QStringLiteral("  -  WCS: %1 arcsec/px").arg(doc.wcs.arcsecPerPixel, 0, 'f', 3);
    if (const QString values = lvproj::valueNotes(p); !values.isEmpty())
        status += QStringLiteral(" - ") + values;
    host->status(status, 0);

    // Cleared only after the controls have been updated and the picture rendered, so a change
    // flagged along the way does not leave a newly opened project marked as modified.
    doc.documentDirty = false;
    // The image now comes from inside the project, so the paths of the previous document no longer
    // apply. Autosave records these paths, and a leftover one would point recovery at an unrelated
    // file.
    doc.sourcePath.clear();
    doc.starlessPath.clear();
    doc.starsPath.clear();
    doc.recoveredSavePath.clear();
    resetAutosave();

    host->setImageGatedSectionsEnabled(doc.imageLoaded());
    host->updateStarControlsEnabled();
    host->updateCatalogControlsVisible();
    host->updateStatusIndicators();
    host->refreshSaveViewLabel();
    host->resetObjectField();
    host->autofillObjectName();
    host->playbackFlights().updateFlybyScriptStatus();
    if (doc.imageLoaded()) {
        host->showOpenedImage();
    } else {
        host->showWelcomePage();
    }
    // A depth model cut short stays in the record as stored, so the next save writes it back unchanged.
    const QString damagedModel = lvproj::depthModelWarning(p);
    if (!damagedModel.isEmpty()) prompts.warn(host->window(), QStringLiteral("Open Project"), damagedModel);
    return haveSource;
}
