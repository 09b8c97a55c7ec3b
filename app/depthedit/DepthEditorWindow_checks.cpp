// The editor's own checks behind the program's self-test modes: each drives a window that is never
// shown through its real operations, writes one message per failure into a report (may be null) and
// returns the number of failures. The checks install their documents straight into the members, as a
// test harness does; everything else goes through the window's ordinary operations.
#include "depthedit/DepthEditorWindow.h"

#include "editing/UndoStack.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Counts one failure and appends its message.
struct Report {
    QString* text;
    int failures = 0;
    void fail(const QString& message) {
        // The count rises even without a report text, so the return value is right when the caller
        // passes null.
        ++failures;
        if (text) *text += message + QLatin1Char('\n');
    }
};

// 64 x 48 saw-tooth: sample i = (i mod 97) / 96.
lve::Image testPattern() {
    // 97 does not divide the row length, so each row starts at another phase: sample 64, the first
    // of row 1, is 64/96 = 0.667, while sample 97 is 0 again. Neighbouring rows therefore differ,
    // and an edit that lands in another place gives other depths.
    lve::Image img(64, 48, 0);
    for (size_t i = 0; i < img.planeSize(); ++i) img.data[i] = float(i % 97) / 96.0f;
    return img;
}

lve::Image flatDepth() {
    // Used where a region merely has to exist; the check that installs it reads controls and
    // region fields, not depth values.
    lve::Image img(32, 24, 0);
    std::fill(img.data.begin(), img.data.end(), 0.5f);
    return img;
}

// 1 inside columns x0..x1 and rows y0..y1 (inclusive).
lve::Image rectangle(int w, int h, int x0, int y0, int x1, int y1) {
    lve::Image img(w, h, 0);
    // The bounds are clipped to the image, so a rectangle partly outside keeps its inner part and
    // one wholly outside gives an empty mask. Columns 4..29 and rows 4..23 give 26 x 20 = 520
    // samples.
    for (int y = std::max(0, y0); y <= std::min(h - 1, y1); ++y)
        for (int x = std::max(0, x0); x <= std::min(w - 1, x1); ++x)
            img.data[size_t(y) * size_t(w) + size_t(x)] = 1;
    return img;
}

double weightedSum(const lve::Image& d) {
    double s = 0;
    // The weights run 1 to 13 and repeat, so the sum depends on where a value lies and not just on
    // the total. Swapping the first two pattern samples, 0 and 1/96, turns their share from 2/96
    // into 1/96; a plain sum would miss that. An empty image gives 0.
    for (size_t i = 0; i < d.planeSize() && i < d.data.size(); ++i) s += double(i % 13 + 1) * d.data[i];
    return s;
}

bool differ(double a, double b) {
    // An absolute tolerance, meant for two weighted sums over the same image size.
    return std::fabs(a - b) > 1e-6;
}

double coverageSum(const lve::Image& c) {
    double s = 0;
    // Unweighted, so a mask that moves without changing its total looks the same here; the depth
    // sum in the snapshot has to show such a move.
    for (size_t i = 0; i < c.planeSize() && i < c.data.size(); ++i) s += c.data[i];
    return s;
}

// The coverage-weighted mean column, or `none` when the coverage is empty or sums to 0 or less.
double meanColumn(const lve::Image& c, double none) {
    if (c.height < 1 || c.width < 1) return none;
    double s = 0, sx = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const double v = c.data[size_t(y) * size_t(c.width) + size_t(x)];
            s += v;
            // Column numbers count from 0, so a full rectangle over columns 8..39 has the mean
            // 23.5.
            sx += x * v;
        }
    return s > 0 ? sx / s : none;
}

double peakCurve(double u) {
    // Maps slider position 0..1000 to 1..5000 px. The cube gives fine steps at the low end:
    // position 500 is about 626 px and 391 about 300 px, while one position near the top is worth
    // about 15 px.
    return 4999.0 * std::pow(u / 1000.0, 3) + 1.0;
}

} // namespace

