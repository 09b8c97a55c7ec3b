// The depth editor's tool switch and Select all.
#include "depthedit/DepthEditorWindow.h"

#include <QLineEdit>
#include <QSlider>
#include <QToolButton>

void DepthEditorWindow::onToolClicked() {
    abandonGizmoDrag();
    // The clicked button is found through sender(), so a call not made by one of these buttons
    // leaves m_tool as it was.
    for (int i = 0; i < 9; ++i)
        if (sender() == m_toolButtons[size_t(i)]) m_tool = i;
    for (int i = 0; i < 9; ++i) m_toolButtons[size_t(i)]->setChecked(i == m_tool);
    // Ends the brush session, so that onLevelChanged no longer re-levels the region painted last.
    m_brushSession = -1;
    m_brushPanel->setVisible(m_tool == 5 || m_tool == 6);
    m_levelSlider->setEnabled(m_tool == 6);
    m_levelBox->setEnabled(m_tool == 6);
    updateToleranceEnabled();
    repaintCanvas();
}

void DepthEditorWindow::onSelectAll() {
    if (!m_base.usable() || !m_edited.usable()) return;
    // Coverage of 1 at every pixel, added as a new region like any other mask.
    lve::Image mask(m_edited.width, m_edited.height, 0);
    std::fill(mask.data.begin(), mask.data.end(), 1.0f);
    addAction(mask);
    rebuildBitmap();
    refreshStatus();
    repaintCanvas();
}

// Zooming arrives with the canvas view.
void DepthEditorWindow::onZoom(int) {}

void DepthEditorWindow::rebuildBitmap() {}
