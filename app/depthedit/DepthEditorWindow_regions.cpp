// The depth editor's region list and its history: adding, selecting, deleting and clearing regions, and
// the five kinds of undo step, each recorded right after its change. Steps never copy a mask: what an
// edit removed or replaced is moved into a holder that both closures of the step share.
#include "depthedit/DepthEditorWindow.h"

#include "editing/UndoStack.h"

#include <QToolButton>

#include <algorithm>
#include <utility>

namespace {

// What a region step holds: a region (or a list of them) with its bookkeeping.
struct RegionHolder {
    // Filled while the region is out of the list and emptied when a closure moves it back in.
    lve::DepthAction region;
    DepthEditorWindow::RegionMeta meta;
};

// The two lists run in parallel: entry i of one belongs to entry i of the other, as in m_actions
// and m_meta.
struct ListHolder {
    std::vector<lve::DepthAction> regions;
    std::vector<DepthEditorWindow::RegionMeta> metas;
};

// The coverage and original not in use at the moment; undo and redo swap them with the region's
// own.
struct MaskHolder {
    lve::Image mask;
    std::shared_ptr<const lve::DepthAction> original;
};

} // namespace

// Takes the settings without the coverage, so a copy stays small. A new setting has to be added
// here, in applyTo and in the comparison.
DepthEditorWindow::ActionParams::ActionParams(const lve::DepthAction& a)
    : feather(a.feather), grow(a.grow), effect(a.effect), p1(a.p1), p2(a.p2), option(a.option), p3(a.p3),
      outLow(a.outLow), outHigh(a.outHigh), gradientAngle(a.gradientAngle), amount(a.amount) {}

void DepthEditorWindow::ActionParams::applyTo(lve::DepthAction& a) const {
    a.feather = feather;
    a.grow = grow;
    a.effect = effect;
    a.p1 = p1;
    a.p2 = p2;
    a.option = option;
    a.p3 = p3;
    a.outLow = outLow;
    a.outHigh = outHigh;
    a.gradientAngle = gradientAngle;
    a.amount = amount;
}

// Compares exactly, with no tolerance. pushParamStep relies on it, so a setting left out here
// could change without an undo step being recorded.
bool DepthEditorWindow::ActionParams::operator==(const ActionParams& o) const {
    return feather == o.feather && grow == o.grow && effect == o.effect && p1 == o.p1 && p2 == o.p2 &&
           option == o.option && p3 == o.p3 && outLow == o.outLow && outHigh == o.outHigh &&
           gradientAngle == o.gradientAngle && amount == o.amount;
}

// Widened before multiplying so that large masks do not overflow an int. Samples take 4 bytes: a
// 1920 x 1080 mask with one channel costs 8,294,400.
qint64 DepthEditorWindow::coverBytes(const lve::Image& mask) {
    return qint64(mask.width) * qint64(mask.height) * qint64(mask.channels) * 4;
}

// The region takes its own copy of the mask and the settings currently in m_params. Both lists
// must have grown before pushAddStep, which reads the region's coverage for its cost.
void DepthEditorWindow::addAction(const lve::Image& mask) {
    lve::DepthAction region;
    region.coverage = mask;
    m_params.applyTo(region);
    m_actions.push_back(std::move(region));
    m_meta.push_back(RegionMeta{nullptr, nextRevision()});
    const int index = int(m_actions.size()) - 1;
    m_current = index;
    pushAddStep(index);
    recompute();
    selectAction(index);
}

