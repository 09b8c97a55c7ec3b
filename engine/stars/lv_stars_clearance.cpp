// See lv_stars_clearance.h.
#include "lv_stars_clearance.h"

#include "lv_engine_parallel.h"
#include "lv_stars_rings.h"
#include "lv_stars_select.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LV_CLEARANCE_AVX2 1
#else
#define LV_CLEARANCE_AVX2 0
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#endif

namespace lve::stars_detail {

namespace {

// How plain a peak must be against its surroundings (as standsClear).
constexpr double kClearContrast = 5.0;
constexpr double kClearOfStructure = 2.0;
// How far a plane value may lie from the exact ring value, as a share of the
// largest ring value: the plane's separable weights (a product of two
// exponentials against the exponential of the sum), its horizontal sums held
// as floats and its value rounded to a float each stay below 1e-7 of a
// value's size; the exact sums' own rounding is far smaller still.
constexpr double kPlaneError = 1e-6;
// Window samples per peak (window area times ring pixels) below which the
// peaks are answered exactly without the plane.
constexpr double kLeastPlaneWork = 20000.0;
// Rows of peaks that share one buffer of the plane.
constexpr int kGroupRows = 96;

#if LV_CLEARANCE_AVX2
// acc[i] += g * in[i], four at a time: the same product and sum for each i
// as below (no fused multiply-add), so the same bits.
[[gnu::target("avx2")]] void addScaledAvx2(double* acc, const float* in, double g, int n) {
    int i = 0;
    const __m256d gg = _mm256_set1_pd(g);
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(in + i));
        _mm256_storeu_pd(acc + i, _mm256_add_pd(_mm256_loadu_pd(acc + i), _mm256_mul_pd(gg, v)));
    }
    _mm256_zeroupper();
    for (; i < n; ++i) acc[i] += g * double(in[i]);
}
#endif

// acc[i] += g * in[i] for i < n, two at a time where the processor has SSE2.
void addScaled(double* acc, const float* in, double g, int n) {
#if LV_CLEARANCE_AVX2
    if (detail::haveAvx2()) return addScaledAvx2(acc, in, g, n);
#endif
    int i = 0;
#if defined(__SSE2__)
    const __m128d gg = _mm_set1_pd(g);
    for (; i + 2 <= n; i += 2) {
        const __m128d v = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(in + i))));
        _mm_storeu_pd(acc + i, _mm_add_pd(_mm_loadu_pd(acc + i), _mm_mul_pd(gg, v)));
    }
#endif
    for (; i < n; ++i) acc[i] += g * double(in[i]);
}

double median(std::vector<float>& v, double fraction) {
    const size_t k = std::min(v.size() - 1, size_t(double(v.size()) * fraction));
    return selectNth(v.data(), v.size(), k);
}

} // namespace

void AnswersByWidth::use(double width) {
    if (width == fwhm) return;
    if (!answers.empty()) earlier_.emplace(earlier_.begin(), fwhm, std::move(answers));
    answers.clear();
    fwhm = width;
    for (auto it = earlier_.begin(); it != earlier_.end(); ++it)
        if (it->first == width) {
            answers = std::move(it->second);
            earlier_.erase(it);
            break;
        }
    if (earlier_.size() > kEarlier) earlier_.resize(kEarlier);
}

ClearanceTest::ClearanceTest(const LikenessField& field, double fwhm, ClearanceAnswers* kept)
    : field_(field), fwhm_(fwhm), kept_(kept) {
    if (kept_) kept_->use(fwhm);
    const double sigmaPsf = std::max(fwhm / 2.3548, 0.5);
    kr_ = int(std::ceil(1.5 * sigmaPsf));
    const double inv = 1.0 / (2.0 * sigmaPsf * sigmaPsf);
    weight_.resize(size_t(2 * kr_ * kr_) + 1);
    for (size_t d2 = 0; d2 < weight_.size(); ++d2) weight_[d2] = std::exp(-double(int(d2)) * inv);
    axis_.resize(size_t(kr_) + 1);
    for (int d = 0; d <= kr_; ++d) axis_[size_t(d)] = std::exp(-double(d * d) * inv);
    for (int dy = -kr_; dy <= kr_; ++dy)
        for (int dx = -kr_; dx <= kr_; ++dx) fullWeight_ += weight_[size_t(dx * dx + dy * dy)];
    ringIn_ = int(std::ceil(1.5 * fwhm + 2.0)) + kr_;
    ringOut_ = ringIn_ + 2;
    ring_ = RingOffsets(ringIn_, ringOut_);
}

