// The depth editor's document: the full-resolution inputs, their working-size copies, the edited depth,
// and the operations through which the main window opens, restores, saves, refreshes and forgets it.
#include "depthedit/DepthEditorWindow.h"

#include "depthedit/DepthCanvas.h"
#include "editing/UndoStack.h"

#include "lv_dsp.h"

#include <QApplication>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Nearest integer, halves away from zero.
int roundInt(double v) {
    return int(std::lround(v));
}

// Restores the override cursor however the guarded work ends.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time and so take away an override that belongs to
    // an outer caller.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

bool sameSize(const lve::Image& a, const lve::Image& b) {
    return a.width == b.width && a.height == b.height;
}

} // namespace

// Converts a region in place to another image size. The factor is separate from the size so that a
// caller can fit the mask alone by passing 1. Grow is rounded to a whole number, so the way there
// and back is not exact: 3 at factor 0.5 becomes 2, and at factor 2 then 4.
void scaleActionTo(lve::DepthAction& region, int width, int height, double factor) {
    lve::Image& mask = region.coverage;
    // An unusable mask stays as it is, but the lengths below are scaled all the same.
    if (mask.usable() && (mask.width != width || mask.height != height)) {
        lve::Image resized;
        lve::areaResample(mask, width, height, resized);
        mask = std::move(resized);
    }
    region.feather = float(double(region.feather) * factor);
    region.grow = roundInt(double(region.grow) * factor);
    // For Contour this parameter follows the image size like feather and grow; for other effects
    // it keeps its value.
    if (region.effect == int(lve::DepthEffect::Contour)) region.p2 *= factor;
}

namespace {
// Memory the recompute cache may hold; the stages nearest the end of the list are kept first, since edits
// mostly touch the current (often the newest) region.
constexpr qint64 kStageBudget = 402653184;
} // namespace

// Applies the regions in list order to the working base and puts the result in m_edited. Stage i
// caches the depth as it was before region i, with the revisions of regions 0 to i-1 that led to
// it, and region i's derived mask with its own revision. m_meta must run parallel to m_actions,
// and a changed region needs a new revision, because the cache compares nothing else.
void DepthEditorWindow::recompute() {
    WaitCursor wait;
    if (!m_base.usable()) {
        m_edited = lve::Image();
        m_stages.clear();
        return;
    }
    const int n = int(m_actions.size());
    if (m_stagesBaseRevision != m_baseRevision) {
        m_stages.clear();
        m_stagesBaseRevision = m_baseRevision;
    }
    // Shrinking drops the stages of removed regions; new entries are empty and fail the checks
    // below.
    m_stages.resize(size_t(std::max(n, 1)));
    // The latest cached stage whose regions before it are all unchanged.
    int start = 0;
    // Searches from the end for the longest prefix that can be skipped. If region 3 of five (0 to
    // 4) changed, stage 4 does not match, but stage 3 depends on regions 0 to 2 alone, so work
    // resumes there. Stage 0 needs no cache, as its input is the base.
    for (int i = n - 1; i >= 1 && start == 0; --i) {
        const Stage& st = m_stages[size_t(i)];
        if (!st.depth.usable() || int(st.revisions.size()) != i) continue;
        bool same = true;
        for (int k = 0; k < i && same; ++k) same = st.revisions[size_t(k)] == m_meta[size_t(k)].revision;
        if (same) start = i;
    }
    // A stage holds two planes, the depth and the mask. With planes of 16 MiB a stage takes 32 MiB
    // and twelve fit the budget, so of twenty regions numbers 8 to 19 are cached.
    const qint64 stageBytes = 2 * coverBytes(m_base);
    const int keep = stageBytes > 0 ? int(std::min<qint64>(n, kStageBudget / stageBytes)) : 0;
    lve::Image result = start > 0 ? m_stages[size_t(start)].depth : m_base;
    lve::Image mask;
    for (int i = start; i < n; ++i) {
        Stage& st = m_stages[size_t(i)];
        const quint64 revision = m_meta[size_t(i)].revision;
        const bool cached = i >= n - keep;
        // The starting stage already holds the depth that result was copied from, or is stage 0
        // and starts from the base.
        if (i > start) {
            if (cached) {
                st.depth = result;
                st.revisions.assign(size_t(i), 0);
                for (int k = 0; k < i; ++k) st.revisions[size_t(k)] = m_meta[size_t(k)].revision;
            } else {
                // Outside the budget the memory is released, and without a usable depth the search
                // above passes this stage over.
                st.depth = lve::Image();
                st.revisions.clear();
            }
        }
        const lve::DepthAction& region = m_actions[size_t(i)];
        // The mask depends on its own region alone, so it stays valid when an earlier region
        // changed; just the apply step is repeated.
        if (cached && st.derivedRevision == revision && st.derived.usable()) {
            lve::applyActionTo(result, region, st.derived, m_source);
            continue;
        }
        if (cached) {
            lve::deriveMask(region, st.derived);
            st.derivedRevision = revision;
            lve::applyActionTo(result, region, st.derived, m_source);
        } else {
            // Uncached regions share one local mask, so that their number does not add to the
            // memory in use.
            st.derived = lve::Image();
            st.derivedRevision = 0;
            lve::deriveMask(region, mask);
            lve::applyActionTo(result, region, mask, m_source);
        }
    }
    m_edited = std::move(result);
}