void DepthEditorWindow::checkReset(const lve::Image& depth, bool recomputeToo) {
    // This comes first because giving up a drag may write the old coverage back into the current
    // region, which needs the old regions and m_current still in place.
    abandonGizmoDrag();
    m_base = depth;
    // The new revision keeps recompute() and deriveRegionMask() from taking cached results of the
    // previous base.
    ++m_baseRevision;
    m_stages.clear();
    m_source = lve::Image();
    m_actions.clear();
    m_meta.clear();
    m_current = -1;
    m_regionMask = lve::Image(std::max(0, depth.width), std::max(0, depth.height), 0);
    if (m_history) m_history->clear();
    // Without this call m_edited still belongs to the previous document until something else
    // recomputes.
    if (recomputeToo) recompute();
}

// Puts the state into one string so that two states compare with a single test. Fixed decimals
// absorb rounding noise, which also means that a change below the last printed digit goes unseen.
// Region fields that are not printed show up only through the depth sum.
QString DepthEditorWindow::checkSnapshot() const {
    QString s = QStringLiteral("n=%1").arg(m_actions.size());
    for (const lve::DepthAction& a : m_actions)
        s += QStringLiteral(" [fx=%1 amt=%2 fe=%3 gr=%4 cov=%5]")
                 .arg(a.effect)
                 .arg(a.p1, 0, 'f', 6)
                 .arg(double(a.feather))
                 .arg(a.grow)
                 .arg(coverageSum(a.coverage), 0, 'f', 4);
    return s + QStringLiteral(" depth=%1").arg(weightedSum(m_edited), 0, 'f', 4);
}

// Keeps one snapshot per edit, then walks the history back and forth and expects each snapshot
// again. The eight edits give nine snapshots, the first being the untouched document, so the
// history must hold exactly eight steps.
int DepthEditorWindow::selftestUndoRedo(QString* report) {
    Report r{report};
    checkReset(testPattern(), true);
    std::vector<QString> snaps{checkSnapshot()};
    const auto edit = [&](const char* name, const std::function<void()>& run) {
        run();
        const QString now = checkSnapshot();
        // An edit without visible effect would let a broken undo pass unnoticed, so it counts as a
        // failure of its own.
        if (now == snaps.back())
            r.fail(
                QStringLiteral("  '%1' changed nothing - the step is untestable").arg(QLatin1String(name)));
        // The snapshot is stored even after a failure, which keeps index i in line with the number
        // of steps behind it.
        snaps.push_back(now);
    };
    edit("add a region", [&] { addAction(rectangle(64, 48, 4, 4, 29, 23)); });
    edit("change its effect", [&] {
        m_params.effect = 1;
        m_params.p1 = 0.4;
        applyParamsToCurrent();
    });
    edit("feather it", [&] {
        m_params.feather = 3.0f;
        applyParamsToCurrent();
    });
    edit("add a second", [&] { addAction(rectangle(64, 48, 20, 10, 59, 39)); });
    edit("transform the second", [&] {
        // Leaving early changes nothing, and the wrapper then reports the edit as untestable.
        if (m_current < 0 || m_current >= int(m_actions.size())) return;
        // The drag state is filled in by hand instead of by mouse events. The starting coverage is
        // taken before the transform runs, and the half sizes 20 and 15 fit the 40 x 30 rectangle
        // added just before.
        m_dragStartCoverage = m_actions[size_t(m_current)].coverage;
        m_gizmoCentre = {32, 24};
        m_halfW = 20;
        m_halfH = 15;
        m_shift = {5, -3};
        m_angle = 0.3;
        m_scaleX = 1.2;
        m_scaleY = 0.8;
        applyTransformToMask(false);
        endGizmoDrag();
        // The snapshot reads m_edited, so the depth has to reflect the new mask before the edit
        // returns.
        recompute();
    });
    edit("delete the first", [&] {
        selectAction(0);
        onDeleteAction();
    });
    edit("add a third", [&] { addAction(rectangle(64, 48, 0, 0, 11, 11)); });
    edit("clear all", [&] { onClearAll(); });

    const int n = int(snaps.size());
    // An edit that records two steps, or none, would shift the comparisons below, so the count is
    // checked first.
    if (m_history->undoCount() != n - 1)
        r.fail(QStringLiteral("  %1 edits produced %2 history steps").arg(n - 1).arg(m_history->undoCount()));
    // The last snapshot is the present state, so the first undo has to give the one before it:
    // with nine snapshots i runs from 7 down to 0. The walk stops at the first mismatch, as later
    // ones would mostly repeat it.
    for (int i = n - 2; i >= 0; --i) {
        m_history->undo();
        const QString got = checkSnapshot();
        if (got != snaps[size_t(i)]) {
            r.fail(QStringLiteral("  undo to step %1:\n    want %2\n    got  %3")
                       .arg(i)
                       .arg(snaps[size_t(i)], got));
            break;
        }
    }
    if (m_history->canUndo()) r.fail(QStringLiteral("  history did not empty"));
    // Snapshot 0 needs no redo; after k redos the state must equal snapshot k.
    for (int k = 1; n >= 2 && k <= n - 1; ++k) {
        m_history->redo();
        const QString got = checkSnapshot();
        if (got != snaps[size_t(k)]) {
            r.fail(QStringLiteral("  redo to step %1:\n    want %2\n    got  %3")
                       .arg(k)
                       .arg(snaps[size_t(k)], got));
            break;
        }
    }
    if (m_history->totalBytes() > 147456)
        r.fail(QStringLiteral("  history holds %1 bytes, far more than the few coverages it should")
                   .arg(m_history->totalBytes()));
    // A separate stack, so the window's own history plays no part in this. The budget of 24576
    // holds two steps of 12288 each; eight are pushed, and the check accepts one to three
    // survivors. Trimming the still empty stack first covers that case too.
    UndoStack budget;
    budget.setByteBudget(24576);
    budget.trim();
    for (int i = 0; i < 8; ++i)
        budget.push(
            QStringLiteral("x"), [] {}, [] {}, 12288);
    if (budget.undoCount() > 3)
        r.fail(QStringLiteral("  the byte budget did not evict: %1 steps held").arg(budget.undoCount()));
    if (budget.undoCount() < 1) r.fail(QStringLiteral("  the byte budget evicted everything"));
    return r.failures;
}