double ClearanceTest::windowedExact(int x, int y) const {
    const int w = field_.width, h = field_.height;
    const int ya = std::max(y - kr_, 0), yb = std::min(y + kr_, h - 1);
    const int xa = std::max(x - kr_, 0), xb = std::min(x + kr_, w - 1);
    const bool whole = ya == y - kr_ && yb == y + kr_ && xa == x - kr_ && xb == x + kr_;
    double sum = 0.0, weight = 0.0;
    for (int yy = ya; yy <= yb; ++yy) {
        const float* row = field_.residual + size_t(yy) * size_t(w);
        const int dy2 = (yy - y) * (yy - y);
        for (int xx = xa; xx <= xb; ++xx) {
            const double g = weight_[size_t((xx - x) * (xx - x) + dy2)];
            sum += g * double(row[xx]);
            if (!whole) weight += g;
        }
    }
    if (whole) weight = fullWeight_;
    return weight > 0.0 ? sum / weight : 0.0;
}

// The sums of four windows side by side, each term by term in windowedExact's order (the same
// products and additions, so the same bits): one window's additions wait on each other, and the
// ring's windows one after another kept the processor waiting on them.
void ClearanceTest::windowedFour(const size_t* at, double* out) const {
    const ptrdiff_t w = field_.width;
    const int kr = kr_;
    const float *a = field_.residual + at[0], *b = field_.residual + at[1], *c = field_.residual + at[2],
                *d = field_.residual + at[3];
    double sa = 0.0, sb = 0.0, sc = 0.0, sd = 0.0;
    for (int dy = -kr; dy <= kr; ++dy) {
        const ptrdiff_t row = ptrdiff_t(dy) * w;
        const int dy2 = dy * dy;
        for (int dx = -kr; dx <= kr; ++dx) {
            const double g = weight_[size_t(dx * dx + dy2)];
            const ptrdiff_t k = row + dx;
            sa += g * double(a[k]);
            sb += g * double(b[k]);
            sc += g * double(c[k]);
            sd += g * double(d[k]);
        }
    }
    const double weight = fullWeight_;
    out[0] = weight > 0.0 ? sa / weight : 0.0;
    out[1] = weight > 0.0 ? sb / weight : 0.0;
    out[2] = weight > 0.0 ? sc / weight : 0.0;
    out[3] = weight > 0.0 ? sd / weight : 0.0;
}

bool ClearanceTest::exact(size_t p) const {
    const int w = field_.width, h = field_.height;
    const int px = int(p % size_t(w)), py = int(p / size_t(w));
    // The thread's own lists (made afresh, they were a heap allocation per test).
    thread_local std::vector<float> ring;
    ring.clear();
    const int reach = ring_.reach + kr_;
    if (px - reach >= 0 && px + reach < w && py - reach >= 0 && py + reach < h) {
        // Every ring pixel's window lies whole inside the field: four windows at a time, the ring
        // in its own order.
        thread_local std::vector<size_t> at;
        at.clear();
        appendRing([](size_t i) { return i; }, w, h, px, py, ring_, at);
        ring.resize(at.size());
        size_t k = 0;
        for (; k + 4 <= at.size(); k += 4) {
            double four[4];
            windowedFour(at.data() + k, four);
            for (size_t j = 0; j < 4; ++j) ring[k + j] = float(four[j]);
        }
        for (; k < at.size(); ++k)
            ring[k] = float(windowedExact(int(at[k] % size_t(w)), int(at[k] / size_t(w))));
    } else
        appendRing([&](size_t i) { return float(windowedExact(int(i % size_t(w)), int(i / size_t(w)))); }, w,
                   h, px, py, ring_, ring);
    if (ring.size() < 8) return false;
    const double level = median(ring, 0.5);
    const double sigma = std::max(median(ring, 0.8413) - level, 1e-5);
    const double highest = *std::max_element(ring.begin(), ring.end());
    const double light = windowedExact(px, py) - level;
    return light >= kClearContrast * sigma && light >= kClearOfStructure * (highest - level);
}