// Takes the mask from the cache if both the base and the region are unchanged since it was
// derived, and derives it afresh otherwise. The index must be valid for m_actions and m_meta; it
// is not checked.
void DepthEditorWindow::deriveRegionMask(int index, lve::Image& out) const {
    const size_t i = size_t(index);
    if (i < m_stages.size() && m_stagesBaseRevision == m_baseRevision && m_stages[i].derived.usable() &&
        m_stages[i].derivedRevision == m_meta[i].revision) {
        out = m_stages[i].derived;
        return;
    }
    lve::deriveMask(m_actions[i], out);
}

// The scale at which the whole image fits the canvas, kept within 0.1 to 1. A 4000 x 3000 image on
// a 1000 x 600 canvas gives the smaller of 0.25 and 0.2, so 0.2. A canvas below 80 pixels either
// way is too small to go by and gives 1.
double DepthEditorWindow::optimizedScale() const {
    if (!m_fullBase.usable() || !m_canvas) return 1.0;
    const int cw = m_canvas->width(), ch = m_canvas->height();
    if (cw < 80 || ch < 80) return 1.0;
    const double s = std::min(double(ch) / m_fullBase.height, double(cw) / m_fullBase.width);
    return s <= 0.1 ? 0.1 : std::min(s, 1.0);
}

void DepthEditorWindow::workingSizeFor(int w, int h, double x, int& ww, int& wh) {
    // At least 2 pixels each way, however narrow the image: 3000 x 5 at 0.1 would otherwise round
    // to a height of 1.
    ww = std::max(2, roundInt(w * x));
    wh = std::max(2, roundInt(h * x));
}

// Resamples depth and source to one common size so that their samples line up. A scale setting of
// 0 means that the size follows the canvas. Regions, history and m_edited are left alone, so the
// caller has to adapt or drop them and then recompute.
void DepthEditorWindow::rebuildWorkingBase() {
    const double x = m_scaleSetting > 0 ? m_scaleSetting : optimizedScale();
    // Raised ahead of the early return, so that cached stages also lapse when the base becomes
    // empty.
    ++m_baseRevision;
    if (!m_fullBase.usable()) {
        m_base = lve::Image();
        m_source = lve::Image();
        return;
    }
    int ww = 0, wh = 0;
    workingSizeFor(m_fullBase.width, m_fullBase.height, x, ww, wh);
    lve::areaResample(m_fullBase, ww, wh, m_base);
    if (m_fullSource.usable())
        lve::areaResample(m_fullSource, ww, wh, m_source);
    else
        m_source = lve::Image();
}

bool DepthEditorWindow::workingSizeInUse() const {
    // Undo and redo steps count even when the list is empty, since they can bring back masks of
    // the present size.
    return !m_actions.empty() || m_history->canUndo() || m_history->canRedo();
}

