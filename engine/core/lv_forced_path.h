// A test's hold on one of the engine's narrower loop forms (not part of the engine's interface).
#pragma once

#include <atomic>

namespace lve::detail {

// While one lives, the loops `Tag` names keep to their narrower or plainer form, which gives the
// bits of the wider one: for tests that compare the forms on a processor that has both. Any thread
// may hold one; the loops ask held() when they choose their form.
template <class Tag> class ForcedPath {
public:
    ForcedPath() { alive.fetch_add(1); }
    ~ForcedPath() { alive.fetch_sub(1); }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;

    static bool held() { return alive.load(std::memory_order_relaxed) != 0; }

private:
    static inline std::atomic<int> alive{0};
};

} // namespace lve::detail
