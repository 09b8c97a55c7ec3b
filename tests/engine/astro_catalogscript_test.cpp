// The catalog script (scripts/catalog/tycho2_catalog.py) on a small index of
// the Tycho-2 layout: the file it builds opens, its cones equal a selection
// by brute force over the index rows, rows of bright stars carry their
// parallax distance and colour, the others the unknown distance, bright
// stars the index lacks are added, and `install` places the file where the
// program looks for its base catalog.
#include "lv_catalog.h"

#include "catalog_writer.h"
#include "fits_index.h"
#include "star_field.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(LV_SOURCE_DIR) / "scripts" / "catalog" / "tycho2_catalog.py";

// Runs the script with the system's Python (numpy comes from Debian there).
int runScript(const std::string& args, const std::string& env = "") {
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string cmd = env + " " + python + " '" + kScript.string() + "' " + args + " > /dev/null";
    return std::system(cmd.c_str());
}

struct Bright {
    double ra, dec, pmRa, pmDec, plx, v, bv; // RA/Dec at J1991.25
};

// Position at J2000 of a bright-table row (as the script moves it).
void brightAt2000(const Bright& b, double& ra, double& dec) {
    const double t = 2000.0 - 1991.25;
    dec = b.dec + b.pmDec * t / 3.6e6;
    ra = b.ra + b.pmRa * t / 3.6e6 / std::cos(b.dec * M_PI / 180.0);
}

class CatalogScript : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kScript)) << kScript;
        lvtest::SeededRandom rng(42);
        // Stars over the whole sky, a crowd around (83.8, -5.4), and some
        // around the pole and RA 0h.
        for (int i = 0; i < 3000; ++i) {
            const double z = rng.uniform(-1.0, 1.0);
            stars.push_back(
                {rng.uniform(0.0, 360.0), std::asin(z) * 180.0 / M_PI, float(rng.uniform(2.0, 12.5))});
        }
        for (int i = 0; i < 800; ++i)
            stars.push_back(
                {83.8 + rng.uniform(-2.0, 2.0), -5.4 + rng.uniform(-2.0, 2.0), float(rng.uniform(6, 12))});
        for (int i = 0; i < 300; ++i) {
            stars.push_back({rng.uniform(0.0, 360.0), rng.uniform(88.0, 90.0), float(rng.uniform(6, 12))});
            stars.push_back({std::fmod(rng.uniform(-1.5, 1.5) + 360.0, 360.0), rng.uniform(-1.5, 1.5),
                             float(rng.uniform(6, 12))});
        }
        // Two bright stars the index holds (0.5" from their moved place) and
        // one it lacks.
        bright = {{83.6, -5.2, 120.0, -80.0, 25.0, 4.2, 0.6},
                  {84.1, -5.9, -10.0, 5.0, 2.5, 4.9, 1.3},
                  {85.0, -4.5, 3.0, 3.0, 10.0, 3.1, -0.1}};
        for (int i = 0; i < 2; ++i) {
            double ra, dec;
            brightAt2000(bright[size_t(i)], ra, dec);
            stars.push_back({ra + 0.5 / 3600.0, dec, float(bright[size_t(i)].v + 0.1)});
        }
        ASSERT_TRUE(lvtest::writeBytes(dir.file("index.fits"), lvtest::buildFitsIndex(stars)));
        std::ofstream tsv(dir.file("bright.tsv"));
        tsv << "# test extract\nhip\tra_deg\tdec_deg\tpmra_mas_yr\tpmdec_mas_yr\tplx_mas\tvmag\tb_v\n";
        int hip = 1;
        for (const Bright& b : bright)
            tsv << hip++ << '\t' << b.ra << '\t' << b.dec << '\t' << b.pmRa << '\t' << b.pmDec << '\t'
                << b.plx << '\t' << b.v << '\t' << b.bv << '\n';
        ASSERT_TRUE(tsv.good());
        tsv.close();
        ASSERT_EQ(runScript("build --index '" + dir.file("index.fits") + "' --bright '" +
                            dir.file("bright.tsv") + "' --order 4 --out '" + dir.file("gaia_lv.cat") + "'"),
                  0);
    }

    lvtest::TempDir dir;
    std::vector<lvtest::FitsIndexStar> stars;
    std::vector<Bright> bright;
};

