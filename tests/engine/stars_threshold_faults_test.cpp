// A threshold changed back with the detection cache has the workers ask the system for few fresh
// pages, even after they did other work whose memory they still hold: what a band of the glows
// marks is unmarked by a pass over its rows, not through a list of every marked glow. (That list,
// a fifth of the pixels at eight bytes each, took about 8 MB of fresh pages on the workers on
// every threshold change of a 24 MP photograph.)
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "proc_status.h"
#include "star_field.h"
#include "worker_heap.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Page faults of the threads other than this one (the workers), from /proc/self/task.
long workerPageFaults() {
    long sum = 0;
    const long self = long(syscall(SYS_gettid));
    for (const long id : lvtest::threadIds()) {
        if (id == self) continue;
        std::ifstream in("/proc/self/task/" + std::to_string(id) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The fields after the command's closing parenthesis: state, ppid, ... minflt is the 8th.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int k = 0; k < 8 && fields >> field; ++k) {
        }
        sum += std::atol(field.c_str());
    }
    return sum;
}

// A dense field of a photograph's size (its planes and glows are then the program's large blocks,
// kept from call to call, as a photograph's are): stars whose glows cover much of the image.
lve::Image denseField() {
    lvtest::StarFieldSpec plan;
    plan.width = 6000;
    plan.height = 4000;
    plan.kind = 0;
    plan.count = 110000;
    plan.seed = 90;
    plan.minAmplitude = 0.05;
    plan.maxAmplitude = 0.9;
    plan.minSigma = 0.8;
    plan.maxSigma = 2.5;
    plan.background = 0.08;
    return lvtest::makeStarField(plan).image;
}

bool sameStars(const std::vector<lve::Star>& a, const std::vector<lve::Star>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].brightness != b[i].brightness ||
            a[i].spriteColour != b[i].spriteColour || a[i].spriteAlpha != b[i].spriteAlpha)
            return false;
    return true;
}

TEST(StarThresholdFaults, AThresholdChangeAfterOtherWorkOnTheWorkersFaultsFewFreshPages) {
    const lve::detail::WorkerCountOverride threads(4);
    const lve::Image img = denseField();
    lve::StarDetectionCache cache;
    std::vector<lve::Star> stars, first;
    lve::Image starless;
    lve::StarDetectParams p = lvtest::panelDefaults();
    // The opening detection, then the threshold there and back: the heap holds what a step needs.
    for (int i = 0; i < 3; ++i) {
        p.threshold = i % 2 ? 2.2f : 2.0f;
        lve::detectStars(img, stars, starless, p, nullptr, &cache);
        if (i == 0) first = stars;
    }
    ASSERT_GT(first.size(), size_t(3000));

    // The fewest fresh pages of a few steps there and back, each after other work: which worker
    // takes which band varies from step to step (the more under load), and a worker that cuts more
    // sprites than it ever did takes fresh pages for them.
    lvtest::HeldWorkerBlocks held;
    long fewest = -1;
    for (int i = 0; i < 5; ++i) {
        // Other work on the same workers whose memory stays held: small blocks that take the room
        // the last detection left in each thread's heap.
        held.takeMore();
        p.threshold = i % 2 ? 2.2f : 2.0f;
        const long before = workerPageFaults();
        lve::detectStars(img, stars, starless, p, nullptr, &cache);
        const long fresh = workerPageFaults() - before;
        fewest = fewest < 0 ? fresh : std::min(fewest, fresh);
        if (i == 0) {
            EXPECT_TRUE(sameStars(stars, first));
        }
    }
    // The sprites, made afresh, take about a thousand pages, up to three thousand in a step under
    // load (the list of marked glows took 3,500 to 4,500 more); a plane of the image is 23,000.
    EXPECT_LT(fewest, 3500) << "pages faulted on the workers by a threshold change";
}

} // namespace
