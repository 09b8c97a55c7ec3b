// The star distance chart: binning with non-finite values skipped, the percentile distance axis and
// its override, the Real distance box, distance texts, the axis mappings, dragging a line (one signal,
// on release), and what the painted chart shows.
#include "startools/SddWindow.h"

#include "TempSettings.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Feeds a shown SddWindow with small data sets and checks it in two ways: through its accessors,
// and by counting coloured pixels in a grab of the painted chart. Data enters through setData, and
// mouse events go to the chart widget itself. Pixel positions come from plotRect and depthToX, so
// the tests need no fixed plot coordinates. The colours in the painting test are matched with a
// tolerance, because antialiasing blends them.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each test gets its own window at a fixed size, already shown and laid out.
class SddWindowTest : public ::testing::Test {
protected:
    SddWindowTest() {
        chart.resize(720, 380);
        chart.show(); // lays out the chart area
        QCoreApplication::processEvents();
    }
    // Sends depths without distances, fit or looked-up object, which leaves the chart in depth
    // view. A depth of -1 means that marker is absent.
    void depthsOnly(const std::vector<float>& depths, double conv = -1, double structure = -1) {
        chart.setData(depths, conv, structure, {}, false, 0, 0, -1, QString(), -1);
    }
    // Pixels of the picture close to colour c, inside box.
    static int count(const QImage& img, const QRect& box, const QColor& c, int tol = 10) {
        // The box is cut to the picture first, so a rectangle that reaches past an edge is counted
        // only where pixels exist. Each channel must lie within tol of c.
        int n = 0;
        for (int y = std::max(0, box.top()); y <= std::min(img.height() - 1, box.bottom()); ++y)
            for (int x = std::max(0, box.left()); x <= std::min(img.width() - 1, box.right()); ++x) {
                const QColor p = img.pixelColor(x, y);
                if (std::abs(p.red() - c.red()) <= tol && std::abs(p.green() - c.green()) <= tol &&
                    std::abs(p.blue() - c.blue()) <= tol)
                    ++n;
            }
        return n;
    }
    QImage shot() { return chart.grab().toImage(); }
    // Pixels on the plot's bottom line (both rows an antialiased line touches) that show neither background.
    int onBaseline(const QImage& img) {
        const QRect plot = chart.plotRect();
        const QRect line(plot.left() + 1, plot.top() + plot.height() - 1, plot.width() - 2, 2);
        // The tolerance is tighter than the default because the two backgrounds are close
        // together, only 6 apart in red and green.
        const int plain = count(img, line, QColor(34, 34, 58), 6) + count(img, line, QColor(28, 28, 46), 6);
        return line.width() * line.height() - plain;
    }

    // Members are constructed in the order they are declared, and a widget cannot be built without
    // a QApplication, so this must stay above chart.
    QApplication* app = lvtest::ensureApp(); // before the window
    SddWindow chart;
};

