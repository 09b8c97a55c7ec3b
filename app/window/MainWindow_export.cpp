// Still export: the current view rendered again at the source's full size and written as one image
// file, and the start folder every export dialog shares.
#include "window/MainWindow.h"

#include "MemoryReuse.h"

#include "export/StillExport.h"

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
        if (!doc.projectPath.isEmpty())
            folder = QFileInfo(doc.projectPath).absolutePath();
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
    pipeline.setPassSettings(readPassSettings());
    if (starOverlayShown) {
        // The only export that is not at full size: the rings are drawn on a picture scaled to at
        // most 1800 pixels on its longer side.
        pipeline.prepareInputs();
        QImage overlay;
        if (pipeline.buildStarOverlay(overlay) < 0 || overlay.isNull()) return false;
        display = overlay;
        return true;
    }
    ViewResult result;
    if (!pipeline.renderView(pipeline.state().settings.view, RenderPipeline::Purpose::Export, result))
        return false;
    floatImage = std::move(result.floatImage);
    isFloat = result.isFloat;
    display = result.display;
    return !display.isNull();
}

void MainWindow::saveImage() {
    // The full-resolution picture is a one-off (a side-by-side one is twice the image, in floats):
    // once it is freed, at the very end, with the pipeline's planes of it, the heap gives its memory
    // back rather than keeping it.
    struct GiveBack {
        RenderPipeline& pipeline;
        ~GiveBack() {
            pipeline.releaseExportPlanes();
            returnAllFreedMemory();
        }
    } giveBack{pipeline};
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
    const QString base = doc.projectPath.isEmpty() ? QStringLiteral("lumivista")
                                                   : QFileInfo(doc.projectPath).completeBaseName();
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
            const lve::Wcs* solution = view != 1 && doc.wcs.valid ? &doc.wcs : nullptr;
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
