// Slider rows: the standard control for one numeric parameter, a label, a small editable value box and
// a horizontal slider on one line. The slider holds an integer; the row shows and edits
// slider value x scale. Everything lives in the row's widgets, in dynamic properties and in two small
// companion objects parented to the slider, so the functions here keep no state of their own.
//
// Dynamic properties:
//   "alignRow"     (label)     labels made here, which alignSliderLabels() lines up
//   "sliderEdit"   (value box) the theme's style sheet draws value boxes by it
//   "lvPendingEdit" (slider)   a typed value has moved the slider but the change callback has not run
//   "lvPendingFrom" (slider)   where the slider stood before that typing; a commit moves it from there
//                              to the typed value with its signals on, so every listener of
//                              valueChanged (the record binding too) hears a typed value as a dragged one
//
// Typical use by a panel builder:
//   std::vector<std::function<void()>> refreshers;
//   QSlider* s = addFloatRow(layout, tr("Strength"), 0, 100, 50, 0.01, 2, panel,
//                            [this] { onParamsChanged(); }, true, &refreshers);
//   alignSliderLabels(panel);
// and, before acting on values (a toolbar press, a render), commitPendingRowEdits(window).
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QHBoxLayout;
class QSlider;
class QVBoxLayout;
class QWidget;

// Gives the row's value box the slider's enabled state whenever the slider's changes. Child of the
// slider; never consumes an event.
class SliderEditLink : public QObject {
public:
    SliderEditLink(QSlider* slider, QLineEdit* edit);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QLineEdit> m_edit; // a sibling, which may be deleted before the slider
};

// Holds a float row's commit action (clear "lvPendingEdit", run the change callback), found among the
// slider's children by commitPendingRowEdits(). Child of the slider.
class RowCommitHook : public QObject {
public:
    RowCommitHook(QSlider* slider, std::function<void()> action);
    ~RowCommitHook() override;
    void run() const {
        if (m_action) m_action();
    }

private:
    std::function<void()> m_action;
};

// Builds label, value box and slider (range [min, max], starting at value) in a new row appended to
// layout. editChars sets the value box width (that many "0" digits plus 16 px). labelWidget, when given,
// is used as the label as it is (no ":" added, no "alignRow"). The tooltip, when non-empty, goes on all
// three widgets. Stores the value box in *outEdit and the row in *outRow when those are non-null.
// Connects nothing but the value box's enabled state to the slider's.
QSlider* rowShell(QVBoxLayout* layout, const QString& labelText, int min, int max, int value, QWidget* parent,
                  QLineEdit** outEdit = nullptr, int editChars = 4, const QString& tooltip = QString(),
                  QHBoxLayout** outRow = nullptr, QWidget* labelWidget = nullptr);

// A row for a fractional value: rowShell plus the typing, dragging and committing behaviour. onChange
// runs once per committed change (key or wheel step, release after a drag, editing finished, or
// commitPendingRowEdits). A percent row shows fmtFracStr(); its refresher (appended to *refreshers when
// given) rewrites the text after the percent setting changed. All connections end with parent.
QSlider* addFloatRow(QVBoxLayout* layout, const QString& labelText, int min, int max, int value, double scale,
                     int decimals, QWidget* parent, const std::function<void()>& onChange,
                     bool percent = false, std::vector<std::function<void()>>* refreshers = nullptr,
                     const QString& tooltip = QString(), QWidget* labelWidget = nullptr,
                     QLineEdit** outEdit = nullptr);

// Text of a fraction x: "25%" for 0.25 while the setting "ui/showPercent" is on (decimals ignored),
// else x with that many decimals ("0.25").
QString fmtFracStr(double x, int decimals);

// Gives every row label below root made by rowShell the width of the widest, so value boxes and sliders
// start at one horizontal position.
void alignSliderLabels(QWidget* root);

// Hands every typed but not yet committed value below root to its row's change callback, once each.
// The value boxes keep the typed text. True when at least one was pending.
bool commitPendingRowEdits(QWidget* root);

// True while a row hands on a finished change: a released drag, a Return in the value box, a typed
// value committed from outside. No further change of that gesture follows, so whoever gathers bursts of
// changes (key steps, wheel turns) before acting may act on this one at once.
bool sliderRowCommitting();

// Enables or disables the slider and every widget of its row (label, value box, others placed there).
void setSliderRowEnabled(QSlider* slider, bool enabled);
