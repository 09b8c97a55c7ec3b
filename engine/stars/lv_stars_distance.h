// The distance hypot(a, b) of a pixel from a star's centre held against a few
// radii without the call, where the answer cannot differ from the call's.
// Not part of the engine's interface.
#pragma once

#include <cmath>

namespace lve::stars_detail {

// hypot is within an ulp of the true distance and the squared sum within a
// few ulps of its square, so a squared sum farther than a part in 10^12 from
// r^2 tells how hypot compares with r; only those nearer ask hypot itself.
// The answers are those of comparing hypot(a, b) with r.
class DistanceFrom {
public:
    DistanceFrom(double a, double b) : a_(a), b_(b), squared_(a * a + b * b) {}

    bool atLeast(double r) const {
        const double r2 = r * r;
        if (squared_ > r2 * (1.0 + kDoubt)) return true;
        if (squared_ < r2 * (1.0 - kDoubt)) return false;
        return distance() >= r;
    }
    bool atMost(double r) const {
        const double r2 = r * r;
        if (squared_ < r2 * (1.0 - kDoubt)) return true;
        if (squared_ > r2 * (1.0 + kDoubt)) return false;
        return distance() <= r;
    }
    // hypot(a, b) itself.
    double distance() const {
        if (!(distance_ >= 0.0)) distance_ = std::hypot(a_, b_);
        return distance_;
    }

private:
    static constexpr double kDoubt = 1e-12;
    double a_, b_, squared_;
    mutable double distance_ = -1.0;
};

} // namespace lve::stars_detail
