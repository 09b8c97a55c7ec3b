// The image view of the manual solve window: zoom and pan, a display-only stretch for dark linear
// images, and numbered markers for the reference points. A click names the object under it, a click on
// a marker renames it, a drag moves it, Ctrl+click deletes it.
#pragma once

#include "ManualRefPoint.h"

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

class ManualSolveCanvas : public QWidget {
    Q_OBJECT
public:
    explicit ManualSolveCanvas(QWidget* parent = nullptr);

    // The image (32-bit RGB, width x height pixels); drops the reduced copy, builds the stretch and
    // fits the image once the widget has a real size.
    void setImage(const QImage& image, int width, int height);
    void setStretch(bool on);
    bool stretch() const { return m_stretch; }
    // Smooth scaling of the display (the window's quality choice).
    bool smooth = true;

    // The reference points; the owner reads and writes them directly.
    ManualRefPoints points;

    double zoom() const { return m_zoom; }
    double panX() const { return m_panX; }
    double panY() const { return m_panY; }
    void imageToViewport(double ix, double iy, double& vx, double& vy) const;
    void viewportToImage(double vx, double vy, double& ix, double& iy) const;
    QSize contentSizeAtZoom() const;
    void clampPan();
    // Zoom clamped to 0.01 .. 32, keeping the image point under (vx, vy) in place.
    void setZoomAbout(double z, double vx, double vy);
    void zoomBy(double factor);
    void fitToWindow();
    // Index of the nearest point within 8 viewport pixels of image position (ix, iy); -1 for none.
    int hitTest(double ix, double iy) const;
    // Names the point at index (an existing one) or a new point at (ix, iy); false when cancelled.
    bool promptForPoint(int index, double ix, double iy);

    // The display stretch table (identity until an image is set).
    const std::array<uint8_t, 256>& stretchTable() const { return m_lut; }
    // The reduced copy of a large image (null until a paint needs it).
    const QImage& reducedImage() const { return m_reduced; }
    // True when the last paint drew from the reduced copy.
    bool lastPaintUsedReduced() const { return m_lastUsedReduced; }

    // How a point is named: the real NamePrompt by default; tests answer here. title is "Identify
    // Object" or "Edit existing point", name the point's name so far; on true, ra, dec and name hold
    // the answer.
    std::function<bool(QWidget* parent, const QString& title, const QString& name, double& ra, double& dec,
                       QString& newName)>
        pointPrompt;

signals:
    void changed();
    void zoomChanged();
    void cursorMoved(double x, double y, bool inside);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildStretchLut();

    QImage m_image;
    int m_width = 0;
    int m_height = 0;
    QImage m_reduced;
    double m_zoom = 1.0;
    double m_panX = 0.0;
    double m_panY = 0.0;
    bool m_stretch = false;
    std::array<uint8_t, 256> m_lut{};
    int m_dragIndex = -1;
    bool m_dragMoved = false;
    QPointF m_pressPos;
    bool m_panning = false;
    QPointF m_lastPanPos;
    bool m_fitPending = false;
    bool m_lastUsedReduced = false;
};
