// The eye views of real photographs at the program's default settings, as a
// user opens them: View > Side-by-side against View > Original (8-bit, grey =
// mean of R, G, B). Each eye keeps the photograph's stars (the 3 x 3 maxima
// that stand at least 30 levels above their 9 x 9 median), found where they
// move to, at nearly their height; with Parallax 0 both eyes are the
// photograph; the starless layer leaves no darker ring where a star was
// lifted, no more often than at random star-free places.
// The photographs come from the installed stellarium-data package; without
// it the test says so and skips.
#include "window/MainWindow.h"
#include "window/PreviewView.h"
#include "window/panels/ParallaxPanel.h"

#include "real_sky.h"
#include "render_settle.h"
#include "slider_value_box.h"
#include "window_test.h"

#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// An 8-bit grey picture: the mean of R, G and B.
struct Grey {
    int w = 0, h = 0;
    std::vector<int> v;
    int at(int x, int y) const { return v[size_t(y) * size_t(w) + size_t(x)]; }
};

// Columns x0 .. x0 + w - 1 of the picture.
Grey greyOf(const QImage& picture, int x0, int w) {
    const QImage q = picture.convertToFormat(QImage::Format_RGB32);
    Grey g;
    g.w = w;
    g.h = q.height();
    g.v.resize(size_t(g.w) * size_t(g.h));
    for (int y = 0; y < g.h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(q.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb p = row[x0 + x];
            g.v[size_t(y) * size_t(w) + size_t(x)] = (qRed(p) + qGreen(p) + qBlue(p) + 1) / 3;
        }
    }
    return g;
}

// Height of pixel (x, y) above the median of its 9 x 9 surroundings.
int heightAt(const Grey& g, int x, int y) {
    int values[81];
    int n = 0;
    for (int yy = y - 4; yy <= y + 4; ++yy)
        for (int xx = x - 4; xx <= x + 4; ++xx) values[n++] = g.at(xx, yy);
    std::nth_element(values, values + 40, values + 81);
    return g.at(x, y) - values[40];
}

struct PhotoStar {
    int x, y, height;
};

// The stars of a photograph: 3 x 3 maxima at least 30 levels above their
// 9 x 9 median, away from the border by more than a star can move.
std::vector<PhotoStar> starsOf(const Grey& g, int border) {
    std::vector<PhotoStar> out;
    for (int y = border; y < g.h - border; ++y)
        for (int x = border; x < g.w - border; ++x) {
            const int v = g.at(x, y);
            bool peak = true;
            for (int dy = -1; dy <= 1 && peak; ++dy)
                for (int dx = -1; dx <= 1 && peak; ++dx)
                    if ((dx || dy) && g.at(x + dx, y + dy) > v) peak = false;
            if (!peak) continue;
            const int height = heightAt(g, x, y);
            if (height >= 30) out.push_back({x, y, height});
        }
    return out;
}

// The tallest height of the eye around where a star of the photograph went:
// within `reach` columns and one row of its place.
int eyeHeightNear(const Grey& eye, const PhotoStar& s, int reach) {
    int best = -255;
    for (int y = s.y - 1; y <= s.y + 1; ++y)
        for (int x = s.x - reach; x <= s.x + reach; ++x) best = std::max(best, heightAt(eye, x, y));
    return best;
}

struct EyeFigures {
    double kept = 0.0;  // share of the stars found in the eye at 0.8 of their height or more
    double peaks = 0.0; // mean share of their height that the 200 tallest keep
};

// How far a star can move in an eye at Parallax 20 (10 px per unit of depth), plus one.
constexpr int kReach = 11;

EyeFigures figuresOf(const Grey& photo, const Grey& eye, const std::vector<PhotoStar>& stars) {
    EyeFigures f;
    size_t kept = 0;
    std::vector<PhotoStar> tallest = stars;
    std::sort(tallest.begin(), tallest.end(),
              [](const PhotoStar& a, const PhotoStar& b) { return a.height > b.height; });
    // A star is found where the eye holds a peak of at least 0.8 of its height
    // and at most 1.25 of it (a taller one is another star) within reach.
    for (const PhotoStar& s : stars) {
        bool found = false;
        for (int y = s.y - 1; y <= s.y + 1 && !found; ++y)
            for (int x = s.x - kReach; x <= s.x + kReach && !found; ++x) {
                const int v = eye.at(x, y);
                if (v < photo.at(s.x, s.y) - s.height + int(0.8 * s.height)) continue;
                const int height = heightAt(eye, x, y);
                found = height >= int(0.8 * s.height) && height <= int(1.25 * s.height + 1);
            }
        kept += found;
    }
    f.kept = stars.empty() ? 1.0 : double(kept) / double(stars.size());
    const size_t n = std::min<size_t>(200, tallest.size());
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += std::min(1.0, double(eyeHeightNear(eye, tallest[i], kReach)) / double(tallest[i].height));
    f.peaks = n ? sum / double(n) : 1.0;
    return f;
}

