// Work on the pool's workers whose memory stays held, as a detection's records stay for the next
// pass: small blocks on every worker that take the room earlier work left in each thread's heap, so
// that work run after it meets the heaps a window's later change meets.
#pragma once

#include "lv_engine_parallel.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace lvtest {

class HeldWorkerBlocks {
public:
    // Has four workers fill 384 blocks of 96 KiB between them, kept until this goes.
    void takeMore() {
        lve::detail::runBlocks(64, 4, [&](size_t) {
            for (int k = 0; k < 6; ++k) {
                auto block = std::make_unique<char[]>(size_t(96) << 10);
                std::memset(block.get(), 1, size_t(96) << 10);
                const std::lock_guard<std::mutex> hold(lock);
                held.push_back(std::move(block));
            }
        });
    }

private:
    std::mutex lock;
    std::vector<std::unique_ptr<char[]>> held;
};

} // namespace lvtest
