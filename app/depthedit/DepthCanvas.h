// The depth editor's canvas: shows the edited depth and forwards painting, mouse and wheel events to its
// window, which holds all view and tool state.
#pragma once

#include <QWidget>

class DepthEditorWindow;

class DepthCanvas : public QWidget {
    Q_OBJECT
public:
    DepthCanvas(DepthEditorWindow* window, QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    DepthEditorWindow* m_window;
};
