// AI star separation: tile geometry, ramp blending and normalisation with a
// stand-in network, then the same through ONNX Runtime with tiny models
// (identity, 0.5 x scale, one-channel output) written at build time.
#include "lv_starless_ai.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using lve::Image;

// The fixed seed makes every run identical. Neighbouring noise pixels are unrelated, so a tile
// placed one pixel off gives a large error that a smooth image could hide.
Image noiseImage(int w, int h, int kind, unsigned seed) {
    Image img(w, h, kind);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& v : img.data) v = u(rng);
    return img;
}

// Largest difference between out and the expectation f(c, x, y).
template <class F> double maxError(const Image& out, F expected) {
    // The loops follow the size of out, so an image without pixels yields 0. The size therefore
    // needs its own check.
    double worst = 0.0;
    for (int c = 0; c < out.channels; ++c)
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                worst = std::max(
                    worst, std::fabs(double(out.plane(c)[size_t(y) * out.width + x]) - expected(c, x, y)));
    return worst;
}

// The error of out against src itself.
double errorFromSource(const Image& out, const Image& src) {
    // Each channel of out is looked up in src, so src needs at least as many channels and pixels.
    // Grey sources are compared through maxError() and plane 0 instead.
    return maxError(out,
                    [&](int c, int x, int y) { return src.plane(c)[size_t(y) * size_t(src.width) + x]; });
}

using Progress = std::vector<std::pair<int, int>>;

// A progress callback that records every (done, total) call in p.
lve::TileProgress recordInto(Progress& p) {
    // The callback holds a reference, so p must outlive it.
    return [&p](int done, int total) { p.push_back({done, total}); };
}

Progress expectedProgress(int total) {
    Progress p;
    // The count includes a call with 0 before any tile is done, so one tile gives (0, 1), (1, 1)
    // and six tiles give seven calls.
    for (int i = 0; i <= total; ++i) p.push_back({i, total});
    return p;
}

// A network that returns its input, recording the padded tile sizes it saw.
struct EchoModel {
    // The tests fill this struct by position, as in EchoModel{nullptr, 3}, so the order of the
    // first three fields matters. The list lives with the caller, which can read it after the
    // model object is gone.
    std::vector<std::pair<int, int>>* sizes = nullptr;
    // The call counter starts at 0 and goes up, so -1 never matches and no call fails.
    int failAtCall = -1; // 0-based call that fails
    bool shortOutput = false;
    int calls = 0;
    bool operator()(const std::vector<float>& in, int pw, int ph, std::vector<float>& out, std::string* why) {
        if (sizes) sizes->push_back({pw, ph});
        if (calls++ == failAtCall) {
            if (why) *why = "ONNX: tile failed";
            return false;
        }
        out = in;
        // One float less is the smallest possible mismatch. The call still reports success, so the
        // tiling code has to notice the size itself.
        if (shortOutput) out.resize(out.size() - 1);
        return true;
    }
};

