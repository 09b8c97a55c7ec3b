// The scaled-input buckets of flyby playback: the scale rule, the cache limits with least-recently-
// used eviction, frame plans that keep their buckets alive, and the resize debounce.
#include "pipeline/FlybyPath.h"
#include "pipeline/InputBuckets.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Exercises InputBuckets through its public calls, with flat synthetic images as input.
// makeSources builds a Sources that owns images, cameras and parameters, and src() lends them by
// pointer to bucketFor and planFrames. The checks compare sizes, scales, counts and bucket
// identity, so constant pixels are enough. In the cache tests the order of bucketFor calls
// matters, because a hit also changes which bucket is evicted next.
lve::Image flatImage(int w, int h, int channels, float v) {
    lve::Image img;
    img.width = w;
    img.height = h;
    img.channels = channels;
    img.data.assign(size_t(w) * size_t(h) * size_t(channels), v);
    return img;
}

// Full-size inputs of a small document with a flyby of the given zooms.
struct Sources {
    lve::Image base, depth;
    std::vector<lve::FlybyCamera> cameras;
    lve::LVParams params;
    // The result only points into this object, so the Sources must stay alive and in place while
    // it is used.
    BucketSources src() const {
        BucketSources s;
        s.base = &base;
        s.depth = &depth;
        s.cameras = &cameras;
        s.params = &params;
        return s;
    }
};

// Cameras sit at the image centre and depth has one channel whatever the base has.
Sources makeSources(int w, int h, std::initializer_list<double> zooms, int channels = 3) {
    Sources s;
    s.base = flatImage(w, h, channels, 0.5f);
    s.depth = flatImage(w, h, 1, 0.3f);
    for (double z : zooms) {
        lve::FlybyCamera c;
        c.centerX = w / 2.0;
        c.centerY = h / 2.0;
        c.zoom = z;
        s.cameras.push_back(c);
    }
    return s;
}