// Whether the ring 2 - 4 px from (x, y) is at least 3 levels darker than the
// sky 6 - 9 px out (means of the pixels at those distances).
bool darkRingAt(const Grey& g, int x, int y) {
    double ring = 0.0, sky = 0.0;
    int nr = 0, ns = 0;
    for (int dy = -9; dy <= 9; ++dy)
        for (int dx = -9; dx <= 9; ++dx) {
            const double d = std::hypot(double(dx), double(dy));
            if (d >= 2.0 && d <= 4.0) {
                ring += g.at(x + dx, y + dy);
                ++nr;
            } else if (d >= 6.0 && d <= 9.0) {
                sky += g.at(x + dx, y + dy);
                ++ns;
            }
        }
    return ring / nr <= sky / ns - 3.0;
}

QImage shown(MainWindow& w, int view) {
    w.outputAction(view)->trigger();
    lvtest::settleRenders(w, 60000);
    return w.preview()->image();
}

void typeParallax(MainWindow& w, const QString& text) {
    QLineEdit* box = lvtest::valueBoxOf(w.parallaxTab()->parallaxAmountSlider);
    ASSERT_NE(box, nullptr);
    box->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
    lvtest::settleRenders(w, 60000);
}

class RealSkyEyeViews : public lvtest::WindowTest {};

TEST_F(RealSkyEyeViews, EyesKeepTheStarsAndTheStarlessLayerNoRings) {
    const char* const photos[] = {"m8.png", "n7000.png", "ic434.png", "pleiades.png", "m51-vasey.png"};
    const QString dir = QString::fromLatin1(lvtest::kRealSkyPhotos);
    if (!QFileInfo::exists(dir + QString::fromLatin1(photos[0])))
        GTEST_SKIP() << "stellarium-data is not installed: no real photographs";
    for (const char* name : photos) {
        SCOPED_TRACE(name);
        MainWindow w;
        lvtest::openShownAndSettled(w, dir + QString::fromLatin1(name), 60000);
        const QImage original = shown(w, 0);
        ASSERT_FALSE(original.isNull());
        const int width = original.width();
        const Grey photo = greyOf(original, 0, width);
        const std::vector<PhotoStar> stars = starsOf(photo, kReach + 5);
        ASSERT_GT(stars.size(), 50u);

        const QImage pair = shown(w, 3);
        ASSERT_EQ(pair.width(), 2 * width);
        const EyeFigures left = figuresOf(photo, greyOf(pair, 0, width), stars);
        const EyeFigures right = figuresOf(photo, greyOf(pair, width, width), stars);

        // The starless layer where stars were lifted, and at random places
        // without a star within 10 px.
        const Grey starless = greyOf(shown(w, 4), 0, width);
        size_t lifted = 0, ringed = 0;
        std::vector<unsigned char> nearStar(size_t(width) * size_t(photo.h), 0);
        for (const lve::Star& s : w.renderPipeline().state().stars) {
            const int x = int(std::floor(s.x + 0.5)), y = int(std::floor(s.y + 0.5));
            for (int yy = std::max(0, y - 10); yy <= std::min(photo.h - 1, y + 10); ++yy)
                for (int xx = std::max(0, x - 10); xx <= std::min(width - 1, x + 10); ++xx)
                    nearStar[size_t(yy) * size_t(width) + size_t(xx)] = 1;
            if (s.excluded || x < 10 || y < 10 || x >= width - 10 || y >= photo.h - 10) continue;
            ++lifted;
            ringed += darkRingAt(starless, x, y);
        }
        for (const PhotoStar& s : stars)
            for (int yy = s.y - 10; yy <= s.y + 10; ++yy)
                for (int xx = s.x - 10; xx <= s.x + 10; ++xx)
                    nearStar[size_t(yy) * size_t(width) + size_t(xx)] = 1;
        std::mt19937 random(7);
        std::uniform_int_distribution<int> column(10, width - 11), row(10, photo.h - 11);
        size_t spots = 0, spotRings = 0;
        for (int k = 0; k < 200000 && spots < 3000; ++k) {
            const int x = column(random), y = row(random);
            if (nearStar[size_t(y) * size_t(width) + size_t(x)]) continue;
            ++spots;
            spotRings += darkRingAt(starless, x, y);
        }
        const double ringRate = lifted ? double(ringed) / double(lifted) : 0.0;
        const double spotRate = spots ? double(spotRings) / double(spots) : 0.0;

        // With Parallax 0 both eyes are the photograph.
        typeParallax(w, QStringLiteral("0"));
        const QImage flat = shown(w, 3);
        int worst = 0;
        for (int half = 0; half < 2; ++half) {
            const Grey eye = greyOf(flat, half * width, width);
            for (size_t i = 0; i < eye.v.size(); ++i)
                worst = std::max(worst, std::abs(eye.v[i] - photo.v[i]));
        }

        std::printf("%-14s stars %5zu  kept left %.3f right %.3f  peaks left %.3f right %.3f  "
                    "rings %.3f of %zu (random %.3f of %zu)  parallax 0 differs by %d\n",
                    name, stars.size(), left.kept, right.kept, left.peaks, right.peaks, ringRate, lifted,
                    spotRate, spots, worst);
        EXPECT_GE(left.kept, 0.9);
        EXPECT_GE(right.kept, 0.9);
        EXPECT_GE(left.peaks, 0.95);
        EXPECT_GE(right.peaks, 0.95);
        EXPECT_LE(ringRate, spotRate + 0.03);
        EXPECT_LE(worst, 2);
    }
}

} // namespace
