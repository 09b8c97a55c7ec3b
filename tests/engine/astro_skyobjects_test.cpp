// Lookup key, the built-in name and distance tables, and the distance lookup.
#include "lv_skyobjects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The buffer holds maxChars characters plus the terminator and starts full of 'x', so strlen can
// equal the returned length only if the call itself wrote the terminator exactly there.
std::string keyOf(const std::string& text, std::size_t maxChars = lve::kQueryKeyMax) {
    std::vector<char> buf(maxChars + 1, 'x');
    const std::size_t n = lve::objectLookupKey(text.data(), text.size(), buf.data(), maxChars);
    EXPECT_EQ(std::strlen(buf.data()), n);
    return std::string(buf.data(), n);
}

// Splits on whitespace, so "Ced214 Sh2-171" gives two tokens and an empty list gives none. An
// alias therefore can't contain a space.
std::vector<std::string> splitAliases(const char* aliases) {
    std::vector<std::string> out;
    std::istringstream in(aliases);
    std::string token;
    while (in >> token) out.push_back(token);
    return out;
}

// Dropped characters go before zeros are judged: "NGC 1 042" becomes NGC1042, where the 0 now
// follows a digit and stays. A run of zeros goes only when it starts a number and another digit
// follows it, hence M0042 gives M42 while M00 and B0A are unchanged. The non-ASCII literal is
// split into pieces because a hex escape would otherwise swallow the following "be" or "31" as
// more hex digits.
TEST(LookupKey, NormalisesCaseSpacingPunctuationAndLeadingZeros) {
    struct Case {
        const char* name;
        const char* text;
        const char* key;
    } const kCases[] = {
        {"zero-padded Messier", "M042", "M42"},
        {"spaced Messier", "M 42", "M42"},
        {"lower case", "m042", "M42"},
        {"zero-padded NGC", "NGC 0224", "NGC224"},
        {"number first", "047 Tuc", "47TUC"},
        {"zero alone stays", "M0", "M0"},
        {"zeros alone stay", "M00", "M00"},
        {"zero before a letter stays", "B0A", "B0A"},
        {"only zeros stay", "000", "000"},
        {"several zeros go", "M0042", "M42"},
        {"zeros after the first number stay", "NGC 1 042", "NGC1042"},
        {"punctuation dropped", "Sh2-101", "SH2101"},
        {"apostrophe dropped", "Thor's Helmet", "THORSHELMET"},
        {"non-ASCII bytes dropped",
         "\xC3\x9C"
         "ber M\xC2\xB0"
         "31",
         "BERM31"},
        {"empty", "", ""},
        {"nothing to keep", "-- ?!", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyOf(c.text), c.key);
    }
}

// Cutting comes first, zero removal second. M plus 62 zeros already fills the 63 characters, so
// the 7 is never seen and the zeros have no digit to lead; the opposite order would give M7.
TEST(LookupKey, StopsAtTheLimitBeforeRemovingZeros) {
    EXPECT_EQ(keyOf(std::string(70, 'a')), std::string(63, 'A'));
    EXPECT_EQ(keyOf(std::string(200, 'b'), lve::kTableKeyMax), std::string(127, 'B'));
    // The limit counts kept characters only.
    EXPECT_EQ(keyOf(std::string(100, ' ') + "m 0042"), "M42");
    // "M" followed by 62 zeros and a digit: the digit lies beyond the limit, so the zeros stay.
    EXPECT_EQ(keyOf("M" + std::string(62, '0') + "7"), "M" + std::string(62, '0'));
    // Seven characters plus the terminator. The array is left uninitialised, so the empty-string
    // check relies on the call writing a terminator even for null text.
    char buf[8];
    EXPECT_EQ(lve::objectLookupKey(nullptr, buf, 7), 0u);
    EXPECT_STREQ(buf, "");
}

