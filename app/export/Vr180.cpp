#include "export/Vr180.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

namespace vr180 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Where a box sits in the file: its first byte, the first byte after its
// header, and its total size (header included).
struct BoxLoc {
    std::size_t start = 0;
    std::size_t payload = 0;
    std::uint64_t size = 0;
    std::size_t end() const { return start + static_cast<std::size_t>(size); }
};

std::uint32_t readU32(const Bytes& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           std::uint32_t(b[at + 3]);
}

std::uint64_t readU64(const Bytes& b, std::size_t at) {
    return (std::uint64_t(readU32(b, at)) << 32) | readU32(b, at + 4);
}

void writeU32(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v >> 24);
    b[at + 1] = std::uint8_t(v >> 16);
    b[at + 2] = std::uint8_t(v >> 8);
    b[at + 3] = std::uint8_t(v);
}

void writeU64(Bytes& b, std::size_t at, std::uint64_t v) {
    writeU32(b, at, std::uint32_t(v >> 32));
    writeU32(b, at + 4, std::uint32_t(v));
}

void appendU32(Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    writeU32(b, b.size() - 4, v);
}

void appendText(Bytes& b, std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
}

void appendBoxHeader(Bytes& b, const char* type, std::size_t payloadSize) {
    appendU32(b, std::uint32_t(payloadSize + 8));
    appendText(b, std::string_view(type, 4));
}

// Full-box header (version 0, flags 0) whose size is payloadSize + 12.
void appendFullBoxHeader(Bytes& b, const char* type, std::size_t payloadSize) {
    appendU32(b, std::uint32_t(payloadSize + 12));
    appendText(b, std::string_view(type, 4));
    appendU32(b, 0);
}

void appendBox(Bytes& b, const char* type, const Bytes& payload) {
    appendBoxHeader(b, type, payload.size());
    b.insert(b.end(), payload.begin(), payload.end());
}

bool readFile(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size <= 0) return false;
    out.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), size);
    return in.gcount() == size;
}