TEST_F(CatalogScript, ConesEqualABruteForceSelection) {
    lve::GaiaCatalog catalog;
    std::string err;
    ASSERT_TRUE(catalog.open(dir.file("gaia_lv.cat"), &err)) << err;
    EXPECT_EQ(catalog.totalRows(), stars.size() + 1); // the missing bright star added

    struct Case {
        const char* name;
        double ra, dec, radius, magLimit;
    } const kCases[] = {
        {"a crowded field", 83.8, -5.4, 1.5, 18.0}, {"bright stars only", 83.8, -5.4, 2.5, 9.0},
        {"around the pole", 10.0, 89.5, 1.2, 18.0}, {"across RA 0h", 0.2, 0.0, 1.0, 18.0},
        {"a wide cone", 200.0, 20.0, 25.0, 18.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<lve::GaiaRow> rows;
        ASSERT_TRUE(catalog.cone(c.ra, c.dec, c.radius, c.magLimit, rows, &err)) << err;
        // Every index star well inside the cone is there once, none well
        // outside is (positions are stored to 1e-7 degree).
        int inside = 0, edge = 0;
        for (const lvtest::FitsIndexStar& s : stars) {
            const lvtest::FitsIndexDecoded d = lvtest::decodeFitsIndexStar(s);
            const double dist = lve::angularDistanceDeg(c.ra, c.dec, d.ra, d.dec);
            if (double(s.magVt) > c.magLimit + 1e-3) continue;
            if (std::fabs(dist - c.radius) < 1e-5 || std::fabs(double(s.magVt) - c.magLimit) < 1e-3) {
                ++edge;
                continue;
            }
            if (dist > c.radius) continue;
            ++inside;
            int found = 0;
            for (const lve::GaiaRow& r : rows)
                found += lve::angularDistanceDeg(r.ra, r.dec, d.ra, d.dec) < 1e-6 &&
                         std::fabs(r.mag - s.magVt) < 1e-3;
            EXPECT_EQ(found, 1) << s.ra << " " << s.dec;
        }
        EXPECT_GT(inside, 10);
        EXPECT_GE(int(rows.size()), inside);
        EXPECT_LE(int(rows.size()), inside + edge + 1); // + the added bright star
        for (const lve::GaiaRow& r : rows) {
            EXPECT_LE(lve::angularDistanceDeg(c.ra, c.dec, r.ra, r.dec), c.radius);
            EXPECT_LE(r.mag, c.magLimit);
        }
    }
}

TEST_F(CatalogScript, BrightStarsBringTheirDistancesTheRestHaveNone) {
    lve::GaiaCatalog catalog;
    ASSERT_TRUE(catalog.open(dir.file("gaia_lv.cat")));
    std::vector<lve::GaiaRow> rows;
    ASSERT_TRUE(catalog.cone(84.0, -5.2, 1.5, 18.0, rows));
    int withDistance = 0;
    for (const lve::GaiaRow& r : rows) {
        if (r.distance <= 50000.0) {
            ++withDistance;
            continue;
        }
        // Unknown distance: beyond the range in which the program uses one.
        EXPECT_FALSE(r.hasColor);
    }
    EXPECT_EQ(withDistance, 3);
    struct Case {
        const char* name;
        size_t bright;
        float mag;
    } const kCases[] = {
        {"matched, near", 0, 4.3f},
        {"matched, far", 1, 5.0f},
        {"absent from the index, added", 2, 3.1f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bright& b = bright[c.bright];
        double ra, dec;
        brightAt2000(b, ra, dec);
        const lve::GaiaRow* hit = nullptr;
        for (const lve::GaiaRow& r : rows)
            if (lve::angularDistanceDeg(r.ra, r.dec, ra, dec) < 2.0 / 3600.0) hit = &r;
        ASSERT_NE(hit, nullptr);
        EXPECT_NEAR(hit->distance, 1000.0 / b.plx, 0.003 * 1000.0 / b.plx);
        EXPECT_TRUE(hit->hasColor);
        EXPECT_NEAR(hit->bpRp, 1.25 * b.bv + 0.05, 1e-3);
        EXPECT_NEAR(hit->mag, c.mag, 1e-3);
    }
}

TEST_F(CatalogScript, InstallPlacesTheFileWhereTheProgramLooks) {
    const std::string data = dir.file("xdg-data");
    ASSERT_EQ(runScript("install '" + dir.file("gaia_lv.cat") + "'", "XDG_DATA_HOME='" + data + "'"), 0);
    const fs::path placed =
        fs::path(data) / "Halvorn Imaging" / "Lumivista Studio" / "catalog" / "gaia_lv.cat";
    lve::GaiaCatalog catalog;
    std::string err;
    EXPECT_TRUE(catalog.open(placed.string(), &err)) << err;
    EXPECT_EQ(fs::file_size(placed), fs::file_size(dir.file("gaia_lv.cat")));

    // Anything but a catalog is refused and nothing is placed.
    std::ofstream(dir.file("notes.txt")) << "not a catalog";
    const std::string other = dir.file("other-data");
    EXPECT_NE(
        runScript("install '" + dir.file("notes.txt") + "' 2>/dev/null", "XDG_DATA_HOME='" + other + "'"), 0);
    EXPECT_FALSE(fs::exists(fs::path(other) / "Halvorn Imaging"));
}

} // namespace
