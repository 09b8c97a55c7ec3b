// A number typed into a value box acts exactly as the same value reached by dragging: for every row of
// the binding table that has a value box, typing the number the box shows for a dragged position and
// finishing the edit (Return, Tab, or a click on another box) leaves the same record, the same changed
// mark and the same number of renders as the drag. The same holds for the export dialog's spin boxes
// and for the flyby editor's rows.
#include "window/MainWindow.h"
#include "window/RenderScheduler.h"

#include "AppSettings.h"
#include "ProjectParams.h"
#include "export/ExportDialog.h"
#include "flybyedit/FlybyEditor.h"
#include "panel_widgets.h"
#include "render_settle.h"
#include "typed_row.h"
#include "widgets/SliderRow.h"
#include "window/panels/StarsPanel.h"
#include "window_test.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

enum class Finish { Return, Tab, ClickElsewhere };

const char* finishName(Finish f) {
    switch (f) {
    case Finish::Return:
        return "Return";
    case Finish::Tab:
        return "Tab";
    case Finish::ClickElsewhere:
        return "click on another box";
    }
    return "";
}

using lvtest::valueBoxOf;

// What the user does to type a number: click into the box, select what is there, type.
void typeInto(QWidget* box, const QString& text) {
    QTest::mouseClick(box, Qt::LeftButton);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
}

void finishEdit(QWidget* box, Finish finish, QWidget* elsewhere) {
    switch (finish) {
    case Finish::Return:
        QTest::keyClick(box, Qt::Key_Return);
        break;
    case Finish::Tab:
        QTest::keyClick(box, Qt::Key_Tab);
        break;
    case Finish::ClickElsewhere:
        QTest::mouseClick(elsewhere, Qt::LeftButton);
        break;
    }
}

class TypedValuesTest : public lvtest::WindowDirTest {
protected:
    // The window with a plain photograph opened from disk, shown and active, its first renders done.
    void openWindow(MainWindow& w) {
        QImage image(96, 64, QImage::Format_RGB32);
        image.fill(qRgb(30, 30, 40));
        for (int i = 0; i < 40; ++i) image.setPixel((i * 37) % 96, (i * 23) % 64, qRgb(250, 250, 250));
        const QString path = dir.filePath(QStringLiteral("sky.png"));
        ASSERT_TRUE(image.save(path));
        lvtest::openShownAndSettled(w, path, 30000);
    }

    // Waits until no render is pending or running; returns the passes run meanwhile.
    static int settle(MainWindow& w) { return lvtest::settleRenders(w, 30000); }

    // Makes a row reachable as a user reaches it: its tab current, its sections unfolded. A row that
    // the current state greys out (an AI row without a model, the floor while "auto" is ticked) is
    // enabled here, since only the typing is under test.
    static void reveal(MainWindow& w, QSlider* slider) {
        lvtest::showRow(w, slider);
        if (!slider->isEnabled()) setSliderRowEnabled(slider, true);
        for (QWidget* p = slider; p && p != &w; p = p->parentWidget()) {
            p->setEnabled(true);
            if (p->isHidden()) p->show(); // a group the current state hides (the keep row, real depth)
        }
        if (QLineEdit* box = valueBoxOf(slider); box && box->isHidden()) box->show();
    }

    // Another value box on the same tab, to click into.
    static QLineEdit* otherBox(MainWindow& w, const QLineEdit* box) {
        for (QLineEdit* edit : w.tabs()->currentWidget()->findChildren<QLineEdit*>())
            if (edit != box && edit->isVisible() && edit->isEnabled() &&
                edit->property("sliderEdit").toBool())
                return edit;
        return nullptr;
    }

    struct Outcome {
        std::string record; // the parameter text a save writes
        bool dirty = false;
        int renders = 0;
        int position = 0;
    };

    static Outcome outcome(MainWindow& w, const QSlider* slider) {
        Outcome o;
        o.renders = settle(w);
        o.record = lvproj::paramsToText(w.document().params, 0, {}, {}).toStdString();
        o.dirty = w.document().documentDirty;
        o.position = slider->value();
        return o;
    }

    // Back to the record as it stood before a trial, shown quietly in the controls.
    static void restore(MainWindow& w, const lve::LVParams& start) {
        w.document().params = start;
        w.syncUiFromParams();
        settle(w);
        w.document().documentDirty = false;
    }
};

