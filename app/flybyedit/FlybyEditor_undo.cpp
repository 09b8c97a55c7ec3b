// Live synchronisation with the main window and the editor's undo history of whole script states:
// edits less than 500 ms apart become one step.
#include "flybyedit/FlybyEditor.h"

#include "editing/UndoStack.h"

#include <QTimer>
#include <QToolButton>

FlybyEditor::EditorState FlybyEditor::captureState() const {
    EditorState s;
    s.script = fullScript();
    s.selected = mode3d ? selected3d : (canvas ? canvas->selected : 0);
    s.externalText = externalText;
    return s;
}

void FlybyEditor::pushLiveSync() {
    if (loadingScript) return;
    emit applyRequested(fullScript(), false);
    scheduleUndoCommit();
}

void FlybyEditor::scheduleUndoCommit() {
    if (loadingScript || !undoStack || undoStack->isBusy()) return;
    commitTimer->start();
}

void FlybyEditor::commitUndoState(const QString& label) {
    if (!undoStack || undoStack->isBusy() || loadingScript) return;
    commitTimer->stop();
    const EditorState now = captureState();
    if (now == lastCommitted) return;
    const EditorState before = lastCommitted;
    lastCommitted = now;
    const qint64 cost = 2 * (qint64(before.script.size()) + qint64(now.script.size()));
    undoStack->push(
        label.isEmpty() ? QStringLiteral("edit") : label, [this, before] { applyState(before); },
        [this, now] { applyState(now); }, cost);
    refreshUndoButtons();
}

void FlybyEditor::replaceScriptAsStep(const QString& text, const QString& label) {
    if (!undoStack || undoStack->isBusy()) {
        setScriptText(text, true);
        return;
    }
    commitUndoState(QString());
    // setScriptText would start a new history: the model is rebuilt without it, and the rewrite is
    // recorded as the step from the last committed state.
    setScriptTextImpl(text, true);
    externalText = true;
    commitUndoState(label);
}

void FlybyEditor::onUndo() {
    // Restoring a state replaces the point list a drag is writing into; it waits for the release.
    if (dragInProgress()) return;
    commitUndoState(QString());
    if (undoStack) undoStack->undo();
}

void FlybyEditor::onRedo() {
    if (dragInProgress()) return;
    commitUndoState(QString());
    if (undoStack) undoStack->redo();
}

void FlybyEditor::applyState(const EditorState& state) {
    setScriptText(state.script, state.externalText);
    if (mode3d) {
        load3dPanel(state.selected);
        showPath3dOnCanvas();
        if (planView) planView->setSelected(selected3d);
    } else if (canvas) {
        canvas->setSelected(state.selected);
    }
    lastCommitted = captureState();
    emit applyRequested(fullScript(), false);
    refreshUndoButtons();
}

void FlybyEditor::refreshUndoButtons() {
    if (!undoStack) return;
    auto plural = [](int n) { return n == 1 ? QString() : QStringLiteral("s"); };
    if (undoButton) {
        const int n = undoStack->undoCount();
        undoButton->setEnabled(n > 0);
        undoButton->setToolTip(
            n == 0 ? tr("<html>Undo (Ctrl+Z). Nothing to undo yet.</html>")
                   : tr("<html>Undo the last change to the path (Ctrl+Z). %1 step%2 available."
                        "</html>")
                         .arg(n)
                         .arg(plural(n)));
    }
    if (redoButton) {
        const int n = undoStack->redoCount();
        redoButton->setEnabled(n > 0);
        redoButton->setToolTip(
            n == 0 ? tr("<html>Redo (Ctrl+Shift+Z). Nothing to redo.</html>")
                   : tr("<html>Redo the change just undone (Ctrl+Shift+Z). %1 step%2 available."
                        "</html>")
                         .arg(n)
                         .arg(plural(n)));
    }
}
