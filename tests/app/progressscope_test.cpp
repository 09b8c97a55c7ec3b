// Progress of work on the user-interface thread: the scoped progress dialog and the long-wait badge.
#include "widgets/ProgressScope.h"

#include "TempSettings.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Widgets can't be built before the application object exists, so SetUp calls ensureApp() ahead of
// each test body. The fatal assertion there also keeps a body from running with settings that are
// not valid.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        ASSERT_TRUE(settings.isValid());
    }
    lvtest::TempSettings settings;
};

TEST_F(ProgressTest, ScopeShowsAModalDialogAndClosesItOnLeaving) {
    QWidget parent;
    // QPointer turns null when its object is destroyed, so after the scope ends the test can tell
    // a dialog that is hidden from one that is deleted.
    QPointer<QProgressDialog> dialog;
    {
        ProgressScope scope(&parent, QStringLiteral("Loading"));
        dialog = scope.dialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(ProgressScope::liveCount(), 1);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Loading"));
        EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(dialog->minimum(), 0);
        EXPECT_EQ(dialog->maximum(), 100);
        EXPECT_EQ(dialog->value(), 0);
        EXPECT_GE(dialog->minimumWidth(), 380);
        EXPECT_TRUE(dialog->isVisible());
    }
    EXPECT_EQ(ProgressScope::liveCount(), 0);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->isVisible());
    // Leaving the scope hides the dialog but leaves the object alive until its deferred deletion
    // is handled. This call delivers those deletions at once, without running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog) << "the dialog is deleted once the event loop gets to it";
}

TEST_F(ProgressTest, StepClampsPercentToTheDialogRange) {
    struct Case {
        const char* name;
        int percent;
        int shown;
    };
    const Case kCases[] = {
        {"beyond the total", 150, 100}, {"below zero", -5, 0}, {"inside", 42, 42}, {"the end", 100, 100}};
    QWidget parent;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ProgressScope scope(&parent, QStringLiteral("Working"));
        scope.step(c.percent, QStringLiteral("stage"));
        EXPECT_EQ(scope.dialog()->value(), c.shown);
        EXPECT_EQ(scope.dialog()->labelText(), QStringLiteral("stage"));
    }
}

TEST_F(ProgressTest, RepeatedStepDoesNotProcessEventsAgain) {
    QWidget parent;
    ProgressScope scope(&parent, QStringLiteral("Working"));
    scope.step(10, QStringLiteral("a"));
    // The queued call runs when this thread handles events, so the counter shows whether step()
    // did that. It is posted after the first step, which would otherwise have consumed it.
    int delivered = 0;
    QObject receiver;
    QMetaObject::invokeMethod(
        &receiver, [&] { ++delivered; }, Qt::QueuedConnection);
    scope.step(10, QStringLiteral("a"));
    EXPECT_EQ(delivered, 0) << "an unchanged step must not run the event loop";
    // The percent is still 10, so a step counts as unchanged when both percent and text repeat.
    scope.step(10, QStringLiteral("b"));
    EXPECT_EQ(delivered, 1) << "a changed text repaints";
}

TEST_F(ProgressTest, LongWaitRuleNeedsEightItemsFourSecondsAndTwoMinutesLeft) {
    struct Case {
        const char* name;
        int n;
        double t;
        int remaining;
        bool expected;
    };
    // The projection is remaining * t / n: 238 * 4 / 8 gives 119 s and 240 * 4 / 8 gives 120 s, so
    // the two-minute limit is inclusive. The fast job has 1000 * 10 / 1000 = 10 s left.
    const Case kCases[] = {
        {"seven items, however slow", 7, 3600.0, 1000000, false},
        {"eight items, projected 119 s", 8, 4.0, 238, false},
        {"eight items, projected 120 s", 8, 4.0, 240, true},
        {"under four seconds", 100, 3.99, 1000000, false},
        {"fast job", 1000, 10.0, 1000, false},
        {"nothing left", 50, 30.0, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LongWaitBadge::projectsLongWait(c.n, c.t, c.remaining), c.expected);
    }
}

TEST_F(ProgressTest, BadgeCountsFromTheFirstReportAndStaysShown) {
    QWidget parent;
    auto* layout = new QHBoxLayout(&parent);
    LongWaitBadge badge(&parent, layout);
    ASSERT_TRUE(badge.label());
    EXPECT_EQ(layout->indexOf(badge.label()), 0);
    EXPECT_EQ(badge.label()->toolTip(), QStringLiteral("This one will take a few minutes."));
    EXPECT_FALSE(badge.label()->pixmap().isNull());
    // The parent is never shown, so isVisible() would be false throughout; isHidden() reads the
    // label's own state.
    EXPECT_TRUE(badge.label()->isHidden());

    badge.updateAt(0, 1000, 100.0);  // nothing finished yet: ignored
    // Counted from zero, 10 items in 100 s with 990 left would project 9900 s and show the badge
    // at once.
    badge.updateAt(10, 1000, 100.0); // first report: only remembered
    EXPECT_FALSE(badge.shown());
    badge.updateAt(17, 1000, 100.0); // 7 items since the first report
    EXPECT_FALSE(badge.shown());
    // The count is 18 - 10 = 8 and the projection 982 * 5 / 8, about 614 s. The seconds are passed
    // in, so the test doesn't wait.
    badge.updateAt(18, 1000, 5.0); // 8 items in 5 s, 982 left: far beyond two minutes
    EXPECT_TRUE(badge.shown());
    EXPECT_FALSE(badge.label()->isHidden());
    badge.updateAt(999, 1000, 5.0); // almost done: it stays
    EXPECT_TRUE(badge.shown());
}

} // namespace
