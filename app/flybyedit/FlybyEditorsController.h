// The flyby editor and the script editor in the window: opening them (one shown at a time, the script
// handed from one to the other), their signals, and the depth occupancy the flyby editor's depth view
// draws. The controller owns both editors (top-level windows deleted with the window) and the
// occupancy cache; the script, the playback and the exports stay the window's, reached through
// FlybyEditorsHost.
#pragma once

#include "flybyedit/FlybyOccupancy.h"

#include "lv_engine.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class Document;
class FlybyEditor;
class QWidget;
class RenderPipeline;
class ScriptEditor;

// What the editors need of the window around them.
class FlybyEditorsHost {
public:
    virtual ~FlybyEditorsHost() = default;

    // Owner whose destruction deletes the editors.
    virtual QObject* window() const = 0;
    virtual bool imageLoaded() = 0;
    // True while a busy run, a render pass or a progress dialog is under way.
    virtual bool jobRunning() = 0;
    virtual void busyStatus(const QString&) = 0;
    // A new editor (flyby true: the flyby editor) for the Window menu; the menu's checks after a show.
    virtual void windowCreated(QWidget* editor, bool flyby) = 0;
    virtual void windowsShown() = 0;
    // The final depth map, built when it is not current; the structure's depth level.
    virtual const lve::Image& cachedDepth() = 0;
    virtual double structureDepthMarker() = 0;
    // The editors' requests, answered by the window's playback, export and recent-file commands.
    virtual void applyScript(const QString& text, bool play) = 0;
    virtual void previewFromHere(const QString& script, int fromPoint) = 0;
    virtual void rescaleScript() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void exportFlyby() = 0;
    virtual void previewScale(int percent) = 0;
    virtual void fileUsed(const QString& path) = 0;
    // The editor's loop and ongoing-wiggle boxes, and their values in force.
    virtual void loopToggled(bool on) = 0;
    virtual void ongoingWiggleToggled(bool on) = 0;
    virtual bool continuousLoop() = 0;
    virtual bool ongoingWiggle() = 0;
};

class FlybyEditorsController : public QObject {
    Q_OBJECT
public:
    FlybyEditorsController(QObject* owner, Document& doc, RenderPipeline& pipeline,
                           std::unique_ptr<FlybyEditorsHost> host);

    // The two editors, or null before their first opening.
    FlybyEditor* flybyEditor() const;
    ScriptEditor* scriptEditor() const;
    // Makes the flyby editor and connects it, once.
    void ensureFlybyEditor();
    // Opens the flyby editor on the script (taking over the shown script editor's text); without an
    // image the status bar says why.
    void openFlybyEditor();
    // Opens the script editor on the script (taking over the shown flyby editor's text).
    void openScriptEditor();
    // Sends the depth occupancy (star and depth histograms, structure level) to a shown flyby editor.
    void syncFlybyOccupancy();
    // The queued occupancy of an opening whose depth map was not current; waits for a running job.
    void runDeferredOccupancy();
    QString occupancyKey() const;
    FlybyOccupancyCache& occupancy() { return m_occupancy; }

private:
    Document& doc;
    RenderPipeline& pipeline;
    std::unique_ptr<FlybyEditorsHost> hostFace;
    FlybyEditorsHost& host;
    QPointer<FlybyEditor> m_flyby;
    QPointer<ScriptEditor> m_script;
    FlybyOccupancyCache m_occupancy;
};
