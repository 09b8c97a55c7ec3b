// The depth editor's canvas: shows the edited depth and forwards painting, mouse and wheel events to its
// window, which holds all view and tool state.
#pragma once

#include <QWidget>

class DepthEditorWindow;

class DepthCanvas : public QWidget {
    Q_OBJECT
public:
    DepthCanvas(DepthEditorWindow* window, QWidget* parent);

private:
    DepthEditorWindow* m_window;
};
