// Starless + stars pairs and external depth maps.
#include "startools/StarPairController.h"

#include "AppSettings.h"
#include "ImageDecode.h"
#include "QtBridge.h"
#include "documents/Document.h"
#include "pipeline/RenderPipeline.h"
#include "pipeline/StarLayers.h"
#include "widgets/ProgressScope.h"
#include "widgets/ScreenFit.h"

#include "lv_flight3d.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Opens a starless image and its stars-only layer as one document, merges the two back into one
// image, and attaches an external depth map. A load decodes into local variables and asks every
// question that can cancel it before it writes to the Document, so giving up leaves the current
// work as it was. After the write, the render pipeline and the window are told through their own
// calls, since the Document fields are set directly here. Changing the pixels or the depth map
// also raises doc.imageGeneration. hostFace owns the window interface and host refers into it, so
// hostFace has to stay declared first.
StarPairController::StarPairController(QObject* owner, Document& document, RenderPipeline& renderPipeline,
                                       std::unique_ptr<StarPairHost> windowHost)
    : QObject(owner), doc(document), pipeline(renderPipeline), hostFace(std::move(windowHost)),
      host(*hostFace) {}

namespace {

const QString kPairTitle = QStringLiteral("Load Stars + Starless");

} // namespace

void StarPairController::loadStarlessStarsFiles() {
    QString starless, stars;
    if (!prompts.choosePair(host.window(), starless, stars)) return;
    // The dialog can be accepted with a field left blank, so both paths are checked before any
    // decoding starts.
    if (starless.isEmpty() || stars.isEmpty()) {
        prompts.warn(host.window(), kPairTitle,
                     QStringLiteral("Select both a starless image and a stars-only image."));
        return;
    }
    loadStarlessStarsPair(starless, stars);
}

void StarPairController::openRecentPair(const QString& entry) {
    const QStringList parts = entry.split(QLatin1Char('\n'));
    // Splitting "a\nb" gives exactly two parts. A lone path or an entry with extra line breaks
    // gives another count and is ignored without a message.
    if (parts.size() != 2) return;
    // Both paths are handed over together, so the entry goes when either file is missing and no
    // half pair is loaded.
    if (host.pruneMissingRecent(entry, parts)) return;
    loadStarlessStarsPair(parts[0], parts[1]);
}

// Used only when the new pair has the size of the loaded image. A hidden notice counts as consent,
// so the replacement then goes ahead without a question.
bool StarPairController::confirmPairReplace() {
    if (appcfg::pairReplaceNoticeHidden()) return true;
    bool dontShow = false;
    const bool ok = prompts.notice(
        host.window(), kPairTitle,
        QStringLiteral("The current image will be replaced by this stars + starless pair."),
        QStringLiteral("Same size, so your session is kept: flyby, settings and edits all stay. Only the "
                       "pixels change."),
        &dontShow);
    // The choice is stored only together with OK. Ticking the box and then cancelling keeps the
    // notice for next time.
    if (ok && dontShow) appcfg::setPairReplaceNoticeHidden(true);
    return ok;
}

// Lists what starting fresh will discard. The three items match what the Fresh branch of
// loadStarlessStarsPair clears, so a change there needs a matching change here. With no item and
// no flyby script there is nothing to warn about, and it returns true without asking.
bool StarPairController::confirmPairResize(int width, int height) {
    const QString script = doc.flybyScript.trimmed();
    const bool is3D = !script.isEmpty() && lve::isFlight3DScript(script.toStdString());
    // A non-empty script that is not recognised as 3D counts as 2D. At most one of the two flags
    // is set, and a blank script sets neither.
    const bool is2D = !script.isEmpty() && !is3D;
    QStringList items;
    if (!doc.projectPath.isEmpty())
        items << QStringLiteral("the link to %1 - the file stays on disk, but Save will ask for a new name")
                     .arg(QFileInfo(doc.projectPath).fileName());
    if (!doc.depthActions.empty()) {
        const size_t n = doc.depthActions.size();
        items << QStringLiteral("the Depth Modelling sculpt (%1 action%2)")
                     .arg(n)
                     .arg(n == 1 ? QString() : QStringLiteral("s"));
    }
    if (doc.externalDepthMap.usable()) items << QStringLiteral("the external depth map");
    if (items.isEmpty() && !is2D && !is3D) return true;

    QString informative;
    if (!items.isEmpty()) {
        informative = QStringLiteral("These are tied to the old pixels and will be dropped:\n");
        for (const QString& item : items) informative += QStringLiteral("    - ") + item + QLatin1Char('\n');
    }
    // The item list ends with a line break, so one more leaves an empty line before the flyby
    // paragraph. Without a list the paragraph starts the text and needs no gap.
    const QString gap = informative.isEmpty() ? QString() : QStringLiteral("\n");
    if (is2D)
        informative += gap + QStringLiteral("The flyby path is in image pixels, so you will be asked whether "
                                            "to rescale it.");
    else if (is3D)
        informative +=
            gap + QStringLiteral("The 3D flight is kept as it is: its coordinates are world units, "
                                 "independent of the image size, so there is nothing to rescale.");
    const QString text = QStringLiteral("This pair is %1 x %2 px; the current image is %3 x %4 px.")
                             .arg(width)
                             .arg(height)
                             .arg(doc.sourceImage.width)
                             .arg(doc.sourceImage.height);
    // Trimming removes the line break left at the end of the list when no flyby paragraph follows
    // it.
    return prompts.confirm(host.window(), kPairTitle, text, informative.trimmed(), QString(), true);
}

