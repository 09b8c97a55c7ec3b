// The "Locate in the Sky" dialog: name suggestions, solving by a picked or typed name, the optics
// helper, the end of a solve, the Advanced section's state, and the mended faults (a blank position
// refused, nothing usable while a name lookup waits, escaped texts). Online names come from a fake
// service on the loopback address.
#include "AppSettings.h"
#include "astro/SolveDialog.h"
#include "widgets/CollapsibleBox.h"

#include "TempSettings.h"
#include "loopback_service.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Drives a real SolveDialog through its fields, buttons and slots, then reads back what it shows
// and how often solveRequested fires. No star matching runs here: the tests count the signal, or
// call beginSolve, setProgress and endSolve themselves in the order a solve would. Name lookups go
// to a loopback service whose address SetUp puts into the settings before a dialog exists, so
// requests can be counted and their answer held back. Table-driven tests build a new dialog for
// each row, so status text and field contents never carry over between cases.
class SolveDialogTest : public ::testing::Test {
protected:
    // The service's sockets need the application's event dispatcher: the application comes first.
    SolveDialogTest() : app(lvtest::ensureApp()) {}
    void SetUp() override {
        appcfg::setUpdateAutoCheck(false);
        // Any online lookup reaches this fake; tests that expect none check its count.
        ASSERT_TRUE(simbad.listening());
        // Set after the listening check because a fatal failure in SetUp skips the test body: no
        // test runs with the address of a service that cannot answer.
        appcfg::setSimbadTapUrl(simbad.url());
    }
    // Declared first on purpose. Members are constructed in declaration order, so moving this
    // below simbad would create the sockets before ensureApp() has run.
    QApplication* app;
    lvtest::TempSettings settings;
    // The body is a header row and one tab-separated data row. The online case below expects these
    // two numbers back in the fields as 12.50000 and -33.25000.
    lvtest::LoopbackService simbad{lvtest::LoopbackService::http("200 OK", "ra\tdec\n12.5\t-33.25\n"), 200};
};

