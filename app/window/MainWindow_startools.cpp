// The window's side of the star tools: the "Detected Stars" table (its feed, locate and eraser
// handlers) and the "Star Distance Distribution" chart (its feed, object lookup and dragged lines).
// Both windows are top-level windows without a parent that closing only hides; the main window
// deletes them when it goes. The windows and their data helpers live in startools/.
#include "window/MainWindow.h"
#include "window/panels/ParallaxPanel.h"
#include "window/panels/ShapingPanel.h"

#include "pipeline/StarLayers.h"
#include "startools/SddFeed.h"
#include "startools/SddWindow.h"
#include "startools/StarTableFeed.h"
#include "startools/StarTableWindow.h"
#include "window/PreviewView.h"

#include "lv_skyobjects.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSlider>

#include <cmath>

namespace {

// Deletes a parentless tool window together with the main window: a small child object of the main
// window whose destruction takes the tool window with it (a tool window closed earlier is skipped).
void deleteWithOwner(QObject* owner, QWidget* window) {
    auto* reaper = new QObject(owner);
    QObject::connect(reaper, &QObject::destroyed, window,
                     [guard = QPointer<QWidget>(window)] { delete guard; });
}

// True when the built-in name table holds the name (it then has a position, maybe no distance).
bool knownObjectName(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    char key[lve::kQueryKeyMax + 1];
    lve::objectLookupKey(utf8.constData(), std::size_t(utf8.size()), key, lve::kQueryKeyMax);
    return key[0] && lve::findNameKeyObject(key) >= 0;
}

int roundHalfAway(double v) {
    return int(std::lround(v));
}

} // namespace

// ---- Detected Stars table ----

void MainWindow::openStarTableWindow() {
    if (!starTableWindow) {
        auto* window = new ::StarTableWindow();
        starTableWindow = window;
        deleteWithOwner(this, window);
        toolWindows[ToolWindow::StarTableWindow] = window;
        connect(window, &::StarTableWindow::locateRequested, this, &MainWindow::onStarTableLocate);
        connect(window, &::StarTableWindow::erasuresChanged, this, &MainWindow::onStarErasuresEdited);
    }
    if (!starTableFeed) starTableFeed = std::make_shared<StarTableFeed>();
    // The window's questions go through the window's own seam (tests answer them).
    starTableWindow->setPrompts(prompts);
    starTableWindow->setErasures(doc.params.starErasures);
    starTableWindow->show();
    refreshStarTableWindow(true);
    starTableWindow->raise();
    starTableWindow->activateWindow();
    syncWindowMenuChecks();
}

void MainWindow::refreshStarTableWindow(bool force) {
    if (!starTableWindow || !starTableFeed) return;
    starTableFeed->refresh(starTableWindow, force, QString::number(pipeline.detectionKey), pipeline.stars,
                           pipeline.catalogMatchCache, doc.wcs, doc.params.starErasures,
                           QString::number(erasuresKey(doc.params.starErasures)));
}

void MainWindow::onStarTableLocate(double x, double y) {
    if (!previewView) return;
    previewView->centerOnImagePoint(x, y, 1.0);
    // Centring alone changes nothing when the star is already in the middle at that zoom.
    previewView->markLocation(x, y);
    previewView->setFocus(Qt::OtherFocusReason);
}

void MainWindow::onStarErasuresEdited(const std::vector<lve::StarErasure>& list) {
    doc.params.starErasures = list;
    doc.documentDirty = true;
    // The render this schedules re-measures the edited stars and then refreshes the table.
    onParamsChanged();
}

// ---- Star Distance Distribution chart ----

void MainWindow::openSddWindow() {
    if (!sddWindow) {
        auto* window = new SddWindow();
        sddWindow = window;
        deleteWithOwner(this, window);
        toolWindows[DistanceChartWindow] = window;
        // Queued: a drag ends inside the chart's mouse handler, which must finish before the
        // controls change and a render runs.
        connect(window, &SddWindow::convergenceChanged, this, &MainWindow::onSddConvergenceDragged,
                Qt::QueuedConnection);
        connect(window, &SddWindow::structureChanged, this, &MainWindow::onSddStructureDragged,
                Qt::QueuedConnection);
        connect(window, &SddWindow::updateRequested, this, &MainWindow::updateSdd);
        connect(window, &SddWindow::objectLookupRequested, this, &MainWindow::onSddObjectLookup);
        if (shapingPanel->objectNameEdit && !shapingPanel->objectNameEdit->text().trimmed().isEmpty())
            window->setObjectNameHint(shapingPanel->objectNameEdit->text().trimmed());
    }
    if (imageLoaded()) {
        prepareInputs();
        cachedDepth();
    }
    sddWindow->hide();
    sddWindow->show();
    sddWindow->raise();
    updateSdd();
    syncWindowMenuChecks();
}