// Works in three stages: decode and composite into locals, ask the questions, then move the
// results into the document and refresh the window. A new question that can cancel belongs before
// stopPlayback, because from there on the old image is being replaced.
void StarPairController::loadStarlessStarsPair(const QString& starlessPath, const QString& starsPath) {
    ProgressScope scope(host.window(), QStringLiteral("Loading stars + starless"));
    // The progress window is hidden ahead of each warning and question below, and brought back
    // once work resumes. A new prompt needs the same pair of calls around it.
    const auto hideDialog = [&] { scope.hide(); };
    const auto showDialog = [&] { scope.showAgain(); };
    scope.step(5, QStringLiteral("Loading starless image..."));
    QImage starlessDisplay, starsDisplay;
    lve::Image starless, stars;
    lve::Wcs starlessWcs, starsWcs;
    QByteArray starlessBytes, starsBytes;
    QString error;
    if (!decodeImageFile(starlessPath, starlessDisplay, starless, starlessWcs, &starlessBytes, &error)) {
        hideDialog();
        prompts.warn(host.window(), kPairTitle, QStringLiteral("Starless image:\n") + error);
        return;
    }
    scope.step(40, QStringLiteral("Loading stars image..."));
    if (!decodeImageFile(starsPath, starsDisplay, stars, starsWcs, &starsBytes, &error)) {
        hideDialog();
        prompts.warn(host.window(), kPairTitle, QStringLiteral("Stars only image:\n") + error);
        return;
    }
    scope.step(60, QStringLiteral("Compositing..."));
    // Composited before the questions because its size is the new document size, which decides
    // what has to be asked.
    lve::Image composite = compositeStarlessStars(starless, stars);
    QImage compositeDisplay = lve_qt::toQImage(composite);
    const int newW = composite.width;
    const int newH = composite.height;
    // The old size is read now because doc.sourceImage is overwritten further down, and the Carry
    // branch still needs it for rescaling.
    const int oldW = doc.sourceImage.width;
    const int oldH = doc.sourceImage.height;
    // A matching size counts only while an image is loaded. For example, 4000 x 3000 over a loaded
    // 4000 x 3000 becomes Replace, while 6000 x 4000 over it goes to askCarrySession.
    const bool sameSize = host.imageLoaded() && newW == oldW && newH == oldH;

    enum class Mode { Replace, Carry, Fresh } mode = Mode::Replace;
    hideDialog();
    if (sameSize) {
        if (!confirmPairReplace()) return;
    } else {
        const int answer = host.askCarrySession(newW, newH);
        if (answer == 2) return;
        if (answer == 0) {
            mode = Mode::Carry;
        } else {
            // The save question comes second and is skipped when the warning is declined. Either
            // refusal ends the load with the document unchanged.
            if (!confirmPairResize(newW, newH) || !host.maybeSaveChanges()) return;
            mode = Mode::Fresh;
        }
    }
    showDialog();
    // Nothing below can cancel the load any more. Playback stops before the layers and the image
    // it may be showing are swapped.
    host.stopPlayback(QStringLiteral("opening a stars + starless pair"));

    doc.sourceImageId = QStringLiteral("source");
    doc.starPairLoaded = true;
    // The locals are emptied by these moves. Code further down has to read the layers from doc, as
    // the status text does.
    doc.starlessLayer = std::move(starless);
    doc.starsLayer = std::move(stars);
    doc.starlessBytes = std::move(starlessBytes);
    doc.starsBytes = std::move(starsBytes);
    doc.pairLayersDirty = true;
    doc.sourceQImage = std::move(compositeDisplay);
    doc.sourceDisplayReleasedOf = nullptr;
    doc.sourceImage = std::move(composite);
    // The pair takes its sky coordinates from the starless file, and sourceBytesHaveWcs below
    // follows the same file.
    doc.wcs = starlessWcs;
    host.catalogControlsChanged();
    // A pair has no single source file. Its encoded bytes live in starlessBytes and starsBytes, so
    // the single-image bytes are cleared here and sourcePath is cleared below; otherwise they
    // would still describe the previous image.
    doc.sourceBytes.clear();
    ++doc.imageGeneration;
    pipeline.starLayersChanged();
    doc.sourceBytesHaveWcs = starlessWcs.valid;
    host.forgetDepthSync();
    doc.starlessPath = starlessPath;
    doc.starsPath = starsPath;
    doc.sourcePath.clear();

    // The depth editor's regions belong to the old pixels (a same-size replacement keeps them).
    if (mode != Mode::Replace) host.dropDepthEditorDocument();
    switch (mode) {
    case Mode::Carry:
        // Runs after the new image is in place and gets both sizes, so positions can be scaled
        // from old to new. Going from 4000 x 3000 to 6000 x 4500 is a factor of 1.5 on each axis.
        host.rescaleSession(oldW, oldH, newW, newH);
        ++doc.depthActionsRevision;
        hideDialog();
        // The silent flag is true because the user already chose to carry the work over. The Fresh
        // branch passes false, which is the flyby question that confirmPairResize announces.
        host.rescaleFlyby(newW, newH, true);
        showDialog();
        doc.documentDirty = true;
        break;
    case Mode::Fresh:
        doc.project = lvproj::Project();
        // With the project path emptied, Save asks for a new name, as confirmPairResize promises,
        // and does not write over the old project file.
        host.setProjectPath(QString());
        doc.depthActions.clear();
        doc.depthModelFromEditor = false;
        // Raised after the list is emptied, as Carry does after its rescale. Replace leaves the
        // number alone because its sculpt actions stay as they are.
        ++doc.depthActionsRevision;
        doc.manualSolvePoints.clear();
        // Map, name and path describe one loaded file and are cleared together, before the label
        // is refreshed from them.
        doc.externalDepthMap = lve::Image();
        doc.depthMapName.clear();
        doc.depthMapPath.clear();
        host.refreshDepthMapLabel();
        hideDialog();
        host.rescaleFlyby(newW, newH, false);
        showDialog();
        break;
    case Mode::Replace:
        // The script is kept unscaled because the size has not changed. Only the size it is
        // recorded for is brought up to date.
        doc.flybyScriptSize = QSize(newW, newH);
        break;
    }
    host.refreshDepthModelStatus();
    host.resetObjectField();
    host.addRecentPair(starlessPath, starsPath);

    // Progress continues from 75, after the 5, 40 and 60 set above, so the bar does not run
    // backwards.
    host.renderWithProgress(scope, 75);

    QString status = QStringLiteral("Loaded stars + starless: %1 + %2")
                         .arg(QFileInfo(starlessPath).fileName(), QFileInfo(starsPath).fileName());
    if (doc.wcs.valid)
        status += QStringLiteral("  -  WCS: %1 arcsec/px").arg(doc.wcs.arcsecPerPixel, 0, 'f', 3);
    // Reports a stars layer of another size, for example 3000 x 2000 beside a 6000 x 4000 starless
    // image. The layer is kept in the document at its own size, and the starless size is the
    // reference.
    if (doc.starsLayer.width != doc.starlessLayer.width || doc.starsLayer.height != doc.starlessLayer.height)
        status += QStringLiteral("  -  the stars layer (%1 x %2) is fitted to the starless size %3 x %4")
                      .arg(doc.starsLayer.width)
                      .arg(doc.starsLayer.height)
                      .arg(doc.starlessLayer.width)
                      .arg(doc.starlessLayer.height);
    host.busyStatus(status);

    doc.documentDirty = true;
    host.imageShown();
}

