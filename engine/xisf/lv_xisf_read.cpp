// XISF reader: the preamble and the first Image element are parsed by hand
// (so the refusals are exact and cheap); the plate solution comes from a
// second look at the same header through an XML parser, its properties and
// its FITS keywords.
//
// Every size in a file is untrusted: geometry products are overflow-checked,
// every block must lie inside the file before anything is allocated for it,
// and a compressed block's stated size must both equal what the geometry
// needs and be reachable from the block's size with its codec.
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"
#include "lv_xisf.h"
#include "lv_xisf_block_stream.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string_view>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_decompressBound
#include <lz4.h>
#include <pugixml.hpp>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace lve {

namespace {

constexpr uint32_t kMaxHeaderLength = 67108864; // 64 MiB
constexpr uint64_t kMaxDecodedImageBytes = uint64_t(kMaxDecodedImageMb) << 20;
// Property blocks hold a few numbers or a short text; anything larger is not
// one of the blocks the solution needs.
constexpr uint64_t kMaxPropertyBlock = 65536;

// ---------------------------------------------------------------------------
// Byte sources: a file or a buffer, read at absolute positions.

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Reads n bytes at pos; false when they are not all there.
    virtual bool read(uint64_t pos, void* dst, size_t n) = 0;
    // The same as read for a large block: a file is read in pieces on
    // several threads (the copies out of the system's file cache and the
    // first touch of the destination then run side by side).
    virtual bool readBulk(uint64_t pos, void* dst, size_t n) { return read(pos, dst, n); }
    // The bytes [pos, pos + n) in place when the source holds them in
    // memory (no copy needed), else null.
    virtual const uint8_t* view(uint64_t, size_t) const { return nullptr; }
    // The open file the bytes come from, or -1 when they are not in a file.
    virtual int fileDescriptor() const { return -1; }
    // True when [pos, pos + n) lies inside the source.
    bool holds(uint64_t pos, uint64_t n) const { return pos <= size() && n <= size() - pos; }
};

class FileSource final : public ByteSource {
public:
    explicit FileSource(std::FILE* f) : m_f(f) {
        if (std::fseek(m_f, 0, SEEK_END) == 0) {
            const long long end = ftello(m_f);
            m_size = end > 0 ? uint64_t(end) : 0;
        }
    }
    ~FileSource() override { std::fclose(m_f); }
    uint64_t size() const override { return m_size; }
    bool read(uint64_t pos, void* dst, size_t n) override {
        if (!holds(pos, n)) return false;
        if (n == 0) return true;
        if (fseeko(m_f, off_t(pos), SEEK_SET) != 0) return false;
        return std::fread(dst, 1, n, m_f) == n;
    }
    bool readBulk(uint64_t pos, void* dst, size_t n) override {
        if (!holds(pos, n)) return false;
        constexpr size_t kPiece = size_t(8) << 20;
        const int fd = fileno(m_f);
        if (n < 2 * kPiece || fd < 0) return read(pos, dst, n);
        return detail::readAtInParallel(fd, pos, dst, n, kPiece);
    }
    int fileDescriptor() const override { return fileno(m_f); }

private:
    std::FILE* m_f;
    uint64_t m_size = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    uint64_t size() const override { return m_bytes.size(); }
    bool read(uint64_t pos, void* dst, size_t n) override {
        if (!holds(pos, n)) return false;
        if (n) std::memcpy(dst, m_bytes.data() + pos, n);
        return true;
    }
    const uint8_t* view(uint64_t pos, size_t n) const override {
        return holds(pos, n) ? m_bytes.data() + pos : nullptr;
    }

private:
    std::span<const uint8_t> m_bytes;
};

// ---------------------------------------------------------------------------
// Text helpers of the Image start tag.

// Value of the first `name="..."` in the tag text; empty when absent. No
// entity decoding, no word-boundary check.
std::string attr(std::string_view tag, std::string_view name) {
    std::string key(name);
    key += "=\"";
    const size_t p = tag.find(key);
    if (p == std::string_view::npos) return {};
    const size_t start = p + key.size();
    const size_t q = tag.find('"', start);
    if (q == std::string_view::npos) return {};
    return std::string(tag.substr(start, q - start));
}

// Pieces between colons; empty pieces kept, always at least one piece.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t p = text.find(':', start);
        if (p == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, p - start));
        start = p + 1;
    }
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading blanks skipped, optional sign, at least one digit, anything after
// the digits ignored; false when there is no number or it leaves int32.
bool parseInt(const std::string& s, int64_t& out) {
    size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    int64_t v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > int64_t(INT32_MAX) + 1) return false;
    }
    v = neg ? -v : v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    out = v;
    return true;
}