// The caller has already replaced m_fullBase, so the old full size has to be passed in. The depth
// is not recomputed for the new base here; both callers do that afterwards.
void DepthEditorWindow::rebuildWorkingBaseKeepingRegions(int oldFullW, int oldFullH) {
    abandonGizmoDrag();
    const int oldW = m_base.width, oldH = m_base.height;
    const bool sameFull = m_fullBase.width == oldFullW && m_fullBase.height == oldFullH;
    if (m_base.usable() && sameFull && workingSizeInUse()) {
        // Regions and history hold masks of this size; a new canvas size must not change it.
        ++m_baseRevision;
        lve::areaResample(m_fullBase, oldW, oldH, m_base);
        if (m_fullSource.usable())
            lve::areaResample(m_fullSource, oldW, oldH, m_source);
        else
            m_source = lve::Image();
        return;
    }
    rebuildWorkingBase();
    if (!m_base.usable() || (m_base.width == oldW && m_base.height == oldH) || !workingSizeInUse()) return;
    // The regions were made for another image size: follow it as a change of working scale does.
    const double factor = oldW > 0 ? double(m_base.width) / oldW : 1.0;
    // The regions keep their revisions; their cached masks lapse because the base revision has
    // changed.
    for (lve::DepthAction& r : m_actions) scaleActionTo(r, m_base.width, m_base.height, factor);
    // The originals were made for the previous full size, and fullResActions() would hand them out
    // unchanged.
    for (RegionMeta& m : m_meta) m.original = nullptr;
    m_history->clear();
    blankRegionMask();
    m_scaledSource = QImage();
}

void DepthEditorWindow::setWorkingScale(double scale) {
    // The negated test sends NaN, like 0 and negative values, to automatic sizing.
    const double s = !(scale > 0) ? 0.0 : std::clamp(scale, 0.1, 1.0);
    if (s == m_scaleSetting && m_base.usable()) return;
    // Ends the drag while the base still has the size of the coverage that may be put back.
    abandonGizmoDrag();
    const int oldW = m_base.width, oldH = m_base.height;
    const bool hadBase = m_base.usable();
    m_scaleSetting = s;
    rebuildWorkingBase();
    if (m_base.usable() && (m_base.width != oldW || m_base.height != oldH)) {
        const double factor = hadBase ? double(m_base.width) / oldW : 1.0;
        // The full-resolution originals stay valid here, because the full image has not changed.
        for (lve::DepthAction& r : m_actions) scaleActionTo(r, m_base.width, m_base.height, factor);
        // The recorded steps hold masks of the old size and cannot be replayed on the new one.
        m_history->clear();
        m_regionMask = lve::Image();
        m_scaledSource = QImage();
        recompute();
        // Runs after recompute(), so that the mask just derived there can be reused.
        if (m_current >= 0 && m_current < int(m_actions.size())) deriveRegionMask(m_current, m_regionMask);
        rebuildBitmap();
        refreshUndoButtons();
        refreshStatus();
        return;
    }
    // With the size unchanged the regions still fit, but the base was resampled and its revision
    // raised.
    recompute();
    rebuildBitmap();
    refreshStatus();
}

void DepthEditorWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_scaleSetting > 0) return;
    if (!m_resizeTimer) {
        m_resizeTimer = new QTimer(this);
        m_resizeTimer->setSingleShot(true);
        connect(m_resizeTimer, &QTimer::timeout, this, &DepthEditorWindow::onResizeSettled);
    }
    // Each resize event restarts the 300 ms, so the refit happens once the window has come to rest
    // and not at every step.
    m_resizeTimer->start(300);
}

void DepthEditorWindow::onResizeSettled() {
    // Checked again because the scale setting or the document may have changed while the timer
    // ran.
    if (m_scaleSetting > 0 || !m_fullBase.usable() || !m_base.usable()) return;
    int ww = 0, wh = 0;
    workingSizeFor(m_fullBase.width, m_fullBase.height, optimizedScale(), ww, wh);
    // Regions and steps in the history hold masks of the current size: a refit would let a mask of
    // another size act on the whole depth, so the size stays while either exists.
    if (ww == m_base.width || workingSizeInUse()) return;
    rebuildWorkingBase();
    m_scaledSource = QImage();
    blankRegionMask();
    recompute();
    rebuildBitmap();
    repaintCanvas();
    refreshStatus();
}