// Turns a loaded pair into an ordinary single image. Without a pair or an image it does nothing,
// so it can be called at any time.
void StarPairController::blendStarlessStars() {
    if (!doc.starPairLoaded || !host.imageLoaded()) return;
    if (!prompts.confirm(host.window(), QStringLiteral("Blend starless + stars"),
                         QStringLiteral("Merge the starless and stars layers into a single image?"),
                         QStringLiteral("This cannot be undone: the separate starless and stars layers "
                                        "are discarded. To get them back, load them again."),
                         QStringLiteral("Blend"), true))
        return;
    // The composite has been doc.sourceImage since the pair was loaded, so dropping the layers
    // needs no new compositing.
    host.dropStarPair();
    ++doc.imageGeneration;
    pipeline.starLayersBlended();
    // A later save stores only the composite.
    doc.project.roles.remove(QStringLiteral("starless"));
    doc.project.roles.remove(QStringLiteral("stars"));
    // The panels are read into the record first, so the render that paramsChanged schedules works
    // from their current values.
    host.readControls();
    host.starControlsChanged();
    doc.documentDirty = true;
    host.paramsChanged();
    host.status(QStringLiteral("Blended into a single image - star controls are available again."), 6000);
}

// ---- external depth maps ----

namespace {

const QString kMapTitle = QStringLiteral("Depth Map");
// The same key is used to read the starting folder and to store the chosen path. Changing it
// forgets the last place used.
const QString kLastMapKey = QStringLiteral("lastDepthMapPath");
// Longest side, in pixels, of the picture that viewDepthMap starts from before it fits the window
// to the screen.
constexpr int kViewLimit = 1600;

} // namespace

