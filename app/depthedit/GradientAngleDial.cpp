/*
 * Turns a mouse position into an angle in degrees, kept from 0 up to but not including 360, and
 * draws it as an arrow in a ring. Left-button press, move and release go through updateFromPos,
 * which sets the angle and then calls onChanged with the drag state. setAngleDeg on its own only
 * stores and repaints, so code can set the dial without a report coming back. As y grows
 * downwards, angles run clockwise: 0 points right and 90 down.
 */
#include "depthedit/GradientAngleDial.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <numbers>

GradientAngleDial::GradientAngleDial(QWidget* parent) : QWidget(parent) {
    setFixedSize(56, 56);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral(
        "<html>Drag to set the gradient's direction: the arrow points from Near to Far.</html>"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

QSize GradientAngleDial::sizeHint() const {
    return QSize(56, 56);
}

void GradientAngleDial::setAngleDeg(double degrees) {
    // A project can carry any stored angle: a floating remainder brings even huge values into range at
    // once, and a value that is not finite has no direction at all.
    if (!std::isfinite(degrees)) return;
    double a = std::fmod(degrees, 360.0);
    if (a < 0) a += 360.0;
    // Adding 360 to a tiny negative remainder can round to exactly 360, which would break the
    // range.
    if (a >= 360.0) a = 0.0;
    if (std::abs(a - m_angle) < 1e-9) return;
    m_angle = a;
    update();
}

void GradientAngleDial::updateFromPos(const QPointF& pos) {
    const QPointF d = pos - QPointF(width() * 0.5, height() * 0.5);
    // The exact centre gives no direction, so the angle stays and nothing is reported.
    if (std::abs(d.x()) < 1e-6 && std::abs(d.y()) < 1e-6) return;
    setAngleDeg(std::atan2(d.y(), d.x()) * 180.0 / std::numbers::pi);
    if (onChanged) onChanged(m_angle, m_dragging);
}

void GradientAngleDial::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_dragging = true;
    updateFromPos(event->position());
}

void GradientAngleDial::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging) updateFromPos(event->position());
}

void GradientAngleDial::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_dragging) return;
    // Cleared before the update, so that the last report carries dragging false.
    m_dragging = false;
    updateFromPos(event->position());
}

void GradientAngleDial::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(width() * 0.5, height() * 0.5);
    // The margin of 4 keeps the ring's stroke inside the widget: 28 - 4 gives a radius of 24.
    const double r = std::min(c.x(), c.y()) - 4;
    const QColor ring(108, 108, 112), arrow(124, 182, 255);
    p.setPen(QPen(ring, 1.4));
    p.setBrush(QColor(58, 58, 62));
    p.drawEllipse(c, r, r);
    p.setPen(QPen(ring, 1.0));
    for (int deg = 0; deg < 360; deg += 90) {
        const double t = deg * std::numbers::pi / 180.0;
        const QPointF dir(std::cos(t), std::sin(t));
        p.drawLine(c + dir * (r - 5), c + dir * r);
    }
    const double t = m_angle * std::numbers::pi / 180.0;
    const QPointF tip = c + QPointF(std::cos(t), std::sin(t)) * (r - 7);
    QPen pen(arrow, 2.2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(c, tip);
    p.setPen(Qt::NoPen);
    p.setBrush(arrow);
    p.drawEllipse(tip, 3.4, 3.4);
}