TEST(StarlessTiling, GeometryFollowsTileAndOverlap) {
    struct Case {
        const char* name;
        int tile, overlap;
        int T, ov, stride;
    };
    // The stride is the tile less the overlap after both are limited. For 512 and 400 the overlap
    // drops to 256, half the tile, which leaves a stride of 256.
    const Case cases[] = {
        {"callers' 512/64", 512, 64, 512, 64, 448},
        {"tile below 64 acts as 64", 10, 16, 64, 16, 48},
        {"overlap limited to half a tile", 512, 400, 512, 256, 256},
        {"negative overlap means none", 512, -5, 512, 0, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const lve::StarlessTiling t = lve::starlessTiling(c.tile, c.overlap);
        EXPECT_EQ(t.tile, c.T);
        EXPECT_EQ(t.overlap, c.ov);
        EXPECT_EQ(t.stride, c.stride);
    }
}

TEST(StarlessTiling, TileStartsCoverTheAxisWithoutShiftingTheLastTile) {
    const lve::StarlessTiling t = lve::starlessTiling(512, 64);
    struct Case {
        int n;
        std::vector<int> starts;
    };
    // Starts advance by 448 until a tile reaches the end of the axis. For 1000, the tile at 448
    // ends at 960, so one more starts at 896 and covers just 104 pixels instead of moving back to
    // 488. At 512 one tile is enough, while 513 already needs a second.
    const Case cases[] = {
        {1000, {0, 448, 896}}, {600, {0, 448}}, {100, {0}}, {512, {0}}, {513, {0, 448}}, {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(lve::starlessTileStarts(c.n, t), c.starts);
    }
}

TEST(StarlessTiling, RampsRiseAndFallOverTheOverlap) {
    // The weight rises as (i + 1) / 65 and falls as (n - i) / 65, capped at 1. Where two full
    // tiles overlap the weights add up to 1: pixel 448 gets 64/65 from the first and 1/65 from the
    // second. The outermost weight is above 0, so a pixel covered by a single tile still counts.
    EXPECT_FLOAT_EQ(lve::starlessRamp(0, 512, 64), 1.0f / 65.0f);
    EXPECT_FLOAT_EQ(lve::starlessRamp(63, 512, 64), 64.0f / 65.0f);
    EXPECT_FLOAT_EQ(lve::starlessRamp(64, 512, 64), 1.0f);
    EXPECT_FLOAT_EQ(lve::starlessRamp(511, 512, 64), 1.0f / 65.0f);
    // A narrow last tile: both ramps apply and the smaller counts.
    EXPECT_FLOAT_EQ(lve::starlessRamp(50, 104, 64), 51.0f / 65.0f);
    // Here the rising side would give 61/65 and the falling side (104 - 60) / 65, so the falling
    // one decides.
    EXPECT_FLOAT_EQ(lve::starlessRamp(60, 104, 64), 44.0f / 65.0f);
    // A tile one pixel long gets full weight, not the 1/65 that the ramp would give.
    EXPECT_FLOAT_EQ(lve::starlessRamp(0, 1, 64), 1.0f);
    EXPECT_FLOAT_EQ(lve::starlessRamp(0, 512, 0), 1.0f);
}

TEST(StarlessTiles, EchoNetworkGivesTheSourceBackAcrossEverySeam) {
    const Image src = noiseImage(1000, 600, 1, 7);
    std::vector<std::pair<int, int>> sizes;
    Progress progress;
    Image out;
    std::string why;
    ASSERT_TRUE(lve::separateInTiles(src, out, EchoModel{&sizes}, &why, recordInto(progress), 512, 64))
        << why;
    EXPECT_EQ(progress, expectedProgress(6));
    // Tiles run left to right, then down. The last column is 1000 - 896 = 104 wide and is padded
    // to 112; the last row is 600 - 448 = 152 high and is padded to 160.
    const std::vector<std::pair<int, int>> wantSizes = {{512, 512}, {512, 512}, {112, 512},
                                                        {512, 160}, {512, 160}, {112, 160}};
    EXPECT_EQ(sizes, wantSizes);
    ASSERT_EQ(out.width, 1000);
    ASSERT_EQ(out.height, 600);
    ASSERT_EQ(out.channels, 3);
    EXPECT_EQ(out.kind, 1);
    // Blending weights are rounded floats, so the result is compared within a tolerance, not bit
    // for bit.
    EXPECT_LE(errorFromSource(out, src), 1e-6);
}

TEST(StarlessTiles, SmallImageIsOneTilePaddedToAMultipleOf16) {
    const Image src = noiseImage(100, 80, 1, 21);
    std::vector<std::pair<int, int>> sizes;
    Progress progress;
    Image out;
    ASSERT_TRUE(lve::separateInTiles(src, out, EchoModel{&sizes}, nullptr, recordInto(progress), 512, 64));
    // The width 100 goes up to the next multiple of 16, which is 112. The height 80 is a multiple
    // already and gets no padding.
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{112, 80}}));
    EXPECT_EQ(progress, expectedProgress(1));
    EXPECT_LE(errorFromSource(out, src), 1e-6);
}

TEST(StarlessTiles, GreySourceFeedsAllThreeChannels) {
    const Image src = noiseImage(130, 70, 0, 3);
    Image out;
    // With a stride of 48, 130 x 70 pixels take three columns and two rows of tiles, so the grey
    // path is tested across seams as well.
    ASSERT_TRUE(lve::separateInTiles(src, out, EchoModel{}, nullptr, {}, 64, 16));
    ASSERT_EQ(out.channels, 3);
    EXPECT_LE(maxError(out, [&](int, int x, int y) { return src.plane(0)[size_t(y) * 130 + x]; }), 1e-6);
}

