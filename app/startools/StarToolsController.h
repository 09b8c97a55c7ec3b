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
struct StarToolsHost {
    std::function<bool()> imageLoaded;
    // Reads the panels and brings the pipeline's star inputs, or its final depth map, up to date.
    std::function<void()> prepareInputs;
    std::function<void()> buildDepth;
    // A change of the record: document changed, render scheduled.
    std::function<void()> paramsChanged;
    // A tool window was made (table true: the star table, else the chart) or shown.
    std::function<void(QWidget* window, bool table)> windowCreated;
    std::function<void()> windowsShown;
    // Centres the preview on an image point and marks it.
    std::function<void(double x, double y)> locate;
    // The text of the Shaping tab's "Object:" field.
    std::function<QString()> objectFieldText;
    // The chart's dragged lines, set through the tab's controls.
    std::function<void(double depth)> convergenceDragged;
    std::function<void(double depth)> structureDragged;
    // Object distances (see MainWindow::resolveObjectDistance, distanceToDepth, fmtDistance).
    std::function<bool(const QString& name, double& distancePc, QString& matchedName)> resolveObjectDistance;
    std::function<double(double parsecs)> distanceToDepth;
    std::function<QString(double parsecs)> formatDistance;
    // The window's questions (the table asks through them).
    std::function<DocumentPrompts()> prompts;
};

class StarToolsController : public QObject {
    Q_OBJECT
public:
    // owner: the main window; both windows are parentless and go with it.
    StarToolsController(QObject* owner, Document& doc, RenderPipeline& pipeline, StarToolsHost host);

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
    StarToolsHost host;
    QPointer<::StarTableWindow> m_table;
    QPointer<SddWindow> m_chart;
    std::shared_ptr<StarTableFeed> m_feed;
    double m_chartObjectDistancePc = 0.0;
    QString m_chartObjectName;
    int m_sddFeeds = 0;
};
