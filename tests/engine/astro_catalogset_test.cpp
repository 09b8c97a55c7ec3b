// A base catalog with its numbered supplements: which files join, in which
// order, how failures are reported, and one cone over all of them.
#include "lv_catalog.h"

#include "catalog_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A tiny valid catalog whose stars all lie near (50, 20); `stars` tells files
// apart by their row count.
lvtest::CatalogBytes smallCatalog(int stars) {
    // Stars sit 0.01 degree of RA apart at Dec 20, so 100 of them end at RA 50.99, about 0.93
    // degree from (50, 20). A cone of radius 1 there still takes in all 100; a file of 200 would
    // reach past it.
    std::vector<lvtest::CatalogStar> list;
    for (int i = 0; i < stars; ++i) {
        lvtest::CatalogStar s;
        s.ra = 50.0 + 0.01 * i;
        s.dec = 20.0;
        list.push_back(s);
    }
    return lvtest::buildCatalog(list, 2, false);
}

// The folder is created first, so tests can name nested paths freely. A failed ASSERT here ends
// only this helper: the calling test goes on, with the failure recorded.
void put(const fs::path& path, int stars) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(lvtest::writeBytes(path.string(), smallCatalog(stars)));
}

// Gives each member as "folder/file" in the set's own order, so a test sees which of two folders
// supplied a number as well as where the file was placed.
std::vector<std::string> memberNames(const lve::GaiaCatalogSet& set) {
    std::vector<std::string> names;
    for (const auto& m : set.members())
        names.push_back(fs::path(m.path()).parent_path().filename().string() + "/" +
                        fs::path(m.path()).filename().string());
    return names;
}

