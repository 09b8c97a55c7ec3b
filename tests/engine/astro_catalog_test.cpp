// One catalog file: opening (header and index checks), decoding of the rows,
// the cone query's limits and errors, and cones that equal a scan of every
// star, also on hostile files.
#include "lv_catalog.h"

#include "catalog_writer.h"
#include "star_field.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using lvtest::CatalogBytes;
using lvtest::CatalogRowCodes;
using lvtest::CatalogStar;

// Takes its rows by value, so the caller's vector keeps its order. Distance and colour are not
// part of the key: rows that tie on ra, dec and mag may come out in either order.
std::vector<lve::GaiaRow> sorted(std::vector<lve::GaiaRow> rows) {
    std::sort(rows.begin(), rows.end(), [](const lve::GaiaRow& a, const lve::GaiaRow& b) {
        return std::tie(a.ra, a.dec, a.mag) < std::tie(b.ra, b.dec, b.mag);
    });
    return rows;
}

// Order does not matter, since a cone returns rows chunk by chunk and a scan in star order, but
// the number of copies does: a row returned twice fails the size check. Values are compared with
// plain equality, so both sides must hold identically rounded numbers. The size ASSERT leaves only
// this helper, not the calling test, and keeps the loop from indexing past the end of w.
void expectSameRows(const std::vector<lve::GaiaRow>& got, const std::vector<lve::GaiaRow>& want) {
    const auto g = sorted(got), w = sorted(want);
    ASSERT_EQ(g.size(), w.size());
    for (size_t i = 0; i < g.size(); ++i) {
        EXPECT_EQ(g[i].ra, w[i].ra);
        EXPECT_EQ(g[i].dec, w[i].dec);
        EXPECT_EQ(g[i].mag, w[i].mag);
        EXPECT_EQ(g[i].distance, w[i].distance);
        EXPECT_EQ(g[i].hasColor, w[i].hasColor);
        EXPECT_EQ(g[i].bpRp, w[i].bpRp);
    }
}

// Fields not set here keep the CatalogStar defaults. The default magnitude of 10 lies inside the
// limits used by the tests that rely on it.
CatalogStar starAt(double ra, double dec, double mag = 10.0) {
    CatalogStar s;
    s.ra = ra;
    s.dec = dec;
    s.mag = mag;
    return s;
}

// ---- Opening ------------------------------------------------------------------

