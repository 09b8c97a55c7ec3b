// Star-distance catalog files for tests and benchmarks: valid files of any
// index order, raw or Zstandard, from a list of stars or chunk by chunk, and
// the building blocks (row codes, chunk payloads, header words, index entries) from
// which the malformed variants are made. Header-only; needs the astro engine
// area (for the HEALPix pixel of a star) and zstd.
//
//   std::vector<lvtest::CatalogStar> stars = {{10.0, 20.0, 150.0, 9.5}};
//   lvtest::CatalogBytes file = lvtest::buildCatalog(stars, /*order*/ 4, /*zstd*/ true);
//   lvtest::putLe32(file, lvtest::kCatalogOrderOffset, 0);   // a damaged header
//   lvtest::writeBytes(path, file);
#pragma once

#include "lv_catalog.h"

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace lvtest {

using CatalogBytes = std::vector<uint8_t>;

// One star as a producer sees it.
struct CatalogStar {
    double ra = 0.0;           // degrees
    double dec = 0.0;          // degrees
    double distancePc = 100.0; // parsecs
    double mag = 10.0;         // G magnitude
    double bpRp = 0.5;         // colour index, used when hasColor
    bool hasColor = true;
};

// The five stored codes of one row; `raCode` is the absolute RA code (the
// payload stores differences).
struct CatalogRowCodes {
    uint32_t raCode = 0;
    int32_t decCode = 0;
    uint16_t distCode = 0;
    uint16_t magCode = 0;
    int16_t colorCode = 0;
};

inline constexpr size_t kCatalogOrderOffset = 8;
inline constexpr size_t kCatalogChunkCountOffset = 12;
inline constexpr size_t kCatalogRowBytesOffset = 16;
inline constexpr size_t kCatalogFlagsOffset = 20;
inline constexpr size_t kCatalogIndexOffset = 24;

// Byte offset of index entry i (u64 offset, u32 stored bytes, u32 rows).
inline size_t catalogIndexEntryOffset(uint64_t i) {
    return kCatalogIndexOffset + size_t(i) * 16;
}

inline void putLe32(CatalogBytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}
inline void putLe64(CatalogBytes& b, size_t at, uint64_t v) {
    for (int k = 0; k < 8; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}
inline uint32_t getLe32(const CatalogBytes& b, size_t at) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t(b[at + size_t(k)]) << (8 * k);
    return v;
}
inline uint64_t getLe64(const CatalogBytes& b, size_t at) {
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= uint64_t(b[at + size_t(k)]) << (8 * k);
    return v;
}

template <class T> T clampRound(double v) {
    const double lo = double(std::numeric_limits<T>::min()), hi = double(std::numeric_limits<T>::max());
    return T(std::llround(std::clamp(v, lo, hi)));
}

// Rounds a star to the file's codes (RA wraps into 0 .. 360).
inline CatalogRowCodes encodeStar(const CatalogStar& s) {
    CatalogRowCodes c;
    double ra = std::fmod(s.ra, 360.0);
    if (ra < 0) ra += 360.0;
    c.raCode = uint32_t(std::llround(ra * 1e7));
    c.decCode = clampRound<int32_t>(s.dec * 1e7);
    c.distCode = clampRound<uint16_t>(200.0 * std::log(std::max(s.distancePc, 1e-300)));
    c.magCode = clampRound<uint16_t>(s.mag * 1000.0);
    c.colorCode = s.hasColor ? clampRound<int16_t>(std::clamp(s.bpRp * 1000.0, -32767.0, 32767.0))
                             : std::numeric_limits<int16_t>::min();
    return c;
}

// The row the reader must return for these codes.
inline lve::GaiaRow decodeCodes(const CatalogRowCodes& c) {
    lve::GaiaRow r;
    r.ra = double(c.raCode) / 1e7;
    r.dec = double(c.decCode) / 1e7;
    r.distance = std::exp(double(c.distCode) / 200.0);
    r.mag = float(double(c.magCode) / 1000.0);
    r.hasColor = c.colorCode != std::numeric_limits<int16_t>::min();
    r.bpRp = r.hasColor ? float(double(c.colorCode) / 1000.0) : 0.0f;
    return r;
}

// Uncompressed payload of one chunk: columns one after the other, split into
// byte planes, RA as running differences from 0.
inline CatalogBytes encodeChunkPayload(const std::vector<CatalogRowCodes>& rows) {
    const size_t R = rows.size();
    CatalogBytes p(R * lve::kCatalogRowBytes);
    uint32_t prev = 0;
    for (size_t j = 0; j < R; ++j) {
        const CatalogRowCodes& c = rows[j];
        const uint32_t step = c.raCode - prev; // wraps like the reader's sum
        prev = c.raCode;
        const auto dec = uint32_t(c.decCode);
        const auto col = uint16_t(c.colorCode);
        for (size_t b = 0; b < 4; ++b) {
            p[b * R + j] = uint8_t(step >> (8 * b));
            p[(4 + b) * R + j] = uint8_t(dec >> (8 * b));
        }
        for (size_t b = 0; b < 2; ++b) {
            p[(8 + b) * R + j] = uint8_t(c.distCode >> (8 * b));
            p[(10 + b) * R + j] = uint8_t(c.magCode >> (8 * b));
            p[(12 + b) * R + j] = uint8_t(col >> (8 * b));
        }
    }
    return p;
}

inline CatalogBytes zstdFrame(const CatalogBytes& raw, int level = 3) {
    CatalogBytes out(ZSTD_compressBound(raw.size()));
    const size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), level);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

