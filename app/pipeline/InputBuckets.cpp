/*
 * Shrinks the flyby's base, depth, cameras, stars and parameters together, so that positions in
 * the smaller pictures still match. ScaledInputs holds one such set, while InputBuckets caches
 * several at higher scales for frames that zoom in. planFrames picks a scale per frame through
 * scaleFor, then has bucketFor find or build each distinct one, evicting the least recently used.
 * A cache hit renews only cameras and parameters, so the cache has to be cleared when base, depth
 * or stars change.
 */
#include "pipeline/InputBuckets.h"

#include "lv_dsp.h"

#include <algorithm>
#include <cmath>

namespace {

bool usable(const lve::Image* img) {
    return img && img->width > 0 && img->height > 0 && img->channels > 0;
}

// Rounds to the nearest pixel but keeps at least 2: a side of 1001 at 0.25 gives 250, a side of 5
// gives 2 instead of 1.
int scaledSide(int side, double s) {
    return std::max(2, int(std::lround(side * s)));
}

void scaleStars(const std::vector<lve::Star>* stars, double sx, double sy, bool fullSize,
                std::vector<lve::Star>& out) {
    out.clear();
    if (!stars) return;
    if (fullSize)
        out = *stars;
    else
        lve::scaleStarSprites(*stars, sx, sy, out);
}

} // namespace

lve::LVParams scaledPreviewParams(const lve::LVParams& p, double sx, double sy) {
    lve::LVParams out = p;
    out.parallaxAmount = float(p.parallaxAmount * sx);
    out.maxDisparity = float(p.maxDisparity * sx);
    // A cap of 0 means no cap and has to stay 0. A positive cap stays at least 2, since rounding
    // it down to 0 would switch it off.
    if (out.flybyFrameW > 0) out.flybyFrameW = std::max(2, int(p.flybyFrameW * sx + 0.5));
    if (out.flybyFrameH > 0) out.flybyFrameH = std::max(2, int(p.flybyFrameH * sy + 0.5));
    return out;
}

std::vector<lve::FlybyCamera> scaledPreviewCameras(const std::vector<lve::FlybyCamera>& cameras, double sx,
                                                   double sy) {
    std::vector<lve::FlybyCamera> out = cameras;
    for (lve::FlybyCamera& c : out) {
        c.centerX *= sx;
        c.centerY *= sy;
    }
    return out;
}

bool ScaledInputs::build(double f, const BucketSources& src) {
    if (f >= 0.999 || !usable(src.base) || !usable(src.depth)) return false;
    const int w = scaledSide(src.depth->width, f), h = scaledSide(src.depth->height, f);
    // The ratios come from the rounded sides, not from f: width 1001 at f = 0.25 becomes 250, so
    // sx is 250 / 1001, about 0.2498, and camera centres and stars fit the picture really made.
    const double sx = double(w) / src.depth->width, sy = double(h) / src.depth->height;
    lve::areaResample(*src.base, w, h, base);
    lve::areaResample(*src.depth, w, h, depth);
    cameras = src.cameras ? scaledPreviewCameras(*src.cameras, sx, sy) : std::vector<lve::FlybyCamera>{};
    scaleStars(src.stars, sx, sy, false, stars);
    params = src.params ? scaledPreviewParams(*src.params, sx, sy) : lve::LVParams{};
    return true;
}

void ScaledInputs::clear() {
    base = lve::Image();
    depth = lve::Image();
    // Swapping with an empty vector gives the storage back; the vector's own clear() would keep
    // its capacity.
    std::vector<lve::FlybyCamera>().swap(cameras);
    std::vector<lve::Star>().swap(stars);
}

double InputBuckets::scaleFor(double f, double z) {
    if (f <= 0.0 || f >= 1.0) return 1.0;
    if (z <= 1.0) return f;
    // Rounds the zoom up to a power of two, so that nearby zooms share a bucket: f = 0.25 gives
    // 0.5 for z = 1.5 and z = 2, and 1.0 for z = 3. The 1e-9 keeps rounding noise in log2 from
    // lifting an exact power to the next step.
    const int e = std::max(0, int(std::ceil(std::log2(z) - 1e-9)));
    const double r = f * std::ldexp(1.0, e);
    return r < 1.0 ? r : 1.0;
}

