// The playback frame cache: frames of parallax motion or a flyby pre-rendered into display images
// on worker threads within a memory budget, kept with the key of everything they depend on.
#pragma once

#include "pipeline/ShownFrame.h"

#include <QImage>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Frames the budget allows: total, lowered to floor(ramPercent x 21474836 / (width x height x 4)).
int frameCacheBudget(int total, int64_t width, int64_t height, int ramPercent);
// Worker threads of one build: the smaller of the cached count and the hardware threads (1 when 0).
int frameCacheWorkers(int cached, int hardwareThreads);
// base with the suffix that tells how much of the playback is cached.
QString playbackCacheMessage(const QString& base, bool gpuLive, int cached, int total);

class FrameCache {
public:
    // Renders frame i; called on worker threads, so it reads only data that stays unchanged
    // during the build. A null image (or an exception) leaves the slot empty.
    using RenderFrame = std::function<QImage(int)>;
    // Makes one worker's own render function; each worker of a build calls it once, on its own
    // thread, so the function may keep buffers from one frame to the next (they go with the worker
    // at the end of the build). Unset: every worker calls render.
    using MakeWorkerRender = std::function<RenderFrame()>;
    // Renders frame i on the user-interface thread (the GPU path); false falls back to render.
    using RenderOnUi = std::function<bool(int, QImage&)>;
    // Called on the user-interface thread at every poll with the frames finished so far; it
    // processes events (so a Cancel button can call cancel()).
    using Poll = std::function<void(int done, int cached)>;

    struct Job {
        QString key;
        int total = 0;
        int64_t width = 0; // frame size, for the budget
        int64_t height = 0;
        int ramPercent = 80;
        int hardwareThreads = 0; // 0 = ask the system
        RenderFrame render;
        MakeWorkerRender workerRender;
        RenderOnUi gpu; // set only when GPU frames are ready
        // Valid when the frames are kept at the size the preview shows them (render then returns
        // such frames; the GPU's full frames are painted so here); width x height is that size.
        ShownGeometry shown;
        // The build returns once frame 0 is made and the workers go on with the rest after it (the
        // GPU then makes none of them; it renders the frames beyond the budget live): playback
        // starts at once and waits on each frame not yet made. What render reads must then stay
        // unchanged until halt() or the next build.
        bool progressive = false;
        // A progressive build's frame 0, made alone before the workers take the others (so it may
        // use every thread); unset: frame 0 is made like the others.
        RenderFrame first;
        // How far `first` is, 0 to 1, read on the user-interface thread while it renders; unset:
        // the progress shows finished frames only.
        std::function<double()> firstProgress;
    };

    FrameCache() = default;
    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;
    // Stops and joins workers still rendering.
    ~FrameCache();

    // True when the cached list was built for key and is complete in size.
    bool matches(const QString& key) const;
    // Drops the frames (stopping playback, a new key), workers still rendering stopped first; key
    // and counts stay.
    void clearFrames();
    // Drops the key so the next build does not reuse anything.
    void forgetKey() { m_key.clear(); }
    // Stops the workers a progressive build left rendering (each finishes its frame) and joins them:
    // called before anything they read changes. Frames they had not made stay null and count as
    // made (they render live), and the key is dropped so the list is not reused as complete.
    void halt();

    // Builds the list for job: fills it with total null slots, renders the budget's leading frames
    // (a progressive job: frame 0, the workers making the others after the call) and returns true,
    // or false when cancel() was called (the list emptied, counts 0). A build
    // asked for while one runs (from an event the poll processed) is refused: it returns true and
    // touches nothing.
    bool build(const Job& job, const Poll& poll);
    // Asks a running build to stop after the frames being rendered; safe from the poll. Only the
    // build's own call is cancelled: workers it left rendering stop by halt().
    void cancel();

    bool building() const { return m_building; }
    // True while workers a progressive build left go on rendering.
    bool rendering() const;
    // True when slot i will not change any more: made (or failed, null) or beyond the cached count.
    // Read a slot only when this is true.
    bool frameReady(int i) const;
    // Frames made so far of the cached ones.
    int framesMade() const;
    const QVector<QImage>& frames() const { return m_frames; }
    const QString& key() const { return m_key; }
    int cachedFrames() const { return m_cached; }
    int totalFrames() const { return m_total; }
    bool gpuLive() const { return m_gpuLive; }
    // How the frames were made to be shown; invalid when they are full pictures.
    const ShownGeometry& shown() const { return m_shown; }
    int lastWorkerCount() const { return m_lastWorkers; }
    QString message(const QString& base) const {
        return playbackCacheMessage(base, m_gpuLive, m_cached, m_total);
    }

private:
    // What the workers of one build share; they hold it, so it outlives a build that returned early.
    struct Run {
        Job job;
        QImage* frameSlots = nullptr; // the list's slots, never resized while workers run
        int cached = 0;
        std::atomic<int> next{0};
        std::atomic<int> done{0};
        std::atomic<bool> stop{false};
        std::atomic<int> running{0};                // workers not finished yet
        std::unique_ptr<std::atomic<bool>[]> ready; // one per cached slot
        bool firstAlone = false;                    // worker 0 makes frame 0 with job.first first
        void work(int worker);
        void renderInto(const RenderFrame& render, int i);
    };
    void joinWorkers();

    std::shared_ptr<Run> m_run;
    std::vector<std::thread> m_threads;
    QVector<QImage> m_frames;
    QString m_key;
    int m_cached = 0;
    int m_total = 0;
    bool m_gpuLive = false;
    ShownGeometry m_shown;
    bool m_building = false;
    int m_lastWorkers = 0;
    std::atomic<bool> m_cancel{false};
};