bool ClearanceTest::planePays() const {
    const double window = double(2 * kr_ + 1) * double(2 * kr_ + 1);
    return window * double(ring_.dx.size()) >= kLeastPlaneWork;
}

void ClearanceTest::blurRows(int y0, int y1, float* out) const {
    const int w = field_.width, h = field_.height, kr = kr_;
    std::vector<double> acrossWeight(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        double s = 0.0;
        for (int xx = std::max(x - kr, 0); xx <= std::min(x + kr, w - 1); ++xx)
            s += axis_[size_t(std::abs(xx - x))];
        acrossWeight[size_t(x)] = s;
    }
    // Horizontal sums of the rows the window reaches, 2 kr + 1 of them at a time (row yy in slot
    // yy mod (2 kr + 1)).
    const int slots = 2 * kr + 1;
    std::vector<float> across(size_t(slots) * size_t(w));
    int next = std::max(y0 - kr, 0); // the next row to sum across
    std::vector<double> sums(static_cast<size_t>(w));
    std::vector<double> column(static_cast<size_t>(w));
    for (int y = y0; y < y1; ++y) {
        for (; next <= std::min(y + kr, h - 1); ++next) {
            const float* row = field_.residual + size_t(next) * size_t(w);
            float* to = across.data() + size_t(next % slots) * size_t(w);
            // Columns whose window the edges cut, one by one; the others tap by tap over the
            // whole row (the order of a sum does not matter here: see kPlaneError).
            auto cut = [&](int x) {
                double s = 0.0;
                for (int xx = std::max(x - kr, 0); xx <= std::min(x + kr, w - 1); ++xx)
                    s += axis_[size_t(std::abs(xx - x))] * double(row[xx]);
                to[x] = float(s);
            };
            const int xa = std::min(kr, w), xb = std::max(w - kr, xa);
            for (int x = 0; x < xa; ++x) cut(x);
            for (int x = xb; x < w; ++x) cut(x);
            if (xb > xa) {
                std::fill(sums.begin(), sums.end(), 0.0);
                double* acc = sums.data();
                const int count = xb - xa;
                for (int d = -kr; d <= kr; ++d) {
                    const double g = axis_[size_t(std::abs(d))];
                    addScaled(acc, row + xa + d, g, count);
                }
                for (int i = 0; i < count; ++i) to[xa + i] = float(acc[i]);
            }
        }
        std::fill(column.begin(), column.end(), 0.0);
        double down = 0.0;
        for (int yy = std::max(y - kr, 0); yy <= std::min(y + kr, h - 1); ++yy) {
            const double g = axis_[size_t(std::abs(yy - y))];
            down += g;
            addScaled(column.data(), across.data() + size_t(yy % slots) * size_t(w), g, w);
        }
        float* o = out + size_t(y - y0) * size_t(w);
        for (int x = 0; x < w; ++x) o[x] = float(column[size_t(x)] / (acrossWeight[size_t(x)] * down));
    }
}