// Leading blanks skipped, optional plus, at least one digit, anything after
// the digits ignored; false for a sign, no digits or more than 64 bits.
bool parseUnsigned(const std::string& s, uint64_t& out) {
    size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    if (i < s.size() && s[i] == '+') ++i;
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    uint64_t v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        const unsigned d = unsigned(s[i] - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

bool mul64(uint64_t a, uint64_t b, uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}

// ---------------------------------------------------------------------------
// Block decoding.

struct Compression {
    std::string codec; // without "+sh"
    bool shuffled = false;
    uint64_t uncompressedSize = 0;
    uint64_t itemSize = 0;
};

// codec:size or codec:size:itemSize; false when malformed.
bool parseCompression(const std::string& value, size_t sampleBytes, Compression& c) {
    const std::vector<std::string> parts = split(value);
    if (parts.size() < 2) return false;
    c.codec = parts[0];
    const size_t sh = c.codec.find("+sh");
    c.shuffled = sh != std::string::npos;
    if (c.shuffled) c.codec = c.codec.substr(0, sh);
    if (!parseUnsigned(parts[1], c.uncompressedSize)) return false;
    c.itemSize = sampleBytes;
    if (parts.size() >= 3 && !parseUnsigned(parts[2], c.itemSize)) return false;
    return true;
}

bool knownCodec(const std::string& codec) {
    return codec == "zstd" || codec == "zlib" || codec == "lz4" || codec == "lz4hc";
}

// Refuses, before the output is allocated, a stated size that the block
// cannot reach with its codec: a small hostile block must not make the reader
// allocate gigabytes.
bool reachable(const Compression& c, const uint8_t* src, size_t n, std::string& msg) {
    const uint64_t u = c.uncompressedSize;
    if (c.codec == "zstd") {
        // The same walk over the frames as the decoder's, adding each frame's
        // declared size or, when it declares none, its largest possible one.
        size_t p = 0;
        uint64_t bound = 0;
        while (p < n && bound < u) {
            const size_t fs = ZSTD_findFrameCompressedSize(src + p, n - p);
            if (ZSTD_isError(fs)) {
                msg = "zstd frame-size error.";
                return false;
            }
            unsigned long long cs = ZSTD_getFrameContentSize(src + p, fs);
            if (cs == ZSTD_CONTENTSIZE_UNKNOWN || cs == ZSTD_CONTENTSIZE_ERROR)
                cs = ZSTD_decompressBound(src + p, fs);
            if (cs == ZSTD_CONTENTSIZE_ERROR) {
                msg = std::string("zstd: ") + ZSTD_getErrorString(ZSTD_error_corruption_detected);
                return false;
            }
            bound = cs > UINT64_MAX - bound ? UINT64_MAX : bound + cs;
            p += fs;
        }
        // A frame header may claim any size; the data cannot expand by more
        // than one 128 KiB block per 4 bytes (an RLE block) whatever it says.
        uint64_t limit = 0;
        if ((bound < u && p >= n) || (mul64(n, 32768, limit) && u > limit + 131072)) {
            msg = "zstd: decompressed size mismatch.";
            return false;
        }
        return true;
    }
    if (c.codec == "zlib") {
        // Deflate cannot expand by more than 1032:1.
        uint64_t limit = 0;
        if (mul64(n, 1040, limit) && u > limit + 4096) {
            msg = "zlib: decompress failed.";
            return false;
        }
        return true;
    }
    // LZ4 takes 32-bit signed counts and cannot expand by more than 255:1.
    uint64_t limit = 0;
    if (n > uint64_t(INT32_MAX) || u > uint64_t(INT32_MAX) || (mul64(n, 256, limit) && u > limit + 1024)) {
        msg = "lz4: decompress failed.";
        return false;
    }
    return true;
}

// A scratch byte buffer, uninitialised; large ones sit on huge pages, so
// filling hundreds of megabytes costs a few hundred page faults instead of
// tens of thousands.
using ByteBuffer = detail::ScratchArray<uint8_t>;

// A block of several Zstandard frames whose headers all state their
// decoded size is decoded frame by frame on several threads, each frame into
// its own part of the output (the frames do not depend on one another).
// True when that worked and filled exactly u bytes; false, with nothing
// promised about the output, when the block is a single frame, a frame does
// not state its size, the sizes do not add up to u or any frame fails: the
// caller then decodes the block frame after frame, which also gives the
// exact error of a damaged block.
bool decodeZstdFramesSideBySide(const uint8_t* src, size_t n, uint8_t* dst, size_t u) {
    struct Frame {
        size_t from, size, to, decoded;
    };
    std::vector<Frame> frames;
    size_t p = 0, q = 0;
    while (p < n && q < u) {
        const size_t fs = ZSTD_findFrameCompressedSize(src + p, n - p);
        if (ZSTD_isError(fs)) return false;
        const unsigned long long cs = ZSTD_getFrameContentSize(src + p, fs);
        if (cs == ZSTD_CONTENTSIZE_UNKNOWN || cs == ZSTD_CONTENTSIZE_ERROR || cs > u - q) return false;
        frames.push_back({p, fs, q, size_t(cs)});
        p += fs;
        q += size_t(cs);
    }
    if (frames.size() < 2 || q != u) return false;
    std::atomic<bool> ok{true};
    detail::runBlocks(frames.size(), detail::workerCount(u), [&](size_t k) {
        if (!ok.load(std::memory_order_relaxed)) return;
        const Frame& f = frames[k];
        const size_t r = ZSTD_decompress(dst + f.to, f.decoded, src + f.from, f.size);
        if (ZSTD_isError(r) || r != f.decoded) ok.store(false);
    });
    return ok.load();
}

// Refuses, before anything is allocated for it, a block that
// decodeCheckedBlock could not decode: an unknown codec, a stated size that
// the block cannot reach with its codec, or one above `limit`.
bool checkBlock(const Compression& c, const uint8_t* src, size_t n, std::string& msg, uint64_t limit) {
    if (!knownCodec(c.codec)) {
        msg = "unsupported XISF compression codec: " + c.codec;
        return false;
    }
    if (!reachable(c, src, n, msg)) return false;
    if (c.uncompressedSize > limit) {
        msg = "XISF image too large to decode: it needs more than " + std::to_string(kMaxDecodedImageMb) +
              " MB.";
        return false;
    }
    return true;
}

// Decodes a block that checkBlock passed into exactly c.uncompressedSize
// bytes at dst, still shuffled when the codec says so.
bool decodeCheckedBlock(const Compression& c, const uint8_t* src, size_t n, uint8_t* dst, std::string& msg) {
    const size_t u = size_t(c.uncompressedSize);
    if (c.codec == "zstd") {
        if (decodeZstdFramesSideBySide(src, n, dst, u)) return true;
        size_t p = 0, q = 0;
        while (p < n && q < u) {
            const size_t fs = ZSTD_findFrameCompressedSize(src + p, n - p);
            if (ZSTD_isError(fs)) {
                msg = "zstd frame-size error.";
                return false;
            }
            const size_t r = ZSTD_decompress(dst + q, u - q, src + p, fs);
            if (ZSTD_isError(r)) {
                msg = std::string("zstd: ") + ZSTD_getErrorName(r);
                return false;
            }
            p += fs;
            q += r;
        }
        if (q != u) {
            msg = "zstd: decompressed size mismatch.";
            return false;
        }
    } else if (c.codec == "zlib") {
        uLongf len = uLongf(u);
        const int r = uncompress(dst, &len, src, uLong(n));
        if (r != Z_OK || len != u) {
            msg = "zlib: decompress failed.";
            return false;
        }
    } else {
        const int r = LZ4_decompress_safe(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst),
                                          int(n), int(u));
        if (r < 0 || size_t(r) != u) {
            msg = "lz4: decompress failed.";
            return false;
        }
    }
    return true;
}

// Decodes a whole compressed block into exactly c.uncompressedSize bytes,
// still shuffled when the codec says so.
bool decodeBlock(const Compression& c, const uint8_t* src, size_t n, ByteBuffer& out, std::string& msg) {
    if (!checkBlock(c, src, n, msg, UINT64_MAX)) return false;
    // Every byte is written by the decoder before it is used: the sizes are
    // checked to match exactly.
    ByteBuffer dst(size_t(c.uncompressedSize));
    if (!decodeCheckedBlock(c, src, n, dst.data(), msg)) return false;
    out = std::move(dst);
    return true;
}

// Byte b of item i was stored at b * m + i (m whole items of k bytes); a tail
// shorter than an item stays where it is.
ByteBuffer unshuffle(const ByteBuffer& in, size_t k) {
    const size_t u = in.size();
    const size_t m = u / k;
    ByteBuffer out(u);
    for (size_t b = 0; b < k && m > 0; ++b) {
        const uint8_t* s = in.data() + b * m;
        uint8_t* d = out.data() + b;
        for (size_t i = 0; i < m; ++i) d[i * k] = s[i];
    }
    std::memcpy(out.data() + m * k, in.data() + m * k, u - m * k);
    return out;
}

// ---------------------------------------------------------------------------
// Sample conversion.

enum class SampleFormat { UInt8, UInt16, UInt32, Float32 };

bool sampleFormatFromName(const std::string& name, SampleFormat& f, size_t& bytes) {
    if (name == "UInt8") {
        f = SampleFormat::UInt8;
        bytes = 1;
    } else if (name == "UInt16") {
        f = SampleFormat::UInt16;
        bytes = 2;
    } else if (name == "UInt32") {
        f = SampleFormat::UInt32;
        bytes = 4;
    } else if (name == "Float32") {
        f = SampleFormat::Float32;
        bytes = 4;
    } else {
        return false;
    }
    return true;
}

inline uint32_t load16(const uint8_t* p, bool big) {
    return big ? (uint32_t(p[0]) << 8) | p[1] : (uint32_t(p[1]) << 8) | p[0];
}

inline uint32_t load32(const uint8_t* p, bool big) {
    return big ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
               : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

inline float fromUInt32(uint32_t v) {
    return float(double(v) * (1.0 / 4294967295.0));
}

inline float fromFloat32Bits(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, 4);
    // Minimum with 1 first (NaN gives 1), then maximum with 0.
    v = v < 1.0f ? v : 1.0f;
    return v > 0.0f ? v : 0.0f;
}

// Little-endian Float32 samples clamped as fromFloat32Bits does, as many as whole steps of 16 cover:
// their count. The loop the compiler leaves scalar took most of a 24-megapixel float image's decode;
// minps and maxps return their second operand for NaN, as the comparisons there do, so the samples are
// the same bits.
size_t convertFloat32Little(const uint8_t* src, float* dst, size_t count) {
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    const auto convert = [&](size_t i) {
        const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(src + 4 * i));
        _mm_storeu_ps(dst + i, _mm_max_ps(_mm_min_ps(v, one), zero));
    };
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        convert(i);
        convert(i + 4);
        convert(i + 8);
        convert(i + 12);
    }
    return i;