TEST(CatalogOpenTest, HeaderAndIndexChecks) {
    // Order 4 gives 12 x 4^4 = 3072 chunks, nearly all of them empty here. The file is raw, so
    // isZstd() must stay false even for the case that sets all flag bits except the lowest.
    const CatalogBytes good = lvtest::buildCatalog({starAt(10, 20), starAt(200, -40)}, 4, false);
    struct Case {
        const char* name;
        std::function<void(CatalogBytes&)> damage;
        // A text that ends in a space is only the first part of the message: the check below
        // appends the file's path to it.
        const char* error; // nullptr: opens
    };
    const char* kBadHeader = "unexpected catalog header values (expected payload_rowbytes=14)";
    const char* kCountMismatch = "catalog n_chunks does not match index_order";
    const Case kCases[] = {
        {"valid order 4 file (3072 chunks)", [](CatalogBytes&) {}, nullptr},
        {"other flag bits are ignored",
         [](CatalogBytes& b) { lvtest::putLe32(b, lvtest::kCatalogFlagsOffset, 0xfffffffe); }, nullptr},
        {"3071 chunks at order 4",
         [](CatalogBytes& b) { lvtest::putLe32(b, lvtest::kCatalogChunkCountOffset, 3071); }, kCountMismatch},
        {"order 0",
         [](CatalogBytes& b) {
             // The count is changed as well, to 12 x 4^0 = 12, so order and count agree and only
             // the range check on the order can reject the file.
             lvtest::putLe32(b, lvtest::kCatalogOrderOffset, 0);
             lvtest::putLe32(b, lvtest::kCatalogChunkCountOffset, 12);
         },
         kBadHeader},
        {"order 21", [](CatalogBytes& b) { lvtest::putLe32(b, lvtest::kCatalogOrderOffset, 21); },
         kBadHeader},
        {"order 15: the count cannot match in 32 bits",
         [](CatalogBytes& b) { lvtest::putLe32(b, lvtest::kCatalogOrderOffset, 15); }, kCountMismatch},
        {"order 20", [](CatalogBytes& b) { lvtest::putLe32(b, lvtest::kCatalogOrderOffset, 20); },
         kCountMismatch},
        {"order 13 with its true count: index too large to hold",
         [](CatalogBytes& b) {
             // 12 x 4^13 = 805306368 chunks still fits the 32-bit count field, so the count check
             // alone would let this file through. At 16 bytes an index entry the table would take
             // about 12.9 GB.
             lvtest::putLe32(b, lvtest::kCatalogOrderOffset, 13);
             lvtest::putLe32(b, lvtest::kCatalogChunkCountOffset, uint32_t(lve::healpixPixelCount(13)));
         },
         kBadHeader},
        {"order 12 claimed by a small file: the index is not read",
         [](CatalogBytes& b) {
             // 12 x 4^12 = 201326592 chunks is an accepted count, and its table would take about
             // 3.2 GB. The expected error is therefore the one for a file too short for its index,
             // not the one for bad header values.
             lvtest::putLe32(b, lvtest::kCatalogOrderOffset, 12);
             lvtest::putLe32(b, lvtest::kCatalogChunkCountOffset, uint32_t(lve::healpixPixelCount(12)));
         },
         "truncated catalog index table"},
        {"no chunks", [](CatalogBytes& b) { lvtest::putLe32(b, lvtest::kCatalogChunkCountOffset, 0); },
         kBadHeader},
        {"row bytes 15", [](CatalogBytes& b) { lvtest::putLe32(b, lvtest::kCatalogRowBytesOffset, 15); },
         kBadHeader},
        {"cut inside the index", [](CatalogBytes& b) { b.resize(lvtest::catalogIndexEntryOffset(3000) + 5); },
         "truncated catalog index table"},
        {"cut inside the header", [](CatalogBytes& b) { b.resize(20); }, "truncated catalog header"},
        {"empty file", [](CatalogBytes& b) { b.clear(); }, "not a GAIALV02 catalog: "},
        {"wrong magic", [](CatalogBytes& b) { b[7] = '1'; }, "not a GAIALV02 catalog: "},
    };
    lvtest::TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy, so no damage carries over to the next case, although all
        // of them write to the same path.
        CatalogBytes bytes = good;
        c.damage(bytes);
        const std::string path = dir.file("cat.bin");
        ASSERT_TRUE(lvtest::writeBytes(path, bytes));
        lve::GaiaCatalog cat;
        // The marker text shows that a successful open leaves the caller's error string alone.
        std::string err = "untouched";
        const bool ok = cat.open(path, &err);
        EXPECT_EQ(ok, c.error == nullptr);
        EXPECT_EQ(cat.isOpen(), ok);
        if (!c.error) {
            EXPECT_EQ(err, "untouched");
            EXPECT_EQ(cat.nChunks(), 3072u);
            EXPECT_EQ(cat.totalRows(), 2u);
            EXPECT_FALSE(cat.isZstd());
        } else if (std::string(c.error).back() == ' ') {
            EXPECT_EQ(err, c.error + path);
        } else {
            EXPECT_EQ(err, c.error);
            // A file rejected after its magic was accepted must leave no partly filled index
            // behind.
            EXPECT_TRUE(cat.chunks().empty());
        }
    }

    lve::GaiaCatalog missing;
    std::string err;
    EXPECT_FALSE(missing.open(dir.file("absent.cat"), &err));
    EXPECT_EQ(err, "cannot open catalog file: " + dir.file("absent.cat"));
    EXPECT_FALSE(missing.open(dir.file("absent.cat"), nullptr)); // no error text wanted
}

// Opening a second file on the same object drops the first one even when the second cannot be
// opened. The object then acts as if never opened: queries fail with their own error and the row
// total is 0, so no stale index can be used.
TEST(CatalogOpenTest, FailedReopenClearsAnOpenCatalog) {
    lvtest::TempDir dir;
    ASSERT_TRUE(lvtest::writeBytes(dir.file("a.cat"), lvtest::buildCatalog({starAt(1, 1)}, 2, true)));
    lve::GaiaCatalog cat;
    ASSERT_TRUE(cat.open(dir.file("a.cat")));
    EXPECT_TRUE(cat.isZstd());
    EXPECT_FALSE(cat.open(dir.file("absent.cat")));
    std::vector<lve::GaiaRow> out;
    std::string err;
    EXPECT_FALSE(cat.cone(1, 1, 1, 20, out, &err));
    EXPECT_EQ(err, "catalog not open");
    EXPECT_EQ(cat.totalRows(), 0u);
}

// ---- Decoding and limits ----------------------------------------------------