// Strictly ascending strcmp order proves both sorting and uniqueness, as an equal neighbour fails
// too. Digits sort before letters in ASCII, which is why a key starting with 1 comes first.
TEST(NameTables, KeysAreSortedUniqueAndInKeyForm) {
    ASSERT_GT(lve::s_lvNameKeyCount, 1);
    EXPECT_STREQ(lve::s_lvNameKeys[0].key, "13THPEARLNEBULA");
    EXPECT_STREQ(lve::s_lvNameKeys[lve::s_lvNameKeyCount - 1].key, "ZWII108GROUP");
    for (int i = 0; i < lve::s_lvNameKeyCount; ++i) {
        const lve::LVNameKey& k = lve::s_lvNameKeys[i];
        SCOPED_TRACE(k.key);
        // A stored key must normalise to itself, or no normalised query could ever equal it. This
        // also holds keys to the query length limit.
        ASSERT_EQ(keyOf(k.key), k.key);
        ASSERT_FALSE(std::string(k.key).empty());
        // The object field is a row index into s_lvNameObjects, so it must lie in 0 to count - 1.
        // Several keys may carry the same index.
        ASSERT_GE(k.object, 0);
        ASSERT_LT(k.object, lve::s_lvNameObjectCount);
        if (i > 0) {
            ASSERT_LT(std::strcmp(lve::s_lvNameKeys[i - 1].key, k.key), 0);
        }
        ASSERT_EQ(lve::findNameKeyObject(k.key), k.object);
    }
}

TEST(NameTables, ObjectsHaveNamesAndSkyPositions) {
    for (int i = 0; i < lve::s_lvNameObjectCount; ++i) {
        const lve::LVNameObject& o = lve::s_lvNameObjects[i];
        SCOPED_TRACE(i);
        ASSERT_NE(o.name, nullptr);
        ASSERT_GT(std::strlen(o.name), 0u);
        // Written as positive range tests, so a NaN coordinate fails as well. Both 0 and 360 are
        // accepted for RA.
        ASSERT_TRUE(o.ra >= 0.0 && o.ra <= 360.0);
        ASSERT_TRUE(o.dec >= -90.0 && o.dec <= 90.0);
    }
}

TEST(NameTables, KnownNamesFindTheirObject) {
    struct Case {
        const char* key;
        const char* name;
        double ra;
        double dec;
    } const kCases[] = {
        {"M42", "Great Orion Nebula", 83.85, -5.45},
        {"MESSIER42", "Great Orion Nebula", 83.85, -5.45},
        {"NGC1976", "Great Orion Nebula", 83.85, -5.45},
        {"ORIONNEBULA", "Great Orion Nebula", 83.85, -5.45},
        {"GREATORIONNEBULA", "Great Orion Nebula", 83.85, -5.45},
        {"ORION", "Great Orion Nebula", 83.85, -5.45},
        {"M45", "Pleiades", 56.75, 24.117},
        {"SEVENSISTERS", "Pleiades", 56.75, 24.117},
        {"SUBARU", "Pleiades", 56.75, 24.117},
        {"C14", "Double Cluster", 34.75, 57.15},
        {"CALDWELL14", "Double Cluster", 34.75, 57.15},
        {"DOUBLECLUSTER", "Double Cluster", 34.75, 57.15},
        {"NGC869", "Double Cluster", 34.75, 57.15},
        {"M110", "NGC205", 10.1, 41.6833},
        {"NGC205", "NGC205", 10.1, 41.6833},
        {"47TUC", "47 Tuc", 6.025, -72.0833},
        {"NGC104", "47 Tuc", 6.025, -72.0833},
        {"C106", "47 Tuc", 6.025, -72.0833},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        const int row = lve::findNameKeyObject(c.key);
        // A miss is -1, which would index before the table, so the test has to stop here.
        ASSERT_GE(row, 0);
        EXPECT_STREQ(lve::s_lvNameObjects[row].name, c.name);
        EXPECT_DOUBLE_EQ(lve::s_lvNameObjects[row].ra, c.ra);
        EXPECT_DOUBLE_EQ(lve::s_lvNameObjects[row].dec, c.dec);
    }
    // A few more kinds of name the tables carry: catalogue designations and named stars.
    for (const char* key : {"IC434", "SH2101", "VDB142", "B33", "RIGEL", "BETELGEUSE", "HIP24436"}) {
        SCOPED_TRACE(key);
        EXPECT_GE(lve::findNameKeyObject(key), 0);
    }
}

