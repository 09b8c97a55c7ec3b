// The "Star Distance Distribution" window: where the detected stars and the
// depth map lie in depth, with the convergence, structure and object markers;
// the convergence and structure lines can be dragged (the value is signalled
// on release). With catalog distances and a depth-to-distance fit the window
// can chart the stars' real distances instead. The main window owns one,
// feeds it with setDepthHistogram and setData and reacts to its signals.
#pragma once

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPainter;
class QPushButton;

class SddWindow : public QWidget {
    Q_OBJECT
public:
    // One marker label: x in pixels, colour and text.
    struct MarkerLabel {
        int x = 0;
        QColor colour;
        QString text;
    };

    explicit SddWindow(QWidget* parent = nullptr);

    // Stores the markers and rebuilds both histograms. Negative or non-finite
    // depths and distances are skipped.
    void setData(const std::vector<float>& starDepths, double convergenceDepth, double structureDepth,
                 const std::vector<double>& starDistancesPc, bool fitOk, double fitSlope, double fitIntercept,
                 double objectDepth, const QString& objectName, double objectDistancePc);
    // Copies the depth map's histogram (values 0 .. 1); nothing when unchanged.
    void setDepthHistogram(const std::vector<float>& histogram);
    void setObjectNameHint(const QString& text);
    void setObjectLookupStatus(const QString& text, bool found);
    // Empties the object-name field and takes back what the last lookup said there (its tooltip and
    // border): for when the chart no longer shows that object.
    void clearObjectLookup();
    // Forgets the user's distance-axis choice; the caller sends new data next.
    void resetDistanceRangeOverride() { m_rangeOverride = 0.0; }

    bool distMode() const;
    QRect plotRect() const;
    int depthToX(double d) const;
    double xToDepth(int x) const;
    // -1 when the distance lies off the axis or is not finite.
    int distDepthToX(double d) const;
    double xToDistDepth(int x) const;
    QString fmtDist(double pc) const;

    // Read-outs for the main window and tests.
    const std::array<int, 64>& depthBins() const { return m_depthBins; }
    const std::array<int, 64>& distanceBins() const { return m_distBins; }
    int depthCount() const { return m_depthCount; }
    int binnedDistances() const { return m_binnedDistances; }
    int positiveDistances() const { return m_positiveDistances; }
    double axisMinimum() const { return m_axisMin; }
    double axisMaximum() const { return m_axisMax; }
    double rangeOverride() const { return m_rangeOverride; }
    double convergenceDepth() const { return m_convergence; }
    double structureDepth() const { return m_structure; }
    QCheckBox* realDistanceCheck() const { return m_realCheck; }
    QCheckBox* convergenceCheck() const { return m_convCheck; }
    QCheckBox* structureCheck() const { return m_structCheck; }
    QPushButton* unitButton() const { return m_unitButton; }
    QLineEdit* objectNameEdit() const { return m_objectEdit; }
    // Click targets of the off-chart labels from the last paint.
    const QList<QRect>& offChartRects() const { return m_offRects; }
    const QList<double>& offChartDistances() const { return m_offDists; }

signals:
    void convergenceChanged(double depth);
    void structureChanged(double depth);
    void updateRequested();
    void objectLookupRequested(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void paintDepthChart(QPainter& p, const QRect& plot);
    void paintDistanceChart(QPainter& p, const QRect& plot);
    void paintCountAxis(QPainter& p, const QRect& plot, int largest);
    void drawMarkerLabels(QPainter& p, const QRect& plot, const std::vector<MarkerLabel>& labels);
    void drawOffChartLabels(QPainter& p, const QRect& plot, const std::vector<MarkerLabel>& labels,
                            const std::vector<double>& distances);
    // Fitted distance of a relative depth (pc); may be non-finite.
    double fittedDistance(double depth) const;
    // x of a marker on the current chart, or -1.
    int markerX(double depth) const;
    // 1 convergence, 2 structure, 0 none: the line near x (convergence wins).
    int lineNear(int x) const;
    // Index of the off-chart label under pos, or -1.
    int offChartLabelAt(const QPoint& pos) const;
    double depthAtX(int x) const;

    QWidget* m_chartArea = nullptr;
    std::array<int, 64> m_depthBins{};
    std::vector<float> m_depthHistogram;
    int m_largestDepthBin = 0;
    int m_depthCount = 0;
    double m_convergence = -1.0;
    double m_structure = -1.0;
    QCheckBox* m_convCheck = nullptr;
    QCheckBox* m_structCheck = nullptr;
    QPushButton* m_unitButton = nullptr;
    bool m_lightYears = false;
    std::array<int, 64> m_distBins{};
    int m_largestDistBin = 0;
    int m_binnedDistances = 0;
    int m_positiveDistances = 0;
    double m_axisMin = 0.0;
    double m_axisMax = 0.0;
    double m_rangeOverride = 0.0;
    QList<QRect> m_offRects;
    QList<double> m_offDists;
    QCheckBox* m_realCheck = nullptr;
    bool m_fitOk = false;
    double m_slope = 0.0;
    double m_intercept = 0.0;
    double m_objectDepth = -1.0;
    double m_objectDistance = -1.0;
    QString m_objectName;
    QLineEdit* m_objectEdit = nullptr;
    QString m_objectEditTip; // the field's own tooltip, which a lookup's answer replaces
    QPushButton* m_showObject = nullptr;
    int m_drag = 0;
};
