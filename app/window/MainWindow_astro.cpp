// The window's sky commands: locating the image in the sky (automatically or from named points),
// installing the solution, the object name it suggests, the object-distance lookup's reasons, and the
// extended star catalog download. The dialogs and the solving live in astro/ and updates/.
#include "window/MainWindow.h"

#include "startools/StarToolsController.h"
#include "window/panels/ShapingPanel.h"

#include "AppSettings.h"
#include "astro/ManualSolveWindow.h"
#include "astro/SolveDialog.h"
#include "astro/SolveRequest.h"
#include "updates/UpdateFlow.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>

#include <cmath>

bool MainWindow::resolveObjectDistance(const QString& name, double& distancePc, QString& matchedName,
                                       LookupFail* fail) const {
    if (fail) *fail = LookupFail::None;
    QString matched;
    double d = 0.0;
    if (resolveObjectDistance(name, d, matched)) {
        distancePc = d;
        matchedName = matched;
        return true;
    }
    // The lookup names the object it found before it looks at its distance.
    if (!matched.isEmpty()) {
        matchedName = matched;
        if (fail) *fail = LookupFail::NoDistance;
    } else if (fail) {
        *fail = LookupFail::NotFound;
    }
    return false;
}

bool MainWindow::distanceToDepth(double distancePc, double& depth, QString* method) const {
    if (!(distancePc > 0.0)) return false;
    depth = distanceToDepth(distancePc, method);
    return true;
}

void MainWindow::plateSolveImage() {
    if (!imageLoaded()) {
        busyStatus(QStringLiteral("Open an image first, then locate it in the sky."));
        return;
    }
    const QString catalogPath = appcfg::solveCatalogResolved();
    if (catalogPath.isEmpty()) {
        // Where a catalog goes and how to make one, so the message leads somewhere.
        const QString folder = QDir::toNativeSeparators(appcfg::userCatalogDir());
        prompts.warn(
            this, QStringLiteral("Locate in the Sky"),
            QStringLiteral("No solving catalog found. Bundle gaia_lv.cat next to the app, or set one "
                           "in Preferences (Solving catalog).") +
                (folder.isEmpty() ? QString()
                                  : QStringLiteral("\n\nA catalog named gaia_lv.cat in the per-user "
                                                   "catalog folder is found without a setting:\n") +
                                        folder) +
                QStringLiteral("\n\nThe section \"A star catalog\" of the README shows how to build "
                               "one from the Tycho-2 stars."));
        return;
    }
    progressStatus(QStringLiteral("Detecting stars for the solve..."));
    QCoreApplication::processEvents();
    std::vector<lve::Star> found;
    {
        lve::Image residual; // the solve needs only the positions
        busyRun([&] { lve::detectStars(doc.sourceImage, found, residual, lvsolve::detectParams()); });
    }
    const std::vector<lve::SolveDetStar> detected = lvsolve::solverStars(found);

    double ra = 0.0, dec = 0.0;
    const bool hasHint = doc.wcs.valid && doc.wcs.centerCelestial(ra, dec);
    if (!hasHint) ra = dec = 0.0;
    const int width = doc.sourceImage.width, height = doc.sourceImage.height;
    SolveDialog dialog(width, height, ra, dec, hasHint, this);
    bool manualWanted = false;
    connect(&dialog, &SolveDialog::manualSolveRequested, this, [&manualWanted] { manualWanted = true; });
    connect(&dialog, &SolveDialog::solveRequested, this, [&] {
        lve::Wcs solved;
        lve::SolveResult result;
        if (!lvsolve::runSolveRequest(dialog, catalogPath, width, height, detected, solved, result,
                                      [this](const QString& text) { busyStatus(text); }))
            return;
        installSolution(solved);
        autofillObjectName();
        updateCatalogControlsVisible();
        renderNow();
    });
    astroDialogs.runSolve(dialog);
    if (manualWanted) openManualSolve();
}

void MainWindow::openManualSolve() {
    if (!imageLoaded()) {
        prompts.inform(this, QStringLiteral("Manual solve"), QStringLiteral("Open an image first."));
        return;
    }
    if (doc.wcs.valid &&
        !astroDialogs.askDefaultNo(this, QStringLiteral("Manual solve"),
                                   QStringLiteral("This image already has a sky location.\n\nA manual solve "
                                                  "replaces it. Discard the current solution and solve "
                                                  "manually?"))) {
        busyStatus(QStringLiteral("Manual solve cancelled; the existing sky location was kept."));
        return;
    }
    const int width = doc.sourceImage.width, height = doc.sourceImage.height;
    ManualSolveWindow window(doc.sourceQImage.convertToFormat(QImage::Format_RGB32), width, height,
                             doc.manualSolvePoints, this, prompts);
    const int outcome = astroDialogs.runManualSolve(window);
    // Points placed and then cancelled are offered again next time.
    doc.manualSolvePoints = window.points();
    if (outcome != QDialog::Accepted || doc.manualSolvePoints.size() < 3) return;

    lve::Wcs solved;
    const lve::SolveResult result = lvsolve::solveManualPoints(doc.manualSolvePoints, width, height, solved);
    if (!result.ok) {
        const QString message = QString::fromStdString(result.message);
        prompts.warn(this, QStringLiteral("Manual solve"), message);
        busyStatus(QStringLiteral("Manual solve failed: ") + message);
        return;
    }
    installSolution(solved);
    const QString text = lvsolve::manualSolvedText(result);
    busyStatus(text);
    autofillObjectName();
    updateCatalogControlsVisible();
    renderNow();
    prompts.inform(this, QStringLiteral("Manual solve"), text);
}

void MainWindow::installSolution(const lve::Wcs& solution) {
    doc.wcs = solution;
    // The bytes kept from loading carry the old solution (or none): a save writes the new one.
    doc.sourceBytesHaveWcs = false;
    pipeline.catalogMatchCache = lve::CatalogMatchCache();
    pipeline.finalDepthKey = 0;
    ++doc.imageGeneration;
    doc.documentDirty = true;
}

void MainWindow::autofillObjectName() {
    // A name the user typed is never replaced.
    if (!shapingPanel->objectNameEdit || !doc.wcs.valid ||
        !shapingPanel->objectNameEdit->text().trimmed().isEmpty())
        return;
    const QString name = lvsolve::nearestObjectName(doc.wcs);
    if (!name.isEmpty()) shapingPanel->objectNameEdit->setText(name);
}

void MainWindow::resetObjectField() {
    if (shapingPanel->objectNameEdit) shapingPanel->objectNameEdit->clear();
    if (auto* label = findChild<QLabel*>(QStringLiteral("objectStatusLabel"))) {
        styleMutedLabel(label, 11);
        label->setText(QStringLiteral("Type an object name (or plate-solve the image to auto-fill it)."));
    }
    // The distance chart's own object belongs to the document too.
    m_starTools->clearChartObject();
}

void MainWindow::openStarPackDialog() {
    updateFlow->openStarPackDialog();
}

void MainWindow::onStarPackInstalled() {
    // Everything opened, matched or placed from the old catalog set goes; the next render reopens the
    // set with the new file.
    pipeline.dropCatalog();
    pipeline.realDepthMessage.clear();
    ++doc.imageGeneration;
    if (imageLoaded()) onParamsChanged();
}
