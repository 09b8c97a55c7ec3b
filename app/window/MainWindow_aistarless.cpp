// The AI star separation step: the model runs at most once per image, on demand, inside a modal
// dialog with a progress bar and the long-wait badge; the stars-only image is the source minus the
// model's starless result. The star catalog set is opened here too, lazily and once per setting.
#include "window/MainWindow.h"

#include "AppSettings.h"
#include "lv_aidepth.h"
#include "window/ProgressScope.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

// Wraps the model calls in std::function members, so availability and runs are reached through
// engines and can be replaced as a set. The lambdas capture nothing and may outlive the window.
// The model path in the failure key is still asked of lve::StarlessAI directly.
MainWindow::PipelineEngines MainWindow::realPipelineEngines() {
    PipelineEngines e;
    e.starlessAvailable = [] { return lve::StarlessAI::available(); };
    e.starlessRun = [](const lve::Image& src, lve::Image& out, std::string* why, const lve::TileProgress& p) {
        return lve::StarlessAI::run(src, out, why, p, 512, 64);
    };
    e.aiDepthPresent = [] { return lve::AiDepth::modelPresent(); };
    e.aiDepthCompute = [](const lve::Image& src, int w, int h, lve::Image& out, std::string* why) {
        return lve::AiDepth::compute(src, w, h, out, why);
    };
    return e;
}

bool MainWindow::aiStarlessMatchesSource() const {
    return aiStarless.usable() && aiStarless.width == sourceImage.width &&
           aiStarless.height == sourceImage.height;
}

// Only switching on forgets the failure; switching off leaves the key, so a failed run is not
// repeated by that.
void MainWindow::onAiSeparationAsked(bool on) {
    if (on) aiStarlessFailedKey.clear();
}

// True means that aiStarless holds a separation to use; false covers not wanted, not possible and
// failed. A loaded starless and stars pair takes precedence over the model.
bool MainWindow::ensureAiStarless() {
    if (starPairLoaded && starlessLayer.usable()) return false;
    if (aiStarSeparationCheck && !aiCheckConnected) {
        // Switching the option on again is how the user asks for another try after a failure.
        connect(aiStarSeparationCheck, &QCheckBox::toggled, this, &MainWindow::onAiSeparationAsked);
        // Without this flag each pass would add another connection to the same checkbox.
        aiCheckConnected = true;
    }
    if (!aiStarSeparationCheck || !aiStarSeparationCheck->isChecked()) return false;
    if (!engines.starlessAvailable || !engines.starlessAvailable()) return false;
    // Tested after the checkbox, so unticking it hides a finished result without discarding it,
    // and ticking it again reuses that result without a run.
    if (aiStarlessValid) return true;
    if (!imageLoaded()) return false;

    // A run that failed for this image and model is not repeated (with its minutes-long dialog) on
    // every later pass.
    const QString attemptKey = QString::number(imageGeneration) + QLatin1Char('|') +
                               QString::fromStdString(lve::StarlessAI::modelPath());
    // After a failure on generation 3 the stored key starts with "3|"; a new generation or another
    // model path gives a different key and so a new try.
    if (attemptKey == aiStarlessFailedKey) return false;

    // The progress callback processes events, so other window code can run in the middle of the
    // separation; this flag tells it so. The earlier value returns on every way out.
    const QScopedValueRollback<bool> preparing(inputsInProgress, true);

    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("AI Star separation"));
    dialog.setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);
    auto* row = new QHBoxLayout();
    LongWaitBadge badge(&dialog, row);
    row->addWidget(new QLabel(QStringLiteral("Separating stars from the image"), &dialog));
    row->addStretch(1);
    layout->addLayout(row);
    auto* bar = new QProgressBar(&dialog);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setMinimumWidth(300);
    layout->addWidget(bar);
    dialog.show();

    const lve::TileProgress progress = [&](int done, int total) {
        if (total > 0) {
            // Adding 0.5 rounds to the nearest percent: 2 of 3 tiles gives 66.67, then 67.17,
            // shown as 67. A total of zero is skipped to avoid dividing by it.
            bar->setValue(int(done * 100.0 / total + 0.5));
            badge.update(done, total);
        }
        QCoreApplication::processEvents();
    };
    std::string why;
    lve::Image result;
    // Counts attempts, including those that fail.
    ++pipelineCounters.aiSeparations;
    const bool ok = engines.starlessRun && engines.starlessRun(sourceImage, result, &why, progress);
    if (ok) {
        aiStarless = std::move(result);
        // Emptied first: if the result differs in size from the source or holds too little data,
        // no stars image is made, yet the separation still counts as valid.
        aiStars = lve::Image();
        if (aiStarlessMatchesSource() &&
            aiStarless.data.size() >= aiStarless.planeSize() * size_t(aiStarless.channels) &&
            sourceImage.data.size() >= sourceImage.planeSize() * size_t(sourceImage.channels)) {
            aiStars = lve::Image(aiStarless.width, aiStarless.height, aiStarless.kind);
            const size_t n = aiStars.planeSize();
            const int planes = std::min(aiStars.channels, aiStarless.channels);
            for (int c = 0; c < planes; ++c) {
                // A source with fewer channels lends its first plane to the remaining ones.
                const float* s = sourceImage.plane(c < sourceImage.channels ? c : 0);
                const float* l = aiStarless.plane(c);
                float* o = aiStars.plane(c);
                // Where the model came out brighter than the source, 0.4 - 0.5 gives -0.1 and is
                // stored as 0.
                for (size_t i = 0; i < n; ++i) o[i] = std::clamp(s[i] - l[i], 0.0f, 1.0f);
            }
        }
        aiStarlessValid = true;
        aiStarlessFailedKey.clear();
    } else {
        aiStarlessFailedKey = attemptKey;
        statusBar()->showMessage(
            QStringLiteral("AI star separation failed: %1").arg(QString::fromStdString(why)));
    }
    dialog.close();
    return aiStarlessValid;
}

bool MainWindow::ensureCatalog() {
    const QString path = appcfg::gaiaCatalogResolved();
    if (path.isEmpty()) {
        // Forgetting the path makes a later setting open the set again, even for the same file.
        openedCatalogPath.clear();
        return false;
    }
    const QString packDir = appcfg::starPackScanDir();
    if (path == openedCatalogPath && packDir == openedPackDir) return catalogSet.fileCount() > 0;

    // Recorded before opening, so a catalog that fails is not tried again on every pass, only
    // after either setting changes.
    openedCatalogPath = path;
    openedPackDir = packDir;
    std::string err;
    ++pipelineCounters.catalogOpens;
    const bool ok = catalogSet.open(path.toStdString(), &err, packDir.toStdString());
    catalogStatus.clear();
    if (ok && catalogSet.fileCount() > 1) {
        // 2,500,000 stars read as "2.5M stars".
        catalogStatus =
            QStringLiteral("%1M stars").arg(double(catalogSet.totalStars()) / 1000000.0, 0, 'f', 1);
        const QString message =
            QStringLiteral("Extended star catalog: %1 - %2.").arg(QFileInfo(path).fileName(), catalogStatus);
        // Waits for the event loop, so messages set later in this pass do not replace it; the
        // window as context cancels it if destroyed first.
        QTimer::singleShot(0, this, [this, message] { statusBar()->showMessage(message, 6000); });
    }
    // Tested apart from ok, since an open that succeeds may still report a problem, which is then
    // added after the star count.
    if (!err.empty()) {
        if (!catalogStatus.isEmpty()) catalogStatus += QStringLiteral("; ");
        catalogStatus += QString::fromUtf8(err.c_str());
    }
    return ok;
}
