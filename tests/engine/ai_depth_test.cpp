// AI depth: letterbox, input normalisation, crop, normalisation and resampling
// on their own, then compute() through ONNX Runtime with tiny 518 x 518 models
// (channel mean, constant, 4-D output, 256 x 256 output, empty output).
#include "lv_aidepth.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using lve::AiDepthLetterbox;
using lve::Image;
// The literal numbers below (518, 389, column 517) assume this side is 518, so they must change
// together with it.
constexpr int kSide = lve::kAiDepthSide;

TEST(AiDepthLetterbox, LongerSideFillsTheSquareAndTheImageIsCentred) {
    struct Case {
        const char* name;
        int w, h;
        int nw, nh, offX, offY;
    };
    // The scale is 518 over the longer side. For 4000 x 3000 the height is 3000 * 518 / 4000 =
    // 388.5, rounded to 389, and the spare 129 rows put 64 above the image. The one-column case
    // would round 0.259 down to 0, so the width is held at 1 and the offset is (518 - 1) / 2 =
    // 258.
    const Case cases[] = {
        {"landscape 4000 x 3000", 4000, 3000, 518, 389, 0, 64},
        {"portrait 3000 x 4000", 3000, 4000, 389, 518, 64, 0},
        {"one column", 1, 2000, 1, 518, 258, 0},
        {"square", 100, 100, 518, 518, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AiDepthLetterbox lb = lve::aiDepthLetterbox(c.w, c.h);
        EXPECT_EQ(lb.width, c.nw);
        EXPECT_EQ(lb.height, c.nh);
        EXPECT_EQ(lb.offsetX, c.offX);
        EXPECT_EQ(lb.offsetY, c.offY);
    }
}

TEST(AiDepthResample, CornersCoincideAndMiddleValuesBlend) {
    const std::vector<float> src = {0.0f, 1.0f, 2.0f, 3.0f}; // 2 x 2
    std::vector<float> dst(9);
    // Three samples over two source pixels step by 0.5, so the centre is the mean of all four
    // values, 1.5. These fractions are exact in binary, which is why the whole vector can be
    // compared with ==.
    lve::aiDepthResample(src.data(), 2, 2, dst.data(), 3, 3);
    const std::vector<float> want = {0.0f, 0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 2.0f, 2.5f, 3.0f};
    EXPECT_EQ(dst, want);
    std::vector<float> one(1);
    lve::aiDepthResample(src.data(), 2, 2, one.data(), 1, 1);
    EXPECT_EQ(one[0], 0.0f); // a single sample takes row 0, column 0
}

TEST(AiDepthInput, LetterboxIsNormalisedBlackAroundTheNormalisedImage) {
    Image src(40, 30, 1);
    for (size_t i = 0; i < src.planeSize(); ++i) {
        src.plane(0)[i] = 1.0f;
        src.plane(1)[i] = 0.5f;
        src.plane(2)[i] = 2.0f; // clamped to 1
    }
    const AiDepthLetterbox lb = lve::aiDepthLetterbox(40, 30);
    std::vector<float> input;
    lve::aiDepthInput(src, lb, input);
    ASSERT_EQ(input.size(), size_t(3) * kSide * kSide);
    // These are the well-known ImageNet channel means and deviations. A black red value becomes
    // -0.485 / 0.229, about -2.118, and a full one 0.515 / 0.229, about 2.249, so a bar filled
    // with plain 0 would fail.
    const double mean[3] = {0.485, 0.456, 0.406}, stdv[3] = {0.229, 0.224, 0.225};
    const double inside[3] = {1.0, 0.5, 1.0};
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        // The input is planar: all of channel 0 comes first, then channel 1, then channel 2.
        const float* plane = input.data() + size_t(c) * kSide * kSide;
        EXPECT_FLOAT_EQ(plane[0], float((0.0 - mean[c]) / stdv[c]));
        // The rows probed here and below are the last bar row above the image, the image's first
        // and last rows, and the first bar row beneath it, so an offset or height wrong by one row
        // shows up.
        EXPECT_FLOAT_EQ(plane[size_t(lb.offsetY - 1) * kSide + 5], float((0.0 - mean[c]) / stdv[c]));
        EXPECT_FLOAT_EQ(plane[size_t(lb.offsetY) * kSide + 5], float((inside[c] - mean[c]) / stdv[c]));
        EXPECT_FLOAT_EQ(plane[size_t(lb.offsetY + lb.height - 1) * kSide + 517],
                        float((inside[c] - mean[c]) / stdv[c]));
        EXPECT_FLOAT_EQ(plane[size_t(lb.offsetY + lb.height) * kSide + 5], float((0.0 - mean[c]) / stdv[c]));
    }
}

