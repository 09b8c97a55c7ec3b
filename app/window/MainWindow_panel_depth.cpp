// The window's commands behind the Depth, Shaping and Parallax tabs (the tabs themselves are
// DepthPanel, ShapingPanel and ParallaxPanel): the external depth map, the depth editor, the object
// distance of the structure-depth group (which reads the pipeline's stars), the AI depth model's
// availability, the flyby frame boxes after a new image, and the "Object:" field's lookup reasons and
// reset.
#include "window/MainWindow.h"

#include "startools/StarToolsController.h"

#include "window/panels/DepthPanel.h"
#include "window/panels/ParallaxPanel.h"
#include "window/panels/ShapingPanel.h"

#include "astro/SkyObjects.h"
#include "lv_catdepth.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

void MainWindow::refreshAiDepthAvailability() {
    if (depthTab()) depthTab()->refreshAiDepthAvailability();
}

void MainWindow::refreshDepthMapLabel() {
    if (shapingTab()) shapingTab()->refreshDepthMapLabel();
}

void MainWindow::refreshFlybyFrameBoxes() {
    if (parallaxTab()) parallaxTab()->refreshFlybyFrameBoxes();
}

void MainWindow::clearDepthMap() {
    if (!doc.externalDepthMap.usable()) return;
    doc.externalDepthMap = lve::Image();
    doc.depthMapName.clear();
    doc.depthMapPath.clear();
    ++doc.imageGeneration;
    refreshDepthMapLabel();
    onParamsChanged();
}

// Loading and viewing external depth maps: startools/StarPairController; the depth editor:
// depthedit/DepthEditorController.

double MainWindow::distanceToDepth(double parsecs, QString* method) const {
    const double logD = std::log10(parsecs);
    double depth = 0.0;
    bool fitted = false;
    // Matched catalogue stars tie distance to depth in this very image; prefer their fit.
    if (doc.params.starDepthModel == 3 && !pipeline.state().catalogMatch.distances.empty() &&
        pipeline.state().catalogMatch.distances.size() == pipeline.state().stars.size()) {
        double slope = 0.0, intercept = 0.0, dMin = 0.0, dMax = 0.0, pMin = 0.0, pMax = 0.0;
        if (lve::catalogDepthDistanceFit(pipeline.state().stars, pipeline.state().catalogMatch, slope,
                                         intercept, dMin, dMax, pMin, pMax) &&
            slope != 0.0) {
            depth = (logD - intercept) / slope;
            fitted = true;
        }
    } else if (pipeline.state().syntheticActive && !pipeline.state().stars.empty()) {
        // Synthetic stars carry their catalogue distances: a least-squares line over them.
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const lve::Star& st : pipeline.state().stars) {
            if (!(st.depth >= 0.0f) || !(st.distancePc > 0.0f)) continue;
            const double x = st.depth, y = std::log10(double(st.distancePc));
            n += 1;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        const double den = n * sxx - sx * sx;
        if (n >= 2 && std::fabs(den) > 1e-12) {
            const double slope = (n * sxy - sx * sy) / den;
            const double intercept = (sy - slope * sx) / n;
            if (slope != 0.0) {
                depth = (logD - intercept) / slope;
                fitted = true;
            }
        }
    }
    if (fitted) {
        if (method) *method = QStringLiteral("Real depth stars catalog fit");
    } else {
        // The distance scale maps 10 pc to 0 and 20 million pc to 1 on a log scale.
        depth = (logD - 1.0) / 6.301029995663981;
        if (method) *method = QStringLiteral("distance scale");
    }
    if (!std::isfinite(depth)) depth = 0.0;
    return std::clamp(depth, 0.0, 1.0);
}

bool MainWindow::resolveObjectDistance(const QString& name, double& distancePc, QString& matchedName) const {
    return lvsky::resolveObjectDistance(name, distancePc, matchedName);
}

