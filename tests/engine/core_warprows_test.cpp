// The 2-D warp's read-back works out each source's row from its index without the divider: the rows
// are the division's, for indices up to the largest and widths from one pixel to the largest, in
// its widest loops and its eight-lane ones.
#include "lv_warp_rows.h"
#include "lv_warp_surface.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

namespace {

// Indices around every multiple of w that lies near the ends of [0, 2^31) and near its middle, the
// first and last indices, and random ones.
std::vector<int32_t> indicesFor(int w, std::mt19937& rng) {
    std::vector<int32_t> out;
    auto add = [&](int64_t i) {
        if (i >= 0 && i <= INT32_MAX) out.push_back(int32_t(i));
    };
    const int64_t rows = int64_t(INT32_MAX) / w;
    for (const int64_t q : {int64_t(0), int64_t(1), int64_t(2), rows / 2, rows - 1, rows, rows + 1})
        for (int64_t d = -2; d <= 2; ++d) add(q * w + d);
    add(int64_t(w) - 1);
    add(INT32_MAX);
    add(INT32_MAX - 1);
    std::uniform_int_distribution<int32_t> any(0, INT32_MAX);
    for (int k = 0; k < 61; ++k) add(any(rng));
    return out; // a count that is rarely a multiple of four or eight: the narrower tails too
}

TEST(WarpRows, SourceRowsAreTheQuotientsOfTheDivision) {
    std::mt19937 rng(90);
    // 49, 103, 237, 389: widths whose rounded reciprocal falls short of whole rows at multiples of
    // the width, where the quotient takes its correction.
    std::vector<int> widths = {1, 2, 3, 5, 7, 8, 9, 49, 103, 237, 389, 640, 1920, 6000, 6007, 46340, 46341};
    for (const int w :
         {65535, 65536, 99991, 1 << 20, (1 << 20) + 1, (1 << 30) - 1, 1 << 30, INT32_MAX - 1, INT32_MAX})
        widths.push_back(w);
    for (const int form : {0, 1}) { // eight lanes at most, then the widest the processor has
        std::optional<lve::detail::WarpEightLanes> eight;
        if (form == 0) eight.emplace();
        for (const int w : widths) {
            const std::vector<int32_t> indices = indicesFor(w, rng);
            std::vector<double> rows(indices.size(), -1.0);
            lve::detail::sourceRows(indices.data(), indices.size(), w, rows.data());
            for (size_t k = 0; k < indices.size(); ++k) {
                const double want = std::floor(double(indices[k]) / double(w));
                ASSERT_EQ(std::memcmp(&want, &rows[k], sizeof want), 0)
                    << "index " << indices[k] << " width " << w << " form " << form << ": " << rows[k];
                ASSERT_EQ(rows[k], double(indices[k] / w));
            }
        }
    }
}

} // namespace
