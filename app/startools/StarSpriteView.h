// The magnified picture of one star's sprite in the star table's detail pane:
// the sprite's colour weighted by its alpha on a dark ground, the erasures on
// it as rings in their mode's colour, and (while erasing) a ring that follows
// the mouse. A left click becomes an image-pixel position (eraseAt), Ctrl+wheel
// a new erase radius; storing and undoing erasures is the window's business.
//
// The same file holds the table of the three erasure modes that the window's
// lists, menus and this view share.
#pragma once

#include "lv_stars.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <vector>

// Name of an erasure kind: 0 "Area removed", 1 "Area moved to background",
// 2 "Area blended into glow"; any other number is named as 0.
QString erasureModeName(int mode);
// Ring colour of an erasure kind; any number other than 1 and 2 as 0.
QColor erasureModeColor(int mode);
// The order in which the modes are offered: 0, 1, 2.
const std::array<int, 3>& erasureModeOrder();
int erasureModeCount();

class StarSpriteView : public QWidget {
    Q_OBJECT
public:
    explicit StarSpriteView(QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(240, 240); }

    // Shows a copy of the star; reference is the peak used while not normalised.
    void setStar(const lve::Star& star, float reference);
    void clear();
    void setNormalised(bool on);
    void setErasures(const std::vector<lve::StarErasure>& list);
    void setEraseEnabled(bool on);
    void setEraseRadius(double r);
    void setEraseFeather(double f);
    void setOutlinesVisible(bool on);
    void zoomBy(double factor);
    void zoomReset();
    void zoomAt(QPointF pos, double factor);

    // Screen rectangle and scale of the sprite; false when nothing can be shown.
    // Clamps the pan as a side effect (the sprite always covers the centre).
    bool spriteLayout(QRect& rect, double& scale) const;
    // Widget point to full-image coordinates; false outside the sprite.
    bool imagePointAt(QPointF pos, double& x, double& y) const;

    bool hasSprite() const { return m_hasSprite; }
    double zoom() const { return m_zoom; }
    QPointF pan() const { return QPointF(m_panX, m_panY); }
    double eraseRadius() const { return m_eraseRadius; }
    double eraseFeather() const { return m_eraseFeather; }
    bool eraseEnabled() const { return m_eraseEnabled; }
    bool outlinesVisible() const { return m_outlinesVisible; }
    const QImage& displayImage() const { return m_display; }
    // The text of the status line (empty when no layout).
    QString statusText() const;

signals:
    void eraseAt(double imageX, double imageY);
    void eraseRadiusChanged(double r);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void rebuild();
    // Whole wheel notches out of the accumulated delta; the remainder stays,
    // so touchpads and fine wheels act once they add up to a notch.
    static int takeSteps(int& accum, int delta);

    lve::Star m_star;
    bool m_hasSprite = false;
    bool m_normalised = true;
    float m_reference = 0.0f;
    QImage m_display;
    std::vector<lve::StarErasure> m_erasures;
    bool m_eraseEnabled = false;
    double m_eraseRadius = 3.0;
    double m_eraseFeather = 1.5;
    QPointF m_mouse;
    bool m_hover = false;
    bool m_outlinesVisible = true;
    double m_zoom = 1.0;
    mutable double m_panX = 0.0;
    mutable double m_panY = 0.0;
    bool m_panning = false;
    QPointF m_lastPan;
    int m_zoomAccum = 0;
    int m_radiusAccum = 0;
};