TEST(AiDepthOutput, CropNormaliseAndResample) {
    const AiDepthLetterbox lb = lve::aiDepthLetterbox(4000, 3000); // 518 x 389 at (0, 64)
    // A full-size prediction: the letterbox rows hold junk that must be cropped
    // away; inside, the value grows with the row.
    std::vector<float> pred(size_t(kSide) * kSide, 100.0f);
    // Image rows run from 10 to 10 + 388 = 398. The junk value 100 lies inside that range, so it
    // would not change the extremes, but an uncropped corner would come out as 90 / 388 instead of
    // 0.
    for (int y = 0; y < lb.height; ++y)
        for (int x = 0; x < lb.width; ++x) pred[size_t(lb.offsetY + y) * kSide + x] = 10.0f + float(y);
    Image out;
    // A prediction of the full 518 x 518 size is what makes the letterbox apply.
    lve::aiDepthOutput(pred.data(), kSide, kSide, lb, 8, 6, out);
    ASSERT_EQ(out.width, 8);
    ASSERT_EQ(out.height, 6);
    ASSERT_EQ(out.channels, 1);
    EXPECT_EQ(out.kind, 0);
    EXPECT_FLOAT_EQ(out.plane(0)[0], 0.0f);
    EXPECT_FLOAT_EQ(out.plane(0)[5 * 8 + 7], 1.0f); // largest value becomes 1
    // Output row 2 of 6 maps to image row 2 * 388 / 5 = 155.2, and 155.2 / 388 is 0.4. The column
    // has no influence.
    EXPECT_NEAR(out.plane(0)[2 * 8 + 3], 0.4f, 1e-6);

    // Any other size is used whole.
    const std::vector<float> small = {5.0f, 7.0f, 9.0f, 7.0f};
    // The letterbox is still passed but must have no effect here: 5 to 9 is stretched to 0 to 1,
    // so 7 becomes 0.5.
    lve::aiDepthOutput(small.data(), 2, 2, lb, 2, 2, out);
    EXPECT_EQ(out.data, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f}));

    // A flat prediction is 0.5 everywhere.
    const std::vector<float> flat(16, 3.0f);
    // Minimum and maximum are equal, so there is no range to divide by and the fixed middle value
    // stands in.
    lve::aiDepthOutput(flat.data(), 4, 4, lb, 5, 3, out);
    EXPECT_EQ(out.data, std::vector<float>(15, 0.5f));
}

