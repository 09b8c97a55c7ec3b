// The star tools' side of the program: the "Detected Stars" table (its feed, locate and eraser
// handlers) and the "Star Distance Distribution" chart (its feed, object lookup and dragged lines).
// The controller owns both windows and what they were last given; it reads the Document and the
// RenderPipeline and reaches the main window only through StarToolsHost.
#pragma once

#include "documents/DocumentPrompts.h"

#include "lv_stars.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class Document;
class RenderPipeline;
class SddWindow;
class StarTableFeed;
class StarTableWindow;
class QWidget;

// What the star tools need of the window around them.
class StarToolsHost {
public:
    virtual ~StarToolsHost() = default;

    virtual bool imageLoaded() = 0;
    // Reads the panels and brings the pipeline's star inputs, or its final depth map, up to date.
    virtual void prepareInputs() = 0;
    virtual void buildDepth() = 0;
    // A change of the record: document changed, render scheduled.
    virtual void paramsChanged() = 0;
    // A tool window was made (table true: the star table, else the chart) or shown.
    virtual void windowCreated(QWidget* window, bool table) = 0;
    virtual void windowsShown() = 0;
    // Centres the preview on an image point and marks it.
    virtual void locate(double x, double y) = 0;
    // The text of the Shaping tab's "Object:" field.
    virtual QString objectFieldText() = 0;
    // The chart's dragged lines, set through the tab's controls.
    virtual void convergenceDragged(double depth) = 0;
    virtual void structureDragged(double depth) = 0;
    // Object distances (see MainWindow::resolveObjectDistance, distanceToDepth, fmtDistance).
    virtual bool resolveObjectDistance(const QString& name, double& distancePc, QString& matchedName) = 0;
    virtual double distanceToDepth(double parsecs) = 0;
    virtual QString formatDistance(double parsecs) = 0;
    // The window's questions (the table asks through them).
    virtual DocumentPrompts prompts() = 0;
};

class StarToolsController : public QObject {
    Q_OBJECT
public:
    // owner: the main window; both windows are parentless and go with it.
    StarToolsController(QObject* owner, Document& doc, RenderPipeline& pipeline,
                        std::unique_ptr<StarToolsHost> host);

    // Window > "Detected stars table...": creates the table once, adopts the document's erasures
    // (clearing the eraser's history), shows it and gives it the current stars.
    void openStarTableWindow();
    // Gives a shown table the current stars when they changed since the last time (or when forced).
    void refreshStarTableWindow(bool force);
    // The table's locate request: centres the preview on the image point.
    void onStarTableLocate(double x, double y);
    // The table's new erasure list: into the record, document changed, render scheduled.
    void onStarErasuresEdited(const std::vector<lve::StarErasure>& list);
    // Window > "Star Distance Distribution...": creates the chart once, brings the inputs and the
    // depth map up to date, shows it and feeds it.
    void openSddWindow();
    // Feeds a shown chart: star depths and distances, convergence, structure, fit, object, histogram.
    void updateSdd();
    // The chart's own object lookup (does not touch the "Object:" field).
    void onSddObjectLookup(const QString& text);
    // The structure depth level drawn on the chart, or -1 when there is none.
    double structureDepthMarker() const;
    // The dependants refreshed at the end of every render pass.
    void refreshAfterRenderPass(bool depthInUse);
    // Forgets the chart's own object (new document, loads, a hand-edited "Object:" field) and feeds
    // the chart again.
    void clearChartObject();
    // Sets the chart's object without a lookup.
    void setChartObject(const QString& name, double distancePc);

    // The windows, or null before their first opening.
    QPointer<::StarTableWindow> starTableWindow() const { return m_table; }
    QPointer<SddWindow> sddWindow() const { return m_chart; }
    // Keeps the key of the list the table last received (the table's "starTableKey").
    const std::shared_ptr<StarTableFeed>& starTableFeed() const { return m_feed; }
    double chartObjectDistancePc() const { return m_chartObjectDistancePc; }
    const QString& chartObjectName() const { return m_chartObjectName; }
    // updateSdd calls that reached a shown chart.
    int sddFeeds() const { return m_sddFeeds; }

private:
    Document& doc;
    RenderPipeline& pipeline;
    std::unique_ptr<StarToolsHost> hostFace;
    StarToolsHost& host;
    QPointer<::StarTableWindow> m_table;
    QPointer<SddWindow> m_chart;
    std::shared_ptr<StarTableFeed> m_feed;
    double m_chartObjectDistancePc = 0.0;
    QString m_chartObjectName;
    int m_sddFeeds = 0;
};