// Replaces path with bytes through a sibling temporary file renamed over it,
// so the original stays whole when anything fails.
bool writeFile(const std::string& path, const Bytes& bytes) {
    namespace fs = std::filesystem;
    const std::string tmp = path + ".meta-part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!ec) fs::permissions(tmp, st.permissions(), ec);
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

// Searches the sibling boxes in [rangeStart, rangeEnd) for one of type. Every
// size read is checked against the range, so a malformed file is never walked
// past its end.
bool findBox(const Bytes& b, std::size_t rangeStart, std::size_t rangeEnd, const char* type, BoxLoc& out) {
    if (rangeEnd > b.size() || rangeStart > rangeEnd) return false;
    std::size_t at = rangeStart;
    while (rangeEnd - at >= 8) {
        std::uint64_t size = readU32(b, at);
        std::size_t header = 8;
        if (size == 1) {
            header = 16;
            if (rangeEnd - at < 16) return false;
            size = readU64(b, at + 8);
            if (size < 16) return false;
        } else if (size == 0) {
            size = rangeEnd - at;
        } else if (size < 8) {
            return false;
        }
        if (size > rangeEnd - at) return false;
        if (std::memcmp(&b[at + 4], type, 4) == 0) {
            out.start = at;
            out.payload = at + header;
            out.size = size;
            return true;
        }
        at += static_cast<std::size_t>(size);
    }
    return false;
}

// The first trak in [rangeStart, rangeEnd) whose handler type is "vide".
bool findVideoTrak(const Bytes& b, std::size_t rangeStart, std::size_t rangeEnd, BoxLoc& out) {
    std::size_t at = rangeStart;
    BoxLoc trak;
    while (findBox(b, at, rangeEnd, "trak", trak)) {
        BoxLoc mdia, hdlr;
        if (findBox(b, trak.payload, trak.end(), "mdia", mdia) &&
            findBox(b, mdia.payload, mdia.end(), "hdlr", hdlr) && hdlr.payload + 12 <= hdlr.end() &&
            std::memcmp(&b[hdlr.payload + 8], "vide", 4) == 0) {
            out = trak;
            return true;
        }
        at = trak.end();
    }
    return false;
}

// Adds count to the size field of the box at start. Refuses (false) a box
// whose size runs to the end of its range (size 0) and a 32-bit size that the
// addition would overflow, since either would corrupt the file.
bool growBoxSize(Bytes& b, std::size_t start, std::uint64_t count) {
    const std::uint32_t size32 = readU32(b, start);
    if (size32 == 0) return false;
    if (size32 == 1) {
        const std::uint64_t size64 = readU64(b, start + 8);
        if (size64 > std::numeric_limits<std::uint64_t>::max() - count) return false;
        writeU64(b, start + 8, size64 + count);
        return true;
    }
    if (count > std::numeric_limits<std::uint32_t>::max() - size32) return false;
    writeU32(b, start, std::uint32_t(size32 + count));
    return true;
}

// The chain of boxes from moov down to the first video sample entry.
struct VideoPath {
    BoxLoc moov, trak, mdia, minf, stbl, stsd, entry;
};

bool locateSampleEntry(const Bytes& b, VideoPath& p) {
    if (!findBox(b, 0, b.size(), "moov", p.moov)) return false;
    if (!findVideoTrak(b, p.moov.payload, p.moov.end(), p.trak)) return false;
    if (!findBox(b, p.trak.payload, p.trak.end(), "mdia", p.mdia) ||
        !findBox(b, p.mdia.payload, p.mdia.end(), "minf", p.minf) ||
        !findBox(b, p.minf.payload, p.minf.end(), "stbl", p.stbl) ||
        !findBox(b, p.stbl.payload, p.stbl.end(), "stsd", p.stsd))
        return false;
    const std::size_t entry = p.stsd.payload + 8;
    if (entry + 8 > p.stsd.end()) return false;
    const std::uint32_t size = readU32(b, entry);
    if (size < 8 || size > p.stsd.end() - entry) return false;
    p.entry.start = entry;
    p.entry.payload = entry + 8;
    p.entry.size = size;
    return true;
}

// When the media data lies behind the moov box, inserting into moov moves it:
// the chunk offsets of every track that point behind moov grow by delta.
// False when an offset table is malformed or an offset would overflow.
bool shiftChunkOffsets(Bytes& b, const BoxLoc& moov, std::uint64_t delta) {
    const std::uint64_t moovEnd = moov.end();
    std::size_t at = moov.payload;
    BoxLoc trak;
    while (findBox(b, at, moov.end(), "trak", trak)) {
        at = trak.end();
        BoxLoc mdia, minf, stbl;
        if (!findBox(b, trak.payload, trak.end(), "mdia", mdia) ||
            !findBox(b, mdia.payload, mdia.end(), "minf", minf) ||
            !findBox(b, minf.payload, minf.end(), "stbl", stbl))
            continue;
        for (const bool wide : {false, true}) {
            BoxLoc table;
            if (!findBox(b, stbl.payload, stbl.end(), wide ? "co64" : "stco", table)) continue;
            if (table.payload + 8 > table.end()) return false;
            const std::uint64_t count = readU32(b, table.payload + 4);
            const std::size_t width = wide ? 8 : 4;
            if (count > (table.end() - table.payload - 8) / width) return false;
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::size_t pos = table.payload + 8 + std::size_t(i) * width;
                if (wide) {
                    const std::uint64_t v = readU64(b, pos);
                    if (v >= moovEnd) {
                        if (v > std::numeric_limits<std::uint64_t>::max() - delta) return false;
                        writeU64(b, pos, v + delta);
                    }
                } else {
                    const std::uint64_t v = readU32(b, pos);
                    if (v >= moovEnd) {
                        if (v + delta > std::numeric_limits<std::uint32_t>::max()) return false;
                        writeU32(b, pos, std::uint32_t(v + delta));
                    }
                }
            }
        }
    }
    return true;
}

