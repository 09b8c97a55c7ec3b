// Work whose results nothing reads for a while, done on a thread of its own beside the work that
// follows: one thread's worth of work (filing tens of thousands of records into a map, freeing tens
// of thousands of blocks, giving the heap's free memory back) that would otherwise leave every other
// core waiting between two parallel passes. Internal to the engine and the program (lv_engine.h does
// not include it).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace lve::detail {

class Aside {
public:
    // Whether work over this many records (or samples) pays for a thread's start.
    static bool worthAThread(size_t records) { return records >= kWorthAThread; }

    // Starts `task`: on a thread of its own when `onItsOwn`, else (or when no thread can be had) on
    // the calling thread before the constructor returns.
    Aside(bool onItsOwn, std::function<void()> task) : task_(std::move(task)) {
        if (!onItsOwn || !start()) run();
    }
    // Waits for the task (an exception it threw is dropped: see wait()).
    ~Aside() {
        if (thread_.joinable()) thread_.join();
    }
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;

    // Waits for the task and rethrows what it threw.
    void wait() {
        if (thread_.joinable()) thread_.join();
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    // Below this many the thread's start costs more than the work: done at once, here.
    static constexpr size_t kWorthAThread = 2048;

    bool start() {
        try {
            thread_ = std::thread([this] { run(); });
            return true;
        } catch (const std::system_error&) {
            return false; // no thread to be had: done here
        }
    }
    void run() noexcept {
        try {
            task_();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    std::function<void()> task_;
    std::thread thread_;
    std::exception_ptr failure_;
};

} // namespace lve::detail
