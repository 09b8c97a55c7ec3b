// The column and row of pixel indices asked one after another, as a region's pixels are: an index
// in the row of the one before it, or in the next row, needs no division (a division costs tens of cycles,
// and the per-pixel loops of detection asked for one or two of them per pixel). Not part of the engine's
// interface.
#pragma once

#include <cstddef>

namespace lve::stars_detail {

class PixelPlace {
public:
    explicit PixelPlace(size_t width) : width_(width) {}

    // x = p % width, y = p / width.
    void of(size_t p, int& x, int& y) {
        const size_t along = p - rowStart_; // an index before the row wraps around
        if (along >= width_) {
            // A region's pixels come row after row: most changes of row are to the next one, which
            // needs no division either (a small region changes row every few pixels).
            if (along - width_ < width_) {
                ++row_;
                rowStart_ += width_;
            } else {
                row_ = p / width_;
                rowStart_ = row_ * width_;
            }
        }
        x = int(p - rowStart_);
        y = int(row_);
    }

private:
    size_t width_;
    size_t row_ = 0, rowStart_ = 0;
};

} // namespace lve::stars_detail
