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

class Document;
class FlybyEditor;
class QWidget;
class RenderPipeline;
class ScriptEditor;

// What the editors need of the window around them.
struct FlybyEditorsHost {
    // Owner whose destruction deletes the editors.
    QObject* window = nullptr;
    std::function<bool()> imageLoaded;
    // True while a busy run, a render pass or a progress dialog is under way.
    std::function<bool()> jobRunning;
    std::function<void(const QString&)> busyStatus;
    // A new editor (flyby true: the flyby editor) for the Window menu; the menu's checks after a show.
    std::function<void(QWidget* editor, bool flyby)> windowCreated;
    std::function<void()> windowsShown;
    // The final depth map, built when it is not current; the structure's depth level.
    std::function<const lve::Image&()> cachedDepth;
    std::function<double()> structureDepthMarker;
    // The editors' requests, answered by the window's playback, export and recent-file commands.
    std::function<void(const QString& text, bool play)> applyScript;
    std::function<void(const QString& script, int fromPoint)> previewFromHere;
    std::function<void()> rescaleScript;
    std::function<void()> pause;
    std::function<void()> stop;
    std::function<void()> exportFlyby;
    std::function<void(int percent)> previewScale;
    std::function<void(const QString& path)> fileUsed;
    // The editor's loop and ongoing-wiggle boxes, and their values in force.
    std::function<void(bool on)> loopToggled;
    std::function<void(bool on)> ongoingWiggleToggled;
    std::function<bool()> continuousLoop;
    std::function<bool()> ongoingWiggle;
};

class FlybyEditorsController : public QObject {
    Q_OBJECT
public:
    FlybyEditorsController(QObject* owner, Document& doc, RenderPipeline& pipeline, FlybyEditorsHost host);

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
    FlybyEditorsHost host;
    QPointer<FlybyEditor> m_flyby;
    QPointer<ScriptEditor> m_script;
    FlybyOccupancyCache m_occupancy;
};
