// Busy runs, status-bar messages and the four permanent status indicators of the main window.
#include "pipeline/OutputView.h"
#include "window/MainWindow.h"
#include "window/panels/StarsPanel.h"

#include "AppSettings.h"
#include "Theme.h"
#include "lv_starless_ai.h"
#include "window/ProgressScope.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace {

const QString kOnColour = QStringLiteral("#3ba55d");

QString mutedIndicatorColour(bool lightBackground) {
    return lightBackground ? QStringLiteral("#6a6f75") : QStringLiteral("#9a9fa6");
}

QString dotText(const QString& colour, const QString& word) {
    return QStringLiteral("<span style='color:%1'>&#9679;</span> %2").arg(colour, word);
}

} // namespace

void MainWindow::busyRun(const std::function<void()>& fn) {
    if (busy) {
        fn(); // a nested run keeps the outer cursor
        return;
    }
    busy = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Restores the cursor and the flag however fn ends, so a failing job cannot leave the window busy.
    struct Restore {
        MainWindow* window;
        ~Restore() {
            QApplication::restoreOverrideCursor();
            window->busy = false;
            if (window->renderDeferred && window->renderTimer) {
                window->renderDeferred = false;
                window->renderTimer->start(0);
            }
        }
    } restore{this};
    fn();
}

bool MainWindow::jobRunning() const {
    return busy || ProgressScope::liveCount() > 0;
}

void MainWindow::busyStatus(const QString& text) {
    QStatusBar* bar = statusBar();
    if (!bar) return;
    bar->showMessage(text);
    bar->repaint();
}

void MainWindow::stageStatus(int percent, const QString& text) {
    if (pipeline.stageProgress)
        pipeline.stageProgress(percent, text);
    else
        busyStatus(text);
}

bool MainWindow::isLightBackground(const QColor& background) {
    return background.lightness() > 127;
}

void MainWindow::styleMutedLabel(QLabel* label, int px) const {
    if (!label) return;
    const bool dark = !isLightBackground(palette().color(QPalette::Current, QPalette::Window));
    label->setStyleSheet(ThemeManager::mutedLabelStyle(dark, px));
}

bool MainWindow::imageLoaded() const {
    return doc.imageLoaded();
}

int MainWindow::currentOutputView() const {
    if (outputGroup) {
        if (const QAction* checked = outputGroup->checkedAction()) return checked->data().toInt();
    }
    return 2; // the anaglyph is the starting view
}

QString MainWindow::outputViewName(int view) {
    return ::outputViewName(view);
}

QString MainWindow::currentViewName() const {
    return starOverlayShown ? QStringLiteral("Star overlay") : outputViewName(currentOutputView());
}

void MainWindow::refreshSaveViewLabel() {
    if (!exportViewAction) return;
    QString tip;
    if (imageLoaded()) {
        const QString name = currentViewName();
        exportViewAction->setText(QStringLiteral("&Export ") + name + QStringLiteral("..."));
        tip = QStringLiteral("Export ") + name + QStringLiteral("... (full resolution)");
    } else {
        exportViewAction->setText(QStringLiteral("&Export Current View..."));
        tip = QStringLiteral("Export current view...");
    }
    // The toolbar button takes its tooltip from the action whenever the action changes.
    exportViewAction->setToolTip(tip);
    if (!exportViewButton) return;
    // A button whose command does not exist yet keeps saying so.
    if (!exportViewButton->isEnabled()) tip += QStringLiteral(" - ") + notAvailableYetText();
    exportViewButton->setToolTip(tip);
}

void MainWindow::buildStatusIndicators() {
    viewStatusLabel = new QLabel(this);
    starsStatusLabel = new QLabel(this);
    aiStatusLabel = new QLabel(this);
    realDepthStatusLabel = new QLabel(this);
    for (QLabel* label : {viewStatusLabel, starsStatusLabel, aiStatusLabel, realDepthStatusLabel})
        statusBar()->addPermanentWidget(label, 0);
}

