// Internal pieces of the filters in lv_dsp.cpp for other engine code (not
// part of the engine's public interface).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace lve::detail {

// A window of the Gaussian blur that gaussianBlur gives whole planes of
// width x height (same sigma and tail): the samples [ox0, ox1) x [oy0, oy1)
// of each plane, bit for bit, computed from the samples within reach of the
// window alone (see reach). Borders repeat the image's edge samples, as the
// whole blur does, never the window's. For callers that need the blur in a
// few small places of a large plane. One object serves one thread and keeps
// its scratch for further windows.
class WindowBlur {
public:
    WindowBlur(int width, int height, float sigma, float tail);

    // Kernel radius (0 when the blur changes nothing).
    int radius() const { return r_; }

    // The samples a window needs: [ax0, ax1) x [ay0, ay1), the window grown
    // by the radius and clipped to the image.
    void reach(int ox0, int oy0, int ox1, int oy1, int& ax0, int& ay0, int& ax1, int& ay1) const;

    // `in` holds `planes` planes of the reach of the window, one after the
    // other, each (ax1 - ax0) x (ay1 - ay0) samples row by row; `out` gets
    // the window of every plane likewise, (ox1 - ox0) x (oy1 - oy0) each.
    // The window must lie inside the image; `out` must not overlap `in`.
    void run(const float* in, int planes, int ox0, int oy0, int ox1, int oy1, float* out);

    // The rows [ay, ay + count) of the reach (at most eight) of every plane, to be written by the
    // caller: (ax1 - ax0) samples each, row j of plane p at rows + p x planeStride + j x (ax1 - ax0).
    using ReachRows = std::function<void(int ay, int count, float* rows, size_t planeStride)>;
    // The rows [y, y + count) of the window's blur (at most four) of every plane: (ox1 - ox0)
    // samples each, row j of plane p at rows + p x planeStride + j x (ox1 - ox0).
    using WindowRows = std::function<void(int y, int count, const float* rows, size_t planeStride)>;

    // The blur of run() with the reach made and the window taken a few rows at a time, top to
    // bottom: neither the reach nor the window of every plane is held whole, only the horizontal
    // pass's rows. run() is this with the rows copied from `in` and into `out`.
    void runRows(int planes, int ox0, int oy0, int ox1, int oy1, const ReachRows& fill,
                 const WindowRows& take);

private:
    int width_, height_, r_;
    std::vector<float> w_;    // kernel weights, distance -r .. r
    std::vector<float> rows_; // horizontal-pass rows of the reach, window columns only
    std::vector<const float*> taps_;
    std::vector<size_t> tapSlots_; // the taps' offsets in runRows' ring of horizontal rows
    std::vector<float> across_;    // the horizontal pass's rows turned across (lv_dsp_rows_across.h)
    std::vector<float> in_, out_;  // runRows' rows of the reach and of the window
};

} // namespace lve::detail