TEST_F(SddWindowTest, DepthBins) {
    struct Case {
        const char* name;
        float depth;
        int bin; // -1: skipped
    };
    const Case kCases[] = {{"0 to bin 0", 0.0f, 0},    {"0.5 to bin 32", 0.5f, 32},
                           {"1 to bin 63", 1.0f, 63},  {"1.7 to bin 63", 1.7f, 63},
                           {"-1 skipped", -1.0f, -1},  {"NaN skipped", kNaNf, -1},
                           {"0.01 to bin 1", 0.01f, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        depthsOnly({c.depth});
        EXPECT_EQ(chart.depthCount(), c.bin < 0 ? 0 : 1);
        if (c.bin >= 0) {
            EXPECT_EQ(chart.depthBins()[size_t(c.bin)], 1);
        }
    }
}

TEST_F(SddWindowTest, DistanceAxis) {
    // The valid values are 10, 20 and so on up to 210; the three appended after them must affect
    // neither the axis nor the counts.
    std::vector<double> d;
    for (int i = 1; i <= 21; ++i) d.push_back(i * 10.0);
    d.push_back(-5.0);
    d.push_back(kNaN);
    d.push_back(std::numeric_limits<double>::infinity());
    auto feed = [&](const std::vector<double>& distances) {
        chart.setData({0.5f}, -1, -1, distances, true, 1.0, 1.0, -1, QString(), -1);
    };
    feed(d);
    EXPECT_DOUBLE_EQ(chart.axisMaximum(), 200.0); // the 20th smallest
    // The axis ends at 200, so 210 is positive but not binned: 21 positive distances, 20 in bins.
    EXPECT_EQ(chart.binnedDistances(), 20);
    EXPECT_EQ(chart.positiveDistances(), 21);
    EXPECT_TRUE(chart.realDistanceCheck()->isEnabled());
    EXPECT_TRUE(chart.unitButton()->isEnabled());

    // A click on an off-chart label at 5000 pc: the override puts it at 90 % of the axis.
    chart.realDistanceCheck()->setChecked(true);
    // At 5000 pc the object lies far beyond the 200 pc axis, so it gets an off-chart label.
    chart.setData({0.5f}, -1, -1, d, true, 1.0, 1.0, -1, QStringLiteral("M 31"), 5000.0);
    // Grabbing the window forces a paint, so the label's rectangle is current before the test
    // reads and clicks it.
    shot();
    ASSERT_EQ(chart.offChartRects().size(), 1);
    QSignalSpy update(&chart, &SddWindow::updateRequested);
    QTest::mouseClick(&chart, Qt::LeftButton, Qt::NoModifier, chart.offChartRects().at(0).center());
    EXPECT_EQ(update.size(), 1);
    // 5000 / 0.9 = 5555.56, which the tolerance of 0.05 around 5555.6 admits.
    EXPECT_NEAR(chart.rangeOverride(), 5555.6, 0.05);
    // The override outlasts new data, and with the longer axis 210 is binned too, making 21.
    feed(d);
    EXPECT_NEAR(chart.axisMaximum(), 5555.6, 0.05);
    EXPECT_EQ(chart.binnedDistances(), 21);
    chart.resetDistanceRangeOverride();
    // After the reset, feeding the same data again brings the computed maximum of 200 back.
    feed(d);
    EXPECT_DOUBLE_EQ(chart.axisMaximum(), 200.0);

    // One distance: the Real distance box is unchecked and disabled.
    EXPECT_TRUE(chart.distMode());
    // The box was still checked from the steps above, so this shows that data without enough
    // distances also takes the chart out of distance view.
    chart.setData({0.5f}, -1, -1, {42.0}, false, 0, 0, -1, QString(), -1);
    EXPECT_FALSE(chart.realDistanceCheck()->isChecked());
    EXPECT_FALSE(chart.realDistanceCheck()->isEnabled());
    EXPECT_FALSE(chart.unitButton()->isEnabled());
    EXPECT_FALSE(chart.distMode());
}

TEST_F(SddWindowTest, DistanceTexts) {
    struct Case {
        double pc;
        bool lightYears;
        const char* text;
    };
    // Values below 10 get one decimal and larger ones none, chosen before rounding: 9.96 becomes
    // "10.0 pc", not "10 pc". From 1000 up the unit changes to kilo. With about 3.26 light years
    // to a parsec, 1500 pc is about 4892 light years, shown as 4.9 kly.
    const Case kCases[] = {{9.96, false, "10.0 pc"}, {7.5, false, "7.5 pc"},  {250, false, "250 pc"},
                           {2500, false, "2.5 kpc"}, {1500, true, "4.9 kly"}, {4599.0, true, "15 kly"}};
    // click() does nothing on a disabled button, so a fit is passed along here although the
    // distance list is empty.
    chart.setData({0.5f}, -1, -1, {}, true, 1, 1, -1, QString(), -1);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // The button names the conversion it offers, so "Convert to parsecs" means that light
        // years are showing now.
        const bool ly = chart.unitButton()->text() == QLatin1String("Convert to parsecs");
        if (ly != c.lightYears) chart.unitButton()->click();
        EXPECT_EQ(chart.fmtDist(c.pc), QLatin1String(c.text));
    }
}