// Thousandths of value, rounded to the nearest unit and kept inside 32 bits.
std::uint32_t thousandths(double value) {
    const double v = value * 1000.0 + 0.5;
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::string number(long long v) {
    std::array<char, 24> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return std::string(buf.data(), r.ptr);
}

const char* const kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

std::string sphericalV1Xml(int width, int height) {
    const long long e = width / 2;
    const std::string h = number(height);
    std::string x;
    x += "<?xml version=\"1.0\"?>";
    x += "<rdf:SphericalVideo\nxmlns:rdf=\"";
    x += kRdfNs;
    x += "\"\nxmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">";
    x += "<GSpherical:Spherical>true</GSpherical:Spherical>";
    x += "<GSpherical:Stitched>true</GSpherical:Stitched>";
    x += std::string("<GSpherical:StitchingSoftware>") + kMetadataSource + "</GSpherical:StitchingSoftware>";
    x += "<GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>";
    x += "<GSpherical:StereoMode>left-right</GSpherical:StereoMode>";
    x += "<GSpherical:CroppedAreaImageWidthPixels>" + number(e) + "</GSpherical:CroppedAreaImageWidthPixels>";
    x += "<GSpherical:CroppedAreaImageHeightPixels>" + h + "</GSpherical:CroppedAreaImageHeightPixels>";
    x += "<GSpherical:FullPanoWidthPixels>" + number(2 * e) + "</GSpherical:FullPanoWidthPixels>";
    x += "<GSpherical:FullPanoHeightPixels>" + h + "</GSpherical:FullPanoHeightPixels>";
    x += "<GSpherical:CroppedAreaLeftPixels>" + number(e / 2) + "</GSpherical:CroppedAreaLeftPixels>";
    x += "<GSpherical:CroppedAreaTopPixels>0</GSpherical:CroppedAreaTopPixels>";
    x += "</rdf:SphericalVideo>";
    return x;
}

Bytes sphericalV2Block() {
    const std::size_t n = std::strlen(kMetadataSource);
    Bytes b;
    appendFullBoxHeader(b, "st3d", 1);
    b.push_back(2); // left-right
    appendBoxHeader(b, "sv3d", (13 + n) + 60);
    appendFullBoxHeader(b, "svhd", n + 1);
    appendText(b, kMetadataSource);
    b.push_back(0);
    appendBoxHeader(b, "proj", 24 + 28);
    appendFullBoxHeader(b, "prhd", 12);
    for (int i = 0; i < 3; ++i) appendU32(b, 0); // yaw, pitch, roll
    appendFullBoxHeader(b, "equi", 16);
    appendU32(b, 0);          // top
    appendU32(b, 0);          // bottom
    appendU32(b, 0x40000000); // left: a quarter of the width
    appendU32(b, 0x40000000); // right
    return b;
}

Bytes sphericalV1Box(int width, int height) {
    static constexpr std::uint8_t kV1Id[16] = {0xff, 0xcc, 0x82, 0x63, 0xf8, 0x55, 0x4a, 0x93,
                                               0x88, 0x14, 0x58, 0x7a, 0x02, 0x52, 0x1f, 0xdd};
    const std::string xml = sphericalV1Xml(width, height);
    Bytes b;
    appendBoxHeader(b, "uuid", 16 + xml.size());
    b.insert(b.end(), std::begin(kV1Id), std::end(kV1Id));
    appendText(b, xml);
    return b;
}

Bytes appleSpatialBlock(double hfovDegrees, double baselineMm, bool pack) {
    Bytes stri;
    appendFullBoxHeader(stri, "stri", 1);
    stri.push_back(3); // left and right eye present
    Bytes blin;
    appendFullBoxHeader(blin, "blin", 4);
    appendU32(blin, thousandths(baselineMm)); // micrometres
    Bytes cams;
    appendBox(cams, "cams", blin);
    Bytes eyesPayload = stri;
    eyesPayload.insert(eyesPayload.end(), cams.begin(), cams.end());
    Bytes vexuPayload;
    appendBox(vexuPayload, "eyes", eyesPayload);
    if (pack) {
        Bytes pkin;
        appendFullBoxHeader(pkin, "pkin", 4);
        appendText(pkin, "side");
        appendBox(vexuPayload, "pack", pkin);
    }
    Bytes b;
    appendBox(b, "vexu", vexuPayload);
    appendBoxHeader(b, "hfov", 4);
    appendU32(b, thousandths(hfovDegrees));
    return b;
}

// Grows every box of the list by count; false when one cannot grow.
bool growAll(Bytes& b, std::initializer_list<const BoxLoc*> boxes, std::uint64_t count) {
    for (const BoxLoc* box : boxes)
        if (!growBoxSize(b, box->start, count)) return false;
    return true;
}

} // namespace

std::uint32_t pngCrc32(const std::uint8_t* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string stillXmp(int width, int height) {
    const std::string w = number(width);
    const std::string h = number(height);
    std::string x;
    x += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    x += std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"") + kMetadataSource + "\">\n";
    x += std::string(" <rdf:RDF xmlns:rdf=\"") + kRdfNs + "\">\n";
    x += "  <rdf:Description rdf:about=\"\"\n";
    x += "    xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\"\n";
    x += "    xmlns:GImage=\"http://ns.google.com/photos/1.0/image/\">\n";
    x += "   <GPano:UsePanoramaViewer>True</GPano:UsePanoramaViewer>\n";
    x += "   <GPano:ProjectionType>equirectangular</GPano:ProjectionType>\n";
    x += "   <GImage:StereoMode>LeftRight</GImage:StereoMode>\n";
    x += "   <GPano:CroppedAreaImageWidthPixels>" + w + "</GPano:CroppedAreaImageWidthPixels>\n";
    x += "   <GPano:CroppedAreaImageHeightPixels>" + h + "</GPano:CroppedAreaImageHeightPixels>\n";
    x += "   <GPano:FullPanoWidthPixels>" + w + "</GPano:FullPanoWidthPixels>\n";
    x += "   <GPano:FullPanoHeightPixels>" + h + "</GPano:FullPanoHeightPixels>\n";
    x += "   <GPano:CroppedAreaLeftPixels>0</GPano:CroppedAreaLeftPixels>\n";
    x += "   <GPano:CroppedAreaTopPixels>0</GPano:CroppedAreaTopPixels>\n";
    x += "  </rdf:Description>\n";
    x += " </rdf:RDF>\n";
    x += "</x:xmpmeta>\n";
    x += "<?xpacket end=\"w\"?>";
    return x;
}