TEST(CatalogConeTest, DecodesEveryColumn) {
    struct Case {
        const char* name;
        // The codes stand in the order RA, Dec, distance, magnitude, colour. The first case
        // decodes to RA 123.456789, Dec 12.3456789, distance exp(1000 / 200) = about 148.4,
        // magnitude 12.345 and colour 0.812.
        CatalogRowCodes codes;
    };
    // The smallest 16-bit value marks a missing colour and must not decode to -32.768. The case
    // with -1 shows that an ordinary negative colour is not taken for that marker.
    const Case kCases[] = {
        {"ordinary star", {1234567890, 123456789, 1000, 12345, 812}},
        {"no colour", {1234567891, 123456780, 1200, 9000, std::numeric_limits<int16_t>::min()}},
        {"colour -1 is -0.001", {1234567892, 123456770, 0, 0, -1}},
        {"southern, brightest, farthest codes", {1234567893, -123456789, 65535, 0, 32767}},
    };
    std::vector<CatalogRowCodes> rows;
    for (const Case& c : kCases) rows.push_back(c.codes);
    for (bool zstd : {false, true}) {
        SCOPED_TRACE(zstd ? "zstd" : "raw");
        // All rows share one chunk (whatever their pixel): read every chunk.
        lvtest::TempDir dir;
        ASSERT_TRUE(lvtest::writeBytes(
            dir.file("c.cat"), lvtest::assembleCatalog(3, zstd, {lvtest::makeChunk(17, rows, zstd)})));
        lve::GaiaCatalog cat;
        ASSERT_TRUE(cat.open(dir.file("c.cat")));
        std::vector<lve::GaiaRow> out;
        // A radius of 180 degrees covers the whole sky and a limit of 100 lies above 65.535, the
        // largest magnitude a 16-bit code can give, so no row is filtered out. The rows come back
        // in stored order, which lets the loop below compare them by index.
        ASSERT_TRUE(cat.cone(0, 0, 180, 100, out, nullptr, 360));
        ASSERT_EQ(out.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(kCases[i].name);
            EXPECT_DOUBLE_EQ(out[i].ra, double(rows[i].raCode) / 1e7);
            EXPECT_DOUBLE_EQ(out[i].dec, double(rows[i].decCode) / 1e7);
            // The distance code is logarithmic: code 0 is a distance of 1, and each step
            // multiplies it by exp(1 / 200), about 0.5 percent.
            EXPECT_DOUBLE_EQ(out[i].distance, std::exp(rows[i].distCode / 200.0));
            // The magnitude is divided as a double and then narrowed to float, and the exact
            // comparison holds only if the reader rounds the same way.
            EXPECT_EQ(out[i].mag, float(rows[i].magCode / 1000.0));
        }
        EXPECT_FLOAT_EQ(out[0].bpRp, 0.812f);
        EXPECT_TRUE(out[0].hasColor);
        EXPECT_FALSE(out[1].hasColor);
        EXPECT_EQ(out[1].bpRp, 0.0f);
        EXPECT_TRUE(out[2].hasColor);
        EXPECT_FLOAT_EQ(out[2].bpRp, -0.001f);
        EXPECT_DOUBLE_EQ(out[3].distance, std::exp(65535 / 200.0));
    }
}

TEST(CatalogConeTest, RaSumRestartsInEveryChunk) {
    // Both chunks hold RA 10 and 20 degrees. A running sum carried over from chunk 3 would make
    // the rows of chunk 150 come out as 30 and 40. Order 2 has 192 chunks, so both numbers are
    // valid.
    const std::vector<CatalogRowCodes> rows = {{100000000, 0, 0, 1000, 0}, {200000000, 10, 0, 1000, 0}};
    lvtest::TempDir dir;
    ASSERT_TRUE(lvtest::writeBytes(
        dir.file("c.cat"),
        lvtest::assembleCatalog(2, false,
                                {lvtest::makeChunk(3, rows, false), lvtest::makeChunk(150, rows, false)})));
    lve::GaiaCatalog cat;
    ASSERT_TRUE(cat.open(dir.file("c.cat")));
    std::vector<lve::GaiaRow> out;
    ASSERT_TRUE(cat.cone(0, 0, 180, 100, out, nullptr, 360));
    // The two rows of chunk 3 come first and those of chunk 150 after them, as chunks are read in
    // index order.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_DOUBLE_EQ(out[0].ra, 10.0);
    EXPECT_DOUBLE_EQ(out[1].ra, 20.0);
    EXPECT_DOUBLE_EQ(out[2].ra, 10.0);
    EXPECT_DOUBLE_EQ(out[3].ra, 20.0);
}

