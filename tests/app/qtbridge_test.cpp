/*
 * Checks the conversions between lve::Image, which keeps float samples plane by plane, and QImage,
 * which keeps bytes pixel by pixel, and the registration of star types for use in variants. Going
 * to Qt, samples are scaled by 255, rounded and limited to a byte; coming back, each byte is
 * multiplied by 1/255 and alpha is dropped. A single converted pixel serves as the reference for
 * whole rows, so the rounding table has to hold for the row test to mean anything. The tests share
 * no state and can run in any order.
 */
#include "QtBridge.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(ToQImage, ByteRounding) {
    struct Case {
        const char* name;
        float value;
        int byte;
    };
    // Rounding is to the nearest byte with halves going up: 0.5 * 255 = 127.5 gives 128, while the
    // value just below half a step gives about 0.4997 and so 0.
    const Case kCases[] = {
        {"half rounds up", 0.5f, 128},
        {"one", 1.0f, 255},
        {"zero", 0.0f, 0},
        {"negative clamps", -0.3f, 0},
        {"above one clamps", 1.7f, 255},
        {"NaN is black", std::numeric_limits<float>::quiet_NaN(), 0},
        {"just below a half step", 0.5f / 255.0f - 1e-6f, 0},
        {"infinity", std::numeric_limits<float>::infinity(), 255},
        {"minus infinity", -std::numeric_limits<float>::infinity(), 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Image img(1, 1, 1);
        // Only red carries the tested value. Green and blue stay at the two limits, so a mix-up of
        // planes or a value spilling into its neighbour is seen.
        img.data = {c.value, 0.0f, 1.0f};
        const QImage q = lve_qt::toQImage(img);
        // This format fixes the byte order in memory as red, green, blue, alpha on every machine,
        // which the indexing below relies on.
        ASSERT_EQ(q.format(), QImage::Format_RGBA8888);
        const uchar* px = q.constScanLine(0);
        EXPECT_EQ(px[0], c.byte);
        EXPECT_EQ(px[1], 0);
        EXPECT_EQ(px[2], 255);
        EXPECT_EQ(px[3], 255);
    }
}

// A row is converted several pixels at a time where it is long enough: every value, in every place of
// a row, gives the byte it gives alone (the 1 x 1 image above), colour and grey alike. The values are
// the limits and those on either side of each rounding point.
TEST(ToQImage, EveryPlaceInARowGivesTheByteOfThePixelAlone) {
    // 3.0e9 does not fit a 32-bit integer, so it has to be limited before it is converted to one.
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 3.0e9f,
                                 -3.0e9f,
                                 std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::denorm_min()};
    for (int k = 0; k <= 255; ++k) {
        // The point where byte k turns into k + 1. For k = 255 it is 255.5 / 255, already above
        // one, so that value tests the upper limit instead.
        const float point = (float(k) + 0.5f) / 255.0f;
        values.push_back(point);
        values.push_back(std::nextafter(point, 0.0f));
        values.push_back(std::nextafter(point, 2.0f));
    }
    // The byte is returned by value because the temporary QImage it is read from is gone when the
    // lambda ends.
    auto alone = [](float v) {
        lve::Image one(1, 1, 0);
        one.data = {v};
        return lve_qt::toQImage(one).constScanLine(0)[0];
    };
    // 8 and 40 are whole multiples of eight, 19 and 61 leave 3 and 5 pixels over and 7 stays below
    // one, so rows end at different places within a group.
    for (const int width : {7, 8, 19, 40, 61}) {
        for (const bool colour : {true, false}) {
            SCOPED_TRACE(testing::Message() << width << (colour ? " colour" : " grey"));
            // Rounded up so that every value fits in: 778 values at width 7 need 112 rows, and the
            // last 6 places start again from the first value.
            const int height = int((values.size() + size_t(width) - 1) / size_t(width));
            lve::Image img(width, height, colour ? 1 : 0);
            const size_t n = img.planeSize();
            // Plane c holds the values shifted by c places, so each lane meets every value.
            for (int c = 0; c < img.channels; ++c)
                for (size_t i = 0; i < n; ++i) img.plane(c)[i] = values[(i + size_t(c)) % values.size()];
            const QImage q = lve_qt::toQImage(img);
            ASSERT_FALSE(q.isNull());
            for (size_t i = 0; i < n; ++i) {
                // Each row is found through its own scan line, since a QImage may pad its rows; a
                // pixel takes 4 bytes.
                const uchar* px = q.constScanLine(int(i / size_t(width))) + (i % size_t(width)) * 4;
                for (int c = 0; c < 3; ++c) {
                    // Repeats the shift used when filling. A grey image has one plane feeding all
                    // three bytes, so its shift is 0.
                    const float v = values[(i + size_t(colour ? c : 0)) % values.size()];
                    // ASSERT stops at the first wrong byte, which keeps one fault from printing
                    // thousands of failures.
                    ASSERT_EQ(px[c], alone(v)) << "pixel " << i << " plane " << c << " value " << v;
                }
                ASSERT_EQ(px[3], 255);
            }
        }
    }
}