void StarPairController::loadDepthMap() {
    const QString filter =
        QStringLiteral("Images (") + imageExtPattern(false) + QStringLiteral(");;All files (*)");
    const QString start = appcfg::dialogStartPath(kLastMapKey, QString(), appcfg::Preferred::Document);
    const QString path =
        host.prompts().openFileName(host.window(), QStringLiteral("Load Depth Map"), start, filter);
    if (path.isEmpty()) return;
    // Remembered before the file is read, so the next dialog starts there even when this map
    // cannot be loaded or its size is declined.
    appcfg::rememberDialogPath(kLastMapKey, path);
    loadDepthMapFile(path);
}

// Depends on its four arguments alone. Both heights have to be above zero because the aspects are
// divided by them.
QString StarPairController::depthMapSizeQuestion(int mapW, int mapH, int imageW, int imageH) {
    const double imageAspect = double(imageW) / double(imageH);
    const double mapAspect = double(mapW) / double(mapH);
    // The tolerance is 1% of the larger aspect. For a 6000 x 4000 image (1.5), a 1510 x 1000 map
    // (1.51) differs by 0.01, within 0.0151, and matches. A 1024 x 1024 map (1.0) differs by 0.5
    // against 0.015 and gets the warning about stretching.
    const bool match = std::fabs(imageAspect - mapAspect) <= 0.01 * std::max(imageAspect, mapAspect);
    QString text = QStringLiteral("The depth map is %1 x %2 px; the image is %3 x %4 px.\n\n")
                       .arg(mapW)
                       .arg(mapH)
                       .arg(imageW)
                       .arg(imageH);
    if (match)
        text +=
            QStringLiteral("The proportions match, so it will be rescaled to the image with no distortion - "
                           "only its own resolution limits the detail it can add.");
    else
        text += QStringLiteral("The proportions DO NOT match (%1 vs %2), so it will be stretched to fill the "
                               "image and its features will land in the wrong places, increasingly so away "
                               "from the center.\n\nCrop the map to the image's proportions first for a "
                               "correct result.")
                    .arg(mapAspect, 0, 'f', 3)
                    .arg(imageAspect, 0, 'f', 3);
    return text + QStringLiteral("\n\nUse it rescaled anyway?");
}

