// The editor's support for the program's self-test modes: a known document installed straight into the
// window's members, as a test harness does, and whether its history can undo.
#include "depthedit/DepthEditorWindow.h"

#include "editing/UndoStack.h"

void DepthEditorWindow::selftestSeedDocument(const lve::Image& base, const lve::Image& coverage) {
    checkReset(base, true);
    m_params.effect = int(lve::DepthEffect::Offset);
    m_params.p1 = 0.25;
    addAction(coverage);
}

bool DepthEditorWindow::selftestCanUndo() const {
    return m_history && m_history->canUndo();
}