TEST_F(TypedValuesTest, ATypedNumberActsAsTheSameValueDragged) {
    appcfg::setShowValuesAsPercent(true);
    MainWindow w;
    openWindow(w);
    if (HasFatalFailure()) return;
    const lve::LVParams start = w.document().params;

    int rows = 0;
    int rendering = 0; // rows whose change renders (the colour-depth rows wait for "Apply to preview")
    for (const ParamBinding& row : ControlPanel::bindings()) {
        auto* slider = qobject_cast<QSlider*>(w.controls().boundControl(row.key));
        if (!slider) continue;
        SCOPED_TRACE(row.key);
        QLineEdit* box = valueBoxOf(slider);
        ASSERT_NE(box, nullptr) << "a bound slider has its value box";
        ++rows;
        reveal(w, slider);
        const int from = slider->value();
        int to = slider->minimum() + int(std::lround(0.37 * (slider->maximum() - slider->minimum())));
        if (to == from) to = to < slider->maximum() ? to + 1 : to - 1;

        // The drag: the handle held, moved, released.
        restore(w, start);
        slider->setSliderDown(true);
        slider->setValue(to);
        slider->setSliderDown(false);
        const QString shown = box->text();
        const Outcome dragged = outcome(w, slider);
        if (dragged.renders == 1) ++rendering;
        ASSERT_NE(dragged.record, lvproj::paramsToText(start, 0, {}, {}).toStdString())
            << "the drag writes the field";

        for (Finish finish : {Finish::Return, Finish::Tab, Finish::ClickElsewhere}) {
            SCOPED_TRACE(finishName(finish));
            restore(w, start);
            reveal(w, slider);
            ASSERT_EQ(slider->value(), from);
            typeInto(box, shown);
            QLineEdit* elsewhere = otherBox(w, box);
            ASSERT_NE(elsewhere, nullptr);
            finishEdit(box, finish, elsewhere);
            const Outcome typed = outcome(w, slider);
            EXPECT_EQ(typed.position, to) << "typed " << shown.toStdString();
            EXPECT_EQ(typed.record, dragged.record) << "typed " << shown.toStdString();
            EXPECT_EQ(typed.dirty, dragged.dirty);
            EXPECT_TRUE(typed.dirty);
            EXPECT_EQ(typed.renders, dragged.renders);
        }
    }
    EXPECT_GE(rows, 50) << "the slider rows of all five tabs";
    EXPECT_GE(rendering, rows - 6);

    // The keep amount is a spin box: typed, it writes its field in the unit its combo shows.
    auto* keep = qobject_cast<QDoubleSpinBox*>(w.controls().boundControl("starCatalogKeepAmount"));
    ASSERT_NE(keep, nullptr);
    restore(w, start);
    for (int i = 0; i < w.tabs()->count(); ++i)
        if (w.tabs()->widget(i)->isAncestorOf(keep)) w.tabs()->setCurrentIndex(i);
    for (QWidget* p = keep; p && p != &w; p = p->parentWidget()) {
        p->setEnabled(true);
        if (p->isHidden()) p->show();
    }
    typeInto(keep, QStringLiteral("12"));
    QTest::keyClick(keep, Qt::Key_Return);
    EXPECT_EQ(settle(w), 1);
    lve::LVParams expected = start;
    if (lvtest::found<QComboBox>(w.starsTab(), "keepUnitCombo")->currentIndex() == 1)
        expected.starCatalogKeepPercent = 12.0f;
    else
        expected.starCatalogKeepCount = 12;
    EXPECT_EQ(lvproj::paramsToText(w.document().params, 0, {}, {}),
              lvproj::paramsToText(expected, 0, {}, {}));
    EXPECT_TRUE(w.document().documentDirty);
}

// The export dialog's boxes: typed numbers are what the dialog hands back, whichever way the
// editing ends.
// A finished gesture (a typed value committed, a drag released) renders at once: no further change of
// it can follow. Key steps come in bursts and wait for the next.
TEST_F(TypedValuesTest, AFinishedGestureRendersWithoutWaitingForMore) {
    MainWindow w;
    openWindow(w);
    if (HasFatalFailure()) return;
    QSlider* slider = qobject_cast<QSlider*>(w.controls().boundControl("starPlane"));
    ASSERT_NE(slider, nullptr);
    reveal(w, slider);
    QLineEdit* box = valueBoxOf(slider);
    ASSERT_NE(box, nullptr);
    QTimer* due = w.renderScheduling().timer();

    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_TRUE(due->isActive());
    EXPECT_EQ(due->interval(), RenderScheduler::kRenderDebounceMs) << "a key step waits for the next";
    settle(w);

    for (Finish finish : {Finish::Return, Finish::Tab, Finish::ClickElsewhere}) {
        SCOPED_TRACE(finishName(finish));
        const double next = 0.2 + 0.1 * int(finish);
        const bool percent = box->text().endsWith(QLatin1Char('%')); // the box's own way of writing
        typeInto(box, percent ? QString::number(next * 100.0, 'f', 0) + QLatin1Char('%')
                              : QString::number(next, 'f', 2));
        EXPECT_FALSE(due->isActive()) << "half-typed numbers render nothing";
        finishEdit(box, finish, otherBox(w, box));
        EXPECT_TRUE(due->isActive());
        EXPECT_EQ(due->interval(), 0);
        EXPECT_EQ(settle(w), 1);
        EXPECT_NEAR(w.document().params.starPlane, next, 1e-6);
    }

    // The handle held with the mouse, moved, released.
    const QPoint handle = lvtest::sliderHandle(slider);
    const int before = slider->value();
    QTest::mousePress(slider, Qt::LeftButton, {}, handle);
    QTest::mouseMove(slider, handle + QPoint(15, 0));
    QTest::mouseMove(slider, handle + QPoint(30, 0));
    ASSERT_NE(slider->value(), before) << "the drag moved the handle";
    QTest::mouseRelease(slider, Qt::LeftButton, {}, handle + QPoint(30, 0));
    EXPECT_TRUE(due->isActive());
    EXPECT_EQ(due->interval(), 0) << "a drag ends with the release";
    EXPECT_EQ(settle(w), 1);
}