#else
    (void)src;
    (void)dst;
    (void)count;
    return 0;
#endif
}

// `count` contiguous samples.
void convertPlane(const uint8_t* src, float* dst, size_t count, SampleFormat fmt, bool big) {
    switch (fmt) {
    case SampleFormat::UInt8: {
        const float k = 1.0f / 255.0f;
        for (size_t i = 0; i < count; ++i) dst[i] = float(src[i]) * k;
        break;
    }
    case SampleFormat::UInt16: {
        const float k = 1.0f / 65535.0f;
        for (size_t i = 0; i < count; ++i) dst[i] = float(load16(src + 2 * i, big)) * k;
        break;
    }
    case SampleFormat::UInt32:
        for (size_t i = 0; i < count; ++i) dst[i] = fromUInt32(load32(src + 4 * i, big));
        break;
    case SampleFormat::Float32: {
        size_t i = big ? 0 : convertFloat32Little(src, dst, count);
        for (; i < count; ++i) dst[i] = fromFloat32Bits(load32(src + 4 * i, big));
        break;
    }
    }
}

// Float32 samples from four byte planes (least significant first), as many
// as whole steps of 16 cover: their count. The planes are interleaved and
// clamped 16 samples at a time (the loop the compiler leaves scalar runs at a
// fraction of memory speed); minps and maxps return their second operand for
// NaN, exactly as fromFloat32Bits's comparisons do, so the samples are the
// same bits.
size_t convertFloat32Shuffled(const uint8_t* const p[4], float* dst, size_t count) {
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    const auto store = [&](float* out, __m128i bits) {
        _mm_storeu_ps(out, _mm_max_ps(_mm_min_ps(_mm_castsi128_ps(bits), one), zero));
    };
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[0] + i));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[1] + i));
        const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[2] + i));
        const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[3] + i));
        const __m128i lo01 = _mm_unpacklo_epi8(b0, b1), hi01 = _mm_unpackhi_epi8(b0, b1);
        const __m128i lo23 = _mm_unpacklo_epi8(b2, b3), hi23 = _mm_unpackhi_epi8(b2, b3);
        store(dst + i, _mm_unpacklo_epi16(lo01, lo23));
        store(dst + i + 4, _mm_unpackhi_epi16(lo01, lo23));
        store(dst + i + 8, _mm_unpacklo_epi16(hi01, hi23));
        store(dst + i + 12, _mm_unpackhi_epi16(hi01, hi23));
    }
    return i;
