// The manual solve window, its canvas and the point prompt: the point counter, the scale field, fitting
// and zooming, hits, renames, drags and deletes with the mouse, the display stretch, OK and Reset
// through the prompt seam, and the prompt's lookup (Cancel wins over a late answer, texts shown as
// text). Online names come from a fake service on the loopback address.
#include "AppSettings.h"
#include "astro/ManualSolveCanvas.h"
#include "astro/ManualSolveWindow.h"
#include "astro/NamePrompt.h"

#include "TempSettings.h"
#include "loopback_service.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Drives the manual solve window, its canvas and the name prompt directly, without a person at the
// screen. The helpers build flat grey pictures and reference points, and PromptLog takes the place
// of the canvas's point prompt, so a click ends in a recorded call instead of a dialog. The
// fixture starts the application and gives canvas tests a shown, fitted canvas. Mouse positions
// are worked out from image positions through the canvas's own mapping, so the tests depend on
// that mapping and on the zoom set before it is asked.
QImage greyImage(int w, int h, int level = 40) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(level, level, level));
    return img;
}

// Each point gets the same sky position, since these tests look at the pixel place, the name and
// the number of points.
ManualRefPoint point(double x, double y, const char* name = "") {
    ManualRefPoint p;
    p.x = x;
    p.y = y;
    p.raDeg = 10.0;
    p.decDeg = 20.0;
    p.name = QString::fromLatin1(name);
    return p;
}

// Answers the point prompt and records how it was asked.
struct PromptLog {
    int calls = 0;
    QString title, name;
    bool answer = true;
    // The hook keeps a pointer to this log, so the log has to be alive whenever the canvas
    // receives a click that may open the prompt.
    void install(ManualSolveCanvas& c) {
        c.pointPrompt = [this](QWidget*, const QString& t, const QString& n, double& ra, double& dec,
                               QString& out) {
            ++calls;
            title = t;
            name = n;
            // Position and name differ from what point() stores, so a test can tell an answer that
            // was taken over from a point left as it was.
            ra = 83.8;
            dec = -5.4;
            out = QStringLiteral("M42");
            return answer;
        };
    }
};

class ManualSolveTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        appcfg::setUpdateAutoCheck(false);
    }
    // A canvas of 1000 x 700 showing a width x height image, fitted.
    void showCanvas(ManualSolveCanvas& c, int w, int h) {
        // The order matters: the fitted zoom depends on the canvas size, so the size is set first,
        // and pending show and resize events are delivered before the fit is worked out.
        c.resize(1000, 700);
        c.setImage(greyImage(w, h), w, h);
        c.show();
        QCoreApplication::processEvents();
        c.fitToWindow();
    }
    // Holds for the current zoom and pan only. Ask again after either changes.
    QPointF viewport(const ManualSolveCanvas& c, double ix, double iy) {
        double vx, vy;
        c.imageToViewport(ix, iy, vx, vy);
        return {vx, vy};
    }
    lvtest::TempSettings settings;
};

