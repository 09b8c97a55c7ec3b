/*
 * Checks the binary form in which a list of DepthAction values is saved, by round trips through
 * serializeActions and deserializeActions and by reading blobs built by hand. A blob is a 20-byte
 * header, one record per action (fixed fields, mask width, height and run size, then run-length
 * mask data) and optional GRAD and AMNT trailers with one double per record. The Out builder
 * appends these pieces in file order, so a test can stop or lie at an exact byte. Damage inside
 * the records is expected to keep those already decoded, while an unusable header or too large a
 * memory need gives false and an empty list.
 */
#include "lv_depthedit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using lve::DepthAction;
using lve::Image;
using Bytes = std::vector<uint8_t>;

// Little-endian byte building for hand-made blobs.
struct Out {
    Bytes b;
    // Shifting fixes the byte order whatever the host uses: 2 becomes 02 00 00 00. Returning *this
    // lets a test chain the fields in the order they lie in the blob.
    Out& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Out& i32(int32_t v) { return u32(uint32_t(v)); }
    Out& f32(float v) {
        // The bit pattern is copied, not converted, so NaN and infinity can be written like any
        // other value.
        uint32_t u;
        std::memcpy(&u, &v, 4);
        return u32(u);
    }
    Out& f64(double v) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int i = 0; i < 8; ++i) b.push_back(uint8_t(u >> (8 * i)));
        return *this;
    }
    Out& tag(const char* t) {
        // Takes exactly four characters and drops the terminating zero, so t must point to at
        // least four.
        b.insert(b.end(), t, t + 4);
        return *this;
    }
    Out& bytes(std::initializer_list<uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
    Out& header(uint32_t version, uint32_t count) {
        // Five 4-byte values make up the 20 bytes that the offsets in the tests start from. The
        // count is written as given and need not match the records that follow.
        return tag("VLDM").u32(version).u32(8).u32(4).u32(count);
    }
    // A record's fixed part up to the mask size.
    Out& fields(uint32_t version, int32_t effect, int32_t option, double p1 = 0.3) {
        // Version 1 takes 4 + 4 + 4 + 8 + 8 + 4 = 32 bytes here, and version 2 adds three doubles
        // for 56. The caller still has to append mask width, height and run size, which brings a
        // version 2 record to 68 bytes before its run data.
        f32(1.5f).i32(2).i32(effect).f64(p1).f64(0.7).i32(option);
        if (version > 1) f64(0.4).f64(0.1).f64(0.9);
        return *this;
    }
};

