// The column and row of a pixel index, asked one index after another, must be the remainder and the
// quotient of the division whatever the order: a region's raster order, a flood's order, jumps back,
// the first and last pixels of rows and of the image.
#include "lv_stars_pixel_place.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

namespace {

using lve::stars_detail::PixelPlace;

TEST(PixelPlace, ColumnAndRowAreThoseOfTheDivision) {
    std::mt19937 rng(13);
    for (const size_t width : {1u, 2u, 7u, 128u, 6000u}) {
        const size_t pixels = width * 9;
        std::vector<size_t> order;
        for (size_t p = 0; p < pixels; ++p) order.push_back(p); // raster order
        for (size_t p = pixels; p-- > 0;) order.push_back(p);   // backwards
        for (int k = 0; k < 2000; ++k) {
            const size_t p = rng() % pixels;
            order.push_back(p); // anywhere, and its neighbours
            if (p + 1 < pixels) order.push_back(p + 1);
            if (p >= 1) order.push_back(p - 1);
            if (p + width < pixels) order.push_back(p + width);
            if (p >= width) order.push_back(p - width);
        }
        PixelPlace place(width);
        for (const size_t p : order) {
            int x = -1, y = -1;
            place.of(p, x, y);
            ASSERT_EQ(x, int(p % width)) << "pixel " << p << " of rows " << width << " wide";
            ASSERT_EQ(y, int(p / width)) << "pixel " << p << " of rows " << width << " wide";
        }
    }
}

} // namespace