// Accepts an index outside the list: with regions present, a negative one selects the first and
// one too large the last. With no regions the selection is -1, whatever was asked for.
void DepthEditorWindow::selectAction(int index) {
    if (m_actions.empty()) {
        m_current = -1;
        // Zeroed in place, which keeps the mask's size while nothing is selected.
        if (m_regionMask.usable()) std::fill(m_regionMask.data.begin(), m_regionMask.data.end(), 0.0f);
    } else {
        m_current = index < 0 ? 0 : std::min(index, int(m_actions.size()) - 1);
        const lve::DepthAction& region = m_actions[size_t(m_current)];
        // Must come before the two control loaders below, since both read m_params.
        m_params = ActionParams(region);
        deriveRegionMask(m_current, m_regionMask);
        loadRegionControls();
    }
    refreshEffectControls();
    refreshActionUI();
    rebuildBitmap();
    refreshStatus();
    repaintCanvas();
}

void DepthEditorWindow::onDeleteAction() {
    if (m_current < 0 || m_current >= int(m_actions.size())) return;
    abandonGizmoDrag();
    const int index = m_current;
    // Region and bookkeeping are moved out before their slots are erased; the step then owns them,
    // so no mask is copied.
    lve::DepthAction region = std::move(m_actions[size_t(index)]);
    m_removedMeta = std::move(m_meta[size_t(index)]);
    m_actions.erase(m_actions.begin() + index);
    m_meta.erase(m_meta.begin() + index);
    pushRemoveStep(index, std::move(region));
    m_removedMeta = RegionMeta{};
    recompute();
    // The region that followed moves into the freed index and becomes current. Deleting the last
    // of three, index 2, selects index 1.
    selectAction(m_actions.empty() ? -1 : std::min(index, int(m_actions.size()) - 1));
}

void DepthEditorWindow::onClearAll() {
    if (m_actions.empty()) return;
    abandonGizmoDrag();
    std::vector<lve::DepthAction> removed = std::move(m_actions);
    // A moved-from vector has no guaranteed content, and pushClearStep sizes the new bookkeeping
    // from this list, so it is emptied explicitly.
    m_actions.clear();
    // Called before selectAction(-1), while m_current still holds the selection that undo should
    // bring back. m_meta is left full for pushClearStep to take.
    pushClearStep(std::move(removed), m_current);
    recompute();
    selectAction(-1);
}

// Expects the region to be in the list already. The holder stays empty until the first undo, when
// the region moves into it; redo moves it back to the same index.
void DepthEditorWindow::pushAddStep(int index) {
    if (index < 0 || index >= int(m_actions.size())) return;
    auto holder = std::make_shared<RegionHolder>();
    const qint64 cost = coverBytes(m_actions[size_t(index)].coverage);
    m_history->push(
        QStringLiteral("add region"),
        [this, holder, index] {
            if (index >= int(m_actions.size())) return;
            holder->region = std::move(m_actions[size_t(index)]);
            holder->meta = std::move(m_meta[size_t(index)]);
            m_actions.erase(m_actions.begin() + index);
            m_meta.erase(m_meta.begin() + index);
            // Undoing the first region's add passes -1 here. If other regions remain, selectAction
            // turns that into 0.
            afterHistoryChange(index - 1);
        },
        [this, holder, index] {
            if (index > int(m_actions.size())) return;
            m_actions.insert(m_actions.begin() + index, std::move(holder->region));
            m_meta.insert(m_meta.begin() + index, std::move(holder->meta));
            holder->region = lve::DepthAction();
            holder->meta = RegionMeta{};
            afterHistoryChange(index);
        },
        cost);
    refreshUndoButtons();
}

