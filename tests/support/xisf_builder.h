// Byte-built XISF files for tests: sample bytes in either byte order, byte
// shuffling, the four codecs, property data blocks, and a file assembler that
// places attachments behind the header and names their positions.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>
#include <zstd.h>

namespace lvtest {

using Bytes = std::vector<uint8_t>;

// Samples as bytes, little-endian unless `bigEndian`.
template <class T> Bytes sampleBytes(const std::vector<T>& values, bool bigEndian = false) {
    Bytes out(values.size() * sizeof(T));
    for (size_t i = 0; i < values.size(); ++i) {
        uint8_t b[sizeof(T)];
        std::memcpy(b, &values[i], sizeof(T));
        for (size_t k = 0; k < sizeof(T); ++k)
            out[i * sizeof(T) + k] = bigEndian ? b[sizeof(T) - 1 - k] : b[k];
    }
    return out;
}

// XISF byte shuffling: byte b of item i goes to b * m + i (m whole items);
// a tail shorter than an item stays at the end.
inline Bytes shuffleBytes(const Bytes& in, size_t itemSize) {
    if (itemSize <= 1) return in;
    Bytes out(in);
    const size_t m = in.size() / itemSize;
    for (size_t i = 0; i < m; ++i)
        for (size_t b = 0; b < itemSize; ++b) out[b * m + i] = in[i * itemSize + b];
    return out;
}

inline Bytes zlibCompress(const Bytes& in) {
    uLongf len = compressBound(uLong(in.size()));
    Bytes out(len);
    compress2(out.data(), &len, in.data(), uLong(in.size()), 6);
    out.resize(len);
    return out;
}

inline Bytes lz4Compress(const Bytes& in, bool hc = false) {
    Bytes out(size_t(LZ4_compressBound(int(in.size()))));
    const char* src = reinterpret_cast<const char*>(in.data());
    char* dst = reinterpret_cast<char*>(out.data());
    const int n = hc ? LZ4_compress_HC(src, dst, int(in.size()), int(out.size()), 9)
                     : LZ4_compress_default(src, dst, int(in.size()), int(out.size()));
    out.resize(size_t(n > 0 ? n : 0));
    return out;
}

// One Zstandard frame per part: the input is cut into `frames` nearly equal
// parts, compressed separately and concatenated.
inline Bytes zstdCompress(const Bytes& in, int frames = 1, int level = 3) {
    Bytes out;
    const size_t parts = size_t(frames < 1 ? 1 : frames);
    size_t start = 0;
    for (size_t f = 0; f < parts; ++f) {
        const size_t end = in.size() * (f + 1) / parts;
        Bytes frame(ZSTD_compressBound(end - start));
        const size_t n = ZSTD_compress(frame.data(), frame.size(), in.data() + start, end - start, level);
        frame.resize(ZSTD_isError(n) ? 0 : n);
        out.insert(out.end(), frame.begin(), frame.end());
        start = end;
    }
    return out;
}

// A compressed block and the `compression` attribute value that describes it.
struct Encoded {
    Bytes block;
    std::string compression;
};

// codec: "zlib", "lz4", "lz4hc" or "zstd". shuffleItemSize > 0 shuffles the
// bytes in items of that size ("+sh"); stateItemSize writes the item size
// into the attribute (otherwise the reader takes the sample width).
inline Encoded encode(const Bytes& raw, const std::string& codec, size_t shuffleItemSize = 0,
                      bool stateItemSize = true, int zstdFrames = 1) {
    const bool shuffle = shuffleItemSize > 0;
    const Bytes src = shuffle ? shuffleBytes(raw, shuffleItemSize) : raw;
    Encoded e;
    if (codec == "zlib")
        e.block = zlibCompress(src);
    else if (codec == "lz4")
        e.block = lz4Compress(src);
    else if (codec == "lz4hc")
        e.block = lz4Compress(src, true);
    else
        e.block = zstdCompress(src, zstdFrames);
    e.compression = codec + (shuffle ? "+sh" : "") + ":" + std::to_string(raw.size());
    if (shuffle && stateItemSize) e.compression += ":" + std::to_string(shuffleItemSize);
    return e;
}

inline std::string base64(const Bytes& in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += k[v & 63];
    }
    if (i + 1 == in.size()) {
        const uint32_t v = uint32_t(in[i]) << 16;
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

inline std::string hex(const Bytes& in) {
    static const char* k = "0123456789abcdef";
    std::string out;
    for (uint8_t b : in) {
        out += k[b >> 4];
        out += k[b & 15];
    }
    return out;
}

// The 16-byte preamble (signature, header length, reserved) and the header,
// exactly as given: for files whose preamble itself is under test.
inline Bytes preamble(uint32_t headerLength, const std::string& header, const char* signature = "XISF0100") {
    Bytes out(signature, signature + std::strlen(signature));
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(headerLength >> (8 * i)));
    out.insert(out.end(), 4, 0);
    out.insert(out.end(), header.begin(), header.end());
    return out;
}

// A whole file: the header text may name blob n as "@LOC<n>@", which becomes
// "attachment:<position>:<size>"; the blobs follow the header in order.
struct XisfBuilder {
    std::string header;
    std::vector<Bytes> blobs;