QString MainWindow::fmtDistance(double parsecs) {
    const double ly = parsecs * 3.26156;
    if (ly >= 1000000.0) return QString::number(ly / 1000000.0, 'f', 1) + QStringLiteral(" Mly");
    if (ly >= 1000.0) return QString::number(ly / 1000.0, 'f', 1) + QStringLiteral(" kly");
    return QString::number(ly, 'f', 0) + QStringLiteral(" ly");
}

void MainWindow::matchObjectDistance() {
    if (!shapingTab()) return;
    ShapingPanel& s = *shapingTab();
    using Tone = ShapingPanel::ObjectTone;
    if (!s.hasObjectLookup()) return;
    QString name = s.objectName();
    if (name.isEmpty()) {
        // A solved image names its object: fill the field, then look that name up.
        autofillObjectName();
        name = s.objectName();
    }
    if (name.isEmpty()) {
        s.showObjectStatus(Tone::Muted,
                           QStringLiteral("Type an object name (or plate-solve the image to auto-fill it)."));
        return;
    }
    s.showObjectStatus(Tone::Muted, QStringLiteral("Looking up \"%1\"...").arg(name));
    double d = 0.0;
    QString matched;
    if (!resolveObjectDistance(name, d, matched)) {
        s.showObjectStatus(Tone::Failed, QStringLiteral("No catalogued distance for \"%1\".").arg(name));
        return;
    }
    QString method;
    const double depth = distanceToDepth(d, &method);
    s.anchorAtObjectDepth(depth);
    s.showObjectStatus(Tone::Found,
                       QStringLiteral("%1: %2 -> depth %3 (%4)")
                           .arg(matched, fmtDistance(d), QString::number(depth, 'f', 2), method));
    updateSdd();
}

void MainWindow::applyManualDistance() {
    if (!shapingTab()) return;
    ShapingPanel& s = *shapingTab();
    using Tone = ShapingPanel::ObjectTone;
    if (!s.hasManualDistance()) return;
    int index = s.manualDistanceUnit();
    if (index < 0 || index > 4) index = 1;
    const double v = s.manualDistance();
    if (!(v > 0.0)) {
        s.showObjectStatus(
            Tone::Muted,
            QStringLiteral("Type a distance greater than zero, then click \"Use this distance\"."));
        return;
    }
    const double d = v * ControlPanel::anchorUnitParsecs(index);
    QString method;
    const double depth = distanceToDepth(d, &method);
    s.anchorAtObjectDepth(depth);
    doc.params.anchorDistanceUnit = index;
    doc.documentDirty = true;
    doc.params.anchorDistancePc = float(d);
    const bool clamped = depth <= 0.0 || depth >= 1.0;
    s.showObjectStatus(
        clamped ? Tone::Clamped : Tone::Found,
        QStringLiteral("Manual: %1 -> depth %2 (%3)%4")
            .arg(fmtDistance(d), QString::number(depth, 'f', 2), method,
                 clamped ? QStringLiteral(" - outside the fitted range, clamped") : QString()));
    updateSdd();
}

bool MainWindow::resolveObjectDistance(const QString& name, double& distancePc, QString& matchedName,
                                       LookupFail* fail) const {
    if (fail) *fail = LookupFail::None;
    QString matched;
    double d = 0.0;
    if (resolveObjectDistance(name, d, matched)) {
        distancePc = d;
        matchedName = matched;
        return true;
    }
    // The lookup names the object it found before it looks at its distance.
    if (!matched.isEmpty()) {
        matchedName = matched;
        if (fail) *fail = LookupFail::NoDistance;
    } else if (fail) {
        *fail = LookupFail::NotFound;
    }
    return false;
}

bool MainWindow::distanceToDepth(double distancePc, double& depth, QString* method) const {
    if (!(distancePc > 0.0)) return false;
    depth = distanceToDepth(distancePc, method);
    return true;
}

void MainWindow::resetObjectField() {
    shapingTab()->clearObjectName();
    shapingTab()->showObjectStatus(
        ShapingPanel::ObjectTone::Muted,
        QStringLiteral("Type an object name (or plate-solve the image to auto-fill it)."));
    // The distance chart's own object belongs to the document too.
    m_starTools->clearChartObject();
}