TEST(CatalogConeTest, LimitsAreInclusiveAndOutIsAppended) {
    lvtest::TempDir dir;
    const CatalogStar onEdge = starAt(120.4, 33.3, 12.345);
    const CatalogStar brighter = starAt(120.1, 33.1, 11.0);
    const CatalogStar fainter = starAt(120.2, 33.2, 12.346);
    ASSERT_TRUE(
        lvtest::writeBytes(dir.file("c.cat"), lvtest::buildCatalog({onEdge, brighter, fainter}, 4, false)));
    lve::GaiaCatalog cat;
    ASSERT_TRUE(cat.open(dir.file("c.cat")));
    // Encoding rounds the position, so the edge distance is measured to the decoded star, the
    // position the reader sees. Measured to the unrounded star, it could fall just inside or
    // outside the limit.
    const lve::GaiaRow edgeRow = lvtest::decodeCodes(lvtest::encodeStar(onEdge));
    const double ra0 = 120.0, dec0 = 33.0;
    const double exact = lve::angularDistanceDeg(ra0, dec0, edgeRow.ra, edgeRow.dec);

    struct Case {
        const char* name;
        double radius, magLimit;
        size_t want;
    };
    // All three stars lie within the exact radius and onEdge is the farthest. A limit of 12.345
    // keeps onEdge and brighter, and 12.3449 keeps only brighter. The radius one double step
    // shorter loses onEdge but, with limit 20, keeps brighter and fainter.
    const Case kCases[] = {
        {"star exactly at the radius and at the magnitude limit", exact, 12.345, 2},
        {"limit taken from the row's float magnitude", exact, double(edgeRow.mag), 2},
        {"radius just short of the star", std::nextafter(exact, 0.0), 20, 2},
        {"limit just below the star", exact, 12.3449, 1},
        {"radius 0", 0.0, 20, 0},
        {"negative radius", -1.0, 20, 0},
        {"everything", 5.0, 20, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<lve::GaiaRow> out(1); // a row the caller had: kept
        std::string err;
        ASSERT_TRUE(cat.cone(ra0, dec0, c.radius, c.magLimit, out, &err)) << err;
        EXPECT_EQ(out.size(), c.want + 1);
        // The caller's row has RA 0 while the catalog's stars lie near RA 120, so this shows that
        // the first row was neither replaced nor moved.
        EXPECT_EQ(out[0].ra, 0.0);
    }
}

// Puts in place of the chunk whose index entry is at `entry` a hand-made
// 17-byte zstd frame: a declared content size of rows x 14 bytes (or none)
// and one run-length block of 128 KiB; the index then claims `rows` rows.
void replaceChunkFrame(CatalogBytes& b, size_t entry, uint64_t rows, bool declare = true) {
    // Computed in 64 bits: 0xffffffff rows x 14 is 60129542130 bytes, which would wrap in 32.
    const uint64_t declared = rows * lve::kCatalogRowBytes;
    CatalogBytes frame = {0x28, 0xb5, 0x2f, 0xfd};
    frame.push_back(declare ? 0xe0 : 0x00); // single segment with an 8-byte size, or no size
    if (declare)
        for (int k = 0; k < 8; ++k) frame.push_back(uint8_t(declared >> (8 * k)));
    else
        frame.push_back(0x58); // window descriptor: 8 MiB
    // The size sits above three low bits: 131072 << 3 is 0x100000, and with the type and
    // last-block bits it becomes 0x100003, written low byte first as 03 00 10.
    const uint32_t block = (uint32_t(128) << 10 << 3) | (1u << 1) | 1u; // last, run-length, 128 KiB
    for (int k = 0; k < 3; ++k) frame.push_back(uint8_t(block >> (8 * k)));
    // A run-length block stores one byte and repeats it, so this single byte expands to 131072
    // bytes.
    frame.push_back(0x42);
    // Taken before the insert, so it is the offset of the new frame. The old payload stays in the
    // file, but this entry no longer points to it.
    const uint64_t at = b.size();
    b.insert(b.end(), frame.begin(), frame.end());
    // An index entry holds the 8-byte payload offset, then the 4-byte stored size at +8 and the
    // 4-byte row count at +12. All three must describe the new frame, or the query would stop at
    // an earlier check than the one under test.
    lvtest::putLe64(b, entry, at);
    lvtest::putLe32(b, entry + 8, uint32_t(frame.size()));
    lvtest::putLe32(b, entry + 12, uint32_t(rows));
}


// ---- Errors on damaged chunks ------------------------------------------------

TEST(CatalogConeTest, DamagedChunksFailTheQueryThatReachesThem) {
    // Order 1: chunk 5 near (good), chunk 30 far away; payloads in that order.
    double raA, decA, raB, decB;
    lve::healpixNestCenter(1, 5, raA, decA);
    lve::healpixNestCenter(1, 30, raB, decB);
    // Twenty stars in steps of 0.01 degree of RA reach at most 0.19 degrees from the chunk's
    // centre, so a 1 degree cone around that centre takes them all.
    auto rowsAt = [](double ra, double dec) {
        std::vector<CatalogRowCodes> r;
        for (int i = 0; i < 20; ++i) r.push_back(lvtest::encodeStar(starAt(ra + 0.01 * i, dec, 9.0)));
        return r;
    };
    const auto rowsA = rowsAt(raA, decA), rowsB = rowsAt(raB, decB);
    // Used for an offset of 2^64 - 5. Adding the raw chunk's 280 bytes wraps to 275, which a plain
    // check of offset + size against the file's length would accept.
    const uint64_t BIG = std::numeric_limits<uint64_t>::max();

    struct Case {
        const char* name;
        bool zstd;
        std::function<void(CatalogBytes&)> damage; // applied to the file
        const char* error;                         // of the query that reaches chunk 30
    };
    const size_t entryB = lvtest::catalogIndexEntryOffset(30);
    // The raw payload of chunk 30 is 20 x 14 = 280 bytes at the end of the file, so cutting 7
    // bytes leaves chunk 5 whole. In the zstd cases the index and the frame disagree: 19 rows
    // leave room for 266 bytes where the frame holds 280, and the undeclared frame expands to
    // 131072 bytes.
    const Case kCases[] = {
        {"payload cut after the good chunk", false, [](CatalogBytes& b) { b.resize(b.size() - 7); },
         "catalog frame read error"},
        {"payload cut, zstd", true, [](CatalogBytes& b) { b.resize(b.size() - 3); },
         "catalog frame read error"},
        {"raw stored size is not rows x 14", false,
         [entryB](CatalogBytes& b) { lvtest::putLe32(b, entryB + 8, lvtest::getLe32(b, entryB + 8) - 1); },
         "uncompressed frame size mismatch"},
        {"offset past the end of the file", false,
         [entryB](CatalogBytes& b) { lvtest::putLe64(b, entryB, 1ull << 40); }, "catalog frame read error"},
        {"offset + size wraps around 64 bits", false,
         [entryB, BIG](CatalogBytes& b) { lvtest::putLe64(b, entryB, BIG - 4); }, "catalog frame read error"},
        {"stored size of 4 GiB - 1 in a small file", true,
         [entryB](CatalogBytes& b) { lvtest::putLe32(b, entryB + 8, 0xffffffffu); },
         "catalog frame read error"},
        {"row count far beyond what the frame can hold", true,
         [entryB](CatalogBytes& b) { lvtest::putLe32(b, entryB + 12, 0xffffffffu); },
         "catalog zstd error: size mismatch"},
        {"row count below the frame's content", true,
         [entryB](CatalogBytes& b) { lvtest::putLe32(b, entryB + 12, 19); }, "catalog zstd error: "},
        {"a tiny frame that declares 60 GB", true,
         [entryB](CatalogBytes& b) { replaceChunkFrame(b, entryB, 0xffffffffu); },
         "catalog zstd error: size larger than the frame can hold"},
        {"a tiny frame that declares 4 GB", true,
         [entryB](CatalogBytes& b) { replaceChunkFrame(b, entryB, (4ull << 30) / 14); },
         "catalog zstd error: size larger than the frame can hold"},
        {"a frame that declares no size and holds more than the rows", true,
         [entryB](CatalogBytes& b) { replaceChunkFrame(b, entryB, 20, /*declare*/ false); },
         "catalog zstd error: "},
        {"frame bytes that are not zstd", true,
         [entryB](CatalogBytes& b) {
             const size_t at = size_t(lvtest::getLe64(b, entryB));
             // Overwrites the start of the frame, including the four bytes by which zstd
             // recognises it. Offset, size and row count stay valid, so the failure has to come
             // from the decoder.
             for (size_t k = 0; k < 8; ++k) b[at + k] = uint8_t(0xa5 + k);
         },
         "catalog zstd error: "},
    };
    lvtest::TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CatalogBytes bytes = lvtest::assembleCatalog(
            1, c.zstd, {lvtest::makeChunk(5, rowsA, c.zstd), lvtest::makeChunk(30, rowsB, c.zstd)});
        c.damage(bytes);
        const std::string path = dir.file("d.cat");
        ASSERT_TRUE(lvtest::writeBytes(path, bytes));
        lve::GaiaCatalog cat;
        std::string err;
        // Opening succeeds in every case: damage to payloads or to single index entries shows only
        // when a query reads that chunk.
        ASSERT_TRUE(cat.open(path, &err)) << err;

        std::vector<lve::GaiaRow> out;
        ASSERT_TRUE(cat.cone(raA, decA, 1.0, 20, out, &err)) << "the good chunk alone reads: " << err;
        EXPECT_EQ(out.size(), 20u);

        // A cone appends to its output, so the vector is emptied before each count.
        out.clear();
        EXPECT_FALSE(cat.cone(raB, decB, 1.0, 20, out, &err));
        // Compares only the start of the message, since the zstd errors may continue with the
        // decoder's own text.
        EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;

        out.clear();
        // The whole-sky query reads chunk 5 before it fails on chunk 30. A caller that gets false
        // may therefore find rows already appended to its vector.
        EXPECT_FALSE(cat.cone(0, 0, 180, 20, out, &err));
        EXPECT_EQ(out.size(), 20u) << "rows of the good chunk before the failure stay";
    }
}

