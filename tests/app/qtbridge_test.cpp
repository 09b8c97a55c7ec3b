#include "QtBridge.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <limits>

namespace {

TEST(ToQImage, ByteRounding) {
    struct Case {
        const char* name;
        float value;
        int byte;
    };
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
        img.data = {c.value, 0.0f, 1.0f};
        const QImage q = lve_qt::toQImage(img);
        ASSERT_EQ(q.format(), QImage::Format_RGBA8888);
        const uchar* px = q.constScanLine(0);
        EXPECT_EQ(px[0], c.byte);
        EXPECT_EQ(px[1], 0);
        EXPECT_EQ(px[2], 255);
        EXPECT_EQ(px[3], 255);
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
    noPlanes.channels = 0;
    EXPECT_TRUE(lve_qt::toQImage(noPlanes).isNull());
    lve::Image shortData(3, 3, 1);
    shortData.data.resize(10); // header promises 27 samples
    EXPECT_TRUE(lve_qt::toQImage(shortData).isNull());
}

TEST(FromQImage, EveryByteSurvivesTheRoundTrip) {
    QImage q(256, 1, QImage::Format_RGB888);
    for (int b = 0; b < 256; ++b) q.setPixelColor(b, 0, QColor(b, 255 - b, b));
    const lve::Image img = lve_qt::fromQImage(q);
    ASSERT_EQ(img.width, 256);
    ASSERT_EQ(img.height, 1);
    EXPECT_EQ(img.channels, 3);
    EXPECT_EQ(img.kind, 1);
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
    lve_qt::registerMetaTypes(); // twice is harmless

    const QMetaType detect = QMetaType::fromName("lve::StarDetectParams");
    ASSERT_TRUE(detect.isValid());
    void* made = detect.create();
    const auto* d = static_cast<const lve::StarDetectParams*>(made);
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
    const std::vector<lve::StarErasure> list = {{1, 2, 3, 4, 1}, {5, 6, 7, 8, 2}};
    const QVariant v = QVariant::fromValue(list);
    const auto back = v.value<std::vector<lve::StarErasure>>();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].feather, 8.0);
    EXPECT_EQ(back[1].kind, 2);
}

} // namespace
