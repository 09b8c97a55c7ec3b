// The start scene: animation curves, the two forms (splash window and welcome page), the welcome page's
// drop and double-click handling, its letterboxing in a wide area, and stopping the animation.
#include "window/SplashScreen.h"

#include "TempSettings.h"

#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Exercises both forms of SplashScreen without a main window: events are sent straight to the
// widget, and the tests look at its signals, flags, timers and painted pixels. The animation
// curves are called as functions of time, so no test has to wait for the clock. The constructor's
// first argument selects the form: true gives the welcome page, which reacts to drops and double
// clicks, false the splash window, which ignores them. This colour fills the area beside the scene
// and is compared pixel by pixel in the wide page test.
const QColor kVoid(0x09, 0x0C, 0x16);

class SplashScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        ASSERT_TRUE(settings.isValid());
    }
    lvtest::TempSettings settings;
};

// The caller owns the data and must keep it until the drop is over, because drag and drop events
// hold only a plain pointer to it.
std::unique_ptr<QMimeData> urlData(const QList<QUrl>& urls) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

// Drags data onto widget and drops it there, as the toolkit delivers it (a drop goes to the widget that
// accepted the drag).
void drop(QWidget& widget, const QMimeData* data) {
    // sendEvent() returns after the event has been handled, so both events can live on the stack
    // and data is needed only for the length of this call.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &enter);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

// Both curves are linear and held between 0 and 1. The wordmark takes 1.1 s from the start; the
// tagline waits 0.25 s and then takes 1.4 s. At 0.55 s that gives 0.55 / 1.1 = 0.5 and (0.55 -
// 0.25) / 1.4 = 0.214, and at 1.65 s the tagline reaches exactly 1.
TEST_F(SplashScreenTest, WordmarkRisesAndTaglineFadesInOnTime) {
    struct Case {
        const char* name;
        double t;
        double intro;
        double tagline;
    };
    const Case kCases[] = {
        {"start: mark invisible, tagline not drawn", 0.0, 0.0, 0.0},
        {"tagline still waiting", 0.25, 0.25 / 1.1, 0.0},
        {"half way", 0.55, 0.5, 0.3 / 1.4},
        {"mark settled", 1.1, 1.0, 0.85 / 1.4},
        {"tagline fully opaque", 1.65, 1.0, 1.0},
        {"long after", 60.0, 1.0, 1.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(SplashScreen::wordmarkIntro(c.t), c.intro, 1e-12);
        EXPECT_NEAR(SplashScreen::taglineFade(c.t), c.tagline, 1e-12);
    }
}

TEST_F(SplashScreenTest, SplashFormIsAFramelessFixedWindowAndWelcomeFormIsEmbedded) {
    SplashScreen splash(false, nullptr);
    EXPECT_EQ(splash.size(), QSize(800, 480));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(splash.minimumSize(), QSize(800, 480));
    EXPECT_EQ(splash.maximumSize(), QSize(800, 480));
    EXPECT_TRUE(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(splash.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(splash.windowType(), Qt::SplashScreen);
    EXPECT_TRUE(splash.isAnimating());

    // The host is declared first so that the page is destroyed first and leaves its parent's child
    // list; otherwise the host would delete an object that lives on the stack.
    QWidget host;
    SplashScreen page(true, &host);
    EXPECT_FALSE(page.isWindow());
    EXPECT_TRUE(page.isWelcomePage());
    EXPECT_TRUE(page.isAnimating());
}

TEST_F(SplashScreenTest, SpecksAreDrawnOnceWithinTheirRanges) {
    SplashScreen page(true, nullptr);
    const auto& specks = page.specksForTest();
    ASSERT_EQ(specks.size(), size_t(SplashScreen::kSpeckCount));
    // The ranges include their lower end and exclude the upper one. Positions cover the 800 x 480
    // scene, the size of the splash window.
    for (const SplashScreen::Speck& s : specks) {
        EXPECT_GE(s.x, 0.0);
        EXPECT_LT(s.x, 800.0);
        EXPECT_GE(s.y, 0.0);
        EXPECT_LT(s.y, 480.0);
        EXPECT_GE(s.radius, 3.0);
        EXPECT_LT(s.radius, 8.5);
        EXPECT_GE(s.brightness, 0.82);
        EXPECT_LT(s.brightness, 1.0);
        EXPECT_GE(s.speed, 0.25);
        EXPECT_LT(s.speed, 0.6);
    }
}

TEST_F(SplashScreenTest, WelcomePageDropsHandOnLocalFilesInOrder) {
    struct Case {
        const char* name;
        QList<QUrl> urls;
        QStringList expected; // empty: no signal
    };
    const Case kCases[] = {
        {"two local files",
         {QUrl::fromLocalFile("/data/a.xisf"), QUrl::fromLocalFile("/data/b.png")},
         {"/data/a.xisf", "/data/b.png"}},
        {"web address only", {QUrl("https://example.org/galaxy.jpg")}, {}},
        {"web address skipped among files",
         {QUrl("https://example.org/x.png"), QUrl::fromLocalFile("/data/c.tif")},
         {"/data/c.tif"}},
        {"no addresses", {}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SplashScreen page(true, nullptr);
        // Without this the toolkit would not deliver the drag at all, and the rows that expect no
        // signal would pass for the wrong reason.
        page.setAcceptDrops(true); // as the main window does
        QSignalSpy spy(&page, &SplashScreen::filesDropped);
        const auto data = urlData(c.urls);
        drop(page, data.get());
        if (c.expected.isEmpty()) {
            // A drop without local files must send no signal at all, not one with an empty list.
            EXPECT_EQ(spy.count(), 0);
        } else {
            ASSERT_EQ(spy.count(), 1);
            // One signal carries the whole list, so files dropped together arrive together and in
            // their order.
            EXPECT_EQ(spy.at(0).at(0).toStringList(), c.expected);
        }
    }
}

TEST_F(SplashScreenTest, SplashWindowIgnoresDropsAndDoubleClicks) {
    SplashScreen splash(false, nullptr);
    // Drops are switched on here too, so that the refusal must come from the splash form and not
    // from the toolkit's own filter.
    splash.setAcceptDrops(true);
    QSignalSpy drops(&splash, &SplashScreen::filesDropped);
    QSignalSpy clicks(&splash, &SplashScreen::doubleClicked);
    // A local file and a left double click are just what the welcome page accepts, so only the
    // form can make the difference.
    const auto data = urlData({QUrl::fromLocalFile("/data/a.xisf")});
    drop(splash, data.get());
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(&splash, &dbl);
    EXPECT_EQ(drops.count(), 0);
    EXPECT_EQ(clicks.count(), 0);
}

TEST_F(SplashScreenTest, LeftDoubleClickOnTheWelcomePageAsksToOpen) {
    SplashScreen page(true, nullptr);
    QSignalSpy clicks(&page, &SplashScreen::doubleClicked);
    QMouseEvent right(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    // The other button goes first on the same spy: the count must still be 0 here, and the left
    // button alone then brings it to 1.
    QCoreApplication::sendEvent(&page, &right);
    EXPECT_EQ(clicks.count(), 0);
    QMouseEvent left(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&page, &left);
    EXPECT_EQ(clicks.count(), 1);
}

// One local file is enough to say yes, even among web addresses; the drop itself later leaves the
// web addresses out.
TEST_F(SplashScreenTest, LocalFileTestOfADrag) {
    struct Case {
        const char* name;
        QList<QUrl> urls;
        bool expected;
    };
    const Case kCases[] = {
        {"local file", {QUrl::fromLocalFile("/tmp/x.png")}, true},
        {"web address", {QUrl("http://example.org/x.png")}, false},
        {"mixed", {QUrl("http://example.org/x.png"), QUrl::fromLocalFile("/tmp/y.png")}, true},
        {"nothing", {}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto data = urlData(c.urls);
        EXPECT_EQ(SplashScreen::hasLocalFile(data.get()), c.expected);
    }
    // A drag may carry no data object, so null must answer false instead of being dereferenced.
    EXPECT_FALSE(SplashScreen::hasLocalFile(nullptr));
}

TEST_F(SplashScreenTest, WideWelcomePageDrawsTheSceneCentredBetweenVoidBands) {
    SplashScreen page(true, nullptr);
    // The height equals the scene's own 480, so it is drawn unscaled and 800 wide. Centred in
    // 1600, it starts at (1600 - 800) / 2 = 400 and ends at 1200.
    page.resize(1600, 480);
    const QImage grab = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The columns below are counted in image pixels, so the grab must have one pixel for each
    // widget unit.
    ASSERT_EQ(grab.size(), QSize(1600, 480));
    // Checks the columns from x0 up to but not including x1 over the full height, and stops at the
    // first pixel of another colour.
    const auto allVoid = [&](int x0, int x1) {
        for (int y = 0; y < grab.height(); ++y)
            for (int x = x0; x < x1; ++x)
                if (QColor(grab.pixel(x, y)) != kVoid) return false;
        return true;
    };
    EXPECT_TRUE(allVoid(0, 400)) << "left band";
    EXPECT_TRUE(allVoid(1200, 1600)) << "right band";
    // One differing pixel within 20 columns of the edge is enough. Together with the band checks
    // this pins both edges of the scene, so one drawn too narrow or off centre fails.
    EXPECT_FALSE(allVoid(400, 420)) << "the scene starts at x 400";
    EXPECT_FALSE(allVoid(1180, 1200)) << "the scene ends at x 1200";
}

TEST_F(SplashScreenTest, ZeroSizedWelcomePagePaintsWithoutTheScene) {
    SplashScreen page(true, nullptr);
    page.resize(0, 0);
    // A widget without any area gives a null pixmap; the call must simply return.
    EXPECT_TRUE(page.grab().isNull());
    page.resize(400, 0); // no height: only the fill, and no division by zero
    (void)page.grab();
}

TEST_F(SplashScreenTest, StopAnimatingEndsTheRepaintsForGood) {
    SplashScreen page(true, nullptr);
    // Checked first, so that the test cannot pass on a page that never started to animate.
    ASSERT_TRUE(page.isAnimating());
    page.stopAnimating();
    EXPECT_FALSE(page.isAnimating());
    // Looks at the timers themselves and not only at the flag: one left active would keep waking
    // the program after the animation has stopped.
    for (QTimer* timer : page.findChildren<QTimer*>()) EXPECT_FALSE(timer->isActive());
}

} // namespace
