// The magnified sprite view: layout and status text, zoom and radius limits, pan clamp, clicks in
// and outside the sprite, which rings are drawn, the mode table, and wheel notches that add up.
#include "startools/StarSpriteView.h"

#include "TempSettings.h"

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// The sprite is flat with full alpha, so each pixel sits at the peak, and both planes hold w * h
// entries for the one channel.
lve::Star spriteStar(int w, int h, int x0 = 0, int y0 = 0, float value = 0.5f) {
    lve::Star s;
    s.spriteX0 = x0;
    s.spriteY0 = y0;
    s.spriteW = w;
    s.spriteH = h;
    s.spriteChannels = 1;
    s.spriteColour.assign(size_t(w * h), value);
    s.spriteAlpha.assign(size_t(w * h), 1.0f);
    return s;
}

// Delivers the event synchronously at the widget's centre, so the view can be checked right after
// the call. The pixel delta is left empty; delta goes into the vertical angle delta, where Qt
// counts 120 units for one notch.
void wheel(QWidget* w, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QPointF pos(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase,
                  false);
    QCoreApplication::sendEvent(w, &e);
}

class StarSpriteViewTest : public ::testing::Test {
protected:
    // The expected layouts rest on this size: a 240 x 240 view leaves 224 x 206 for the sprite.
    // Changing it means recomputing the scales, click positions and pan limits below.
    StarSpriteViewTest() { view.resize(240, 240); }
    // Members are built in declaration order, and Qt aborts when a widget is created without an
    // application object, so this must stay above the view.
    QApplication* app = lvtest::ensureApp(); // before the view
    StarSpriteView view;
};

