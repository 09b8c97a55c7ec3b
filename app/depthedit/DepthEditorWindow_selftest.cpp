// The editor's support for the program's self-test modes: a known document installed straight into the
// window's members, as a test harness does, and whether its history can undo.
#include "depthedit/DepthEditorWindow.h"

#include "editing/UndoStack.h"

#include <algorithm>

void DepthEditorWindow::selftestSeedDocument(const lve::Image& base, const lve::Image& coverage) {
    abandonGizmoDrag();
    m_base = base;
    ++m_baseRevision; // the recompute cache was built on another base
    m_stages.clear();
    m_source = lve::Image();
    m_actions.clear();
    m_meta.clear();
    m_current = -1;
    m_regionMask = lve::Image(std::max(0, base.width), std::max(0, base.height), 0);
    if (m_history) m_history->clear();
    recompute();
    m_params.effect = int(lve::DepthEffect::Offset);
    m_params.p1 = 0.25;
    addAction(coverage);
}

bool DepthEditorWindow::selftestCanUndo() const {
    return m_history && m_history->canUndo();
}