// The mirror image of pushAddStep: the holder starts full, undo inserts the region and redo takes
// it out again.
void DepthEditorWindow::pushRemoveStep(int index, lve::DepthAction removed) {
    auto holder = std::make_shared<RegionHolder>();
    holder->region = std::move(removed);
    // onDeleteAction parks the removed region's bookkeeping here for the step.
    holder->meta = std::exchange(m_removedMeta, RegionMeta{});
    // A revision of zero is taken to mean that no bookkeeping was parked, so the region gets a
    // fresh one.
    if (holder->meta.revision == 0) holder->meta.revision = nextRevision();
    const qint64 cost = coverBytes(holder->region.coverage);
    m_history->push(
        QStringLiteral("delete region"),
        [this, holder, index] {
            if (index > int(m_actions.size())) return;
            m_actions.insert(m_actions.begin() + index, std::move(holder->region));
            m_meta.insert(m_meta.begin() + index, std::move(holder->meta));
            holder->region = lve::DepthAction();
            holder->meta = RegionMeta{};
            afterHistoryChange(index);
        },
        [this, holder, index] {
            if (index >= int(m_actions.size())) return;
            holder->region = std::move(m_actions[size_t(index)]);
            holder->meta = std::move(m_meta[size_t(index)]);
            m_actions.erase(m_actions.begin() + index);
            m_meta.erase(m_meta.begin() + index);
            afterHistoryChange(index - 1);
        },
        cost);
    refreshUndoButtons();
}

// Expects the new coverage to be in the region already and takes the one it replaced.
void DepthEditorWindow::pushCoverStep(int index, lve::Image previousMask) {
    if (index < 0 || index >= int(m_actions.size())) return;
    auto holder = std::make_shared<MaskHolder>();
    holder->mask = std::move(previousMask);
    // The region's coverage changed: its full-resolution original no longer describes it.
    holder->original = std::exchange(m_meta[size_t(index)].original, nullptr);
    touch(index);
    const qint64 cost = coverBytes(holder->mask);
    // Swapping is its own inverse, so one closure serves as both undo and redo. The original
    // travels with the coverage it describes.
    const auto exchange = [this, holder, index] {
        if (index >= int(m_actions.size())) return;
        std::swap(m_actions[size_t(index)].coverage, holder->mask);
        std::swap(m_meta[size_t(index)].original, holder->original);
        touch(index);
        afterHistoryChange(index);
    };
    m_history->push(QStringLiteral("transform region"), exchange, exchange, cost);
    refreshUndoButtons();
}

void DepthEditorWindow::pushClearStep(std::vector<lve::DepthAction> removed, int currentIndex) {
    if (removed.empty()) return;
    auto holder = std::make_shared<ListHolder>();
    holder->regions = std::move(removed);
    holder->metas = std::move(m_meta);
    // Gives the bookkeeping as many entries as the region list, which is none after onClearAll.
    m_meta.assign(m_actions.size(), RegionMeta{});
    for (RegionMeta& m : m_meta) m.revision = nextRevision();
    // Keeps the held lists equally long, so that swapping them back gives every region an entry.
    holder->metas.resize(holder->regions.size());
    qint64 cost = 0;
    for (const lve::DepthAction& r : holder->regions) cost += coverBytes(r.coverage);
    // Serves both directions: undo brings the full lists back and leaves the empty ones in the
    // holder, and redo swaps them again. The saved index is clamped to the restored list.
    const auto exchange = [this, holder, currentIndex] {
        std::swap(m_actions, holder->regions);
        std::swap(m_meta, holder->metas);
        if (m_actions.empty())
            afterHistoryChange(-1);
        else
            afterHistoryChange(std::min(currentIndex, int(m_actions.size()) - 1));
    };
    m_history->push(QStringLiteral("clear all regions"), exchange, exchange, cost);
    refreshUndoButtons();
}

// Compares the settings before the edit with those now in the list, so the region must already be
// changed. An edit that changed nothing adds no step.
void DepthEditorWindow::pushParamStep(int index, const lve::DepthAction& before) {
    if (index < 0 || index >= int(m_actions.size())) return;
    const ActionParams was(before);
    const ActionParams now(m_actions[size_t(index)]);
    if (was == now) return;
    // New settings part the region from its original. The undo closure keeps the pointer and puts
    // it back with the old settings; redo clears it again.
    const auto original = std::exchange(m_meta[size_t(index)].original, nullptr);
    touch(index);
    m_history->push(
        QStringLiteral("change region settings"),
        [this, was, original, index] {
            if (index >= int(m_actions.size())) return;
            was.applyTo(m_actions[size_t(index)]);
            m_meta[size_t(index)].original = original;
            touch(index);
            afterHistoryChange(index);
        },
        [this, now, index] {
            if (index >= int(m_actions.size())) return;
            now.applyTo(m_actions[size_t(index)]);
            m_meta[size_t(index)].original = nullptr;
            touch(index);
            afterHistoryChange(index);
        },
        0);
    refreshUndoButtons();
}

