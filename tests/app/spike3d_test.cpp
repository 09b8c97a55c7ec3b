// The flight render's starless source: the AI cache beside the image belongs
// to that image (size and content), is reused while it does, and is rebuilt
// when the image changed; frames are written as frame_NNNN.png.
#include "selftest/Spike3dMode.h"
#include "selftest/StarlessCache.h"

#include "TempSettings.h"
#include "lv_xisf.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

// Renders a short scripted flight over a small synthetic star field and finds out which starless
// source was used by counting the runs of a fake AI and looking at the files left beside the
// image. SetUp writes the image and the script into a temporary folder, and run() hands both to
// runSpike3D together with the fake's hooks. Files stay on disk between runs within one test,
// which is how reuse and rebuilding become visible. The last test calls the cache's save and load
// functions directly, without a flight.
bool writeImage(const QString& path, const lve::Image& img) {
    std::vector<uint8_t> bytes;
    if (!lve::writeXisf(img, bytes)) return false;
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
}

// A different seed gives other content at the same size, and w and h give another size: the two
// ways in which a cache can stop fitting its image.
lve::Image starField(uint64_t seed, int w = 96, int h = 64) {
    lvtest::StarFieldSpec setup;
    setup.width = w;
    setup.height = h;
    setup.kind = 1;
    setup.count = 6;
    setup.seed = seed;
    setup.minSpacing = 12.0;
    setup.background = 0.1;
    setup.cloudAmplitude = 0.1;
    setup.clouds = 2;
    return lvtest::makeStarField(setup).image;
}

// An AI stand-in that counts its runs and returns the source at half light
// (or an image of `resultWidth` columns when that is above 0).
struct FakeAi {
    // Counted before the failure branch, so a failed run counts as well.
    int runs = 0;
    bool available = true;
    bool fails = false;
    int resultWidth = 0;

    // Both hooks capture this, so the FakeAi must outlive the returned object. In return, fields
    // changed between two flights take effect.
    AiStarSeparation hooks() {
        AiStarSeparation ai;
        ai.available = [this](std::string& reason) {
            reason = "no model";
            return available;
        };
        ai.run = [this](const lve::Image& src, lve::Image& out, std::string& reason,
                        const lve::TileProgress& progress) {
            ++runs;
            if (progress) progress(1, 1);
            if (fails) {
                reason = "tile 1 failed";
                return false;
            }
            out = lve::Image(resultWidth > 0 ? resultWidth : src.width, src.height, 1);
            // Bounded by both buffers: with resultWidth 50 the output is smaller than the
            // 96-column source, and copying by the source's size would write past its end.
            for (size_t i = 0; i < out.data.size() && i < src.data.size(); ++i)
                out.data[i] = 0.5f * src.data[i];
            return true;
        };
        return ai;
    }
};

class Spike3DTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        ASSERT_TRUE(dir.isValid());
        image = dir.filePath("field.xisf");
        script = dir.filePath("flight.txt");
        frames = dir.filePath("frames");
        ASSERT_TRUE(writeImage(image, starField(3)));
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One waypoint with frames=2 yields three files, frame_0000 to frame_0002, as the next
        // test expects. The file is flushed and closed when f goes out of scope, before any flight
        // reads it.
        f.write("path_start mode=3d pos=0,0,-0.96 look=0,0,0\nrender width=32 height=20 samples=1\n"
                "path_begin\n  waypoint pos=0,0,-0.8 look=0,0,0 frames=2\npath_end\n");
    }

    // An empty starless path means that no layer was given, which leaves the choice to the cache
    // and the AI.
    int run(FakeAi& ai, const QString& starless = {}) {
        return runSpike3D(script, image, frames, starless, ai.hooks());
    }

    QString cache() const { return starlessCachePath(image); }

    lvtest::TempSettings settings;
    QTemporaryDir dir;
    QString image, script, frames;
};

TEST_F(Spike3DTest, WritesNumberedFrames) {
    FakeAi ai;
    // Without a model the flight must still succeed, using classical detection.
    ai.available = false;
    ASSERT_EQ(run(ai), 0);
    EXPECT_EQ(ai.runs, 0);
    EXPECT_EQ(QDir(frames).entryList(QDir::Files, QDir::Name),
              QStringList({"frame_0000.png", "frame_0001.png", "frame_0002.png"}));
    EXPECT_FALSE(QFile::exists(cache())) << "classical detection leaves no AI cache";
}

