// Still export: the current view rendered again at the source's full size and written as one image
// file, and the start folder every export dialog shares.
#include "window/MainWindow.h"

#include "QtBridge.h"
#include "export/StillExport.h"
#include "lv_stars.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString kExportDirKey = QStringLiteral("export/lastDir");

} // namespace

QString MainWindow::exportStartPath(const QString& fileName) const {
    QString folder = QSettings().value(kExportDirKey).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        if (!projectPath.isEmpty())
            folder = QFileInfo(projectPath).absolutePath();
        else
            folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    }
    return QDir(folder).filePath(fileName);
}

void MainWindow::rememberExportDir(const QString& path) {
    if (path.isEmpty()) return;
    QSettings().setValue(kExportDirKey, QFileInfo(path).absolutePath());
}

bool MainWindow::renderCurrentViewFullRes(lve::Image& floatImage, QImage& display, bool& isFloat) {
    isFloat = false;
    if (!imageLoaded()) return false;
    syncControlsIntoParams();
    prepareInputs();
    if (starOverlayShown) {
        // The only export that is not at full size: the rings are drawn on a picture scaled to at
        // most 1800 pixels on its longer side.
        QImage overlay;
        if (buildStarOverlay(overlay) < 0 || overlay.isNull()) return false;
        display = overlay;
        return true;
    }

    const int view = currentOutputMode();
    if (view == 2 || view == 3) {
        const lve::Image& depth = cachedDepth();
        lve::Image out;
        if (view == 2)
            lve::renderAnaglyph(baseImage(), depth, params, out, activeStars(), {}, nullptr, nullptr, 1.0,
                                1.0, 1.0);
        else
            lve::renderSideBySide(baseImage(), depth, params, out, activeStars(), {});
        display = lve_qt::toQImage(out);
        return !display.isNull();
    }
    if (view == 1) {
        floatImage = cachedDepth();
        isFloat = floatImage.usable();
        if (isFloat) display = lve_qt::toQImage(floatImage);
        return isFloat;
    }
    lve::Image working;
    if (view == 4 || view == 5) {
        if (!buildLayerView(view, working)) return false;
    } else if (view == 6) {
        prepareInputs();
        working = baseImage();
        // Every star flat at its own place and natural size.
        lve::drawStarSprites(stars, working, 0.0, params.convergence, 0.0, 0.0, 0.0, 0.0, -1.0, -1.0, nullptr,
                             0.0f);
    } else {
        working = sourceImage;
    }
    if (!working.usable()) return false;
    floatImage = std::move(working);
    isFloat = true;
    display = lve_qt::toQImage(floatImage);
    return true;
}

void MainWindow::saveImage() {
    if (!imageLoaded()) {
        busyStatus(QStringLiteral("Nothing to save yet - open an image first."));
        return;
    }
    bool floatView = false;
    const int view = currentOutputMode();
    const QString name = stillexport::viewName(view, starOverlayShown, &floatView);

    busyStatus(QStringLiteral("Rendering ") + name + QStringLiteral(" at full resolution..."));
    lve::Image floatImage;
    QImage display;
    bool renderedFloat = false;
    bool rendered = false;
    busyRun([&] { rendered = renderCurrentViewFullRes(floatImage, display, renderedFloat); });
    if (!rendered) {
        prompts.warn(this, QStringLiteral("Export"),
                     QStringLiteral("Could not render the ") + name + QStringLiteral("."));
        return;
    }

    const bool asFloat = renderedFloat && floatView;
    const QString base =
        projectPath.isEmpty() ? QStringLiteral("lumivista") : QFileInfo(projectPath).completeBaseName();
    const QString fileName = stillexport::defaultFileName(base, name, stillexport::suffixFor(asFloat));
    const QString path =
        prompts.saveFileName(this, QStringLiteral("Export ") + name, exportStartPath(fileName),
                             stillexport::filterFor(asFloat), QString());
    if (path.isEmpty()) return;
    rememberExportDir(path);

    const bool xisfWrite = stillexport::isXisfPath(path) && renderedFloat;
    busyStatus(QStringLiteral("Writing ") + name + QStringLiteral("..."));
    bool ok = false;
    int w = 0, h = 0;
    busyRun([&] {
        if (xisfWrite) {
            const lve::Wcs* solution = view != 1 && wcs.valid ? &wcs : nullptr;
            ok = stillexport::writeXisfFile(path, floatImage, solution);
            w = floatImage.width;
            h = floatImage.height;
        } else {
            ok = stillexport::writeImageFile(path, display);
            w = display.width();
            h = display.height();
        }
    });
    if (!ok) {
        prompts.warn(this, QStringLiteral("Export"), QStringLiteral("Could not write:\n") + path);
        return;
    }
    addRecentFile(path);
    busyStatus(QStringLiteral("Exported %1: %2 (%3 x %4)").arg(name, path).arg(w).arg(h));
}
