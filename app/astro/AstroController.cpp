// The sky commands: locating the image in the sky (automatically or from named points), installing
// the solution and the object name it suggests. The dialogs and the solving live beside it in astro/.
#include "astro/AstroController.h"

#include "AppSettings.h"
#include "astro/ManualSolveWindow.h"
#include "astro/SolveDialog.h"
#include "astro/SolveRequest.h"
#include "documents/Document.h"
#include "pipeline/RenderPipeline.h"

#include <QCoreApplication>
#include <QDir>

#include <utility>

// Members are initialised in declaration order, so hostFace owns the host before the reference
// host is bound to it; the pointer passed in must not be null. The document and pipeline are held
// by reference and must outlive the controller.
AstroController::AstroController(QObject* owner, Document& doc, RenderPipeline& pipeline,
                                 std::unique_ptr<AstroHost> host)
    : QObject(owner), doc(doc), pipeline(pipeline), hostFace(std::move(host)), host(*hostFace) {}

void AstroController::plateSolveImage() {
    if (!host.imageLoaded()) {
        host.busyStatus(QStringLiteral("Open an image first, then locate it in the sky."));
        return;
    }
    // The catalog is looked up before detection, so a missing one is reported without first
    // running star detection.
    const QString catalogPath = appcfg::solveCatalogResolved();
    if (catalogPath.isEmpty()) {
        // Where a catalog goes and how to make one, so the message leads somewhere.
        const QString folder = QDir::toNativeSeparators(appcfg::userCatalogDir());
        host.prompts().warn(
            host.window(), QStringLiteral("Locate in the Sky"),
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
    host.progressStatus(QStringLiteral("Detecting stars for the solve..."));
    // Lets the status text be painted before detection blocks the event loop.
    QCoreApplication::processEvents();
    std::vector<lve::Star> found;
    {
        lve::Image residual; // the solve needs only the positions
        // found is read right after this call, so busyRun has to finish the work before it
        // returns. The enclosing block frees the residual image before the dialog opens.
        host.busyRun([&] { lve::detectStars(doc.sourceImage, found, residual, lvsolve::detectParams()); });
    }
    const std::vector<lve::SolveDetStar> detected = lvsolve::solverStars(found);

    double ra = 0.0, dec = 0.0;
    const bool hasHint = doc.wcs.valid && doc.wcs.centerCelestial(ra, dec);
    // Without a usable old centre the dialog gets zeros and hasHint false, whatever a failed
    // centerCelestial left in the two variables.
    if (!hasHint) ra = dec = 0.0;
    const int width = doc.sourceImage.width, height = doc.sourceImage.height;
    SolveDialog dialog(width, height, ra, dec, hasHint, host.window());
    bool manualWanted = false;
    // Only a flag is set here; the manual window opens once runSolve has returned, so the two
    // modal windows do not stack.
    connect(&dialog, &SolveDialog::manualSolveRequested, this, [&manualWanted] { manualWanted = true; });
    // Runs while the dialog is still open. A failed attempt returns before the document is
    // touched, and a further attempt reuses the stars already detected.
    connect(&dialog, &SolveDialog::solveRequested, this, [&] {
        lve::Wcs solved;
        lve::SolveResult result;
        if (!lvsolve::runSolveRequest(dialog, catalogPath, width, height, detected, solved, result,
                                      [this](const QString& text) { host.busyStatus(text); }))
            return;
        installSolution(solved);
        autofillObjectName();
        host.solutionShown();
    });
    m_dialogs.runSolve(dialog);
    // If a solve was installed during the same dialog run, openManualSolve finds it valid and asks
    // before replacing it.
    if (manualWanted) openManualSolve();
}

void AstroController::openManualSolve() {
    if (!host.imageLoaded()) {
        host.prompts().inform(host.window(), QStringLiteral("Manual solve"),
                              QStringLiteral("Open an image first."));
        return;
    }
    if (doc.wcs.valid &&
        !m_dialogs.askDefaultNo(host.window(), QStringLiteral("Manual solve"),
                                QStringLiteral("This image already has a sky location.\n\nA manual solve "
                                               "replaces it. Discard the current solution and solve "
                                               "manually?"))) {
        host.busyStatus(QStringLiteral("Manual solve cancelled; the existing sky location was kept."));
        return;
    }
    const int width = doc.sourceImage.width, height = doc.sourceImage.height;
    // The same width and height go to the window and later to solveManualPoints, so the points are
    // placed and solved against one image size.
    ManualSolveWindow window(doc.sourceDisplay().convertToFormat(QImage::Format_RGB32), width, height,
                             doc.manualSolvePoints, host.window(), host.prompts());
    const int outcome = m_dialogs.runManualSolve(window);
    // Points placed and then cancelled are offered again next time.
    doc.manualSolvePoints = window.points();
    // Fewer than three points end the command without a message: accepting with two keeps both for
    // next time but solves nothing.
    if (outcome != QDialog::Accepted || doc.manualSolvePoints.size() < 3) return;

    lve::Wcs solved;
    // The result goes into a local, so a failed solve leaves the document's current solution in
    // place.
    const lve::SolveResult result = lvsolve::solveManualPoints(doc.manualSolvePoints, width, height, solved);
    if (!result.ok) {
        const QString message = QString::fromStdString(result.message);
        host.prompts().warn(host.window(), QStringLiteral("Manual solve"), message);
        host.busyStatus(QStringLiteral("Manual solve failed: ") + message);
        return;
    }
    // Installing comes first because autofillObjectName reads doc.wcs; solutionShown follows both,
    // so the window refreshes with the new solution and name.
    installSolution(solved);
    const QString text = lvsolve::manualSolvedText(result);
    host.busyStatus(text);
    autofillObjectName();
    host.solutionShown();
    host.prompts().inform(host.window(), QStringLiteral("Manual solve"), text);
}

// Changes only the document and pipeline state; callers fill the name and call solutionShown
// themselves. The solution is stored before the pipeline is told, so doc.wcs is already the new
// one by then.
void AstroController::installSolution(const lve::Wcs& solution) {
    doc.wcs = solution;
    // The bytes kept from loading carry the old solution (or none): a save writes the new one.
    doc.sourceBytesHaveWcs = false;
    pipeline.solutionChanged();
    // Moves the counter on, so a generation number remembered from before the solve no longer
    // matches.
    ++doc.imageGeneration;
    doc.documentDirty = true;
}

void AstroController::autofillObjectName() {
    // A name the user typed is never replaced.
    if (!host.objectFieldEmpty() || !doc.wcs.valid) return;
    // Any text already in the field stops the fill, including a name from an earlier solve. An
    // empty result leaves the field as it is.
    const QString name = lvsolve::nearestObjectName(doc.wcs);
    if (!name.isEmpty()) host.fillObjectField(name);
}
