/*
 * Turns each paint, mouse and wheel event of the canvas into a direct call on the editor window,
 * with positions given in whole canvas pixels. Nothing is kept here between events.
 */
#include "depthedit/DepthCanvas.h"

#include "depthedit/DepthEditorWindow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace {
// Event positions to whole canvas pixels, halves away from zero.
QPoint pixelOf(const QPointF& p) {
    // 10.5 becomes 11 and -0.5 becomes -1, where a plain cast would cut them to 10 and 0.
    return QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
}
} // namespace

DepthCanvas::DepthCanvas(DepthEditorWindow* window, QWidget* parent) : QWidget(parent), m_window(window) {}

void DepthCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_window->canvasPaint(painter);
}

void DepthCanvas::mousePressEvent(QMouseEvent* event) {
    m_window->canvasMousePress(pixelOf(event->position()), event->button());
}

void DepthCanvas::mouseReleaseEvent(QMouseEvent* event) {
    m_window->canvasMouseRelease(pixelOf(event->position()), event->button());
}

void DepthCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    m_window->canvasMouseDoubleClick(pixelOf(event->position()));
}

void DepthCanvas::mouseMoveEvent(QMouseEvent* event) {
    m_window->canvasMouseMove(pixelOf(event->position()));
}

void DepthCanvas::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // A purely sideways scroll has no vertical part and is dropped here.
    if (delta != 0) m_window->canvasWheel(pixelOf(event->position()), delta);
}
