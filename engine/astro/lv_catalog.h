// Star-distance catalog files ("GAIALV02"): stars with position, distance,
// G magnitude and BP-RP colour, sorted into HEALPix chunks so that the stars
// around one sky position are read without touching the rest of the file.
//
// File layout (all integers little-endian):
//   0   8 bytes  magic "GAIALV02"
//   8   u32      index order k (nside = 2^k)
//   12  u32      chunk count, 12 * 4^k (one chunk per HEALPix pixel)
//   16  u32      bytes per decoded star row, 14
//   20  u32      flags; bit 0: every chunk payload is one Zstandard frame
//   24  16 bytes per chunk, in NESTED pixel order: u64 offset of the payload,
//       u32 stored bytes, u32 row count (0 stored bytes or 0 rows: empty)
// A decoded payload of R rows holds its columns one after the other, each
// multi-byte column split into byte planes (plane b holds byte b, least
// significant first, of every row): RA step u32 (running sum per chunk,
// wrapping, RA = sum / 1e7 degrees), Dec i32 (/ 1e7 degrees), distance code
// u16 (parsecs = e^(code / 200)), magnitude code u16 (/ 1000), colour code i16
// (BP-RP = code / 1000; -32768 means no colour).
//
// Sizes read from a file are never trusted: the index is read only when the
// file holds it, a chunk only when it lies inside the file, and a chunk's
// decoded size only when its stored bytes can hold it.
//
// Sky positions are right ascension and declination in degrees. Errors are
// short lower-case phrases without a final period.
#pragma once

#include "lv_gaiarow.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lve {

// ---- HEALPix, NESTED numbering ---------------------------------------------
// Orders 0 to kHealpixMaxOrder; pixel p of order k lies on base face
// p / 4^k, at the face position given by the even (x) and odd (y) bits of
// p mod 4^k.

inline constexpr int kHealpixMaxOrder = 29;

// Number of pixels of `order`: 12 * 4^order.
uint64_t healpixPixelCount(int order);

// Centre of `pixel` of `order` (RA 0 to 360, Dec -90 to 90). The pixel must be
// below healpixPixelCount(order).
void healpixNestCenter(int order, uint64_t pixel, double& raDeg, double& decDeg);

// A point inside `pixel`: fx and fy (0 to 1) run along the pixel's face axes,
// (0.5, 0.5) is the centre and (0, 0), (1, 0), (0, 1), (1, 1) are its corners.
void healpixNestPoint(int order, uint64_t pixel, double fx, double fy, double& raDeg, double& decDeg);

// The pixel of `order` that holds the sky position. Positions on a boundary
// belong to one of the pixels that share it.
uint64_t healpixNestPixel(int order, double raDeg, double decDeg);

// An inclusive run of pixel numbers.
struct PixelRange {
    uint64_t first = 0;
    uint64_t last = 0;
};

// Appends to `out` the pixels of `order` that may hold a point within
// `radiusDeg` of the sky position, as ascending, disjoint runs. Never leaves
// out a pixel that has such a point; may add a few neighbours. The work grows
// with the disc's outline, not with the number of pixels of the order, and a
// radius of 180 or more gives the whole sphere as one run. Nothing is appended
// for a radius that is not above 0 or a position that is not finite.
void healpixNestQueryDisc(int order, double raDeg, double decDeg, double radiusDeg,
                          std::vector<PixelRange>& out);

// Angle between two sky positions in degrees (0 to 180): acos of the spherical
// cosine formula, clamped to -1 .. 1. Cone queries measure with exactly this.
double angularDistanceDeg(double ra1Deg, double dec1Deg, double ra2Deg, double dec2Deg);

// ---- One catalog file --------------------------------------------------------

// One entry of a catalog's chunk index, as stored in the file.
struct ChunkIndex {
    uint64_t offset = 0;      // absolute file offset of the payload
    uint32_t storedBytes = 0; // payload length in the file
    uint32_t rowCount = 0;    // stars in the chunk
};

inline constexpr uint32_t kCatalogRowBytes = 14;
// Highest index order a catalog may use. The whole index is held in memory
// (16 bytes per chunk); order 12 already needs 3 GiB.
inline constexpr uint32_t kCatalogMaxOrder = 12;

// An opened catalog file: its header words and chunk index. It keeps no file
// handle; every query opens the file again from the stored path, so several
// threads may query one catalog at once (but not while `open` runs).
class GaiaCatalog {
public:
    // Reads the header and the chunk index of the file at `path`. False with
    // the reason in *err (when err is given; untouched on success):
    //   "cannot open catalog file: <path>", "not a GAIALV02 catalog: <path>",
    //   "truncated catalog header",
    //   "unexpected catalog header values (expected payload_rowbytes=14)"
    //     (row bytes not 14, no chunks, order outside 1 .. 20),
    //   "catalog n_chunks does not match index_order",
    //   "unexpected catalog header values (expected payload_rowbytes=14)"
    //     (a matching order above kCatalogMaxOrder),
    //   "truncated catalog index table" (the file does not hold the index).
    bool open(const std::string& path, std::string* err = nullptr);