// Follows one region through its life by comparing depth sums: with effect None the depth stays at
// d0, with Offset it becomes d2, grabbing the gizmo brings back the untouched depth as d3, moving
// keeps it there, and the release must give a d4 that differs from both d3 and d2.
int DepthEditorWindow::selftestDeferredEffect(QString* report) {
    Report r{report};
    checkReset(testPattern(), true);
    const double d0 = weightedSum(m_edited);
    m_params.effect = 9;
    m_params.p1 = 0.4;
    addAction(rectangle(64, 48, 8, 8, 39, 31));
    if (differ(weightedSum(m_edited), d0))
        r.fail(QStringLiteral("  a region with effect None changed the depth"));
    if (m_actions.empty() || m_actions.back().effect != 9)
        r.fail(QStringLiteral("  the region was not recorded with effect None"));
    {
        // m_params of this window has already been changed above, so the default can only be read
        // from a fresh one.
        DepthEditorWindow other;
        if (other.currentSettings().effect != 9)
            r.fail(QStringLiteral("  a new editor defaults to effect %1, not None")
                       .arg(other.currentSettings().effect));
    }
    m_params.effect = 0;
    m_params.p1 = 0.3;
    applyParamsToCurrent();
    const double d2 = weightedSum(m_edited);
    // If Offset left no trace in the sum, the comparisons during and after the drag would prove
    // nothing.
    if (!differ(d2, d0))
        r.fail(QStringLiteral(
            "  switching that region to Offset changed nothing - the test cannot tell them apart"));
    m_tool = 7;
    recomputeGizmoFromSelection();
    if (!m_gizmoValid) {
        r.fail(QStringLiteral("  no gizmo for the selected region"));
        return r.failures;
    }
    // The window is not shown, so the view geometry is set by hand: scale 1 and no offset make one
    // canvas pixel equal one image pixel.
    m_displayScale = 1.0;
    m_offX = m_offY = 0;
    m_drawnW = 64;
    m_drawnH = 48;
    const QPoint p = imageToCanvas(m_gizmoCentre);
    canvasMousePress(p, Qt::LeftButton);
    // Part 0 means that no drag is running; the remaining steps need one, hence the early return.
    if (m_dragPart == 0) {
        r.fail(QStringLiteral("  pressing the middle of the gizmo did not grab it"));
        return r.failures;
    }
    const double d3 = weightedSum(m_edited);
    // This is the document's single region, so lifting it out must leave exactly the depth from
    // before it was added.
    if (differ(d3, d0))
        r.fail(QStringLiteral("  lifting the dragged region did not restore the untouched depth"));
    for (int s = 1; s <= 4; ++s) {
        // The four moves end at an offset of (12, 8), which is also where the button is released
        // below.
        canvasMouseMove(p + QPoint(3 * s, 2 * s));
        if (differ(weightedSum(m_edited), d3)) {
            r.fail(QStringLiteral("  the effect was applied mid-drag, at step %1").arg(s));
            break;
        }
    }
    const double now = m_current >= 0 && m_current < int(m_actions.size())
                           ? meanColumn(m_actions[size_t(m_current)].coverage, -1)
                           : -1;
    const double start = meanColumn(m_dragStartCoverage, -1);
    // The mean column must grow by more than 1; from 23.5, a 12-pixel drag leads to about 35.5.
    // When the start was empty, a positive mean is enough. The negated comparison also makes a NaN
    // count as a failure.
    if (!(now > (start < 0 ? 0 : start + 1)))
        r.fail(QStringLiteral("  the coverage did not follow the drag"));
    canvasMouseRelease(p + QPoint(12, 8), Qt::LeftButton);
    if (m_dragPart != 0) r.fail(QStringLiteral("  the drag did not end on release"));
    const double d4 = weightedSum(m_edited);
    if (!differ(d4, d3)) r.fail(QStringLiteral("  releasing the drag did not apply the effect"));
    if (!differ(d4, d2))
        r.fail(QStringLiteral("  the region landed exactly where it started - the drag is untestable"));
    return r.failures;
}

