// The depth cross-section along a ruler line: a summary of length and depth range, and a plot of the
// profile from the start point (left) to the end point (right).
#pragma once

#include <QDialog>

#include <vector>

class QLabel;

class DepthRulerDialog : public QDialog {
    Q_OBJECT
public:
    class PlotWidget : public QWidget {
    public:
        PlotWidget(const std::vector<float>* samples, QWidget* parent);

    protected:
        void paintEvent(QPaintEvent* event) override;

    private:
        const std::vector<float>* m_samples;
    };

    DepthRulerDialog(const std::vector<float>& samples, double length, QWidget* parent);
    ~DepthRulerDialog() override;

    QString summary() const;
    // The plot's y of depth v (clamped to 0..1) in a plot widget of the given height.
    static int valueToY(double v, int height);

private:
    std::vector<float> m_samples;
    double m_length = 0;
    PlotWidget* m_plot = nullptr;
    QLabel* m_summary = nullptr;
};