    // Appends to `out` (not cleared) every star within `radiusDeg` of
    // (raDeg, decDeg), as measured by angularDistanceDeg, whose magnitude is
    // at most `magLimit`. Both limits are inclusive: a radius computed with
    // angularDistanceDeg to a row, or a limit equal to a row's magnitude (code
    // / 1000, or the row's float `mag`), includes that row. Rows come in chunk
    // order, then in stored order within a chunk.
    //
    // The chunks read are all those the cone can touch, so the result equals
    // a scan of every chunk. `marginDeg` >= 0 widens the chunk selection by
    // that many degrees without changing the result (360 reads every chunk);
    // below 0 reads only the chunks the cone touches.
    //
    // True with nothing appended for a radius that is not above 0 or a centre
    // that is not finite. False with *err:
    //   "catalog not open", "cannot re-open catalog for query",
    //   "catalog frame read error" (a chunk outside the file or a short read),
    //   "uncompressed frame size mismatch" (raw chunk not rowCount * 14 bytes),
    //   "catalog zstd error: <decoder message>",
    //   "catalog zstd error: size mismatch".
    // Rows appended before a failure stay in `out`. Buffers are reused across
    // the chunks of a query; no allocation per row beyond the growth of `out`.
    bool cone(double raDeg, double decDeg, double radiusDeg, double magLimit, std::vector<GaiaRow>& out,
              std::string* err = nullptr, double marginDeg = -1.0) const;

    bool isOpen() const { return m_open; }
    bool isZstd() const { return m_zstd; }
    const std::string& path() const { return m_path; }
    uint32_t indexOrder() const { return m_indexOrder; }
    uint32_t nChunks() const { return m_nChunks; }
    uint32_t payloadRowBytes() const { return m_payloadRowBytes; }
    uint32_t flags() const { return m_flags; }
    const std::vector<ChunkIndex>& chunks() const { return m_chunks; }
    // Sum of the index's row counts (the file's payloads are not read).
    uint64_t totalRows() const { return m_totalRows; }

private:
    bool m_open = false;
    bool m_zstd = false;
    std::string m_path;
    uint32_t m_indexOrder = 0;
    uint32_t m_nChunks = 0;
    uint32_t m_payloadRowBytes = 0;
    uint32_t m_flags = 0;
    std::vector<ChunkIndex> m_chunks;
    uint64_t m_totalRows = 0;
};

// ---- A base catalog and its supplement files ---------------------------------

// True when `fileName` (no folder) names a supplement catalog:
// "gaia_lv_NNN.cat" in any letter case, NNN three digits; *number receives NNN.
bool isCatalogSupplementName(const std::string& fileName, int* number = nullptr);

// A base catalog plus the supplement files found beside it or in a second
// folder, queried as one catalog. Members are held by value: the base first,
// then the supplements by ascending number. No members means "not open".
class GaiaCatalogSet {
public:
    // Replaces the members. Opens `basePath`; when that fails, *err receives
    // its message, the set stays empty and the result is false. Otherwise
    // looks for supplements in the base file's folder and in `extraDir` (when
    // given and not the same folder, however it is spelt), the base folder
    // winning for a number found in both, opens them in ascending number and
    // returns true. *err then lists the supplements that failed, as
    // "<file name>: <message>" joined by "; " (empty when none failed). Only
    // regular files count (symbolic links to them too); the base file is never
    // taken as its own supplement.
    bool open(const std::string& basePath, std::string* err = nullptr, const std::string& extraDir = {});

    // GaiaCatalog::cone over every member in member order, all appending to
    // `out`; stops at the first member that fails. "catalog not open" when the
    // set has no members. Stars present in several files are not merged.
    bool cone(double raDeg, double decDeg, double radiusDeg, double magLimit, std::vector<GaiaRow>& out,
              std::string* err = nullptr, double marginDeg = -1.0) const;

    // Sum of the members' index row counts.
    uint64_t totalStars() const;
    // The members' paths joined by '|'; empty for an empty set.
    std::string signature() const;

    bool isOpen() const { return !m_members.empty(); }
    size_t fileCount() const { return m_members.size(); }
    const std::vector<GaiaCatalog>& members() const { return m_members; }

private:
    std::vector<GaiaCatalog> m_members;
};

} // namespace lve
