// Slider rows: typing in both percent modes, one callback per drag, committing half-typed values once,
// re-rendering percent rows, and enabling a whole row.
#include "widgets/SliderRow.h"

#include "AppSettings.h"

#include "TempSettings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Builds slider rows in a bare panel, drives them with key events and slider calls, and checks the
// slider's position, the box's text and how often the row's callback ran. Typing moves the slider
// at once but leaves the edit pending. Return or commitPendingRowEdits ends that state, and only
// then do the callback and the slider's listeners run. The percent setting is shared by the rows,
// so tests set it before building one, and rows already built pick up a change when their entries
// in refreshers are called.
class SliderRowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come first: Qt aborts when a QWidget is constructed before the application object
        // exists.
        lvtest::ensureApp();
        panel = std::make_unique<QWidget>();
        layout = new QVBoxLayout(panel.get());
    }

    // A float row whose callback counts into *calls.
    QSlider* row(int min, int max, int value, double scale, int decimals, bool percent, int* calls,
                 QLineEdit** edit, const QString& label = QStringLiteral("Strength")) {
        // The callback holds the raw calls pointer, so the counter has to be alive whenever the
        // row commits. Percent rows append a re-render function to refreshers.
        return addFloatRow(
            layout, label, min, max, value, scale, decimals, panel.get(), [calls] { ++*calls; }, percent,
            &refreshers, QString(), nullptr, edit);
    }

    static void type(QLineEdit* edit, const QString& text) {
        // With the old text selected, the first key replaces it. The keys then arrive one by one,
        // so the row also sees each half-typed text: "50" passes through "5".
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    // A property that was never set reads as an invalid variant, which toBool turns into false, so
    // an untouched row counts as not pending.
    static bool pending(const QSlider* slider) { return slider->property("lvPendingEdit").toBool(); }

    // Declared first, so it is destroyed last and the temporary settings still stand while the
    // panel and its rows are torn down.
    lvtest::TempSettings settings;
    std::unique_ptr<QWidget> panel;
    // Owned by the panel, so it dangles once the panel is reset.
    QVBoxLayout* layout = nullptr;
    std::vector<std::function<void()>> refreshers;
};