// One chunk as stored: the pixel it belongs to, its stored bytes and the row
// count the index gives.
struct CatalogChunk {
    uint64_t pixel = 0;
    CatalogBytes stored;
    uint32_t rowCount = 0;
};

// A whole file: header, index (pixels without a chunk are empty) and the
// payloads in the given order, directly behind the index.
inline CatalogBytes assembleCatalog(uint32_t order, bool zstd, const std::vector<CatalogChunk>& chunks) {
    const uint64_t n = lve::healpixPixelCount(int(order));
    CatalogBytes b(kCatalogIndexOffset + size_t(n) * 16, 0);
    std::memcpy(b.data(), "GAIALV02", 8);
    putLe32(b, kCatalogOrderOffset, order);
    putLe32(b, kCatalogChunkCountOffset, uint32_t(n));
    putLe32(b, kCatalogRowBytesOffset, lve::kCatalogRowBytes);
    putLe32(b, kCatalogFlagsOffset, zstd ? 1u : 0u);
    for (const CatalogChunk& c : chunks) {
        const size_t e = catalogIndexEntryOffset(c.pixel);
        putLe64(b, e, b.size());
        putLe32(b, e + 8, uint32_t(c.stored.size()));
        putLe32(b, e + 12, c.rowCount);
        b.insert(b.end(), c.stored.begin(), c.stored.end());
    }
    return b;
}

// Chunk of rows: encodes and, when zstd, compresses the payload.
inline CatalogChunk makeChunk(uint64_t pixel, const std::vector<CatalogRowCodes>& rows, bool zstd) {
    CatalogBytes raw = encodeChunkPayload(rows);
    return {pixel, zstd ? zstdFrame(raw) : std::move(raw), uint32_t(rows.size())};
}

