// Star detection on a 24-megapixel copy of a real photograph with big, clipped stars (the Pleiades
// cropped 3:2, Lanczos-enlarged to 6000 x 4000 with light noise, stored in 8 bits as a user's
// file would be), with the star panel's defaults: every star and sprite lies in the image.
#include "QtBridge.h"
#include "lv_engine.h"
#include "lv_stars.h"
#include "window/panels/StarsPanel.h"

#include "panel_host.h"
#include "photo24.h"
#include "window_test.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The copy in 8 bits a sample, as planes of an engine image.
lve::Image copyIn8Bits(const QString& photo) {
    const std::vector<float> rgb = lvbench::referencePhoto24(photo);
    lve::Image img;
    if (rgb.empty()) return img;
    img = lve::Image(lvbench::kPhotoW, lvbench::kPhotoH, 1);
    const size_t n = img.planeSize();
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 3; ++c)
            img.data[c * n + i] = float(std::lround(rgb[i * 3 + c] * 255.0f)) / 255.0f;
    return img;
}

class DetectStarsOnABigPhotograph : public lvtest::WindowTest {};

TEST_F(DetectStarsOnABigPhotograph, TheEnlargedPleiadesKeepsEveryStarAndSpriteInTheImage) {
    if (!QFileInfo::exists(lvbench::referencePhotoPath(QStringLiteral("pleiades"))))
        GTEST_SKIP() << "stellarium-data is not installed: no photograph to enlarge";
    const lve::Image img = copyIn8Bits(QStringLiteral("pleiades"));
    ASSERT_EQ(img.width, lvbench::kPhotoW);
    lvtest::PanelHostStub host;
    StarsPanel panel(host);
    const lve::StarDetectParams params = lve::starDetectParamsFor(lve::LVParams{}, panel.starDetectParams());
    ASSERT_TRUE(params.softEdges);
    std::vector<lve::Star> stars;
    lve::Image starless;
    lve::detectStars(img, stars, starless, params);
    ASSERT_FALSE(stars.empty());
    EXPECT_EQ(starless.width, img.width);
    EXPECT_EQ(starless.height, img.height);
    for (const lve::Star& s : stars) {
        ASSERT_TRUE(s.x >= 0.0 && s.x <= img.width - 1.0 && s.y >= 0.0 && s.y <= img.height - 1.0)
            << s.x << ", " << s.y;
        ASSERT_TRUE(s.spriteX0 >= 0 && s.spriteY0 >= 0 && s.spriteX0 + s.spriteW <= img.width &&
                    s.spriteY0 + s.spriteH <= img.height)
            << "sprite at " << s.spriteX0 << ", " << s.spriteY0 << " of " << s.spriteW << " x " << s.spriteH;
    }
    for (float v : starless.data) ASSERT_TRUE(std::isfinite(v));
}

} // namespace
