// Starless + stars pairs: opening a starless image and its stars-only layer as one document (the
// composite is the source, the stars come from the layer), the three ways a pair replaces the current
// work, the questions around it, and merging the two layers back into one ordinary image.
#include "depthedit/DepthEditorController.h"
#include "window/MainWindow.h"

#include "depthedit/DepthEditorWindow.h"

#include "AppSettings.h"
#include "ImageDecode.h"
#include "QtBridge.h"
#include "pipeline/StarLayers.h"
#include "widgets/ProgressScope.h"
#include "window/PreviewView.h"
#include "window/SplashScreen.h"

#include "lv_flight3d.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QStackedLayout>
#include <QStatusBar>

#include <algorithm>

namespace {

// Turns two image files, one without stars and one holding just the stars, into the current
// document. Loading decodes and composites both files first, then asks its questions, and replaces
// the image and layers after the last answer, so a decoding error or a refusal leaves them as they
// were. The answers pick one of three modes: Replace keeps the session, Carry rescales it to the
// new size, Fresh drops what was tied to the old pixels. Blending goes the other way: it gives up
// the two layers and resets the star results that came from them.
const QString kPairTitle = QStringLiteral("Load Stars + Starless");

// Lets the window repaint without taking user input (a progress dialog is up).
void letPaintNow() {
    // Clicks and keys held back here are not lost: Qt delivers them at the next call without this
    // flag. Timers and other events still run.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

void MainWindow::loadStarlessStarsFiles() {
    QString starless, stars;
    if (!starToolPrompts.choosePair(this, starless, stars)) return;
    // The choice can be accepted with a path left blank; that gets a message, while a false return
    // above ends quietly.
    if (starless.isEmpty() || stars.isEmpty()) {
        starToolPrompts.warn(this, kPairTitle,
                             QStringLiteral("Select both a starless image and a stars-only image."));
        return;
    }
    loadStarlessStarsPair(starless, stars);
}

void MainWindow::openRecentPair(const QString& entry) {
    const QStringList parts = entry.split(QLatin1Char('\n'));
    if (parts.size() != 2) return;
    // One missing file is enough to drop the entry and stop before the loader starts.
    if (pruneMissingRecent(entry, parts)) return;
    loadStarlessStarsPair(parts[0], parts[1]);
}

bool MainWindow::confirmPairReplace() {
    if (appcfg::pairReplaceNoticeHidden()) return true;
    bool dontShow = false;
    const bool ok = starToolPrompts.notice(
        this, kPairTitle, QStringLiteral("The current image will be replaced by this stars + starless pair."),
        QStringLiteral("Same size, so your session is kept: flyby, settings and edits all stay. Only the "
                       "pixels change."),
        &dontShow);
    // Stored only together with a yes. The hidden notice counts as consent from then on, so
    // ticking the box and then cancelling must not switch it off.
    if (ok && dontShow) appcfg::setPairReplaceNoticeHidden(true);
    return ok;
}

// Collects what the new size would cost and asks once. With no project link, sculpt, external
// depth map or flyby script there is nothing to lose, and it returns true without a question.
bool MainWindow::confirmPairResize(int width, int height) {
    const QString script = doc.flybyScript.trimmed();
    // A blank script is neither 2D nor 3D, so both flags stay false and no flyby paragraph is
    // added.
    const bool is3D = !script.isEmpty() && lve::isFlight3DScript(script.toStdString());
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
    // The list above ends in one newline; this second one makes a blank line before the flyby
    // paragraph. Without a list there is no gap.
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
    // Trimming removes the newline the list leaves at the end when no flyby text follows it.
    return starToolPrompts.confirm(this, kPairTitle, text, informative.trimmed(), QString(), true);
}

void MainWindow::loadStarlessStarsPair(const QString& starlessPath, const QString& starsPath) {
    ProgressScope scope(this, QStringLiteral("Loading stars + starless"));
    // The progress dialog is taken down around messages and questions and put back afterwards. The
    // scope may have no dialog, hence the test.
    const auto hideDialog = [&] {
        if (scope.dialog()) scope.dialog()->hide();
        letPaintNow();
    };
    const auto showDialog = [&] {
        if (scope.dialog()) scope.dialog()->show();
        letPaintNow();
    };
    scope.step(5, QStringLiteral("Loading starless image..."));
    QImage starlessDisplay, starsDisplay;
    lve::Image starless, stars;
    lve::Wcs starlessWcs, starsWcs;
    QByteArray starlessBytes, starsBytes;
    QString error;
    if (!decodeImageFile(starlessPath, starlessDisplay, starless, starlessWcs, &starlessBytes, &error)) {
        hideDialog();
        starToolPrompts.warn(this, kPairTitle, QStringLiteral("Starless image:\n") + error);
        return;
    }
    scope.step(40, QStringLiteral("Loading stars image..."));
    if (!decodeImageFile(starsPath, starsDisplay, stars, starsWcs, &starsBytes, &error)) {
        hideDialog();
        starToolPrompts.warn(this, kPairTitle, QStringLiteral("Stars only image:\n") + error);
        return;
    }
    scope.step(60, QStringLiteral("Compositing..."));
    // The composite takes the size of the starless image, so newW and newH are that image's size
    // even when the stars layer differs. It must be built before the layers are moved into the
    // document below.
    lve::Image composite = compositeStarlessStars(starless, stars);
    QImage compositeDisplay = lve_qt::toQImage(composite);
    const int newW = composite.width;
    const int newH = composite.height;
    // Read now because the source image is overwritten further down, and Carry needs the old size
    // to rescale from.
    const int oldW = doc.sourceImage.width;
    const int oldH = doc.sourceImage.height;
    // Without a loaded image this is false, so a first pair goes through askCarrySession as well.
    const bool sameSize = imageLoaded() && newW == oldW && newH == oldH;

    enum class Mode { Replace, Carry, Fresh } mode = Mode::Replace;
    hideDialog();
    if (sameSize) {
        if (!confirmPairReplace()) return;
    } else {
        // Answer 2 gives up, 0 carries the session over, and any other value goes on to the Fresh
        // questions.
        const int answer = askCarrySession(newW, newH);
        if (answer == 2) return;
        if (answer == 0) {
            mode = Mode::Carry;
        } else {
            // The loss question comes before the save question, and a no to either ends the load
            // with the old image in place.
            if (!confirmPairResize(newW, newH) || !maybeSaveChanges()) return;
            mode = Mode::Fresh;
        }
    }
    showDialog();
    // Playback has to end before the pixels it draws from are exchanged.
    stopPlayback(QStringLiteral("opening a stars + starless pair"));

    doc.sourceImageId = QStringLiteral("source");
    doc.starPairLoaded = true;
    doc.starlessLayer = std::move(starless);
    doc.starsLayer = std::move(stars);
    doc.starlessBytes = std::move(starlessBytes);
    doc.starsBytes = std::move(starsBytes);
    doc.pairLayersDirty = true;
    // The key of the layer's star list holds no image generation, so this flag is what forces the
    // new layer to be measured.
    pipeline.layerStarsValid = false;
    doc.sourceQImage = std::move(compositeDisplay);
    doc.sourceImage = std::move(composite);
    // The sky solution comes from the starless file, whose pixel grid the composite shares.
    doc.wcs = starlessWcs;
    updateCatalogControlsVisible();
    // The composite was made in memory, so no file bytes belong to it; the bytes of the two layers
    // are kept instead.
    doc.sourceBytes.clear();
    // Text keys that include the generation number stop matching from here on, so results of the
    // old image are not reused.
    ++doc.imageGeneration;
    pipeline.aiStarlessValid = false;
    pipeline.stars.clear();
    doc.sourceBytesHaveWcs = starlessWcs.valid;
    m_depthEditing->forgetSyncKey();
    doc.starlessPath = starlessPath;
    doc.starsPath = starsPath;
    doc.sourcePath.clear();

    // The depth editor's regions belong to the old pixels (a same-size replacement keeps them).
    if (mode != Mode::Replace && depthEditor()) {
        depthEditor()->hide();
        depthEditor()->forgetDocument();
    }
    switch (mode) {
    case Mode::Carry:
        // Old size first, then new: going from 1000 to 2000 px wide means a factor of 2 for what
        // is kept in pixels.
        rescaleSessionTo(oldW, oldH, newW, newH);
        ++doc.depthActionsRevision;
        // The flyby step can ask the user a question, so the progress dialog must not be in front
        // of it.
        hideDialog();
        maybeRescaleFlybyForSize(newW, newH, nullptr, nullptr, true);
        showDialog();
        doc.documentDirty = true;
        break;
    case Mode::Fresh:
        doc.project = lvproj::Project();
        // With no project path the next save asks for a name, so the old project file is not
        // overwritten by this pair.
        setProjectPath(QString());
        doc.depthActions.clear();
        doc.depthModelFromEditor = false;
        // The revision goes up although the list is now empty, so users of the old sculpt can tell
        // that it changed.
        ++doc.depthActionsRevision;
        doc.manualSolvePoints.clear();
        doc.externalDepthMap = lve::Image();
        doc.depthMapName.clear();
        doc.depthMapPath.clear();
        refreshDepthMapLabel();
        hideDialog();
        maybeRescaleFlybyForSize(newW, newH, nullptr, nullptr, false);
        showDialog();
        break;
    case Mode::Replace:
        // The size is the same, so the coordinates in the script remain right and only the size
        // they refer to is recorded.
        doc.flybyScriptSize = QSize(newW, newH);
        break;
    }
    refreshDepthModelStatus();
    resetObjectField();
    // Filed after both files have decoded and the questions are answered, so a failed or cancelled
    // load does not enter the recent list.
    addRecentPair(starlessPath, starsPath);

    // The scope must still be alive here, since the render reports its progress into it.
    renderWithProgress(scope, 75);

    QString status = QStringLiteral("Loaded stars + starless: %1 + %2")
                         .arg(QFileInfo(starlessPath).fileName(), QFileInfo(starsPath).fileName());
    if (doc.wcs.valid)
        status += QStringLiteral("  -  WCS: %1 arcsec/px").arg(doc.wcs.arcsecPerPixel, 0, 'f', 3);
    // Purely informative: the compositing has already sampled the stars layer to the starless
    // size.
    if (doc.starsLayer.width != doc.starlessLayer.width || doc.starsLayer.height != doc.starlessLayer.height)
        status += QStringLiteral("  -  the stars layer (%1 x %2) is fitted to the starless size %3 x %4")
                      .arg(doc.starsLayer.width)
                      .arg(doc.starsLayer.height)
                      .arg(doc.starlessLayer.width)
                      .arg(doc.starlessLayer.height);
    busyStatus(status);

    // Set for all three modes, since even a same-size replacement has changed the pixels.
    doc.documentDirty = true;
    setImageGatedSectionsEnabled(true);
    refreshFlybyFrameBoxes();
    updateStarControlsEnabled();
    updateCatalogControlsVisible();
    updateStatusIndicators();
    refreshSaveViewLabel();
    if (previewStack && previewView) previewStack->setCurrentWidget(previewView);
    if (welcomePage) welcomePage->stopAnimating();
}

void MainWindow::blendStarlessStars() {
    if (!doc.starPairLoaded || !imageLoaded()) return;
    if (!starToolPrompts.confirm(
            this, QStringLiteral("Blend starless + stars"),
            QStringLiteral("Merge the starless and stars layers into a single image?"),
            QStringLiteral("This cannot be undone: the separate starless and stars layers "
                           "are discarded. To get them back, load them again."),
            QStringLiteral("Blend"), true))
        return;
    dropStarPair();
    // The star list and its keys describe the layer that has just been dropped. Clearing them
    // makes the next pass find stars in the merged image.
    pipeline.starsLayerKey = 0;
    pipeline.stars.clear();
    pipeline.syntheticActive = false;
    pipeline.detectionKey = 0;
    ++doc.imageGeneration;
    pipeline.aiStarlessValid = false;
    // A later save stores only the composite.
    doc.project.roles.remove(QStringLiteral("starless"));
    doc.project.roles.remove(QStringLiteral("stars"));
    syncParamsFromUi();
    updateStarControlsEnabled();
    updateCatalogControlsVisible();
    updateStatusIndicators();
    doc.documentDirty = true;
    // Comes last, once layers, keys and roles agree, so that whatever reacts to the change sees
    // the blended state.
    onParamsChanged();
    statusBar()->showMessage(
        QStringLiteral("Blended into a single image - star controls are available again."), 6000);
}