TEST_F(SliderRowTest, TypingMovesTheSliderAndReturnCommitsOnce) {
    struct Case {
        const char* name;
        bool showPercent;
        bool percentRow;
        int min, max, start;
        // What one slider step is worth: the shown value is position times scale, and typed text
        // is divided by it to find the position.
        double scale;
        int decimals;
        const char* typed;
        int slider;        // position after typing
        const char* shown; // text after Return
    };
    // In percent mode "50" means 0.50, and 0.50 / 0.01 gives position 50; in fraction mode the
    // same "50" gives 5000, which clamps to 100. In the half-step row 1.25 / 0.5 = 2.5 rounds to
    // 3, shown as 3 * 0.5 = 1.5. The 1e300 and inf rows need the clamp before any conversion to
    // int, since converting a double that does not fit is undefined.
    const Case kCases[] = {
        {"percent: plain number", true, true, 0, 100, 10, 0.01, 2, "50", 50, "50%"},
        {"percent: trailing sign", true, true, 0, 100, 10, 0.01, 2, "50%", 50, "50%"},
        {"percent: leading sign", true, true, 0, 100, 10, 0.01, 2, "%50", 50, "50%"},
        {"percent: above range clamps", true, true, 0, 100, 10, 0.01, 2, "250", 100, "100%"},
        {"fraction: 0.5 is half", false, true, 0, 100, 10, 0.01, 2, "0.5", 50, "0.50"},
        {"fraction: 50 clamps to the top", false, true, 0, 100, 10, 0.01, 2, "50", 100, "1.00"},
        {"plain row reads the number as is", true, false, 0, 1000, 0, 0.1, 1, "50%", 500, "50.0"},
        {"half a step rounds away from zero", true, false, 0, 10, 0, 0.5, 1, "1.25", 3, "1.5"},
        {"negative half step rounds away from zero", true, false, -10, 10, 0, 0.5, 1, "-1.25", -3, "-1.5"},
        {"below range clamps", true, false, -10, 10, 0, 0.5, 1, "-99", -10, "-5.0"},
        {"huge value clamps", true, false, -10, 10, 0, 0.5, 1, "1e300", 10, "5.0"},
        {"letters are ignored", true, true, 0, 100, 10, 0.01, 2, "abc", 10, "10%"},
        {"not-a-number is ignored", true, false, 0, 100, 7, 1.0, 0, "nan", 7, "7"},
        {"infinity clamps", true, false, -10, 10, 0, 0.5, 1, "inf", 10, "5.0"},
        // "0" moves the slider while typing; "0,5" then does not parse, so it stays there.
        {"a comma is no decimal point", false, true, 0, 100, 10, 0.01, 2, "0,5", 0, "0.00"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Set before the row exists, so its first text, the parsing and the final text all belong
        // to one mode.
        appcfg::setShowValuesAsPercent(c.showPercent);
        int calls = 0;
        QLineEdit* edit = nullptr;
        QSlider* slider = row(c.min, c.max, c.start, c.scale, c.decimals, c.percentRow, &calls, &edit);
        type(edit, QLatin1String(c.typed));
        EXPECT_EQ(slider->value(), c.slider);
        EXPECT_EQ(calls, 0) << "typing alone must not commit";
        EXPECT_EQ(edit->text(), QLatin1String(c.typed)) << "the box keeps what was typed";
        // Return commits even when the text was ignored: "abc" leaves the slider at 10, yet the
        // callback runs once and the box is rewritten as "10%".
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(edit->text(), QLatin1String(c.shown));
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(pending(slider));
    }
}

// Whoever else listens to the slider (the record binding, another row's display) hears a typed value
// once, when it is committed, exactly as it hears a drag: never while the number is half typed.
TEST_F(SliderRowTest, ListenersHearATypedValueOnceWhenItIsCommitted) {
    appcfg::setShowValuesAsPercent(true);
    enum class Finish { Return, CommitPending, SameValue };
    struct Case {
        const char* name;
        Finish finish;
        const char* typed;
        int heard; // value the listener hears; -1 for nothing
        const char* shown;
    };
    // The rows start at 20. Typing "45" passes through 4, which the listener must not hear. Typing
    // "20" passes through 2 and comes back to the start, so there is no change to report although
    // the callback still runs.
    const Case kCases[] = {
        {"Return", Finish::Return, "45", 45, "45%"},
        {"a click elsewhere", Finish::CommitPending, "45%", 45, "45%"},
        {"the value it already had", Finish::Return, "20", -1, "20%"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        QLineEdit* edit = nullptr;
        // Rows of earlier cases stay in the panel with callbacks pointing at counters that are out
        // of scope, so each case must leave its row with nothing pending before the next one
        // commits the whole panel.
        QSlider* slider = row(0, 100, 20, 0.01, 2, true, &calls, &edit);
        std::vector<int> heard;
        // Connected after the row set its start value, so only later changes are recorded. The
        // lambda refers to this iteration's vector, so the slider must not change once the
        // iteration ends.
        QObject::connect(slider, &QSlider::valueChanged, [&heard](int v) { heard.push_back(v); });
        type(edit, QLatin1String(c.typed));
        EXPECT_TRUE(heard.empty()) << "typing alone tells no one";
        if (c.finish == Finish::Return)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            commitPendingRowEdits(panel.get());
        // Comparing whole vectors checks the value and the count together: a stray 4 or a repeated
        // 45 would fail.
        EXPECT_EQ(heard, c.heard < 0 ? std::vector<int>{} : std::vector<int>{c.heard});
        EXPECT_EQ(calls, 1);
        // Only Return reformats the text; committing from outside keeps it as typed, which is why
        // that case types the percent sign itself.
        EXPECT_EQ(edit->text(), QLatin1String(c.shown));
        EXPECT_FALSE(pending(slider));
        QTest::keyClick(edit, Qt::Key_Return); // nothing typed since: no second change to hear
        EXPECT_EQ(heard.size(), c.heard < 0 ? 0u : 1u);
    }
}

TEST_F(SliderRowTest, DragCommitsOnceAtReleaseAndStepsCommitAtOnce) {
    appcfg::setShowValuesAsPercent(true);
    int calls = 0;
    QLineEdit* edit = nullptr;
    QSlider* slider = row(0, 100, 0, 0.01, 2, true, &calls, &edit);
    // Stands in for a mouse press: until the slider is released, value changes update the text but
    // hold the callback back.
    slider->setSliderDown(true);
    for (int v : {10, 20, 35}) slider->setValue(v);
    EXPECT_EQ(edit->text(), QStringLiteral("35%")); // the text follows the handle
    EXPECT_EQ(calls, 0);
    slider->setSliderDown(false);
    EXPECT_EQ(calls, 1);

    // A step without a press has no release to wait for, so it commits immediately: 35 becomes 36
    // and the count goes from 1 to 2.
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(slider->value(), 36);
    EXPECT_EQ(edit->text(), QStringLiteral("36%"));
    EXPECT_EQ(calls, 2);
}

TEST_F(SliderRowTest, PendingEditsCommitOnceAndKeepTheirText) {
    appcfg::setShowValuesAsPercent(true);
    int callsA = 0, callsB = 0, callsC = 0;
    QLineEdit *editA = nullptr, *editB = nullptr, *editC = nullptr;
    QSlider* a = row(0, 100, 0, 0.01, 2, true, &callsA, &editA);
    QSlider* b = row(0, 100, 0, 0.01, 2, true, &callsB, &editB);
    // The control row: nothing is typed here, so the panel-wide commit must leave its callback
    // alone.
    row(0, 100, 0, 0.01, 2, true, &callsC, &editC);
    type(editA, QStringLiteral("25"));
    type(editB, QStringLiteral("75%"));
    EXPECT_TRUE(pending(a));

    // Returns true when at least one pending edit was committed; with none left, or with a null
    // panel, it returns false.
    EXPECT_TRUE(commitPendingRowEdits(panel.get()));
    EXPECT_EQ(callsA, 1);
    EXPECT_EQ(callsB, 1);
    EXPECT_EQ(callsC, 0);
    EXPECT_FALSE(pending(a));
    EXPECT_FALSE(pending(b));
    // The text stays "25" where Return would have rewritten it as "25%".
    EXPECT_EQ(editA->text(), QStringLiteral("25"));
    EXPECT_EQ(editB->text(), QStringLiteral("75%"));
    EXPECT_EQ(b->value(), 75);

    EXPECT_FALSE(commitPendingRowEdits(panel.get())); // nothing left
    EXPECT_EQ(callsA + callsB + callsC, 2);
    EXPECT_FALSE(commitPendingRowEdits(nullptr));
}

TEST_F(SliderRowTest, CommitSurvivesACallbackThatDeletesAnotherRow) {
    QLineEdit *editA = nullptr, *editB = nullptr;
    QSlider* b = nullptr;
    int callsB = 0;
    // Captures b by reference because the second slider is only created below. Row A is built
    // first and commits first, so its callback deletes B's slider while B's own edit is still
    // waiting.
    QSlider* a = addFloatRow(
        layout, QStringLiteral("A"), 0, 100, 0, 0.01, 2, panel.get(), [&b] { delete b; }, false, nullptr,
        QString(), nullptr, &editA);
    b = row(0, 100, 0, 0.01, 2, false, &callsB, &editB, QStringLiteral("B"));
    type(editA, QStringLiteral("0.3"));
    type(editB, QStringLiteral("0.6"));
    // The walk over pending rows has to notice that a slider has died since it began. From here on
    // b dangles and must not be used, while the panel has already forgotten the deleted child.
    EXPECT_TRUE(commitPendingRowEdits(panel.get()));
    EXPECT_EQ(a->value(), 30);
    EXPECT_EQ(callsB, 0); // its slider went away before its turn
}

TEST_F(SliderRowTest, RefreshersSwitchPercentRowsWithoutCallbacks) {
    appcfg::setShowValuesAsPercent(true);
    int calls = 0;
    QLineEdit *percentEdit = nullptr, *plainEdit = nullptr;
    // Both rows share one counter, so the zero expected at the end covers them together.
    row(0, 100, 25, 0.01, 2, true, &calls, &percentEdit);
    row(0, 100, 25, 0.01, 2, false, &calls, &plainEdit);
    EXPECT_EQ(percentEdit->text(), QStringLiteral("25%"));
    EXPECT_EQ(plainEdit->text(), QStringLiteral("0.25"));
    ASSERT_EQ(refreshers.size(), 1u); // plain rows register none

    appcfg::setShowValuesAsPercent(false);
    // Changing the setting is followed by an explicit re-render: position 25 turns from "25%" into
    // "0.25" without moving the slider, so no commit may result.
    for (const auto& refresh : refreshers) refresh();
    EXPECT_EQ(percentEdit->text(), QStringLiteral("0.25"));
    appcfg::setShowValuesAsPercent(true);
    for (const auto& refresh : refreshers) refresh();
    EXPECT_EQ(percentEdit->text(), QStringLiteral("25%"));
    EXPECT_EQ(plainEdit->text(), QStringLiteral("0.25"));
    EXPECT_EQ(calls, 0);

    // The functions in the vector outlive the widgets they render, so they must detect that the
    // row is gone instead of touching it.
    panel.reset(); // a refresher outliving its row does nothing
    for (const auto& refresh : refreshers) refresh();
}

TEST_F(SliderRowTest, ShellBuildsLabelBoxAndSlider) {
    QLineEdit* edit = nullptr;
    QHBoxLayout* rowLayout = nullptr;
    const QString tip = QStringLiteral("How strong.");
    QSlider* slider =
        rowShell(layout, QStringLiteral("Gain"), -5, 5, 2, panel.get(), &edit, 6, tip, &rowLayout, nullptr);
    ASSERT_TRUE(edit && rowLayout);
    ASSERT_EQ(rowLayout->count(), 3);
    auto* label = qobject_cast<QLabel*>(rowLayout->itemAt(0)->widget());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("Gain:"));
    // This mark is how alignSliderLabels tells row labels from other labels in the panel.
    EXPECT_TRUE(label->property("alignRow").toBool());
    EXPECT_EQ(rowLayout->itemAt(1)->widget(), edit);
    EXPECT_EQ(rowLayout->itemAt(2)->widget(), slider);
    EXPECT_EQ(rowLayout->stretch(2), 1);
    EXPECT_TRUE(edit->property("sliderEdit").toBool());
    // The box is sized for the 6 characters passed above, measured as six zeros in its own font,
    // plus 16 pixels.
    EXPECT_EQ(edit->width(), edit->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 16);
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider->minimum(), -5);
    EXPECT_EQ(slider->maximum(), 5);
    EXPECT_EQ(slider->value(), 2);
    for (QWidget* w :
         {static_cast<QWidget*>(label), static_cast<QWidget*>(edit), static_cast<QWidget*>(slider)})
        EXPECT_EQ(w->toolTip(), tip);
    EXPECT_TRUE(edit->text().isEmpty()); // the shell wires nothing
    slider->setValue(4);
    EXPECT_TRUE(edit->text().isEmpty());
}

