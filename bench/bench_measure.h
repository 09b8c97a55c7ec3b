// Measuring helpers shared by the benchmarks: running on a chosen number of
// cores, and the peak resident size of a piece of work measured in a child
// process (so nothing the benchmark process allocated before, or keeps
// cached, counts).
#pragma once

#include "lv_engine_parallel.h"
#include "proc_status.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <sched.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lvbench {

// Restricts this thread (and the threads it starts) to the first `cores` CPUs
// it may run on, for the lifetime of the object; `cores` 0 keeps them all.
class CoreLimit {
public:
    explicit CoreLimit(int cores) {
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        valid_ = true;
        if (cores <= 0) return;
        cpu_set_t use;
        CPU_ZERO(&use);
        int taken = 0;
        for (int c = 0; c < CPU_SETSIZE && taken < cores; ++c)
            if (CPU_ISSET(c, &saved_)) {
                CPU_SET(c, &use);
                ++taken;
            }
        available_ = taken;
        sched_setaffinity(0, sizeof use, &use);
    }
    ~CoreLimit() {
        if (valid_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    CoreLimit(const CoreLimit&) = delete;
    CoreLimit& operator=(const CoreLimit&) = delete;
    // Cores actually granted (fewer than asked on a smaller machine).
    int cores() const { return available_; }

private:
    cpu_set_t saved_{};
    bool valid_ = false;
    int available_ = 0;
};

// Runs the engine with `count` threads on as many cores: its passes use
// exactly that many threads (whatever the work) and the process the first
// `count` CPUs, so "1" is one thread on one core and "8" eight on eight.
class EngineThreads {
public:
    explicit EngineThreads(int count) : cores_(count), threads_(count) {}
    int cores() const { return cores_.cores(); }

private:
    CoreLimit cores_;
    lve::detail::WorkerCountOverride threads_;
};

using lvtest::statusKb;

// Runs `work` in a forked child and returns how far its resident size rose
// above what the child held when `work` started, in bytes (the peak resident
// size is reset first, through /proc/self/clear_refs); -1 when it could not
// be measured. `prepare`, when given, runs in the child before the
// measurement starts (for inputs that should not count).
inline double childPeakBytes(const std::function<void()>& work, const std::function<void()>& prepare = {}) {
    int fds[2];
    if (pipe(fds) != 0) return -1.0;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1.0;
    }
    if (pid == 0) {
        close(fds[0]);
        if (prepare) prepare();
        long rise = -1;
        if (std::FILE* c = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", c); // resets the peak resident size to the current one
            std::fclose(c);
            const long before = statusKb("VmRSS");
            work();
            const long peak = statusKb("VmHWM");
            if (before >= 0 && peak >= 0) rise = peak - before;
        }
        const ssize_t wrote = write(fds[1], &rise, sizeof rise);
        _exit(wrote == ssize_t(sizeof rise) ? 0 : 1);
    }
    close(fds[1]);
    long rise = -1;
    const ssize_t got = read(fds[0], &rise, sizeof rise);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != ssize_t(sizeof rise) || rise < 0) return -1.0;
    return double(rise) * 1024.0;
}

// Reports a peak as the "peak B/px" counter, or marks the benchmark failed.
inline void reportPeak(benchmark::State& state, double bytes, double pixels) {
    if (bytes < 0.0) {
        state.SkipWithError("peak resident size not measurable here");
        return;
    }
    state.counters["peak B/px"] = bytes / pixels;
    state.counters["peak MB"] = bytes / 1048576.0;
}

} // namespace lvbench
