// The depth view of the flyby editor: a 3-D flight seen from above (image x across, depth down),
// drawn over where the stars and the structure lie in depth. Users drag cameras in x and depth, turn
// their aim, add waypoints by double-click and delete them with Del. The view edits the attached
// flight in place (owned by the editor) and reports through its signals.
#pragma once

#include "lv_flight3d.h"

#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <vector>

class QString;

class FlybyPlanView : public QWidget {
    Q_OBJECT
public:
    // The depth data drawn behind the flight; the main window computes it.
    struct Occupancy {
        std::vector<float> starHistogram;      // bins from depth 0 (far) to 1 (near), fullest bin 1
        std::vector<float> structureHistogram; // bins of the depth map's values, each 0..1
        int starCount = 0;
        double structureDepth = -1.0; // depth level (0..1) of the image's main object; -1 none
    };

    struct Bounds {
        double x0 = 0, x1 = 0, z0 = 0, z1 = 0;
    };

    explicit FlybyPlanView(QWidget* parent = nullptr);

    // Attaches a flight (or none) drawn for an image of the given width / height. Ends any drag.
    void setPath(lve::Flight3DPath* flight, double aspect);
    void setSelected(int index);
    // Camera `index` (0 the start camera, k the k-th waypoint) or null.
    lve::Flight3DWaypoint* at(int index) const;
    int cameraCount() const; // waypoints + 1, or 0 without a flight

    void fitBounds(double& x0, double& x1, double& z0, double& z1) const;
    void bounds(double& x0, double& x1, double& z0, double& z1) const;
    QPointF toWidget(double x, double z) const;
    void toWorld(const QPointF& p, double& x, double& z) const;
    void zoomAt(const QPointF& widgetPos, double factor);
    bool handleChipPress(const QPointF& p);
    QPointF aimTip(int index) const;
    int hitTest(const QPointF& p) const;
    int hitTestAim(const QPointF& p) const;
    // The run of bins around the peak holding at least `fraction` of it, as fractions lo..hi of the
    // 0..1 depth range; false for no bins or no bin above 0.
    static bool coreSpan(const std::vector<float>& histogram, double fraction, double& lo, double& hi);
    // The first depth-scale step for a visible depth span (0.05 .. 10).
    static double depthScaleStep(double span);
    bool isDragging() const { return dragIndex >= 0 || aimDragIndex >= 0; }

    // Zoom, Fit and drag framing checks on a flight of its own; appends failures to report.
    int selftestZoomAndDrag(QString* report);

    // ---- state ----
    lve::Flight3DPath* flight = nullptr;
    double imageAspect = 1.0;
    int selected = 0;
    int dragIndex = -1;
    bool autoFit = true;
    Bounds viewBounds;
    bool boundsFrozen = false;
    Bounds frozenBounds;
    bool panning = false;
    QPointF panAnchor;
    Occupancy occupancy;
    int aimDragIndex = -1;
    QRectF chipZoomOut, chipZoomIn, chipFit;

signals:
    void selectionChanged(int index);
    void modelChanged();
    void pointDeleteRequested(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double drawW() const;
    double drawH() const;
};
