// The playback frame cache: reuse by key, the memory budget, the worker count, cancel, builds asked
// for from inside a build, the key's tokens and the frame sizes a build renders at.
#include "pipeline/FrameCache.h"
#include "pipeline/PlaybackClock.h"
#include "pipeline/PlaybackFrames.h"

#include "QtBridge.h"
#include "TempSettings.h"
#include "lv_engine_blocks.h"
#include "lv_engine_parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <atomic>

namespace {

FrameCache::Job solidJob(const QString& key, int total, std::atomic<int>* renders = nullptr) {
    FrameCache::Job job;
    job.key = key;
    job.total = total;
    job.width = 8;
    job.height = 4;
    job.hardwareThreads = 4;
    job.render = [renders](int i) {
        if (renders) renders->fetch_add(1);
        QImage img(8, 4, QImage::Format_RGBA8888);
        img.fill(QColor(i, 0, 0));
        return img;
    };
    return job;
}

// What a window does before it builds: reuse the list when the key still holds.
bool start(FrameCache& cache, const FrameCache::Job& job) {
    if (cache.matches(job.key)) return true;
    cache.clearFrames();
    return cache.build(job, {});
}

TEST(FrameCache, TheSameStartTwiceBuildsOnce) {
    FrameCache cache;
    std::atomic<int> renders{0};
    ASSERT_TRUE(start(cache, solidJob("k", 6, &renders)));
    ASSERT_TRUE(start(cache, solidJob("k", 6, &renders)));
    EXPECT_EQ(renders.load(), 6);
    ASSERT_EQ(cache.frames().size(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(qRed(cache.frames()[i].pixel(0, 0)), i) << "slot " << i;
    ASSERT_TRUE(start(cache, solidJob("other", 6, &renders)));
    EXPECT_EQ(renders.load(), 12) << "a new key rebuilds";
}

TEST(FrameCache, BudgetAndWorkers) {
    struct Case {
        const char* name;
        int total;
        int64_t w, h;
        int percent, hardware;
        int cached, workers;
        QString suffix;
    };
    const Case kCases[] = {
        {"a 4000 x 3000 frame at 80 %", 100, 4000, 3000, 80, 8, 35, 8,
         "  (cached 35/100 frames; the rest render live)"},
        {"a budget below one frame caches nothing", 10, 100000, 100000, 20, 8, 0, 0,
         "  (cached 0/10 frames; the rest render live)"},
        {"two frames on four threads start two workers", 2, 8, 4, 80, 4, 2, 2, ""},
        {"an unknown thread count counts as one", 5, 8, 4, 80, 0, 5, 1, ""},
        {"a flyby capped at 800 x full on 4000 x 3000", 200, 800, 3000, 80, 8, 178, 8,
         "  (cached 178/200 frames; the rest render live)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int cached = frameCacheBudget(c.total, c.w, c.h, c.percent);
        EXPECT_EQ(cached, c.cached);
        EXPECT_EQ(frameCacheWorkers(cached, c.hardware), c.workers);
        EXPECT_EQ(playbackCacheMessage("Playing", false, cached, c.total),
                  QStringLiteral("Playing") + c.suffix);
    }
}

TEST(FrameCache, EachWorkersFramesShareTheHardwareThreads) {
    // The workers keep every hardware thread busy between them: the passes of a worker's frame may
    // use its share of the threads (hardware / workers, at least 1), as the video export's workers
    // do, not all of them; frame 0 of a progressive build, made alone first, may use them all.
    const int all = lve::detail::workerCount(size_t(1) << 40);
    struct Case {
        const char* name;
        int hardware, total;
        bool progressive;
        int share;
    };
    const Case kCases[] = {
        {"four workers on four threads", 4, 8, false, 1},
        {"two workers on eight threads", 8, 2, false, 4},
        {"four workers on six threads", 6, 4, false, 1},
        {"a progressive build on four threads", 4, 8, true, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FrameCache::Job job = solidJob("k", c.total);
        job.hardwareThreads = c.hardware;
        std::atomic<int> most{0}, first{0};
        const FrameCache::RenderFrame solid = job.render;
        job.render = [&most, solid](int i) {
            const int n = lve::detail::workerCount(size_t(1) << 40);
            for (int m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
            }
            return solid(i);
        };
        if (c.progressive) {
            job.progressive = true;
            job.first = [&first, solid](int i) {
                first.store(lve::detail::workerCount(size_t(1) << 40));
                return solid(i);
            };
        }
        FrameCache cache;
        ASSERT_TRUE(cache.build(job, {}));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (cache.rendering() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cache.halt();
        EXPECT_EQ(most.load(), std::min(c.share, all));
        if (c.progressive) {
            EXPECT_EQ(first.load(), all);
        }
    }
}

TEST(FrameCache, AFrameAboveTheBudgetLeavesEverySlotToLiveRendering) {
    FrameCache cache;
    FrameCache::Job job = solidJob("big", 3);
    job.width = 100000;
    job.height = 100000;
    ASSERT_TRUE(cache.build(job, {}));
    EXPECT_EQ(cache.cachedFrames(), 0);
    EXPECT_EQ(cache.lastWorkerCount(), 0);
    ASSERT_EQ(cache.frames().size(), 3);
    for (const QImage& f : cache.frames()) EXPECT_TRUE(f.isNull());
}

TEST(FrameCache, CancelEmptiesTheListAndTheNextStartRebuilds) {
    FrameCache cache;
    std::atomic<int> renders{0};
    FrameCache::Job job = solidJob("k", 400, &renders);
    job.hardwareThreads = 1;
    // Frames wait for the first poll (at most 10 s), so a fast machine cannot finish the build
    // before the Cancel click arrives.
    std::atomic<bool> polled{false};
    const auto solid = job.render;
    job.render = [solid, &polled](int i) {
        for (int t = 0; !polled.load() && t < 10000; ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return solid(i);
    };
    // The Cancel button is clicked while the poll processes events.
    EXPECT_FALSE(cache.build(job, [&](int, int) {
        polled = true;
        cache.cancel();
    }));
    EXPECT_TRUE(cache.frames().isEmpty());
    EXPECT_EQ(cache.cachedFrames(), 0);
    EXPECT_EQ(cache.totalFrames(), 0);
    EXPECT_FALSE(cache.matches("k"));
    renders = 0;
    EXPECT_TRUE(start(cache, solidJob("k", 4, &renders)));
    EXPECT_EQ(renders.load(), 4);
}

TEST(FrameCache, ABuildAskedForInsideABuildIsRefused) {
    // Timers fire in the poll loop; a refresh they start must not resize the list under the workers.
    FrameCache cache;
    std::atomic<int> inner{0};
    int nestedResult = -1;
    const bool ok = cache.build(solidJob("outer", 8), [&](int, int) {
        if (nestedResult < 0) nestedResult = cache.build(solidJob("inner", 50, &inner), {}) ? 1 : 0;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(nestedResult, 1);
    EXPECT_EQ(inner.load(), 0);
    EXPECT_EQ(cache.key(), QStringLiteral("outer"));
    EXPECT_EQ(cache.frames().size(), 8);
}

TEST(FrameCache, AFrameThatThrowsStaysEmpty) {
    FrameCache cache;
    FrameCache::Job job = solidJob("k", 3);
    const auto solid = job.render;
    job.render = [solid](int i) {
        if (i == 1) throw std::runtime_error("no memory");
        return solid(i);
    };
    ASSERT_TRUE(cache.build(job, {}));
    EXPECT_FALSE(cache.frames()[0].isNull());
    EXPECT_TRUE(cache.frames()[1].isNull());
    EXPECT_FALSE(cache.frames()[2].isNull());
}

TEST(FrameCache, GpuFramesRenderOnTheCallingThreadAndFallBack) {
    FrameCache cache;
    FrameCache::Job job = solidJob("k", 6);
    job.hardwareThreads = 1;
    job.gpu = [](int i, QImage& out) {
        if (i % 2) return false; // fails: the processor renders it
        out = QImage(8, 4, QImage::Format_RGBA8888);
        out.fill(Qt::green);
        return true;
    };
    ASSERT_TRUE(cache.build(job, {}));
    EXPECT_TRUE(cache.gpuLive());
    for (const QImage& f : cache.frames()) EXPECT_FALSE(f.isNull());
    EXPECT_EQ(cache.message("Flyby playing..."), QStringLiteral("Flyby playing...  (GPU-accelerated)"));
}

TEST(FrameCache, AnExceptionOnTheCallingThreadStopsAndJoinsTheWorkers) {
    // A GPU render that throws is a failed GPU frame: the processor renders it.
    {
        FrameCache cache;
        FrameCache::Job job = solidJob("gpu", 6);
        job.hardwareThreads = 1;
        job.gpu = [](int, QImage&) -> bool { throw std::bad_alloc(); };
        ASSERT_TRUE(cache.build(job, {}));
        for (const QImage& f : cache.frames()) EXPECT_FALSE(f.isNull());
    }
    // An exception that leaves the build (here from the poll) finds every worker stopped and
    // joined, and no half-built list that a later start would take as finished.
    FrameCache cache;
    std::atomic<int> inside{0};
    std::atomic<int> renders{0};
    FrameCache::Job job = solidJob("poll", 64);
    const auto solid = job.render;
    job.render = [&, solid](int i) {
        inside.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QImage img = solid(i);
        renders.fetch_add(1);
        inside.fetch_sub(1);
        return img;
    };
    EXPECT_THROW(cache.build(job, [](int, int) { throw std::runtime_error("window gone"); }),
                 std::runtime_error);
    EXPECT_EQ(inside.load(), 0) << "a worker still ran after the build was left";
    const int rendered = renders.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(renders.load(), rendered) << "a worker went on rendering";
    EXPECT_LT(rendered, 64) << "the workers were not told to stop";
    EXPECT_FALSE(cache.matches(QStringLiteral("poll")));
    EXPECT_FALSE(cache.building());
}

lve::Image gradient(int w, int h, int channels) {
    lve::Image img;
    img.width = w;
    img.height = h;
    img.channels = channels;
    img.data.resize(size_t(w) * size_t(h) * size_t(channels));
    for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = float((i * 37) % 101) / 100.0f;
    return img;
}

// A progressive job over solidJob whose frames after frame 0 wait until gate opens (at most 10 s).
FrameCache::Job gatedJob(const QString& key, int total, std::shared_ptr<std::atomic<bool>> gate) {
    FrameCache::Job job = solidJob(key, total);
    job.progressive = true;
    job.render = [inner = job.render, gate](int i) {
        for (int t = 0; i > 0 && !gate->load() && t < 10000; ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return inner(i);
    };
    return job;
}

void waitUntilMade(const FrameCache& cache, int n) {
    for (int t = 0; t < 20000 && cache.framesMade() < n; ++t)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(FrameCache, AProgressiveBuildReturnsOnFrameZeroAndMakesTheSameFrames) {
    auto gate = std::make_shared<std::atomic<bool>>(false);
    FrameCache cache;
    ASSERT_TRUE(start(cache, gatedJob("k", 12, gate)));
    EXPECT_TRUE(cache.frameReady(0));
    EXPECT_FALSE(cache.frameReady(1)) << "the workers wait at the gate";
    EXPECT_TRUE(cache.rendering());
    EXPECT_TRUE(cache.matches("k")) << "the same start while the workers go on reuses them";
    gate->store(true);
    waitUntilMade(cache, 12);
    FrameCache whole;
    ASSERT_TRUE(start(whole, solidJob("k", 12)));
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(cache.frameReady(i));
        EXPECT_EQ(cache.frames()[i], whole.frames()[i]) << "slot " << i;
    }
    EXPECT_EQ(cache.framesMade(), 12);
    EXPECT_TRUE(cache.matches("k"));
}

TEST(FrameCache, FrameZeroIsMadeAloneBeforeTheOthers) {
    auto zeroMade = std::make_shared<std::atomic<bool>>(false);
    auto earlyFrames = std::make_shared<std::atomic<int>>(0);
    FrameCache::Job job = solidJob("k", 16);
    job.progressive = true;
    job.first = [inner = job.render, zeroMade](int i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QImage frame = inner(i);
        zeroMade->store(true);
        return frame;
    };
    job.render = [inner = job.render, zeroMade, earlyFrames](int i) {
        if (i == 0 || !zeroMade->load()) earlyFrames->fetch_add(1);
        return inner(i);
    };
    FrameCache cache;
    ASSERT_TRUE(start(cache, job));
    waitUntilMade(cache, 16);
    EXPECT_EQ(earlyFrames->load(), 0) << "no worker starts another frame, or frame 0 again, before it";
    FrameCache whole;
    ASSERT_TRUE(start(whole, solidJob("k", 16)));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(cache.frames()[i], whole.frames()[i]) << "slot " << i;
}

TEST(FrameCache, AProgressiveBuildWithTheGpuReturnsOnFrameZeroAndLeavesTheFramesToTheWorkers) {
    // A GPU that takes far longer per frame than the processor (a software renderer) must not hold
    // the start of playback: the build returns once frame 0 is made and makes no GPU frame.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    auto gpuFrames = std::make_shared<std::atomic<int>>(0);
    FrameCache::Job job = gatedJob("k", 12, gate);
    job.gpu = [gpuFrames](int, QImage& out) {
        gpuFrames->fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        out = QImage(8, 4, QImage::Format_RGBA8888);
        out.fill(Qt::green);
        return true;
    };
    FrameCache cache;
    ASSERT_TRUE(start(cache, job));
    EXPECT_TRUE(cache.frameReady(0));
    EXPECT_FALSE(cache.frameReady(1)) << "the build did not wait for the other frames";
    EXPECT_TRUE(cache.gpuLive()) << "frames beyond the budget still render live on the GPU";
    gate->store(true);
    waitUntilMade(cache, 12);
    EXPECT_EQ(gpuFrames->load(), 0);
    FrameCache whole;
    ASSERT_TRUE(start(whole, solidJob("k", 12)));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(cache.frames()[i], whole.frames()[i]) << "slot " << i;
}

TEST(FrameCache, AProgressiveBuildsBarFollowsFrameZero) {
    // Playback waits for frame 0 alone, so the bar shows how far frame 0 is rather than standing at
    // no frames made until the dialog closes.
    auto fraction = std::make_shared<std::atomic<int>>(0);
    FrameCache::Job job = solidJob("k", 20);
    job.progressive = true;
    job.first = [inner = job.render, fraction](int i) {
        for (int step = 1; step <= 10; ++step) {
            fraction->store(step * 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return inner(i);
    };
    job.firstProgress = [fraction] { return double(fraction->load()) / 100.0; };
    std::vector<int> shown;
    FrameCache cache;
    ASSERT_TRUE(cache.build(job, [&shown](int done, int cached) {
        EXPECT_EQ(cached, 20);
        if (shown.empty() || shown.back() != done) shown.push_back(done);
    }));
    ASSERT_GE(shown.size(), 4u) << "the bar moved while frame 0 was made";
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]);
    EXPECT_LT(shown.back(), 20) << "full only when the build is";
    waitUntilMade(cache, 20);
}

TEST(FrameCache, StoppedWorkersLeaveNoFrameToWaitForAndNoListToReuse) {
    struct Case {
        const char* name;
        std::function<void(FrameCache&)> stop;
    };
    const Case kCases[] = {
        {"halt", [](FrameCache& c) { c.halt(); }},
        {"a new build",
         [](FrameCache& c) {
             const bool built = c.build(solidJob("new", 3), {});
             EXPECT_TRUE(built);
         }},
        {"cleared", [](FrameCache& c) { c.clearFrames(); }},
        {"destroyed",
         [](FrameCache& c) {
             c.~FrameCache();
             new (&c) FrameCache();
         }},
        {"a cancel after the build returned changes nothing", [](FrameCache& c) { c.cancel(); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<std::atomic<bool>>(false);
        FrameCache cache;
        ASSERT_TRUE(start(cache, gatedJob("k", 40, gate)));
        // The gate opens while the workers are told to stop: whatever they had made stays.
        std::thread opener([gate] { gate->store(true); });
        c.stop(cache);
        opener.join();
        const bool goesOn = std::string(c.name).rfind("a cancel", 0) == 0;
        if (goesOn) waitUntilMade(cache, 40);
        const int n = int(cache.frames().size());
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(cache.frameReady(i)) << "slot " << i;
        }
        bool whole = n == 40;
        for (int i = 0; i < n; ++i) whole = whole && !cache.frames()[i].isNull();
        if (n == 40) {
            EXPECT_EQ(cache.matches("k"), whole) << "an unfinished list is not reused";
        }
        if (goesOn) {
            EXPECT_TRUE(cache.matches("k"));
            EXPECT_EQ(cache.framesMade(), 40);
        }
    }
}

TEST(PlaybackFrames, CachedFramesEqualLiveFrames) {
    // Every kind of frame rendered on the workers matches the same frame rendered alone.
    const lve::Image base = gradient(48, 32, 3), depth = gradient(48, 32, 1);
    lve::FlybyCamera cam;
    cam.centerX = 24;
    cam.centerY = 16;
    for (const PlaybackRenderSet::Kind kind :
         {PlaybackRenderSet::Kind::Parallax, PlaybackRenderSet::Kind::Flyby2D}) {
        SCOPED_TRACE(kind == PlaybackRenderSet::Kind::Parallax ? "parallax" : "flyby");
        PlaybackRenderSet set;
        set.kind = kind;
        set.base = &base;
        set.depth = &depth;
        set.total = 12;
        set.amplitude = 3.0;
        set.convergence = 0.5;
        for (int i = 0; i < set.total; ++i) {
            cam.zoom = 1.0 + 0.1 * i;
            set.cameras.push_back(cam);
        }
        playbackFrameSize(depth, set.params, kind == PlaybackRenderSet::Kind::Flyby2D, set.width, set.height);
        FrameCache cache;
        FrameCache::Job job;
        job.key = "k";
        job.total = set.total;
        job.width = set.width;
        job.height = set.height;
        job.hardwareThreads = 4;
        job.render = [&set](int i) { return renderPlaybackSetFrame(set, i); };
        ASSERT_TRUE(cache.build(job, {}));
        ASSERT_EQ(cache.frames().size(), set.total);
        // The same build with buffers kept per worker from frame to frame (the zoom changes the
        // region each frame reads, so a kept view holds stale pixels outside it).
        FrameCache kept;
        std::atomic<int> made{0};
        job.workerRender = [&set, &made] {
            ++made;
            auto buffers = std::make_shared<lve::FlybyFrameBuffers>();
            return FrameCache::RenderFrame(
                [&set, buffers](int i) { return renderPlaybackSetFrame(set, i, buffers.get()); });
        };
        ASSERT_TRUE(kept.build(job, {}));
        EXPECT_EQ(made.load(), kept.lastWorkerCount());
        ASSERT_EQ(kept.frames().size(), set.total);
        lve::FlybyFrameBuffers oneThread; // every frame in turn through one set of buffers
        for (int i = 0; i < set.total; ++i) {
            SCOPED_TRACE(i);
            const QImage live = renderPlaybackSetFrame(set, i);
            ASSERT_FALSE(live.isNull());
            EXPECT_EQ(cache.frames()[i], live);
            EXPECT_EQ(kept.frames()[i], live);
            EXPECT_EQ(renderPlaybackSetFrame(set, i, &oneThread), live);
        }
    }
}

TEST(PlaybackFrames, ParallaxFramesArePicturesOfTheWholeFrame) {
    // A parallax frame goes into its picture a band of rows at a time (2200 pixels wide: several
    // bands, sprites across their edges); the picture must be the whole rendered frame's, also when
    // it is written into a reused picture, and a picture someone else holds must stay untouched.
    const int w = 2200, h = 100;
    const lve::Image colour = gradient(w, h, 3), grey = gradient(w, h, 1);
    lve::Image depth = gradient(w, h, 1);
    std::vector<lve::Star> stars;
    for (int k = 0; k < 40; ++k) {
        lve::Star s;
        s.x = 53.0 * k + 4.5;
        s.y = 2.4 * k + 1.0;
        s.depth = float(k % 7) / 7.0f;
        s.spriteW = s.spriteH = 9;
        s.spriteX0 = int(s.x) - 4;
        s.spriteY0 = int(s.y) - 4;
        s.spriteChannels = 1;
        s.spriteColour.assign(81, 0.4f);
        s.spriteAlpha.assign(81, 0.7f);
        stars.push_back(s);
    }
    struct Case {
        const char* name;
        bool grey, sprites, occlusion;
        float angle;
    };
    const Case cases[] = {
        {"colour with sprites and occlusion", false, true, true, 0.0f},
        {"grey", true, false, false, 0.0f},
        {"a diagonal sweep (whole frame)", false, true, false, 40.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackRenderSet set;
        set.kind = PlaybackRenderSet::Kind::Parallax;
        set.base = c.grey ? &grey : &colour;
        set.depth = &depth;
        set.stars = c.sprites ? &stars : nullptr;
        set.total = 30;
        set.amplitude = 4.0;
        set.convergence = 0.45;
        set.params.postGamma = 1.2f;
        set.params.starOcclusion = c.occlusion ? 0.4f : 0.0f;
        set.params.wigglePathAngle = c.angle;
        playbackFrameSize(depth, set.params, false, set.width, set.height);
        for (const int i : {0, 7, 19}) {
            SCOPED_TRACE(i);
            lve::Image whole;
            lve::renderWiggleFrame(*set.base, depth, i, set.total, set.amplitude, set.convergence, set.params,
                                   whole, set.stars);
            const QImage want = lve_qt::toQImage(whole);
            EXPECT_EQ(renderPlaybackSetFrame(set, i), want);

            QImage reuse(w, h, QImage::Format_RGBA8888);
            reuse.fill(Qt::magenta);
            const uchar* reusedBits = reuse.constBits();
            lve::Image frame;
            QImage got = renderPlaybackSetFrame(set, i, nullptr, nullptr, &reuse);
            EXPECT_EQ(got, want);
            EXPECT_EQ(got.constBits(), reusedBits) << "the free picture was not reused";

            const QImage held = reuse; // shown elsewhere: must not be written
            got = renderPlaybackSetFrame(set, i + 1, nullptr, nullptr, &reuse);
            EXPECT_NE(got.constBits(), held.constBits());
            EXPECT_EQ(held, want);
            // With a float frame kept from one frame to the next: the same picture.
            EXPECT_EQ(renderPlaybackSetFrame(set, i, nullptr, &frame, nullptr), want);
        }
    }
}

TEST(PlaybackFrames, TotalsAndFrameSizes) {
    EXPECT_EQ(playbackTotalFrames(false, 0, false, 0, 0), 30) << "wiggleFrames 0 plays 30";
    EXPECT_EQ(playbackTotalFrames(false, 12, true, 99, 99), 12);
    EXPECT_EQ(playbackTotalFrames(true, 12, false, 99, 48), 48);
    EXPECT_EQ(playbackTotalFrames(true, 12, true, 99, 48), 99);

    struct Case {
        const char* name;
        int capW, capH;
        bool flyby;
        int w, h;
    };
    const Case kCases[] = {
        {"a flyby 800 x full", 800, 0, true, 800, 3000},
        {"parallax ignores the caps", 800, 600, false, 4000, 3000},
        {"a cap above the image is no cap", 5000, 4000, true, 4000, 3000},
    };
    lve::Image depth;
    depth.width = 4000;
    depth.height = 3000;
    depth.channels = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::LVParams p;
        p.flybyFrameW = c.capW;
        p.flybyFrameH = c.capH;
        int w = 0, h = 0;
        playbackFrameSize(depth, p, c.flyby, w, h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST(FrameCacheKey, EveryInputChangesTheKey) {
    const FrameKeyInputs base;
    struct Case {
        const char* name;
        void (*change)(FrameKeyInputs&);
    };
    const Case kCases[] = {
        {"point preview", [](FrameKeyInputs& k) { k.pointPreviewActive = true; }},
        {"script text", [](FrameKeyInputs& k) { k.flybyScript = "zoom 2\n"; }},
        {"ongoing wiggle", [](FrameKeyInputs& k) { k.ongoingWiggle = true; }},
        {"convergence", [](FrameKeyInputs& k) { k.convergence = 0.25; }},
        {"preview fraction", [](FrameKeyInputs& k) { k.previewFraction = 0.5; }},
        {"image generation", [](FrameKeyInputs& k) { k.imageGeneration = 3; }},
        {"synthetic stars", [](FrameKeyInputs& k) { k.syntheticActive = true; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FrameKeyInputs changed = base;
        c.change(changed);
        EXPECT_NE(frameCacheKey(changed), frameCacheKey(base));
    }
    FrameKeyInputs stars;
    stars.starCount = 1234;
    EXPECT_TRUE(frameCacheKey(stars).endsWith(QStringLiteral("|1234s0")));
}

TEST(FrameCache, AZeroFrameRateRetunesAPlayingParallaxTo50Ms) {
    lvtest::ensureApp();
    PlaybackClock clock;
    clock.start(wiggleIntervalMs(20));
    clock.retune(wiggleIntervalMs(0));
    EXPECT_EQ(clock.intervalMs(), 50);
    EXPECT_EQ(clock.timer()->interval(), 50);
}

} // namespace

namespace {

// The build's scratch is its own: once its last worker is done, the frame-sized buffers its workers
// kept (large blocks, which the program otherwise keeps mapped for the next request) are given back,
// for a build that waits for every frame and for one whose workers go on after it returns.
TEST(FrameCache, TheWorkersScratchIsGivenBackWhenTheLastOneIsDone) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "whole");
        lve::detail::releaseKeptBlocks();
        FrameCache cache;
        FrameCache::Job job = solidJob(QStringLiteral("scratch"), 8);
        job.progressive = progressive;
        job.workerRender = [] {
            // A 24-megapixel flight frame's float picture is about 46 MB: 16 MB stands for it.
            auto scratch = std::make_shared<std::vector<float>>();
            return FrameCache::RenderFrame([scratch](int i) {
                scratch->assign(size_t(4) << 20, float(i));
                QImage img(8, 4, QImage::Format_RGBA8888);
                img.fill(QColor(i, 0, 0));
                return img;
            });
        };
        ASSERT_TRUE(start(cache, job));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (cache.rendering() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cache.halt(); // joins workers that have finished
        EXPECT_EQ(cache.framesMade(), 8);
        EXPECT_EQ(lve::detail::largeBlockStats().kept, 0u);
    }
}

} // namespace
