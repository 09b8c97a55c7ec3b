// Detection holds the glows around its sprites in blocks of a large block's size, each window of
// glow inside one block, so that they fit into the memory the planes before them freed. However small
// the blocks, the stars and the starless image are the same bit for bit.
#include "lv_engine.h"
#include "lv_stars.h"
#include "lv_stars_internal.h"
#include "star_bits.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DetectStarsGlowBlocks, SmallBlocksOfGlowGiveTheSameBits) {
    for (const int kind : {0, 1}) {
        SCOPED_TRACE(kind ? "colour" : "grey");
        // Stars dense enough that the sprite boxes' windows of glow fill many small blocks.
        const lve::Image image = lvtest::cloudyStarField({.width = 420,
                                                          .height = 300,
                                                          .kind = kind,
                                                          .count = 400,
                                                          .seed = 23,
                                                          .maxSigma = 2.2,
                                                          .clouds = 3},
                                                         9);
        const lve::StarDetectParams params = lvtest::faintStarParams();
        std::vector<lve::Star> reference;
        lve::Image referenceStarless;
        lve::detectStars(image, reference, referenceStarless, params);
        ASSERT_GE(reference.size(), 150u);

        // One window's worth (the least a block holds), a size windows rarely fill exactly, and
        // a few windows' worth: windows meet the blocks' edges all over the field.
        for (const size_t samples : {size_t(1), size_t(20011), size_t(65536)}) {
            SCOPED_TRACE(samples);
            const lve::stars_detail::GlowBlockSamplesOverride blocks(samples);
            lvtest::expectDetectionGives(image, params, reference, referenceStarless);
        }
    }
}

} // namespace