TEST_F(SddWindowTest, MappingsAndDragging) {
    depthsOnly({0.5f}, 0.5, 0.5);
    const QRect plot = chart.plotRect();
    // The axis runs from depth 1 at the left edge to depth 0 at the right, and positions outside
    // the plot are held at the nearer end.
    EXPECT_DOUBLE_EQ(chart.xToDepth(plot.left()), 1.0);
    EXPECT_DOUBLE_EQ(chart.xToDepth(plot.left() + plot.width() + 30), 0.0);
    EXPECT_EQ(chart.depthToX(1.0), plot.left());

    // Lines 6 px apart: the press grabs convergence; no signal until the release.
    const int cx = chart.depthToX(0.5);
    const double structureDepth = chart.xToDepth(cx + 6);
    depthsOnly({0.5f}, 0.5, structureDepth);
    QSignalSpy conv(&chart, &SddWindow::convergenceChanged);
    QSignalSpy structure(&chart, &SddWindow::structureChanged);
    const int y = plot.center().y();
    // The press is 3 px from both lines, so this settles the tie in favour of convergence.
    QTest::mousePress(&chart, Qt::LeftButton, Qt::NoModifier, QPoint(cx + 3, y));
    QTest::mouseMove(&chart, QPoint(plot.left() + 10, y));
    // The pointer leaves the plot on the left during the drag; the depth has to stop at 1.
    QTest::mouseMove(&chart, QPoint(plot.left() - 20, y));
    EXPECT_EQ(conv.size(), 0);
    QTest::mouseRelease(&chart, Qt::LeftButton, Qt::NoModifier, QPoint(plot.left() - 20, y));
    ASSERT_EQ(conv.size(), 1);
    EXPECT_DOUBLE_EQ(conv.at(0).at(0).toDouble(), 1.0);
    EXPECT_EQ(structure.size(), 0);

    // Past the right edge: depth 0, on the structure line this time.
    depthsOnly({0.5f}, -1, 0.5);
    // With convergence at -1 only the structure line can be grabbed at this x.
    QTest::mousePress(&chart, Qt::LeftButton, Qt::NoModifier, QPoint(cx, y));
    // There is no move between press and release, so the release position itself must set the
    // final depth.
    QTest::mouseRelease(&chart, Qt::LeftButton, Qt::NoModifier, QPoint(plot.right() + 40, y));
    ASSERT_EQ(structure.size(), 1);
    EXPECT_DOUBLE_EQ(structure.at(0).at(0).toDouble(), 0.0);
}

TEST_F(SddWindowTest, NonFiniteFitDrawsNoMarker) {
    // 10^(400 x 1 + 10) overflows: no line and no label, nothing to click.
    std::vector<double> d = {10, 20, 30, 40};
    // Four distances allow the distance view, so it is the overflow, 10^410 against a double's
    // limit of about 1.8 x 10^308, that keeps the marker away. The -1 from distDepthToX stands for
    // no position.
    chart.setData({0.5f, 0.7f}, 1.0, -1, d, true, 400.0, 10.0, -1, QString(), -1);
    chart.realDistanceCheck()->setChecked(true);
    shot();
    EXPECT_TRUE(chart.offChartRects().isEmpty());
    EXPECT_EQ(chart.distDepthToX(1.0), -1);
}

