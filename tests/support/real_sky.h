// Real photographs with reference plate solutions, and the Tycho-2 stars on
// them: the rows of tests/data/real_sky_refs.tsv and real_sky_refs_more.tsv
// (the tables live in the repository, see tests/data/README.md; the
// photographs are installed by the stellarium-data package), the stars of
// the astrometry.net Tycho-2 index file
// (astrometry-data-tycho2-07-littleendian) read the way
// scripts/catalog/tycho2_catalog.py reads them, and their pixel positions by
// the rows' linear (TAN) model. The photographs and the index file are not
// copied: callers skip when those packages are absent. Header-only.
//
//   const auto rows = lvtest::readRealSkyRefs(lvtest::kRealSkyRefs);
//   const lvtest::TychoStars tycho = lvtest::readTychoStars(lvtest::kTychoIndex);
//   for (const lvtest::SkyPixel& s : lvtest::catalogOnImage(rows[0], tycho, 11.0)) ...
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace lvtest {

inline const char* const kRealSkyRefs = LV_SOURCE_DIR "/tests/data/real_sky_refs.tsv";
inline const char* const kRealSkyRefsMore = LV_SOURCE_DIR "/tests/data/real_sky_refs_more.tsv";
inline const char* const kRealSkyPhotos = "/usr/share/stellarium/nebulae/default/";
inline const char* const kTychoIndex = "/usr/share/astrometry/index-tycho2-07.littleendian.fits";

// One row of refs.tsv.
struct RealSkyRef {
    std::string name;
    int width = 0;
    int height = 0;
    bool solved = false;
    double ra = 0.0; // image centre, degrees J2000
    double dec = 0.0;
    double arcsecPerPx = 0.0;
    double upPaDeg = 0.0; // position angle of the image's "up" (row 0), north through east
    bool eastLeft = true;
    int image2xySources = 0;
    double image2xyRecallVt10 = 0.0;
};

// The rows of a refs.tsv file; empty when it cannot be read.
inline std::vector<RealSkyRef> readRealSkyRefs(const std::string& path) {
    std::vector<RealSkyRef> out;
    std::ifstream in(path);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) f.push_back(cell);
        if (f.size() < 11) continue;
        RealSkyRef r;
        r.name = f[0];
        r.width = std::atoi(f[1].c_str());
        r.height = std::atoi(f[2].c_str());
        r.solved = f[4] == "yes";
        auto num = [](const std::string& s) { return s.empty() ? 0.0 : std::strtod(s.c_str(), nullptr); };
        r.ra = num(f[5]);
        r.dec = num(f[6]);
        r.arcsecPerPx = num(f[7]);
        r.upPaDeg = num(f[8]);
        r.eastLeft = f[9] == "yes";
        r.image2xySources = std::atoi(f[10].c_str());
        r.image2xyRecallVt10 = f.size() > 11 ? num(f[11]) : 0.0;
        out.push_back(r);
    }
    return out;
}

// Unit vectors and VT magnitudes of the Tycho-2 index file's stars.
struct TychoStars {
    std::vector<double> x, y, z;
    std::vector<float> vt;
    bool empty() const { return vt.empty(); }
};

namespace realsky_detail {

struct FitsTable {
    uint64_t offset = 0;
    uint64_t rowBytes = 0;
    uint64_t rows = 0;
};

// Every binary table of a FITS file by the name of its first column.
inline std::map<std::string, FitsTable> fitsTables(std::ifstream& f) {
    std::map<std::string, FitsTable> tables;
    f.seekg(0, std::ios::end);
    const uint64_t size = uint64_t(f.tellg());
    uint64_t pos = 0;
    while (pos + 2880 <= size) {
        f.seekg(std::streamoff(pos));
        std::map<std::string, std::string> cards;
        uint64_t blocks = 0;
        bool ended = false;
        char block[2880];
        while (!ended) {
            if (!f.read(block, sizeof block)) return tables;
            ++blocks;
            for (int i = 0; i < 36 && !ended; ++i) {
                const std::string card(block + i * 80, 80);
                std::string key = card.substr(0, 8);
                key.erase(key.find_last_not_of(' ') + 1);
                if (key == "END")
                    ended = true;
                else if (card.compare(8, 2, "= ") == 0) {
                    std::string v = card.substr(10);
                    v = v.substr(0, v.find('/'));
                    const auto a = v.find_first_not_of(" '"), b = v.find_last_not_of(" '");
                    cards[key] = a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
                }
            }
        }
        const uint64_t data = pos + blocks * 2880;
        const int naxis = std::atoi(cards["NAXIS"].c_str());
        uint64_t count = naxis ? uint64_t(std::abs(std::atoi(cards["BITPIX"].c_str())) / 8) : 0;
        for (int i = 1; i <= naxis; ++i)
            count *= uint64_t(std::atoll(cards["NAXIS" + std::to_string(i)].c_str()));
        count += uint64_t(std::atoll(cards["PCOUNT"].c_str()));
        if (cards["XTENSION"] == "BINTABLE" && cards.count("TTYPE1"))
            tables[cards["TTYPE1"]] = {data, uint64_t(std::atoll(cards["NAXIS1"].c_str())),
                                       uint64_t(std::atoll(cards["NAXIS2"].c_str()))};
        pos = data + (count + 2879) / 2880 * 2880;
    }
    return tables;
}

inline bool readBytes(std::ifstream& f, const FitsTable& t, uint64_t wantRowBytes, std::vector<char>& out) {
    if (t.rowBytes != wantRowBytes) return false;
    out.resize(t.rows * t.rowBytes);
    f.clear();
    f.seekg(std::streamoff(t.offset));
    return bool(f.read(out.data(), std::streamsize(out.size())));
}

} // namespace realsky_detail