bool injectSpatialMediaMp4(const std::string& path) {
    Bytes b;
    VideoPath p;
    if (!readFile(path, b) || !locateSampleEntry(b, p)) return false;
    const Bytes v2 = sphericalV2Block();
    if (p.entry.start + 36 > p.entry.end()) return false;
    const int width = (b[p.entry.start + 32] << 8) | b[p.entry.start + 33];
    const int height = (b[p.entry.start + 34] << 8) | b[p.entry.start + 35];
    if (width == 0 || height == 0) return false;
    const Bytes v1 = sphericalV1Box(width, height);
    if (!shiftChunkOffsets(b, p.moov, v1.size() + v2.size())) return false;
    // The track ends behind the sample entry, so inserting there first leaves
    // the entry's offset as it was.
    b.insert(b.begin() + std::ptrdiff_t(p.trak.end()), v1.begin(), v1.end());
    b.insert(b.begin() + std::ptrdiff_t(p.entry.end()), v2.begin(), v2.end());
    if (!growAll(b, {&p.entry, &p.stsd, &p.stbl, &p.minf, &p.mdia}, v2.size()) ||
        !growAll(b, {&p.trak, &p.moov}, v2.size() + v1.size()))
        return false;
    return writeFile(path, b);
}

bool injectAppleSpatialMp4(const std::string& path, double hfovDegrees, double baselineMm,
                           bool packSideBySide) {
    Bytes b;
    VideoPath p;
    if (!readFile(path, b) || !locateSampleEntry(b, p)) return false;
    const Bytes block = appleSpatialBlock(hfovDegrees, baselineMm, packSideBySide);
    if (!shiftChunkOffsets(b, p.moov, block.size())) return false;
    b.insert(b.begin() + std::ptrdiff_t(p.entry.end()), block.begin(), block.end());
    if (!growAll(b, {&p.entry, &p.stsd, &p.stbl, &p.minf, &p.mdia, &p.trak, &p.moov}, block.size()))
        return false;
    return writeFile(path, b);
}

bool injectXmpJpeg(const std::string& path, int width, int height) {
    static constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/"; // 28 bytes + the 0
    const std::string packet = stillXmp(width, height);
    if (31 + packet.size() > 0xFFFF) return false;
    Bytes segment{0xFF, 0xE1};
    const std::size_t length = 31 + packet.size();
    segment.push_back(std::uint8_t(length >> 8));
    segment.push_back(std::uint8_t(length));
    segment.insert(segment.end(), kXmpId, kXmpId + sizeof kXmpId);
    appendText(segment, packet);

    Bytes b;
    if (!readFile(path, b) || b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    std::size_t at = 2;
    if (b.size() >= 6 && b[2] == 0xFF && b[3] == 0xE0) {
        const std::size_t app0 = (std::size_t(b[4]) << 8) | b[5];
        // A length below 2 cannot be a segment; stay before it rather than
        // splitting it.
        if (app0 >= 2 && 4 + app0 <= b.size()) at = 4 + app0;
    }
    b.insert(b.begin() + std::ptrdiff_t(at), segment.begin(), segment.end());
    return writeFile(path, b);
}

bool injectXmpPng(const std::string& path, int width, int height) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    static constexpr std::uint8_t kIhdr[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const std::string packet = stillXmp(width, height);
    Bytes chunk;
    appendU32(chunk, std::uint32_t(22 + packet.size()));
    appendText(chunk, "iTXt");
    appendText(chunk, "XML:com.adobe.xmp");
    chunk.insert(chunk.end(), {0, 0, 0, 0, 0}); // keyword end, uncompressed, method, language, translation
    appendText(chunk, packet);
    appendU32(chunk, pngCrc32(chunk.data() + 4, chunk.size() - 4));

    Bytes b;
    if (!readFile(path, b) || b.size() < 33 || std::memcmp(b.data(), kSignature, 8) != 0) return false;
    // The chunk goes behind the 25-byte IHDR chunk; a file that does not start
    // with one would be corrupted by inserting at a fixed offset.
    if (std::memcmp(b.data() + 8, kIhdr, 8) != 0) return false;
    b.insert(b.begin() + 33, chunk.begin(), chunk.end());
    return writeFile(path, b);
}

} // namespace vr180
