// Classical star detection gives the same stars and the same starless image whatever the number
// of threads it runs on: on real photographs (stellarium-data; without them the case skips), each
// detected on one thread and on several, whose bands of rows split the basins of the field's faint
// stars and nebulae between them.
#include "QtBridge.h"
#include "lv_engine.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "real_sky.h"
#include "star_bits.h"

#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <vector>

namespace {

lve::Image realPhotograph(const char* name) {
    const QString path = QString::fromLatin1(lvtest::kRealSkyPhotos) + QString::fromLatin1(name);
    if (!QFileInfo::exists(path)) return lve::Image();
    return lve_qt::fromQImage(QImage(path));
}

struct Detection {
    std::vector<lve::Star> stars;
    lve::Image starless;
};

Detection detectOn(int threads, const lve::Image& image, const lve::StarDetectParams& p) {
    const lve::detail::WorkerCountOverride workers(threads);
    Detection d;
    lve::detectStars(image, d.stars, d.starless, p);
    return d;
}

TEST(StarDetectionThreads, RealPhotographsGiveTheBitsOfOneThreadOnAnyNumber) {
    struct Case {
        const char* photo;
        float threshold;
    };
    // The usual threshold and a low one: a low one leaves many more faint pixels to split into basins.
    const Case cases[] = {{"n7000.png", 6.0f}, {"m8.png", 6.0f}, {"m42.png", 3.0f}, {"pleiades.png", 3.0f}};
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo);
        const lve::Image image = realPhotograph(c.photo);
        if (!image.usable()) continue;
        ++ran;
        lve::StarDetectParams p;
        p.threshold = c.threshold;
        const Detection one = detectOn(1, image, p);
        ASSERT_FALSE(one.stars.empty());
        for (const int threads : {3, 8}) {
            SCOPED_TRACE(threads);
            const Detection many = detectOn(threads, image, p);
            lvtest::expectSameStarBits(many.stars, one.stars);
            EXPECT_EQ(many.starless.width, one.starless.width);
            EXPECT_EQ(many.starless.height, one.starless.height);
            EXPECT_TRUE(lvtest::sameFloatBits(many.starless.data, one.starless.data));
        }
    }
    if (ran == 0) GTEST_SKIP() << "stellarium-data photographs not installed";
}

} // namespace