void StarPairController::loadDepthMapFile(const QString& path) {
    // The reader Open Image uses: the declared size is weighed before anything is decoded, running
    // out of memory is a failure, and a 16-bit map keeps its levels.
    lve::Image map;
    QString error;
    bool tooLarge = false;
    // Decoding goes into a local map, so a failure leaves the map in the document untouched. For a
    // refused size, the text after the first line break of the error is appended; an error with no
    // line break is appended whole, since indexOf gives -1 and the cut then starts at 0.
    if (!decodeDepthMapFile(path, map, &error, &tooLarge)) {
        QString text = QStringLiteral("Could not load:\n") + path;
        // A map refused for its size says why: the reason follows the decoder's first line.
        if (tooLarge) text += QStringLiteral("\n\n") + error.mid(error.indexOf(QLatin1Char('\n')) + 1);
        prompts.warn(host.window(), kMapTitle, text);
        return;
    }
    // With no image loaded there is nothing to compare, and the map is accepted at any size.
    if (host.imageLoaded() && (map.width != doc.sourceImage.width || map.height != doc.sourceImage.height)) {
        const QString text =
            depthMapSizeQuestion(map.width, map.height, doc.sourceImage.width, doc.sourceImage.height);
        if (!prompts.confirm(host.window(), kMapTitle, text, QString(), QStringLiteral("Use rescaled"),
                             false))
            return;
    }
    // The map is stored at its own size even after "Use rescaled"; nothing is resampled here. Name
    // and path are set with it, before the label refresh that shows them.
    doc.externalDepthMap = std::move(map);
    doc.depthMapName = QFileInfo(path).fileName();
    doc.depthMapPath = path;
    ++doc.imageGeneration;
    host.refreshDepthMapLabel();
    // Loading a map means using it: the section's check switches its blend on.
    host.switchOnExternalDepth();
    host.addRecentDepthMap(path);
    host.paramsChanged();
}

void StarPairController::openRecentDepthMap(const QString& path) {
    // For a depth map the list entry is the path itself, so it serves both as the key to drop and
    // as the one file to check.
    if (host.pruneMissingRecent(path, {path})) return;
    loadDepthMapFile(path);
}

// Works on a display copy, so shrinking the picture for the window never touches the stored map.
void StarPairController::viewDepthMap() {
    if (!doc.externalDepthMap.usable()) return;
    QImage picture = lve_qt::toQImage(doc.externalDepthMap);
    if (picture.isNull()) return;
    // A first reduction keeps later scaling cheap and the size hints moderate: a 6400 x 3200 map
    // becomes 1600 x 800. Smaller maps are not enlarged.
    if (std::max(picture.width(), picture.height()) > kViewLimit)
        picture = picture.scaled(kViewLimit, kViewLimit, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    QDialog dialog(host.window());
    dialog.setObjectName(QStringLiteral("depthMapView"));
    // A window title is plain text already; the labels are told so.
    dialog.setWindowTitle(doc.depthMapName.isEmpty()
                              ? QStringLiteral("External depth map")
                              : QStringLiteral("External depth map  -  %1").arg(doc.depthMapName));
    auto* layout = new QVBoxLayout(&dialog);
    auto* pictureLabel = new QLabel(&dialog);
    pictureLabel->setObjectName(QStringLiteral("depthMapPicture"));
    pictureLabel->setPixmap(QPixmap::fromImage(picture));
    pictureLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(pictureLabel);
    // Shows the size of the stored map, not that of the reduced picture above it.
    auto* sizeLabel = new QLabel(
        QStringLiteral("%1 x %2 px").arg(doc.externalDepthMap.width).arg(doc.externalDepthMap.height),
        &dialog);
    sizeLabel->setObjectName(QStringLiteral("depthMapSize"));
    sizeLabel->setTextFormat(Qt::PlainText);
    host.styleMutedLabel(sizeLabel, 0);
    layout->addWidget(sizeLabel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // The picture shrinks until the whole window, size line and button included, fits the screen.
    const QSize chrome = dialog.sizeHint() - pictureLabel->sizeHint();
    const QSize room = roomOnScreen(&dialog) - chrome;
    // With 1200 x 700 of room, a 1600 x 800 picture shrinks to 1200 x 600. The floor of 16 x 16
    // keeps the target from collapsing to nothing on a very small screen.
    if (room.isValid() && (picture.width() > room.width() || picture.height() > room.height())) {
        picture =
            picture.scaled(room.expandedTo(QSize(16, 16)), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pictureLabel->setPixmap(QPixmap::fromImage(picture));
    }
    // Run through prompts and not by exec, so a test can stand in for the user.
    prompts.runDialog(dialog);
}