void MainWindow::updateStatusIndicators() {
    if (!viewStatusLabel) return;
    const bool light = isLightBackground(palette().color(QPalette::Current, QPalette::Window));
    const QString muted = mutedIndicatorColour(light);
    const QString mutedStyle = QStringLiteral("color: %1;").arg(muted);
    viewStatusLabel->setStyleSheet(mutedStyle);
    starsStatusLabel->setStyleSheet(mutedStyle);

    const bool image = imageLoaded();

    // View.
    QString viewText;
    if (image) {
        const QString name = currentViewName();
        const QString size =
            QStringLiteral(" (%1 x %2)").arg(doc.sourceImage.width).arg(doc.sourceImage.height);
        if (!name.isEmpty()) viewText = QStringLiteral("View: %1%2  |").arg(name, size);
    }
    viewStatusLabel->setText(viewText);

    // AI star separation.
    const bool aiOn = starsPanel && starsPanel->aiStarSeparationCheck &&
                      starsPanel->aiStarSeparationCheck->isChecked() && lve::StarlessAI::available();
    aiStatusLabel->setText(dotText(aiOn ? kOnColour : muted, QStringLiteral("AI")));
    aiStatusLabel->setToolTip(aiOn ? QStringLiteral("AI Star separation: ON")
                                   : QStringLiteral("AI Star separation: off"));

    // Real depth.
    const bool selected =
        starsPanel && starsPanel->starDepthModelCombo && starsPanel->starDepthModelCombo->currentIndex() == 3;
    const bool synthetic = doc.params.syntheticStarsEnabled;
    const bool solved = doc.wcs.valid;
    const bool catalog = !appcfg::gaiaCatalogResolved().isEmpty();
    bool realOn = false;
    QString realTip;
    if (!solved || !catalog) {
        realTip = (selected || synthetic)
                      ? QStringLiteral("Real depth: selected but no astrometric solution / catalog")
                      : QStringLiteral("Real depth: off");
    } else {
        realOn = selected || synthetic;
        if (!realOn) {
            realTip = QStringLiteral("Real depth: off");
        } else if (synthetic) {
            realTip = QStringLiteral("Real depth: ON (synthetic starfield)");
        } else {
            const int matched = pipeline.catalogMatch.matched;
            realTip = matched < 2 ? QStringLiteral("Real depth: ON")
                                  : QStringLiteral("Real depth: ON (%1 stars matched)").arg(matched);
        }
        if (realOn && !pipeline.catalogStatus.isEmpty())
            realTip += QStringLiteral("\n") + pipeline.catalogStatus;
    }
    QString realText = dotText(realOn ? kOnColour : muted, QStringLiteral("Real depth"));
    if (realOn && pipeline.catalogSet.fileCount() > 0)
        realText += QStringLiteral(" (%1M stars)")
                        .arg(double(pipeline.catalogSet.totalStars()) / 1000000.0, 0, 'f', 1);
    realDepthStatusLabel->setText(realText);
    realDepthStatusLabel->setToolTip(realTip);

    // Stars.
    QString starsText;
    QString starsTip;
    if (image) {
        if (!starsPanel || !starsPanel->starSeparationCheck ||
            !starsPanel->starSeparationCheck->isChecked()) {
            starsText = QStringLiteral("Stars: off");
            starsTip = QStringLiteral(
                "Star separation is off: stars stay flattened into the image, no separate depth layer.");
        } else if (synthetic && solved && realOn) {
            starsText = QStringLiteral("Stars: Synthetic");
            starsTip =
                QStringLiteral("Stars generated from the Gaia catalog, placed at their real distance.");
        } else {
            QString source;
            if (doc.starPairLoaded && doc.starsLayer.width > 0 && doc.starsLayer.height > 0) {
                source = QStringLiteral("Starless+stars");
                starsTip =
                    QStringLiteral("Stars come from the loaded stars-only layer (project, or Load stars + "
                                   "starless) - not our own separation.");
            } else if (aiOn) {
                source = QStringLiteral("AI");
                starsTip = QStringLiteral("Stars separated from the image by the AI model.");
            } else {
                source = QStringLiteral("Detected");
                starsTip =
                    QStringLiteral("Stars found by classical detection (background model + threshold).");
            }
            const int modelIndex = starsPanel && starsPanel->starDepthModelCombo
                                       ? starsPanel->starDepthModelCombo->currentIndex()
                                       : -1;
            if (modelIndex == 3) {
                starsText = QStringLiteral("Stars: %1").arg(source);
            } else {
                const QString model = modelIndex == 0   ? QStringLiteral("Flat")
                                      : modelIndex == 1 ? QStringLiteral("Brightness")
                                                        : QStringLiteral("Scattered");
                starsText = QStringLiteral("Stars: %1 / %2").arg(source, model);
                starsTip += QStringLiteral("\nDepth model: %1").arg(model);
            }
        }
    }
    if (!pipeline.stars.empty()) {
        starsText += QStringLiteral("  /  ") + pipeline.detectorName;
        starsTip +=
            pipeline.detectorName == QStringLiteral("classical")
                ? QStringLiteral("\nDetector: classical - companion removal does NOT run on this path")
                : QStringLiteral("\nDetector: %1").arg(pipeline.detectorName);
        if (doc.params.starCompanionWipe > 0) {
            const int wipe = int(std::lround(doc.params.starCompanionWipe * 100.0));
            starsText += QStringLiteral("  /  wipe %1%").arg(wipe);
            starsTip +=
                QStringLiteral("\nCompanion removal at %1%: faint stars buried in a brighter star's glow "
                               "are erased rather than kept")
                    .arg(wipe);
        }
    }
    starsStatusLabel->setText(starsText.isEmpty() ? QString() : starsText + QStringLiteral("  |"));
    starsStatusLabel->setToolTip(starsTip);
}
