// One catalog file: header and chunk index, and the cone query.
#include "lv_catalog.h"
#include "lv_catalog_internal.h"

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_decompressBound
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace lve {

namespace {

// All eight bytes must match, the digits included, so a file whose signature ends in other digits
// is refused.
constexpr char kMagic[8] = {'G', 'A', 'I', 'A', 'L', 'V', '0', '2'};
// The 8 signature bytes plus the four 32-bit header fields; the chunk index starts right after
// them.
constexpr uint64_t kHeaderBytes = 24;
constexpr uint64_t kIndexEntryBytes = 16;

static_assert(sizeof(ChunkIndex) == kIndexEntryBytes, "the index is read straight into ChunkIndex records");

// Returning false lets a caller store the text and leave in one statement; a null err just drops
// the text.
bool fail(std::string* err, const std::string& text) {
    if (err) *err = text;
    return false;
}

// unique_ptr does not call its deleter on a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openRead(const std::string& path) {
    return File(std::fopen(path.c_str(), "rb"));
}

// Size of the open file in bytes, or -1 when it cannot be told.
int64_t fileSize(std::FILE* f) {
    // This leaves the file position at the end, so later reads have to seek first, as readAt does.
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    const off_t size = ftello(f);
    return size < 0 ? -1 : int64_t(size);
}

// Offsets come from the file as unsigned 64-bit values; one too large for off_t is refused before
// the cast could turn it negative. A short read counts as a failure.
bool readAt(std::FILE* f, uint64_t offset, void* dst, size_t bytes) {
    if (offset > uint64_t(std::numeric_limits<off_t>::max())) return false;
    if (fseeko(f, off_t(offset), SEEK_SET) != 0) return false;
    return bytes == 0 || std::fread(dst, 1, bytes, f) == bytes;
}

// Builds the value from single bytes, so neither the host's byte order nor the alignment of p
// matters.
uint32_t readLe32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Swaps neighbouring bytes, then 16-bit pairs, then the 32-bit halves: 0x0102030405060708 becomes
// 0x0201040306050807, then 0x0403020108070605, then 0x0807060504030201.
uint64_t byteSwap64(uint64_t v) {
    v = ((v & 0x00ff00ff00ff00ffull) << 8) | ((v >> 8) & 0x00ff00ff00ff00ffull);
    v = ((v & 0x0000ffff0000ffffull) << 16) | ((v >> 16) & 0x0000ffff0000ffffull);
    return (v << 32) | (v >> 32);
}

uint32_t byteSwap32(uint32_t v) {
    return (v << 24) | ((v << 8) & 0x00ff0000u) | ((v >> 8) & 0x0000ff00u) | (v >> 24);
}

// Decodes the byte-plane rows of one chunk, appending those that pass the
// magnitude limit and lie within the radius.
void decodeRows(const unsigned char* p, uint64_t rows, const catalog_detail::SkyCentre& centre,
                double radiusDeg, double magLimit, std::vector<GaiaRow>& out) {
    // Each plane holds one byte of a field for all R rows, low byte first, so p must cover 14 * R
    // bytes. With 100 rows, the low magnitude byte of row j is at 1000 + j and its high byte at
    // 1100 + j.
    const size_t R = size_t(rows);
    const unsigned char* ra0 = p;
    const unsigned char* ra1 = p + R;
    const unsigned char* ra2 = p + 2 * R;
    const unsigned char* ra3 = p + 3 * R;
    const unsigned char* de0 = p + 4 * R;
    const unsigned char* de1 = p + 5 * R;
    const unsigned char* de2 = p + 6 * R;
    const unsigned char* de3 = p + 7 * R;
    const unsigned char* di0 = p + 8 * R;
    const unsigned char* di1 = p + 9 * R;
    const unsigned char* mg0 = p + 10 * R;
    const unsigned char* mg1 = p + 11 * R;
    const unsigned char* co0 = p + 12 * R;
    const unsigned char* co1 = p + 13 * R;

    uint32_t acc = 0; // the RA running sum restarts in every chunk
    for (size_t j = 0; j < R; ++j) {
        // RA is stored as a difference from the previous row, so this must run before any
        // continue: leaving out a skipped row would shift every later one. Unsigned wrap-around
        // lets a difference act as negative, and the full circle, 3600000000 units, fits 32 bits.
        acc += uint32_t(ra0[j]) | uint32_t(ra1[j]) << 8 | uint32_t(ra2[j]) << 16 | uint32_t(ra3[j]) << 24;
        const uint32_t magCode = uint32_t(mg0[j]) | uint32_t(mg1[j]) << 8;
        // Code 700 gives 0.7, but as a float it is about 0.69999999. With that float as the limit
        // the first test below would drop the row, and the second keeps it.
        const double mag = double(magCode) / 1000.0;
        // A limit taken from a row's float magnitude must include that row.
        if (mag > magLimit && double(float(mag)) > magLimit) continue;
        // Unlike RA, declination is a signed absolute value in each row: -45 degrees is code
        // -450000000.
        const auto decCode = int32_t(uint32_t(de0[j]) | uint32_t(de1[j]) << 8 | uint32_t(de2[j]) << 16 |
                                     uint32_t(de3[j]) << 24);
        const double ra = double(acc) / 1e7;
        const double dec = double(decCode) / 1e7;
        // Written as a negated <= so that a NaN distance is dropped too, while a row exactly at
        // the radius is kept.
        if (!(catalog_detail::distanceDeg(centre, ra, dec) <= radiusDeg)) continue;
        const auto distCode = uint16_t(di0[j] | di1[j] << 8);
        const auto colorCode = int16_t(uint16_t(co0[j] | co1[j] << 8));
        GaiaRow row;
        row.ra = ra;
        row.dec = dec;
        // The code is 200 times the natural logarithm of the distance, about 0.5 % per step: code
        // 0 gives 1 and code 921 gives about 99.98.
        row.distance = std::exp(double(distCode) / 200.0);
        row.mag = float(mag);
        // The code -32768 marks a missing colour. bpRp is then 0, which is also a valid colour, so
        // readers must test hasColor.
        row.hasColor = colorCode != std::numeric_limits<int16_t>::min();
        row.bpRp = row.hasColor ? float(double(colorCode) / 1000.0) : 0.0f;
        out.push_back(row);
    }
}

} // namespace

