// Render inputs of flyby playback resampled to preview sizes: one single set at the preview
// fraction, and a small cache of "buckets" at higher scales for frames that zoom in.
#pragma once

#include "lv_engine.h"
#include "lv_render_flyby.h"
#include "lv_stars.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// One set of render inputs at one preview scale.
struct PreviewInputs {
    double scale = 1.0; // 1 = full size; the bucket's key
    double sx = 1.0;    // bucket width / full width
    double sy = 1.0;    // bucket height / full height
    lve::Image base;
    lve::Image depth;
    std::vector<lve::FlybyCamera> cameras;
    std::vector<lve::Star> stars;
    lve::LVParams params;
    int64_t bytes = 0;
    int lastUse = 0;
};

// What the scaled inputs are made from: the full-size inputs of the document at this moment.
// Pointers are borrowed for the one call; `stars` null means no star list.
struct BucketSources {
    const lve::Image* base = nullptr;
    const lve::Image* depth = nullptr;
    const std::vector<lve::FlybyCamera>* cameras = nullptr;
    const std::vector<lve::Star>* stars = nullptr;
    const lve::LVParams* params = nullptr;
};

// A copy of p with its pixel quantities scaled by (sx, sy).
lve::LVParams scaledPreviewParams(const lve::LVParams& p, double sx, double sy);
// A copy of cameras with every view centre scaled by (sx, sy).
std::vector<lve::FlybyCamera> scaledPreviewCameras(const std::vector<lve::FlybyCamera>& cameras, double sx,
                                                   double sy);

// The single scaled inputs at the preview fraction.
struct ScaledInputs {
    lve::Image base;
    lve::Image depth;
    std::vector<lve::FlybyCamera> cameras;
    std::vector<lve::Star> stars;
    lve::LVParams params;

    // Fills the set for fraction f; false (and the set untouched) at full size (f >= 0.999) or
    // without a usable base or depth.
    bool build(double f, const BucketSources& src);
    // Empties the set and releases its memory.
    void clear();
};

using BucketRef = std::shared_ptr<const PreviewInputs>;

// The bucket cache: at most kMaxBuckets entries and kMaxBytes of estimated size after each
// insertion (one bucket larger than that is kept alone). Buckets are shared: a frame plan keeps its
// buckets alive while it is held, even after the cache has evicted them.
class InputBuckets {
public:
    static constexpr int kMaxBuckets = 4;
    static constexpr int64_t kMaxBytes = 536870912;

    // The scale a frame at camera zoom z needs at preview fraction f.
    static double scaleFor(double f, double z);

    // Finds or builds the bucket of scale s (capped at 1); null without a usable base or depth.
    BucketRef bucketFor(double s, const BucketSources& src);
    // One bucket per frame for a zooming flyby of n frames, or an empty list when the single
    // scaled inputs at fraction f serve every frame (also during a 3-D flight).
    std::vector<BucketRef> planFrames(int n, double f, bool flight3D, const BucketSources& src);

    void clear();
    int count() const { return int(m_buckets.size()); }
    int64_t bytesHeld() const;
    int useCounter() const { return m_useCounter; }

private:
    static void refreshPath(PreviewInputs& bucket, const BucketSources& src);

    std::deque<std::shared_ptr<PreviewInputs>> m_buckets;
    int m_useCounter = 0;
};