    std::string resolvedHeader(uint64_t base) const {
        std::string h = header;
        uint64_t pos = base;
        for (size_t n = 0; n < blobs.size(); ++n) {
            const std::string key = "@LOC" + std::to_string(n) + "@";
            const std::string loc =
                "attachment:" + std::to_string(pos) + ":" + std::to_string(blobs[n].size());
            for (size_t p = h.find(key); p != std::string::npos; p = h.find(key, p + loc.size()))
                h.replace(p, key.size(), loc);
            pos += blobs[n].size();
        }
        return h;
    }

    Bytes build() const {
        uint64_t base = 16;
        std::string h = resolvedHeader(base);
        for (int i = 0; i < 8 && 16 + h.size() != base; ++i) {
            base = 16 + h.size();
            h = resolvedHeader(base);
        }
        Bytes out = preamble(uint32_t(h.size()), h);
        for (const Bytes& b : blobs) out.insert(out.end(), b.begin(), b.end());
        return out;
    }
};

// One image with its attributes; `location` empty means the data block
// (blob 0); `children` is XML placed inside the Image element.
struct XisfImageSpec {
    std::string geometry = "2:2:1";
    std::string sampleFormat = "Float32";
    std::string compression;
    std::string byteOrder;
    std::string location;
    std::string children;
    Bytes data;
    std::vector<Bytes> extraBlobs; // blobs 1, 2, ... for property attachments
};

inline XisfBuilder xisfBuilder(const XisfImageSpec& s) {
    XisfBuilder b;
    b.header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<xisf version=\"1.0\" xmlns=\"http://www.pixinsight.com/xisf\">\n"
               "<Image geometry=\"" +
               s.geometry + "\" sampleFormat=\"" + s.sampleFormat + "\"";
    if (!s.byteOrder.empty()) b.header += " byteOrder=\"" + s.byteOrder + "\"";
    if (!s.compression.empty()) b.header += " compression=\"" + s.compression + "\"";
    b.header += " location=\"" + (s.location.empty() ? std::string("@LOC0@") : s.location) + "\"";
    if (s.children.empty()) {
        b.header += "/>\n";
    } else {
        b.header += ">\n" + s.children + "</Image>\n";
    }
    b.header += "</xisf>";
    b.blobs.push_back(s.data);
    for (const Bytes& e : s.extraBlobs) b.blobs.push_back(e);
    return b;
}

inline Bytes buildXisf(const XisfImageSpec& s) {
    return xisfBuilder(s).build();
}

// Where a property's data block is stored.
enum class PropertyStorage { InlineBase64, InlineHex, Embedded, Attachment };

// A vector (rows 0) or matrix property of doubles. Attachment storage adds
// the block to img.extraBlobs and refers to it.
inline std::string numbersProperty(XisfImageSpec& img, const std::string& id,
                                   const std::vector<double>& values,
                                   PropertyStorage storage = PropertyStorage::InlineBase64, int rows = 0,
                                   bool bigEndian = false) {
    const Bytes bytes = sampleBytes(values, bigEndian);
    std::string x = "<Property id=\"" + id + "\" type=\"" + (rows ? "F64Matrix" : "F64Vector") + "\"";
    if (rows)
        x += " rows=\"" + std::to_string(rows) + "\" columns=\"" +
             std::to_string(values.size() / size_t(rows)) + "\"";
    else
        x += " length=\"" + std::to_string(values.size()) + "\"";
    if (bigEndian) x += " byteOrder=\"big\"";
    switch (storage) {
    case PropertyStorage::InlineBase64:
        return x + " location=\"inline:base64\">" + base64(bytes) + "</Property>\n";
    case PropertyStorage::InlineHex:
        return x + " location=\"inline:hex\">" + hex(bytes) + "</Property>\n";
    case PropertyStorage::Embedded:
        return x + " location=\"embedded\"><Data encoding=\"base64\">" + base64(bytes) +
               "</Data></Property>\n";
    case PropertyStorage::Attachment:
        img.extraBlobs.push_back(bytes);
        return x + " location=\"@LOC" + std::to_string(img.extraBlobs.size()) + "@\"/>\n";
    }
    return {};
}

inline std::string stringProperty(const std::string& id, const std::string& value) {
    return "<Property id=\"" + id + "\" type=\"String\">" + value + "</Property>\n";
}

inline std::string fitsKeyword(const std::string& name, const std::string& value,
                               const std::string& comment = "") {
    return "<FITSKeyword name=\"" + name + "\" value=\"" + value + "\" comment=\"" + comment + "\"/>\n";
}

} // namespace lvtest
