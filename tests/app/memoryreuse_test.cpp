// The program keeps picture-sized blocks in the allocator's heap for reuse (keepLargeBlocksForReuse):
// a plane then starts with whatever the last one left, not with the zeros of fresh memory. A render
// of the anaglyph (detection, depth stages, view) must not notice: its picture, depth map and star
// list are the bits of a render on fresh memory, also when every block handed out is filled with
// junk first and a change re-runs detection on memory the first pass freed.
#include "MemoryReuse.h"
#include "documents/Document.h"
#include "pipeline/RenderPipeline.h"

#include "pipeline_probe.h"
#include "proc_status.h"
#include "star_field.h"
#include "window_test.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <vector>

namespace {

class MemoryReuseTest : public lvtest::WindowTest {};

struct Rendered {
    std::vector<float> depth;
    QImage shown; // the anaglyph, written band by band into its display picture
    std::vector<lve::Star> stars;
};

// A field large enough that its planes (about 4.9 MB each) are the blocks kept for reuse.
Rendered renderTwice() {
    Document doc;
    RenderPipeline pipeline{doc};
    lvtest::pipelineState(pipeline).engines.starlessAvailable = [] { return false; };
    lvtest::pipelineState(pipeline).engines.aiDepthPresent = [] { return false; };
    lvtest::pipelineState(pipeline).settings.view = OutputView::Anaglyph;
    lvtest::StarFieldSpec setup;
    setup.width = 1280;
    setup.height = 960;
    setup.kind = 1;
    setup.count = 300;
    setup.clouds = 4;
    setup.cloudAmplitude = 0.1;
    setup.minSpacing = 20;
    setup.background = 0.05;
    doc.sourceImage = lvtest::makeStarField(setup).image;
    doc.sourceQImage = QImage(setup.width, setup.height, QImage::Format_RGB888);
    doc.sourceQImage.fill(Qt::gray);
    ++doc.imageGeneration;
    doc.params.starSeparationEnabled = true;

    ViewResult first;
    EXPECT_TRUE(pipeline.renderView(OutputView::Anaglyph, RenderPipeline::Purpose::Export, first));
    // A detection change: detection, depth and view run again on what the first pass freed.
    lvtest::pipelineState(pipeline).settings.detect.threshold *= 1.1f;
    ViewResult second;
    EXPECT_TRUE(pipeline.renderView(OutputView::Anaglyph, RenderPipeline::Purpose::Export, second));
    EXPECT_GE(pipeline.state().counters.classicalDetections, 2);
    return {pipeline.state().finalDepth.data, second.display, pipeline.state().stars};
}

bool sameStars(const std::vector<lve::Star>& a, const std::vector<lve::Star>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].depth != b[i].depth ||
            a[i].brightness != b[i].brightness || a[i].spriteColour != b[i].spriteColour ||
            a[i].spriteAlpha != b[i].spriteAlpha)
            return false;
    return true;
}

TEST_F(MemoryReuseTest, RendersOnReusedMemoryGiveTheBitsOfRendersOnFreshMemory) {
    const Rendered fresh = renderTwice();
    ASSERT_FALSE(fresh.depth.empty());
    ASSERT_FALSE(fresh.stars.empty());
    ASSERT_FALSE(fresh.shown.isNull());

    keepLargeBlocksForReuse();
    // Every block handed out is filled with junk, every freed one with other junk.
    mallopt(M_PERTURB, 0x5a);
    const Rendered reused = renderTwice();
    const Rendered again = renderTwice();
    mallopt(M_PERTURB, 0);
    returnFreedMemory();

    for (const Rendered* r : {&reused, &again}) {
        EXPECT_EQ(r->depth, fresh.depth);
        EXPECT_EQ(r->shown, fresh.shown);
        EXPECT_TRUE(sameStars(r->stars, fresh.stars));
    }
}

// The open gives the heap's free memory back on a thread of its own while its render starts: once
// the wait ends, the freed pages have left the process, as when the trim ran on the caller's thread.
TEST_F(MemoryReuseTest, FreedHeapMemoryHasGoneBackOnceTheTrimBesideTheWorkEnds) {
    keepLargeBlocksForReuse();
    constexpr size_t kBlock = size_t(64) << 10;
    constexpr size_t kBlocks = 3200; // 200 MiB, each block well within the heap
    std::vector<std::unique_ptr<char[]>> blocks(kBlocks);
    for (auto& b : blocks) {
        b.reset(new char[kBlock]);
        std::fill_n(b.get(), kBlock, char(1)); // resident
    }
    // Kept past the freed ones, so that the heap's top does not give them back when they are freed.
    const std::unique_ptr<char[]> after(new char[kBlock]);
    after[0] = 0;
    blocks.clear();
    const long freed = lvtest::statusKb("VmRSS");
    {
        FreedMemoryReturn giveBack;
        // Work on the caller's thread meanwhile, from the heap that is being trimmed.
        std::vector<std::unique_ptr<char[]>> meanwhile;
        for (int i = 0; i < 64; ++i) meanwhile.emplace_back(new char[4096]);
        giveBack.wait();
        EXPECT_LT(lvtest::statusKb("VmRSS"), freed - 150 * 1024) << "the freed blocks left the process";
    }
}

} // namespace