#else
    (void)p;
    (void)dst;
    (void)count;
    return 0;
#endif
}

// `count` samples from `first` on, still shuffled in items of the sample
// width: byte b of sample j lies at b * m + j. Converting straight from this
// layout saves a pass and a buffer the size of the image.
void convertPlaneShuffled(const uint8_t* src, size_t m, size_t first, float* dst, size_t count,
                          SampleFormat fmt, bool big) {
    const uint8_t* b0 = src + first;
    switch (fmt) {
    case SampleFormat::UInt8:
        convertPlane(b0, dst, count, fmt, big);
        break;
    case SampleFormat::UInt16: {
        const uint8_t* lo = big ? b0 + m : b0;
        const uint8_t* hi = big ? b0 : b0 + m;
        const float k = 1.0f / 65535.0f;
        for (size_t i = 0; i < count; ++i) dst[i] = float(uint32_t(lo[i]) | (uint32_t(hi[i]) << 8)) * k;
        break;
    }
    case SampleFormat::UInt32:
    case SampleFormat::Float32: {
        const uint8_t* p[4] = {b0, b0 + m, b0 + 2 * m, b0 + 3 * m};
        if (big) {
            std::swap(p[0], p[3]);
            std::swap(p[1], p[2]);
        }
        size_t i = 0;
        if (fmt == SampleFormat::Float32) i = convertFloat32Shuffled(p, dst, count);
        for (; i < count; ++i) {
            const uint32_t bits = uint32_t(p[0][i]) | (uint32_t(p[1][i]) << 8) | (uint32_t(p[2][i]) << 16) |
                                  (uint32_t(p[3][i]) << 24);
            dst[i] = fmt == SampleFormat::UInt32 ? fromUInt32(bits) : fromFloat32Bits(bits);
        }
        break;
    }
    }
}

// ---------------------------------------------------------------------------
// Plate solution from the header's properties and FITS keywords.

std::string_view localName(const char* name) {
    std::string_view n(name);
    const size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node childNamed(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element && localName(n.name()) == name) return n;
    }
    return {};
}

bool decodeBase64(std::string_view text, std::vector<uint8_t>& out, size_t limit) {
    out.clear();
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char ch : text) {
        if (isBlank(ch)) continue;
        if (ch == '=') {
            padding = true;
            continue;
        }
        if (padding) return false;
        int v;
        if (ch >= 'A' && ch <= 'Z')
            v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            v = ch - '0' + 52;
        else if (ch == '+' || ch == '-')
            v = 62;
        else if (ch == '/' || ch == '_')
            v = 63;
        else
            return false;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (out.size() >= limit) return false;
            out.push_back(uint8_t((acc >> bits) & 0xff));
        }
    }
    return true;
}

bool decodeHex(std::string_view text, std::vector<uint8_t>& out, size_t limit) {
    out.clear();
    int hi = -1;
    for (char ch : text) {
        if (isBlank(ch)) continue;
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else
            return false;
        if (hi < 0) {
            hi = v;
        } else {
            if (out.size() >= limit) return false;
            out.push_back(uint8_t(hi * 16 + v));
            hi = -1;
        }
    }
    return hi < 0;
}

bool decodeText(const std::string& encoding, std::string_view text, std::vector<uint8_t>& out) {
    if (encoding == "base64") return decodeBase64(text, out, kMaxPropertyBlock);
    if (encoding == "hex") return decodeHex(text, out, kMaxPropertyBlock);
    return false;
}

// The data block of a property, wherever it is stored, decoded and
// decompressed; `expected` (0: any size up to the property limit) is the
// exact number of bytes the caller needs.
bool propertyBlock(ByteSource& src, const pugi::xml_node& prop, size_t elementBytes, uint64_t expected,
                   std::vector<uint8_t>& out) {
    const std::string location = prop.attribute("location").as_string();
    std::string compression = prop.attribute("compression").as_string();
    std::vector<uint8_t> raw;
    const std::vector<std::string> loc = split(location);
    if (loc[0] == "inline" && loc.size() >= 2) {
        if (!decodeText(loc[1], prop.child_value(), raw)) return false;
    } else if (loc[0] == "embedded") {
        const pugi::xml_node data = childNamed(prop, "Data");
        if (!data) return false;
        if (compression.empty()) compression = data.attribute("compression").as_string();
        if (!decodeText(data.attribute("encoding").as_string(), data.child_value(), raw)) return false;
    } else if (loc[0] == "attachment" && loc.size() >= 3) {
        uint64_t pos = 0, size = 0;
        if (!parseUnsigned(loc[1], pos) || !parseUnsigned(loc[2], size)) return false;
        if (size > kMaxPropertyBlock || !src.holds(pos, size)) return false;
        raw.resize(size_t(size));
        if (!src.read(pos, raw.data(), raw.size())) return false;
    } else {
        return false;
    }
    if (!compression.empty()) {
        Compression c;
        if (!parseCompression(compression, elementBytes, c)) return false;
        if (c.uncompressedSize > kMaxPropertyBlock || (expected && c.uncompressedSize != expected))
            return false;
        ByteBuffer b;
        std::string msg;
        if (!decodeBlock(c, raw.data(), raw.size(), b, msg)) return false;
        if (c.shuffled && c.itemSize > 1) b = unshuffle(b, size_t(c.itemSize));
        raw.assign(b.data(), b.data() + b.size());
    }
    if (expected && raw.size() != expected) return false;
    out = std::move(raw);
    return true;
}

