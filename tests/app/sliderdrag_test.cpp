// The window benchmarks drag a slider's handle by as many steps as the typed change they are set
// beside: where the mouse must go for a value (lvtest::sliderDragColumnFor) is worked out from the
// style's geometry, and a real drag with mouse events must land there, on sliders with more values
// than pixels and with fewer.
#include "slider_value_box.h"

#include "TempSettings.h"

#include <QMouseEvent>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace {

void moveHeld(QSlider& slider, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), slider.mapToGlobal(QPointF(at)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &move);
}

TEST(SliderDrag, TheColumnWorkedOutForAValueIsWhereTheDraggedHandleShowsIt) {
    const struct {
        const char* name;
        int min, max, start, width, step;
    } kSliders[] = {
        {"more values than pixels (a detection threshold)", 20, 150, 20, 90, 1},
        {"fewer values than pixels", 0, 100, 40, 400, 1},
        {"near its top, dragged down", 0, 100, 99, 300, -1},
        {"a few values", 0, 10, 3, 200, 1},
    };
    lvtest::ensureApp();
    for (const auto& c : kSliders) {
        SCOPED_TRACE(c.name);
        QSlider slider(Qt::Horizontal);
        slider.setRange(c.min, c.max);
        slider.setValue(c.start);
        slider.resize(c.width, 24);
        slider.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
        const QPoint press = lvtest::sliderHandleAt(&slider, c.start);
        QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, press);
        ASSERT_TRUE(slider.isSliderDown()) << "pressed on the handle";
        QPoint at = press;
        for (int i = 1; i <= 3; ++i) {
            const int target = c.start + c.step * i;
            at.setX(lvtest::sliderDragColumnFor(&slider, c.start, press, target));
            moveHeld(slider, at);
            EXPECT_EQ(slider.value(), lvtest::sliderValueDraggedTo(&slider, c.start, press, at.x()))
                << "the toolkit's value at that column";
            // Reached, and by no more than one pixel's worth where pixels are fewer than values.
            const int perPixel = (c.max - c.min) / c.width + 1;
            EXPECT_GE(c.step * (slider.value() - target), 0);
            EXPECT_LE(c.step * (slider.value() - target), perPixel);
        }
        QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_FALSE(slider.isSliderDown());
        if (c.width >= c.max - c.min) {
            EXPECT_EQ(slider.value(), c.start + 3 * c.step) << "three steps";
        }
    }
}

} // namespace
