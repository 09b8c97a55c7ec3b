// Whether a faint peak stands clear of its surroundings (standsClear of
// lv_stars_likeness.h) at a cost that does not grow with the number of
// peaks asked about or with the field's star size. Not part of the engine's
// interface.
#pragma once

#include "lv_stars_likeness.h"
#include "lv_stars_rings.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lve::stars_detail {

// The test reads the residual under a star-wide Gaussian window at the peak
// and at every pixel of a ring around it; asked directly that is a window of
// exponentials per ring pixel per peak. Here the window's weights come from a
// table indexed by the integer squared distance (the very values the
// exponentials give), and, for wide stars, the ring's windowed values from a
// plane blurred by a separable window once for all the peaks of a group of
// rows (a group of a few peaks, such as a threshold step adds to the kept
// answers, is worked out exactly: the plane would cost more). The plane's values differ from the
// ring's exact ones by far less than a millionth of their size; where the
// answer could turn on so small a difference (it almost never does), the ring
// is worked out exactly. Every answer is therefore standsClear's own.
// Answers by peak that read only the residual, the peak and the field's typical FWHM, kept from one
// detection to the next on the same residual (a threshold dragged over one photograph). The FWHM is
// a median of the widths of the field's detections, which come in steps (from whole pixel counts):
// as a threshold moves it goes back and forth between neighbouring values (on a crop of a nebula
// photograph 7.74, 7.74, 7.65, 7.74, 7.65), and kept for one FWHM alone the answers went at every
// such step. Those of the last few FWHMs are kept. Their owner must drop them when the residual
// changes.
struct AnswersByWidth {
    double fwhm = 0.0;
    std::unordered_map<size_t, uint8_t> answers; // for `fwhm`, by peak

    // Makes `answers` those kept for this FWHM (none if there are none); those of the FWHM before
    // are kept aside, the least recently used beyond a few going.
    void use(double width);

private:
    static constexpr size_t kEarlier = 3;
    std::vector<std::pair<double, std::unordered_map<size_t, uint8_t>>> earlier_; // latest first
};

// Whether a peak stands clear: an answer reads only the residual, the peak and the FWHM.
using ClearanceAnswers = AnswersByWidth;

class ClearanceTest {
public:
    // The field and its typical FWHM must outlive the test. With `kept`, the
    // answers kept there for this FWHM are taken rather than worked out again,
    // and answer() adds its new ones (those for other FWHMs are set aside, see AnswersByWidth).
    ClearanceTest(const LikenessField& field, double fwhm, ClearanceAnswers* kept = nullptr);

    // Works out the answers for these peaks on up to `threads` threads and
    // keeps them (the answers of an earlier call are dropped): the plane is
    // blurred, when the field's stars are wide enough for it to pay, over
    // the rows the peaks' rings read, a group of rows at a time.
    void answer(std::span<const size_t> peaks, int threads);

    // standsClear(field, p, fwhm): the answer of the last answer() call or of
    // `kept`, or the exact form for a peak not asked about. Safe to call from several threads at once, but
    // not while answer() runs.
    bool operator()(size_t p) const;

    // The exact form alone, for tests.
    bool exact(size_t p) const;

private:
    bool planePays() const;
    // The plane over rows y0 .. y1 - 1 into out (w values a row).
    void blurRows(int y0, int y1, float* out) const;
    // The answer from the plane, whose first value is that of image index `first`.
    bool fromPlane(size_t p, const float* plane, size_t first) const;
    double windowedExact(int x, int y) const;
    // windowedExact of the four pixels at[0 .. 4), whose windows lie whole inside the field, into out.
    void windowedFour(const size_t* at, double* out) const;

    const LikenessField& field_;
    double fwhm_ = 0.0;
    int kr_ = 0; // window half-width
    int ringIn_ = 0, ringOut_ = 0;
    std::vector<double> weight_; // by integer squared distance
    std::vector<double> axis_;   // by distance along one axis
    double fullWeight_ = 0.0;    // the weights of an uncut window, summed in the exact order
    RingOffsets ring_{0, -1};
    std::vector<size_t> asked_; // sorted peaks with their kept answers
    std::vector<uint8_t> answers_;
    ClearanceAnswers* kept_ = nullptr;
};

} // namespace lve::stars_detail