// Tests the curve by itself first, then its inverse, and last the real slider and text box in both
// directions.
int DepthEditorWindow::selftestPeakScale(QString* report) {
    Report r{report};
    // 1 is the curve's value at position 0, so the loop can begin at position 1.
    double prev = 1.0;
    for (int u = 1; u <= 1000; ++u) {
        if (peakCurve(u) < prev - 1e-9) {
            r.fail(QStringLiteral("  the curve dips at position %1").arg(u));
            break;
        }
        prev = peakCurve(u);
    }
    for (const double v : {2.0, 20.0, 100.0, 400.0, 1200.0, 3000.0, 5000.0}) {
        double back;
        // The inverse of the curve, rounded to a whole slider position. For 20 px the cube root of
        // 19/4999 gives 156.06, so position 156, which maps back to 19.98 px.
        if (v <= 1)
            back = 1;
        else if (v >= 5000)
            back = 5000;
        else
            back = peakCurve(std::clamp(std::round(std::cbrt((v - 1) / 4999.0) * 1000.0), 0.0, 1000.0));
        // The rounding costs more pixels the higher the value, so 2 % is allowed, but at least 1
        // px: 1 px for 20, and 24 px for 1200.
        if (std::fabs(back - v) > std::max(1.0, 0.02 * v))
            r.fail(QStringLiteral("  %1 px round-trips to %2").arg(v).arg(back));
    }
    if (!m_peakSlider) {
        r.fail(QStringLiteral("  Peak steps has no typed entry"));
        return r.failures;
    }
    if (m_peakSlider->maximum() != 1000) r.fail(QStringLiteral("  the slider's range is not the curve's"));
    m_params.effect = 7;
    m_params.p2 = 2500;
    refreshEffectControls();
    // Filling the controls must not push a noticeably different value back. The nearest slider
    // position to 2500 px is 794, about 2503 px, well within the 60 allowed.
    if (std::fabs(m_params.p2 - 2500) > 60)
        r.fail(QStringLiteral("  loading 2500 px came back as %1").arg(m_params.p2));
    m_peakSlider->setValue(m_peakSlider->maximum());
    if (m_params.p2 < 4999) r.fail(QStringLiteral("  the slider hard right gives %1 px").arg(m_params.p2));
    if (!m_peakBox) {
        r.fail(QStringLiteral("  Peak steps has no typed entry"));
        return r.failures;
    }
    m_params.effect = 7;
    for (const double v : {7.0, 137.0, 1500.0}) {
        m_peakBox->setText(QString::number(v, 'f', 0));
        // QLineEdit::setText() does not emit editingFinished, so the signal is sent by hand, as if
        // the user had ended the entry.
        emit m_peakBox->editingFinished();
        const double p = m_params.p2;
        if (std::fabs(p - v) > std::max(1.0, 0.02 * v))
            r.fail(QStringLiteral("  typing %1 set %2 px").arg(v).arg(p));
        // The typed value has to end up exactly on a slider position, so that slider and parameter
        // agree. By the inverse above 137 px becomes position 301, which is 137.33 px.
        if (std::fabs(peakCurve(std::clamp(m_peakSlider->value(), 0, 1000)) - p) > 1e-6)
            r.fail(QStringLiteral("  the slider did not follow the typed %1").arg(v));
        if (std::fabs(m_peakBox->text().toDouble() - p) > 1)
            r.fail(QStringLiteral("  the box reads %1 while %2 px is set").arg(m_peakBox->text()).arg(p));
    }
    m_peakBox->setText(QStringLiteral("999999"));
    emit m_peakBox->editingFinished();
    // Too large a number is clamped to the end of the curve, not refused.
    if (std::fabs(m_params.p2 - 5000) > 1)
        r.fail(QStringLiteral("  an over-range entry gave %1 px").arg(m_params.p2));
    const double kept = m_params.p2;
    m_peakBox->setText(QStringLiteral("abc"));
    emit m_peakBox->editingFinished();
    if (std::fabs(m_params.p2 - kept) > 1e-9) r.fail(QStringLiteral("  unparseable text changed the value"));
    // Besides keeping the value, the box must replace text it cannot read.
    if (m_peakBox->text() == QStringLiteral("abc"))
        r.fail(QStringLiteral("  unparseable text was left in the box"));
    // Position 391 is 4999 x 0.391³ + 1, or about 299.8 px.
    m_peakSlider->setValue(391);
    if (std::fabs(m_peakBox->text().toDouble() - 300) > 6)
        r.fail(QStringLiteral("  moving the slider to 300 px left the box at %1").arg(m_peakBox->text()));
    return r.failures;
}

