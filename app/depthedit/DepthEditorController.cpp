/*
 * Links one depth editor window, made on first need, to the document, the pipeline and the main
 * window. Opening hands the editor a clean depth, the source and the document's regions; applying
 * brings the regions back into the document. A key taken from the pipeline marks which base the
 * editor holds, so that a sync computes a new one only when the key differs.
 */
#include "depthedit/DepthEditorController.h"

#include "depthedit/DepthEditorWindow.h"
#include "documents/Document.h"
#include "documents/ProjectFile.h"
#include "pipeline/RenderPipeline.h"

#include <utility>

// The member hostFace is declared before host, so it already owns the object when the reference is
// bound to it. Swapping the two declarations would bind through a pointer not yet set.
DepthEditorController::DepthEditorController(QObject* owner, Document& doc, RenderPipeline& pipeline,
                                             std::unique_ptr<DepthEditorHost> host)
    : QObject(owner), doc(doc), pipeline(pipeline), hostFace(std::move(host)), host(*hostFace) {}

// Defined here, where DepthEditorWindow is a complete type, as unique_ptr needs to delete it.
DepthEditorController::~DepthEditorController() = default;

void DepthEditorController::ensureDepthEditor() {
    if (m_editor) return;
    // Without a parent: a separate top-level window that closing only hides.
    m_editor.reset(new ::DepthEditorWindow());
    host.windowCreated(m_editor.get());
    connect(m_editor.get(), &::DepthEditorWindow::depthModelUpdated, this,
            &DepthEditorController::onDepthModelApplied);
    connect(m_editor.get(), &::DepthEditorWindow::sourceUnderlayChanged, this,
            [this](bool on, double opacity) {
                // Only travels with the document: nothing is rendered from it.
                doc.params.depthEditShowSource = on;
                doc.documentDirty = true;
                doc.params.depthEditSourceOpacity = float(opacity);
            });
    connect(m_editor.get(), &::DepthEditorWindow::resetFromCuesRequested, this, [this] {
        lve::Image base;
        pipeline.computeCleanDepth(base);
        if (m_editor) m_editor->resetToBase(base);
    });
}

void DepthEditorController::openDepthEditor() {
    if (!host.imageLoaded()) {
        host.status(QStringLiteral("Open an image first, then edit the depth map."));
        return;
    }
    host.prepareInputs();
    ensureDepthEditor();
    lve::Image base;
    pipeline.computeCleanDepth(base);
    m_editor->openWith(base, pipeline.sourceLuma(), doc.depthActions);
    m_editor->setSourceImage(doc.sourceDisplay());
    m_editor->setSourceUnderlay(doc.params.depthEditShowSource, doc.params.depthEditSourceOpacity);
    // Marks the base just handed over, so that the next sync skips the work while the key is
    // unchanged.
    m_syncKey = QString::number(pipeline.anchorStageKey());
    host.windowsShown();
}

void DepthEditorController::onDepthModelApplied() {
    if (!m_editor) return;
    doc.depthActions = m_editor->fullResActions();
    ++doc.depthActionsRevision;
    doc.depthModelFromEditor = true;
    // The regions and their revision are in the document by now, so whoever reacts to these calls
    // reads the new model.
    pipeline.depthEditsChanged();
    host.modelChanged();
    host.paramsChanged();
}

void DepthEditorController::syncDepthEditorBase() {
    // A hidden editor can stay stale, because openDepthEditor gives it a new base anyway.
    if (!m_editor || !m_editor->isVisible() || !host.imageLoaded()) return;
    const QString key = QString::number(pipeline.anchorStageKey());
    if (key == m_syncKey) return;
    lve::Image base;
    pipeline.computeCleanDepth(base);
    m_editor->refreshBase(base);
    m_syncKey = key;
}

bool DepthEditorController::restoreDepthModel(const QByteArray& blob) {
    if (blob.isEmpty() || !host.imageLoaded()) return false;
    host.prepareInputs();
    lve::Image clean;
    pipeline.computeCleanDepth(clean);
    ensureDepthEditor();
    const std::vector<unsigned char> bytes(blob.begin(), blob.end());
    // The editor announces the restored regions as applied; no render may start from inside the load.
    const bool wasSyncing = host.fillingFromRecord();
    host.setFillingFromRecord(true);
    const bool ok = m_editor->loadActions(clean, pipeline.sourceLuma(), bytes);
    // Puts the earlier value back instead of clearing it, so a load that had already set the flag
    // still finds it set.
    host.setFillingFromRecord(wasSyncing);
    host.modelChanged();
    return ok;
}

void DepthEditorController::writeDepthModelTo(lvproj::Project& p) const {
    if (!doc.depthModelFromEditor) return;
    // The document's regions are the applied model at the image's size (also after the work was carried
    // to another image, when the editor has forgotten its copy).
    const int w = doc.depthActions.empty() ? 0 : doc.depthActions.front().coverage.width;
    // The first region's coverage gives the size for the whole list; an empty list is written as 0
    // x 0.
    const int h = doc.depthActions.empty() ? 0 : doc.depthActions.front().coverage.height;
    const std::vector<uint8_t> bytes = lve::serializeActions(doc.depthActions, w, h);
    p.depthModel = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    p.depthModelDamaged = false;
    p.damagedDepthModel.clear();
}
