// The editors' undo history: a bounded, two-sided list of steps, each a pair of closures that take an
// edit back and do it again. The stack never captures document state; the owner performs an edit, then
// pushes a step whose closures know how to reverse and repeat it, with a label and a cost in bytes that
// stands for what the closures hold. Limits (entry count, byte budget) trim only the undo side.
#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class UndoStack : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString label;
        std::function<void()> undo;
        std::function<void()> redo;
        qint64 cost = 0;
    };

    explicit UndoStack(QObject* parent = nullptr);

    // Records an edit the caller has already performed. Ignored while a step's closure runs and when
    // either closure is empty; a negative cost is stored as 0. Discards the redo side.
    void push(const QString& label, std::function<void()> undo, std::function<void()> redo, qint64 cost);
    // Step back or forward once; nothing happens on an empty side or while a closure runs. A closure
    // that throws loses its step (the history is no longer coherent with the document) and the
    // exception passes on with the busy flag cleared.
    void undo();
    void redo();
    // Forgets every step; emits changed() only when a step was held. Honoured even while busy.
    void clear();
    // Applies the entry limit and the byte budget to the undo side; the newest step always survives.
    void trim();
    void setMaxEntries(int n);
    void setByteBudget(qint64 bytes);

    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    int undoCount() const { return int(m_undo.size()); }
    int redoCount() const { return int(m_redo.size()); }
    QString undoText() const { return m_undo.empty() ? QString() : m_undo.back().label; }
    QString redoText() const { return m_redo.empty() ? QString() : m_redo.back().label; }
    qint64 totalBytes() const { return m_total; }
    bool isBusy() const { return m_busy; }

signals:
    void changed();

private:
    // Moves the newest step of `from` through its closure onto `to`.
    void step(std::deque<Entry>& from, std::deque<Entry>& to, bool undoing);

    std::deque<Entry> m_undo;
    std::deque<Entry> m_redo;
    qint64 m_total = 0;
    qint64 m_budget = 0;
    int m_maxEntries = 0;
    bool m_busy = false;
};