TEST_F(SddWindowTest, PaintedCharts) {
    const QColor white(255, 255, 255), gold(224, 176, 32), cyan(64, 224, 224);
    {
        SCOPED_TRACE("no stars: only the message");
        depthsOnly({}, 0.5, 0.5);
        const QImage img = shot();
        // Only background on the plot's bottom line means that no grid was drawn, and no white
        // means no markers, although both marker depths were given.
        EXPECT_EQ(onBaseline(img), 0);
        EXPECT_GT(count(img, chart.plotRect(), QColor(170, 170, 192), 20), 0);
        EXPECT_EQ(count(img, chart.plotRect(), white, 2), 0);
    }
    {
        SCOPED_TRACE("stars: the grid is drawn");
        depthsOnly({0.5f});
        // The strip is two pixels high, so more than one plot width of other pixels takes a line
        // along nearly the whole bottom edge.
        EXPECT_GT(onBaseline(shot()), chart.plotRect().width());
    }
    {
        SCOPED_TRACE("one-value histogram: no curve; two values: a curve");
        depthsOnly({0.5f});
        chart.setDepthHistogram({0.7f});
        EXPECT_EQ(count(shot(), chart.plotRect(), cyan, 30), 0);
        chart.setDepthHistogram({0.7f, 0.9f});
        EXPECT_GT(count(shot(), chart.plotRect(), cyan, 30), 0);
        // The chart is shared by the blocks that follow, so the curve is removed again.
        chart.setDepthHistogram({});
    }
    const QRect plot = chart.plotRect();
    const int T = plot.top();
    {
        SCOPED_TRACE("two markers at one x: the second label goes one row down");
        depthsOnly({0.2f}, 0.5, 0.5);
        const QImage img = shot();
        const int x = chart.depthToX(0.5);
        // A strip at the height of the second label row, left of the marker line; the next line
        // extends it to the right as well, since a label may sit on either side.
        const QRect row1(x - 60, T + 15, 50, 14);
        const QRect beside = row1.united(row1.translated(70, 0));
        const int stacked = count(img, beside, white, 40);
        chart.structureCheck()->setChecked(false);
        // Alone, the convergence label sits in the first row (only its descenders may reach the second).
        const int alone = count(shot(), beside, white, 40);
        // Hiding the structure marker empties the second row except for stray pixels, so the count
        // with both must be clearly more than twice as high.
        EXPECT_GT(stacked, 2 * alone + 20);
        chart.structureCheck()->setChecked(true);
    }
    {
        SCOPED_TRACE("a label at the right edge shifts in");
        // Depth 0 is the right edge, where a label drawn to the right of its line would be cut
        // off. The text is therefore looked for on the left side.
        depthsOnly({0.2f}, 0.0, -1);
        const QImage img = shot();
        const int x = chart.depthToX(0.0);
        EXPECT_GT(count(img, QRect(x - 90, T + 1, 85, 14), white, 40), 0);
    }
    {
        SCOPED_TRACE("unchecked Convergence removes line and label");
        depthsOnly({0.2f}, 0.5, -1);
        EXPECT_GT(count(shot(), plot, white, 40), 0);
        chart.convergenceCheck()->setChecked(false);
        EXPECT_EQ(count(shot(), plot, white, 40), 0);
        // Unchecking hides the marker but keeps its depth, so checking the box again can bring it
        // back.
        EXPECT_DOUBLE_EQ(chart.convergenceDepth(), 0.5);
        chart.convergenceCheck()->setChecked(true);
    }
    {
        SCOPED_TRACE("distance view without fit: only the object");
        // Without a fit a depth cannot be turned into a distance, so neither marker has a place on
        // this axis. The object brings its own distance of 15 pc, which fits on the axis and needs
        // no off-chart label.
        chart.setData({0.2f, 0.4f}, 0.5, 0.5, {10, 20, 30, 40}, false, 0, 0, -1, QStringLiteral("NGC 1"),
                      15.0);
        chart.realDistanceCheck()->setChecked(true);
        ASSERT_TRUE(chart.distMode());
        const QImage img = shot();
        EXPECT_EQ(count(img, chart.plotRect(), white, 40), 0);
        EXPECT_GT(count(img, chart.plotRect(), gold, 30), 0);
        EXPECT_TRUE(chart.offChartRects().isEmpty());
    }
}

} // namespace