// `count` numbers of a vector or matrix property (F64 or F32 elements).
bool propertyNumbers(ByteSource& src, const pugi::xml_node& prop, size_t count, std::vector<double>& out) {
    const std::string type = prop.attribute("type").as_string();
    size_t elementBytes = 0;
    uint64_t n = 0;
    if (type == "F64Vector" || type == "F32Vector") {
        n = prop.attribute("length").as_ullong();
    } else if (type == "F64Matrix" || type == "F32Matrix") {
        const uint64_t rows = prop.attribute("rows").as_ullong();
        const uint64_t cols = prop.attribute("columns").as_ullong();
        if (rows > 16 || cols > 16) return false;
        n = rows * cols;
    } else {
        return false;
    }
    elementBytes = type[1] == '6' ? 8 : 4;
    if (n != count) return false;
    std::vector<uint8_t> bytes;
    if (!propertyBlock(src, prop, elementBytes, count * elementBytes, bytes)) return false;
    const bool big = std::string_view(prop.attribute("byteOrder").as_string()) == "big";
    out.assign(count, 0.0);
    for (size_t i = 0; i < count; ++i) {
        uint8_t b[8];
        std::memcpy(b, bytes.data() + i * elementBytes, elementBytes);
        if (big) std::reverse(b, b + elementBytes);
        if (elementBytes == 8) {
            std::memcpy(&out[i], b, 8);
        } else {
            float f;
            std::memcpy(&f, b, 4);
            out[i] = f;
        }
        if (!std::isfinite(out[i])) return false;
    }
    return true;
}

bool propertyString(ByteSource& src, const pugi::xml_node& prop, std::string& out) {
    if (std::string_view(prop.attribute("type").as_string()) != "String") return false;
    std::string text;
    if (pugi::xml_attribute value = prop.attribute("value")) {
        text = value.as_string();
    } else if (prop.attribute("location")) {
        std::vector<uint8_t> bytes;
        if (!propertyBlock(src, prop, 1, 0, bytes)) return false;
        text.assign(bytes.begin(), bytes.end());
    } else {
        text = prop.child_value();
    }
    const size_t a = text.find_first_not_of(" \t\r\n");
    const size_t b = text.find_last_not_of(" \t\r\n");
    out = a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
    return true;
}

std::shared_ptr<const AstrometricSolution>
solutionFromProperties(ByteSource& src, const pugi::xml_node& image, int width, int height) {
    const std::string prefix = "PCL:AstrometricSolution:";
    pugi::xml_node projection, refCelestial, refImage, matrix, pole;
    for (pugi::xml_node n = image.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element || localName(n.name()) != "Property") continue;
        const std::string id = n.attribute("id").as_string();
        // Spline and old-style transformations are not carried: the linear
        // solution is what the engine works with.
        if (id.find("SplineWorldTransformation") != std::string::npos ||
            id == "Transformation_ImageToProjection")
            continue;
        if (id.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string key = id.substr(prefix.size());
        pugi::xml_node* slot = key == "ProjectionSystem"                 ? &projection
                               : key == "ReferenceCelestialCoordinates"  ? &refCelestial
                               : key == "ReferenceImageCoordinates"      ? &refImage
                               : key == "LinearTransformationMatrix"     ? &matrix
                               : key == "CelestialPoleNativeCoordinates" ? &pole
                                                                         : nullptr;
        if (slot && !*slot) *slot = n;
    }
    if (!projection || !refCelestial || !refImage || !matrix) return nullptr;

    std::string name;
    std::vector<double> cel, img, m, np;
    if (!propertyString(src, projection, name) || !propertyNumbers(src, refCelestial, 2, cel) ||
        !propertyNumbers(src, refImage, 2, img) || !propertyNumbers(src, matrix, 4, m))
        return nullptr;
    ProjectionSpec proj;
    if (!makeProjection(name, cel[0], cel[1], proj)) return nullptr;
    if (pole && propertyNumbers(src, pole, 2, np)) {
        proj.hasPole = true;
        proj.lonPole = np[0];
        proj.latPole = np[1];
    }
    // plane = M (p - p0)
    LinearTransform lt;
    lt.a00 = m[0];
    lt.a01 = m[1];
    lt.a10 = m[2];
    lt.a11 = m[3];
    lt.a02 = -(m[0] * img[0] + m[1] * img[1]);
    lt.a12 = -(m[2] * img[0] + m[3] * img[1]);
    return AstrometricSolution::create(proj, lt, width, height);
}

// The solution pass; stores a usable solution, reports nothing.
void readWcs(ByteSource& src, const std::string& header, int width, int height, Wcs& wcs) noexcept {
    try {
        size_t len = header.size();
        while (len > 0 && (header[len - 1] == '\0' || isBlank(header[len - 1]))) --len;
        pugi::xml_document doc;
        if (!doc.load_buffer(header.data(), len, pugi::parse_default, pugi::encoding_utf8)) return;
        const pugi::xml_node root = doc.document_element();
        if (!root || localName(root.name()) != "xisf") return;
        const pugi::xml_node image = childNamed(root, "Image");
        if (!image) return;

        std::shared_ptr<const AstrometricSolution> sol = solutionFromProperties(src, image, width, height);
        if (!sol) {
            std::vector<FitsKeyword> keywords;
            for (pugi::xml_node n = image.first_child(); n; n = n.next_sibling()) {
                if (n.type() != pugi::node_element || localName(n.name()) != "FITSKeyword") continue;
                keywords.push_back({n.attribute("name").as_string(), n.attribute("value").as_string(),
                                    n.attribute("comment").as_string()});
            }
            sol = AstrometricSolution::fromFitsKeywords(keywords, width, height);
        }
        // A finite but absurd reference point (from properties as much as
        // from keywords) gives a solution that converts nowhere on the sky.
        if (!sol || !sol->centreOnSky()) return;
        const double arcsec = 3600.0 * sol->resolutionDeg();
        wcs.solution = std::move(sol);
        wcs.arcsecPerPixel = arcsec;
        wcs.valid = true;
    } catch (...) {
        // A solution that cannot be read is no failure of the image.
    }
}

// ---------------------------------------------------------------------------

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// The XISF header and the start tag of its first Image element, with the
// geometry that tag declares.
struct ImageHeader {
    std::string header;
    std::string tag;
    int64_t w = 0, h = 0, ch = 0;
};

