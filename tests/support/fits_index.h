// A small star index in the FITS layout of the astrometry index files that
// scripts/catalog/ reads: single-column binary tables named by their column
// ("kdtree_range_stars": 7 little-endian doubles, min x y z, max x y z,
// scale; "kdtree_data_stars": 3 little-endian u32 codes a star;
// "MAG_VT": one big-endian float a star), each behind its own header.
// Header-only.
//
//   lvtest::FitsIndexStar s{83.8, -5.4, 6.5};
//   lvtest::writeBytes(path, lvtest::buildFitsIndex({s}));
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace lvtest {

struct FitsIndexStar {
    double ra = 0.0; // degrees
    double dec = 0.0;
    float magVt = 10.0f;
};

// The position a reader decodes from the stored codes (unit vector of
// min + code / scale, normalised).
struct FitsIndexDecoded {
    double ra = 0.0, dec = 0.0;
};

namespace fits_detail {

inline void card(std::string& h, const std::string& key, const std::string& value) {
    char buf[81];
    std::snprintf(buf, sizeof buf, "%-8.8s= %20s", key.c_str(), value.c_str());
    std::string c(buf);
    c.resize(80, ' ');
    h += c;
}

inline std::string quoted(const std::string& s) {
    std::string q = "'" + s;
    if (q.size() < 9) q.resize(9, ' '); // string values span at least 8 characters
    return q + "'";
}

inline void endHeader(std::vector<uint8_t>& out, std::string h) {
    std::string end = "END";
    end.resize(80, ' ');
    h += end;
    h.resize((h.size() + 2879) / 2880 * 2880, ' ');
    out.insert(out.end(), h.begin(), h.end());
}

inline void table(std::vector<uint8_t>& out, const std::string& column, const std::string& form,
                  size_t rowBytes, size_t rows, const std::vector<uint8_t>& data) {
    std::string h;
    card(h, "XTENSION", quoted("BINTABLE"));
    card(h, "BITPIX", "8");
    card(h, "NAXIS", "2");
    card(h, "NAXIS1", std::to_string(rowBytes));
    card(h, "NAXIS2", std::to_string(rows));
    card(h, "PCOUNT", "0");
    card(h, "GCOUNT", "1");
    card(h, "TFIELDS", "1");
    card(h, "TTYPE1", quoted(column));
    card(h, "TFORM1", quoted(form));
    endHeader(out, h);
    out.insert(out.end(), data.begin(), data.end());
    out.resize((out.size() + 2879) / 2880 * 2880, 0);
}

inline void unitVector(double ra, double dec, double v[3]) {
    const double r = ra * M_PI / 180.0, d = dec * M_PI / 180.0;
    v[0] = std::cos(d) * std::cos(r);
    v[1] = std::cos(d) * std::sin(r);
    v[2] = std::sin(d);
}

} // namespace fits_detail

// Codes are scaled so that the whole cube -1 .. 1 spans the u32 range.
inline constexpr double kFitsIndexScale = 4294967295.0 / 2.0;

inline FitsIndexDecoded decodeFitsIndexStar(const FitsIndexStar& s) {
    double v[3];
    fits_detail::unitVector(s.ra, s.dec, v);
    double w[3], n = 0;
    for (int k = 0; k < 3; ++k) {
        const double code = std::floor((v[k] + 1.0) * kFitsIndexScale + 0.5);
        w[k] = -1.0 + code / kFitsIndexScale;
        n += w[k] * w[k];
    }
    n = std::sqrt(n);
    FitsIndexDecoded d;
    d.ra = std::fmod(std::atan2(w[1] / n, w[0] / n) * 180.0 / M_PI + 360.0, 360.0);
    d.dec = std::asin(std::clamp(w[2] / n, -1.0, 1.0)) * 180.0 / M_PI;
    return d;
}

inline std::vector<uint8_t> buildFitsIndex(const std::vector<FitsIndexStar>& stars) {
    std::vector<uint8_t> out;
    std::string primary;
    fits_detail::card(primary, "SIMPLE", "T");
    fits_detail::card(primary, "BITPIX", "8");
    fits_detail::card(primary, "NAXIS", "0");
    fits_detail::endHeader(out, primary);

    std::vector<uint8_t> range(7 * 8);
    const double rv[7] = {-1, -1, -1, 1, 1, 1, kFitsIndexScale};
    std::memcpy(range.data(), rv, sizeof rv); // little-endian machine
    fits_detail::table(out, "kdtree_range_stars", "8A", 8, 7, range);

    std::vector<uint8_t> codes(stars.size() * 12), mags(stars.size() * 4);
    for (size_t i = 0; i < stars.size(); ++i) {
        double v[3];
        fits_detail::unitVector(stars[i].ra, stars[i].dec, v);
        for (int k = 0; k < 3; ++k) {
            const auto code = uint32_t(std::floor((v[k] + 1.0) * kFitsIndexScale + 0.5));
            std::memcpy(&codes[i * 12 + size_t(k) * 4], &code, 4);
        }
        uint32_t bits;
        std::memcpy(&bits, &stars[i].magVt, 4);
        for (int b = 0; b < 4; ++b) mags[i * 4 + size_t(b)] = uint8_t(bits >> (8 * (3 - b))); // big-endian
    }
    fits_detail::table(out, "kdtree_data_stars", "12A", 12, stars.size(), codes);
    fits_detail::table(out, "MAG_VT", "1E", 4, stars.size(), mags);
    return out;
}

} // namespace lvtest