lve::Image DepthEditorWindow::blankMask() const {
    return lve::Image(m_base.width, m_base.height, 0);
}

void DepthEditorWindow::blankRegionMask() {
    if (m_base.usable())
        m_regionMask = blankMask();
    else
        m_regionMask = lve::Image();
}

// Takes over regions made for the full image and fits them to the working size. Both m_fullBase
// and m_base must already be the new ones.
void DepthEditorWindow::takeFullResRegions(std::vector<lve::DepthAction> regions) {
    m_actions = std::move(regions);
    m_meta.assign(m_actions.size(), RegionMeta{});
    // Fresh revisions keep the new regions from matching stages cached for the old ones.
    for (RegionMeta& m : m_meta) m.revision = nextRevision();
    const int fw = m_fullBase.width, fh = m_fullBase.height;
    const double limit = std::max(fw, fh);
    const bool scaled = m_base.usable() && !sameSize(m_base, m_fullBase);
    for (size_t i = 0; i < m_actions.size(); ++i) {
        lve::DepthAction& r = m_actions[i];
        // Sizes from a file: a feather or grow beyond the image only costs time (or overflows an int
        // when scaled); neither changes the result.
        r.feather = std::isfinite(r.feather) ? float(std::clamp(double(r.feather), 0.0, limit)) : 0.0f;
        // Clamped as a double, where negating the limit and comparing cannot overflow.
        r.grow = int(std::clamp(double(r.grow), -limit, limit));
        if (scaled) {
            // Kept after clamping but before scaling, so that saving an untouched region loses
            // nothing. From 4000 to 800 pixels a grow of 7 becomes 1, which would scale back to 5.
            m_meta[i].original = std::make_shared<const lve::DepthAction>(r);
            scaleActionTo(r, m_base.width, m_base.height, double(m_base.width) / fw);
        } else if (m_base.usable() && r.coverage.usable() && !sameSize(r.coverage, m_base)) {
            // Nothing needs scaling, but this mask has another size than the image; factor 1 fits
            // the mask and leaves feather and grow alone.
            scaleActionTo(r, m_base.width, m_base.height, 1.0);
        }
    }
    m_current = m_actions.empty() ? -1 : int(m_actions.size()) - 1;
}

// Gives the regions in full-image size without touching the document. A region whose original is
// still held is returned in that form; the others are scaled up from the working copy, with the
// rounding that brings.
std::vector<lve::DepthAction> DepthEditorWindow::fullResActions() const {
    std::vector<lve::DepthAction> out;
    out.reserve(m_actions.size());
    const bool scaled = m_fullBase.usable() && m_base.usable() && !sameSize(m_fullBase, m_base);
    for (size_t i = 0; i < m_actions.size(); ++i) {
        if (scaled && i < m_meta.size() && m_meta[i].original) {
            out.push_back(*m_meta[i].original);
            continue;
        }
        out.push_back(m_actions[i]);
        if (scaled)
            scaleActionTo(out.back(), m_fullBase.width, m_fullBase.height,
                          double(m_fullBase.width) / m_base.width);
    }
    return out;
}

std::vector<unsigned char> DepthEditorWindow::serialize() const {
    // Without a separate full-size image, or at equal width, the working regions are written as
    // they are, labelled with the working size.
    if (!m_fullBase.usable() || !m_base.usable() || m_base.width == m_fullBase.width)
        return lve::serializeActions(m_actions, m_base.width, m_base.height);
    return lve::serializeActions(fullResActions(), m_fullBase.width, m_fullBase.height);
}