int DepthEditorWindow::selftestEffectCombo(QString* report) {
    Report r{report};
    if (!m_effectList) {
        r.fail(QStringLiteral("  no effect combo"));
        return 1;
    }
    if (m_effectList->count() != 10)
        r.fail(QStringLiteral("  the combo lists %1 effects, the engine has %2")
                   .arg(m_effectList->count())
                   .arg(10));
    // Each panel belongs to one effect and must be hidden for the others. In the messages %1 is
    // the entry's name and %2 is 1 or 0 for shown or hidden.
    const struct {
        QWidget* panel;
        int effect;
        const char* message;
    } panels[] = {
        {m_histPanel, 6, "  '%1' shows the Histogram rows: %2"},
        {m_gradientPanel, 5, "  '%1' shows the Gradient row: %2"},
        {m_contourPanel, 7, "  '%1' shows the Contour row: %2"},
        {m_posterizePanel, 8, "  '%1' shows the Posterize row: %2"},
    };
    for (int i = 0; i < m_effectList->count(); ++i) {
        m_effectList->setCurrentIndex(i);
        const QString name = m_effectList->itemText(i);
        // The entry's index is the effect number itself, so the order of the list is fixed. After
        // a mismatch the panels are skipped, since they would be judged against the wrong effect.
        if (m_params.effect != i) {
            r.fail(QStringLiteral("  choosing '%1' (entry %2) selected effect %3")
                       .arg(name)
                       .arg(i)
                       .arg(m_params.effect));
            continue;
        }
        for (const auto& p : panels) {
            if (!p.panel) continue;
            // isVisible() is false for children of a window that is not shown; isVisibleTo() tells
            // whether the panel would appear along with the window.
            const bool shown = p.panel->isVisibleTo(this);
            if (shown != (i == p.effect)) r.fail(QString::fromLatin1(p.message).arg(name).arg(shown ? 1 : 0));
        }
    }
    return r.failures;
}