TEST(BucketScale, FollowsTheZoomInPowersOfTwo) {
    struct Case {
        const char* name;
        double f, z, want;
    };
    const Case kCases[] = {
        {"no zoom keeps the fraction", 0.25, 1.0, 0.25},
        {"zoom 1.5 doubles", 0.25, 1.5, 0.5},
        {"zoom of exactly 2 doubles", 0.25, 2.0, 0.5},
        {"just above 2 quadruples to native", 0.25, 2.0001, 1.0},
        {"capped at native", 0.3, 3.0, 1.0},
        {"fraction 0 is native", 0.0, 5.0, 1.0},
        {"fraction 1 is native", 1.0, 5.0, 1.0},
        {"zoom below 1 keeps the fraction", 0.5, 0.5, 0.5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The factor is the smallest power of two not below the zoom: 2.0001 takes 4, so 0.25
        // becomes 1.0, and 0.3 at zoom 3 gives 1.2, capped to 1.
        EXPECT_DOUBLE_EQ(InputBuckets::scaleFor(c.f, c.z), c.want);
    }
}

TEST(BucketCache, AScaleAboveOneGivesTheFullSizeBucket) {
    const Sources s = makeSources(64, 32, {1.0});
    InputBuckets buckets;
    const BucketRef b = buckets.bucketFor(1.7, s.src());
    ASSERT_TRUE(b);
    EXPECT_DOUBLE_EQ(b->scale, 1.0);
    EXPECT_EQ(b->base.width, 64);
    EXPECT_EQ(b->depth.height, 32);
    EXPECT_EQ(buckets.bucketFor(1.0, s.src()), b) << "the same scale is a hit";
    EXPECT_EQ(buckets.count(), 1);
}

TEST(BucketCache, AFifthScaleEvictsTheLeastRecentlyUsed) {
    const Sources s = makeSources(64, 64, {1.0});
    InputBuckets buckets;
    // Holding these refs keeps an evicted bucket allocated, so a rebuilt one cannot reuse its
    // address and pass for the old one.
    const BucketRef oldest = buckets.bucketFor(0.5, s.src());
    const BucketRef second = buckets.bucketFor(0.25, s.src());
    const BucketRef third = buckets.bucketFor(0.125, s.src());
    buckets.bucketFor(1.0, s.src());
    buckets.bucketFor(0.5, s.src()); // the oldest is now the most recently used
    // Oldest use first, the cache now holds 0.25, 0.125, 1.0, 0.5, so this fifth scale pushes out
    // 0.25.
    buckets.bucketFor(0.75, s.src());
    EXPECT_EQ(buckets.count(), InputBuckets::kMaxBuckets);
    EXPECT_EQ(buckets.bucketFor(0.5, s.src()), oldest) << "the oldest but recently used bucket stays";
    EXPECT_EQ(buckets.bucketFor(0.125, s.src()), third);
    // Must come after the two hits above: this miss builds a bucket and evicts another, by now
    // 1.0.
    EXPECT_NE(buckets.bucketFor(0.25, s.src()), second) << "0.25 was the least recently used and was evicted";
    EXPECT_EQ(buckets.count(), InputBuckets::kMaxBuckets);
}

TEST(BucketCache, ABucketAboveTheByteLimitIsKeptAlone) {
    // 6000 x 6000 at 16 bytes per pixel is above 512 MiB.
    const Sources s = makeSources(6000, 6000, {1.0}, 1);
    InputBuckets buckets;
    buckets.bucketFor(0.05, s.src());
    buckets.bucketFor(0.1, s.src());
    ASSERT_EQ(buckets.count(), 2);
    // 36,000,000 pixels at 16 bytes make 576,000,000, against a limit of 536,870,912. Dropping
    // both small buckets cannot bring that under the limit, yet the newest one must stay usable.
    const BucketRef full = buckets.bucketFor(1.0, s.src());
    ASSERT_TRUE(full);
    EXPECT_GT(full->bytes, InputBuckets::kMaxBytes);
    EXPECT_EQ(buckets.count(), 1);
}

TEST(BucketCache, NoBucketWithoutInputs) {
    Sources s = makeSources(64, 64, {4.0});
    s.depth = lve::Image();
    InputBuckets buckets;
    EXPECT_FALSE(buckets.bucketFor(0.5, s.src()));
    // Zoom 4 at fraction 0.25 would otherwise call for a full-size bucket, so the empty plan comes
    // from the missing depth.
    EXPECT_TRUE(buckets.planFrames(1, 0.25, false, s.src()).empty());
}

TEST(BucketCache, ABucketScalesItsPathAndParameters) {
    Sources s = makeSources(100, 50, {1.0});
    s.params.parallaxAmount = 20.0f;
    s.params.flybyFrameW = 40;
    s.params.flybyFrameH = 0;
    InputBuckets buckets;
    const BucketRef b = buckets.bucketFor(0.5, s.src());
    ASSERT_TRUE(b);
    // The centre (50, 25) of the 100 x 50 source is halved along with the image.
    EXPECT_DOUBLE_EQ(b->cameras.front().centerX, 25.0);
    EXPECT_DOUBLE_EQ(b->cameras.front().centerY, 12.5);
    EXPECT_FLOAT_EQ(b->params.parallaxAmount, 10.0f);
    EXPECT_EQ(b->params.flybyFrameW, 20);
    EXPECT_EQ(b->params.flybyFrameH, 0) << "full size stays full size";
}

TEST(FramePlan, EmptyWhenTheScaledInputsServeEveryFrame) {
    struct Case {
        const char* name;
        // Each list's backing array lives as long as kCases because the table is brace-initialised
        // in place; a Case filled by later assignment would dangle.
        std::initializer_list<double> zooms;
        double f;
        bool flight3D;
        int n;
    };
    const Case kCases[] = {
        {"no camera zooms in", {1.0, 0.8, 1.0}, 0.25, false, 3},
        {"during a 3-D flight", {4.0, 4.0}, 0.25, true, 2},
        {"at full size", {4.0}, 1.0, false, 1},
        {"more frames than cameras", {4.0}, 0.25, false, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Sources s = makeSources(64, 64, c.zooms);
        InputBuckets buckets;
        EXPECT_TRUE(buckets.planFrames(c.n, c.f, c.flight3D, s.src()).empty());
    }
}

TEST(FramePlan, KeepsEveryBucketAliveWhenItNeedsMoreScalesThanTheCacheHolds) {
    // Fraction 0.05 with zooms up to 32 needs six scales (0.05 .. 1); the cache holds four. Building
    // the later scales evicts earlier ones, which frames of the same plan still point to.
    const Sources s = makeSources(200, 100, {1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 1.0});
    InputBuckets buckets;
    const std::vector<BucketRef> plan = buckets.planFrames(7, 0.05, false, s.src());
    ASSERT_EQ(plan.size(), 7u);
    EXPECT_LE(buckets.count(), InputBuckets::kMaxBuckets) << "the cache limit holds outside the plan";
    for (size_t i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(plan[i]);
        EXPECT_DOUBLE_EQ(plan[i]->scale, InputBuckets::scaleFor(0.05, s.cameras[i].zoom));
        EXPECT_EQ(plan[i]->base.width, std::max(2, int(std::lround(200 * plan[i]->scale))));
        // Pixels must still be readable in buckets the cache has already dropped, since the plan's
        // refs own them too.
        EXPECT_FALSE(plan[i]->base.data.empty());
    }
    EXPECT_EQ(plan[0], plan[6]) << "frames of one scale share one bucket";
}

TEST(PreviewResize, RebuildsOnlyWhenTheFractionMovesFarEnough) {
    struct Case {
        const char* name;
        double f, cacheFraction;
        bool rebuild;
    };
    // The first two rows bracket the threshold: a ratio of 1.125 keeps the cache and 1.175
    // rebuilds it. A cacheFraction of 0 means no cache, so f counts as unchanged.
    const Case kCases[] = {
        {"0.40 to 0.45 keeps", 0.45, 0.40, false},
        {"0.40 to 0.47 rebuilds", 0.47, 0.40, true},
        {"no cache yet compares with itself", 0.3, 0.0, false},
        {"a much smaller view rebuilds", 0.2, 0.40, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(previewResizeNeedsRebuild(c.f, c.cacheFraction), c.rebuild);
    }
}

} // namespace
