#include "depthedit/DepthEditorWindow.h"

#include "depthedit/DepthCanvas.h"
#include "editing/UndoStack.h"

#include <QToolButton>

namespace {
// The history's memory bound: the steps hold masks, which at full resolution reach tens of megabytes.
constexpr qint64 kHistoryBudget = 536870912;
} // namespace

DepthEditorWindow::DepthEditorWindow(QWidget* parent) : QWidget(parent) {
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Lumivista - Depth Modelling Editor"));
    m_history = new UndoStack(this);
    m_history->setByteBudget(kHistoryBudget);
    m_undoButton = new QToolButton(this);
    m_redoButton = new QToolButton(this);
    m_canvas = new DepthCanvas(this, this);
    refreshUndoButtons();
}

DepthEditorWindow::~DepthEditorWindow() = default;

// The window's face and canvas are built later; these keep the document's call sites in place.
void DepthEditorWindow::rebuildBitmap() {}
void DepthEditorWindow::refreshStatus() {}
void DepthEditorWindow::refreshEffectControls() {}
void DepthEditorWindow::refreshActionUI() {}
void DepthEditorWindow::updateUnderlayEnabled() {}
void DepthEditorWindow::updateUnderlayControls() {}
void DepthEditorWindow::repaintCanvas() {
    if (m_canvas) m_canvas->update();
}
void DepthEditorWindow::loadRegionControls() {}
