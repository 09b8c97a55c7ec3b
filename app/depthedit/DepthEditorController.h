// The depth editor's wiring: opening it on the clean depth of the image, taking its applied regions as
// the document's depth model, its source underlay and "Reset from cues", keeping a shown editor's base
// up to date, and the depth model's place in saves, loads and autosaves. The controller owns the
// editor window and the key of the base it last gave it; it reads and writes the Document and the
// RenderPipeline and reaches the main window through DepthEditorHost.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class DepthEditorWindow;
class Document;
class RenderPipeline;
class QWidget;
namespace lvproj {
struct Project;
}

// What the depth editor's wiring needs of the window around it.
class DepthEditorHost {
public:
    virtual ~DepthEditorHost() = default;

    virtual bool imageLoaded() = 0;
    // Reads the panels and brings the pipeline's star inputs up to date.
    virtual void prepareInputs() = 0;
    // A change of the record: document changed, render scheduled.
    virtual void paramsChanged() = 0;
    // The document's depth model changed ("No depth model." / "Model active ...").
    virtual void modelChanged() = 0;
    virtual void status(const QString& text) = 0;
    // The editor window was made, or shown.
    virtual void windowCreated(QWidget* window) = 0;
    virtual void windowsShown() = 0;
    // While set, edits neither mark the document changed nor start a render.
    virtual bool fillingFromRecord() = 0;
    virtual void setFillingFromRecord(bool on) = 0;
};

class DepthEditorController : public QObject {
    Q_OBJECT
public:
    DepthEditorController(QObject* owner, Document& doc, RenderPipeline& pipeline,
                          std::unique_ptr<DepthEditorHost> host);
    ~DepthEditorController() override;

    // Creates and wires the depth editor once (project loading and recovery call it too).
    void ensureDepthEditor();
    // The Shaping tab's "Depth editor..." and the Window menu's entry.
    void openDepthEditor();
    // The user applied the editor's regions: they become the document's depth model.
    void onDepthModelApplied();
    // Gives a shown editor the clean depth again when its anchored key changed since the last base.
    void syncDepthEditorBase();
    // Restores a project's or autosave's depth-model blob into the editor; false when nothing decoded.
    bool restoreDepthModel(const QByteArray& blob);
    // Puts the depth model into a project record being saved: the applied regions once the editor's
    // regions are the document's model, else the loaded blob stays (byte for byte, also one that could
    // not be decoded).
    void writeDepthModelTo(lvproj::Project& p) const;

    // The editor, or null before its first opening.
    ::DepthEditorWindow* editor() const { return m_editor.get(); }
    // The anchored key of the base a shown editor holds; empty when it must be given a new one.
    const QString& syncKey() const { return m_syncKey; }
    void setSyncKey(const QString& key) { m_syncKey = key; }
    void forgetSyncKey() { m_syncKey.clear(); }

private:
    Document& doc;
    RenderPipeline& pipeline;
    std::unique_ptr<DepthEditorHost> hostFace;
    DepthEditorHost& host;
    // Parentless (a separate top-level window that closing only hides); deleted with the controller.
    std::unique_ptr<::DepthEditorWindow> m_editor;
    QString m_syncKey;
};