// Random damage to the header, index and payloads of small files (raw and
// Zstandard): every open and query ends with true or one of the reader's
// error texts, never a crash or a huge allocation.
TEST(CatalogConeTest, RandomDamageGivesErrorsNotCrashes) {
    std::vector<CatalogStar> stars;
    // RA runs from 0 to 358.8, Dec from -85 to 84 and magnitude from 5 to 18, which spreads the
    // stars over many chunks.
    for (int i = 0; i < 300; ++i) stars.push_back(starAt(i * 1.2, (i % 170) - 85.0, 5.0 + (i % 14)));
    // Each entry is the start of a message. A new error text in the reader has to be added here,
    // or a correct rejection fails this test.
    const char* kKnown[] = {"cannot open catalog file: ",
                            "not a GAIALV02 catalog: ",
                            "truncated catalog header",
                            "unexpected catalog header values",
                            "catalog n_chunks does not match index_order",
                            "truncated catalog index table",
                            "catalog frame read error",
                            "uncompressed frame size mismatch",
                            "catalog zstd error: "};
    auto known = [&kKnown](const std::string& err) {
        return std::any_of(std::begin(kKnown), std::end(kKnown),
                           [&err](const char* k) { return err.rfind(k, 0) == 0; });
    };
    lvtest::TempDir dir;
    // The fixed seed makes a failure repeatable. All rounds draw from the same sequence, so an
    // added or removed draw changes the damage in every later round.
    lvtest::SeededRandom rng(33);
    for (bool zstd : {false, true}) {
        const CatalogBytes good = lvtest::buildCatalog(stars, 1, zstd);
        for (int k = 0; k < 400; ++k) {
            CatalogBytes b = good;
            const int edits = 1 + int(rng.next() % 4);
            for (int e = 0; e < edits; ++e) {
                const uint64_t what = rng.next() % 4;
                if (what == 0) { // a random index word
                    // Order 1 has 12 x 4 = 48 chunks, and an entry is four 32-bit words: two for
                    // the offset, one for the stored size and one for the row count.
                    const size_t at =
                        lvtest::catalogIndexEntryOffset(rng.next() % 48) + 4 * size_t(rng.next() % 4);
                    lvtest::putLe32(b, at, uint32_t(rng.next()));
                } else if (what == 1) { // a random byte anywhere
                    b[size_t(rng.next() % b.size())] = uint8_t(rng.next());
                } else if (what == 2) { // cut the file
                    b.resize(size_t(rng.next() % b.size()));
                } else { // a header word
                    // Values below 64 often give plausible orders and counts, so some files get
                    // past the first header checks.
                    lvtest::putLe32(b, 8 + 4 * size_t(rng.next() % 4), uint32_t(rng.next() % 64));
                }
                // A cut can leave the file empty, and the next edit would then take a remainder by
                // zero.
                if (b.size() < 32) break;
            }
            const std::string path = dir.file("x.cat");
            ASSERT_TRUE(lvtest::writeBytes(path, b));
            lve::GaiaCatalog cat;
            std::string err;
            if (!cat.open(path, &err)) {
                ASSERT_TRUE(known(err)) << err;
                continue;
            }
            std::vector<lve::GaiaRow> out;
            // Either result is accepted, and returned rows are not compared, because a changed
            // payload byte can still decode to a valid but different star. Radii go up to 200
            // degrees, beyond the 180 that already cover the sky.
            if (!cat.cone(rng.uniform(0, 360), rng.uniform(-90, 90), rng.uniform(0, 200), 30, out, &err)) {
                ASSERT_TRUE(known(err)) << err;
            }
        }
    }
}

