// Both windows are top-level windows without a parent that closing only hides; the main window
// deletes them when it goes.
#include "startools/StarToolsController.h"

#include "documents/Document.h"
#include "pipeline/RenderPipeline.h"
#include "pipeline/StarLayers.h"
#include "startools/SddFeed.h"
#include "startools/SddWindow.h"
#include "startools/StarTableFeed.h"
#include "startools/StarTableWindow.h"

#include "lv_skyobjects.h"

#include <utility>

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

} // namespace

StarToolsController::StarToolsController(QObject* owner, Document& doc, RenderPipeline& pipeline,
                                         std::unique_ptr<StarToolsHost> host)
    : QObject(owner), doc(doc), pipeline(pipeline), hostFace(std::move(host)), host(*hostFace) {}

// ---- Detected Stars table ----

void StarToolsController::openStarTableWindow() {
    if (!m_table) {
        auto* window = new ::StarTableWindow();
        m_table = window;
        deleteWithOwner(this, window);
        host.windowCreated(window, true);
        connect(window, &::StarTableWindow::locateRequested, this, &StarToolsController::onStarTableLocate);
        connect(window, &::StarTableWindow::erasuresChanged, this,
                &StarToolsController::onStarErasuresEdited);
    }
    if (!m_feed) m_feed = std::make_shared<StarTableFeed>();
    // The window's questions go through the window's own seam (tests answer them).
    m_table->setPrompts(host.prompts());
    m_table->setErasures(doc.params.starErasures);
    m_table->show();
    refreshStarTableWindow(true);
    m_table->raise();
    m_table->activateWindow();
    host.windowsShown();
}

void StarToolsController::refreshStarTableWindow(bool force) {
    if (!m_table || !m_feed) return;
    m_feed->refresh(m_table, force, QString::number(pipeline.state().detectionKey), pipeline.state().stars,
                    pipeline.state().catalogMatchCache, doc.wcs, doc.params.starErasures,
                    QString::number(erasuresKey(doc.params.starErasures)));
}

void StarToolsController::onStarTableLocate(double x, double y) {
    host.locate(x, y);
}

void StarToolsController::onStarErasuresEdited(const std::vector<lve::StarErasure>& list) {
    doc.params.starErasures = list;
    doc.documentDirty = true;
    // The render this schedules re-measures the edited stars and then refreshes the table.
    host.paramsChanged();
}

// ---- Star Distance Distribution chart ----

void StarToolsController::openSddWindow() {
    if (!m_chart) {
        auto* window = new SddWindow();
        m_chart = window;
        deleteWithOwner(this, window);
        host.windowCreated(window, false);
        // Queued: a drag ends inside the chart's mouse handler, which must finish before the
        // controls change and a render runs.
        connect(
            window, &SddWindow::convergenceChanged, this,
            [this](double depth) { host.convergenceDragged(depth); }, Qt::QueuedConnection);
        connect(
            window, &SddWindow::structureChanged, this,
            [this](double depth) { host.structureDragged(depth); }, Qt::QueuedConnection);
        connect(window, &SddWindow::updateRequested, this, &StarToolsController::updateSdd);
        connect(window, &SddWindow::objectLookupRequested, this, &StarToolsController::onSddObjectLookup);
        const QString objectName = host.objectFieldText().trimmed();
        if (!objectName.isEmpty()) window->setObjectNameHint(objectName);
    }
    if (host.imageLoaded()) {
        host.prepareInputs();
        host.buildDepth();
    }
    m_chart->hide();
    m_chart->show();
    m_chart->raise();
    updateSdd();
    host.windowsShown();
}

void StarToolsController::updateSdd() {
    // A hidden chart costs nothing.
    if (!m_chart || !m_chart->isVisible()) return;
    ++m_sddFeeds;
    const sdd::ChartData data =
        sdd::chartData(pipeline.state().stars, pipeline.state().catalogMatch, doc.params.starDepthModel == 3,
                       pipeline.state().syntheticActive);
    double convergence = doc.params.convergence;
    if (doc.params.autoConvergence) {
        if (pipeline.state().finalDepth.usable())
            convergence = lve::medianValue(pipeline.state().finalDepth);
        else if (pipeline.state().playbackDepth.usable())
            convergence = lve::medianValue(pipeline.state().playbackDepth);
        else
            convergence = -1.0;
    }
    const double structure = structureDepthMarker();
    const double objectDepth =
        m_chartObjectDistancePc > 0.0 ? host.distanceToDepth(m_chartObjectDistancePc) : -1.0;
    std::vector<float> histogram;
    pipeline.depthMapHistogram(histogram, 64);
    m_chart->setDepthHistogram(histogram);
    m_chart->setData(data.depths, convergence, structure, data.distances, data.fitOk, data.slope,
                     data.intercept, objectDepth, m_chartObjectName, m_chartObjectDistancePc);
}

void StarToolsController::onSddObjectLookup(const QString& text) {
    const QString name = text.trimmed();
    if (name.isEmpty() || !m_chart) return;
    m_chart->resetDistanceRangeOverride();
    double distance = 0.0;
    QString matched;
    if (host.resolveObjectDistance(name, distance, matched)) {
        m_chartObjectDistancePc = distance;
        m_chartObjectName = matched;
        m_chart->setObjectLookupStatus(sdd::lookupFoundText(matched, host.formatDistance(distance)), true);
    } else {
        m_chartObjectDistancePc = 0.0;
        m_chartObjectName.clear();
        // A name the object tables know, without a distance on file near it, is told apart from a
        // name nobody knows.
        const bool known = !matched.isEmpty() || knownObjectName(name);
        m_chart->setObjectLookupStatus(
            known ? sdd::lookupNoDistanceText(matched, name) : sdd::lookupUnknownText(name), false);
    }
    updateSdd();
}

double StarToolsController::structureDepthMarker() const {
    const lve::Image& image =
        pipeline.state().finalDepth.usable() ? pipeline.state().finalDepth : pipeline.state().playbackDepth;
    if (doc.params.resolveDistance && doc.params.objectFit > 0.0f) return doc.params.manualAnchorDepth;
    if (image.usable()) return lve::percentileValue(image, 0.8);
    return -1.0;
}

void StarToolsController::refreshAfterRenderPass(bool depthInUse) {
    // A shown chart or star table needs the depth map even when the checked view does not draw from
    // it: a pass that detects the stars again (after an erasure, say) leaves them at the detector's
    // 0.5 until their depths are placed on the map.
    const bool starToolShown = (m_chart && m_chart->isVisible()) || (m_table && m_table->isVisible());
    if (host.imageLoaded() && starToolShown && !depthInUse) host.buildDepth();
    updateSdd();
    refreshStarTableWindow(false);
}

void StarToolsController::clearChartObject() {
    m_chartObjectDistancePc = 0.0;
    m_chartObjectName.clear();
    // The chart's lookup box names what the chart shows: nothing now.
    if (m_chart) m_chart->clearObjectLookup();
    updateSdd();
}

void StarToolsController::setChartObject(const QString& name, double distancePc) {
    m_chartObjectName = name;
    m_chartObjectDistancePc = distancePc;
}
