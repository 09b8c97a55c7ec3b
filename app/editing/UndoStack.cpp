/*
 * Keeps two deques with the newest step at the back; step() runs that step's closure and hands it
 * to the other side. m_total adds up the costs of both sides, and m_busy turns away push, undo and
 * redo while a closure runs. Trimming drops the oldest undo steps from the front.
 */
#include "editing/UndoStack.h"

#include <utility>

UndoStack::UndoStack(QObject* parent) : QObject(parent) {}

void UndoStack::push(const QString& label, std::function<void()> undo, std::function<void()> redo,
                     qint64 cost) {
    if (m_busy || !undo || !redo) return;
    // Their costs must leave m_total before the entries are gone.
    for (const Entry& e : m_redo) m_total -= e.cost;
    m_redo.clear();
    const qint64 stored = cost < 0 ? 0 : cost;
    m_total += stored;
    m_undo.push_back(Entry{label, std::move(undo), std::move(redo), stored});
    trim();
    emit changed();
}

void UndoStack::step(std::deque<Entry>& from, std::deque<Entry>& to, bool undoing) {
    if (from.empty() || m_busy) return;
    Entry entry = std::move(from.back());
    from.pop_back();
    m_busy = true;
    try {
        if (undoing)
            entry.undo();
        else
            entry.redo();
    } catch (...) {
        // The step is dropped: whatever it half did cannot be reversed coherently any more.
        m_busy = false;
        m_total -= entry.cost;
        // A closure that calls clear() before throwing has already zeroed the total.
        if (m_total < 0) m_total = 0;
        emit changed();
        throw;
    }
    m_busy = false;
    to.push_back(std::move(entry));
    emit changed();
}

void UndoStack::undo() {
    step(m_undo, m_redo, true);
}

void UndoStack::redo() {
    step(m_redo, m_undo, false);
}

void UndoStack::clear() {
    const bool held = !m_undo.empty() || !m_redo.empty();
    m_undo.clear();
    m_redo.clear();
    m_total = 0;
    if (held) emit changed();
}

void UndoStack::trim() {
    const auto overLimit = [this] { return m_maxEntries > 0 && int(m_undo.size()) > m_maxEntries; };
    // The total includes redo costs. With a budget of 100 and undo costs 60, 30 and 50, dropping
    // the 60 leaves 80.
    const auto overBudget = [this] { return m_budget > 0 && m_total > m_budget && m_undo.size() > 1; };
    while (overLimit() || overBudget()) {
        m_total -= m_undo.front().cost;
        m_undo.pop_front();
    }
    if (m_total < 0) m_total = 0;
}

void UndoStack::setMaxEntries(int n) {
    m_maxEntries = n;
    trim();
}

void UndoStack::setByteBudget(qint64 bytes) {
    m_budget = bytes;
    trim();
}
