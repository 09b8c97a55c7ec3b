// Plate solving of the real photographs of stellarium-data (the rows of
// tests/data/real_sky_refs.tsv) against a catalog built from Tycho-2
// (astrometry-data-tycho2-07-littleendian) by scripts/catalog/, once per run
// into a temporary folder: one benchmark per photograph, the position hint
// 0.03 degrees off in each axis and no scale, the detection done beforehand
// with the solve command's settings. Counter "solved" is 1 when the solve
// succeeded. astrometry.net's solve-field, when installed, is the
// side-by-side reference (run by hand with --downsample 2 and the same hint).
#include "ImageDecode.h"
#include "astro/SolveRequest.h"

#include "lv_catalog.h"
#include "lv_solve.h"
#include "lv_stars.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// One photograph made ready for solving. RealSky fills it once from a table row and the decoded
// file, and solvePhoto then only reads it, so decoding and star detection stay out of the measured
// time. The position is in degrees, and the size is that of the decoded image the stars were
// detected in.
struct Photo {
    std::string name;
    double ra = 0, dec = 0;
    int width = 0, height = 0;
    std::vector<lve::SolveDetStar> stars;
};

// Shared state of all solves. The constructor returns early on a failure with ok still false and
// the reason in why, which solvePhoto reports as a skip.
struct RealSky {
    bool ok = false;
    std::string why;
    std::filesystem::path dir;
    lve::GaiaCatalog catalog;
    std::vector<Photo> photos;

    RealSky() {
        // The process id keeps two runs at the same time from sharing, and deleting, one folder.
        dir = std::filesystem::temp_directory_path() / ("solve_realsky_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const std::string cat = (dir / "gaia_lv.cat").string();
        const std::string cmd = std::string("/usr/bin/python3 '" LV_SOURCE_DIR
                                            "/scripts/catalog/tycho2_catalog.py' build --out '") +
                                cat + "' >/dev/null";
        // The catalog is opened only after the script has exited with 0.
        if (std::system(cmd.c_str()) != 0 || !catalog.open(cat)) {
            why = "cannot build the Tycho-2 catalog (astrometry-data-tycho2-07-littleendian, python3-numpy)";
            return;
        }
        QFile f(QStringLiteral(LV_SOURCE_DIR "/tests/data/real_sky_refs.tsv"));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            why = "no reference table";
            return;
        }
        QTextStream in(&f);
        // The first line is dropped unread, so it must be the column header.
        in.readLine();
        while (!in.atEnd()) {
            const QStringList c = in.readLine().split(QLatin1Char('\t'));
            // Rows not marked "yes" get no entry, so an index into photos counts accepted rows,
            // not table lines.
            if (c.size() < 10 || c[4] != QLatin1String("yes")) continue;
            Photo p;
            p.name = c[0].toStdString();
            p.ra = c[5].toDouble();
            p.dec = c[6].toDouble();
            QImage display;
            lve::Image image;
            lve::Wcs wcs;
            QByteArray bytes;
            QString error;
            // One unreadable picture ends the whole set-up: ok stays false even if earlier
            // photographs were stored.
            if (!decodeImageFile(QStringLiteral("/usr/share/stellarium/nebulae/default/") + c[0], display,
                                 image, wcs, &bytes, &error)) {
                why = "stellarium-data is not installed";
                return;
            }
            p.width = image.width;
            p.height = image.height;
            std::vector<lve::Star> found;
            lve::Image starless;
            lve::detectStars(image, found, starless, lvsolve::detectParams());
            p.stars = lvsolve::solverStars(found);
            photos.push_back(std::move(p));
        }
        ok = !photos.empty();
    }
    ~RealSky() {
        // The error_code form reports failure without throwing, which matters inside a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

RealSky& sky() {
    // Built on first use, so the first solve to run pays for the set-up, before its timing loop
    // starts.
    static RealSky s;
    return s;
}

void solvePhoto(benchmark::State& state, size_t index) {
    RealSky& s = sky();
    if (!s.ok || index >= s.photos.size()) {
        state.SkipWithError(s.why.empty() ? "no such photograph" : s.why.c_str());
        return;
    }
    const Photo& p = s.photos[index];
    lve::SolveConfig cfg;
    cfg.width = p.width;
    cfg.height = p.height;
    cfg.decDeg = p.dec + 0.03;
    // A step in right ascension shrinks with the cosine of the declination, so it is widened to
    // stay 0.03 degrees on the sky: at p.dec = 60 it is about 0.06. Adding 360 before fmod wraps
    // the result into 0 to 360, so 360.02 becomes 0.02.
    cfg.raDeg = std::fmod(p.ra + 0.03 / std::cos(cfg.decDeg * M_PI / 180.0) + 360.0, 360.0);
    bool solved = false;
    for (auto _ : state) {
        lve::Wcs out;
        const lve::SolveResult r = lve::solveImage(cfg, p.stars, s.catalog, out);
        solved = r.ok;
        benchmark::DoNotOptimize(out.valid);
    }
    state.SetLabel(p.name);
    state.counters["solved"] = solved ? 1 : 0;
    state.counters["detections"] = double(p.stars.size());
}

// Matched to photos by position alone, so the order must follow the accepted table rows. The label
// set in solvePhoto shows the file really solved.
const char* const kNames[] = {"n7000", "m42",   "pleiades", "m8",  "m20",         "ic1396",
                              "n2244", "ic434", "sh2-240",  "m78", "ic405-vasey", "n7023"};

// The lambda runs during static initialisation, which registers the solves before main starts.
// Each inner lambda copies i, because it is called long after the loop has ended.
int registered = [] {
    for (size_t i = 0; i < std::size(kNames); ++i)
        benchmark::RegisterBenchmark((std::string("Solve/") + kNames[i]).c_str(),
                                     [i](benchmark::State& st) { solvePhoto(st, i); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
    return 0;
}();

} // namespace
