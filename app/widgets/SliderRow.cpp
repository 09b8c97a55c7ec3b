#include "widgets/SliderRow.h"

#include "AppSettings.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {

const char kPendingEdit[] = "lvPendingEdit";

// Rows run on the user-interface thread only; nested commits (a callback committing another row) count.
int g_committing = 0;

struct CommitScope {
    CommitScope() { ++g_committing; }
    ~CommitScope() { --g_committing; }
    CommitScope(const CommitScope&) = delete;
    CommitScope& operator=(const CommitScope&) = delete;
};
const char kPendingFrom[] = "lvPendingFrom";

void setPending(QSlider* slider, bool pending) {
    slider->setProperty(kPendingEdit, pending);
}

bool isPending(const QSlider* slider) {
    return slider->property(kPendingEdit).toBool();
}

// Hands a typed value on as a drag or a key step would: everything connected to the slider's
// valueChanged (the row's own change callback, the record binding, other rows' displays) hears it
// once. While typing, the slider moved with its signals blocked so that half-typed numbers reach no
// one; here it goes back quietly to where it stood before the typing and then to the typed position
// with its signals on. When the typed value is where the slider stood, there is nothing to hear and
// only the change callback runs. The slider may be gone after this returns (a callback may rebuild
// the panel).
void commitTyped(QSlider* slider, const std::function<void()>& callback) {
    const int target = slider->value();
    const QVariant from = slider->property(kPendingFrom);
    setPending(slider, false);
    if (from.isValid() && !slider->signalsBlocked()) {
        {
            const QSignalBlocker quiet(slider);
            slider->setValue(from.toInt());
        }
        if (slider->value() != target) {
            slider->setValue(target); // its valueChanged runs the callback (the row's first connection)
            return;
        }
    }
    callback();
}

// The row's text for slider value v.
QString rowText(int v, double scale, int decimals, bool percent) {
    const double x = v * scale;
    return percent ? fmtFracStr(x, decimals) : QString::number(x, 'f', decimals);
}

// The slider position for typed text, or -1 with ok false when the text holds no number. "%" signs are
// dropped wherever they stand; the decimal point is "." whatever the locale.
int typedTarget(QString text, const QSlider* slider, double scale, bool percent, bool* ok) {
    text.remove(QLatin1Char('%'));
    bool parsed = false;
    double number = text.toDouble(&parsed);
    *ok = false;
    if (!parsed || std::isnan(number)) return -1;
    if (percent && appcfg::showValuesAsPercent()) number /= 100.0;
    double target = number / scale;
    if (std::isnan(target)) return -1; // 0 / 0 with a zero scale
    // Clamp before converting: a huge or infinite value must land on the range end, not overflow.
    target = std::clamp(target, double(slider->minimum()), double(slider->maximum()));
    *ok = true;
    return static_cast<int>(std::round(target));
}

bool enableRowIn(QLayout* layout, const QSlider* slider, bool enabled) {
    bool holds = false;
    for (int i = 0; i < layout->count() && !holds; ++i) holds = layout->itemAt(i)->widget() == slider;
    if (holds) {
        for (int i = 0; i < layout->count(); ++i)
            if (QWidget* w = layout->itemAt(i)->widget()) w->setEnabled(enabled);
        return true;
    }
    for (int i = 0; i < layout->count(); ++i)
        if (QLayout* nested = layout->itemAt(i)->layout())
            if (enableRowIn(nested, slider, enabled)) return true;
    return false;
}

} // namespace

SliderEditLink::SliderEditLink(QSlider* slider, QLineEdit* edit) : QObject(slider), m_edit(edit) {
    slider->installEventFilter(this);
}

bool SliderEditLink::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::EnabledChange && m_edit)
        if (auto* slider = qobject_cast<QSlider*>(watched)) m_edit->setEnabled(slider->isEnabled());
    return false;
}

RowCommitHook::RowCommitHook(QSlider* slider, std::function<void()> action)
    : QObject(slider), m_action(std::move(action)) {}

RowCommitHook::~RowCommitHook() = default;

QSlider* rowShell(QVBoxLayout* layout, const QString& labelText, int min, int max, int value, QWidget* parent,
                  QLineEdit** outEdit, int editChars, const QString& tooltip, QHBoxLayout** outRow,
                  QWidget* labelWidget) {
    auto* row = new QHBoxLayout;
    QWidget* label = labelWidget;
    if (!label) {
        label = new QLabel(labelText + QLatin1Char(':'), parent);
        label->setProperty("alignRow", true);
    }
    auto* edit = new QLineEdit(parent);
    edit->setAlignment(Qt::AlignRight);
    edit->setProperty("sliderEdit", true);
    edit->setFixedWidth(
        edit->fontMetrics().horizontalAdvance(QString(std::max(0, editChars), QLatin1Char('0'))) + 16);
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(min, max);
    slider->setValue(value);

    row->addWidget(label, 0);
    row->addWidget(edit, 0);
    row->addWidget(slider, 1);
    layout->addLayout(row);
    if (outRow) *outRow = row;
    if (outEdit) *outEdit = edit;
    if (!tooltip.isEmpty()) {
        label->setToolTip(tooltip);
        edit->setToolTip(tooltip);
        slider->setToolTip(tooltip);
    }
    new SliderEditLink(slider, edit);
    return slider;
}