// ---- Cones equal a scan of every star ------------------------------------------

// Stars close to the corners of every chunk, where a chunk's farthest point
// lies further from its centre than a fixed margin around the cone reaches.
std::vector<CatalogStar> cornerField(int order, uint64_t seed, int randomStars) {
    lvtest::SeededRandom rng(seed);
    std::vector<CatalogStar> stars;
    const uint64_t n = lve::healpixPixelCount(order);
    // Four stars per chunk, 0.3 percent of its side away from each corner: close to the farthest
    // point yet still inside the chunk. At order 4 that makes 4 x 3072 = 12288 stars before the
    // random ones.
    for (uint64_t p = 0; p < n; ++p)
        for (double fx : {0.003, 0.997})
            for (double fy : {0.003, 0.997}) {
                CatalogStar s;
                lve::healpixNestPoint(order, p, fx, fy, s.ra, s.dec);
                s.mag = rng.uniform(5.0, 19.0);
                s.distancePc = rng.uniform(10.0, 5000.0);
                s.hasColor = rng.uniform() < 0.8;
                s.bpRp = rng.uniform(-0.5, 3.0);
                stars.push_back(s);
            }
    for (int i = 0; i < randomStars; ++i) {
        CatalogStar s;
        s.ra = rng.uniform(0.0, 360.0);
        // Drawing the sine of Dec evenly spreads the stars evenly over the sphere. A draw of 0.5
        // gives Dec 30, while an even draw of Dec itself would crowd the poles.
        s.dec = std::asin(rng.uniform(-1.0, 1.0)) * 180.0 / M_PI;
        s.mag = rng.uniform(5.0, 19.0);
        stars.push_back(s);
    }
    return stars;
}