// The lookup expects a finished key and compares it whole: "m42" misses because nothing is
// normalised here, and "13THPEARLNEBUL" misses although it is the first key less its last letter.
TEST(NameTables, MissesAndEmptyKeysFindNothing) {
    for (const char* key : {"", "NGC999999", "0", "ZZZZZZZZ", "13THPEARLNEBUL", "m42"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(lve::findNameKeyObject(key), -1);
    }
    EXPECT_EQ(lve::findNameKeyObject(nullptr), -1);
}

TEST(SkyObjects, RowsAreOrderedUniqueAndCarryDistances) {
    const int n = lve::s_lvSkyObjectCount;
    ASSERT_GT(n, 2);
    EXPECT_STREQ(lve::s_lvSkyObjects[n - 2].designation, "IC1795");
    EXPECT_STREQ(lve::s_lvSkyObjects[n - 1].designation, "M65");
    std::set<std::string> designations;
    for (int i = 0; i < n; ++i) {
        const lve::LVSkyObject& r = lve::s_lvSkyObjects[i];
        SCOPED_TRACE(r.designation);
        ASSERT_TRUE(designations.insert(r.designation).second) << "designation listed twice";
        // Unused text fields are empty strings, not null; the std::string built from aliases below
        // depends on that.
        ASSERT_TRUE(r.aliases && r.commonName && r.note);
        ASSERT_TRUE(std::isfinite(r.distancePc) && r.distancePc > 0.0f);
        ASSERT_TRUE(r.ra >= 0.0 && r.ra <= 360.0 && r.dec >= -90.0 && r.dec <= 90.0);
        // The last two rows, IC1795 and M65, stand outside the RA order, so the comparison ends at
        // row n - 3. Equal RA values are allowed.
        if (i > 0 && i < n - 2) {
            ASSERT_LE(lve::s_lvSkyObjects[i - 1].ra, r.ra);
        }
        // The aliases are single-space separated, without empty tokens.
        const std::string a = r.aliases;
        // Checked on the raw text, since splitting on whitespace would hide doubled or trailing
        // spaces.
        ASSERT_EQ(a.find("  "), std::string::npos);
        ASSERT_TRUE(a.empty() || (a.front() != ' ' && a.back() != ' '));
    }
}

// Getting back i itself means no earlier row may claim this designation as an alias or common
// name, because the first matching row wins. Starting pc at -1 exposes a distance that was not
// written, as table distances are positive.
TEST(SkyObjects, EveryRowIsFoundByItsOwnDesignation) {
    for (int i = 0; i < lve::s_lvSkyObjectCount; ++i) {
        float pc = -1.0f;
        ASSERT_EQ(lve::LVResolveObjectDistance(lve::s_lvSkyObjects[i].designation, pc), i)
            << lve::s_lvSkyObjects[i].designation;
        ASSERT_EQ(pc, lve::s_lvSkyObjects[i].distancePc);
    }
}

TEST(SkyObjects, QuotedRowsHold) {
    struct Case {
        const char* designation;
        const char* aliases;
        const char* commonName;
        double ra;
        double dec;
        float size;
        float distance;
    } const kCases[] = {
        {"NGC40", "C2", "Bow-Tie Nebula", 3.2542, 72.522, 0.6f, 1249.0f},
        {"NGC7822", "Ced214 Sh2-171", "", 0.9, 68.6167, 60.0f, 900.0f},
        {"M65", "", "Leo Triplet", 169.725, 13.0833, 0.0f, 11000000.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.designation);
        float pc = 0.0f;
        const int row = lve::LVResolveObjectDistance(c.designation, pc);
        ASSERT_GE(row, 0);
        const lve::LVSkyObject& r = lve::s_lvSkyObjects[row];
        EXPECT_STREQ(r.aliases, c.aliases);
        EXPECT_STREQ(r.commonName, c.commonName);
        EXPECT_DOUBLE_EQ(r.ra, c.ra);
        EXPECT_DOUBLE_EQ(r.dec, c.dec);
        EXPECT_FLOAT_EQ(r.sizeArcmin, c.size);
        EXPECT_FLOAT_EQ(pc, c.distance);
    }
}

// The query is normalised before matching, so "ngc0040" meets the designation NGC40 and "bow-tie
// nebula" meets the common name "Bow-Tie Nebula", both as keys.
TEST(ResolveDistance, FindsByDesignationAliasOrCommonName) {
    struct Case {
        const char* name;
        const char* designation;
    } const kCases[] = {
        {"NGC 40", "NGC40"},         {"ngc0040", "NGC40"},   {"C2", "NGC40"},
        {"bow-tie nebula", "NGC40"}, {"Barnard 33", "B33"},  {"Horsehead Nebula", "IC434"},
        {"IC 2118", "NGC1909"},      {"Sh2-277", "NGC2024"}, {"flame nebula", "NGC2024"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        float pc = 0.0f;
        const int row = lve::LVResolveObjectDistance(c.name, pc);
        ASSERT_GE(row, 0);
        EXPECT_STREQ(lve::s_lvSkyObjects[row].designation, c.designation);
        EXPECT_EQ(pc, lve::s_lvSkyObjects[row].distancePc);
    }
}

// "--", blanks and the non-ASCII name all reduce to an empty key. Rows such as NGC7822 have an
// empty common name, so an empty query must be refused rather than matched against them. The
// caller's distance must survive a miss.
TEST(ResolveDistance, NothingFoundLeavesTheDistanceAlone) {
    for (const char* name : {"", "--", "  ", "NGC 999999", "No Such Nebula", "\xC3\xA9\xC3\xA9"}) {
        SCOPED_TRACE(name);
        float pc = 123.0f;
        EXPECT_EQ(lve::LVResolveObjectDistance(name, pc), -1);
        EXPECT_EQ(pc, 123.0f);
    }
    float pc = 5.0f;
    EXPECT_EQ(lve::LVResolveObjectDistance(nullptr, pc), -1);
    EXPECT_EQ(pc, 5.0f);
}

TEST(ResolveDistance, ANameSharedByTwoRowsGivesTheFirst) {
    // Collect, for each alias key, the rows that list it; any key on two rows shows the rule.
    int checked = 0;
    // Row 0 has no earlier row to share with. The limit of 20 is tested between rows, so the
    // aliases of one row can carry the count past it.
    for (int j = 1; j < lve::s_lvSkyObjectCount && checked < 20; ++j) {
        for (const std::string& alias : splitAliases(lve::s_lvSkyObjects[j].aliases)) {
            const std::string key = keyOf(alias);
            int first = -1;
            for (int i = 0; i < j && first < 0; ++i) {
                const lve::LVSkyObject& r = lve::s_lvSkyObjects[i];
                // Stored names are keyed with the larger table limit, so a long name is not cut to
                // query length and made to look equal to a shorter key.
                if (keyOf(r.designation, lve::kTableKeyMax) == key ||
                    keyOf(r.commonName, lve::kTableKeyMax) == key)
                    first = i;
                for (const std::string& a : splitAliases(r.aliases))
                    if (first < 0 && keyOf(a) == key) first = i;
            }
            // The alias belongs to row j alone so far, which says nothing about precedence.
            if (first < 0) continue;
            float pc = 0.0f;
            EXPECT_EQ(lve::LVResolveObjectDistance(alias.c_str(), pc), first) << alias;
            ++checked;
        }
    }
    // Without this, a table with no shared names would pass with nothing compared.
    EXPECT_GT(checked, 0) << "the table lists no name twice any more; pick another example";
    // Names of the Rosette complex are shared by several rows; the first in RA order wins.
    float pc = 0.0f;
    const int rosette = lve::LVResolveObjectDistance("Rosette Nebula", pc);
    ASSERT_GE(rosette, 0);
    // Only common names of earlier rows are compared; the row found may itself have matched
    // through another field.
    for (int i = 0; i < rosette; ++i) EXPECT_NE(keyOf(lve::s_lvSkyObjects[i].commonName), "ROSETTENEBULA");
}

} // namespace