TEST_F(ManualSolveTest, CounterFollowsThePoints) {
    struct Case {
        const char* name;
        int points;
        const char* text;
    } const kCases[] = {
        {"none", 0, "0 reference points: at least 3 are needed to solve."},
        {"one", 1, "1 reference point: at least 3 are needed to solve."},
        {"two", 2, "2 reference points: at least 3 are needed to solve."},
        {"three", 3, "3 reference points: ready to solve."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ManualRefPoints pts;
        // Three points land at x = 10, 30 and 50, inside the 100 x 80 image.
        for (int i = 0; i < c.points; ++i) pts.append(point(10 + 20 * i, 10));
        ManualSolveWindow w(greyImage(100, 80), 100, 80, pts);
        EXPECT_EQ(w.pointStatusLabel()->text(), QString::fromLatin1(c.text));
    }
}

TEST_F(ManualSolveTest, ScaleFieldZoomsAboutTheCentre) {
    struct Case {
        const char* name;
        const char* typed;
        // The typed number is a percentage with or without the sign, so 250 means zoom 2.5. The
        // value -1 is a mark of this table and not a zoom.
        double zoom; // < 0: unchanged
    } const kCases[] = {{"percent", "250%", 2.5},
                        {"plain number", "250", 2.5},
                        {"not a number", "abc", -1},
                        {"negative", "-5", -1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ManualSolveWindow w(greyImage(600, 400), 600, 400, {});
        w.show();
        QCoreApplication::processEvents();
        const double before = w.canvas()->zoom();
        w.scaleField()->setText(QString::fromLatin1(c.typed));
        // QLineEdit::setText does not emit editingFinished, so the test emits it as Enter or a
        // loss of focus would.
        emit w.scaleField()->editingFinished();
        EXPECT_DOUBLE_EQ(w.canvas()->zoom(), c.zoom < 0 ? before : c.zoom);
        // Refused text must not stay in the field: after "abc" it shows the unchanged zoom again.
        // An accepted "250" comes back as "250.0%".
        const QString shown = QString::number(100.0 * w.canvas()->zoom(), 'f', 1) + QLatin1Char('%');
        EXPECT_EQ(w.scaleField()->text(), shown);
    }
}

TEST_F(ManualSolveTest, WindowFitsTheImageWithinTheScreen) {
    ManualSolveWindow w(greyImage(6000, 4000), 6000, 4000, {});
    w.show();
    QCoreApplication::processEvents();
    // At zoom 1 the picture covers 6000 x 4000 pixels, so on a screen smaller than that the limits
    // below decide, and not the image size.
    w.canvas()->setZoomAbout(1.0, 0, 0);
    w.fitWindowToImage();
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(w.width(), avail.width() - 40);
    EXPECT_LE(w.height(), avail.height() - 60);
}

TEST_F(ManualSolveTest, OkNeedsThreePointsResetAsksFirst) {
    struct Case {
        const char* name;
        int points;
        bool resetAnswer;
        // Result of onAccept alone. The Reset that follows runs in each case, also on the window
        // that OK has just closed.
        bool accepted;
        int warnings;
        int questions;
        int pointsAfterReset;
    } const kCases[] = {
        {"two points: warned, kept open", 2, false, false, 1, 1, 2},
        {"three points: accepted", 3, true, true, 0, 1, 0},
        {"no points: Reset asks nothing", 0, true, false, 1, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int warnings = 0, questions = 0;
        // The two prompts stand in for modal message boxes, which would block the test. They refer
        // to the counters above, which are declared before the window and so outlive it.
        DocumentPrompts prompts;
        prompts.warn = [&](QWidget*, const QString& title, const QString& text) {
            ++warnings;
            EXPECT_EQ(title, QStringLiteral("Manual solve"));
            EXPECT_TRUE(text.startsWith(QStringLiteral("At least 3 identified points")));
        };
        prompts.askYesNo = [&](QWidget*, const QString&, const QString& text) {
            ++questions;
            EXPECT_EQ(text, QStringLiteral("Remove every reference point?"));
            // A "no" must leave the points alone: the first case still has its 2 points after
            // Reset, while the "yes" of the second brings 3 down to 0.
            return c.resetAnswer;
        };
        ManualRefPoints pts;
        for (int i = 0; i < c.points; ++i) pts.append(point(10 + 20 * i, 10 + 7 * i));
        ManualSolveWindow w(greyImage(100, 80), 100, 80, pts, nullptr, prompts);
        QSignalSpy accepted(&w, &QDialog::accepted);
        w.show();
        w.onAccept();
        EXPECT_EQ(accepted.count(), c.accepted ? 1 : 0);
        EXPECT_EQ(w.isVisible(), !c.accepted);
        EXPECT_EQ(warnings, c.warnings);
        w.onReset();
        EXPECT_EQ(questions, c.questions);
        EXPECT_EQ(w.points().size(), c.pointsAfterReset);
    }
}

TEST_F(ManualSolveTest, LargeImagesFitAndUseAReducedCopyWhenZoomedOut) {
    ManualSolveCanvas c;
    showCanvas(c, 6000, 4000);
    // The width limits the fit: 1000 / 6000 is 0.1667, less than 700 / 4000 = 0.175.
    EXPECT_DOUBLE_EQ(c.zoom(), 1000.0 / 6000.0);
    // At that zoom the picture is 666.7 pixels high, which leaves 33.3 free. Half of it above the
    // picture gives a pan of about -16.7, negative because the picture starts below the canvas's
    // top edge.
    EXPECT_NEAR(c.panY(), -(700.0 - 4000.0 / 6.0) / 2.0, 1e-9);
    struct Case {
        const char* name;
        double zoom;
        bool reduced;
    } const kCases[] = {
        {"fitted", 1.0 / 6.0, true}, {"half", 0.5, true}, {"above half", 0.55, false}, {"1:1", 1.0, false}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        c.setZoomAbout(k.zoom, 500, 350);
        // repaint() paints at once, where update() would only queue it, so the flag read below
        // belongs to the zoom just set.
        c.repaint();
        // The half-size copy exists at each zoom tried. What changes is whether painting uses it:
        // up to and including 0.5 it does, at 0.55 it no longer does.
        EXPECT_EQ(c.reducedImage().size(), QSize(3000, 2000));
        EXPECT_EQ(c.lastPaintUsedReduced(), k.reduced);
    }
}

TEST_F(ManualSolveTest, WheelKeepsThePointUnderTheMouse) {
    ManualSolveCanvas c;
    showCanvas(c, 2000, 1400);
    // Away from the canvas centre (500, 350), so a zoom about the centre would move the image
    // point and fail the check.
    const QPointF at(600, 300);
    double ix0, iy0;
    c.viewportToImage(at.x(), at.y(), ix0, iy0);
    auto wheel = [&](int delta, int times) {
        for (int i = 0; i < times; ++i) {
            // An angle delta of 120 is one notch of an ordinary wheel. The pixel delta stays
            // empty, as with a plain mouse.
            QWheelEvent e(at, c.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&c, &e);
        }
    };
    wheel(120, 3);
    double ix, iy;
    c.viewportToImage(at.x(), at.y(), ix, iy);
    EXPECT_NEAR(ix, ix0, 1e-6);
    EXPECT_NEAR(iy, iy0, 1e-6);
    // Far more notches than needed, to run into the upper limit of 32 from a start of 0.5. The 80
    // notches back do the same at the lower limit of 0.01.
    wheel(120, 60);
    EXPECT_DOUBLE_EQ(c.zoom(), 32.0);
    wheel(-120, 80);
    EXPECT_DOUBLE_EQ(c.zoom(), 0.01);
}

TEST_F(ManualSolveTest, ClicksHitRenameDragAndDelete) {
    struct Case {
        const char* name;
        double offsetPx; // viewport pixels right of the marker where the press lands
        double movePx;   // then moved this far before the release
        bool ctrl;
        int prompts;
        const char* title; // of the prompt, when one opened
        int points;        // afterwards
        int changed;
    } const kCases[] = {
        {"7 px away hits the marker: rename", 7, 0, false, 1, "Edit existing point", 1, 1},
        {"9 px away places a new point", 9, 0, false, 1, "Identify Object", 2, 1},
        {"moved 2 px: still a rename", 0, 2, false, 1, "Edit existing point", 1, 1},
        {"moved 4 px: a drag", 0, 4, false, 0, "", 1, 1},
        {"Ctrl+click deletes", 0, 0, true, 0, "", 0, 1},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        ManualSolveCanvas c;
        showCanvas(c, 400, 300);
        // At zoom 2 one image pixel takes two viewport pixels, so the offsets and moves of the
        // table are half as large in the image.
        c.setZoomAbout(2.0, 500, 350);
        c.points = {point(200, 150, "Rigel")};
        PromptLog log;
        log.install(c);
        // The points were assigned straight to the member before the spy exists, so it counts just
        // what the mouse causes.
        QSignalSpy changed(&c, &ManualSolveCanvas::changed);
        const QPointF m = viewport(c, 200, 150);
        const QPoint press = (m + QPointF(k.offsetPx, 0)).toPoint();
        const Qt::KeyboardModifiers mods = k.ctrl ? Qt::ControlModifier : Qt::NoModifier;
        QTest::mousePress(&c, Qt::LeftButton, mods, press);
        // The move is measured from the press and not from the marker, as the drag threshold is: 2
        // pixels still count as a click, 4 as a drag.
        const QPoint release = press + QPoint(int(k.movePx), 0);
        if (k.movePx > 0) QTest::mouseMove(&c, release);
        QTest::mouseRelease(&c, Qt::LeftButton, mods, release);
        EXPECT_EQ(log.calls, k.prompts);
        if (k.prompts) {
            EXPECT_EQ(log.title, QString::fromLatin1(k.title));
        }
        if (QString::fromLatin1(k.title) == QStringLiteral("Edit existing point")) {
            // The prompt opens with the stored name, and its answer then replaces that name in the
            // same point.
            EXPECT_EQ(log.name, QStringLiteral("Rigel"));
            EXPECT_EQ(c.points[0].name, QStringLiteral("M42"));
            EXPECT_EQ(c.points[0].x, 200.0); // a rename keeps the place
        }
        EXPECT_EQ(c.points.size(), k.points);
        EXPECT_EQ(changed.count(), k.changed);
        // Four viewport pixels at zoom 2 are two image pixels, 200 to 202. The tolerance takes up
        // the rounding of the press to whole pixels.
        if (k.movePx == 4) {
            EXPECT_NEAR(c.points[0].x, 202.0, 0.6);
        }
    }
}

TEST_F(ManualSolveTest, DragsStopAtTheImageEdgeDeletesRenumber) {
    ManualSolveCanvas c;
    showCanvas(c, 400, 300);
    c.points = {point(390, 290, "a"), point(100, 100, "b"), point(200, 200, "c")};
    PromptLog log;
    log.install(c);
    const QPoint from = viewport(c, 390, 290).toPoint();
    QTest::mousePress(&c, Qt::LeftButton, Qt::NoModifier, from);
    // The fitted zoom is 700 / 300 = 2.33, so 200 viewport pixels are about 86 image pixels.
    // Unlimited, the point would end near (476, 376). It must stop at the last pixel, width - 1
    // and height - 1.
    QTest::mouseMove(&c, from + QPoint(200, 200));
    QTest::mouseRelease(&c, Qt::LeftButton, Qt::NoModifier, from + QPoint(200, 200));
    EXPECT_EQ(c.points[0].x, 399.0);
    EXPECT_EQ(c.points[0].y, 299.0);
    QTest::mouseClick(&c, Qt::LeftButton, Qt::ControlModifier, viewport(c, 100, 100).toPoint());
    ASSERT_EQ(c.points.size(), 2);
    EXPECT_EQ(c.points[1].name, QStringLiteral("c")); // now number 2
    EXPECT_EQ(log.calls, 0);
    // A click outside the image does nothing.
    QTest::mouseClick(&c, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    // The fitted picture is 933 pixels wide in a canvas of 1000, which leaves about 33 free on
    // each side, so x = 2 lies beside it.
    EXPECT_EQ(log.calls, 0);
}

TEST_F(ManualSolveTest, StretchOfABlackImage) {
    ManualSolveCanvas c;
    // The table is ready after setImage; the canvas need not be shown. A uniformly black picture
    // has no spread of levels, yet black must stay 0, white 255, and the steps between must not
    // fall.
    c.setImage(greyImage(64, 64, 0), 64, 64);
    const auto& lut = c.stretchTable();
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[1], 249);
    EXPECT_EQ(lut[255], 255);
    for (int i = 1; i < 256; ++i) EXPECT_GE(lut[size_t(i)], lut[size_t(i - 1)]) << i;
}

TEST_F(ManualSolveTest, PromptResolvesCancelWinsTextStaysText) {
    lvtest::LoopbackService simbad(lvtest::LoopbackService::http("200 OK", "ra\tdec\n12.5\t-33.25\n"), 300);
    // The address has to be set before a prompt looks a name up, so that the request goes to the
    // local service.
    appcfg::setSimbadTapUrl(simbad.url());
    struct Case {
        const char* name;
        const char* typed;
        bool cancelDuringLookup;
        // A QDialog result code, or -1 when the prompt must refuse and stay open.
        int result;
        const char* status; // after a refusal
    } const kCases[] = {
        {"typed position", "83.822 -5.391", false, QDialog::Accepted, nullptr},
        {"online name", "Zzyzx Test Cloud", false, QDialog::Accepted, nullptr},
        {"Cancel while the lookup waits", "Zzyzx Test Cloud", true, QDialog::Rejected, nullptr},
        {"nothing typed", "  ", false, -1, "Enter a name or a position first."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        NamePrompt prompt(QStringLiteral("Identify Object"), QString());
        prompt.show();
        QSignalSpy finished(&prompt, &QDialog::finished);
        prompt.edit()->setText(QString::fromLatin1(c.typed));
        // Starts as true so that the test also fails when the timer never fires.
        bool editEnabledDuring = true;
        if (c.cancelDuringLookup)
            QTimer::singleShot(50, &prompt, [&] {
                // True if either control is still enabled, so the false expected later means that
                // both were locked during the lookup.
                editEnabledDuring = prompt.edit()->isEnabled() || prompt.resolveButton()->isEnabled();
                prompt.cancelButton()->click();
            });
        // Returns after the lookup is over but keeps events running meanwhile. That is how the
        // timer can press Cancel inside this call, and why the result can be read straight after
        // it.
        prompt.tryResolve();
        if (c.result < 0) {
            EXPECT_EQ(finished.count(), 0);
            EXPECT_EQ(prompt.statusLabel()->text(), QString::fromLatin1(c.status));
            continue;
        }
        // Exactly one finish: the answer that arrives after Cancel must not close the prompt a
        // second time.
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), c.result);
        if (c.cancelDuringLookup) {
            EXPECT_FALSE(editEnabledDuring);
        } else {
            EXPECT_EQ(prompt.name(), QString::fromLatin1(c.typed));
        }
    }
    // Markup in a typed name shows as typed.
    lvtest::LoopbackService none(lvtest::LoopbackService::http("200 OK", "ra\tdec\n"));
    // This service replies with a header and no row, so the name is not found and the prompt has
    // something to report.
    appcfg::setSimbadTapUrl(none.url());
    NamePrompt prompt(QStringLiteral("Identify Object"), QStringLiteral("<b>x</b>"));
    prompt.tryResolve();
    // A QLabel left at its default format would take the tags for rich text.
    EXPECT_EQ(prompt.statusLabel()->textFormat(), Qt::PlainText);
}

} // namespace