TEST_F(StarSpriteViewTest, LayoutAndStatusText) {
    struct Case {
        const char* name;
        int w, h;
        double zoom;
        // The scale includes the zoom, but the magnification in the status text does not: the
        // third case lays out at 1.25 while its text says 1x and names the zoom separately. A 1 x
        // 1 sprite gets min(224, 206) = 206; 300 x 100 is limited by its width to 224 / 300, about
        // 75 %.
        double scale;
        const char* status;
    };
    const Case kCases[] = {
        {"1 x 1 magnified by the integer 206", 1, 1, 1.0, 206.0, "1x1 px, magnified 206x"},
        {"300 x 100 reduced to 75 %", 300, 100, 1.0, 224.0 / 300.0, "300x100 px, reduced to 75%"},
        {"base scale 1 zoomed 1.25", 224, 206, 1.25, 1.25,
         "224x206 px, magnified 1x  (zoom 1.25x, Ctrl+0 resets)"},
        {"actual size", 224, 206, 1.0, 1.0, "224x206 px, actual size"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The cases share one view, so the 1.25 zoom of the third case must be undone before the
        // fourth expects actual size.
        view.zoomReset();
        view.setStar(spriteStar(c.w, c.h), 0.0f);
        if (c.zoom != 1.0) view.zoomBy(c.zoom);
        QRect rect;
        double scale = 0.0;
        ASSERT_TRUE(view.spriteLayout(rect, scale));
        EXPECT_DOUBLE_EQ(scale, c.scale);
        EXPECT_EQ(view.statusText(), QLatin1String(c.status));
    }
}

TEST_F(StarSpriteViewTest, NothingToShow) {
    EXPECT_FALSE(view.hasSprite());
    QRect rect;
    double scale = 0;
    EXPECT_FALSE(view.spriteLayout(rect, scale));
    // With samples of 0 and a reference of 0 there is no brightness to scale by: the star still
    // counts as a sprite, but no image is made.
    lve::Star noPeak = spriteStar(3, 3, 0, 0, 0.0f);
    view.setStar(noPeak, 0.0f);
    EXPECT_TRUE(view.hasSprite());
    EXPECT_TRUE(view.displayImage().isNull());
    lve::Star shortAlpha = spriteStar(3, 3);
    // A 3 x 3 sprite needs 9 alpha values; with 8 the view gives a null image.
    shortAlpha.spriteAlpha.resize(8);
    view.setStar(shortAlpha, 0.0f);
    EXPECT_TRUE(view.displayImage().isNull());
    // Not normalised: the reference brightness is the peak.
    view.setStar(spriteStar(2, 2, 0, 0, 0.5f), 2.0f);
    // The sample 0.5 is measured against the reference 2, so it stays below full brightness.
    // Normalising measures it against the sprite's own peak, also 0.5, and gives 255.
    view.setNormalised(false);
    ASSERT_FALSE(view.displayImage().isNull());
    EXPECT_LT(qRed(view.displayImage().pixel(0, 0)), 255);
    view.setNormalised(true);
    EXPECT_EQ(qRed(view.displayImage().pixel(0, 0)), 255);
    view.clear();
    EXPECT_FALSE(view.hasSprite());
    EXPECT_TRUE(view.displayImage().isNull());
}

TEST_F(StarSpriteViewTest, ZoomRadiusAndPanLimits) {
    view.setStar(spriteStar(9, 7), 0.0f);
    // Sixteen steps are enough: 1.25^15 is about 28.4 and the next step would pass 32. The exact
    // 32 shows that this step is cut to the limit and not refused.
    for (int i = 0; i < 40; ++i) view.zoomBy(1.25);
    EXPECT_DOUBLE_EQ(view.zoom(), 32.0);
    // Going down from 32, the 22nd step would give about 0.236, so the zoom stops at 0.25 and the
    // remaining steps change nothing.
    for (int i = 0; i < 40; ++i) view.zoomBy(0.8);
    EXPECT_DOUBLE_EQ(view.zoom(), 0.25);
    view.zoomReset();
    EXPECT_DOUBLE_EQ(view.zoom(), 1.0);

    view.setEraseRadius(1000);
    EXPECT_DOUBLE_EQ(view.eraseRadius(), 200.0);
    view.setEraseRadius(0.01);
    EXPECT_DOUBLE_EQ(view.eraseRadius(), 0.5);
    view.setEraseFeather(-3);
    EXPECT_DOUBLE_EQ(view.eraseFeather(), 0.0);

    // Ctrl+wheel at the limit emits only while the radius really changes.
    view.setEraseEnabled(true);
    view.setEraseRadius(190);
    // The spy is attached after the radius is set to 190, so that call is not counted. The first
    // notch asks for 190 * 1.25 = 237.5 and is cut to 200; the second leaves 200 as it is and
    // emits nothing.
    QSignalSpy radius(&view, &StarSpriteView::eraseRadiusChanged);
    wheel(&view, 120, Qt::ControlModifier);
    wheel(&view, 120, Qt::ControlModifier);
    ASSERT_EQ(radius.size(), 1);
    EXPECT_DOUBLE_EQ(radius.at(0).at(0).toDouble(), 200.0);

    // A right-drag far away stops at half the displayed size (216 x 168 at magnification 24).
    QTest::mousePress(&view, Qt::RightButton, Qt::NoModifier, QPoint(120, 120));
    QTest::mouseMove(&view, QPoint(239, 239));
    // This move is built by hand to carry the right button as held at a point far outside the
    // widget. It asks for a pan of 1880 px on both axes, well past the limits of 216 / 2 = 108 and
    // 168 / 2 = 84.
    QMouseEvent move(QEvent::MouseMove, QPointF(2000, 2000), QPointF(2000, 2000), Qt::NoButton,
                     Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    QTest::mouseRelease(&view, Qt::RightButton, Qt::NoModifier, QPoint(2000, 2000));
    QRect rect;
    double scale = 0;
    ASSERT_TRUE(view.spriteLayout(rect, scale));
    EXPECT_DOUBLE_EQ(view.pan().x(), 108.0);
    EXPECT_DOUBLE_EQ(view.pan().y(), 84.0);
}

TEST_F(StarSpriteViewTest, ClicksMapToImagePixels) {
    view.setStar(spriteStar(9, 7, 1000, 500), 0.0f);
    QSignalSpy erase(&view, &StarSpriteView::eraseAt);
    // Erasing off: a click does nothing.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(13, 28));
    EXPECT_EQ(erase.size(), 0);
    view.setEraseEnabled(true);
    // The margin outside the sprite is silent; the first sprite pixel starts at (12, 27).
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(erase.size(), 0);
    // At magnification 24 this is the top left corner of sprite pixel (5, 3). Adding the sprite
    // origin (1000, 500) gives the image position (1005, 503) that the signal carries.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(12 + 24 * 5, 27 + 24 * 3));
    // An assertion, because reading the first signal's arguments below needs one to exist.
    ASSERT_EQ(erase.size(), 1);
    EXPECT_DOUBLE_EQ(erase.at(0).at(0).toDouble(), 1005.0);
    EXPECT_DOUBLE_EQ(erase.at(0).at(1).toDouble(), 503.0);
}

TEST_F(StarSpriteViewTest, RingsOutsideTheBoxAreNotDrawn) {
    struct Case {
        const char* name;
        // The values are x, y, radius, feather and mode. In the second case the disc reaches 997 +
        // 2 = 999, short of the left edge at 1000. Its feather would reach 1004, but the radius
        // alone decides whether the rings are drawn.
        lve::StarErasure e;
        bool drawn;
    };
    // Sprite 9 x 7 at (1000, 500): a ring shows as pixels that differ from the picture without it.
    const Case kCases[] = {
        {"ring inside", {1004.5, 503.5, 2, 0, 1}, true},
        {"only the feather ring would reach the box", {1000 - 3, 503.5, 2, 5, 0}, false},
        {"mode 7 drawn as mode 0", {1004.5, 503.5, 2, 0, 7}, true},
    };
    view.setStar(spriteStar(9, 7, 1000, 500), 0.0f);
    view.setErasures({});
    // Taken with an empty erasure list, so any difference in a later shot comes from the rings.
    const QImage plain = view.grab().toImage();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        view.setErasures({c.e});
        const QImage shot = view.grab().toImage();
        EXPECT_EQ(shot != plain, c.drawn);
        if (c.drawn) {
            // The ring is in the mode's colour: the most changed pixel leans toward it.
            const QColor want = erasureModeColor(c.e.kind);
            int best = 0;
            QColor bestColour;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) {
                    const QColor a = shot.pixelColor(x, y), b = plain.pixelColor(x, y);
                    // The change is the sum of the three channel differences; the pixel with the
                    // largest sum is taken as the clearest sample of the ring.
                    const int d = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                                  std::abs(a.blue() - b.blue());
                    if (d > best) best = d, bestColour = a;
                }
            // Comparing just the order of red and blue lets a ring pixel blended with the picture
            // still pass. Mode 1 has more blue than red, mode 0 the reverse.
            EXPECT_EQ(bestColour.red() > bestColour.blue(), want.red() > want.blue());
        }
    }
    // The last erasure is still set and was drawn a moment ago, so a picture equal to the plain
    // one shows that the switch hides it.
    view.setOutlinesVisible(false);
    EXPECT_EQ(view.grab().toImage(), plain);
}