void ClearanceTest::answer(std::span<const size_t> peaks, int threads) {
    const int w = field_.width, h = field_.height;
    std::vector<size_t> asked;
    for (const size_t p : peaks)
        if (w > 0 && p < size_t(w) * size_t(h)) asked.push_back(p);
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    // The peaks whose answers are kept take them; only the others are worked out below.
    std::vector<size_t> all;
    std::vector<uint8_t> keptAnswers;
    if (kept_ && !kept_->answers.empty()) {
        all.swap(asked);
        keptAnswers.assign(all.size(), 2); // 2: not kept
        for (size_t i = 0; i < all.size(); ++i) {
            const auto it = kept_->answers.find(all[i]);
            if (it != kept_->answers.end())
                keptAnswers[i] = it->second;
            else
                asked.push_back(all[i]);
        }
    }
    std::vector<uint8_t> answers(asked.size(), 0);
    if (!planePays()) {
        // Narrow stars have small windows and short rings: the exact sums cost little.
        detail::runChunks(asked.size(), 16, threads, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) answers[i] = exact(asked[i]) ? 1 : 0;
        });
    } else {
        // The peaks in groups of rows, each with the plane over the rows its rings read, in a
        // buffer of its own: a few rows per thread rather than a plane of the photograph.
        std::vector<size_t> starts;
        for (size_t i = 0; i < asked.size(); ++i)
            if (i == 0 || asked[i] / size_t(w) / kGroupRows != asked[i - 1] / size_t(w) / kGroupRows)
                starts.push_back(i);
        starts.push_back(asked.size());
        detail::runBlocks(starts.size() - 1, threads, [&](size_t g) {
            const size_t b = starts[g], e = starts[g + 1];
            const int y0 = std::max(int(asked[b] / size_t(w)) - ringOut_, 0);
            const int y1 = std::min(int(asked[e - 1] / size_t(w)) + ringOut_ + 1, h);
            // A group of a few peaks (those a threshold step adds to the kept answers) is answered
            // exactly: the plane over its rows, as wide as the photograph, costs more than their
            // windows. Both give standsClear's answer.
            // (A window's sample costs about twice the plane's: its weight is looked up, the plane's
            // passes take four samples at once.)
            const double window = double(2 * kr_ + 1) * double(2 * kr_ + 1);
            const double exactWork = 2.0 * double(e - b) * window * double(ring_.dx.size() + 1);
            const double planeWork = 2.0 * double(2 * kr_ + 1) * double(y1 - y0) * double(w);
            if (exactWork < planeWork) {
                for (size_t i = b; i < e; ++i) answers[i] = exact(asked[i]) ? 1 : 0;
                return;
            }
            std::vector<float> plane(size_t(y1 - y0) * size_t(w));
            blurRows(y0, y1, plane.data());
            const size_t first = size_t(y0) * size_t(w); // the image index of plane[0]
            for (size_t i = b; i < e; ++i) answers[i] = fromPlane(asked[i], plane.data(), first) ? 1 : 0;
        });
    }
    if (kept_) {
        // Not without bound: a field asks about much the same peaks at every threshold.
        if (kept_->answers.size() > 4 * (asked.size() + all.size()) + 65536) kept_->answers.clear();
        for (size_t i = 0; i < asked.size(); ++i) kept_->answers.emplace(asked[i], answers[i]);
    }
    if (!all.empty()) {
        // Back in the order of all the peaks asked about, the new answers among the kept ones.
        for (size_t i = 0, k = 0; i < all.size(); ++i)
            if (keptAnswers[i] == 2) keptAnswers[i] = answers[k++];
        asked = std::move(all);
        answers = std::move(keptAnswers);
    }
    asked_ = std::move(asked);
    answers_ = std::move(answers);
}

bool ClearanceTest::operator()(size_t p) const {
    const auto it = std::lower_bound(asked_.begin(), asked_.end(), p);
    if (it != asked_.end() && *it == p) return answers_[size_t(it - asked_.begin())] != 0;
    return exact(p);
}

bool ClearanceTest::fromPlane(size_t p, const float* plane, size_t first) const {
    const int w = field_.width, h = field_.height;
    const int px = int(p % size_t(w)), py = int(p / size_t(w));
    thread_local std::vector<float> ring;
    ring.clear();
    appendRing([plane, first](size_t i) { return plane[i - first]; }, w, h, px, py, ring_, ring);
    if (ring.size() < 8) return false;
    const double level = median(ring, 0.5);
    const double sigma = std::max(median(ring, 0.8413) - level, 1e-5);
    const double highest = *std::max_element(ring.begin(), ring.end());
    const double centre = windowedExact(px, py);
    // Every exact ring value lies within `d` of its plane value, so each of
    // the ring's order statistics does too; the two margins move by at most
    // the multiples of `d` below.
    const double d = kPlaneError * highest + 1e-30;
    if (!std::isfinite(highest) || !std::isfinite(centre) || !std::isfinite(level)) return exact(p);
    const double light = centre - level;
    const double c1 = light - kClearContrast * sigma, c2 = light - kClearOfStructure * (highest - level);
    const double slack = 1e-12 * (std::abs(centre) + highest + 1e-5);
    const double m1 = (1.0 + 2.0 * kClearContrast) * d * 1.01 + slack;
    const double m2 = (1.0 + 2.0 * kClearOfStructure) * d * 1.01 + slack;
    if (c1 >= m1 && c2 >= m2) return true;
    if (c1 <= -m1 || c2 <= -m2) return false;
    return exact(p);
}

} // namespace lve::stars_detail
