// Whether a faint peak stands clear of its surroundings (standsClear of
// lv_stars_likeness.h) at a cost that does not grow with the number of
// peaks asked about or with the field's star size. Not part of the engine's
// interface.
#pragma once

#include "lv_stars_likeness.h"
#include "lv_stars_rings.h"

#include "lv_engine_buffers.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lve::stars_detail {

// The test reads the residual under a star-wide Gaussian window at the peak
// and at every pixel of a ring around it; asked directly that is a window of
// exponentials per ring pixel per peak. Here the window's weights come from a
// table indexed by the integer squared distance (the very values the
// exponentials give), and the ring's windowed values from a plane blurred once
// for all peaks by a separable window. The plane's values differ from the
// ring's exact ones by far less than a millionth of their size; where the
// answer could turn on so small a difference (it almost never does), the ring
// is worked out exactly. Every answer is therefore standsClear's own.
class ClearanceTest {
public:
    // The field and its typical FWHM must outlive the test.
    ClearanceTest(const LikenessField& field, double fwhm);

    // Blurs the plane over the rows the rings of these peaks read, on up to
    // `threads` threads, when the field's stars are wide enough for it to
    // pay. A peak whose rows are not ready is answered exactly.
    void prepare(std::span<const size_t> peaks, int threads);

    // prepare() and the answers for these peaks worked out side by side and
    // kept (the answers of an earlier call are dropped).
    void answer(std::span<const size_t> peaks, int threads);

    // standsClear(field, p, fwhm). Safe to call from several threads at
    // once, but not while prepare() runs.
    bool operator()(size_t p) const;

    // The exact form alone (what operator() falls back on), for tests.
    bool exact(size_t p) const;

private:
    bool work(size_t p) const;
    double windowedExact(int x, int y) const;
    bool rowsReady(int y0, int y1) const;

    const LikenessField& field_;
    double fwhm_ = 0.0;
    int kr_ = 0; // window half-width
    int ringIn_ = 0, ringOut_ = 0;
    std::vector<double> weight_;        // by integer squared distance
    std::vector<double> axis_;          // by distance along one axis
    double fullWeight_ = 0.0;           // the weights of an uncut window, summed in the exact order
    detail::ScratchArray<float> plane_; // the blurred residual, where its band is ready
    RingOffsets ring_{0, -1};
    std::vector<size_t> asked_; // sorted peaks with their kept answers
    std::vector<uint8_t> answers_;
    std::vector<uint8_t> ready_; // per band of kBandRows rows
    static constexpr int kBandRows = 32;
};

} // namespace lve::stars_detail