void DepthEditorWindow::resetToolState() {
    // A new document: the canvas tools start afresh and the view fits the picture.
    cancelOutline();
    m_panDrag = false;
    m_rulerShown = false;
    m_zoom = 1;
    m_panX = m_panY = 0;
    m_gizmoValid = false;
    // The drag is dropped, not undone: openWith() has replaced the regions by now, and putting the
    // old coverage back would alter a new one.
    m_dragPart = 0;
    m_dragStartCoverage = lve::Image();
    m_dragStartBox = {};
    m_depthWithoutRegion = lve::Image();
}

// Has to run before the regions, m_current or the working size are replaced, because the saved
// coverage belongs to them. Without a running drag it merely clears the leftovers. A coverage
// whose size no longer matches is discarded and not put back.
void DepthEditorWindow::abandonGizmoDrag() {
    // A drag that ends without its release (a document change, a tool switch) must not leave the
    // region moved without a step: its coverage goes back to where the drag began.
    const bool restore = m_dragPart != 0 && m_dragStartCoverage.usable() && m_current >= 0 &&
                         m_current < int(m_actions.size()) &&
                         sameSize(m_actions[size_t(m_current)].coverage, m_dragStartCoverage);
    m_dragPart = 0;
    m_depthWithoutRegion = lve::Image();
    m_dragStartBox = {};
    if (restore) {
        m_actions[size_t(m_current)].coverage = std::move(m_dragStartCoverage);
        // recompute() goes by revisions, so the restored region has to count as changed before it
        // runs.
        touch(m_current);
        recompute();
        deriveRegionMask(m_current, m_regionMask);
        rebuildBitmap();
    }
    m_dragStartCoverage = lve::Image();
}

// Behaves differently depending on whether the window is on screen. If it is, the user's regions
// and history are kept where possible and the regions passed in are ignored; if not, a new
// document starts from them with an empty history.
void DepthEditorWindow::openWith(const lve::Image& base, const lve::Image& source,
                                 const std::vector<lve::DepthAction>& regions) {
    const bool wasVisible = isVisible();
    // Read before the new base replaces the old, as the rebuild compares the two sizes.
    const int oldFullW = m_fullBase.width, oldFullH = m_fullBase.height;
    m_fullSource = source;
    // An unusable base leaves the previous one in place, whereas the source is replaced in any
    // case.
    if (base.usable()) m_fullBase = base;
    if (wasVisible) {
        rebuildWorkingBaseKeepingRegions(oldFullW, oldFullH);
    } else {
        rebuildWorkingBase();
        // The size of the first mask stands for the whole list; if it does not match the full
        // image, no region is taken over.
        if (!regions.empty() && m_fullBase.usable() && regions.front().coverage.width == m_fullBase.width &&
            regions.front().coverage.height == m_fullBase.height)
            takeFullResRegions(regions);
        else
            takeFullResRegions({});
        blankRegionMask();
        resetToolState();
        m_history->clear();
    }
    m_scaledSource = QImage();
    recompute();
    if (m_actions.empty()) {
        m_current = -1;
        refreshActionUI();
        refreshEffectControls();
        rebuildBitmap();
    } else {
        selectAction(m_current >= 0 ? m_current : int(m_actions.size()) - 1);
    }
    refreshUndoButtons();
    refreshStatus();
    if (!isVisible()) show();
    raise();
    activateWindow();
    repaintCanvas();
}

// Decodes into a local list first, so a refused blob returns false with the document unchanged.
// After that the order matters: the drag ends on the old regions, the working base is built, and
// the regions are then scaled to it.
bool DepthEditorWindow::loadActions(const lve::Image& base, const lve::Image& source,
                                    const std::vector<unsigned char>& blob) {
    if (!base.usable() || blob.empty()) return false;
    std::vector<lve::DepthAction> decoded;
    // A blob that yields no region (not a blob, or cut before its first record) leaves the document as it
    // is: replacing the regions by nothing would let the next save drop the model.
    if (!lve::deserializeActions(blob.data(), blob.size(), base.width, base.height, decoded) ||
        decoded.empty())
        return false;
    abandonGizmoDrag();
    m_fullBase = base;
    m_fullSource = source;
    rebuildWorkingBase();
    takeFullResRegions(std::move(decoded));
    blankRegionMask();
    m_history->clear();
    m_scaledSource = QImage();
    recompute();
    selectAction(m_current);
    refreshUndoButtons();
    // Sent last, when regions, depth and selection already agree, so a receiver sees the finished
    // state.
    if (m_edited.usable()) emit depthModelUpdated();
    return true;
}

