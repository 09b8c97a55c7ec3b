// The check behind --selftest-occupancy: a row of preview behaviours that broke once, run in the hidden
// main window on a real image through the window's ordinary methods. Checks whose window or control
// is not in this version are skipped, each with an informational line.
#include "selftest/WindowChecks.h"
#include "startools/SddWindow.h"
#include "startools/StarToolsController.h"
#include "window/MainWindow.h"
#include "window/panels/DepthPanel.h"
#include "window/panels/ShapingPanel.h"
#include "window/panels/StarsPanel.h"

#include "AppSettings.h"
#include "Theme.h"
#include "depthedit/DepthEditorWindow.h"
#include "flybyedit/FlybyEditor.h"
#include "selftest/FoundWidget.h"
#include "selftest/SelftestReport.h"
#include "window/PreviewView.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// Computes relative luminance as WCAG defines it: each 8-bit sRGB channel is linearised, then
// weighted by its share of perceived brightness. The weights sum to 1, so black gives 0.0 and
// white gives 1.0.
double relativeLuminance(const QColor& c) {
    const auto linear = [](int v) {
        const double s = v / 255.0;
        // Near black the sRGB curve is a straight line, above it a power curve. Channel value 10
        // is 0.0392 and takes the linear branch; 11 is 0.0431 and takes the power branch.
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

} // namespace

// Returns the number of failures, or 1 at once when the image does not load or the flyby editor
// does not open, because the later steps need both. The steps share one window and build on each
// other's state, so their order matters. The document's parameters, flight script and paths are
// left changed.
int checkOccupancy(MainWindow& w, const QString& path, QString* report) {
    SelftestNotes log(report);

    w.loadImageFromPath(path);
    if (w.document().sourceImage.width < 1 || w.document().sourceImage.height < 1 ||
        w.document().sourceImage.channels < 1) {
        // The returned 1 alone marks this as a failure, so the result does not depend on whether a
        // note is counted.
        log.note(QStringLiteral("  could not load %1").arg(path));
        return 1;
    }

    // The flyby editor opens on a 3-D test flight and its depth view gets the document's stars and
    // structure depth.
    w.document().flybyScript =
        QStringLiteral("path_start version=1 mode=3d fps=24 pos=0,0,-0.96 look=0,0,0.1 fov=55\n"
                       "scene depth_scale=0.35 star_depth_scale=1.6 ref_dist=0.96 particles=1000000\n"
                       "path_begin\n"
                       "  waypoint pos=0,0,-0.5 look=0,0,0.5 frames=40 ease=inout\n"
                       "path_end\n");
    w.openFlybyEditor();
    // The occupancy of an opening whose depth was not current is queued: run it now.
    QCoreApplication::processEvents();
    FlybyEditor* editor = w.flybyEditor();
    if (!editor || !editor->isVisible()) {
        log.fail(QStringLiteral("  the flyby editor did not open"));
        return 1;
    }
    // The sync comes before the read-back below, so the snapshot reflects the present document and
    // not the moment at which the editor opened.
    w.syncFlybyOccupancy();
    {
        const FlybyPlanView::Occupancy o = editor->occupancyForSelftest();
        // An empty histogram is wrong only when stars were detected; without stars it is the
        // expected result and gets a note instead.
        if (!w.renderPipeline().state().stars.empty() && o.starHistogram.empty())
            log.fail(QStringLiteral("  the depth view received no star distribution although stars exist"));
        if (w.renderPipeline().state().stars.empty())
            log.note(
                QStringLiteral("  (no stars detected in this image - the star profile is untested here)"));
        // A negative depth stands for "none received", so 0.0 is still an accepted structure
        // depth.
        if (o.structureDepth < 0.0) log.fail(QStringLiteral("  the depth view received no structure depth"));
    }
    // Anchoring the structure moves the depth view's structure line with it.
    auto* structureDepthBox = foundWidget<QGroupBox>(w.shapingTab(), "Structure depth");
    auto* objectFitSlider = foundWidget<QSlider>(w.shapingTab(), "objectFitSlider");
    auto* anchorDepthSlider = foundWidget<QSlider>(w.shapingTab(), "anchorDepthSlider");
    if (structureDepthBox && objectFitSlider && anchorDepthSlider) {
        // The section is switched on first, so that moving the anchor below acts on an enabled
        // control group.
        if (!structureDepthBox->isChecked()) structureDepthBox->setChecked(true);
        objectFitSlider->setValue(objectFitSlider->maximum());
        // Two anchors far apart are used because a line stuck in one place could match one of
        // them, but not both: they differ by 0.7 and the tolerance is 0.02.
        for (const double a : {0.15, 0.85}) {
            // The slider counts in hundredths, so 0.15 becomes 15 and 0.85 becomes 85. Rounding
            // keeps a product slightly below a whole number from being cut to the step beneath it.
            anchorDepthSlider->setValue(int(std::lround(100.0 * a)));
            // Render, sync, read: the depth view is handed the new state after the render, and
            // reading before the sync would compare against the previous anchor.
            w.renderNow();
            w.syncFlybyOccupancy();
            const double shown = editor->occupancyForSelftest().structureDepth;
            if (std::abs(shown - a) > 0.02)
                log.fail(QStringLiteral("  anchored the structure at depth %1, the canvas shows %2")
                             .arg(a)
                             .arg(shown));
        }
    }

    // The flyby preview scale: "Optimized" survives the settings, follows the view and never renders a
    // small source below full size; a fixed percentage is taken as it is.
    {
        // The percentage lives in the application's settings and outlasts this run, so it is put
        // back at the end of the block. A return added in between would leave the test value
        // behind.
        const int remembered = appcfg::flybyPreviewScalePercent();
        appcfg::setFlybyPreviewScalePercent(0);
        if (appcfg::flybyPreviewScalePercent() != 0)
            log.fail(QStringLiteral("  Optimized (0) does not survive the settings round trip"));
        // A window that is never shown gets no useful size from its layout, so view and viewport
        // are given fixed sizes before the view-dependent fraction is asked for.
        if (w.preview()) {
            w.preview()->resize(900, 700);
            if (w.preview()->viewport()) w.preview()->viewport()->resize(800, 600);
        }
        const lve::Image& playbackDepth = w.renderPipeline().state().playbackDepth;
        // The expected scale is judged by the height of the playback depth when that is usable,
        // otherwise by the height of the source image.
        const int h = playbackDepth.usable() ? playbackDepth.height : w.document().sourceImage.height;
        const double f = w.flybyPreviewFraction();
        // Written as a negated range test so that NaN fails too: both comparisons are false for
        // it, and the negation reports it.
        if (!(f > 0.0 && f <= 1.0))
            log.fail(QStringLiteral("  Optimized fraction %1 is out of range").arg(f));
        // Sources of 1 to 1200 rows count as small here. Taller ones only have to pass the range
        // test above, since their fraction depends on the view.
        if (h >= 1 && h <= 1200 && std::abs(f - 1.0) > 1e-9)
            log.fail(QStringLiteral("  a small source should render at 1.0, got %1").arg(f));
        // Fixed percentages must come through as plain hundredths whatever the view size: 100
        // gives 1.0, 25 gives 0.25 and 10 gives 0.1.
        for (const int percent : {100, 25, 10}) {
            appcfg::setFlybyPreviewScalePercent(percent);
            const double got = w.flybyPreviewFraction();
            if (std::abs(got - percent / 100.0) > 1e-9)
                log.fail(QStringLiteral("  %1% gave fraction %2").arg(percent).arg(got));
        }
        appcfg::setFlybyPreviewScalePercent(remembered);
    }

    // Muted text contrast in both themes.
    for (const bool dark : {false, true}) {
        const QColor bg = ThemeManager::basePaletteFor(dark).color(QPalette::Window);
        const QColor fg = ThemeManager::mutedTextColor(dark);
        const double a = relativeLuminance(bg), b = relativeLuminance(fg);
        // WCAG contrast ratio: the lighter luminance over the darker, each raised by 0.05, so it
        // runs from 1 for equal colours to 21 for black and white. Taking max and min lets one
        // formula serve both themes, whichever of text and background is lighter.
        const double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
        // 4.5 is the WCAG AA minimum for text of normal size.
        if (ratio < 4.5)
            log.fail(QStringLiteral("  muted text on the %1 theme has %2:1 contrast")
                         .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                         .arg(ratio, 0, 'f', 2));
    }

    // Status label styles.
    {
        // The theme is read from the palette the window really has. QColor lightness runs from 0
        // to 255, and the lower half counts as dark.
        const bool dark = w.palette().color(QPalette::Window).lightness() <= 127;
        const QString expected = ThemeManager::mutedLabelStyle(dark, 11);
        const QList<QPair<QString, QLabel*>> labels = {
            {QStringLiteral("Color depth 'Current'"),
             foundWidget<QLabel>(w.shapingTab(), "colorDepthCurrentLabel")},
            {QStringLiteral("Object status"), w.findChild<QLabel*>(QStringLiteral("objectStatusLabel"))},
        };
        for (const auto& [name, label] : labels) {
            // A label that cannot be found is skipped without a failure.
            if (!label) continue;
            const QString style = label->styleSheet();
            // palette(mid) is tested first to get its own message. After that a style passes when
            // it equals the muted style exactly or carries the green #6fcf6f, the one accepted
            // deviation.
            if (style.contains(QStringLiteral("palette(mid)")))
                log.fail(QStringLiteral("  %1 still uses palette(mid)").arg(name));
            else if (style != expected && !style.contains(QStringLiteral("#6fcf6f")))
                log.fail(QStringLiteral("  %1 has an unexpected style: %2").arg(name, style));
        }
    }

    // The star overlay's filter arrow: offered only in Real Star depth mode. A placeholder arrow of a
    // command that is not in this version is no control to check.
    const bool arrowPlaceholder =
        w.toolbarCommands().starOverlayArrow && w.toolbarCommands().starOverlayArrow->toolTip().contains(
                                                    MenuBar::notAvailableYetText(), Qt::CaseInsensitive);
    if (arrowPlaceholder)
        log.note(QStringLiteral(
            "  (the star-overlay filter arrow is not in this version - its checks are skipped)"));
    // A negative index skips the whole block, as does a placeholder arrow.
    if (w.starsTab()->starDepthModelIndex() >= 0 && !arrowPlaceholder) {
        // The model is set the way a loaded project sets it, so an image without a sky position keeps
        // "Real Star depth" instead of being talked out of it.
        const bool wasSyncing = w.fillingFromRecord();
        w.setFillingFromRecord(true);
        // Control and record are both set by hand, so the step does not depend on the control
        // writing the record while the filling flag is raised.
        w.starsTab()->chooseStarDepthModel(2);
        w.document().params.starDepthModel = 2;
        w.updateCatalogControlsVisible();
        // isHidden() is used because isVisible() is false for every child of a window that is not
        // shown. isHidden() tells whether the widget itself was hidden, which is what the mode
        // change decides.
        if (w.toolbarCommands().starOverlayArrow && !w.toolbarCommands().starOverlayArrow->isHidden()) {
            log.fail(QStringLiteral("  the overlay filter is offered outside Real depth"));
            log.fail(QStringLiteral("  the toolbar dropdown is shown outside Real depth"));
        }
        // The same steps with model 3, Real Star depth, where the expectation is reversed. Running
        // 2 before 3 makes the arrow change state within the check.
        w.starsTab()->chooseStarDepthModel(3);
        w.document().params.starDepthModel = 3;
        w.updateCatalogControlsVisible();
        if (w.toolbarCommands().starOverlayArrow && w.toolbarCommands().starOverlayArrow->isHidden()) {
            log.fail(QStringLiteral("  Real depth does not offer the overlay filter"));
            log.fail(QStringLiteral("  Real depth does not show the toolbar dropdown"));
        }
        if (w.toolbarCommands().starOverlayArrow && w.toolbarCommands().starOverlayButton) {
            if (w.toolbarCommands().starOverlayArrow->parentWidget() == w.toolbarCommands().starOverlayButton)
                log.fail(QStringLiteral("  the dropdown is a child of the overlay button"));
            if (QWidget* parent = w.toolbarCommands().starOverlayButton->parentWidget()) {
                // Without a shown window no layout pass happens by itself. Sizing the parent and
                // activating its layout gives button and arrow the geometry that is compared
                // below.
                parent->resize(parent->sizeHint());
                if (parent->layout()) parent->layout()->activate();
                if (w.toolbarCommands().starOverlayArrow->parentWidget() == parent) {
                    const QRect button = w.toolbarCommands().starOverlayButton->geometry();
                    const QRect arrow = w.toolbarCommands().starOverlayArrow->geometry();
                    // Overlap is tested first, so the else branch speaks only of rectangles that
                    // do not intersect. QRect::right() is left + width - 1: a button at x 0 with
                    // width 30 ends at 29, and a flush arrow starts at 30.
                    if (button.intersects(arrow))
                        log.fail(QStringLiteral("  the dropdown overlaps the overlay button"));
                    else if (button.right() + 1 != arrow.left())
                        log.fail(QStringLiteral(
                                     "  the dropdown is not flush: button ends at %1, arrow starts at %2")
                                     .arg(button.right())
                                     .arg(arrow.left()));
                }
            }
            if (!w.toolbarCommands().starOverlayArrow->styleSheet().contains(QStringLiteral("QToolButton")))
                log.fail(QStringLiteral("  the dropdown does not use the shared toolbar button style"));
            if (w.toolbarCommands().starOverlayArrow->icon().isNull())
                log.fail(QStringLiteral("  the dropdown has no arrow icon"));
        }
        // A missing filter group passes; the count is checked only when the group exists.
        if (const auto* filters = foundWidget<QActionGroup>(&w, "overlayFilterGroup");
            filters && filters->actions().size() != 3)
            log.fail(QStringLiteral("  the filter offers %1 choices, not 3").arg(filters->actions().size()));
        // The flag gets back the value it had before the block, not simply false, so a state set
        // by a caller survives.
        w.setFillingFromRecord(wasSyncing);
    }

    // Ring counts per filter against planted match kinds.
    w.prepareInputs();
    // Called for its effect on the pipeline; the result is dropped. Inputs and depth come before
    // the star list and the star depths are read below.
    w.cachedDepth();
    if (w.renderPipeline().state().stars.empty()) {
        log.note(QStringLiteral("  (no stars detected in this image - the star profile is untested here)"));
    } else {
        w.document().params.starDepthModel = 3;
        lve::CatalogMatchResult planted;
        planted.total = int(w.renderPipeline().state().stars.size());
        // The kinds run parallel to the star list: one entry per star under the same index,
        // starting as unmatched.
        planted.kinds.assign(w.renderPipeline().state().stars.size(), lve::kMatchNone);
        int expectKnown = 0, expectAll = 0;
        for (size_t i = 0; i < w.renderPipeline().state().stars.size(); ++i) {
            // Stars with a negative depth are expected to get no ring, so they stay unmatched and
            // are left out of both expected counts.
            if (w.renderPipeline().state().stars[i].depth < 0.0f) continue;
            ++expectAll;
            // Every third star is planted as known, alternating between the catalogues: 0
            // Hipparcos, 3 Gaia, 6 Hipparcos. With seven usable stars that makes 7 rings for All,
            // 3 known and 4 unknown.
            if (i % 3 == 0) {
                planted.kinds[i] = i % 6 == 0 ? lve::kMatchHipparcos : lve::kMatchGaia;
                ++expectKnown;
            }
        }
        w.renderPipeline().useCatalogMatch(planted);
        std::vector<StarRing> rings;
        // Setting the filter on the window is half the job: the pass settings must be read again
        // and handed to the pipeline, or the ring count would still follow the previous filter.
        const auto filterBy = [&w](int filter) {
            w.setOverlayFilter(filter);
            w.renderPipeline().setPassSettings(w.readPassSettings());
        };
        // The filter values are 0 for All, 1 for known and 2 for unknown stars. The window is put
        // back on All after the three counts.
        filterBy(0);
        const int nAll = w.renderPipeline().collectStarRings(rings);
        filterBy(1);
        const int nKnown = w.renderPipeline().collectStarRings(rings);
        filterBy(2);
        const int nUnknown = w.renderPipeline().collectStarRings(rings);
        filterBy(0);
        if (nKnown != expectKnown)
            log.fail(QStringLiteral("  Known stars drew %1 rings, expected %2").arg(nKnown).arg(expectKnown));
        // The two groups must split All without overlap or remainder.
        if (nKnown + nUnknown != nAll)
            log.fail(
                QStringLiteral("  %1 known + %2 unknown != %3 for All").arg(nKnown).arg(nUnknown).arg(nAll));
        if (nAll != expectAll)
            log.fail(QStringLiteral("  All drew %1 rings, expected %2").arg(nAll).arg(expectAll));
        // With an empty group the sum above could match by accident. An image whose single usable
        // star has index 0 therefore fails here, with one known ring and no unknown one.
        if (nKnown == 0 || nUnknown == 0)
            log.fail(QStringLiteral("  one of the two groups is empty - the split is untestable"));
    }

    // A document change closes the tool windows and forgets the document's files: the flyby editor
    // open, the depth editor seeded with a region and its undo step, the distance chart shown.
    w.openFlybyEditor();
    w.ensureDepthEditor();
    if (w.depthEditor()) {
        w.depthEditor()->show();
        // A flat base of 0.5 and a cover with a filled block, columns 4 to 27 and rows 4 to 19, on
        // a 32 by 24 grid. Pixels are stored row by row, hence y * 32 + x.
        lve::Image base(32, 24, 0), cover(32, 24, 0);
        std::fill(base.data.begin(), base.data.end(), 0.5f);
        for (int y = 4; y <= 19; ++y)
            for (int x = 4; x <= 27; ++x) cover.data[size_t(y) * 32 + size_t(x)] = 1.0f;
        w.depthEditor()->selftestSeedDocument(base, cover);
        // Confirms that there is something to lose. Without a region and an undo step the reset
        // checks below would pass on an editor that was empty all along.
        if (w.depthEditor()->regions().empty() || !w.depthEditor()->selftestCanUndo())
            log.fail(QStringLiteral("  could not seed the depth editor - the reset below is untestable"));
    }
    // Shown, so that the chart's check below can fail.
    w.openSddWindow();
    // The steps of a document change are carried out one by one, without loading another image.
    // Only the paths are cleared here, and the later steps go on rendering.
    w.closeToolWindows();
    w.document().sourcePath.clear();
    w.document().starlessPath.clear();
    w.document().starsPath.clear();
    w.setProjectPath(QString());
    w.resetAutosave();
    if (FlybyEditor* flyby = w.flybyEditor(); flyby && flyby->isVisible())
        log.fail(QStringLiteral("  the flyby editor stayed open across a document change"));
    if (w.depthEditor()) {
        if (w.depthEditor()->isVisible())
            log.fail(QStringLiteral("  the depth editor stayed open across a document change"));
        if (!w.depthEditor()->regions().empty())
            log.fail(QStringLiteral("  the depth editor kept the previous document's regions"));
        if (w.depthEditor()->selftestCanUndo())
            log.fail(QStringLiteral("  the depth editor kept an undo into the previous document"));
    }
    if (w.starTools().sddWindow() && w.starTools().sddWindow()->isVisible())
        log.fail(QStringLiteral("  the SDD chart stayed open across a document change"));
    // The windows are hidden even if a check above failed. An open flyby editor keeps the depth in
    // use, which would spoil the rows that expect false in the next step.
    if (FlybyEditor* flyby = w.flybyEditor()) flyby->hide();
    if (w.starTools().sddWindow()) w.starTools().sddWindow()->hide();
    if (w.depthEditor()) w.depthEditor()->hide();

    // Which views keep the depth map in use.
    const struct {
        int view;
        bool depth;
    } kViews[] = {{1, true}, {2, true}, {3, true}, {0, false}, {4, false}, {5, false}, {6, false}};
    for (const auto& v : kViews) {
        // A view without an action is skipped.
        QAction* action = w.outputAction(v.view);
        if (!action) continue;
        action->setChecked(true);
        if (w.depthInUse() != v.depth)
            log.fail(QStringLiteral("  '%1' reports depth in use = %2")
                         .arg(action->text())
                         .arg(w.depthInUse() ? 1 : 0));
    }

    // A depth control on a view without depth waits until a depth view is shown.
    if (w.depthTab()->smoothnessSlider) {
        // The baseline is taken on view 0, which shows no depth, and after a render, so earlier
        // pending changes cannot be mistaken for the slider's effect.
        if (QAction* a = w.outputAction(0)) a->setChecked(true);
        w.renderNow();
        const uint64_t key = w.renderPipeline().state().finalDepthKey;
        // Lands within 1 to 200 and always differs from the old value, as a shift of 38 is no
        // multiple of 200: 50 becomes 88, 180 becomes 18. An unchanged value would make the test
        // pointless.
        w.depthTab()->smoothnessSlider->setValue((w.depthTab()->smoothnessSlider->value() + 37) % 200 + 1);
        w.renderNow();
        // The key serves as the mark of a rebuild: equal keys mean the map was left alone, a
        // different key means it was made again.
        if (w.renderPipeline().state().finalDepthKey != key)
            log.fail(QStringLiteral("  a depth control rebuilt the map on a view that shows no depth"));
        if (QAction* a = w.outputAction(2)) a->setChecked(true);
        w.renderNow();
        if (w.renderPipeline().state().finalDepthKey == key)
            log.fail(QStringLiteral("  switching to a depth view did not pick up the deferred change"));
    }
    if (QAction* a = w.outputAction(0)) a->setChecked(true);
    // An open flyby editor keeps the depth map in use whatever the view.
    if (FlybyEditor* flyby = w.flybyEditor()) {
        // View 0 was selected just before and does not use depth itself, so a true answer can only
        // come from the open editor.
        flyby->show();
        if (!w.depthInUse()) log.fail(QStringLiteral("  the open flyby editor did not keep the depth alive"));
        flyby->hide();
    }

    // Colour depth is the slow cue: its rows only raise "Apply to preview", and the button catches
    // the depth map up.
    if (QAction* a = w.outputAction(2)) a->setChecked(true);
    const ShapingPanel* shaping = w.shapingTab();
    auto* colorDepthGroup = foundWidget<QGroupBox>(shaping, "Color depth");
    auto* apply = foundWidget<QPushButton>(shaping, "colorDepthApplyButton");
    auto* current = foundWidget<QLabel>(shaping, "colorDepthCurrentLabel");
    if (colorDepthGroup && apply && current) {
        // The section and its weight are set before the baseline render, so their effect is
        // already part of the key recorded below.
        if (!colorDepthGroup->isChecked()) colorDepthGroup->setChecked(true);
        if (auto* weight = foundWidget<QSlider>(shaping, "colorDepthWeightSlider")) weight->setValue(100);
        w.renderNow();
        w.refreshColorDepthStatus();
        if (!apply->isHidden())
            log.fail(QStringLiteral("  Color depth says it needs applying right after a render"));
        const uint64_t key = w.renderPipeline().state().finalDepthKey;
        if (auto* enable = foundWidget<QCheckBox>(shaping, "colorDepthRow0Enable")) enable->toggle();
        // Stays within 0 to 100 and always differs from the old value: 80 becomes 113 % 101 = 12.
        if (auto* range = foundWidget<QSlider>(shaping, "colorDepthRow0Range"))
            range->setValue((range->value() + 33) % 101);
        if (w.renderPipeline().state().finalDepthKey != key)
            log.fail(QStringLiteral("  a color-depth control rebuilt the depth map on its own"));
        if (apply->isHidden())
            log.fail(QStringLiteral("  a changed color-depth control did not raise 'Apply to preview'"));
        if (!current->isHidden()) log.fail(QStringLiteral("  'Current' is shown next to 'Apply to preview'"));
        apply->click();
        // The key is compared after a render, so the check covers the outcome of the click whether
        // the rebuild runs in the handler or in the render.
        w.renderNow();
        if (w.renderPipeline().state().finalDepthKey == key)
            log.fail(QStringLiteral("  'Apply to preview' did not rebuild the depth map"));
        if (current->isHidden())
            log.fail(QStringLiteral("  the depth caught up but the section still asks to be applied"));
    }
    return log.failures();
}