TEST(ToQImage, LayoutAndGrey) {
    lve::Image colour(2, 2, 1);
    // planes: red, green, blue; pixel (1, 0) is red, (0, 1) green, (1, 1) blue
    colour.data = {0, 1, 0, 0, /**/ 0, 0, 1, 0, /**/ 0, 0, 0, 1};
    const QImage q = lve_qt::toQImage(colour);
    EXPECT_EQ(q.pixelColor(1, 0), QColor(255, 0, 0));
    EXPECT_EQ(q.pixelColor(0, 1), QColor(0, 255, 0));
    EXPECT_EQ(q.pixelColor(1, 1), QColor(0, 0, 255));
    EXPECT_EQ(q.pixelColor(0, 0), QColor(0, 0, 0));

    lve::Image two(2, 1, 0);
    // The constructor sets up one plane, so the two-plane image is put together by hand. With
    // fewer than three planes the first is shown as grey: 0.2 * 255 = 51.
    two.channels = 2;
    two.data = {0.2f, 1.0f, 0.9f, 0.9f}; // plane 1 is ignored
    const QImage g = lve_qt::toQImage(two);
    EXPECT_EQ(g.pixelColor(0, 0), QColor(51, 51, 51));
    EXPECT_EQ(g.pixelColor(1, 0), QColor(255, 255, 255));
}

TEST(ToQImage, UnusableImagesGiveNull) {
    EXPECT_TRUE(lve_qt::toQImage(lve::Image(-5, 10, 0)).isNull());
    EXPECT_TRUE(lve_qt::toQImage(lve::Image()).isNull());
    lve::Image noPlanes(3, 3, 0);
    // The samples are there, but with no plane there is nothing to show.
    noPlanes.channels = 0;
    EXPECT_TRUE(lve_qt::toQImage(noPlanes).isNull());
    lve::Image shortData(3, 3, 1);
    // The converter has to compare the data's length with 3 * 3 * 3 and not rely on the header, or
    // it would read past the end.
    shortData.data.resize(10); // header promises 27 samples
    EXPECT_TRUE(lve_qt::toQImage(shortData).isNull());
}

TEST(FromQImage, EveryByteSurvivesTheRoundTrip) {
    QImage q(256, 1, QImage::Format_RGB888);
    // Green runs against red and blue, so exchanging it with either of them is noticed.
    for (int b = 0; b < 256; ++b) q.setPixelColor(b, 0, QColor(b, 255 - b, b));
    const lve::Image img = lve_qt::fromQImage(q);
    ASSERT_EQ(img.width, 256);
    ASSERT_EQ(img.height, 1);
    EXPECT_EQ(img.channels, 3);
    EXPECT_EQ(img.kind, 1);
    // Exact equality needs the same expression as the converter; dividing by 255 can differ in the
    // last bit.
    for (int b = 0; b < 256; ++b) ASSERT_EQ(img.plane(0)[b], float(b) * (1.0f / 255.0f));
    const QImage back = lve_qt::toQImage(img);
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        ASSERT_EQ(back.pixelColor(b, 0), QColor(b, 255 - b, b));
    }
}