int DepthEditorWindow::selftestAdjRow(QString* report) {
    Report r{report};
    const auto state = [this] {
        const auto bit = [](const QWidget* w, const QWidget* to) {
            return w && to && w->isVisibleTo(to) ? 1 : 0;
        };
        // Both rows are asked relative to the strip and the strip relative to the window, so a
        // hidden strip does not mask a row left in the wrong state.
        return QStringLiteral("tol=%1 src=%2 row=%3")
            .arg(bit(m_toleranceRow, m_topStrip))
            .arg(bit(m_sourceRow, m_topStrip))
            .arg(bit(m_topStrip, this));
    };
    // The order matters, because each action starts from the state the one before it left: "wand +
    // source" relies on tool 4 still being set. The strip is expected exactly when at least one of
    // its rows is.
    const struct {
        std::function<void()> action;
        const char* name;
        const char* want;
    } states[] = {
        {[this] {
             m_tool = 0;
             setSourceUnderlay(false, 0.7);
         },
         "lasso, no source", "tol=0 src=0 row=0"},
        {[this] {
             m_tool = 4;
             updateAdjTopRow();
         },
         "wand, no source", "tol=1 src=0 row=1"},
        {[this] { setSourceUnderlay(true, 0.7); }, "wand + source", "tol=1 src=1 row=1"},
        {[this] {
             m_tool = 0;
             updateAdjTopRow();
         },
         "lasso + source", "tol=0 src=1 row=1"},
        {[this] { setSourceUnderlay(false, 0.7); }, "back to neither", "tol=0 src=0 row=0"},
    };
    for (const auto& s : states) {
        s.action();
        const QString got = state();
        if (got != QLatin1String(s.want))
            r.fail(QStringLiteral("  %1: want %2, got %3")
                       .arg(QLatin1String(s.name), QLatin1String(s.want), got));
    }
    if (!m_amountSlider) {
        r.fail(QStringLiteral("  no Amount slider"));
        return r.failures;
    }
    if (m_amountSlider->minimum() != 0 || m_amountSlider->maximum() != 100)
        r.fail(QStringLiteral("  Amount range is %1..%2, not 0..100")
                   .arg(m_amountSlider->minimum())
                   .arg(m_amountSlider->maximum()));
    checkReset(flatDepth(), false);
    addAction(rectangle(32, 24, 0, 0, 31, 23));
    m_amountSlider->setValue(40);
    // The slider counts in percent and the region stores a fraction, so 40 must arrive as 0.4.
    if (m_actions.empty() || std::fabs(m_actions.front().amount - 0.4) > 1e-9)
        r.fail(QStringLiteral("  Amount 40 did not reach the region (intensity=%1)")
                   .arg(m_actions.empty() ? -1.0 : m_actions.front().amount));
    for (const int effect : {2, 4, 7}) {
        m_params.effect = effect;
        refreshEffectControls();
        // An effect without entries in the option list has no text to measure.
        if (!m_optionList || m_optionList->count() == 0) continue;
        const QFontMetrics metrics(m_optionList->font());
        QString widest;
        int advance = -1;
        for (int i = 0; i < m_optionList->count(); ++i) {
            const int a = metrics.horizontalAdvance(m_optionList->itemText(i));
            if (a > advance) {
                advance = a;
                widest = m_optionList->itemText(i);
            }
        }
        // Equality fails as well: the box needs room beyond the text itself.
        if (m_optionList->minimumWidth() <= advance)
            r.fail(QStringLiteral("  effect %1: combo min width %2 does not fit \"%3\" (%4 px of text)")
                       .arg(effect)
                       .arg(m_optionList->minimumWidth())
                       .arg(widest)
                       .arg(advance));
    }
    if (!m_actions.empty()) {
        // Written behind the slider's back, which still stands at 40; only loading the region on
        // selection can bring it to 75.
        m_actions.front().amount = 0.75;
        selectAction(0);
    }
    if (m_amountSlider->value() != 75)
        r.fail(QStringLiteral("  selecting a region did not load its Amount (slider=%1, want 75)")
                   .arg(m_amountSlider->value()));
    return r.failures;
}