TEST_F(SliderRowTest, LabelsAlignAndOwnLabelsAreLeftAlone) {
    int calls = 0;
    QLineEdit* edit = nullptr;
    row(0, 10, 0, 1.0, 0, false, &calls, &edit, QStringLiteral("A"));
    row(0, 10, 0, 1.0, 0, false, &calls, &edit, QStringLiteral("A much longer label than the first"));
    auto* own = new QLabel(QStringLiteral("Own"), panel.get());
    // Passing a ready-made label takes the place of the text argument; the row uses it without
    // renaming it or marking it for alignment.
    addFloatRow(
        layout, QString(), 0, 10, 0, 1.0, 0, panel.get(), [] {}, false, nullptr, QString(), own);
    EXPECT_EQ(own->text(), QStringLiteral("Own")); // no ":" added
    alignSliderLabels(panel.get());
    int widest = 0;
    QList<QLabel*> aligned;
    for (QLabel* label : panel->findChildren<QLabel*>())
        if (label->property("alignRow").toBool()) aligned.append(label);
    ASSERT_EQ(aligned.size(), 2);
    for (QLabel* label : aligned) widest = std::max(widest, label->sizeHint().width());
    // Both labels get the width of the longer one, so the value boxes beside them start in the
    // same column.
    for (QLabel* label : aligned) EXPECT_EQ(label->minimumWidth(), widest);
    EXPECT_EQ(own->minimumWidth(), 0);
}

