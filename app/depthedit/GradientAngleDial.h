// The small round control that sets a Gradient region's direction: an arrow from the centre follows the
// pointer (0 degrees right, 90 down; angles grow clockwise on screen). The owner's callback hears every
// pointer-driven change with the angle and whether the drag goes on.
#pragma once

#include <QWidget>

#include <functional>

class GradientAngleDial : public QWidget {
    Q_OBJECT
public:
    explicit GradientAngleDial(QWidget* parent = nullptr);

    // Sets the direction without reporting it; any finite angle is brought into [0, 360).
    void setAngleDeg(double degrees);
    double angleDeg() const { return m_angle; }
    // Points the arrow toward pos and reports the change.
    void updateFromPos(const QPointF& pos);
    QSize sizeHint() const override;

    std::function<void(double degrees, bool dragging)> onChanged;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double m_angle = 0.0;
    bool m_dragging = false;
};
