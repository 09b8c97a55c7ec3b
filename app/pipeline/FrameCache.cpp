#include "pipeline/FrameCache.h"

#include "MemoryReuse.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

int frameCacheBudget(int total, int64_t width, int64_t height, int ramPercent) {
    const uint64_t perFrame =
        uint64_t(std::max<int64_t>(0, width)) * uint64_t(std::max<int64_t>(0, height)) * 4u;
    if (perFrame == 0 || total <= 0) return std::max(0, total);
    const uint64_t fit = uint64_t(std::max(0, ramPercent)) * 21474836ull / perFrame;
    return fit < uint64_t(total) ? int(fit) : total;
}

int frameCacheWorkers(int cached, int hardwareThreads) {
    return std::max(0, std::min(cached, hardwareThreads > 0 ? hardwareThreads : 1));
}

QString playbackCacheMessage(const QString& base, bool gpuLive, int cached, int total) {
    const bool partial = total > 0 && cached < total;
    if (gpuLive)
        return partial
                   ? base + QStringLiteral("  (GPU-accelerated; cached %1/%2 frames)").arg(cached).arg(total)
                   : base + QStringLiteral("  (GPU-accelerated)");
    if (partial)
        return base + QStringLiteral("  (cached %1/%2 frames; the rest render live)").arg(cached).arg(total);
    return base;
}

bool FrameCache::matches(const QString& key) const {
    return key == m_key && m_total > 0 && m_frames.size() == m_total;
}

void FrameCache::clearFrames() {
    m_frames.clear();
    m_frames.squeeze();
}

bool FrameCache::build(const Job& job, const Poll& poll) {
    // The poll processes events, so a timer or a parameter change can ask for another build
    // while this one runs; the list must not be resized under the workers.
    if (m_building) return true;
    QScopedValueRollback<bool> guard(m_building, true);

    const int total = std::max(0, job.total);
    m_frames = QVector<QImage>(total);
    // The workers' frames come from memory of their own: what the heap keeps for reuse goes back first.
    returnFreedMemory();
    const int cached = frameCacheBudget(total, job.width, job.height, job.ramPercent);
    m_cached = cached;
    m_total = total;
    m_key = job.key;
    m_gpuLive = bool(job.gpu);
    m_shown = job.shown;

    std::atomic<int> next{0};
    std::atomic<int> done{0};
    m_cancel.store(false);
    const int hw = job.hardwareThreads > 0 ? job.hardwareThreads : int(std::thread::hardware_concurrency());
    const int workers = frameCacheWorkers(cached, hw);
    m_lastWorkers = workers;

    // A build that ends by an exception leaves no half-built list behind that a later start would
    // take for the finished one (declared first: it runs after the workers are joined).
    struct ForgetUnfinished {
        FrameCache& cache;
        bool finished = false;
        ~ForgetUnfinished() {
            if (finished) return;
            cache.clearFrames();
            cache.m_key.clear();
            cache.m_cached = 0;
            cache.m_total = 0;
        }
    } forgetUnfinished{*this};

    // Whatever way the build is left (an exception from the GPU render or the poll included), the
    // workers are told to stop and joined first: a std::thread still joinable when it is destroyed
    // ends the program, and the workers write into the list and read the job.
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    struct JoinWorkers {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        ~JoinWorkers() {
            stop.store(true);
            for (std::thread& t : threads)
                if (t.joinable()) t.join();
        }
    } joinWorkers{stop, threads};

    QImage* frameSlots = m_frames.data(); // sized above and never resized while workers run
    const auto renderWith = [&](const RenderFrame& render, int i) {
        try {
            if (render) frameSlots[i] = render(i);
        } catch (...) {
            // The frame stays empty and is rendered live when it is shown.
        }
    };
    const auto renderOne = [&](int i) { renderWith(job.render, i); };
    threads.reserve(size_t(workers));
    for (int t = 0; t < workers; ++t)
        threads.emplace_back([&] {
            RenderFrame own;
            if (job.workerRender) {
                try {
                    own = job.workerRender();
                } catch (...) {
                    // Without its own function the worker renders through the shared one.
                }
            }
            const RenderFrame& render = own ? own : job.render;
            for (;;) {
                const int i = next.fetch_add(1);
                if (i >= cached || m_cancel.load() || stop.load()) return;
                renderWith(render, i);
                done.fetch_add(1);
            }
        });

    while (done.load() < cached && !m_cancel.load()) {
        if (poll) poll(done.load(), cached);
        if (m_cancel.load()) break;
        if (job.gpu) {
            const int i = next.fetch_add(1);
            if (i < cached) {
                QImage img;
                bool drawn = false;
                try {
                    drawn = job.gpu(i, img) && !img.isNull();
                } catch (...) {
                    // A GPU failure (out of memory, a lost context): the processor renders it.
                }
                if (drawn)
                    frameSlots[i] = job.shown.valid() ? paintAsShown(img, job.shown) : img;
                else
                    renderOne(i);
                done.fetch_add(1);
                continue;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    for (std::thread& t : threads) t.join();
    forgetUnfinished.finished = true;

    if (m_cancel.load()) {
        clearFrames();
        m_cached = 0;
        m_total = 0;
        return false;
    }
    if (poll) poll(cached, cached);
    return true;
}