uint32_t readU32(const Bytes& b, size_t at) {
    // Nothing checks the range, so at + 3 must lie inside the blob. Each byte is widened before
    // its shift, so the top byte cannot overflow a signed int.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

Image plane(int w, int h, float v) {
    // Kind 0 gives a single channel, so the fill covers just the w x h mask values.
    Image img(w, h, 0);
    std::fill(img.data.begin(), img.data.end(), v);
    return img;
}

std::vector<DepthAction> read(const Bytes& b, int w, int h, bool* ok = nullptr) {
    std::vector<DepthAction> out;
    // The list is returned whatever the result was; a test that cares whether the blob was
    // accepted has to pass ok.
    const bool r = lve::deserializeActions(b.data(), b.size(), w, h, out);
    if (ok) *ok = r;
    return out;
}

// Seeds give actions that differ in their settings, so records that were swapped or lost show up.
// Stepping by 7 modulo 11 yields values 0.0 to 1.0 in tenths, and two neighbouring pixels never
// match. Each pixel therefore becomes a run of its own, and records of the same mask size have the
// same length, which the tests that compute record offsets rely on.
DepthAction fullAction(int w, int h, int seed) {
    DepthAction a;
    a.coverage = Image(w, h, 0);
    for (size_t i = 0; i < a.coverage.data.size(); ++i)
        a.coverage.data[i] = float((i * 7 + size_t(seed)) % 11) / 10.0f;
    a.feather = 2.25f + float(seed);
    a.grow = -1 - seed;
    a.effect = 7;
    a.p1 = 0.62 + 0.001 * seed;
    a.p2 = 37.0;
    a.option = 1;
    a.p3 = 0.8;
    a.outLow = 0.05;
    a.outHigh = 0.95;
    a.gradientAngle = 33.5 + seed;
    a.amount = 0.75 - 0.1 * seed;
    return a;
}

void expectSameSettings(const DepthAction& got, const DepthAction& want) {
    // Settings are compared exactly, because they are stored as full floats and doubles; only the
    // mask loses precision.
    EXPECT_EQ(got.feather, want.feather);
    EXPECT_EQ(got.grow, want.grow);
    EXPECT_EQ(got.effect, want.effect);
    EXPECT_EQ(got.p1, want.p1);
    EXPECT_EQ(got.p2, want.p2);
    EXPECT_EQ(got.option, want.option);
    EXPECT_EQ(got.p3, want.p3);
    EXPECT_EQ(got.outLow, want.outLow);
    EXPECT_EQ(got.outHigh, want.outHigh);
    EXPECT_EQ(got.gradientAngle, want.gradientAngle);
    EXPECT_EQ(got.amount, want.amount);
}

TEST(ActionBlob, RoundTripKeepsSettingsAndQuantisesMasks) {
    DepthAction a = fullAction(6, 5, 0);
    // One value that falls between two byte steps, one below 0 and one above 1, to show both
    // rounding and clamping.
    a.coverage.data[3] = 0.5f;
    a.coverage.data[4] = -0.2f;
    a.coverage.data[5] = 1.7f;
    const Bytes blob = lve::serializeActions({a}, 6, 5);
    // The reads at fixed offsets below need the whole header to be there.
    ASSERT_GE(blob.size(), 20u);
    EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "VLDM");
    EXPECT_EQ(readU32(blob, 4), 2u);
    bool ok = false;
    const auto got = read(blob, 6, 5, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(got.size(), 1u);
    expectSameSettings(got[0], a);
    ASSERT_EQ(got[0].coverage.width, 6);
    ASSERT_EQ(got[0].coverage.height, 5);
    EXPECT_EQ(got[0].coverage.channels, 1);
    for (size_t i = 0; i < 30; ++i) {
        const float v = std::clamp(a.coverage.data[i], 0.0f, 1.0f);
        // Expected value after a trip through one byte: 0.5 * 255 + 0.5 = 128, which reads back as
        // 128 / 255 and not as 0.5. The inputs -0.2 and 1.7 come back as 0 and 1.
        EXPECT_EQ(got[0].coverage.data[i], float(int(double(v) * 255 + 0.5)) / 255.0f) << i;
    }
    EXPECT_EQ(got[0].coverage.data[3], 128.0f / 255.0f);
}

TEST(ActionBlob, LongRunsSplitAt255) {
    DepthAction a;
    a.coverage = plane(600, 1, 1.0f);
    const Bytes blob = lve::serializeActions({a}, 600, 1);
    const size_t runs = 20 + 68; // header, then the record's fixed part
    // The last field before the runs is their size in bytes. A run is a pair of length and value,
    // and a length must fit in one byte, so 600 equal pixels need 255 + 255 + 90: three pairs, 6
    // bytes.
    ASSERT_EQ(readU32(blob, runs - 4), 6u);
    EXPECT_EQ(Bytes(blob.begin() + runs, blob.begin() + runs + 6), (Bytes{255, 255, 255, 255, 90, 255}));
}

TEST(ActionBlob, EmptyListsAndDataThatIsNoBlob) {
    // An empty list gives no bytes at all, not a header with count 0.
    EXPECT_TRUE(lve::serializeActions({}, 10, 10).empty());
    const Bytes good = lve::serializeActions({fullAction(4, 4, 0)}, 4, 4);
    Bytes wrongMagic = good;
    wrongMagic[0] = 'X';
    struct Case {
        const char* name;
        const uint8_t* data;
        uint64_t size;
        int w, h;
    };
    // Each case spoils one thing and keeps the rest usable. The null pointer comes with size 40,
    // so the size alone cannot cause the refusal, and 19 bytes is one short of a header.
    const Case kCases[] = {
        {"no data", nullptr, 40, 4, 4},
        {"size 0", good.data(), 0, 4, 4},
        {"19 bytes", good.data(), 19, 4, 4},
        {"wrong magic", wrongMagic.data(), wrongMagic.size(), 4, 4},
        {"target width 0", good.data(), good.size(), 0, 4},
        {"negative target height", good.data(), good.size(), 4, -2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts with two entries so that the check for an empty list proves the reader cleared it
        // on failure.
        std::vector<DepthAction> out(2);
        EXPECT_FALSE(lve::deserializeActions(c.data, c.size, c.w, c.h, out));
        EXPECT_TRUE(out.empty());
    }
    bool ok = false;
    // A complete header that announces no records is valid: the call succeeds with an empty list,
    // unlike the cases above.
    EXPECT_TRUE(read(Out().header(2, 0).b, 4, 4, &ok).empty());
    EXPECT_TRUE(ok);
}

TEST(ActionBlob, OlderRecordFormAndEffectNumbers) {
    struct Case {
        const char* name;
        int32_t effect, option;
        int32_t wantEffect;
        double wantAngle;
    };
    // Version 1 has no separate angle, so the reader derives it from the option: 1, 2 and 3 give
    // 180, 90 and 270 degrees, and the rest give 0. This happens for each effect, not just
    // gradients. Effect numbers are clamped to 0..9, so 12 becomes 9 and -3 becomes 0.
    const Case kCases[] = {
        {"option 1 points left", 5, 1, 5, 180.0},      {"option 2 points down", 5, 2, 5, 90.0},
        {"option 3 points up", 5, 3, 5, 270.0},        {"other options point right", 5, 7, 5, 0.0},
        {"any effect maps its option", 0, 2, 0, 90.0}, {"effect 12 reads as None", 12, 0, 9, 0.0},
        {"effect -3 reads as Offset", -3, 0, 0, 0.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Out o;
        // The mask is 2 x 1 pixels in one run of two pixels at 255, hence 2 bytes of run data.
        o.header(1, 1).fields(1, c.effect, c.option).i32(2).i32(1).u32(2).bytes({2, 255});
        const auto got = read(o.b, 2, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].effect, c.wantEffect);
        EXPECT_EQ(got[0].option, c.option);
        EXPECT_EQ(got[0].gradientAngle, c.wantAngle);
        EXPECT_EQ(got[0].p1, 0.3);
        // From here on the values are defaults, since a version 1 record carries no p3, output
        // range or amount.
        EXPECT_EQ(got[0].p3, 0.5);
        EXPECT_EQ(got[0].outLow, 0.0);
        EXPECT_EQ(got[0].outHigh, 1.0);
        EXPECT_EQ(got[0].amount, 1.0);
        EXPECT_EQ(got[0].coverage.data, (std::vector<float>{1.0f, 1.0f}));
    }
}

TEST(ActionBlob, TrailersOverrideOrAreIgnoredAsAWhole) {
    // Two version-2 records with option 2 (90 degrees before any trailer).
    const auto records = [] {
        Out o;
        o.header(2, 2);
        // Each mask is a single pixel, so the record lengths stay fixed and whatever a case
        // appends starts right after the second record.
        for (int i = 0; i < 2; ++i) o.fields(2, 5, 2).i32(1).i32(1).u32(2).bytes({1, 255});
        return o;
    };
    struct Case {
        const char* name;
        Out blob;
        double angle0, amount0;
    };
    // A trailer counts only if its number of entries equals the number of records. With a wrong
    // count or an unknown tag the reader stops, so a correct AMNT after it has no effect and the
    // amount stays 1. When the data runs out inside a trailer, the entries before the cut still
    // apply: the first amount is 0.5 although the second has just 3 of its 8 bytes.
    const Case kCases[] = {
        {"no trailers: full amount", records(), 90.0, 1.0},
        {"angles only", records().tag("GRAD").u32(2).f64(10).f64(20), 10.0, 1.0},
        {"both trailers", records().tag("GRAD").u32(2).f64(10).f64(20).tag("AMNT").u32(2).f64(0.5).f64(0.25),
         10.0, 0.5},
        {"short angle count ends the trailers",
         records().tag("GRAD").u32(1).f64(10).tag("AMNT").u32(2).f64(0.5).f64(0.25), 90.0, 1.0},
        {"unknown tag ends the trailers", records().tag("XTRA").u32(0).tag("AMNT").u32(2).f64(0.5).f64(0.25),
         90.0, 1.0},
        {"amounts cut short", records().tag("AMNT").u32(2).f64(0.5).bytes({1, 2, 3}), 90.0, 0.5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto got = read(c.blob.b, 1, 1);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].gradientAngle, c.angle0);
        EXPECT_EQ(got[0].amount, c.amount0);
    }
}

TEST(ActionBlob, MasksAreFittedToTheTargetSize) {
    DepthAction a;
    a.coverage = Image(1000, 800, 0);
    // The values are whole steps of 1/255, so saving does not change them and the comparison below
    // can be exact.
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1000; ++x)
            a.coverage.data[size_t(y) * 1000 + size_t(x)] = float((x + 3 * y) % 256) / 255.0f;
    const Bytes blob = lve::serializeActions({a}, 1000, 800);
    const auto half = read(blob, 500, 400);
    ASSERT_EQ(half.size(), 1u);
    ASSERT_EQ(half[0].coverage.width, 500);
    ASSERT_EQ(half[0].coverage.height, 400);
    // Fitting picks one stored pixel and does not average. At half size, target (x, y) takes
    // stored (2x, 2y).
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x)
            ASSERT_EQ(half[0].coverage.data[size_t(y) * 500 + size_t(x)],
                      a.coverage.data[size_t(2 * y) * 1000 + size_t(2 * x)])
                << x << "," << y;
    // Upwards, every stored pixel becomes a block.
    const auto twice = read(lve::serializeActions({fullAction(3, 2, 0)}, 3, 2), 7, 5);
    // Binding a reference to a member of the temporary keeps the whole DepthAction alive until the
    // end of the test.
    const Image& src = fullAction(3, 2, 0).coverage;
    ASSERT_EQ(twice.size(), 1u);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            // Target columns 0 to 6 of 7 take stored columns 0 0 0 1 1 2 2, since 2 * 3 / 7 = 0.86
            // and 3 * 3 / 7 = 1.29. Rows 0 to 4 take 0 0 0 1 1. The min guards the last stored
            // index.
            const int sx = std::min(2, int(x * 3.0 / 7)), sy = std::min(1, int(y * 2.0 / 5));
            const float q = float(int(src.data[size_t(sy * 3 + sx)] * 255.0 + 0.5)) / 255.0f;
            EXPECT_EQ(twice[0].coverage.data[size_t(y * 7 + x)], q) << x << "," << y;
        }
}