QSlider* addFloatRow(QVBoxLayout* layout, const QString& labelText, int min, int max, int value, double scale,
                     int decimals, QWidget* parent, const std::function<void()>& onChange, bool percent,
                     std::vector<std::function<void()>>* refreshers, const QString& tooltip,
                     QWidget* labelWidget, QLineEdit** outEdit) {
    QLineEdit* edit = nullptr;
    QSlider* slider =
        rowShell(layout, labelText, min, max, value, parent, &edit, 4, tooltip, nullptr, labelWidget);
    if (outEdit) *outEdit = edit;
    edit->setText(rowText(slider->value(), scale, decimals, percent));

    const std::function<void()> callback = onChange ? onChange : [] {};
    // The widgets belong to parent, but either may be deleted on its own; refreshers may outlive both.
    const QPointer<QSlider> s(slider);
    const QPointer<QLineEdit> e(edit);
    // Committed from outside (a click elsewhere): the value box keeps the text as the user typed it.
    new RowCommitHook(slider, [s, e, callback] {
        if (!s) return;
        const CommitScope committing;
        const QString typed = e ? e->text() : QString();
        commitTyped(s, callback);
        if (e) e->setText(typed);
    });

    if (percent && refreshers)
        refreshers->push_back([s, e, scale, decimals] {
            if (s && e) e->setText(fmtFracStr(s->value() * scale, decimals));
        });

    QObject::connect(slider, &QSlider::valueChanged, parent,
                     [s, e, scale, decimals, percent, callback](int v) {
                         if (e) e->setText(rowText(v, scale, decimals, percent));
                         if (!s || s->isSliderDown()) return; // a drag commits once, at release
                         setPending(s, false);
                         callback();
                     });
    QObject::connect(slider, &QSlider::sliderReleased, parent, [s, callback] {
        if (!s) return;
        const CommitScope committing;
        setPending(s, false);
        callback();
    });
    QObject::connect(edit, &QLineEdit::textEdited, parent, [s, scale, percent](const QString& text) {
        if (!s) return;
        bool ok = false;
        const int target = typedTarget(text, s, scale, percent, &ok);
        if (!ok) return;
        if (!isPending(s)) s->setProperty(kPendingFrom, s->value());
        const bool wasBlocked = s->blockSignals(true);
        s->setValue(target);
        s->blockSignals(wasBlocked);
        setPending(s, true);
    });
    QObject::connect(edit, &QLineEdit::editingFinished, parent, [s, e, scale, decimals, percent, callback] {
        if (!s) return;
        const CommitScope committing;
        if (isPending(s)) {
            commitTyped(s, callback);
        } else {
            setPending(s, false);
            callback();
        }
        if (s && e) e->setText(rowText(s->value(), scale, decimals, percent));
    });
    return slider;
}

bool sliderRowCommitting() {
    return g_committing > 0;
}

QString fmtFracStr(double x, int decimals) {
    if (appcfg::showValuesAsPercent()) return QString::number(x * 100.0, 'f', 0) + QLatin1Char('%');
    return QString::number(x, 'f', decimals);
}

void alignSliderLabels(QWidget* root) {
    if (!root) return;
    QList<QLabel*> labels;
    int widest = 0;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->property("alignRow").toBool()) continue;
        labels.append(label);
        widest = std::max(widest, label->sizeHint().width());
    }
    for (QLabel* label : labels) label->setMinimumWidth(widest);
}

bool commitPendingRowEdits(QWidget* root) {
    if (!root) return false;
    // Guarded: a change callback may rebuild part of the panel and delete sliders still in the list.
    QList<QPointer<QSlider>> sliders;
    for (QSlider* slider : root->findChildren<QSlider*>()) sliders.append(slider);
    bool any = false;
    for (const QPointer<QSlider>& slider : sliders) {
        if (!slider || !slider->property(kPendingEdit).toBool()) continue;
        any = true;
        setPending(slider, false);
        for (QObject* child : slider->children()) {
            if (auto* hook = dynamic_cast<RowCommitHook*>(child)) {
                hook->run();
                break;
            }
        }
    }
    return any;
}

void setSliderRowEnabled(QSlider* slider, bool enabled) {
    if (!slider) return;
    slider->setEnabled(enabled); // the value box follows through its SliderEditLink
    if (QWidget* owner = slider->parentWidget())
        if (QLayout* layout = owner->layout()) enableRowIn(layout, slider, enabled);
}
