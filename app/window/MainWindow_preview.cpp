// The preview per output view: the dispatcher that renders the checked view, the hand-over to the
// preview widget, the view/mode tables, and two derived images other windows read (the depth
// histogram and the source luminance).
#include "window/MainWindow.h"

#include "AppSettings.h"
#include "QtBridge.h"
#include "window/PreviewView.h"

#include <QAction>
#include <QActionGroup>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

// Draws the checked output view and hands the picture to previewView. A change of view goes
// through renderNow, whose pass syncs the controls and prepares the inputs before updatePreview
// picks a branch by view number: 0 is the loaded image, 1 the depth map, 3 side by side, 4 and 5 a
// layer, and the anaglyph is the fallback. The histogram and luminance methods at the end only
// read the images that such passes leave behind.
int MainWindow::currentOutputMode() const {
    return currentOutputView();
}

// An action whose data holds no number reads as 0 and would match view 0, so each action in the
// group needs its view number set.
QAction* MainWindow::outputAction(int view) const {
    if (!outputGroup) return nullptr;
    for (QAction* action : outputGroup->actions())
        if (action->data().toInt() == view) return action;
    return nullptr;
}

// Views without a module output give -1. The two tables are not full inverses: view 3 goes to 1
// and back to 3, but view 0 goes to -1 and comes back as 2.
int MainWindow::viewToModuleOutput(int view) {
    switch (view) {
    case 1:
        return 0;
    case 2:
        return 2;
    case 3:
        return 1;
    default:
        return -1;
    }
}

// Outputs 1 and 3 both become view 3, and an unknown number falls back to the anaglyph, view 2.
int MainWindow::moduleOutputToView(int mode) {
    switch (mode) {
    case 0:
        return 1;
    case 1:
    case 3:
        return 3;
    default:
        return 2;
    }
}

// The old star rings go and the side-by-side link is set before the new image arrives, so the
// widget does not show it with settings from the previous view.
void MainWindow::setPreview(const QImage& image) {
    if (!previewView) return;
    previewView->clearStarRings();
    previewView->setSideBySideLinked(currentOutputMode() == 3);
    previewView->setImage(image);
    updateStatusIndicators();
}

void MainWindow::onOutputModeChanged() {
    refreshSaveViewLabel();
    if (syncingUi) return;
    updateStarControlsEnabled();
    // Unchecking must come before any render, because renderNow draws nothing while a play action
    // is checked.
    for (QAction* play : {playWiggleAction, playFlybyAction}) {
        if (play && play->isChecked()) {
            play->setChecked(false); // its own handler ends playback
            return;
        }
    }
    renderNow();
}

// The star overlay wins over the checked view. Views 0, 4, 5 and 6 must return before the depth
// map is requested, the same set that depthInUse excludes; a new view without depth has to be
// added in both places.
void MainWindow::updatePreview() {
    if (!imageLoaded()) return;
    if (starOverlayShown) {
        renderStarOverlay();
        return;
    }
    const int view = currentOutputMode();
    if (view == 0) {
        syncControlsIntoParams();
        setPreview(sourceQImage);
        busyStatus(QStringLiteral("Source  -  %1 x %2").arg(sourceQImage.width()).arg(sourceQImage.height()));
        return;
    }
    if (view == 4 || view == 5) {
        lve::Image layer;
        QString description;
        // Nothing to show keeps the previous preview.
        if (buildLayerView(view, layer, &description)) {
            setPreview(lve_qt::toQImage(layer));
            busyStatus(description);
        }
        return;
    }
    if (view == 6) {
        // The synthetic-stars view is not in this version: the preview and status stay as they are.
        return;
    }

    QElapsedTimer timer;
    timer.start();
    // renderNow has already made these two calls in its own pass; repeating them here serves
    // callers that come straight to updatePreview. Inputs come before the depth map.
    prepareInputs();
    const lve::Image& depth = cachedDepth(); // not changed while the pass runs
    const std::vector<lve::Star>* active = activeStars();
    const QString suffix = active ? QStringLiteral("  -  stars") : QString();
    lve::Progress progress;
    if (stageProgressHook) {
        const auto hook = stageProgressHook;
        progress = [hook](double f) {
            // Maps the render's fraction to the last stretch of the bar: 0 gives 90, 0.5 gives 94
            // and 1 gives 99.
            hook(int(90.0 + 9.0 * f), QStringLiteral("Rendering stereo view..."));
        };
    }

    if (view == 1) {
        setPreview(lve_qt::toQImage(depth));
        busyStatus(QStringLiteral("Depth map  -  %1 x %2  -  built in %3 ms")
                       .arg(depth.width)
                       .arg(depth.height)
                       .arg(timer.elapsed()));
        return;
    }
    lve::Image out;
    if (view == 3) {
        lve::renderSideBySide(baseImage(), depth, params, out, active, progress);
        setPreview(lve_qt::toQImage(out));
        busyStatus(QStringLiteral("Side-by-side  -  %1 x %2  -  %3 ms%4")
                       .arg(out.width)
                       .arg(out.height)
                       .arg(timer.elapsed())
                       .arg(suffix));
        return;
    }
    double red = 1.0, green = 1.0, blue = 1.0;
    appcfg::anaglyphTrim(red, green, blue);
    lve::renderAnaglyph(baseImage(), depth, params, out, active, progress, nullptr, nullptr, red, green,
                        blue);
    setPreview(lve_qt::toQImage(out));
    busyStatus(QStringLiteral("Red/cyan anaglyph  -  %1 x %2  -  %3 px  -  %4 stars%5  -  %6 ms")
                   .arg(out.width)
                   .arg(out.height)
                   .arg(double(params.parallaxAmount), 0, 'f', 1)
                   .arg(stars.size())
                   .arg(suffix)
                   .arg(timer.elapsed()));
}