TEST(ActionBlob, CutInsideTheThirdRecordKeepsTheFirstTwo) {
    const std::vector<DepthAction> list = {fullAction(5, 4, 0), fullAction(5, 4, 1), fullAction(5, 4, 2)};
    const Bytes blob = lve::serializeActions(list, 5, 4);
    // Each trailer is tag, count and three doubles, 8 + 24 = 32 bytes. What is left after the
    // header splits evenly because the three records are equally long: (408 - 20 - 64) / 3 = 108,
    // so the third starts at 236.
    const size_t recordBytes = (blob.size() - 20 - 2 * (8 + 8 * 3)) / 3;
    const size_t third = 20 + 2 * recordBytes;
    // The first cut removes the third record entirely, the last leaves it one byte short. The
    // header still announces three records in each case.
    for (size_t cut = third; cut < third + recordBytes; ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        bool ok = false;
        const auto got = read(Bytes(blob.begin(), blob.begin() + long(cut)), 5, 4, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(got.size(), 2u);
        // Angles and amounts are not compared here, because the trailers that hold them lie behind
        // the cut.
        EXPECT_EQ(got[1].p1, list[1].p1);
        EXPECT_EQ(got[1].feather, list[1].feather);
    }
}

// A region with no coverage used to be saved as a 0 x 0 mask that ended the
// reading: the regions after it were lost, and with them every amount and
// angle (the trailer counts no longer matched).
TEST(ActionBlob, EmptyCoverageKeepsEveryActionWithItsAmountAndAngle) {
    std::vector<DepthAction> list = {fullAction(6, 4, 0), fullAction(6, 4, 1), fullAction(6, 4, 2)};
    list[1].coverage = Image();
    for (DepthAction& a : list) a.effect = 0; // Offsets: the depth follows the masks smoothly
    const Bytes blob = lve::serializeActions(list, 6, 4);
    // The empty region has no run data, so its record is 68 bytes. Taking that, the header and
    // both trailers off leaves two equal full records: (384 - 20 - 64 - 68) / 2 = 116, and the
    // second record starts at 136.
    const size_t second = 20 + (blob.size() - 20 - 2 * (8 + 8 * 3) - 68) / 2;
    // The 56 bytes of fixed fields are followed by mask width, height and run size, all zero for
    // an empty coverage.
    EXPECT_EQ(readU32(blob, second + 56), 0u);
    EXPECT_EQ(readU32(blob, second + 60), 0u);
    EXPECT_EQ(readU32(blob, second + 64), 0u);
    const auto got = read(blob, 6, 4);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        expectSameSettings(got[i], list[i]);
    }
    EXPECT_EQ(got[1].coverage.width, 0);
    EXPECT_TRUE(got[1].coverage.data.empty());
    // The empty region still acts on the whole image, as before saving.
    Image base = plane(6, 4, 0.3f), before, after;
    lve::recomputeDepth(base, list, Image(), before);
    lve::recomputeDepth(base, got, Image(), after);
    // The tolerance leaves room for the masks being rounded to steps of 1/255; the settings
    // themselves come back exactly.
    for (size_t i = 0; i < before.data.size(); ++i) EXPECT_NEAR(after.data[i], before.data[i], 0.01) << i;
}

