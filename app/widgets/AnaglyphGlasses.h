// A small picture of red/cyan glasses whose lenses show what each eye's image becomes in the anaglyph:
// the lens colours come from the renderer's own combiner run on single pixels, so they always match
// the current mode and channel gains.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QWidget>

class AnaglyphGlasses : public QWidget {
public:
    explicit AnaglyphGlasses(QWidget* parent = nullptr);
    ~AnaglyphGlasses() override;

    QSize sizeHint() const override;

    // Stores the mode and gains and repaints; nothing when all four equal the stored ones.
    void setState(int mode, double gainR, double gainG, double gainB);
    int mode() const { return m_mode; }
    // Colour of band k (0 top .. 3 bottom) of the left (true) or right lens.
    QColor bandColour(bool left, int band) const;
    // Repaints requested by setState so far (tests read it).
    int stateRepaints() const { return m_stateRepaints; }

    // Shapes in the 320 x 158 design space, scaled by (sx, sy); left = false mirrors about x = 160.
    static QPainterPath templePath(bool left, QPointF scale);
    static QPainterPath lensPath(bool left, QPointF scale);
    static QPainterPath rimPath(bool left, QPointF scale);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_mode = 0;
    double m_gainR = 1.0;
    double m_gainG = 1.0;
    double m_gainB = 1.0;
    int m_stateRepaints = 0;
};