TEST(CatalogConeTest, ConesNearChunkCornersReturnExactlyTheScannedStars) {
    const int order = 4;
    const std::vector<CatalogStar> stars = cornerField(order, 4101, 20000);
    lvtest::TempDir dir;
    for (bool zstd : {false, true}) {
        SCOPED_TRACE(zstd ? "zstd" : "raw");
        const std::string path = dir.file(zstd ? "z.cat" : "r.cat");
        ASSERT_TRUE(lvtest::writeBytes(path, lvtest::buildCatalog(stars, order, zstd)));
        lve::GaiaCatalog cat;
        ASSERT_TRUE(cat.open(path));
        ASSERT_EQ(cat.totalRows(), stars.size());

        lvtest::SeededRandom rng(7);
        // About 3.10 degrees. The 3072 is the chunk count at order 4, so it must change together
        // with the order above.
        const double oldMargin = 1.5 * std::sqrt(4.0 / 3072.0) * 180.0 / M_PI;
        size_t missedByCentreMargin = 0;
        for (int k = 0; k < 60; ++k) {
            // Centred on a chunk corner, or anywhere.
            double ra, dec;
            const uint64_t p = rng.next() % lve::healpixPixelCount(order);
            // Two cones in three are centred on a corner of pixel p, where fx and fy are each 0 or
            // 1. The third is centred on the middle of the pixel.
            if (k % 3 != 2)
                lve::healpixNestPoint(order, p, double(rng.next() % 2), double(rng.next() % 2), ra, dec);
            else
                lve::healpixNestCenter(order, p, ra, dec);
            const double radius = (k % 4 == 0) ? 0.2 : rng.uniform(0.05, 6.0);
            // Every fifth cone has a limit of 30, fainter than all stars in the field, so only the
            // radius decides there.
            const double magLimit = (k % 5 == 0) ? 30.0 : rng.uniform(8.0, 18.0);
            SCOPED_TRACE(testing::Message()
                         << "cone " << ra << "," << dec << " r=" << radius << " G<=" << magLimit);

            std::vector<lve::GaiaRow> got, all;
            std::string err;
            ASSERT_TRUE(cat.cone(ra, dec, radius, magLimit, got, &err)) << err;
            // Asks again with a last argument of 360, which makes the reader go through every
            // chunk. If only got differs from the scan, the choice of chunks is wrong; if both
            // differ, the fault lies in decoding or in the row limits.
            ASSERT_TRUE(cat.cone(ra, dec, radius, magLimit, all, &err, 360.0)) << err;
            const auto want = lvtest::bruteForceCone(stars, ra, dec, radius, magLimit);
            expectSameRows(got, want);
            expectSameRows(all, want);

            // How many of these stars a chunk choice by centre distance within
            // radius + 1.5 chunk sizes would have lost.
            for (const lve::GaiaRow& r : want) {
                double cra, cdec;
                // The star's chunk is found again from its position, because a returned row does
                // not say which chunk it came from.
                lve::healpixNestCenter(order, lve::healpixNestPixel(order, r.ra, r.dec), cra, cdec);
                if (lve::angularDistanceDeg(ra, dec, cra, cdec) > radius + oldMargin) ++missedByCentreMargin;
            }
        }
        // Without this check the test could keep passing after a change to the field or the cones
        // that leaves no star in the hard region.
        EXPECT_GT(missedByCentreMargin, 0u) << "the field no longer tests stars beyond a chunk-centre margin";
    }
}