TEST(FromQImage, NullAndTransparentImages) {
    const lve::Image none = lve_qt::fromQImage(QImage());
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
    EXPECT_EQ(none.channels, 0);
    EXPECT_EQ(none.kind, 0);
    EXPECT_TRUE(none.data.empty());

    QImage argb(2, 1, QImage::Format_ARGB32);
    argb.setPixelColor(0, 0, QColor(200, 100, 50, 0));
    argb.setPixelColor(1, 0, QColor(10, 20, 30, 128));
    // Qt's own conversion supplies the expected colours, so the test does not have to say what a
    // transparent pixel turns into.
    const QImage expected = argb.convertToFormat(QImage::Format_RGB888);
    const lve::Image img = lve_qt::fromQImage(argb);
    ASSERT_EQ(img.channels, 3);
    ASSERT_EQ(img.data.size(), 6u); // no alpha plane
    for (int x = 0; x < 2; ++x) {
        const QColor c = expected.pixelColor(x, 0);
        EXPECT_EQ(img.plane(0)[x], float(c.red()) * (1.0f / 255.0f));
        EXPECT_EQ(img.plane(1)[x], float(c.green()) * (1.0f / 255.0f));
        EXPECT_EQ(img.plane(2)[x], float(c.blue()) * (1.0f / 255.0f));
    }
}

TEST(MetaTypes, StarRecordsTravelInVariants) {
    lve_qt::registerMetaTypes();
    // fromName below finds a type only after it has been registered.
    lve_qt::registerMetaTypes(); // twice is harmless

    const QMetaType detect = QMetaType::fromName("lve::StarDetectParams");
    ASSERT_TRUE(detect.isValid());
    // create() makes a default-built object that belongs to the caller and must go back through
    // destroy() of the same type. The checks in between are EXPECT, since an ASSERT would return
    // early and leak it.
    void* made = detect.create();
    const auto* d = static_cast<const lve::StarDetectParams*>(made);
    // These pin the defaults, so a changed one has to be changed here as well.
    EXPECT_EQ(d->backgroundScale, 6.0f);
    EXPECT_EQ(d->threshold, 6.0f);
    EXPECT_EQ(d->minBrightness, 0.1f);
    EXPECT_EQ(d->maxStarRadius, 14);
    EXPECT_EQ(d->companionWipe, 0.0f);
    EXPECT_EQ(d->companionSpacing, 3);
    EXPECT_EQ(d->companionProminence, 0.02f);
    EXPECT_EQ(d->splitPersistence, 0.0f);
    EXPECT_EQ(d->edgePadCap, 8);
    EXPECT_EQ(d->maxStars, 2000000);
    EXPECT_TRUE(d->softEdges);
    EXPECT_EQ(d->edgeGlow, 1.0f);
    EXPECT_EQ(d->edgeSoftness, 1.0f);
    detect.destroy(made);

    EXPECT_TRUE(QMetaType::fromName("std::vector<lve::StarErasure>").isValid());
    // The members are filled by position, the fourth being feather and the fifth kind, so
    // reordering the struct breaks this list.
    const std::vector<lve::StarErasure> list = {{1, 2, 3, 4, 1}, {5, 6, 7, 8, 2}};
    const QVariant v = QVariant::fromValue(list);
    const auto back = v.value<std::vector<lve::StarErasure>>();
    // value() gives an empty vector when the variant holds some other type, so the size is checked
    // before indexing.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].feather, 8.0);
    EXPECT_EQ(back[1].kind, 2);
}

} // namespace