TEST(ActionBlob, HostileSizesEndTheListWithoutHugeAllocations) {
    struct Case {
        const char* name;
        Out blob;
        size_t want;
    };
    // One sound record comes first, so each case can show that it survives whatever follows. Its
    // header announces 4294967295 records, a count that must not be used to reserve memory.
    const auto first = [] {
        Out o;
        o.header(2, 0xFFFFFFFFu).fields(2, 0, 0).i32(2).i32(2).u32(2).bytes({4, 255});
        return o;
    };
    // 100000 x 100000 pixels do not fit in 32 bits, so the size has to be checked in a wider type.
    // A run size of 4000 with 2 bytes present must be measured against the bytes that remain. In
    // each case the call still succeeds with the first record.
    const Case kCases[] = {
        {"record count far beyond the data", first(), 1},
        {"mask of 10^10 pixels", first().fields(2, 0, 0).i32(100000).i32(100000).u32(2).bytes({255, 255}), 1},
        {"negative mask width", first().fields(2, 0, 0).i32(-4).i32(4).u32(0), 1},
        {"run data longer than the blob", first().fields(2, 0, 0).i32(2).i32(2).u32(4000).bytes({4, 255}), 1},
        {"cut inside a field", first().fields(2, 0, 0).bytes({1, 2}), 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        const auto got = read(c.blob.b, 2, 2, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(got.size(), c.want);
        EXPECT_EQ(got[0].coverage.data, (std::vector<float>{1, 1, 1, 1}));
    }
}

TEST(ActionBlob, RunsDecodeStraightIntoTheTarget) {
    // A stored mask of 30000 x 30000 pixels whose data covers only the first
    // 300: nothing of the stored size is built, and pixels no run reaches are 0.
    Out o;
    // The first pair has length 0 and must add no pixel, or pixel 0 would read 9 / 255. The other
    // two cover 255 + 45 = 300 pixels. One target pixel stands for 300 stored ones, so target 1
    // looks up stored pixel 300, the first that no run reaches.
    o.header(2, 1).fields(2, 0, 0).i32(30000).i32(30000).u32(6).bytes({0, 9, 255, 255, 45, 128});
    const auto got = read(o.b, 100, 100);
    ASSERT_EQ(got.size(), 1u);
    const Image& m = got[0].coverage;
    ASSERT_EQ(m.width, 100);
    EXPECT_EQ(m.data[0], 1.0f);   // stored pixel 0
    EXPECT_EQ(m.data[1], 0.0f);   // stored pixel 300
    EXPECT_EQ(m.data[100], 0.0f); // stored row 300
    // Runs past the stored plane are ignored.
    Out tiny;
    // The second run claims 200 pixels where one is left; that pixel gets 51 and the other 199 are
    // dropped.
    tiny.header(2, 1).fields(2, 0, 0).i32(2).i32(1).u32(4).bytes({1, 255, 200, 51});
    EXPECT_EQ(read(tiny.b, 2, 1)[0].coverage.data, (std::vector<float>{1.0f, 51.0f / 255.0f}));
}

TEST(ActionBlob, DamagedBytesNeverBreakTheReader) {
    std::vector<DepthAction> list = {fullAction(9, 7, 0), fullAction(9, 7, 1)};
    list[1].coverage = Image();
    const Bytes blob = lve::serializeActions(list, 9, 7);
    // Tries each length from nothing to the full blob. Short cuts are refused and longer ones keep
    // some records, so the only rule common to them is that no more than two come out.
    for (size_t cut = 0; cut <= blob.size(); ++cut) {
        std::vector<DepthAction> out;
        lve::deserializeActions(blob.data(), cut, 9, 7, out);
        EXPECT_LE(out.size(), 2u);
    }
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(3);
    for (int round = 0; round < 2000; ++round) {
        Bytes b = blob;
        // Changes start after the 20-byte header, which therefore stays valid, and this is why the
        // call must succeed in each round.
        for (int k = 0; k < 3; ++k) b[20 + rng() % (b.size() - 20)] = uint8_t(rng());
        std::vector<DepthAction> out;
        ASSERT_TRUE(lve::deserializeActions(b.data(), b.size(), 9, 7, out));
        for (const DepthAction& a : out) {
            if (!a.coverage.data.empty()) {
                // Whatever size a damaged record claims, a mask that is kept has the target size,
                // 9 x 7 = 63, or is empty.
                ASSERT_EQ(a.coverage.data.size(), 63u);
            }
        }
    }
}

} // namespace

namespace {

// `count` version-2 records whose 1 x 1 masks each become a whole target plane.
Bytes tinyMaskRecords(uint32_t count) {
    Out o;
    o.header(2, count);
    // A record is 68 + 2 = 70 bytes, so a small blob can ask for a great deal of mask memory: the
    // need depends on the target size, not on the blob's length.
    for (uint32_t i = 0; i < count; ++i) o.fields(2, 0, 0).i32(1).i32(1).u32(2).bytes({1, 255});
    return o.b;
}

} // namespace

TEST(ActionBlob, CoverageMemoryIsBoundedBeforeAnythingIsAllocated) {
    struct Case {
        const char* name;
        uint32_t records;
        int w, h;
        bool ok;
    } const kCases[] = {
        {"50 regions of 2 KB at 6000 x 4000 (4.8 GB)", 50, 6000, 4000, false},
        {"the same regions on a small depth map", 50, 60, 40, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes blob = tinyMaskRecords(c.records);
        // One entry beforehand shows that a refused blob clears the list.
        std::vector<DepthAction> out(1);
        std::string error;
        EXPECT_EQ(lve::deserializeActions(blob.data(), blob.size(), c.w, c.h, out, &error), c.ok);
        EXPECT_EQ(out.size(), c.ok ? size_t(c.records) : 0u);
        if (!c.ok) {
            // 6000 x 4000 floats take 96,000,000 bytes, times 50 regions is 4.8 billion, and
            // divided by 1048576 this rounds to 4578 MB. At 60 x 40 the same records need just
            // 480,000 bytes.
            EXPECT_EQ(error, "The depth regions would need 4578 MB of memory at 6000 x 4000, more than "
                             "the 4096 MB allowed.");
        }
    }
}

TEST(ActionBlob, NonFiniteSettingsReadAsTheirDefaults) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Out o;
    o.header(2, 2);
    // A gradient (option 2: 90 degrees) with every setting broken, then a sound one.
    o.f32(std::numeric_limits<float>::quiet_NaN())
        .i32(0)
        .i32(3)
        .f64(nan)
        .f64(inf)
        .i32(2)
        .f64(-inf)
        .f64(nan)
        .f64(nan);
    // A 0 x 0 mask without run data is a complete record, so reading goes on to the next one.
    o.i32(0).i32(0).u32(0);
    o.fields(2, 3, 0);
    o.i32(0).i32(0).u32(0);
    // A broken entry is replaced on its own: the trailer still counts, and its second value
    // reaches the second action.
    o.tag("GRAD").u32(2).f64(nan).f64(45.0);
    o.tag("AMNT").u32(2).f64(inf).f64(0.5);
    bool ok = false;
    const auto got = read(o.b, 4, 4, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(got.size(), 2u);
    const DepthAction fresh;
    EXPECT_EQ(got[0].feather, fresh.feather);
    EXPECT_EQ(got[0].p1, fresh.p1);
    EXPECT_EQ(got[0].p2, fresh.p2);
    EXPECT_EQ(got[0].p3, fresh.p3);
    EXPECT_EQ(got[0].outLow, fresh.outLow);
    EXPECT_EQ(got[0].outHigh, fresh.outHigh);
    // The broken angle gives the default of a fresh action; it does not fall back to the 90
    // degrees that option 2 stands for.
    EXPECT_EQ(got[0].gradientAngle, fresh.gradientAngle);
    EXPECT_EQ(got[0].amount, 1.0);
    EXPECT_EQ(got[1].gradientAngle, 45.0);
    EXPECT_EQ(got[1].amount, 0.5);
}

// Infinities and not-a-numbers in a saved file would reach integer conversions
// and angle loops; every such field reads as a fresh action's value.
TEST(ActionBlob, NonFiniteValuesReadAsTheFieldDefault) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        // A pointer to member lets one loop break a different field in each case and compare that
        // same field afterwards.
        double DepthAction::*field;
        double stored;
    };
    const Case kCases[] = {
        {"p1 infinite", &DepthAction::p1, inf},
        {"p2 negative infinite", &DepthAction::p2, -inf},
        {"p3 NaN", &DepthAction::p3, nan},
        {"outLow NaN", &DepthAction::outLow, nan},
        {"outHigh infinite", &DepthAction::outHigh, inf},
        {"angle infinite", &DepthAction::gradientAngle, inf},
        {"amount NaN", &DepthAction::amount, nan},
    };
    const DepthAction fresh;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        DepthAction a = fullAction(4, 3, 0);
        a.*c.field = c.stored;
        // The feather is a float and does not fit the table's double fields, so it is broken in
        // each case as well.
        a.feather = std::numeric_limits<float>::infinity();
        const auto got = read(lve::serializeActions({a}, 4, 3), 4, 3);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].*c.field, fresh.*c.field);
        EXPECT_EQ(got[0].feather, fresh.feather);
    }
}
