// The banded blur's working rows are the threads' own from blur to blur: a blur run again after the
// workers did other work, whose memory they still hold, asks the system for no fresh pages. (When
// each band took its rows afresh, the smoothing of a depth change after an open faulted about a
// mebibyte of new pages on every worker while the window waited.)
#include "lv_dsp.h"
#include "lv_engine_parallel.h"
#include "worker_heap.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <vector>

namespace {

long pageFaults() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_minflt;
}

lve::Image plane(int w, int h, float seed) {
    lve::Image img;
    img.width = w;
    img.height = h;
    img.channels = 1;
    img.data.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.data[size_t(y) * size_t(w) + size_t(x)] = float((x * 7 + y * 13) % 97) / 97.0f + seed;
    return img;
}

TEST(BlurRows, ABlurAfterOtherWorkOnTheWorkersFaultsNoFreshPages) {
    const lve::detail::WorkerCountOverride threads(4);
    const lve::Image guide = plane(1500, 1200, 0.0f);
    const lve::Image cues = plane(1500, 1200, 0.5f);
    lve::Image smoothed;
    // Every worker runs bands a few times, the planes' blocks are kept for the same sizes.
    for (int i = 0; i < 3; ++i) {
        smoothed = cues;
        lve::guidedFilter(guide, smoothed, 6.0, 0.01f);
    }
    const std::vector<float> first = smoothed.data;

    // Other work on the same workers whose memory stays held.
    lvtest::HeldWorkerBlocks held;
    held.takeMore();

    smoothed = cues; // the copy's pages first, outside what is counted
    const long before = pageFaults();
    lve::guidedFilter(guide, smoothed, 6.0, 0.01f);
    const long fresh = pageFaults() - before;
    EXPECT_EQ(smoothed.data, first);
    // A band's rows are a mebibyte (256 pages): a few pages of small book-keeping may be new.
    EXPECT_LT(fresh, 64) << "pages faulted by the blur run again";
}

} // namespace
