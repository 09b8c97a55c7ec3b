// Detection draws the glows around its sprites in pieces of rows and columns side by side, each
// taking its stars in list order. However the image is cut into pieces, the stars and the starless
// image are the same bit for bit as with one piece for the whole image.
#include "lv_engine.h"
#include "lv_stars.h"
#include "lv_stars_internal.h"
#include "star_bits.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

TEST(DetectStarsGlowPieces, AnySplitOfTheImageGivesTheSameBits) {
    struct Split {
        int rows, columns; // 0: the usual pieces
    };
    // Tiles' widths, widths that cut the windows' tiles, single rows and columns, and the usual
    // pieces (the field is wider than one of them).
    const Split splits[] = {{8, 64}, {5, 100}, {1, 1300}, {300, 1}, {0, 0}};
    for (const int kind : {0, 1}) {
        SCOPED_TRACE(kind ? "colour" : "grey");
        // Stars dense enough that many sprites and their glows straddle the pieces' edges, over clouds.
        const lve::Image image = lvtest::cloudyStarField({.width = 1300,
                                                          .height = 160,
                                                          .kind = kind,
                                                          .count = 900,
                                                          .seed = 41,
                                                          .maxSigma = 2.6,
                                                          .clouds = 4},
                                                         5);
        const lve::StarDetectParams params = lvtest::faintStarParams();
        std::vector<lve::Star> reference;
        lve::Image referenceStarless;
        {
            const lve::stars_detail::GlowPiecesOverride whole(image.height, image.width);
            lve::detectStars(image, reference, referenceStarless, params);
        }
        ASSERT_GE(reference.size(), 300u);
        for (const Split& split : splits) {
            SCOPED_TRACE(testing::Message() << split.rows << " x " << split.columns);
            std::optional<lve::stars_detail::GlowPiecesOverride> pieces;
            if (split.rows > 0) pieces.emplace(split.rows, split.columns);
            lvtest::expectDetectionGives(image, params, reference, referenceStarless);
        }
    }
}

} // namespace