bool readImageHeader(ByteSource& src, ImageHeader& out, std::string* error) {
    // Preamble.
    char signature[8];
    if (!src.read(0, signature, 8) || std::memcmp(signature, "XISF0100", 8) != 0)
        return fail(error, "not an XISF file (bad signature).");
    uint8_t lenBytes[4];
    if (!src.read(8, lenBytes, 4)) return fail(error, "invalid XISF header length.");
    const uint32_t headerLength = load32(lenBytes, false);
    if (headerLength == 0 || headerLength > kMaxHeaderLength)
        return fail(error, "invalid XISF header length.");
    if (!src.holds(16, headerLength)) return fail(error, "truncated XISF header.");
    out.header.assign(headerLength, '\0');
    if (!src.read(16, out.header.data(), headerLength)) return fail(error, "truncated XISF header.");

    // The start tag of the first Image element.
    const size_t at = out.header.find("<Image ");
    if (at == std::string::npos) return fail(error, "no <Image> element in XISF header.");
    const size_t close = out.header.find('>', at);
    out.tag = out.header.substr(at, close == std::string::npos ? std::string::npos : close - at);

    const std::vector<std::string> geometry = split(attr(out.tag, "geometry"));
    if (geometry.size() < 3) return fail(error, "bad <Image> geometry.");
    if (!parseInt(geometry[0], out.w) || !parseInt(geometry[1], out.h) || !parseInt(geometry[2], out.ch) ||
        out.w < 1 || out.h < 1 || out.ch < 1)
        return fail(error, "bad <Image> geometry.");
    return true;
}

// ---------------------------------------------------------------------------
// Decoding beside the image it becomes.

// The largest ratio of decoded to compressed size for which the image (and
// the decoded block) may be allocated before the block has been checked
// whole (see mayBuildUnchecked). Zstandard gets about 1.5:1 from the samples
// of a photograph; a block that claims far more (a few hostile bytes, say) is
// checked first, so what a damaged file can make the reader allocate stays
// proportional to its size.
constexpr uint64_t kMaxUncheckedExpansion = 64;

// The engine image a decoded block is converted into.
struct ImageShape {
    int w = 0, h = 0, kind = 0;
};

// Work the reader runs side by side with a read or a decode (`task`): the
// faulting-in of the block that `task` fills front to back (ahead of it;
// `progress`, when given, tells how far it got), and the building of the
// image (when `build` is given). A single-threaded decode fills hundreds of
// megabytes of fresh pages, which the kernel clears one by one as they are
// first touched, and the image's zero fill is as large: each would cost a
// large share of the decode's time after it or in its way.
struct SideBySide {
    std::function<bool()> task;
    const ByteBuffer* faultAhead = nullptr;
    const std::atomic<size_t>* progress = nullptr;
    const ImageShape* build = nullptr;
};

// Runs the work and returns what the task returned. The image goes to `out`
// only when the task succeeded; when it could not be had, std::bad_alloc is
// thrown (after the task, whose failure takes precedence).
bool runSideBySide(const SideBySide& work, Image& out) {
    std::atomic<bool> finished{false};
    bool ok = false, noMemory = false;
    Image image;
    // On one thread (small images, or one thread asked for) the parts run in
    // turn: the task, then nothing left to fault in ahead, then the image.
    const size_t work1 = work.faultAhead ? work.faultAhead->size() : 0;
    const size_t work2 = work.build ? size_t(work.build->w) * size_t(work.build->h) : 0;
    const int threads = std::min(3, detail::workerCount(std::max(work1, work2)));
    detail::runBlocks(3, threads, [&](size_t part) {
        if (part == 0) {
            ok = work.task();
            finished.store(true);
        } else if (part == 1 && work.faultAhead) {
            // Pieces of whole huge pages, handed out in order so that the
            // faulted front runs ahead of the task; a few threads together
            // clear pages faster than one decoder fills them.
            constexpr size_t kAhead = size_t(8) << 20;
            const ByteBuffer& block = *work.faultAhead;
            const int helpers = std::clamp(detail::workerCount(block.size()) / 3, 1, 3);
            detail::runChunks(block.size(), kAhead, helpers, [&](size_t b, size_t e) {
                if (finished.load(std::memory_order_relaxed)) return;
                if (work.progress && work.progress->load(std::memory_order_relaxed) >= e) return;
                detail::prefaultPagesHere(block.data() + b, e - b);
            });
        } else if (part == 2 && work.build) {
            try {
                image = Image(work.build->w, work.build->h, work.build->kind);
            } catch (const std::bad_alloc&) {
                noMemory = true;
            } catch (const std::length_error&) {
                noMemory = true;
            }
        }
    });
    if (!ok) return false;
    if (noMemory) throw std::bad_alloc();
    if (work.build) out = std::move(image);
    return true;
}

// True when the image for a block of n bytes stating u decoded bytes may be
// built before the block has been checked (see kMaxUncheckedExpansion).
bool mayBuildUnchecked(uint64_t u, uint64_t n, uint64_t room) {
    uint64_t limit = 0;
    return u <= room && !(mul64(n, kMaxUncheckedExpansion, limit) && u > limit);
}