// The stars of an astrometry.net index file: position = min + code / scale
// (the "kdtree_range_stars" table), normalised; VT from "MAG_VT" (big-endian
// floats). Empty when the file is missing or not such an index.
inline TychoStars readTychoStars(const std::string& path) {
    using namespace realsky_detail;
    TychoStars out;
    std::ifstream f(path, std::ios::binary);
    if (!f) return out;
    const auto tables = fitsTables(f);
    const auto rng = tables.find("kdtree_range_stars"), data = tables.find("kdtree_data_stars"),
               mag = tables.find("MAG_VT");
    if (rng == tables.end() || data == tables.end() || mag == tables.end()) return out;
    std::vector<char> rb, db, mb;
    if (!readBytes(f, rng->second, 8, rb) || rb.size() != 56 || !readBytes(f, data->second, 12, db) ||
        !readBytes(f, mag->second, 4, mb) || mb.size() / 4 != db.size() / 12)
        return out;
    double range[7];
    std::memcpy(range, rb.data(), sizeof range); // little-endian doubles on this platform
    const size_t n = db.size() / 12;
    out.x.resize(n);
    out.y.resize(n);
    out.z.resize(n);
    out.vt.resize(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c[3];
        std::memcpy(c, db.data() + i * 12, 12);
        double v[3];
        for (int k = 0; k < 3; ++k) v[k] = range[k] + double(c[k]) / range[6];
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        out.x[i] = v[0] / len;
        out.y[i] = v[1] / len;
        out.z[i] = v[2] / len;
        const auto* b = reinterpret_cast<const unsigned char*>(mb.data() + i * 4);
        const uint32_t bits =
            uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
        float m;
        std::memcpy(&m, &bits, 4);
        out.vt[i] = m;
    }
    return out;
}

// A catalog star projected onto a photograph (pixel centres at integers).
struct SkyPixel {
    double x = 0.0;
    double y = 0.0;
    float vt = 0.0f;
};

// The stars of VT <= faintest that land on the photograph by the row's TAN
// model: centre at ((w - 1) / 2, (h - 1) / 2), the row's scale, "up" at
// `upPaDeg` and east to the left of up unless the view is mirrored.
inline std::vector<SkyPixel> catalogOnImage(const RealSkyRef& ref, const TychoStars& cat, double faintest) {
    std::vector<SkyPixel> out;
    const double d2r = 3.14159265358979323846 / 180.0;
    const double a0 = ref.ra * d2r, d0 = ref.dec * d2r;
    const double cx = std::cos(d0) * std::cos(a0), cy = std::cos(d0) * std::sin(a0), cz = std::sin(d0);
    // East and north unit vectors at the centre.
    const double ex = -std::sin(a0), ey = std::cos(a0), ez = 0.0;
    const double nx = -std::sin(d0) * std::cos(a0), ny = -std::sin(d0) * std::sin(a0), nz = std::cos(d0);
    const double pa = ref.upPaDeg * d2r;
    const double scale = ref.arcsecPerPx / 3600.0 * d2r; // radians a pixel
    const double mid = 0.5 * double(std::max(ref.width, ref.height)) * scale * 1.5;
    const double cosLimit = std::cos(std::min(mid, 1.4));
    const double px0 = (ref.width - 1) * 0.5, py0 = (ref.height - 1) * 0.5;
    for (size_t i = 0; i < cat.vt.size(); ++i) {
        if (!(cat.vt[i] <= faintest)) continue;
        const double c = cat.x[i] * cx + cat.y[i] * cy + cat.z[i] * cz;
        if (c < cosLimit) continue;
        const double xi = (cat.x[i] * ex + cat.y[i] * ey + cat.z[i] * ez) / c;  // east
        const double eta = (cat.x[i] * nx + cat.y[i] * ny + cat.z[i] * nz) / c; // north
        // Up has position angle pa; right lies 90 degrees west of it (east left) or east of it.
        const double up = xi * std::sin(pa) + eta * std::cos(pa);
        const double right =
            ref.eastLeft ? -xi * std::cos(pa) + eta * std::sin(pa) : xi * std::cos(pa) - eta * std::sin(pa);
        const double x = px0 + right / scale, y = py0 - up / scale;
        if (x < -0.5 || y < -0.5 || x > ref.width - 0.5 || y > ref.height - 0.5) continue;
        out.push_back({x, y, cat.vt[i]});
    }
    return out;
}

} // namespace lvtest