TEST(AiDepthCompute, BadArgumentsFailBeforeTheRuntimeAndKeepTheOutput) {
    struct Case {
        const char* name;
        Image src;
        int w, h;
        const char* why;
    };
    // This test sets no model path and does not skip where ONNX Runtime is absent, so the expected
    // texts appear only if the arguments are checked first.
    const Case cases[] = {
        {"width 0", Image(10, 10, 1), 0, 10, "bad output size."},
        {"height -1", Image(10, 10, 1), 10, -1, "bad output size."},
        {"empty source", Image(), 10, 10, "empty source image."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 0.25 pattern marks the caller's image, so any write before the failure is noticed.
        Image out(2, 2, 0);
        out.data.assign(4, 0.25f);
        std::string why;
        EXPECT_FALSE(lve::AiDepth::compute(c.src, c.w, c.h, out, &why));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(out.data, std::vector<float>(4, 0.25f));
    }
}

// ---- Through ONNX Runtime --------------------------------------------------

class AiDepthModel : public ::testing::Test {
protected:
    void SetUp() override {
        if (!LV_AI_MODELS_OK) GTEST_SKIP() << "python3 with the onnx module was missing at build time";
        // The path is static state shared by all tests in the process. Setting it here gives each
        // test the same start, whatever path the previous one left behind.
        lve::AiDepth::setModelPath(model("lv_dmap.onnx"));
        // Checked ahead of available(), because finding the file must not depend on a usable
        // runtime.
        EXPECT_TRUE(lve::AiDepth::modelPresent());
        std::string why;
        if (!lve::AiDepth::available(&why)) GTEST_SKIP() << "ONNX Runtime is not usable here: " << why;
    }
    static std::string model(const char* file) { return std::string(LV_AI_MODEL_DIR) + "/" + file; }
    // A file of text where a model should be.
    static std::string garbageFile() {
        // The process id keeps test processes running at the same time from sharing one file.
        const auto path = std::filesystem::temp_directory_path() /
                          ("lv_not_a_model_" + std::to_string(::getpid()) + ".onnx");
        // The temporary stream closes at the end of this statement, so the text is written before
        // the path is returned.
        std::ofstream(path) << "this is not a model\n";
        return path.string();
    }
};

// A grey ramp from left to right: the channel-mean model keeps its order.
Image rampImage(int w, int h) {
    // The divisor w - 1 makes the last column exactly 1 and requires a width of at least 2.
    Image img(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.plane(0)[size_t(y) * w + x] = float(x) / float(w - 1);
    return img;
}

TEST_F(AiDepthModel, MeanModelKeepsTheImagesOrderOnTheCroppedBlock) {
    for (const char* file : {"lv_dmap.onnx", "dmap_4d.onnx"}) {
        SCOPED_TRACE(file);
        lve::AiDepth::setModelPath(model(file));
        Image out;
        std::string why;
        // Input normalisation is a rising linear function in each channel, so the channel mean
        // rises with the grey value too, and stretching the result to 0 to 1 restores the ramp.
        ASSERT_TRUE(lve::AiDepth::compute(rampImage(400, 300), 40, 30, out, &why)) << why;
        ASSERT_EQ(out.width, 40);
        ASSERT_EQ(out.height, 30);
        // Cropped to the image: every row runs from 0 at the left to 1 at the right.
        for (int y : {0, 15, 29}) {
            const float* row = out.plane(0) + size_t(y) * 40;
            EXPECT_NEAR(row[0], 0.0f, 1e-5);
            EXPECT_NEAR(row[39], 1.0f, 1e-5);
            // The middle gets a wider tolerance because the ramp is resampled twice, to 518
            // columns and then to 40.
            EXPECT_NEAR(row[20], 20.0f / 39.0f, 2e-3);
        }
    }
}

TEST_F(AiDepthModel, ConstantModelGivesOneHalfEverywhere) {
    lve::AiDepth::setModelPath(model("dmap_const.onnx"));
    Image out;
    std::string why;
    ASSERT_TRUE(lve::AiDepth::compute(rampImage(4000, 3000), 64, 48, out, &why)) << why;
    EXPECT_EQ(out.data, std::vector<float>(64 * 48, 0.5f));
}

TEST_F(AiDepthModel, OtherOutputSizeIsUsedWhole) {
    // The top-left 256 x 256 of the input, which for a 400 x 300 ramp is left
    // of the image's right edge: the output still runs 0 .. 1.
    lve::AiDepth::setModelPath(model("dmap_small.onnx"));
    Image out;
    std::string why;
    ASSERT_TRUE(lve::AiDepth::compute(rampImage(400, 300), 16, 16, out, &why)) << why;
    // Output row 8 maps to row 8 * 255 / 15 = 136 of the prediction, below the 64 bar rows, so
    // this sample lies on the ramp.
    EXPECT_NEAR(out.plane(0)[8 * 16 + 15], 1.0f, 1e-5);
    // This corner lies in the black bar, which has the same value as the ramp's left edge and so
    // shares the minimum.
    EXPECT_NEAR(out.plane(0)[0], 0.0f, 1e-5);
}

TEST_F(AiDepthModel, FailuresKeepTheOutputAndExplain) {
    struct Case {
        const char* name;
        std::string modelPath;
        std::string why;
    };
    const Case cases[] = {
        {"output with no rows", model("dmap_empty.onnx"), "unexpected AI-depth output shape."},
        {"8-bit output", model("dmap_bytes.onnx"), "unexpected AI-depth output shape."},
        {"missing model file", model("nothing_here.onnx"),
         "model file not found: " + model("nothing_here.onnx")},
        {"not a model file", garbageFile(), "ONNX: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lve::AiDepth::setModelPath(c.modelPath);
        Image out(2, 2, 0);
        out.data.assign(4, 0.25f);
        std::string why;
        EXPECT_FALSE(lve::AiDepth::compute(rampImage(50, 40), 8, 8, out, &why));
        // Only the beginning is compared, since the text after "ONNX: " comes from the runtime.
        EXPECT_EQ(why.substr(0, c.why.size()), c.why) << why;
        EXPECT_EQ(out.data, std::vector<float>(4, 0.25f));
    }
    // Index 3 must stay the garbage file. With the rows reordered, this would delete another
    // case's model.
    std::filesystem::remove(cases[3].modelPath);
}

} // namespace