// A Zstandard block from a file: decoded while its pieces are read (see
// lv_xisf_block_stream.h), frame after frame on one thread, beside the
// building of the image. (Frames decoded side by side would need the whole
// block read first, into as many fresh pages again, and wait for the slowest
// of several threads on a busy machine; one decoder fed as it reads keeps
// pace with the bare decode.) False, with nothing kept, when the block is not
// of that kind or did not decode: the caller then reads the whole block and
// decodes it the usual way, which gives the exact error of a damaged or
// truncated block.
bool decodeStreamed(ByteSource& src, uint64_t pos, uint64_t n, const Compression& c, uint64_t room,
                    const ImageShape& shape, ByteBuffer& data, Image& out) {
    const int fd = src.fileDescriptor();
    const uint64_t u = c.uncompressedSize;
    if (fd < 0 || c.codec != "zstd" || !mayBuildUnchecked(u, n, room)) return false;
    try {
        ByteBuffer decoded(size_t(u), detail::Prefault::Later);
        const int threads = detail::workerCount(size_t(u));
        detail::FilePieces pieces(fd, pos, n, detail::xisfStreamPiece(), threads > 1);
        std::atomic<size_t> progress{0};
        const auto decode = [&] {
            return detail::decodeZstdStreamed(pieces, decoded.data(), size_t(u), &progress);
        };
        if (!runSideBySide({decode, &decoded, &progress, &shape}, out)) return false;
        data = std::move(decoded);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool loadFrom(ByteSource& src, Image& image, Wcs& solution, std::string* error, Image* room) {
    ImageHeader parsed;
    if (!readImageHeader(src, parsed, error)) return false;
    const std::string& header = parsed.header;
    const std::string_view tag = parsed.tag;
    const int64_t w = parsed.w, h = parsed.h, ch = parsed.ch;

    const std::string sampleFormatName = attr(tag, "sampleFormat");
    const std::string location = attr(tag, "location");
    const std::string compression = attr(tag, "compression");
    const bool bigEndian = attr(tag, "byteOrder") == "big";

    SampleFormat fmt;
    size_t bps = 0;
    if (!sampleFormatFromName(sampleFormatName, fmt, bps))
        return fail(error, "unsupported XISF sample format: " + sampleFormatName);

    const std::vector<std::string> loc = split(location);
    if (loc.size() < 3 || loc[0] != "attachment")
        return fail(error, "unsupported XISF pixel location (need attachment): " + location);
    uint64_t blockPos = 0, blockSize = 0;
    if (!parseUnsigned(loc[1], blockPos) || !parseUnsigned(loc[2], blockSize))
        return fail(error, "bad XISF pixel location: " + location);

    // Expected data size, every channel counted.
    uint64_t expected = 0;
    if (!mul64(uint64_t(w), uint64_t(h), expected) || !mul64(expected, uint64_t(ch), expected) ||
        !mul64(expected, bps, expected) || expected > uint64_t(PTRDIFF_MAX) / 4)
        return fail(error, "XISF image geometry too large.");

    // The block must lie inside the file before anything is allocated for it.
    if (!src.holds(blockPos, blockSize)) return fail(error, "failed to read XISF pixel block.");

    const int planes = ch >= 3 ? 3 : 1;
    Image out;
    // Planes made ahead serve an uncompressed image of their shape; any others go before the image
    // is made, so that they never stand beside it.
    Image ahead;
    if (room) ahead = std::move(*room);
    const bool aheadFits = compression.empty() && ahead.width == w && ahead.height == h &&
                           ahead.channels == planes && ahead.kind == (planes == 3 ? 1 : 0) &&
                           ahead.data.size() == ahead.planeSize() * size_t(planes);
    if (!aheadFits) ahead = Image();
    if (compression.empty()) {
        if (blockSize < expected) return fail(error, "XISF data block smaller than the image geometry.");
        // Bytes after the first `expected` are never used; the planes that
        // are converted are read a slice at a time. Every sample of the planes is written below.
        out = aheadFits ? std::move(ahead) : Image(int(w), int(h), planes == 3 ? 1 : 0);
        const size_t plane = out.planeSize();
        const size_t sliceSamples = (size_t(4) << 20) / bps;
        // Planes follow each other in the block as in the image. A block held in memory converts its
        // slices on several threads (at 24 megapixels a tenth of a second on one, of an open the user
        // waits for); each sample is converted on its own, to the same bits on any thread.
        const size_t samples = plane * size_t(planes);
        bool samplesRead = false;
        if (const uint8_t* whole = src.view(blockPos, samples * bps)) {
            float* const to = out.data.data();
            detail::runChunks(samples, sliceSamples, detail::workerCount(samples), [&](size_t b, size_t e) {
                convertPlane(whole + b * bps, to + b, e - b, fmt, bigEndian);
            });
            samplesRead = true;
        }
        std::vector<uint8_t> slice;
        for (int p = 0; p < planes && !samplesRead; ++p) {
            for (size_t i = 0; i < plane; i += sliceSamples) {
                const size_t n = std::min(sliceSamples, plane - i);
                const uint64_t pos = blockPos + (uint64_t(p) * plane + i) * bps;
                const uint8_t* bytes = src.view(pos, n * bps);
                if (!bytes) {
                    slice.resize(n * bps);
                    if (!src.read(pos, slice.data(), slice.size()))
                        return fail(error, "failed to read XISF pixel block.");
                    bytes = slice.data();
                }
                convertPlane(bytes, out.plane(p) + i, n, fmt, bigEndian);
            }
        }
    } else {
        Compression c;
        if (!parseCompression(compression, bps, c))
            return fail(error, "malformed XISF compression attribute.");
        if (c.uncompressedSize < expected)
            return fail(error, "XISF uncompressed size smaller than the image geometry.");
        if (c.uncompressedSize > expected)
            return fail(error, "XISF uncompressed size larger than the image geometry.");
        // A few kilobytes of compressed data can stand for gigabytes: the
        // decoded block and the image made from it must fit the limit the
        // program sets for any image it decodes.
        uint64_t imageBytes = 0;
        if (!mul64(uint64_t(w) * uint64_t(h), uint64_t(planes) * sizeof(float), imageBytes))
            imageBytes = UINT64_MAX;
        const uint64_t room = imageBytes < kMaxDecodedImageBytes ? kMaxDecodedImageBytes - imageBytes : 0;
        const ImageShape shape{int(w), int(h), planes == 3 ? 1 : 0};
        ByteBuffer data;
        if (!decodeStreamed(src, blockPos, blockSize, c, room, shape, data, out)) {
            const size_t n = size_t(blockSize), u = size_t(c.uncompressedSize);
            bool built = false;
            ByteBuffer block;
            const uint8_t* blockBytes = src.view(blockPos, n);
            if (!blockBytes) {
                // Each reading thread faults in the pages it fills; the image
                // is built meanwhile when that is safe before the check.
                block = ByteBuffer(n, detail::Prefault::Later);
                built = mayBuildUnchecked(u, n, room);
                const auto read = [&] { return src.readBulk(blockPos, block.data(), n); };
                if (!runSideBySide({read, nullptr, nullptr, built ? &shape : nullptr}, out))
                    return fail(error, "failed to read XISF pixel block.");
                blockBytes = block.data();
            }
            std::string msg;
            if (!checkBlock(c, blockBytes, n, msg, room)) return fail(error, msg);
            // Every byte is written by the decoder before it is used: the sizes
            // are checked to match exactly. Only a decode on one thread gains
            // from pages faulted in ahead of it: frames decoded side by side
            // each fault in their own.
            ByteBuffer decoded(u, detail::Prefault::Later);
            const unsigned long long first = c.codec == "zstd" ? ZSTD_getFrameContentSize(blockBytes, n) : u;
            const bool oneThread = first >= u; // one frame holds it all, or its size is unknown
            const auto decode = [&] { return decodeCheckedBlock(c, blockBytes, n, decoded.data(), msg); };
            if (!runSideBySide({decode, oneThread ? &decoded : nullptr, nullptr, built ? nullptr : &shape},
                               out))
                return fail(error, msg);
            data = std::move(decoded);
        }
        const bool shuffled = c.shuffled && data.size() > 0 && c.itemSize > 1;
        if (shuffled && c.itemSize != bps) data = unshuffle(data, size_t(c.itemSize));

        const size_t plane = out.planeSize();
        // Every sample converts on its own, so the work is shared among threads.
        constexpr size_t kConvertGrain = size_t(1) << 16;
        for (int p = 0; p < planes; ++p) {
            float* dst = out.plane(p);
            const size_t first = size_t(p) * plane;
            detail::runChunks(plane, kConvertGrain, detail::workerCount(plane), [&](size_t b, size_t e) {
                if (shuffled && c.itemSize == bps)
                    convertPlaneShuffled(data.data(), data.size() / bps, first + b, dst + b, e - b, fmt,
                                         bigEndian);
                else
                    convertPlane(data.data() + (first + b) * bps, dst + b, e - b, fmt, bigEndian);
            });
        }
    }

    image = std::move(out);
    readWcs(src, header, int(w), int(h), solution);
    return true;
}

bool loadGuarded(ByteSource& src, Image& image, Wcs& solution, std::string* error, Image* room = nullptr) {
    try {
        return loadFrom(src, image, solution, error, room);
    } catch (const std::bad_alloc&) {
        return fail(error, "not enough memory to read the XISF image.");
    } catch (const std::length_error&) {
        return fail(error, "not enough memory to read the XISF image.");
    }
}

} // namespace

bool loadXisf(const std::string& path, Image& image, Wcs& solution, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(error, "cannot open file: " + path);
    FileSource src(f);
    return loadGuarded(src, image, solution, error);
}

bool readXisfGeometry(std::span<const uint8_t> bytes, int64_t& width, int64_t& height, int64_t& channels,
                      std::string* error) {
    MemorySource src(bytes);
    ImageHeader parsed;
    try {
        if (!readImageHeader(src, parsed, error)) return false;
    } catch (const std::bad_alloc&) {
        return fail(error, "not enough memory to read the XISF image.");
    }
    width = parsed.w;
    height = parsed.h;
    channels = parsed.ch;
    return true;
}

uint64_t xisfHeadBytes(std::span<const uint8_t> first) {
    if (first.size() < 16 || std::memcmp(first.data(), "XISF0100", 8) != 0) return 16;
    const uint32_t headerLength = load32(first.data() + 8, false);
    if (headerLength == 0 || headerLength > kMaxHeaderLength) return 16;
    return 16 + uint64_t(headerLength);
}

bool readXisfDeclared(std::span<const uint8_t> head, XisfDeclared& out, std::string* error) {
    MemorySource src(head);
    ImageHeader parsed;
    try {
        if (!readImageHeader(src, parsed, error)) return false;
    } catch (const std::bad_alloc&) {
        return fail(error, "not enough memory to read the XISF image.");
    }
    // Every element may keep its data in an attached block (the image, its
    // thumbnail, properties, tables, an ICC profile): the furthest block's
    // end is what the file must hold. Blocks are named the same way in every
    // element, so the header text is searched as a whole.
    uint64_t end = 16 + uint64_t(parsed.header.size());
    static constexpr std::string_view kAttachment = "attachment:";
    for (size_t at = parsed.header.find(kAttachment); at != std::string::npos;
         at = parsed.header.find(kAttachment, at + kAttachment.size())) {
        const size_t valueEnd = parsed.header.find_first_of("\"'", at);
        const std::vector<std::string> loc = split(
            parsed.header.substr(at, valueEnd == std::string::npos ? std::string::npos : valueEnd - at));
        uint64_t pos = 0, size = 0;
        if (loc.size() < 3 || !parseUnsigned(loc[1], pos) || !parseUnsigned(loc[2], size)) continue;
        const uint64_t blockEnd = pos > UINT64_MAX - size ? UINT64_MAX : pos + size;
        end = std::max(end, blockEnd);
    }
    out.width = parsed.w;
    out.height = parsed.h;
    out.channels = parsed.ch;
    out.fileBytes = end;
    out.compressed = !attr(parsed.tag, "compression").empty();
    return true;
}

bool xisfFarLargerThanDeclared(uint64_t fileBytes, uint64_t declaredBytes) {
    constexpr uint64_t kSlack = uint64_t(16) << 20;
    const uint64_t twice = declaredBytes > UINT64_MAX / 2 ? UINT64_MAX : declaredBytes * 2;
    return fileBytes > twice && fileBytes - declaredBytes > kSlack;
}

bool loadXisfFromMemory(std::span<const uint8_t> bytes, Image& image, Wcs& solution, std::string* error) {
    MemorySource src(bytes);
    return loadGuarded(src, image, solution, error);
}

bool loadXisfFromMemory(std::span<const uint8_t> bytes, Image& image, Wcs& solution, std::string* error,
                        Image&& room) {
    MemorySource src(bytes);
    Image held = std::move(room);
    return loadGuarded(src, image, solution, error, &held);
}

} // namespace lve
