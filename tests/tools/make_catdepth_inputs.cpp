// Writes the inputs of the catalog-depth mode cases of CTest
// (tests/selftest_modes.cmake) into the folder given as the only argument:
//
//   gaia_lv.cat     the catalog of the fields below
//   solved.xisf     1200 x 900, solved, centred on a bright-table star
//   large.xisf      2400 x 1600, solved, the same sky at 1"/px (the overlay
//                   picture is scaled down)
//   unsolved.xisf   solved.xisf without its solution
#include "solved_field.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out(argv[1]);
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    lvtest::SolvedFieldSetup solved;
    lvtest::SolvedFieldSetup large;
    large.width = 2400;
    large.height = 1600;
    large.arcsecPerPixel = 1.0;
    lvtest::SolvedFieldSetup unsolved;
    unsolved.withSolution = false;
    bool ok =
        lvtest::writeSolvedField(solved, (out / "solved.xisf").string(), (out / "gaia_lv.cat").string());
    ok &= lvtest::writeSolvedField(large, (out / "large.xisf").string(),
                                   (out / "large" / "gaia_lv.cat").string());
    ok &= lvtest::writeSolvedField(unsolved, (out / "unsolved.xisf").string(), {});
    if (!ok) std::fprintf(stderr, "make_catdepth_inputs: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