TEST_F(Spike3DTest, CacheIsReusedForTheSameImageAndRebuiltForAnother) {
    FakeAi ai;
    ASSERT_EQ(run(ai), 0);
    EXPECT_EQ(ai.runs, 1);
    ASSERT_TRUE(QFile::exists(cache()));
    // The key file records which image the cache was made from; both files are needed for reuse.
    ASSERT_TRUE(QFile::exists(starlessCacheKeyPath(cache())));

    ASSERT_EQ(run(ai), 0);
    EXPECT_EQ(ai.runs, 1) << "the second run reuses the cache";

    // Same size, other content: the cache is not this image's any more.
    ASSERT_TRUE(writeImage(image, starField(4)));
    // The image was rewritten under the same path, so its name and size still fit the cache and
    // only the content can show that it is stale.
    ASSERT_EQ(run(ai), 0);
    EXPECT_EQ(ai.runs, 2);

    // Another size: rebuilt as well, never mixed sample by sample.
    ASSERT_TRUE(writeImage(image, starField(4, 80, 50)));
    ASSERT_EQ(run(ai), 0);
    EXPECT_EQ(ai.runs, 3);
    lve::Image cached;
    std::string reason;
    lve::Image source;
    lve::Wcs wcs;
    // The image is read back from disk because that is what the flight loaded and what the cache's
    // key was made from.
    ASSERT_TRUE(lve::loadXisf(image.toStdString(), source, wcs));
    ASSERT_TRUE(loadStarlessCache(cache(), source, cached, reason)) << reason;
    EXPECT_EQ(cached.width, 80);
}

TEST_F(Spike3DTest, AGivenStarlessLayerWinsOverTheCacheAndTheAi) {
    FakeAi ai;
    const QString starless = dir.filePath("starless.xisf");
    ASSERT_TRUE(writeImage(starless, lve::Image(96, 64, 0))); // one grey plane serves all three
    ASSERT_EQ(run(ai, starless), 0);
    EXPECT_EQ(ai.runs, 0);
    EXPECT_FALSE(QFile::exists(cache()));

    ASSERT_TRUE(writeImage(starless, lve::Image(95, 64, 0)));
    // One column short is enough. The layer is combined with the image pixel by pixel, so it is
    // refused, not stretched.
    EXPECT_EQ(run(ai, starless), 2) << "a starless layer of another size is refused";
    // A layer that was asked for but cannot be read ends with the same status 2 instead of quietly
    // falling back to another source.
    EXPECT_EQ(run(ai, dir.filePath("absent.xisf")), 2);
}

// The second row is the subtle one: the AI reports success, but its 50 columns do not fit an image
// of 96. In both rows the flight must finish without it and leave no cache, or the next flight
// would pick up the bad result.
TEST_F(Spike3DTest, FailedOrMisfitAiFallsBackWithoutACache) {
    struct Case {
        const char* name;
        bool fails;
        int resultWidth;
    };
    const Case kCases[] = {
        {"the model fails", true, 0},
        {"a result of another size", false, 50},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeAi ai;
        ai.fails = c.fails;
        ai.resultWidth = c.resultWidth;
        EXPECT_EQ(run(ai), 0);
        EXPECT_EQ(ai.runs, 1);
        EXPECT_FALSE(QFile::exists(cache()));
    }
}

TEST(StarlessCache, BelongsOnlyToItsImage) {
    lvtest::ensureApp();
    QTemporaryDir dir;
    const QString path = dir.filePath("img.xisf.starless.xisf");
    const lve::Image source = starField(9);
    lve::Image starless(source.width, source.height, 0);
    starless.data.assign(starless.data.size(), 0.25f);
    ASSERT_TRUE(saveStarlessCache(path, source, starless));

    lve::Image changed = source;
    // A change of 0.001 in a single sample must void the cache, so the key has to depend on the
    // samples and not just on the size.
    changed.data[1234] += 0.001f;
    lve::Image out;
    std::string reason;
    EXPECT_TRUE(loadStarlessCache(path, source, out, reason)) << reason;
    // Exact equality: saving and loading must not round the samples.
    EXPECT_EQ(out.data, starless.data);

    lve::Image untouched;
    EXPECT_FALSE(loadStarlessCache(path, changed, untouched, reason));
    EXPECT_EQ(reason, "it was made from another image");
    // A refused load leaves the output image empty, so a caller cannot go on with stale pixels by
    // accident.
    EXPECT_FALSE(untouched.usable());

    // A key that names the image over a cache of another size.
    lve::Image narrow(source.width - 1, source.height, 0);
    // Saving again replaces both the cache and its key. The key now fits the source, so only the
    // size comparison can refuse this one.
    ASSERT_TRUE(saveStarlessCache(path, source, narrow));
    EXPECT_FALSE(loadStarlessCache(path, source, untouched, reason));
    EXPECT_EQ(reason, "its size does not match the image");

    // A cache without its key (written by an older run, or half written).
    ASSERT_TRUE(QFile::remove(starlessCacheKeyPath(path)));
    EXPECT_FALSE(loadStarlessCache(path, source, untouched, reason));

    EXPECT_NE(imageContentHash(source), imageContentHash(changed));
    // A copy has its own buffer, so equal hashes show that only the content counts and not where
    // it is stored.
    EXPECT_EQ(imageContentHash(source), imageContentHash(lve::Image(source)));
    EXPECT_EQ(starlessCachePath("/a/b.xisf"), "/a/b.xisf.starless.xisf");
}

} // namespace