void InputBuckets::refreshPath(PreviewInputs& bucket, const BucketSources& src) {
    bucket.cameras = src.cameras ? scaledPreviewCameras(*src.cameras, bucket.sx, bucket.sy)
                                 : std::vector<lve::FlybyCamera>{};
    bucket.params = src.params ? scaledPreviewParams(*src.params, bucket.sx, bucket.sy) : lve::LVParams{};
}

BucketRef InputBuckets::bucketFor(double s, const BucketSources& src) {
    if (!usable(src.base) || !usable(src.depth)) return nullptr;
    s = std::min(s, 1.0);
    for (const std::shared_ptr<PreviewInputs>& b : m_buckets) {
        if (std::abs(b->scale - s) < 1e-9) {
            b->lastUse = ++m_useCounter;
            refreshPath(*b, src);
            return b;
        }
    }
    const int w = scaledSide(src.depth->width, s), h = scaledSide(src.depth->height, s);
    // An estimate from the pixel count alone, widened to 64 bits before multiplying: 6000 x 4000
    // counts as 384,000,000 bytes at full size and 96,000,000 at half.
    const int64_t bytes = int64_t(w) * int64_t(h) * 16;
    int64_t held = bytesHeld();
    // Evicts until the new bucket meets both limits or the cache is empty; the empty case is what
    // lets a single oversized bucket in.
    while (!m_buckets.empty() && !(bytes + held <= kMaxBytes && int(m_buckets.size()) < kMaxBuckets)) {
        auto victim = std::min_element(m_buckets.begin(), m_buckets.end(),
                                       [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
        held -= (*victim)->bytes;
        // A running plan may still hold the victim; it lives on there until the plan is dropped.
        m_buckets.erase(victim);
    }

    auto b = std::make_shared<PreviewInputs>();
    b->scale = s;
    b->sx = double(w) / src.depth->width;
    b->sy = double(h) / src.depth->height;
    const bool full = s >= 0.999;
    if (full) {
        b->base = *src.base;
        b->depth = *src.depth;
    } else {
        lve::areaResample(*src.base, w, h, b->base);
        lve::areaResample(*src.depth, w, h, b->depth);
    }
    refreshPath(*b, src);
    scaleStars(src.stars, b->sx, b->sy, full, b->stars);
    b->bytes = bytes;
    b->lastUse = ++m_useCounter;
    m_buckets.push_back(b);
    return b;
}

std::vector<BucketRef> InputBuckets::planFrames(int n, double f, bool flight3D, const BucketSources& src) {
    if (flight3D || f >= 0.999 || n < 1 || !src.cameras || int(src.cameras->size()) < n) return {};
    std::vector<double> scales(static_cast<size_t>(n));
    bool zooming = false;
    for (int i = 0; i < n; ++i) {
        scales[size_t(i)] = scaleFor(f, (*src.cameras)[size_t(i)].zoom);
        if (scales[size_t(i)] > f + 1e-9) zooming = true;
    }
    if (!zooming) return {};

    // Zooms 1, 1.5, 2 and 4 at f = 0.25 give scales 0.25, 0.5, 0.5 and 1.0, hence three buckets.
    // Building in ascending order leaves the largest as the most recently used.
    std::vector<double> distinct;
    for (double s : scales)
        if (std::none_of(distinct.begin(), distinct.end(), [s](double d) { return std::abs(d - s) < 1e-9; }))
            distinct.push_back(s);
    std::sort(distinct.begin(), distinct.end());
    // The plan owns every bucket it hands out, so building a later scale can evict an earlier
    // one from the cache without freeing what a frame of this plan points to.
    std::vector<BucketRef> held;
    for (double s : distinct) {
        BucketRef b = bucketFor(s, src);
        if (!b) return {};
        held.push_back(std::move(b));
    }
    std::vector<BucketRef> plan(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        for (size_t k = 0; k < distinct.size(); ++k)
            if (std::abs(distinct[k] - scales[size_t(i)]) < 1e-9) {
                plan[size_t(i)] = held[k];
                break;
            }
    return plan;
}

void InputBuckets::clear() {
    m_buckets.clear();
}

int64_t InputBuckets::bytesHeld() const {
    int64_t t = 0;
    for (const auto& b : m_buckets) t += b->bytes;
    return t;
}