// Swaps in a new depth of the same size and keeps the regions; a base of any other size is
// ignored.
void DepthEditorWindow::refreshBase(const lve::Image& base) {
    if (!base.usable() || !m_fullBase.usable() || !sameSize(base, m_fullBase)) return;
    // Kept for the size comparison below: with neither regions nor history the rebuild may choose
    // a new working size, and the region mask must then follow.
    const lve::Image oldBase = m_base;
    m_fullBase = base;
    rebuildWorkingBaseKeepingRegions(m_fullBase.width, m_fullBase.height);
    if (!sameSize(oldBase, m_base)) {
        blankRegionMask();
        m_scaledSource = QImage();
    }
    recompute();
    rebuildBitmap();
    refreshStatus();
    repaintCanvas();
}

// Starts again from the given depth without regions or history. The source image and the scale
// setting remain in force.
void DepthEditorWindow::resetToBase(const lve::Image& base) {
    if (!base.usable()) return;
    abandonGizmoDrag();
    m_fullBase = base;
    rebuildWorkingBase();
    m_history->clear();
    m_actions.clear();
    m_meta.clear();
    m_current = -1;
    blankRegionMask();
    m_scaledSource = QImage();
    recompute();
    refreshActionUI();
    refreshEffectControls();
    refreshUndoButtons();
    rebuildBitmap();
    refreshStatus();
    repaintCanvas();
}

void DepthEditorWindow::forgetDocument() {
    m_history->clear();
    m_actions.clear();
    m_meta.clear();
    m_current = -1;
    ++m_baseRevision;
    // recompute() is not called here, so the stages are released directly; the raised revision
    // alone would leave them in memory until the next run.
    m_stages.clear();
    m_base = lve::Image();
    m_edited = lve::Image();
    m_source = lve::Image();
    m_regionMask = lve::Image();
    m_depthWithoutRegion = lve::Image();
    m_dragStartCoverage = lve::Image();
    m_dragStartBox = {};
    m_gizmoValid = false;
    // No coverage needs to be restored, because the regions are already gone.
    m_dragPart = 0;
    cancelOutline();
    m_rulerShown = false;
    m_scaledSource = QImage();
    rebuildBitmap();
    refreshActionUI();
    refreshEffectControls();
    refreshUndoButtons();
    refreshStatus();
    repaintCanvas();
}

void DepthEditorWindow::setSourceImage(const QImage& image) {
    m_sourcePicture = image;
    // rebuildScaledSource() recognises its cached copy by size alone, so a new picture has to
    // clear it or the old one would go on being shown.
    m_scaledSource = QImage();
    if (m_underlayOn) {
        rebuildBitmap();
        repaintCanvas();
    }
}

// The echo flag is up for the whole call, including the control updates and the repaint. An early
// return added in between would have to lower it again.
void DepthEditorWindow::setSourceUnderlay(bool on, double opacity) {
    m_underlayEcho = true;
    m_underlayOn = on;
    // Negative values and NaN become 0, and values above 1 become 1.
    m_underlayStrength = opacity > 0 ? std::min(opacity, 1.0) : 0.0;
    updateUnderlayControls();
    updateUnderlayEnabled();
    rebuildBitmap();
    repaintCanvas();
    m_underlayEcho = false;
}

void DepthEditorWindow::rebuildScaledSource() {
    if (m_sourcePicture.isNull() || !m_edited.usable()) {
        m_scaledSource = QImage();
        return;
    }
    if (m_scaledSource.width() == m_edited.width && m_scaledSource.height() == m_edited.height) return;
    // The aspect ratio is ignored on purpose: the copy must match the edited depth pixel for
    // pixel. RGB888 has three bytes per pixel, but QImage pads its rows to four bytes, so rows
    // should be reached through scanLine().
    m_scaledSource =
        m_sourcePicture
            .scaled(m_edited.width, m_edited.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB888);
}