// A failure in the middle of the tiles leaves the caller's image as it was.
TEST(StarlessTiles, FailureLeavesTheCallersImageUntouched) {
    struct Case {
        const char* name;
        EchoModel model;
        const char* why;
    };
    // Call index 3 is the fourth of six tiles, so three tiles have already succeeded when the
    // error arrives and none of their pixels may reach the caller. In the second case the model
    // returns true, so the message has to come from the tiling code.
    const Case cases[] = {
        {"network error in tile 4", EchoModel{nullptr, 3}, "ONNX: tile failed"},
        {"output too short", EchoModel{nullptr, -1, true}, "unexpected model output shape."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image src = noiseImage(1000, 600, 1, 11);
        Image out(5, 4, 0);
        out.data.assign(out.data.size(), 0.25f);
        const Image before = out;
        std::string why;
        EXPECT_FALSE(lve::separateInTiles(src, out, c.model, &why, {}, 512, 64));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(out.width, before.width);
        EXPECT_EQ(out.height, before.height);
        EXPECT_EQ(out.data, before.data);
    }
}

// ---- Through ONNX Runtime --------------------------------------------------

class StarlessModel : public ::testing::Test {
protected:
    void SetUp() override {
        if (!LV_AI_MODELS_OK) GTEST_SKIP() << "python3 with the onnx module was missing at build time";
        // The model path is static, so it is set back to the identity model before each test. The
        // session-switching test relies on this for its first run.
        lve::StarlessAI::setModelPath(model("lv_stls.onnx"));
        std::string why;
        if (!lve::StarlessAI::available(&why)) GTEST_SKIP() << "ONNX Runtime is not usable here: " << why;
    }
    static std::string model(const char* file) { return std::string(LV_AI_MODEL_DIR) + "/" + file; }
};

TEST_F(StarlessModel, IdentityModelReturnsTheImageIn6Tiles) {
    const Image src = noiseImage(1000, 600, 1, 5);
    Progress progress;
    Image out;
    std::string why;
    // The image and tile settings match the echo network test, so the same six tiles are expected
    // and a difference points to the step through the runtime.
    ASSERT_TRUE(lve::StarlessAI::run(src, out, &why, recordInto(progress), 512, 64)) << why;
    EXPECT_EQ(progress, expectedProgress(6));
    ASSERT_EQ(out.channels, 3);
    EXPECT_LE(errorFromSource(out, src), 1e-6);
}

TEST_F(StarlessModel, SmallImageIsOnePaddedTile) {
    // 100 x 80 runs as one 112 x 80 tile: the model accepts only the padded size.
    lve::StarlessAI::setModelPath(model("stls_scale.onnx"));
    // A grey source also checks that one plane feeds the model's three input channels.
    const Image src = noiseImage(100, 80, 0, 9);
    Progress progress;
    Image out;
    std::string why;
    ASSERT_TRUE(lve::StarlessAI::run(src, out, &why, recordInto(progress), 512, 64)) << why;
    EXPECT_EQ(progress, expectedProgress(1));
    ASSERT_EQ(out.width, 100);
    ASSERT_EQ(out.height, 80);
    // Every output channel must be half of plane 0. Because the model changes the values, a run
    // that merely copied the source would fail.
    EXPECT_LE(maxError(out, [&](int, int x, int y) { return 0.5 * src.plane(0)[size_t(y) * 100 + x]; }),
              1e-6);
}

TEST_F(StarlessModel, FailuresKeepTheOutputAndExplain) {
    const Image src = noiseImage(200, 150, 1, 13);
    struct Case {
        const char* name;
        std::string modelPath;
        Image input;
        std::string why;
    };
    // The last row names a working model, so the empty image is the one thing that can make it
    // fail.
    const Case cases[] = {
        {"one-channel output", model("stls_onechan.onnx"), src, "unexpected model output shape."},
        // Bytes read as floats would run past the end of the output.
        {"8-bit output", model("stls_bytes.onnx"), src, "unexpected model output shape."},
        {"missing model file", model("nothing_here.onnx"), src,
         "model file not found: " + model("nothing_here.onnx")},
        {"empty source", model("lv_stls.onnx"), Image(), "empty source image."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lve::StarlessAI::setModelPath(c.modelPath);
        // The 3 x 3 image differs in size from the 200 x 150 input, so both a resize and a changed
        // pixel would be seen.
        Image out(3, 3, 0);
        out.data.assign(out.data.size(), 0.75f);
        const std::vector<float> before = out.data;
        std::string why;
        EXPECT_FALSE(lve::StarlessAI::run(c.input, out, &why, {}, 512, 64));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(out.width, 3);
        EXPECT_EQ(out.data, before);
    }
}

TEST_F(StarlessModel, ChangingTheModelPathSwitchesTheSession) {
    const Image src = noiseImage(64, 48, 1, 17);
    Image out;
    // No reason string, progress callback or tile settings are given, so this also covers the
    // default arguments.
    ASSERT_TRUE(lve::StarlessAI::run(src, out));
    EXPECT_LE(errorFromSource(out, src), 1e-6);
    lve::StarlessAI::setModelPath(model("stls_scale.onnx"));
    EXPECT_EQ(lve::StarlessAI::modelPath(), model("stls_scale.onnx"));
    // If the session for the old path were still in use, the result would equal the source instead
    // of half of it.
    ASSERT_TRUE(lve::StarlessAI::run(src, out));
    EXPECT_LE(maxError(out, [&](int c, int x, int y) { return 0.5 * src.plane(c)[size_t(y) * 64 + x]; }),
              1e-6);
    // Going back to the first path checks that a switch also works for a model that was loaded
    // before.
    lve::StarlessAI::setModelPath(model("lv_stls.onnx"));
    ASSERT_TRUE(lve::StarlessAI::run(src, out));
    EXPECT_LE(errorFromSource(out, src), 1e-6);
}

} // namespace