// Leaves out empty when there is no depth map, no sample or fewer than two bins, so callers must
// accept an empty result. The final depth is preferred over the playback depth.
void MainWindow::depthMapHistogram(std::vector<float>& out, int bins) const {
    out.clear();
    const lve::Image* depth = nullptr;
    if (finalDepth.width >= 1 && finalDepth.height >= 1 && finalDepth.channels >= 1)
        depth = &finalDepth;
    else if (playbackDepth.width >= 1 && playbackDepth.height >= 1)
        depth = &playbackDepth;
    if (!depth || depth->channels < 1 || bins < 2) return;
    // Only the first channel is counted, and never past the end of the data.
    const size_t n = std::min(depth->planeSize(), depth->data.size());
    out.assign(size_t(bins), 0.0f);
    const float* plane = depth->data.data();
    for (size_t i = 0; i < n; ++i) {
        // With 256 bins, 0.5 falls in bin 128, while 1.0 scales to 256 and is pulled back to 255.
        // The clamp comes before the cast because converting a float beyond the int range is
        // undefined.
        const float scaled = plane[i] * float(bins);
        // NaN and out-of-range samples land in the end bins rather than outside the vector.
        int index = std::isnan(scaled) ? 0 : int(std::clamp(scaled, -1.0f, float(bins)));
        index = std::clamp(index, 0, bins - 1);
        out[size_t(index)] += 1.0f;
    }
    const float m = *std::max_element(out.begin(), out.end());
    if (!(m > 0.0f)) {
        out.clear();
        return;
    }
    // The tallest bin becomes 1, and the square root lifts the small ones: a bin at 1% of the peak
    // gets 0.1.
    for (float& b : out) b = std::sqrt(b / m);
}

lve::Image MainWindow::sourceLuma() const {
    const lve::Image* src = nullptr;
    if (renderBase.width > 0 && renderBase.height > 0 && renderBase.channels > 0)
        src = &renderBase;
    else if (imageLoaded())
        src = &sourceImage;
    if (!src) return {};
    lve::Image luma(src->width, src->height, 0);
    const size_t n = src->planeSize();
    // The plane reads below rely on this size check.
    if (src->data.size() < n * size_t(src->channels)) return {};
    float* out = luma.plane(0);
    if (src->channels >= 3) {
        const float* r = src->plane(0);
        const float* g = src->plane(1);
        const float* b = src->plane(2);
        // The weights add up to 1, so a grey pixel of 0.5 stays 0.5.
        for (size_t i = 0; i < n; ++i) out[i] = float(0.2126 * r[i] + 0.7152 * g[i] + 0.0722 * b[i]);
    } else {
        std::copy_n(src->plane(0), n, out);
    }
    return luma;
}
