// The image view of the flyby editor: the working image with the flyby path over it (numbered points,
// the field-of-view box the camera frames at each point, segments with direction arrows, wiggle
// arrows and, for a 3-D flight, aim points). In point-path mode the canvas edits its point list in
// place; in 3-D mode the editor fills it with the flight's projected cameras and adding, inserting,
// deleting and aiming become requests.
//
// The editor reads and writes the public members directly (points, the frame size, the wiggle
// defaults, the mode); after replacing `points` it calls resetDragState().
#pragma once

#include "flybyedit/FlybyKeyframe.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QWidget>

#include <functional>

class QCursor;

// The rotate cursor shown over box corners. Built at its first use (needs the GUI application) and
// deliberately never destroyed, so nothing of it outlives or races the application object at exit.
const QCursor& lvRotateCursor();

class FlybyCanvas : public QWidget {
    Q_OBJECT
public:
    // Image-to-widget transform: widget pixels per image pixel, widget position of image (0, 0).
    struct Fit {
        double scale = 1.0;
        double offsetX = 0.0;
        double offsetY = 0.0;
    };

    explicit FlybyCanvas(QWidget* parent = nullptr);

    // Takes the image (full image size width x height); points are rescaled on a size change; an
    // empty path gets resetPath(). Ends any drag.
    void setBackdrop(const QImage& image, int width, int height);
    // One selected start point at the image centre (stay, 60 frames, zoom 1, warp 30, inout).
    void resetPath();
    void setSelected(int index);
    // Removes the selected point; never the start point.
    void deleteSelected();
    void setAimPoints(const QList<QPointF>& aims);
    // Forgets any press or drag under way (the list under it was replaced).
    void resetDragState();
    // True while a press acts on a point, handle, wiggle arrow or aim point.
    bool isDragging() const;

    Fit fit() const;
    void fitView();
    void zoomIn();
    void zoomOut();
    void zoomAround(double factor, const QPointF& widgetPos);
    QPointF imgToWidget(double x, double y) const;
    QPointF widgetToImg(const QPointF& p) const;

    void frameExtent(const Fit& f, double& w, double& h) const;
    bool fovBoxAt(int index, double& cx, double& cy, double& halfW, double& halfH, double& rollRad) const;
    QPointF pointDisplayCenter(int index) const;

    double runningZoomAt(int index) const;
    double runningRollAt(int index) const;
    double runningSwayAt(int index, bool duringMove) const;
    double runningAmpAt(int index, bool duringMove) const;

    int hitTest(const QPointF& p) const;
    int hitTestHandle(double x, double y, int& kind, int& axis) const;
    bool hitTestAim(const QPointF& p) const;
    int hitTestSegment(const QPointF& p, double* t) const;
    bool wiggleArrowTip(int index, int sign, bool duringMove, QPointF& tip) const;
    int hitTestWiggleArrow(double x, double y, bool& duringMove) const;

    void clampToImage(FlybyKeyframe& k) const;
    void updateHoverCursor(const QPointF& p);

    // ---- state (see the class comment) ----
    QImage backdrop;
    QImage reducedBackdrop;
    int imageWidth = 0;
    int imageHeight = 0;
    int frameWidth = 0; // 0 = image size
    int frameHeight = 0;
    double defaultSway = 0.0;
    double defaultAmp = 0.0;
    bool showWiggleArrows = false;
    int wiggleDragSign = 0;
    int wiggleDragIndex = -1;
    bool wiggleDragDuringMove = false;
    QList<FlybyKeyframe> points;
    int selected = -1;
    bool pointPathMode = true;
    int dragIndex = -1;
    bool dragMoved = false;
    int pressSegment = -1;
    double pressSegmentT = 0.5;
    QList<QPointF> aimPoints;
    bool aimDragging = false;
    bool pressConsumed = false;
    QPointF pressPos;
    int handleKind = 0; // 1 corner (roll), 2 edge middle (zoom)
    int handleAxis = 0; // 0 left/right edge, 1 top/bottom edge
    int handleIndex = -1;
    bool handleMoved = false;
    QPointF handleCentre;
    double handleRollRad = 0.0;
    double handleAngle0 = 0.0;
    double handleRollDeg0 = 0.0;
    double viewZoom = 1.0;
    QPointF pan;
    bool panning = false;
    QPointF panAnchor;

signals:
    void selectionChanged(int index);
    void modelChanged();
    void pointAddRequested(double ix, double iy);
    void aimMoveRequested(double ix, double iy);
    void segmentInsertRequested(int seg, double t, double ix, double iy);
    void pointDeleteRequested(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool validIndex(int i) const { return i >= 0 && i < points.size(); }
    void addPointAtPress();
    // Gives a point appended at index `at` a zoom whose box is smaller than the image, so that it
    // shows where it was put (a flyin or zoomto at the default zoom), when the zoom in effect there
    // would not.
    void frameNewPoint(FlybyKeyframe& k, int at) const;
    // Draws with opaque colours into a transparent layer composited once at alpha (0..255): the raster
    // engine strokes translucent pens many times more slowly than opaque ones, and a path of a few
    // hundred points must still redraw within a frame.
    void drawTranslucent(QPainter& p, int alpha, const std::function<void(QPainter&)>& draw);
    void paintBoxes(class QPainter& p, const Fit& f);
    void paintPoints(class QPainter& p);
    void paintAims(class QPainter& p) const;

    QImage layer; // reused by drawTranslucent
};