TEST_F(TypedValuesTest, ExportDialogTakesTypedNumbers) {
    for (Finish finish : {Finish::Return, Finish::Tab, Finish::ClickElsewhere}) {
        SCOPED_TRACE(finishName(finish));
        ExportDialog dialog(false, 20, 1.5, nullptr);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        // "Custom..." from the keyboard: End picks the last entry of the focused size box.
        dialog.sizeCombo()->setFocus();
        QTest::keyClick(dialog.sizeCombo(), Qt::Key_End);
        ASSERT_EQ(dialog.sizeCombo()->currentIndex(), ExportDialog::kCustomIndex);
        if (dialog.keepAspectBox()->isChecked()) QTest::keyClick(dialog.keepAspectBox(), Qt::Key_Space);
        ASSERT_FALSE(dialog.keepAspectBox()->isChecked());

        QSpinBox* const boxes[] = {dialog.widthBox(), dialog.heightBox(), dialog.fpsBox()};
        const char* const typed[] = {"1000", "500", "33"};
        for (int i = 0; i < 3; ++i) {
            typeInto(boxes[i], QLatin1String(typed[i]));
            // Return in a box presses the dialog's default button: it ends the last box only.
            if (finish == Finish::Return && i < 2)
                finishEdit(boxes[i], Finish::Tab, nullptr);
            else if (finish != Finish::Return)
                finishEdit(boxes[i], finish, boxes[(i + 1) % 3]);
        }
        if (finish == Finish::Return)
            QTest::keyClick(dialog.fpsBox(), Qt::Key_Return);
        else
            QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
        EXPECT_TRUE(dialog.accepted);
        EXPECT_EQ(dialog.outWidth, 1000);
        EXPECT_EQ(dialog.outHeight, 500);
        EXPECT_EQ(dialog.fps, 33);
    }
}

// The flyby editor's rows: a typed number gives the same script as the same value dragged, for the
// point rows of a path and the camera and scene rows of a flight.
TEST_F(TypedValuesTest, FlybyEditorRowsTakeTypedNumbers) {
    FlybyEditor editor(nullptr);
    editor.prompts.confirm = [](QWidget*, const QString&, const QString&) { return true; };
    editor.setBackdrop(QImage(400, 200, QImage::Format_RGB888), 4000, 2000);
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));

    const QString scripts[] = {
        QStringLiteral("path_start fps=24 x=1000 y=1000\npath_begin\n waypoint x=1500 move=flyin\n"
                       " waypoint x=2500 move=flyto\npath_end\n"),
        QStringLiteral("path_start version=1 mode=3d fps=24 pos=0,0,-1 look=0,0,0\npath_begin\n"
                       "  waypoint pos=0.5,0,-0.5 look=0,0,0.5 frames=100\npath_end\n"),
    };
    int rows = 0;
    for (const QString& script : scripts) {
        SCOPED_TRACE(script.toStdString());
        for (QSlider* slider : editor.findChildren<QSlider*>()) {
            editor.setScriptText(script, true);
            editor.canvas->setSelected(1);
            QLineEdit* box = valueBoxOf(slider);
            if (!box || !slider->isVisibleTo(&editor) || !slider->isEnabled() || !box->isVisible()) continue;
            SCOPED_TRACE(box->toolTip().left(60).toStdString());
            const int from = slider->value();
            const int to = from + (from < slider->maximum() ? 1 : -1) *
                                      std::max(1, (slider->maximum() - slider->minimum()) / 7);
            const int target = std::clamp(to, slider->minimum(), slider->maximum());

            slider->setSliderDown(true);
            slider->setValue(target);
            slider->setSliderDown(false);
            const QString shown = box->text();
            const QString dragged = editor.scriptForHandoff();

            editor.setScriptText(script, true);
            editor.canvas->setSelected(1);
            ASSERT_EQ(slider->value(), from);
            typeInto(box, shown);
            QTest::keyClick(box, Qt::Key_Return);
            EXPECT_EQ(slider->value(), target);
            EXPECT_EQ(editor.scriptForHandoff(), dragged) << "typed " << shown.toStdString();
            ++rows;
        }
    }
    EXPECT_GE(rows, 8);
}

} // namespace