bool GaiaCatalog::open(const std::string& path, std::string* err) {
    // The old state is dropped first and m_open is set last, so after any failure cone refuses to
    // run. m_path keeps the new path even then.
    m_open = false;
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_totalRows = 0;
    m_path = path;

    File f = openRead(path);
    if (!f) return fail(err, "cannot open catalog file: " + path);
    char magic[8];
    if (std::fread(magic, 1, sizeof magic, f.get()) != sizeof magic ||
        std::memcmp(magic, kMagic, sizeof magic) != 0)
        return fail(err, "not a GAIALV02 catalog: " + path);
    unsigned char header[16];
    if (std::fread(header, 1, sizeof header, f.get()) != sizeof header)
        return fail(err, "truncated catalog header");
    m_indexOrder = readLe32(header);
    m_nChunks = readLe32(header + 4);
    m_payloadRowBytes = readLe32(header + 8);
    m_flags = readLe32(header + 12);
    m_zstd = (m_flags & 1u) != 0;

    const char* badHeader = "unexpected catalog header values (expected payload_rowbytes=14)";
    // The order is bounded before healpixPixelCount shifts by twice its value; at order 20 the
    // count still fits 64 bits easily.
    if (m_payloadRowBytes != kCatalogRowBytes || m_nChunks == 0 || m_indexOrder < 1 || m_indexOrder > 20)
        return fail(err, badHeader);
    // One chunk per pixel lets cone use a pixel number directly as an index into m_chunks. Order
    // 5, for example, needs 12 * 1024 = 12288 chunks.
    if (uint64_t(m_nChunks) != healpixPixelCount(int(m_indexOrder)))
        return fail(err, "catalog n_chunks does not match index_order");
    // Orders 13 and 14 still fit the 32-bit chunk count, but their index
    // alone would take 12 GiB or more of memory.
    if (m_indexOrder > kCatalogMaxOrder) return fail(err, badHeader);

    // The index is read only when the file holds all of it, so a damaged or
    // hostile header cannot make us allocate memory the file does not back.
    const uint64_t indexBytes = uint64_t(m_nChunks) * kIndexEntryBytes;
    const int64_t size = fileSize(f.get());
    // The size is compared with kHeaderBytes before subtracting, since the unsigned difference
    // would wrap for a shorter file.
    if (size < 0 || uint64_t(size) < kHeaderBytes || uint64_t(size) - kHeaderBytes < indexBytes)
        return fail(err, "truncated catalog index table");
    std::vector<ChunkIndex> table(m_nChunks);
    if (!readAt(f.get(), kHeaderBytes, table.data(), size_t(indexBytes)))
        return fail(err, "truncated catalog index table");
    uint64_t total = 0;
    for (ChunkIndex& c : table) {
        if constexpr (std::endian::native == std::endian::big) {
            c.offset = byteSwap64(c.offset);
            c.storedBytes = byteSwap32(c.storedBytes);
            c.rowCount = byteSwap32(c.rowCount);
        }
        // The total is what the index claims; no chunk is decoded here to confirm it.
        total += c.rowCount;
    }
    m_chunks = std::move(table);
    m_totalRows = total;
    m_open = true;
    return true;
}