TEST(CatalogConeTest, RandomConesAtSeveralOrdersMatchTheScan) {
    lvtest::TempDir dir;
    lvtest::SeededRandom rng(4102);
    std::vector<CatalogStar> stars;
    for (int i = 0; i < 30000; ++i) {
        CatalogStar s;
        s.ra = rng.uniform(0.0, 360.0);
        s.dec = std::asin(rng.uniform(-1.0, 1.0)) * 180.0 / M_PI;
        s.mag = rng.uniform(3.0, 20.0);
        stars.push_back(s);
    }
    // Crowd the poles and RA 0, where the pixel geometry changes.
    for (int i = 0; i < 2000; ++i) {
        stars.push_back(starAt(rng.uniform(0.0, 360.0), rng.uniform(88.0, 90.0), 10));
        stars.push_back(starAt(rng.uniform(0.0, 360.0), rng.uniform(-90.0, -88.0), 10));
        // RA runs from -1 to 1 here, so the catalog writer and the scan also receive negative
        // values, and cones near RA 0 have stars on both sides of the wrap.
        stars.push_back(starAt(rng.uniform(-1.0, 1.0), rng.uniform(-30.0, 30.0), 10));
    }
    // These orders have 48, 768 and 49152 chunks, so a 25 degree cone ranges from touching a few
    // large chunks to covering thousands of small ones. Only the order 3 file is compressed.
    for (int order : {1, 3, 6}) {
        SCOPED_TRACE(order);
        const std::string path = dir.file("o" + std::to_string(order) + ".cat");
        ASSERT_TRUE(lvtest::writeBytes(path, lvtest::buildCatalog(stars, uint32_t(order), order == 3)));
        lve::GaiaCatalog cat;
        ASSERT_TRUE(cat.open(path));
        // The centres include a point near the north pole, the south pole itself, and two close
        // enough to RA 0 for a cone to cross it.
        const double centres[][2] = {{0.0, 89.5},   {180.0, -90.0}, {0.2, 0.0},
                                     {359.9, 10.0}, {77.0, 41.8},   {250.0, -60.0}};
        for (const auto& c : centres)
            for (double radius : {0.3, 1.5, 4.0, 25.0}) {
                SCOPED_TRACE(testing::Message() << c[0] << "," << c[1] << " r=" << radius);
                std::vector<lve::GaiaRow> got;
                ASSERT_TRUE(cat.cone(c[0], c[1], radius, 18.0, got));
                expectSameRows(got, lvtest::bruteForceCone(stars, c[0], c[1], radius, 18.0));
            }
    }
}

// One open catalog serves four threads at once, so cone() must not keep state that one query could
// spoil for another. The file is compressed, which brings decompression into the test too.
TEST(CatalogConeTest, ConcurrentQueriesAgree) {
    lvtest::TempDir dir;
    const auto stars = cornerField(3, 99, 5000);
    ASSERT_TRUE(lvtest::writeBytes(dir.file("c.cat"), lvtest::buildCatalog(stars, 3, true)));
    lve::GaiaCatalog cat;
    ASSERT_TRUE(cat.open(dir.file("c.cat")));
    std::vector<lve::GaiaRow> reference;
    ASSERT_TRUE(cat.cone(30, 30, 10, 18, reference));
    // Sized before the threads start, because each thread holds a reference to its own element and
    // growing the vector would leave those references dangling.
    std::vector<std::vector<lve::GaiaRow>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&cat, &r] {
            for (int i = 0; i < 20; ++i) {
                // Without the clear, the rows of all 20 rounds would pile up. Only the last
                // round's rows are left to compare with the reference.
                r.clear();
                cat.cone(30, 30, 10, 18, r);
            }
        });
    // All threads must have ended before their results are read.
    for (auto& t : threads) t.join();
    for (const auto& r : results) expectSameRows(r, reference);
}

} // namespace
