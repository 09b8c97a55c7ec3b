// The value box that sits in a slider's row, as a user finds it beside the
// slider (tests and the window benchmarks type into it), and where the
// slider's handle is drawn (they press the mouse on it).
#pragma once

#include <QLayout>
#include <QLineEdit>
#include <QPoint>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWidget>

namespace lvtest {

// The value box in the row (layout line) that holds the slider, searched
// through nested layouts.
inline QLineEdit* valueBoxIn(QLayout* layout, const QSlider* slider) {
    bool holds = false;
    for (int i = 0; i < layout->count() && !holds; ++i) holds = layout->itemAt(i)->widget() == slider;
    if (holds) {
        for (int i = 0; i < layout->count(); ++i)
            if (auto* edit = qobject_cast<QLineEdit*>(layout->itemAt(i)->widget())) return edit;
        return nullptr;
    }
    for (int i = 0; i < layout->count(); ++i)
        if (QLayout* nested = layout->itemAt(i)->layout())
            if (QLineEdit* edit = valueBoxIn(nested, slider)) return edit;
    return nullptr;
}

inline QLineEdit* valueBoxOf(const QSlider* slider) {
    QWidget* owner = slider->parentWidget();
    return owner && owner->layout() ? valueBoxIn(owner->layout(), slider) : nullptr;
}

// The style's description of the slider as it shows `value`.
inline QStyleOptionSlider sliderOptionAt(const QSlider* slider, int value) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = value;
    option.sliderValue = value;
    return option;
}

// The centre of the slider's handle where it shows `value`, in the slider's own coordinates.
inline QPoint sliderHandleAt(const QSlider* slider, int value) {
    const QStyleOptionSlider option = sliderOptionAt(slider, value);
    return slider->style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
        .center();
}

// The centre of the slider's handle where it is now.
inline QPoint sliderHandle(const QSlider* slider) {
    return sliderHandleAt(slider, slider->sliderPosition());
}

// The value a horizontal slider takes while its handle, pressed at `press` where it showed
// `pressedValue`, is dragged with the mouse at x: the handle keeps its offset from the mouse and
// its left edge is mapped onto the groove's span as the toolkit's slider maps it.
inline int sliderValueDraggedTo(const QSlider* slider, int pressedValue, QPoint press, int x) {
    const QStyleOptionSlider option = sliderOptionAt(slider, pressedValue);
    const QStyle* style = slider->style();
    const QRect groove = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    const QRect handle = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const int offset = press.x() - handle.x();
    const int span = groove.right() - handle.width() + 1 - groove.x();
    return QStyle::sliderValueFromPosition(slider->minimum(), slider->maximum(), x - offset - groove.x(),
                                           span, option.upsideDown);
}

// Where the mouse must be for a drag pressed at `press` (the handle showing `pressedValue`) to
// reach `target`: the nearest column in the drag's direction that gives it, else the first that
// passes it (a slider with more values than pixels skips some).
inline int sliderDragColumnFor(const QSlider* slider, int pressedValue, QPoint press, int target) {
    const int dir = target >= pressedValue ? 1 : -1;
    for (int x = press.x(); x >= -slider->width() && x <= 2 * slider->width(); x += dir) {
        const int v = sliderValueDraggedTo(slider, pressedValue, press, x);
        if (dir * (v - target) >= 0) return x;
    }
    return press.x();
}

} // namespace lvtest