TEST(CatalogSetTest, SupplementNames) {
    struct Case {
        const char* name;
        bool match;
        int number;
    };
    // A name matches only as a whole, with exactly three digits and in any mix of upper and lower
    // case. The 0 in the rows that do not match is a filler and is not compared.
    const Case kCases[] = {
        {"gaia_lv_001.cat", true, 1},
        {"GAIA_LV_123.CAT", true, 123},
        {"Gaia_Lv_999.Cat", true, 999},
        {"gaia_lv_000.cat", true, 0},
        {"gaia_lv_01.cat", false, 0},
        {"gaia_lv_0001.cat", false, 0},
        {"gaia_lv_001.cat.part", false, 0},
        {"gaia_lv_00a.cat", false, 0},
        {"xgaia_lv_001.cat", false, 0},
        {"gaia_lv_001.ca", false, 0},
        {"gaia-lv_001.cat", false, 0},
        {"gaia_lv.cat", false, 0},
        {"", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts at -1 so that the 0 expected for "gaia_lv_000.cat" can only come from the call
        // itself.
        int number = -1;
        EXPECT_EQ(lve::isCatalogSupplementName(c.name, &number), c.match);
        if (c.match) {
            EXPECT_EQ(number, c.number);
        }
    }
}

TEST(CatalogSetTest, BaseAlone) {
    lvtest::TempDir dir;
    const fs::path base = dir.path() / "cat" / "gaia_lv.cat";
    put(base, 3);
    lve::GaiaCatalogSet set;
    // A successful open without complaints has to clear text left over from an earlier call.
    std::string err = "stale";
    ASSERT_TRUE(set.open(base.string(), &err, {}));
    EXPECT_EQ(err, "");
    EXPECT_EQ(set.fileCount(), 1u);
    // With a single member the signature is just its path, without a separator.
    EXPECT_EQ(set.signature(), base.string());
    EXPECT_EQ(set.totalStars(), 3u);
}

// The row counts act as fingerprints: the right choice of files gives 1 + 100 + 2 + 7 + 10 = 120
// stars. Taking the user folder's 002 as well would add 200, and a near miss would add 1000.
TEST(CatalogSetTest, MembersComeInNumberOrderAndTheBaseFolderWins) {
    lvtest::TempDir dir;
    const fs::path baseDir = dir.path() / "install", extra = dir.path() / "user";
    put(baseDir / "gaia_lv.cat", 1);
    put(baseDir / "gaia_lv_010.cat", 10);
    put(baseDir / "gaia_lv_002.cat", 2);
    put(extra / "gaia_lv_001.cat", 100);
    put(extra / "gaia_lv_002.cat", 200); // the base folder's 002 wins
    // Near misses and things that are not regular files.
    put(baseDir / "gaia_lv_01.cat", 1000);
    put(baseDir / "gaia_lv_0003.cat", 1000);
    put(extra / "gaia_lv_004.cat.part", 1000);
    // Both names fit the pattern, but one is a folder and the other a link whose target does not
    // exist. Neither may join, and neither may leave a message in err.
    fs::create_directories(extra / "gaia_lv_005.cat");
    fs::create_symlink(dir.path() / "nowhere.cat", extra / "gaia_lv_006.cat");
    // A link to a regular file counts.
    put(dir.path() / "elsewhere" / "x.cat", 7);
    // The member goes by the link's name and not by its target's: "x.cat" would not match, while
    // the upper-case link counts as number 7.
    fs::create_symlink(dir.path() / "elsewhere" / "x.cat", extra / "GAIA_LV_007.CAT");

    lve::GaiaCatalogSet set;
    std::string err;
    ASSERT_TRUE(set.open((baseDir / "gaia_lv.cat").string(), &err, extra.string()));
    EXPECT_EQ(err, "");
    // Numbers are merged across both folders before sorting, so the user folder's 001 comes
    // between the base and the base folder's 002. The base comes first whatever the numbers are.
    EXPECT_EQ(memberNames(set), (std::vector<std::string>{"install/gaia_lv.cat", "user/gaia_lv_001.cat",
                                                          "install/gaia_lv_002.cat", "user/GAIA_LV_007.CAT",
                                                          "install/gaia_lv_010.cat"}));
    EXPECT_EQ(set.totalStars(), 1u + 100u + 2u + 7u + 10u);
    std::string sig;
    // The signature is the member paths joined by "|" in member order, so it changes when a file
    // joins, leaves or moves.
    for (const auto& m : set.members()) sig += (sig.empty() ? "" : "|") + m.path();
    EXPECT_EQ(set.signature(), sig);

    // One cone over all members, appending in member order.
    std::vector<lve::GaiaRow> rows;
    ASSERT_TRUE(set.cone(50.0, 20.0, 1.0, 20.0, rows, &err)) << err;
    EXPECT_EQ(rows.size(), 1u + 100u + 2u + 7u + 10u);
}

TEST(CatalogSetTest, TheBaseFolderIsScannedOnceHoweverTheExtraFolderNamesIt) {
    lvtest::TempDir dir;
    const fs::path baseDir = dir.path() / "cat";
    put(baseDir / "gaia_lv.cat", 1);
    put(baseDir / "gaia_lv_001.cat", 5);
    fs::create_directory_symlink(baseDir, dir.path() / "link");
    // Four spellings of one folder: its plain path, a link to it, a path through the link and
    // back, and a trailing slash. Comparing the strings would tell them apart.
    const std::string spellings[] = {baseDir.string(), (dir.path() / "link").string(),
                                     (dir.path() / "link" / ".." / "cat").string(), baseDir.string() + "/"};
    for (const std::string& extra : spellings) {
        SCOPED_TRACE(extra);
        lve::GaiaCatalogSet set;
        ASSERT_TRUE(set.open((baseDir / "gaia_lv.cat").string(), nullptr, extra));
        // Scanning the folder twice and keeping both finds would give 3 files and 11 stars.
        EXPECT_EQ(set.fileCount(), 2u);
        EXPECT_EQ(set.totalStars(), 6u);
    }
    // The base reached through the link, the extra folder by its real name.
    lve::GaiaCatalogSet set;
    // The same rule with the roles exchanged: here the base path is the one that has to be
    // resolved.
    ASSERT_TRUE(set.open((dir.path() / "link" / "gaia_lv.cat").string(), nullptr, baseDir.string()));
    EXPECT_EQ(set.fileCount(), 2u);
}

// Number 000 is a valid supplement name, so the scan of the base's own folder finds the base
// again. Opened twice, it would make 3 files and 9 stars instead of 2 and 5.
TEST(CatalogSetTest, ABaseNamedLikeASupplementIsNotOpenedTwice) {
    lvtest::TempDir dir;
    put(dir.path() / "gaia_lv_000.cat", 4);
    put(dir.path() / "gaia_lv_001.cat", 1);
    lve::GaiaCatalogSet set;
    ASSERT_TRUE(set.open((dir.path() / "gaia_lv_000.cat").string()));
    EXPECT_EQ(set.fileCount(), 2u);
    EXPECT_EQ(set.totalStars(), 5u);
}

TEST(CatalogSetTest, FailingSupplementsAreReportedAndSkipped) {
    lvtest::TempDir dir;
    put(dir.path() / "gaia_lv.cat", 2);
    put(dir.path() / "gaia_lv_001.cat", 1);
    lvtest::CatalogBytes cut = smallCatalog(1);
    // The 20 bytes left still begin like a catalog, so the error is about the header's length. The
    // four bytes of the next file fail on the signature instead.
    cut.resize(20);
    ASSERT_TRUE(lvtest::writeBytes(dir.file("gaia_lv_003.cat"), cut));
    ASSERT_TRUE(lvtest::writeBytes(dir.file("gaia_lv_004.cat"), {'n', 'o', 'p', 'e'}));
    lve::GaiaCatalogSet set;
    std::string err;
    ASSERT_TRUE(set.open(dir.file("gaia_lv.cat"), &err));
    // Each failure is prefixed with its file name and the parts are joined by "; " in number
    // order. The open still succeeds, so err can hold text although the result is true.
    EXPECT_EQ(err, "gaia_lv_003.cat: truncated catalog header; gaia_lv_004.cat: not a GAIALV02 catalog: " +
                       dir.file("gaia_lv_004.cat"));
    EXPECT_EQ(set.fileCount(), 2u);
    std::vector<lve::GaiaRow> rows;
    EXPECT_TRUE(set.cone(50.0, 20.0, 1.0, 20.0, rows));
    EXPECT_EQ(rows.size(), 3u);
}

TEST(CatalogSetTest, AFailingBaseLeavesTheSetEmpty) {
    lvtest::TempDir dir;
    put(dir.path() / "a" / "gaia_lv.cat", 2);
    lve::GaiaCatalogSet set;
    // Opened successfully first, so that the failing open below has old members to discard.
    ASSERT_TRUE(set.open((dir.path() / "a" / "gaia_lv.cat").string())); // then replaced by a failed open
    put(dir.path() / "gaia_lv_001.cat", 1);
    std::string err;
    // The base is missing here, though a valid supplement lies beside its path and a valid catalog
    // in the extra folder. Neither may stand in for it.
    EXPECT_FALSE(set.open(dir.file("gaia_lv.cat"), &err, (dir.path() / "a").string()));
    EXPECT_EQ(err, "cannot open catalog file: " + dir.file("gaia_lv.cat"));
    EXPECT_FALSE(set.isOpen());
    EXPECT_EQ(set.signature(), "");
    EXPECT_EQ(set.totalStars(), 0u);
    std::vector<lve::GaiaRow> rows;
    EXPECT_FALSE(set.cone(50.0, 20.0, 1.0, 20.0, rows, &err));
    EXPECT_EQ(err, "catalog not open");
}

// The total comes from the chunk indexes: no payload is read (these files
// have none behind their index).
TEST(CatalogSetTest, TotalStarsFromTheIndexAlone) {
    lvtest::TempDir dir;
    auto indexOnly = [](uint32_t rows) {
        lvtest::CatalogBytes b = lvtest::assembleCatalog(1, false, {});
        // Entry 7 gets an offset of 1 GiB, far past the end of the file, then a byte length at +8
        // and a row count at +12, at 14 bytes a row. Reading the payload would fail, so the right
        // total shows that the index was enough.
        lvtest::putLe64(b, lvtest::catalogIndexEntryOffset(7), 1u << 30);
        lvtest::putLe32(b, lvtest::catalogIndexEntryOffset(7) + 8, rows * 14);
        lvtest::putLe32(b, lvtest::catalogIndexEntryOffset(7) + 12, rows);
        return b;
    };
    ASSERT_TRUE(lvtest::writeBytes(dir.file("gaia_lv.cat"), indexOnly(1000000)));
    ASSERT_TRUE(lvtest::writeBytes(dir.file("gaia_lv_001.cat"), indexOnly(500000)));
    lve::GaiaCatalogSet set;
    ASSERT_TRUE(set.open(dir.file("gaia_lv.cat")));
    EXPECT_EQ(set.totalStars(), 1500000u);
}

TEST(CatalogSetTest, TheConeStopsAtTheFirstFailingMember) {
    lvtest::TempDir dir;
    put(dir.path() / "gaia_lv.cat", 3);
    lvtest::CatalogBytes bad = smallCatalog(2);
    // Header and index stay whole, so open succeeds and the damage shows only when the cone reads
    // the chunk.
    bad.resize(bad.size() - 1); // opens, but its one chunk is cut
    ASSERT_TRUE(lvtest::writeBytes(dir.file("gaia_lv_001.cat"), bad));
    put(dir.path() / "gaia_lv_002.cat", 4);
    lve::GaiaCatalogSet set;
    ASSERT_TRUE(set.open(dir.file("gaia_lv.cat")));
    ASSERT_EQ(set.fileCount(), 3u);
    std::vector<lve::GaiaRow> rows;
    std::string err;
    EXPECT_FALSE(set.cone(50.0, 20.0, 1.0, 20.0, rows, &err));
    EXPECT_EQ(err, "catalog frame read error");
    // The base's 3 rows stay in the output although the call fails. The 4 rows of 002 are not
    // added, because the members after the failing one are not queried.
    EXPECT_EQ(rows.size(), 3u);
}

} // namespace