// Picks the pixels near the cone, loads their chunks and lets decodeRows filter the stars. Rows
// are appended to out, which is not cleared, and those of chunks decoded before an error stay in
// it. The file is opened anew on each call, so no file position is shared between queries.
bool GaiaCatalog::cone(double raDeg, double decDeg, double radiusDeg, double magLimit,
                       std::vector<GaiaRow>& out, std::string* err, double marginDeg) const {
    if (!m_open) return fail(err, "catalog not open");
    // The negated test also catches a NaN radius. An empty cone is a success with no rows, not an
    // error.
    if (!(radiusDeg > 0.0)) return true;
    if (!std::isfinite(raDeg) || !std::isfinite(decDeg)) return true;

    // Every chunk the cone touches is read; a margin only widens the choice.
    const double widen = marginDeg >= 0.0 ? marginDeg : 0.0;
    std::vector<PixelRange> ranges;
    healpixNestQueryDisc(int(m_indexOrder), raDeg, decDeg, radiusDeg + widen, ranges);

    File f = openRead(m_path);
    if (!f) return fail(err, "cannot re-open catalog for query");
    // The file may have changed since it was opened: chunks are checked
    // against its size now.
    const int64_t size = fileSize(f.get());
    if (size < 0) return fail(err, "cannot re-open catalog for query");
    const uint64_t fileBytes = uint64_t(size);

    const catalog_detail::SkyCentre centre = catalog_detail::skyCentre(raDeg, decDeg);
    std::vector<unsigned char> payload;
    std::vector<unsigned char> decoded;
    for (const PixelRange& range : ranges) {
        // Both ends of a range are inclusive.
        for (uint64_t i = range.first; i <= range.last && i < m_chunks.size(); ++i) {
            const ChunkIndex& c = m_chunks[size_t(i)];
            if (c.storedBytes == 0 || c.rowCount == 0) continue;
            // Subtracting after the first comparison avoids offset + storedBytes, which could
            // overflow for a damaged offset.
            if (c.offset > fileBytes || fileBytes - c.offset < c.storedBytes)
                return fail(err, "catalog frame read error");
            const uint64_t expected = uint64_t(c.rowCount) * m_payloadRowBytes;

            const unsigned char* rows = nullptr;
            if (m_zstd) {
                // The buffers only grow and are reused from chunk to chunk, so they may be longer
                // than the current one; lengths must come from the index entry, not from size().
                if (payload.size() < c.storedBytes) payload.resize(c.storedBytes);
                if (!readAt(f.get(), c.offset, payload.data(), c.storedBytes))
                    return fail(err, "catalog frame read error");
                // The decoded size comes from the index: allocate it only when
                // the stored frame can produce that much.
                const unsigned long long bound = ZSTD_decompressBound(payload.data(), c.storedBytes);
                size_t capacity = size_t(expected);
                // The error value is a huge number that would pass the size comparison below, so
                // it is tested first; the capacity is then held to the stored size.
                if (bound == ZSTD_CONTENTSIZE_ERROR)
                    capacity = std::min<size_t>(capacity, c.storedBytes);
                else if (bound < expected)
                    return fail(err, "catalog zstd error: size mismatch");
                if (decoded.size() < capacity) decoded.resize(capacity);
                const size_t got = ZSTD_decompress(decoded.data(), capacity, payload.data(), c.storedBytes);
                if (ZSTD_isError(got))
                    return fail(err, std::string("catalog zstd error: ") + ZSTD_getErrorName(got));
                // With fewer bytes, decodeRows would read leftovers of an earlier chunk as stars.
                if (got != expected) return fail(err, "catalog zstd error: size mismatch");
                rows = decoded.data();
            } else {
                // Without compression the stored bytes are the planes themselves, and decodeRows
                // relies on exactly this length.
                if (c.storedBytes != expected) return fail(err, "uncompressed frame size mismatch");
                if (payload.size() < c.storedBytes) payload.resize(c.storedBytes);
                if (!readAt(f.get(), c.offset, payload.data(), c.storedBytes))
                    return fail(err, "catalog frame read error");
                rows = payload.data();
            }
            // Gets the plain radius, without the margin: widening adds chunks to read, not stars
            // outside the cone.
            decodeRows(rows, c.rowCount, centre, radiusDeg, magLimit, out);
        }
    }
    return true;
}

} // namespace lve
