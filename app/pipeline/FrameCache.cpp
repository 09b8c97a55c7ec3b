#include "pipeline/FrameCache.h"

#include "MemoryReuse.h"

#include "lv_engine_parallel.h"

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

FrameCache::~FrameCache() {
    halt();
}

void FrameCache::cancel() {
    if (m_building) m_cancel.store(true);
}

void FrameCache::joinWorkers() {
    for (std::thread& t : m_threads)
        if (t.joinable()) t.join();
    m_threads.clear();
}

void FrameCache::halt() {
    if (!m_run) return;
    m_run->stop.store(true);
    joinWorkers();
    bool unmade = false;
    for (int i = 0; i < m_run->cached; ++i)
        if (!m_run->ready[size_t(i)].load()) {
            // Never made now: shown, it renders live instead of being waited for.
            m_run->ready[size_t(i)].store(true);
            unmade = true;
        }
    if (unmade) m_key.clear();
    // The render functions may hold what they read: they are not called again.
    m_run->job = Job();
}

bool FrameCache::rendering() const {
    return m_run && !m_threads.empty() && !m_run->stop.load() && m_run->done.load() < m_run->cached;
}

bool FrameCache::frameReady(int i) const {
    if (i < 0 || i >= m_frames.size()) return false;
    if (!m_run || i >= m_run->cached) return true;
    return m_run->ready[size_t(i)].load(std::memory_order_acquire);
}

int FrameCache::framesMade() const {
    return m_run ? std::min(m_run->done.load(), m_cached) : 0;
}

void FrameCache::clearFrames() {
    halt();
    m_run.reset();
    m_frames.clear();
    m_frames.squeeze();
}

void FrameCache::Run::renderInto(const RenderFrame& render, int i) {
    try {
        if (render) frameSlots[i] = render(i);
    } catch (...) {
        // The frame stays empty and is rendered live when it is shown.
    }
    ready[size_t(i)].store(true, std::memory_order_release);
    ready[size_t(i)].notify_all();
    done.fetch_add(1);
}

void FrameCache::Run::work(int worker) {
    // The last worker out gives back what the build's scratch leaves free (each worker's frame-sized
    // buffers, a gigabyte and more at 24 megapixels): it is the build's own, and kept it would count
    // again on top of whatever the session needs next (a flight after parallax motion). Declared
    // first, so the worker's own buffers are gone by then.
    struct LastOut {
        std::atomic<int>& running;
        ~LastOut() {
            if (running.fetch_sub(1) == 1) returnAllFreedMemory();
        }
    } lastOut{running};
    if (firstAlone) {
        // Frame 0 first, on all the threads its render uses; the other workers wait for it.
        if (worker == 0) {
            renderInto(job.first, 0);
        } else {
            ready[0].wait(false);
        }
    }
    // The workers keep the hardware threads busy between them: each frame's passes get the
    // worker's share of the threads, as the video export's workers do, instead of all of them
    // (they would only add the cost of handing pieces to threads that are busy anyway).
    const int hw = job.hardwareThreads > 0 ? job.hardwareThreads : int(std::thread::hardware_concurrency());
    const int workers = std::max(1, frameCacheWorkers(cached, hw));
    const lve::detail::WorkerCountLimit share(std::max(1, std::max(1, hw) / workers));
    const RenderFrame& shared = job.render;
    RenderFrame own;
    if (job.workerRender) {
        try {
            own = job.workerRender();
        } catch (...) {
            // Without its own function the worker renders through the shared one.
        }
    }
    const RenderFrame& render = own ? own : shared;
    for (;;) {
        if (stop.load()) return;
        const int i = next.fetch_add(1);
        if (i >= cached) return;
        renderInto(render, i);
    }
}

bool FrameCache::build(const Job& job, const Poll& poll) {
    // The poll processes events, so a timer or a parameter change can ask for another build
    // while this one runs; the list must not be resized under the workers.
    if (m_building) return true;
    QScopedValueRollback<bool> guard(m_building, true);
    // Workers of the last build read what this one is about to replace.
    halt();
    m_run.reset();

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
    // The GPU's frames are made on this thread inside the call, so a build that waits for every
    // frame lets it take frames as the workers do. A progressive build returns on frame 0, which
    // the processor makes on every thread: a GPU frame taken meanwhile would hold the return for as
    // long as it takes (seconds per frame on a software renderer), so there the workers make them
    // all and the GPU renders only the frames beyond the budget, live.
    const bool progressive = job.progressive;
    const bool gpuFrames = bool(job.gpu) && !progressive;

    auto run = std::make_shared<Run>();
    run->job = job;
    run->frameSlots = m_frames.data(); // sized above and never resized while workers run
    run->cached = cached;
    run->ready = std::make_unique<std::atomic<bool>[]>(size_t(cached));
    run->firstAlone = progressive && bool(job.first) && cached > 0;
    if (run->firstAlone) run->next.store(1);
    m_run = run;
    m_cancel.store(false);
    const int hw = job.hardwareThreads > 0 ? job.hardwareThreads : int(std::thread::hardware_concurrency());
    const int workers = frameCacheWorkers(cached, hw);
    m_lastWorkers = workers;

    // Whatever way the build is left early (an exception from the GPU render or the poll included),
    // the workers are told to stop and joined first: a std::thread still joinable when it is
    // destroyed ends the program, and the workers write into the list and read the job. No
    // half-built list stays behind that a later start would take for the finished one.
    struct Unwind {
        FrameCache& cache;
        bool released = false;
        ~Unwind() {
            if (released) return;
            cache.m_run->stop.store(true);
            cache.joinWorkers();
            cache.m_run.reset();
            cache.m_frames.clear();
            cache.m_frames.squeeze();
            cache.m_key.clear();
            cache.m_cached = 0;
            cache.m_total = 0;
        }
    } unwind{*this};

    run->running.store(workers);
    m_threads.reserve(size_t(workers));
    for (int t = 0; t < workers; ++t) m_threads.emplace_back([run, t] { run->work(t); });

    // A progressive build waits for frame 0 only; the others follow on the workers.
    const auto finished = [&] { return progressive ? run->ready[0].load() : run->done.load() >= cached; };
    while (cached > 0 && !finished() && !m_cancel.load()) {
        // A progressive build waits for frame 0 alone: its bar shows how far frame 0 is.
        const int shown = progressive && job.firstProgress
                              ? std::clamp(int(job.firstProgress() * cached), 0, std::max(0, cached - 1))
                              : run->done.load();
        if (poll) poll(shown, cached);
        if (m_cancel.load()) break;
        if (gpuFrames) {
            const int i = run->next.fetch_add(1);
            if (i < cached) {
                QImage img;
                bool drawn = false;
                try {
                    drawn = job.gpu(i, img) && !img.isNull();
                } catch (...) {
                    // A GPU failure (out of memory, a lost context): the processor renders it.
                }
                if (drawn) {
                    run->frameSlots[i] = job.shown.valid() ? paintAsShown(img, job.shown) : img;
                    run->ready[size_t(i)].store(true, std::memory_order_release);
                    run->done.fetch_add(1);
                } else {
                    run->renderInto(job.render, i);
                }
                continue;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }

    if (m_cancel.load()) {
        // The workers finish the frames they render and take no more; the list goes, the key stays
        // (with a total of 0 nothing is reused).
        run->stop.store(true);
        joinWorkers();
        m_run.reset();
        clearFrames();
        m_cached = 0;
        m_total = 0;
        unwind.released = true;
        return false;
    }
    if (!progressive) joinWorkers();
    unwind.released = true;
    if (poll && !progressive) poll(cached, cached);
    return true;
}
