// The near-focus blur of the point-cloud renderer: three box passes per
// direction, which together approach a Gaussian.
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"
#include "lv_render3d.h"

#include <algorithm>
#include <vector>

namespace lve::render3d {

namespace {

// One box pass along each row of rows y0 .. y1 - 1: src -> dst, positions
// beyond the ends taking the end value, running sum in double.
void boxRows(const float* src, float* dst, int W, int y0, int y1, int r) {
    const double inv = 1.0 / double(2 * r + 1);
    for (int y = y0; y < y1; ++y) {
        const float* s = src + size_t(y) * size_t(W);
        float* d = dst + size_t(y) * size_t(W);
        double sum = 0.0;
        for (int k = -r; k <= r; ++k) sum += s[std::clamp(k, 0, W - 1)];
        d[0] = float(sum * inv);
        for (int x = 1; x < W; ++x) {
            sum += s[std::min(x + r, W - 1)];
            sum -= s[std::max(x - r - 1, 0)];
            d[x] = float(sum * inv);
        }
    }
}

// One box pass down the columns x0 .. x1 - 1: src -> dst. The columns are
// walked side by side, row after row, so memory is read in order.
void boxColumns(const float* src, float* dst, int W, int H, int x0, int x1, int r,
                std::vector<double>& sums) {
    const double inv = 1.0 / double(2 * r + 1);
    const int n = x1 - x0;
    sums.assign(size_t(n), 0.0);
    auto row = [&](int y) { return src + size_t(std::clamp(y, 0, H - 1)) * size_t(W) + size_t(x0); };
    for (int k = -r; k <= r; ++k) {
        const float* s = row(k);
        for (int i = 0; i < n; ++i) sums[size_t(i)] += s[i];
    }
    float* d = dst + size_t(x0);
    for (int i = 0; i < n; ++i) d[i] = float(sums[size_t(i)] * inv);
    for (int y = 1; y < H; ++y) {
        const float* enter = row(y + r);
        const float* leave = row(y - r - 1);
        d = dst + size_t(y) * size_t(W) + size_t(x0);
        for (int i = 0; i < n; ++i) {
            sums[size_t(i)] += enter[i];
            sums[size_t(i)] -= leave[i];
            d[i] = float(sums[size_t(i)] * inv);
        }
    }
}

} // namespace

void boxBlurPlanes(float* planes, int count, int width, int height, int radius) {
    if (count <= 0 || width <= 0 || height <= 0) return;
    const int W = width, H = height;
    const int r = std::max(1, radius);
    const size_t plane = size_t(W) * size_t(H);
    detail::ScratchArray<float> scratch(plane);
    // Every row and every column is computed the same way whichever band it
    // falls in, so the result does not depend on the thread count.
    const int threads = detail::workerCount(plane * 2);
    constexpr int kColumnBand = 256;
    const int columnBands = (W + kColumnBand - 1) / kColumnBand;
    for (int c = 0; c < count; ++c) {
        float* p = planes + size_t(c) * plane;
        for (int pass = 0; pass < 3; ++pass) {
            detail::runRowBands(H, threads * 4, threads,
                                [&](int y0, int y1) { boxRows(p, scratch.get(), W, y0, y1, r); });
            detail::runBlocks(size_t(columnBands), threads, [&](size_t b) {
                std::vector<double> sums;
                const int x0 = int(b) * kColumnBand;
                boxColumns(scratch.get(), p, W, H, x0, std::min(W, x0 + kColumnBand), r, sums);
            });
        }
    }
}

} // namespace lve::render3d