TEST_F(SliderRowTest, RowEnablingGreysTheWholeRow) {
    int calls = 0;
    QLineEdit *edit = nullptr, *otherEdit = nullptr;
    QSlider* slider = row(0, 10, 0, 1.0, 0, false, &calls, &edit, QStringLiteral("First"));
    QSlider* other = row(0, 10, 0, 1.0, 0, false, &calls, &otherEdit, QStringLiteral("Second"));
    QLabel* label = nullptr;
    // Labels are found by their text, which includes the colon the row appended to "First".
    for (QLabel* l : panel->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("First:")) label = l;
    ASSERT_TRUE(label);

    // The row is found from its slider alone; the second row in the same panel shows that the
    // effect stops at the row's edge.
    setSliderRowEnabled(slider, false);
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(label->isEnabled());
    EXPECT_TRUE(other->isEnabled());
    EXPECT_TRUE(otherEdit->isEnabled());
    setSliderRowEnabled(slider, true);
    EXPECT_TRUE(label->isEnabled());
    EXPECT_TRUE(edit->isEnabled());

    other->setEnabled(false); // the slider alone: its value box follows
    EXPECT_FALSE(otherEdit->isEnabled());
    other->setEnabled(true);
    EXPECT_TRUE(otherEdit->isEnabled());
    // A null slider is accepted and does nothing.
    setSliderRowEnabled(nullptr, false);
}

} // namespace