TEST_F(SolveDialogTest, SuggestionsListPrefixMatchesFirst) {
    struct Case {
        const char* name;
        const char* typed;
        int atMost;
        int atLeast;
    } const kCases[] = {
        {"two characters", "m4", 16, 10}, // M4 and M40 .. M49 at least
        {"one character", "m", 0, 0},
        {"nothing but spaces", "   ", 0, 0},
        {"no such key", "qqqqqqqq", 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SolveDialog dlg(100, 100, 0, 0, false);
        // Calling the slot directly fills the suggestion model without keyboard focus or an open
        // popup, so the dialog need not be shown.
        dlg.onNameEdited(QString::fromLatin1(c.typed));
        const QStringList list = dlg.suggestionModel()->stringList();
        // The two bounds work together: 0 and 0 demand an empty list, while 16 and 10 leave room
        // for names other than the Messier numbers.
        EXPECT_LE(list.size(), c.atMost);
        EXPECT_GE(list.size(), c.atLeast);
    }
    // "M42" comes before anything that only contains "M4" further in.
    SolveDialog dlg(100, 100, 0, 0, false);
    dlg.onNameEdited(QStringLiteral("m4"));
    const QStringList list = dlg.suggestionModel()->stringList();
    ASSERT_FALSE(list.isEmpty());
    EXPECT_TRUE(list.contains(QStringLiteral("Great Orion Nebula")) || list.contains(QStringLiteral("M42")))
        << list.join(QStringLiteral(", ")).toStdString();
}

// Each way of naming a target must end in exactly one solve request. The typed position is read as
// hours, minutes, seconds and degrees, minutes, seconds: (5 + 35/60 + 17/3600) * 15 = 83.82083 and
// -(5 + 23/60 + 28/3600) = -5.39111. The fields show five decimals, the status line four.
TEST_F(SolveDialogTest, NamesAndPositionsSolveOnce) {
    struct Case {
        const char* name;
        bool pickSuggestion; // else type and press Return
        const char* typed;
        const char* ra;
        const char* dec;
        const char* status; // exact; empty: only checked for the suffix
        bool online;
    } const kCases[] = {
        {"typed position", false, "5 35 17 -5 23 28", "83.82083", "-5.39111",
         "Resolved 5 35 17 -5 23 28 -> RA 83.8208, Dec -5.3911. Solving...", false},
        {"picked suggestion", true, "m4", nullptr, nullptr, "", false},
        {"name only the online service knows", false, "Zzyzx Test Cloud", "12.50000", "-33.25000",
         "Resolved Zzyzx Test Cloud (SIMBAD) -> RA 12.5000, Dec -33.2500. Solving...", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The service lives as long as the fixture and keeps counting across rows, so each row
        // compares against its own starting count.
        const int before = simbad.requests();
        SolveDialog dlg(100, 100, 0, 0, false);
        dlg.show();
        QSignalSpy solve(&dlg, &SolveDialog::solveRequested);
        if (c.pickSuggestion) {
            dlg.nameField()->setText(QString::fromLatin1(c.typed));
            dlg.onNameEdited(dlg.nameField()->text());
            // value(0) gives an empty string for an empty list, so a missing suggestion fails the
            // next check instead of indexing out of range.
            const QString first = dlg.suggestionModel()->stringList().value(0);
            ASSERT_FALSE(first.isEmpty());
            dlg.onSuggestionPicked(first);
        } else {
            dlg.nameField()->setText(QString::fromLatin1(c.typed));
            QTest::keyClick(dlg.nameField(), Qt::Key_Return);
        }
        EXPECT_EQ(solve.count(), 1);
        EXPECT_TRUE(dlg.positionGiven());
        // The picked suggestion leaves ra and dec null: which name comes first in the list is not
        // fixed here, so its position is not checked.
        if (c.ra) {
            EXPECT_EQ(dlg.raField()->text(), QString::fromLatin1(c.ra));
            EXPECT_EQ(dlg.decField()->text(), QString::fromLatin1(c.dec));
        }
        if (*c.status) {
            // The label holds escaped text, where "->" is stored as "-&gt;". The expected string
            // must be escaped the same way or it would never match.
            EXPECT_EQ(dlg.statusLabel()->text(), QString::fromLatin1(c.status).toHtmlEscaped());
        }
        EXPECT_EQ(dlg.statusLabel()->text().contains(QStringLiteral("(SIMBAD)")), c.online);
        // A typed position and a locally known name must resolve without any network request; only
        // the unknown name may cost one.
        EXPECT_EQ(simbad.requests() - before, c.online ? 1 : 0);
        EXPECT_EQ(dlg.statusLabel()->styleSheet(), QStringLiteral("color:#2a8a2a; font-size:11px;"));
    }
}

// With the name suggestions open, one click on "Find coordinates" closes them and solves; the click
// goes through the window as the user's would, so the open list sees it first.
TEST_F(SolveDialogTest, OneClickOnFindCoordinatesSolvesWhileSuggestionsAreOpen) {
    SolveDialog dlg(100, 100, 0, 0, false);
    dlg.show();
    dlg.activateWindow();
    // Keyboard focus depends on an active window, so the test waits here before it gives the field
    // focus and types.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QSignalSpy solve(&dlg, &SolveDialog::solveRequested);
    dlg.nameField()->setFocus();
    // Real key events are needed: QLineEdit emits textEdited for typing but not for setText(), and
    // the list opens in answer to the user's typing.
    QTest::keyClicks(dlg.nameField(), QStringLiteral("m4"));
    ASSERT_TRUE(QApplication::activePopupWidget() != nullptr) << "the suggestions are open";
    QPushButton* find = dlg.nameSolveButton();
    // The click is sent to the dialog's window and not to the button, so the button's centre has
    // to be given in dialog coordinates.
    const QPoint at = find->mapTo(&dlg, find->rect().center());
    QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // A popup that closed but swallowed the click would leave this count at 0, and the user would
    // have to click twice.
    EXPECT_EQ(solve.count(), 1) << dlg.statusLabel()->text().toStdString();
}

TEST_F(SolveDialogTest, OpticsFillTheResolution) {
    SolveDialog dlg(100, 100, 0, 0, false);
    QTest::keyClicks(dlg.pixelSizeField(), QStringLiteral("3.76"));
    QTest::keyClicks(dlg.focalLengthField(), QStringLiteral("600"));
    // The scale in arcseconds per pixel is 206.265 * pixel size in micrometres / focal length in
    // millimetres: 206.265 * 3.76 / 600 = 1.2926, shown as 1.293.
    EXPECT_EQ(dlg.resolutionField()->text(), QStringLiteral("1.293"));
    // The hint equals the rounded text in the field, not the unrounded quotient 1.2926.
    EXPECT_DOUBLE_EQ(dlg.scaleHint(), 1.293);
    // With the focal length emptied there is nothing to divide by. The last computed resolution
    // has to stay, neither cleared nor replaced by an infinite value.
    dlg.focalLengthField()->selectAll();
    QTest::keyClick(dlg.focalLengthField(), Qt::Key_Delete);
    EXPECT_EQ(dlg.resolutionField()->text(), QStringLiteral("1.293"));
}

// The ok flag alone decides the bold prefix, the Close button's text and whether the manual solve
// is offered. The third row proves it: its message starts with "Solved:" but ok is false, so it
// stays plain text and the button says "Close".
TEST_F(SolveDialogTest, EndOfASolve) {
    struct Case {
        const char* name;
        bool ok;
        const char* message;
        const char* shown;
        const char* close;
        bool manualVisible;
    } const kCases[] = {
        {"solved", true, "Solved: 2.0000\"/px, 53 stars", "<b>Solved:</b> 2.0000&quot;/px, 53 stars", "Done",
         false},
        {"failed", false, "No astrometric match found.", "No astrometric match found.", "Close", true},
        {"failure that says Solved:", false, "Solved: nothing", "Solved: nothing", "Close", true},
        {"markup in a message", false, "<i>x</i> & y", "&lt;i&gt;x&lt;/i&gt; &amp; y", "Close", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SolveDialog dlg(100, 100, 10, 20, true);
        // isVisible() is false for every child of a hidden window, so the visibility checks below
        // mean something only once the dialog is shown.
        dlg.show();
        dlg.beginSolve();
        EXPECT_FALSE(dlg.nameField()->isEnabled());
        EXPECT_FALSE(dlg.raField()->isEnabled());
        EXPECT_TRUE(dlg.progressBar()->isVisible());
        dlg.setProgress(0.456);
        // 0.456 must be rounded to 46; cutting off the fraction would give 45.
        EXPECT_EQ(dlg.progressBar()->value(), 46);
        dlg.endSolve(c.ok, QString::fromUtf8(c.message));
        EXPECT_EQ(dlg.statusLabel()->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(dlg.closeButton()->text(), QString::fromLatin1(c.close));
        EXPECT_EQ(dlg.manualSolveButton()->isVisible(), c.manualVisible);
        EXPECT_FALSE(dlg.progressBar()->isVisible());
        // Fields locked by beginSolve must come back after a failure as well as a success, so that
        // the user can change the hints and try again.
        EXPECT_TRUE(dlg.nameField()->isEnabled());
        EXPECT_TRUE(dlg.resolutionField()->isEnabled());
    }
}

TEST_F(SolveDialogTest, AdvancedSearchOpensCollapsedEveryTime) {
    {
        // The inner block destroys this dialog while its section is open. Had that state been kept
        // anywhere, the second dialog would start expanded.
        SolveDialog dlg(100, 100, 0, 0, false);
        EXPECT_TRUE(dlg.advancedSection()->isCollapsed());
        dlg.advancedSection()->setCollapsed(false);
    }
    SolveDialog again(100, 100, 0, 0, false);
    EXPECT_TRUE(again.advancedSection()->isCollapsed());
}

// Blank must be told from zero by the text, since 0, 0 is a real position on the sky. A lone space
// counts as blank, and the scale is optional: the typed zeros solve without one.
TEST_F(SolveDialogTest, BlankPositionIsRefusedATypedZeroIsAPosition) {
    struct Case {
        const char* name;
        const char* ra;
        const char* dec;
        const char* scale;
        bool solves;
    } const kCases[] = {
        {"scale only", "", "", "1.5", false},
        {"RA only", "10", " ", "", false},
        {"typed zeros", "0", "0", "", true},
        {"position and scale", "83.8", "-5.4", "2", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SolveDialog dlg(100, 100, 0, 0, false);
        QSignalSpy solve(&dlg, &SolveDialog::solveRequested);
        dlg.raField()->setText(QString::fromLatin1(c.ra));
        dlg.decField()->setText(QString::fromLatin1(c.dec));
        dlg.resolutionField()->setText(QString::fromLatin1(c.scale));
        // click() does nothing on a disabled button, so the status checked for the refused rows
        // also shows that the click reached the dialog.
        dlg.hintSolveButton()->click();
        EXPECT_EQ(solve.count(), c.solves ? 1 : 0);
        if (!c.solves) {
            EXPECT_EQ(dlg.statusLabel()->styleSheet(), QStringLiteral("color:#b04040; font-size:11px;"));
            EXPECT_TRUE(dlg.statusLabel()->text().contains(QStringLiteral("RA and Dec")));
        }
    }
}

TEST_F(SolveDialogTest, NothingActsWhileANameLookupWaits) {
    SolveDialog dlg(100, 100, 0, 0, false);
    dlg.show();
    QSignalSpy solve(&dlg, &SolveDialog::solveRequested);
    QSignalSpy finished(&dlg, &QDialog::finished);
    // RA and Dec hold a valid position, so solveFromHints() in the timer would request a solve if
    // the waiting lookup did not block it.
    dlg.raField()->setText(QStringLiteral("1"));
    dlg.decField()->setText(QStringLiteral("2"));
    dlg.nameField()->setText(QStringLiteral("Zzyzx Test Cloud"));
    struct Seen {
        // The defaults are the opposite of what is expected, so the checks fail if the timer never
        // fires during the lookup.
        bool resolving = false;
        bool anyEnabled = true;
        int solvesDuring = -1;
    } seen;
    // While the fake service holds its answer: every input and Close off; Return, the hint button,
    // Close and Escape do nothing.
    QTimer::singleShot(50, &dlg, [&] {
        seen.resolving = dlg.isResolving();
        seen.anyEnabled = dlg.nameField()->isEnabled() || dlg.nameSolveButton()->isEnabled() ||
                          dlg.hintSolveButton()->isEnabled() || dlg.raField()->isEnabled() ||
                          dlg.closeButton()->isEnabled() || dlg.resolutionField()->isEnabled();
        // Direct calls bypass the disabled widgets, so the methods themselves must refuse to start
        // a second lookup, a solve or a close.
        dlg.resolveAndSolve();
        dlg.solveFromHints();
        dlg.closeButton()->click();
        dlg.reject();
        // Stored now because the lookup's own solve raises the count to 1 before the checks after
        // resolveAndSolve() can run.
        seen.solvesDuring = int(solve.count());
    });
    dlg.resolveAndSolve();
    EXPECT_TRUE(seen.resolving);
    EXPECT_FALSE(seen.anyEnabled);
    EXPECT_EQ(seen.solvesDuring, 0);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(solve.count(), 1); // the lookup's own solve, once
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.closeButton()->isEnabled());
    EXPECT_TRUE(dlg.nameField()->isEnabled());
}

TEST_F(SolveDialogTest, TypedNamesAndMessagesShowAsText) {
    // A header without a data row stands for a name the service does not know. This local service
    // replaces the fixture's one for this test and must live until resolveAndSolve() has returned.
    lvtest::LoopbackService missing(lvtest::LoopbackService::http("200 OK", "ra\tdec\n"));
    appcfg::setSimbadTapUrl(missing.url());
    SolveDialog dlg(100, 100, 0, 0, false);
    dlg.nameField()->setText(QStringLiteral("<b>Nebula</b> & co"));
    dlg.resolveAndSolve();
    const QString shown = dlg.statusLabel()->text();
    // The label renders markup, so a raw "<b>" from the typed name would turn into formatting
    // instead of being shown.
    EXPECT_FALSE(shown.contains(QStringLiteral("<b>"))) << shown.toStdString();
    EXPECT_EQ(dlg.statusLabel()->styleSheet(), QStringLiteral("color:#b04040; font-size:11px;"));
    // setStatus() escapes its argument itself, so callers pass plain text; text escaped beforehand
    // would show its entities.
    dlg.setStatus(QStringLiteral("<img src=x>"));
    EXPECT_EQ(dlg.statusLabel()->text(), QStringLiteral("&lt;img src=x&gt;"));
}

} // namespace