void MainWindow::updateSdd() {
    // A hidden chart costs nothing.
    if (!sddWindow || !sddWindow->isVisible()) return;
    ++sddFeeds;
    const sdd::ChartData data = sdd::chartData(pipeline.stars, pipeline.catalogMatch,
                                               doc.params.starDepthModel == 3, pipeline.syntheticActive);
    double convergence = doc.params.convergence;
    if (doc.params.autoConvergence) {
        if (pipeline.finalDepth.usable())
            convergence = lve::medianValue(pipeline.finalDepth);
        else if (pipeline.playbackDepth.usable())
            convergence = lve::medianValue(pipeline.playbackDepth);
        else
            convergence = -1.0;
    }
    const double structure = structureDepthMarker();
    const double objectDepth =
        chartObjectDistancePc > 0.0 ? distanceToDepth(chartObjectDistancePc, nullptr) : -1.0;
    std::vector<float> histogram;
    pipeline.depthMapHistogram(histogram, 64);
    sddWindow->setDepthHistogram(histogram);
    sddWindow->setData(data.depths, convergence, structure, data.distances, data.fitOk, data.slope,
                       data.intercept, objectDepth, chartObjectName, chartObjectDistancePc);
}

void MainWindow::onSddObjectLookup(const QString& text) {
    const QString name = text.trimmed();
    if (name.isEmpty() || !sddWindow) return;
    sddWindow->resetDistanceRangeOverride();
    double distance = 0.0;
    QString matched;
    if (resolveObjectDistance(name, distance, matched)) {
        chartObjectDistancePc = distance;
        chartObjectName = matched;
        sddWindow->setObjectLookupStatus(sdd::lookupFoundText(matched, fmtDistance(distance)), true);
    } else {
        chartObjectDistancePc = 0.0;
        chartObjectName.clear();
        // A name the object tables know, without a distance on file near it, is told apart from a
        // name nobody knows.
        const bool known = !matched.isEmpty() || knownObjectName(name);
        sddWindow->setObjectLookupStatus(
            known ? sdd::lookupNoDistanceText(matched, name) : sdd::lookupUnknownText(name), false);
    }
    updateSdd();
}

void MainWindow::onSddConvergenceDragged(double depth) {
    // The controls' own handlers write the record; one render follows.
    if (parallaxPanel->autoConvergenceCheck && parallaxPanel->autoConvergenceCheck->isChecked())
        parallaxPanel->autoConvergenceCheck->setChecked(false);
    if (parallaxPanel->convergenceSlider)
        parallaxPanel->convergenceSlider->setValue(roundHalfAway(depth * 100.0));
    onParamsChanged();
}

void MainWindow::onSddStructureDragged(double depth) {
    if (shapingPanel->structureDepthBox && !shapingPanel->structureDepthBox->isChecked())
        shapingPanel->structureDepthBox->setChecked(true);
    if (shapingPanel->objectFitSlider)
        shapingPanel->objectFitSlider->setValue(shapingPanel->objectFitSlider->maximum());
    if (shapingPanel->anchorDepthSlider)
        shapingPanel->anchorDepthSlider->setValue(roundHalfAway(depth * 100.0));
    onParamsChanged();
}

double MainWindow::structureDepthMarker() const {
    const lve::Image& image = pipeline.finalDepth.usable() ? pipeline.finalDepth : pipeline.playbackDepth;
    if (doc.params.resolveDistance && doc.params.objectFit > 0.0f) return doc.params.manualAnchorDepth;
    if (image.usable()) return lve::percentileValue(image, 0.8);
    return -1.0;
}

// ---- shared by both ----

bool MainWindow::depthToolWindowShown() const {
    for (const QPointer<QWidget>& window : {toolWindows[FlybyEditorWindow], toolWindows[DepthEditorWindow],
                                            toolWindows[DistanceChartWindow], toolWindows[StarTableWindow]})
        if (window && window->isVisible()) return true;
    return false;
}

void MainWindow::refreshAfterRenderPass() {
    // A shown chart or star table needs the depth map even when the checked view does not draw from
    // it: a pass that detects the stars again (after an erasure, say) leaves them at the detector's
    // 0.5 until their depths are placed on the map.
    const bool starToolShown =
        (sddWindow && sddWindow->isVisible()) || (starTableWindow && starTableWindow->isVisible());
    if (imageLoaded() && starToolShown && !pipeline.depthInUse()) cachedDepth();
    updateSdd();
    refreshStarTableWindow(false);
}
