// The depth editor in the main window: opening it on the clean depth of the image, taking its applied
// regions as the document's depth model, its source underlay and "Reset from cues", keeping a shown
// editor's base up to date, and the depth model's place in saves, loads and autosaves.
#include "window/MainWindow.h"
#include "window/panels/ShapingPanel.h"

#include "depthedit/DepthEditorWindow.h"

#include <QLabel>
#include <QStatusBar>

void MainWindow::DepthEditorDeleter::operator()(::DepthEditorWindow* editor) const {
    delete editor;
}

void MainWindow::ensureDepthEditor() {
    if (depthEditor) return;
    // Without a parent: a separate top-level window that closing only hides.
    depthEditor.reset(new ::DepthEditorWindow());
    toolWindows[DepthEditorWindow] = depthEditor.get();
    connect(depthEditor.get(), &::DepthEditorWindow::depthModelUpdated, this,
            &MainWindow::onDepthModelApplied);
    connect(depthEditor.get(), &::DepthEditorWindow::sourceUnderlayChanged, this,
            [this](bool on, double opacity) {
                // Only travels with the document: nothing is rendered from it.
                doc.params.depthEditShowSource = on;
                doc.documentDirty = true;
                doc.params.depthEditSourceOpacity = float(opacity);
            });
    connect(depthEditor.get(), &::DepthEditorWindow::resetFromCuesRequested, this, [this] {
        lve::Image base;
        pipeline.computeCleanDepth(base);
        if (depthEditor) depthEditor->resetToBase(base);
    });
}

void MainWindow::openDepthEditor() {
    if (!imageLoaded()) {
        statusBar()->showMessage(QStringLiteral("Open an image first, then edit the depth map."));
        return;
    }
    prepareInputs();
    ensureDepthEditor();
    lve::Image base;
    pipeline.computeCleanDepth(base);
    depthEditor->openWith(base, pipeline.sourceLuma(), doc.depthActions);
    depthEditor->setSourceImage(doc.sourceQImage);
    depthEditor->setSourceUnderlay(doc.params.depthEditShowSource, doc.params.depthEditSourceOpacity);
    depthEditorSyncKey = QString::number(pipeline.anchorStageKey());
    syncWindowMenuChecks();
}

void MainWindow::onDepthModelApplied() {
    if (!depthEditor) return;
    doc.depthActions = depthEditor->fullResActions();
    ++doc.depthActionsRevision;
    doc.depthModelFromEditor = true;
    pipeline.finalDepthKey = 0;
    refreshDepthModelStatus();
    onParamsChanged();
}

void MainWindow::syncDepthEditorBase() {
    if (!depthEditor || !depthEditor->isVisible() || !imageLoaded()) return;
    const QString key = QString::number(pipeline.anchorStageKey());
    if (key == depthEditorSyncKey) return;
    lve::Image base;
    pipeline.computeCleanDepth(base);
    depthEditor->refreshBase(base);
    depthEditorSyncKey = key;
}

void MainWindow::refreshDepthModelStatus() {
    QLabel* depthModelStatusLabel = shapingPanel ? shapingPanel->depthModelStatusLabel : nullptr;
    if (!depthModelStatusLabel) return;
    const size_t n = doc.depthActions.size();
    if (n == 0) {
        depthModelStatusLabel->setText(QStringLiteral("No depth model."));
        depthModelStatusLabel->setStyleSheet(QStringLiteral("color:#808090;"));
        return;
    }
    depthModelStatusLabel->setText(
        QStringLiteral("Model active (%1 action%2)").arg(n).arg(n == 1 ? QString() : QStringLiteral("s")));
    depthModelStatusLabel->setStyleSheet(QStringLiteral("color:#2a8a2a;"));
}

bool MainWindow::restoreDepthModel(const QByteArray& blob) {
    if (blob.isEmpty() || !imageLoaded()) return false;
    prepareInputs();
    lve::Image clean;
    pipeline.computeCleanDepth(clean);
    ensureDepthEditor();
    const std::vector<unsigned char> bytes(blob.begin(), blob.end());
    // The editor announces the restored regions as applied; no render may start from inside the load.
    const bool wasSyncing = syncingUi;
    syncingUi = true;
    const bool ok = depthEditor->loadActions(clean, pipeline.sourceLuma(), bytes);
    syncingUi = wasSyncing;
    refreshDepthModelStatus();
    return ok;
}

void MainWindow::writeDepthModelTo(lvproj::Project& p) const {
    if (!doc.depthModelFromEditor) return;
    // The document's regions are the applied model at the image's size (also after the work was carried
    // to another image, when the editor has forgotten its copy).
    const int w = doc.depthActions.empty() ? 0 : doc.depthActions.front().coverage.width;
    const int h = doc.depthActions.empty() ? 0 : doc.depthActions.front().coverage.height;
    const std::vector<uint8_t> bytes = lve::serializeActions(doc.depthActions, w, h);
    p.depthModel = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    p.depthModelDamaged = false;
    p.damagedDepthModel.clear();
}
