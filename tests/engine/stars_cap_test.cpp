// The cap on the number of stars keeps the brightest stars of the list found without it, their
// sprites and the starless image bit for bit, while the stars it leaves out hold no sprite colour
// of their own while the stars are found (only their alpha, which the glows of the kept stars need).
#include "lv_engine.h"
#include "lv_engine_parallel.h"
#include "lv_stars.h"
#include "star_bits.h"
#include "star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <vector>

namespace {

// A field of `count` stars on a cloudy sky with noise.
lve::Image starField(int kind, int count) {
    lvtest::StarFieldSpec plan;
    plan.width = 512;
    plan.height = 512;
    plan.kind = kind;
    plan.count = count;
    plan.seed = 17;
    plan.minAmplitude = 0.05;
    plan.maxAmplitude = 0.9;
    plan.minSigma = 0.8;
    plan.maxSigma = 2.2;
    plan.background = 0.06;
    plan.cloudAmplitude = 0.15;
    plan.clouds = 2;
    lvtest::StarField field = lvtest::makeStarField(plan);
    lvtest::SeededRandom noise(5);
    for (float& v : field.image.data) v += float(noise.uniform(0.0, 0.02));
    return field.image;
}

// A crowded field: glows overlap, so the stars left out own glow pixels beside kept stars.
lve::Image crowdedField(int kind) {
    return starField(kind, 1200);
}

// The brightness the cap keeps from: that of the `count`-th brightest star.
float capFloor(const std::vector<lve::Star>& stars, size_t count) {
    std::vector<float> b;
    for (const lve::Star& s : stars) b.push_back(s.brightness);
    std::nth_element(b.begin(), b.begin() + std::ptrdiff_t(count - 1), b.end(), std::greater<float>());
    return b[count - 1];
}

struct Detection {
    std::vector<lve::Star> stars;
    lve::Image starless;
    size_t heapAtStarless = 0; // the C library's bytes in use once every sprite is cut
};

Detection detect(const lve::Image& image, int maxStars, bool softEdges) {
    lve::StarDetectParams params = lvtest::panelDefaults();
    params.maxStars = maxStars;
    params.softEdges = softEdges;
    Detection d;
    bool seen = false;
    lve::detectStars(image, d.stars, d.starless, params, nullptr, nullptr, [&](double done) {
        // 0.94: the sprites are cut and the starless values of the stars' own pixels written.
        if (!seen && done >= 0.94) {
            seen = true;
            d.heapAtStarless = mallinfo2().uordblks;
        }
    });
    return d;
}

struct CapCase {
    const char* name;
    int kind;
    bool softEdges;
};

class StarCap : public testing::TestWithParam<CapCase> {};

TEST_P(StarCap, KeepsTheBrightestStarsAndTheStarlessImageOfTheListWithoutACap) {
    const lve::Image image = crowdedField(GetParam().kind);
    const Detection all = detect(image, 0, GetParam().softEdges);
    ASSERT_GE(all.stars.size(), 400u);
    const size_t keep = all.stars.size() / 4;
    const float floor = capFloor(all.stars, keep);
    std::vector<lve::Star> expected;
    for (const lve::Star& s : all.stars)
        if (s.brightness >= floor) expected.push_back(s);

    const Detection capped = detect(image, int(keep), GetParam().softEdges);
    lvtest::expectSameStarBits(capped.stars, expected);
    EXPECT_EQ(capped.stars.capacity(), capped.stars.size()) << "the records left out hold no memory";
    ASSERT_EQ(capped.starless.data.size(), all.starless.data.size());
    EXPECT_EQ(std::memcmp(capped.starless.data.data(), all.starless.data.data(),
                          all.starless.data.size() * sizeof(float)),
              0)
        << "the starless image loses the light of every star found, capped or not";
}

TEST_P(StarCap, TheStarsLeftOutHoldNoSpriteColourWhileTheStarsAreFound) {
    const lve::Image image = crowdedField(GetParam().kind);
    const size_t before = mallinfo2().uordblks;
    const Detection all = detect(image, 0, GetParam().softEdges);
    const size_t allRise = all.heapAtStarless - before;
    const size_t keep = all.stars.size() / 4;
    const float floor = capFloor(all.stars, keep);
    size_t leftOutColour = 0;
    for (const lve::Star& s : all.stars)
        if (!(s.brightness >= floor)) leftOutColour += s.spriteColour.size() * sizeof(float);
    ASSERT_GT(leftOutColour, 100000u);

    const size_t again = mallinfo2().uordblks;
    const Detection capped = detect(image, int(keep), GetParam().softEdges);
    const size_t cappedRise = capped.heapAtStarless - again;
    // What else the heap holds then varies by a little: a quarter of the left-out colour is room for it.
    EXPECT_LE(cappedRise + leftOutColour * 3 / 4, allRise)
        << "without cap " << allRise << " B, capped " << cappedRise << " B, left-out colour " << leftOutColour
        << " B";
}

// The stars the cap leaves out leave no holes in the heap beside the kept sprites: their alphas, held
// until the glows are through, were cut between the kept stars' sprites on each worker and freed at
// the cap, a free piece of a few hundred bytes each that no page of could go back to the system.
TEST_P(StarCap, TheStarsLeftOutLeaveNoFreePiecesBesideTheKeptSprites) {
    const lve::Image image = crowdedField(GetParam().kind);
    const Detection all = detect(image, 0, GetParam().softEdges);
    const size_t keep = all.stars.size() / 4;
    const size_t leftOut = all.stars.size() - keep;
    ASSERT_GE(leftOut, 300u);
    const size_t before = mallinfo2().ordblks;
    const Detection capped = detect(image, int(keep), GetParam().softEdges);
    const size_t after = mallinfo2().ordblks;
    ASSERT_EQ(capped.stars.size(), keep);
    // The detection's other work leaves a few dozen pieces either way, and up to about 70 when its
    // threads are slowed by others (two busy cores); a hole per left-out star beside a kept sprite
    // leaves some 250 to 320 here.
    EXPECT_LE(after, before + leftOut / 4)
        << "free pieces " << before << " before, " << after << " after; " << leftOut << " stars left out";
}

// What a detection holds in the heap once its starless values are written (0.94), beyond the heap
// before it and its stars' sprites: the records of the stars found, the claims and the marks of
// their pixels. On one thread, so that the heap's bookkeeping is the same from run to run.
struct Held {
    size_t stars = 0; // found (the list without a cap)
    size_t bytes = 0;
};

size_t spriteBytes(const std::vector<lve::Star>& stars) {
    size_t bytes = 0; // as the heap counts them: each block with its header
    for (const lve::Star& s : stars)
        for (const std::vector<float>* v : {&s.spriteColour, &s.spriteAlpha})
            if (v->capacity()) bytes += malloc_usable_size(const_cast<float*>(v->data())) + sizeof(size_t);
    return bytes;
}

Held heldAtStarless(const lve::Image& image, int maxStars) {
    const lve::detail::WorkerCountOverride one(1);
    lve::StarDetectParams params = lvtest::panelDefaults();
    std::vector<lve::Star> all, stars;
    lve::Image starless;
    lve::detectStars(image, all, starless, params); // the same work once before, for the thread's own buffers
    params.maxStars = maxStars;
    starless = lve::Image();
    const size_t before = mallinfo2().uordblks;
    size_t atStarless = 0;
    lve::detectStars(image, stars, starless, params, nullptr, nullptr, [&](double done) {
        if (!atStarless && done >= 0.94) atStarless = mallinfo2().uordblks;
    });
    return {all.size(), atStarless - before - spriteBytes(stars) - starless.data.capacity() * sizeof(float)};
}

// A star the cap leaves out is held, until the glows are through, as what they read of it (its box,
// its alpha beside the sprites' heap, how its light is read again), in less than a star record: the
// capped detection holds less than the one without a cap. A whole record each, with the cap's side
// arrays beside them, held more (some 40 B more a star left out here; now some 40 B less).
TEST_P(StarCap, TheStarsLeftOutHoldNoRecordOfTheirOwnWhileTheGlowsAreDrawn) {
    const lve::Image image = crowdedField(GetParam().kind);
    const Held all = heldAtStarless(image, 0);
    const size_t keep = all.stars / 4, leftOut = all.stars - keep;
    ASSERT_GE(leftOut, 300u);
    const Held capped = heldAtStarless(image, int(keep));
    EXPECT_LE(capped.bytes + leftOut * 16, all.bytes)
        << "held beyond the sprites: " << all.bytes << " B without a cap, " << capped.bytes << " B with "
        << keep << " of " << all.stars << " stars kept";
}

// The regions the stars were found as are read no more once the starless values are written: by then
// every star found holds little beyond its record (some 15 B here; with the regions, the order they
// were cut in and the side arrays, some 250 B). Two fields of one size that differ in their count of
// stars: the planes of the pixels are the same, the rest grows with the stars.
TEST(StarRecords, TheRegionsFoundAreGoneOnceTheStarlessValuesAreWritten) {
    const lve::Image sparse = starField(1, 300);
    const Held few = heldAtStarless(sparse, 0);
    const Held many = heldAtStarless(crowdedField(1), 0);
    ASSERT_GE(many.stars, few.stars + 400);
    const double perStar = (double(many.bytes) - double(few.bytes)) / double(many.stars - few.stars);
    EXPECT_LE(perStar - double(sizeof(lve::Star)), 40.0)
        << perStar << " B held per star found, a record is " << sizeof(lve::Star) << " B";
}

INSTANTIATE_TEST_SUITE_P(Fields, StarCap,
                         testing::Values(CapCase{"grey", 0, true}, CapCase{"colour", 1, true},
                                         CapCase{"colourHardEdges", 1, false}),
                         [](const testing::TestParamInfo<CapCase>& info) { return info.param.name; });

} // namespace
