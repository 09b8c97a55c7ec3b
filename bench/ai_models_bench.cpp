// Speed of the work around the two AI networks on a 24-megapixel colour image:
// star separation's tiling, ramp blending and normalisation (with a network
// that hands its input back, so only our own cost is measured), and AI depth's
// letterbox pre-processing and crop / normalise / resample post-processing.
//
// With LV_BENCH_MODEL_DIR naming a folder that holds the identity model
// "lv_stls.onnx" (the test build writes one to build/tests/ai_models) and ONNX
// Runtime on the library path, BM_StarlessIdentityModel also runs the whole
// separation through the runtime.
#include "bench_images.h"
#include "lv_aidepth.h"
#include "lv_starless_ai.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using lvbench::kHeight;
using lvbench::kWidth;

void BM_StarlessTilesEcho(benchmark::State& state) {
    const lve::Image& src = lvbench::nebulaImage(true);
    const lve::TileModel echo = [](const std::vector<float>& in, int, int, std::vector<float>& out,
                                   std::string*) {
        out = in;
        return true;
    };
    lve::Image out;
    for (auto _ : state) {
        if (!lve::separateInTiles(src, out, echo, nullptr, {}, 512, 64))
            state.SkipWithError("separation failed");
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_StarlessTilesEcho)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StarlessIdentityModel(benchmark::State& state) {
    const char* dir = std::getenv("LV_BENCH_MODEL_DIR");
    if (!dir || !*dir) {
        state.SkipWithError("LV_BENCH_MODEL_DIR is not set");
        return;
    }
    lve::StarlessAI::setModelPath(std::string(dir) + "/lv_stls.onnx");
    std::string why;
    if (!lve::StarlessAI::available(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const lve::Image& src = lvbench::nebulaImage(true);
    lve::Image out;
    for (auto _ : state) {
        if (!lve::StarlessAI::run(src, out, &why, {}, 512, 64)) state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_StarlessIdentityModel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_AiDepthPre(benchmark::State& state) {
    const lve::Image& src = lvbench::nebulaImage(true);
    const lve::AiDepthLetterbox lb = lve::aiDepthLetterbox(src.width, src.height);
    std::vector<float> input;
    for (auto _ : state) {
        lve::aiDepthInput(src, lb, input);
        benchmark::DoNotOptimize(input.data());
    }
}
BENCHMARK(BM_AiDepthPre)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AiDepthPost(benchmark::State& state) {
    const lve::AiDepthLetterbox lb = lve::aiDepthLetterbox(kWidth, kHeight);
    const int side = lve::kAiDepthSide;
    std::vector<float> pred(size_t(side) * side);
    for (size_t i = 0; i < pred.size(); ++i) pred[i] = float(i % 977) * 0.01f;
    lve::Image out;
    for (auto _ : state) {
        lve::aiDepthOutput(pred.data(), side, side, lb, kWidth, kHeight, out);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_AiDepthPost)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