TEST(StarSpriteModes, Table) {
    struct Case {
        // Modes outside 0 to 2, here 7 and -1, fall back to the name and colour of mode 0.
        int mode;
        const char* name;
        QColor colour;
    };
    const Case kCases[] = {{0, "Area removed", QColor(255, 90, 90)},
                           {1, "Area moved to background", QColor(120, 190, 255)},
                           {2, "Area blended into glow", QColor(130, 225, 150)},
                           {7, "Area removed", QColor(255, 90, 90)},
                           {-1, "Area removed", QColor(255, 90, 90)}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(erasureModeName(c.mode), QLatin1String(c.name));
        EXPECT_EQ(erasureModeColor(c.mode), c.colour);
    }
    EXPECT_EQ(erasureModeCount(), 3);
    EXPECT_EQ(erasureModeOrder(), (std::array<int, 3>{0, 1, 2}));
}

TEST_F(StarSpriteViewTest, WheelNotchesAddUp) {
    view.setStar(spriteStar(9, 7), 0.0f);
    struct Case {
        const char* name;
        // Part notches are kept until they reach 120. A change of direction drops the kept part:
        // for 60, -60, -60 a plain sum would be -60 and do nothing, but the view zooms out once to
        // 0.8.
        std::vector<int> deltas;
        double zoom;
    };
    const Case kCases[] = {
        {"one half notch does nothing", {60}, 1.0},
        {"two half notches zoom once", {60, 60}, 1.25},
        {"a whole notch", {120}, 1.25},
        {"eight eighth notches", {15, 15, 15, 15, 15, 15, 15, 15}, 1.25},
        {"turning back starts afresh", {60, -60, -60}, 0.8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh view for each case, since the half notch left by the first case would otherwise
        // count toward the second.
        StarSpriteView v;
        v.resize(240, 240);
        v.setStar(spriteStar(9, 7), 0.0f);
        for (int d : c.deltas) wheel(&v, d);
        EXPECT_DOUBLE_EQ(v.zoom(), c.zoom);
    }
    // Ctrl: two notches from 3 px give 4.6875, reported each step.
    view.setEraseEnabled(true);
    QSignalSpy radius(&view, &StarSpriteView::eraseRadiusChanged);
    // Half a notch changes no radius and so emits nothing. The next half completes the step to 3 *
    // 1.25 = 3.75, and the whole notch after it makes the second step.
    wheel(&view, 60, Qt::ControlModifier);
    EXPECT_EQ(radius.size(), 0);
    wheel(&view, 60, Qt::ControlModifier);
    wheel(&view, 120, Qt::ControlModifier);
    ASSERT_EQ(radius.size(), 2);
    EXPECT_DOUBLE_EQ(view.eraseRadius(), 4.6875);
}

} // namespace
