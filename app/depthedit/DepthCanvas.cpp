#include "depthedit/DepthCanvas.h"

#include "depthedit/DepthEditorWindow.h"

DepthCanvas::DepthCanvas(DepthEditorWindow* window, QWidget* parent) : QWidget(parent), m_window(window) {}
