// The picture area of the main window: shows the current preview image fitted to the window or zoomed
// with the wheel (from the fit scale up to 32x), pans with the hand, links the cameras of both eyes of
// a side-by-side pair so that they zoom and pan together, draws a ring around each star of the star
// overlay and passes local files dropped onto it on to its owner.
#pragma once

#include <QGraphicsItem>
#include <QGraphicsView>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "pipeline/ShownFrame.h"
#include "pipeline/StarRing.h"

class QGraphicsScene;

// The shown picture. It paints the exposed part of the image straight from the image, with nearest
// samples: nothing is converted ahead of painting (a full-size preview is 24 million pixels, which a
// pixmap conversion would copy on the user-interface thread for every new picture), and a paint costs
// the screen pixels it fills, not the picture's. Instead of the picture it may hold a frame made at the
// size the view shows it (see ShownFrame.h): that frame is copied to the screen as it is while the view
// paints with the geometry it was made for.
class PreviewPictureItem : public QGraphicsItem {
public:
    PreviewPictureItem();
    ~PreviewPictureItem() override;

    QRectF boundingRect() const override { return QRectF(QPointF(0, 0), QSizeF(size)); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Replaces the picture (shares the image's pixels, no copy).
    void setPicture(const QImage& img);
    // Shows frame, painted by paintAsShown under g, in place of a picture of g's picture size.
    void setShownFrame(const QImage& frame, const ShownGeometry& g);
    // The picture (null while a shown frame stands in for it).
    const QImage& image() const { return picture; }
    QSize pictureSize() const { return size; }
    // How the last paint drew (invalid before the first paint of this size).
    const ShownGeometry& lastPaint() const { return painted; }

private:
    QImage picture;
    QSize size;
    QImage shown;
    ShownGeometry shownFor;
    ShownGeometry painted;
};

// Draws the star rings over the picture. Rings are sorted once into square cells of 64 scene units so
// that painting visits only the cells under the exposed rectangle; above kMaxCircles rings in view they
// are drawn as dots. With the spotlight on, only rings near the mouse pointer are drawn.
class StarRingsItem : public QGraphicsItem {
public:
    static constexpr double kCellSize = 64.0;
    static constexpr int kMaxCircles = 2500;
    static constexpr double kMinRadiusPx = 9.0;
    static constexpr double kMaxRadiusPx = 42.0;

    StarRingsItem();
    ~StarRingsItem() override;

    QRectF boundingRect() const override { return bounds; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Rebuilds the cell index from rings and bounds (empty when there are no rings or no area).
    void buildGrid();
    // Appends to out the indices of the rings whose centre cell meets rect, row by row, left to right.
    void gather(const QRectF& rect, std::vector<int>& out) const;

    // Lets the owner announce a change of bounds before it changes them.
    void announceGeometryChange() { prepareGeometryChange(); }

    std::vector<StarRing> rings;
    QRectF bounds;
    std::vector<int> cellStart;
    std::vector<int> cellItems;
    int cols = 0;
    int rows = 0;
    bool spotlight = false;
    bool hoverValid = false;
    double spotRadius = 150.0;
    QPointF hoverPos;
};

class PreviewView : public QGraphicsView {
    Q_OBJECT
public:
    static constexpr double kMaxZoom = 32.0;
    static constexpr double kWheelStep = 1.15;
    static constexpr double kSpotlightRadius = 150.0;

    explicit PreviewView(QWidget* parent = nullptr);
    ~PreviewView() override;

    // Shows img. A new size refits (and ends the linked camera); the same size keeps zoom and position.
    void setImage(const QImage& img);
    bool hasImage() const { return m_pictureItem != nullptr; }
    // The shown image (null before the first one, and while a shown frame stands in for it).
    const QImage& image() const { return m_image; }
    // The geometry the view paints a picture of size with now: valid only while it shows a picture of
    // that size outside the linked camera, one device pixel per logical one (it paints at once when it
    // has not painted since a change).
    ShownGeometry shownGeometry(QSize size);
    // Shows a frame made by paintAsShown under g in place of the picture; false, nothing changed, when
    // the view no longer paints under g (zoomed, panned, resized, linked) or frame is not its size.
    bool setShownFrame(const QImage& frame, const ShownGeometry& g);
    // Changes whenever another picture or shown frame is given.
    qint64 shownKey() const { return m_shownKey; }
    void fitToWindow();
    // The scale at which the picture just fits the viewport; 1.0 without a picture.
    double fitScale() const;

    // On when the shown image is a left/right pair; switching off ends an active linked camera.
    void setSideBySideLinked(bool on);
    // The linked camera's zoom at which one eye just fits one half of the viewport.
    double linkFitZoom() const;
    // Keeps the linked camera inside the eye image (centred on an axis where the whole eye is visible).
    void clampLinkCamera();
    void deactivateLink();
    // The eye-image point under a viewport position; the same in both halves.
    QPointF eyePointAt(const QPoint& p) const;

    // Centres the view on an image point, zooming in to zoom when the view shows it smaller; never out.
    void centerOnImagePoint(double x, double y, double zoom);
    void centerOnImagePointNormal(double x, double y, double zoom);

    // Marks the image point (x, y) with a ring of fixed screen size above everything else, so that a
    // located star shows even when the view does not move; one mark at a time, gone with a picture of
    // another size or clearLocationMark.
    void markLocation(double x, double y);
    void clearLocationMark();
    QGraphicsItem* locationMark() const { return m_locationMark; }
    void setStarRings(std::vector<StarRing> list);
    void clearStarRings();
    bool hasStarRings() const;
    void setRingSpotlight(bool on, double radius);
    bool ringSpotlight() const { return m_ringSpotlight; }

    void applyThemeBackground();

    // Switches the linked camera on with exactly this zoom and centre (eye coordinates), then clamps.
    void selftestActivateLink(double zoom, double cx, double cy);

    // State, for the owner and for tests.
    bool isFitMode() const { return m_fitMode; }
    bool isSideBySide() const { return m_sideBySide; }
    bool isLinkActive() const { return m_linkActive; }
    double linkZoom() const { return m_linkZoom; }
    QPointF linkCenter() const { return m_linkCenter; }
    // The view's current scale (screen pixels per image pixel) outside the linked camera.
    double viewScale() const;
    StarRingsItem* ringsItem() const { return m_rings; }

signals:
    void filesDropped(const QStringList& paths);
    void doubleClicked();
    void viewportResized();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void wheelLinked(QWheelEvent* event, double factor);
    void activateLink(double zoom, QPointF center);
    void paintLinked();

    QGraphicsScene* m_scene = nullptr;
    PreviewPictureItem* m_pictureItem = nullptr;
    bool m_fitMode = true;
    StarRingsItem* m_rings = nullptr;
    QGraphicsItem* m_locationMark = nullptr;
    bool m_ringSpotlight = false;
    bool m_sideBySide = false;
    bool m_linkActive = false;
    QImage m_image;
    qint64 m_shownKey = 0;
    // The view's transform at its last paint through the picture item.
    QTransform m_paintedTransform;
    double m_linkZoom = 1.0;
    QPointF m_linkCenter;
    bool m_panning = false;
    QPoint m_lastPanPos;
};
