// Exported flyby frames: every worker reuses eye-view buffers from frame to frame, and the frames are
// exactly those rendered alone; the working memory of a flyby render counts its eye view.
#include "export/VideoExportPlan.h"
#include "export/VideoFrameRenderer.h"

#include "lv_engine_parallel.h"
#include "lv_render_flyby.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {

using videoexport::FrameSnapshot;

constexpr int kW = 200, kH = 130;

// A flyby over a colour source with hills in depth and a few stars, so the warp moves pixels and the
// region each frame reads changes from frame to frame.
struct Flyby {
    lve::Image source{kW, kH, 1};

    void fill(FrameSnapshot& s) const {
        s.kind = FrameSnapshot::Kind::Flyby;
        s.base = &source;
        s.depth = lve::Image(kW, kH, 0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                s.depth.data[size_t(y) * kW + size_t(x)] =
                    0.5f + 0.4f * std::sin(x * 0.08f) * std::cos(y * 0.06f);
        lve::makeSimpleFlyby(12, kW, kH, s.cameras);
        for (size_t i = 0; i < s.cameras.size(); ++i) s.cameras[i].roll = double(i) * 4.0;
        s.frameCount = int(s.cameras.size());
        s.params.flybyFrameW = 120;
        s.params.flybyFrameH = 80;
        s.params.starOcclusion = 0.5f;
        s.eyeWidth = 120;
        s.eyeHeight = 80;
        s.ongoingWiggle = true;
        for (int k = 0; k < 6; ++k) {
            lve::Star st;
            st.x = 30 + 27 * k;
            st.y = 20 + 17 * k;
            st.depth = k % 2 ? 0.3f : 0.9f;
            st.brightness = 1.0f;
            st.spriteX0 = int(st.x) - 3;
            st.spriteY0 = int(st.y) - 3;
            st.spriteW = st.spriteH = 7;
            st.spriteChannels = 1;
            st.spriteColour.assign(49, 0.4f);
            s.starList.push_back(st);
        }
        s.hasStars = true;
    }

    Flyby() {
        const size_t n = source.planeSize();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const size_t i = size_t(y) * kW + size_t(x);
                source.data[i] = float(x) / kW;
                source.data[n + i] = float((x * 13 + y * 7) % 17) / 17.0f;
                source.data[2 * n + i] = float(y) / kH;
            }
    }
};

bool sameImage(const QImage& a, const QImage& b) {
    return a.size() == b.size() && a.format() == b.format() && a == b;
}

TEST(VideoFrameRenderer, FlybyFramesWithReusedBuffersEqualFramesRenderedAlone) {
    struct Case {
        const char* name;
        int stereo;
        int engineThreads; // 0: as the work asks; else what an export gives each render
    };
    const Case kCases[] = {
        {"mono", videoexport::Mono, 0},
        {"anaglyph", videoexport::Anaglyph, 0},
        {"side by side", videoexport::SideBySideFull, 0},
        // A VR180 export renders each eye on engine threads of its own share: the warp then runs in
        // row bands, and a band left over from another frame would show as a tear.
        {"side by side, three engine threads per render", videoexport::SideBySideFull, 3},
    };
    const Flyby flyby;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::optional<lve::detail::WorkerCountOverride> threads;
        if (c.engineThreads > 0) threads.emplace(c.engineThreads);
        FrameSnapshot shared;
        flyby.fill(shared);
        shared.stereo3d = c.stereo;
        const int frames = shared.frameCount;

        // Alone: a snapshot (and so a set of buffers) of its own for every frame.
        std::vector<QImage> alone(static_cast<size_t>(frames));
        for (int f = 0; f < frames; ++f) {
            FrameSnapshot own;
            flyby.fill(own);
            own.stereo3d = c.stereo;
            ASSERT_TRUE(videoexport::renderFrame(own, f, alone[size_t(f)]));
        }
        if (c.stereo == videoexport::Mono) {
            // ... which is the engine's frame without buffers.
            lve::Image frame;
            lve::renderFlybyFrame(flyby.source, shared.depth, shared.cameras[3], true, shared.convergence,
                                  shared.params, frame, &shared.starList, nullptr, nullptr, 0.0, 120, 80);
            EXPECT_TRUE(sameImage(videoexport::toRgb888(frame), alone[3]));
        }

        // Four workers at once, each running through every frame twice, in different orders, all
        // sharing the snapshot's buffers.
        constexpr int kWorkers = 4;
        constexpr int kSteps[kWorkers] = {1, 5, 7,
                                          11}; // prime to the 12 frames: every frame, in another order
        std::vector<std::vector<QImage>> got(kWorkers, std::vector<QImage>(size_t(frames)));
        std::vector<std::thread> workers;
        for (int t = 0; t < kWorkers; ++t)
            workers.emplace_back([&, t] {
                for (int pass = 0; pass < 2; ++pass)
                    for (int k = 0; k < frames; ++k) {
                        const int f = (k * kSteps[t] + pass * 5) % frames;
                        QImage out;
                        if (videoexport::renderFrame(shared, f, out)) got[size_t(t)][size_t(f)] = out;
                    }
            });
        for (std::thread& w : workers) w.join();
        for (int t = 0; t < kWorkers; ++t)
            for (int f = 0; f < frames; ++f) {
                SCOPED_TRACE(testing::Message() << "worker " << t << ", frame " << f);
                EXPECT_TRUE(sameImage(got[size_t(t)][size_t(f)], alone[size_t(f)]));
            }
        // The frames differ from one another, so a stale view would have shown.
        EXPECT_FALSE(sameImage(alone[0], alone[6]));
    }
}

TEST(VideoFrameRenderer, FlybyWorkingMemoryCountsTheWholeEyeView) {
    const Flyby flyby;
    FrameSnapshot s;
    flyby.fill(s);
    s.stereo3d = videoexport::Mono;
    const std::int64_t frame = std::int64_t(120) * 80 * 3 * 4;
    const std::int64_t view = std::int64_t(kW) * kH * 4 * 4; // three planes and the depth
    EXPECT_EQ(videoexport::workingBytesPerFrame(s), 3 * frame + view);
    s.params.starOcclusion = 0.0f;
    EXPECT_EQ(videoexport::workingBytesPerFrame(s), 3 * frame + view / 4 * 3);
    s.kind = FrameSnapshot::Kind::Parallax;
    EXPECT_EQ(videoexport::workingBytesPerFrame(s), 3 * frame);
}

} // namespace
