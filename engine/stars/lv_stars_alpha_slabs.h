// The alphas of the stars the brightness cap leaves out, held from their sprites' cut until the
// glows are through, in a few large blocks rather than one heap block each. Held in the heap, each
// sat between the kept stars' sprites cut on the same thread; freed at the cap they left holes of
// a few hundred bytes that no page of could go back to the system (at 2,000,000 stars of 2,800,000
// found, 340 MB of free heap resident beside the sprites, and the star list's new records came on
// top of them at the cap). Copied here, the heap block goes at once and the thread's next sprite
// takes its room; the large blocks go back whole.
#pragma once

#include "lv_engine_blocks.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace lve::stars_detail {

class AlphaSlabs {
public:
    // A copy of `alpha` that stays put until release(); safe to call from several threads at once.
    std::span<const float> keep(std::span<const float> alpha) { return keep(alpha, {}); }

    // Copies of `alpha` and, right after it, `more`, in one piece (one lock for both).
    std::span<const float> keep(std::span<const float> alpha, std::span<const float> more) {
        const size_t size = alpha.size() + more.size();
        float* place = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (slabs_.empty() || size > room_) {
                const size_t floats = std::max(kSlabFloats, size);
                slabs_.push_back(std::unique_ptr<float[]>(new float[floats]));
                next_ = slabs_.back().get();
                room_ = floats;
            }
            place = next_;
            next_ += size;
            room_ -= size;
        }
        std::copy(more.begin(), more.end(), std::copy(alpha.begin(), alpha.end(), place));
        return {place, size};
    }

    // Every copy goes; the spans keep() returned are no longer valid.
    void release() {
        std::vector<std::unique_ptr<float[]>>().swap(slabs_);
        next_ = nullptr;
        room_ = 0;
    }

private:
    static constexpr size_t kSlabFloats = detail::kLargeBlockBytes / sizeof(float);
    std::mutex mutex_;
    std::vector<std::unique_ptr<float[]>> slabs_;
    float* next_ = nullptr;
    size_t room_ = 0;
};

} // namespace lve::stars_detail