// Sorts stars into the chunks of their (rounded) positions, each chunk's rows
// by RA, and builds the file.
inline CatalogBytes buildCatalog(const std::vector<CatalogStar>& stars, uint32_t order, bool zstd) {
    std::vector<std::pair<uint64_t, CatalogRowCodes>> coded;
    coded.reserve(stars.size());
    for (const CatalogStar& s : stars) {
        const CatalogRowCodes c = encodeStar(s);
        const lve::GaiaRow r = decodeCodes(c);
        coded.emplace_back(lve::healpixNestPixel(int(order), r.ra, r.dec), c);
    }
    std::stable_sort(coded.begin(), coded.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.raCode < b.second.raCode;
    });
    std::vector<CatalogChunk> chunks;
    for (size_t i = 0; i < coded.size();) {
        size_t j = i;
        std::vector<CatalogRowCodes> rows;
        while (j < coded.size() && coded[j].first == coded[i].first) rows.push_back(coded[j++].second);
        chunks.push_back(makeChunk(coded[i].first, rows, zstd));
        i = j;
    }
    return assembleCatalog(order, zstd, chunks);
}

// The rows a correct reader returns for the cone, by scanning every star
// (after rounding): same distance measure, same inclusive limits.
inline std::vector<lve::GaiaRow> bruteForceCone(const std::vector<CatalogStar>& stars, double ra, double dec,
                                                double radius, double magLimit) {
    std::vector<lve::GaiaRow> out;
    for (const CatalogStar& s : stars) {
        const CatalogRowCodes c = encodeStar(s);
        const lve::GaiaRow r = decodeCodes(c);
        if (double(c.magCode) / 1000.0 > magLimit && double(r.mag) > magLimit) continue;
        if (radius > 0 && lve::angularDistanceDeg(ra, dec, r.ra, r.dec) <= radius) out.push_back(r);
    }
    return out;
}

inline bool writeBytes(const std::string& path, const CatalogBytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

// Writes a large catalog without holding it in memory: `fill(pixel, stars)`
// is called once per pixel in order and puts that pixel's stars into `stars`
// (cleared before each call; stars outside the pixel are the caller's
// business). Returns false when the file cannot be written.
inline bool writeCatalogByChunk(const std::string& path, uint32_t order, bool zstd,
                                const std::function<void(uint64_t, std::vector<CatalogStar>&)>& fill,
                                int zstdLevel = 3) {
    const uint64_t n = lve::healpixPixelCount(int(order));
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    CatalogBytes head(kCatalogIndexOffset, 0);
    std::memcpy(head.data(), "GAIALV02", 8);
    putLe32(head, kCatalogOrderOffset, order);
    putLe32(head, kCatalogChunkCountOffset, uint32_t(n));
    putLe32(head, kCatalogRowBytesOffset, lve::kCatalogRowBytes);
    putLe32(head, kCatalogFlagsOffset, zstd ? 1u : 0u);
    CatalogBytes index(size_t(n) * 16, 0);
    f.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    f.write(reinterpret_cast<const char*>(index.data()), std::streamsize(index.size()));
    uint64_t pos = head.size() + index.size();
    std::vector<CatalogStar> stars;
    std::vector<CatalogRowCodes> rows;
    for (uint64_t p = 0; p < n; ++p) {
        stars.clear();
        fill(p, stars);
        if (stars.empty()) continue;
        rows.clear();
        for (const CatalogStar& s : stars) rows.push_back(encodeStar(s));
        std::sort(rows.begin(), rows.end(),
                  [](const CatalogRowCodes& a, const CatalogRowCodes& b) { return a.raCode < b.raCode; });
        CatalogBytes raw = encodeChunkPayload(rows);
        const CatalogBytes stored = zstd ? zstdFrame(raw, zstdLevel) : std::move(raw);
        f.write(reinterpret_cast<const char*>(stored.data()), std::streamsize(stored.size()));
        putLe64(index, size_t(p) * 16, pos);
        putLe32(index, size_t(p) * 16 + 8, uint32_t(stored.size()));
        putLe32(index, size_t(p) * 16 + 12, uint32_t(rows.size()));
        pos += stored.size();
    }
    f.seekp(std::streamoff(kCatalogIndexOffset));
    f.write(reinterpret_cast<const char*>(index.data()), std::streamsize(index.size()));
    return bool(f);
}

} // namespace lvtest