// Gives the region a new revision number after its content or settings change. An index outside
// the list is ignored.
void DepthEditorWindow::touch(int index) {
    if (index >= 0 && index < int(m_meta.size())) m_meta[size_t(index)].revision = nextRevision();
}

// The common end of the undo and redo closures. It runs after the lists have changed, and the
// result is recomputed before selectAction rebuilds the picture.
void DepthEditorWindow::afterHistoryChange(int index) {
    abandonGizmoDrag();
    recompute();
    selectAction(m_actions.empty() ? -1 : index);
    refreshUndoButtons();
}

void DepthEditorWindow::onUndo() {
    // Mid-stroke or mid-drag the gesture's region and its start coverage are in use: a step taken back
    // now could remove that region or leave the gesture's step unrecorded.
    if (m_strokeActive || m_dragPart != 0) return;
    m_history->undo();
    refreshUndoButtons();
}

void DepthEditorWindow::onRedo() {
    // The same guard as in onUndo: reinserting or removing a region would shift the indexes under
    // a running gesture.
    if (m_strokeActive || m_dragPart != 0) return;
    m_history->redo();
    refreshUndoButtons();
}

void DepthEditorWindow::refreshUndoButtons() {
    const int undoCount = m_history->undoCount();
    const int redoCount = m_history->redoCount();
    // Gives "1 step" but "3 steps" in the tooltips.
    const auto plural = [](int n) { return n == 1 ? QString() : QStringLiteral("s"); };
    m_undoButton->setEnabled(undoCount > 0);
    m_undoButton->setToolTip(undoCount > 0
                                 ? QStringLiteral("<html>Undo the last edit (Ctrl+Z). %1 step%2 held.</html>")
                                       .arg(undoCount)
                                       .arg(plural(undoCount))
                                 : QStringLiteral("<html>Undo (Ctrl+Z). Nothing to undo yet.</html>"));
    m_redoButton->setEnabled(redoCount > 0);
    m_redoButton->setToolTip(
        redoCount > 0
            ? QStringLiteral("<html>Redo the edit just undone (Ctrl+Shift+Z). %1 step%2 available.</html>")
                  .arg(redoCount)
                  .arg(plural(redoCount))
            : QStringLiteral("<html>Redo (Ctrl+Shift+Z). Nothing to redo.</html>"));
}

void DepthEditorWindow::applyParamsToCurrent() {
    if (m_current < 0 || m_current >= int(m_actions.size())) return;
    lve::DepthAction& region = m_actions[size_t(m_current)];
    lve::DepthAction before;
    // Holds the old settings with an empty coverage, which avoids copying the mask; pushParamStep
    // reads nothing but the settings from it.
    ActionParams(region).applyTo(before);
    m_params.applyTo(region);
    touch(m_current);
    // Refreshes the picture directly instead of through selectAction, which would reload the
    // controls in the middle of an edit.
    recompute();
    deriveRegionMask(m_current, m_regionMask);
    rebuildBitmap();
    repaintCanvas();
    pushParamStep(m_current, before);
}

void DepthEditorWindow::commitCoverage(int index, lve::Image mask) {
    if (index < 0 || index >= int(m_actions.size())) return;
    // After the swap, mask holds the old coverage, which moves on into the undo step.
    std::swap(m_actions[size_t(index)].coverage, mask);
    touch(index);
    pushCoverStep(index, std::move(mask));
    recompute();
    selectAction(index);
}
