/*
 * Checks the sky-object table and the lookup of a distance by name. A fixed list of names must
 * resolve to distances within set bounds, then each table row must be found by its own
 * designation, and last a made-up designation must be refused. All three parts add to one failure
 * count that decides the exit status, and no failure stops the run, so a single run reports them
 * together.
 */
#include "selftest/ObjectModes.h"

#include "lv_skyobjects.h"

#include <cstdio>
#include <iterator>

namespace {

struct DistanceCheck {
    const char* name;
    double low;  // parsecs, inclusive
    double high; // parsecs, inclusive
};

// The first three rows check that spacing and letter case of a designation do not matter.
constexpr DistanceCheck kDistanceChecks[] = {
    {"NGC 2023", 200, 900},
    {"NGC2023", 200, 900},
    {"ngc2023", 200, 900},
    {"NGC 2024", 200, 900},
    {"Flame Nebula", 200, 900},
    {"Sh2-277", 200, 900},
    {"IC 434", 200, 900},
    {"B33", 200, 900},
    {"Horsehead Nebula", 200, 900},
    {"Barnard 33", 200, 900},
    {"NGC 1977", 200, 900},
    {"Running Man Nebula", 200, 900},
    {"IC 2118", 100, 600},
    {"NGC 1499", 100, 700},
    {"California Nebula", 100, 700},
    {"NGC 281", 1500, 4500},
    {"Pacman Nebula", 1500, 4500},
    {"IC 5070", 300, 1200},
    {"Pelican Nebula", 300, 1200},
    {"IC 443", 700, 2500},
    {"Jellyfish Nebula", 700, 2500},
    {"NGC 2359", 1500, 6000},
    {"Thor's Helmet", 1500, 6000},
    {"NGC 6334", 700, 2500},
    {"Cat's Paw Nebula", 700, 2500},
    {"IC 4628", 900, 3000},
    {"Prawn Nebula", 900, 3000},
    {"NGC 6995", 250, 900},
    {"Tulip Nebula", 900, 3500},
    {"Spaghetti Nebula", 400, 2000},
    {"M42", 200, 900},
    {"NGC 7000", 300, 1200},
    {"M8", 700, 2500},
    {"NGC 7023", 200, 900},
    {"NGC 2237", 700, 3000},
    {"Rosette Nebula", 700, 3000},
    {"NGC 2174", 700, 3000},
};

} // namespace

int runObjectsMode(const QStringList&) {
    int failures = 0;
    for (const DistanceCheck& c : kDistanceChecks) {
        float pc = 0.0f;
        // The lookup returns the row index, or a negative value when the name is unknown, and puts
        // the distance in pc. The sign is tested first, so pc is judged only after a hit.
        if (lve::LVResolveObjectDistance(c.name, pc) < 0) {
            std::printf("  FAIL %-22s does not resolve at all\n", c.name);
            ++failures;
        } else if (pc < c.low || pc > c.high) {
            std::printf("  FAIL %-22s -> %.0f pc, outside %.0f..%.0f\n", c.name, static_cast<double>(pc),
                        c.low, c.high);
            ++failures;
        }
    }

    int duplicates = 0;
    int sharedNames = 0;
    for (int i = 0; i < lve::s_lvSkyObjectCount; ++i) {
        const lve::LVSkyObject& row = lve::s_lvSkyObjects[i];
        float pc = 0.0f;
        // If rows 3 and 10 had the same designation and the lookup gave 3, row 10 would be
        // reported, since a search by its id could not reach it.
        if (lve::LVResolveObjectDistance(row.designation, pc) != i) {
            std::printf("  FAIL duplicate id %s (row %d is unreachable by its own id)\n", row.designation, i);
            ++duplicates;
            ++failures;
        }
        // Rows with an empty common name are skipped. A name that leads to another row is counted
        // but is no failure.
        if (row.commonName[0] && lve::LVResolveObjectDistance(row.commonName, pc) != i) ++sharedNames;
    }

    float pc = 0.0f;
    if (lve::LVResolveObjectDistance("NGC 999999", pc) >= 0) {
        std::printf("  FAIL tripwire: a nonsense designation resolved\n");
        ++failures;
    }

    std::printf("objects: %d rows, %d name checks, %d duplicate ids, %d shared names (informational)\n",
                lve::s_lvSkyObjectCount, static_cast<int>(std::size(kDistanceChecks)), duplicates,
                sharedNames);
    std::printf(failures == 0 ? "objects: OK\n" : "objects: FAIL\n");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
