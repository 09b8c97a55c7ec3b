#include "export/Vr180.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>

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
    QFile in(QString::fromUtf8(path.c_str()));
    if (!in.open(QIODevice::ReadOnly)) return false;
    const qint64 size = in.size();
    if (size <= 0) return false;
    out.resize(static_cast<std::size_t>(size));
    return in.read(reinterpret_cast<char*>(out.data()), size) == size;
}

// Replaces path with what write puts into a new file made beside it under an
// unpredictable name, created exclusively (a file or link planted there
// beforehand is never followed), and renamed over path only when every write
// succeeded, so the original stays whole when anything fails.
bool replaceFile(const std::string& path, const std::function<bool(QSaveFile&)>& write) {
    QSaveFile out(QString::fromUtf8(path.c_str()));
    // Unbuffered: a short write (disk full, a file-size limit) shows in the count of each write
    // instead of being lost in a buffer flushed at commit.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
    if (!write(out)) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    return replaceFile(path, [&bytes](QSaveFile& out) {
        return out.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) ==
               qint64(bytes.size());
    });
}

// Copies count bytes from in (at its position) to out, a bounded chunk at a time.
bool copyBytes(QFile& in, QSaveFile& out, std::uint64_t count) {
    constexpr std::uint64_t kChunk = std::uint64_t(1) << 20;
    std::vector<char> buffer(static_cast<std::size_t>(std::min(count, kChunk)));
    while (count > 0) {
        const qint64 n = qint64(std::min<std::uint64_t>(count, buffer.size()));
        if (in.read(buffer.data(), n) != n || out.write(buffer.data(), n) != n) return false;
        count -= std::uint64_t(n);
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

// The boxes directly inside parent, which must fill it exactly; false when
// they cannot be walked to its end.
bool childrenOf(const Bytes& b, const BoxLoc& parent, std::vector<BoxLoc>& out) {
    std::size_t at = parent.payload;
    while (at < parent.end()) {
        if (parent.end() - at < 8) return false;
        std::uint64_t size = readU32(b, at);
        std::size_t header = 8;
        if (size == 1) {
            if (parent.end() - at < 16) return false;
            size = readU64(b, at + 8);
            header = 16;
            if (size < 16) return false;
        } else if (size == 0) {
            size = parent.end() - at;
        } else if (size < 8) {
            return false;
        }
        if (size > parent.end() - at) return false;
        out.push_back(BoxLoc{at, at + header, size});
        at += static_cast<std::size_t>(size);
    }
    return true;
}

bool isType(const Bytes& b, const BoxLoc& box, const char* type) {
    return std::memcmp(&b[box.start + 4], type, 4) == 0;
}

// Every chunk-offset table (stco or co64) of one track, found by walking
// trak > mdia > minf > stbl strictly. False when a level cannot be walked or
// holds two boxes of the kind followed (which one a player takes is not
// known, so the offsets could not all be kept).
bool offsetTables(const Bytes& b, const BoxLoc& trak, std::vector<BoxLoc>& tables) {
    std::vector<BoxLoc> level{trak};
    for (const char* type : {"mdia", "minf", "stbl"}) {
        std::vector<BoxLoc> kids;
        if (!childrenOf(b, level.front(), kids)) return false;
        level.clear();
        for (const BoxLoc& k : kids)
            if (isType(b, k, type)) level.push_back(k);
        if (level.empty()) return true; // no sample table: nothing points at media
        if (level.size() > 1) return false;
    }
    std::vector<BoxLoc> kids;
    if (!childrenOf(b, level.front(), kids)) return false;
    for (const BoxLoc& k : kids)
        if (isType(b, k, "stco") || isType(b, k, "co64")) tables.push_back(k);
    return true;
}

// The header size of the box at start (16 for a 64-bit size, else 8).
std::size_t headerSize(const Bytes& b, std::size_t start) {
    return readU32(b, start) == 1 ? 16 : 8;
}

// The chain of boxes from moov down to the first video sample entry.
struct VideoPath {
    BoxLoc moov, trak, mdia, minf, stbl, stsd, entry;
};

bool locateSampleEntry(const Bytes& b, VideoPath& p) {
    if (!findBox(b, 0, b.size(), "moov", p.moov)) return false;
    // A fragmented file keeps absolute offsets in its fragments (tfhd base
    // offsets, tfra entries) that growing moov would leave pointing wrong.
    BoxLoc mvex;
    if (findBox(b, p.moov.payload, p.moov.end(), "mvex", mvex)) return false;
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
// `b` holds the moov box alone (at offset 0); moovEnd is where it ends in the
// file. False - nothing may then be written - when a track's offset table
// cannot be walked, a track holds no table or more than one (its samples
// could not all be found again), an offset points into moov itself, or an
// offset would overflow.
bool shiftChunkOffsets(Bytes& b, std::uint64_t moovEnd, std::uint64_t delta) {
    const std::uint64_t moovStart = moovEnd - b.size();
    const BoxLoc moov{0, headerSize(b, 0), b.size()};
    std::vector<BoxLoc> kids;
    if (!childrenOf(b, moov, kids)) return false;
    for (const BoxLoc& trak : kids) {
        if (!isType(b, trak, "trak")) continue;
        std::vector<BoxLoc> tables;
        if (!offsetTables(b, trak, tables)) return false;
        if (tables.empty()) continue; // a track without samples to find
        if (tables.size() != 1) return false;
        const BoxLoc& table = tables[0];
        const bool wide = isType(b, table, "co64");
        if (table.payload + 8 > table.end()) return false;
        const std::uint64_t count = readU32(b, table.payload + 4);
        const std::size_t width = wide ? 8 : 4;
        if (count > (table.end() - table.payload - 8) / width) return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::size_t pos = table.payload + 8 + std::size_t(i) * width;
            if (wide) {
                const std::uint64_t v = readU64(b, pos);
                if (v >= moovStart && v < moovEnd) return false; // samples cannot lie in moov
                if (v >= moovEnd) {
                    if (v > std::numeric_limits<std::uint64_t>::max() - delta) return false;
                    writeU64(b, pos, v + delta);
                }
            } else {
                const std::uint64_t v = readU32(b, pos);
                if (v >= moovStart && v < moovEnd) return false;
                if (v >= moovEnd) {
                    if (v + delta > std::numeric_limits<std::uint32_t>::max()) return false;
                    writeU32(b, pos, std::uint32_t(v + delta));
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

// One top-level box as its header tells it.
struct TopBox {
    char type[4] = {};
    std::uint64_t start = 0;
    std::uint64_t size = 0;
};

// Reads the header of the top-level box at `at` of a file of fileSize bytes;
// false when it is not a whole box inside the file.
bool readTopBox(QFile& in, std::uint64_t at, std::uint64_t fileSize, TopBox& box) {
    if (fileSize - at < 8 || !in.seek(qint64(at))) return false;
    unsigned char h[16];
    if (in.read(reinterpret_cast<char*>(h), 8) != 8) return false;
    const Bytes head(h, h + 8);
    std::uint64_t size = readU32(head, 0);
    if (size == 1) {
        if (fileSize - at < 16 || in.read(reinterpret_cast<char*>(h + 8), 8) != 8) return false;
        size = readU64(Bytes(h, h + 16), 8);
        if (size < 16) return false;
    } else if (size == 0) {
        size = fileSize - at;
    } else if (size < 8) {
        return false;
    }
    if (size > fileSize - at) return false;
    std::memcpy(box.type, h + 4, 4);
    box.start = at;
    box.size = size;
    return true;
}

// The largest moov box read into memory; the media data around it is only
// ever copied through a small buffer.
constexpr std::uint64_t kMaxMoovBytes = std::uint64_t(256) << 20;

// Reads the file's one moov box, lets edit change it (it receives the box
// alone and where the box ends in the file) and writes the file anew with the
// edited box in its place, the bytes before and after it copied in bounded
// chunks. False, the file untouched, when the top-level boxes do not fill the
// file exactly, there is not exactly one moov, the file is fragmented (moof,
// mfra, sidx), edit refuses, or the file cannot be replaced.
bool rewriteMoov(const std::string& path, const std::function<bool(Bytes&, std::uint64_t)>& edit) {
    QFile in(QString::fromUtf8(path.c_str()));
    if (!in.open(QIODevice::ReadOnly)) return false;
    const qint64 size = in.size();
    if (size <= 0) return false;
    const std::uint64_t fileSize = std::uint64_t(size);
    TopBox moov;
    int moovCount = 0;
    for (std::uint64_t at = 0; at < fileSize;) {
        TopBox box;
        if (!readTopBox(in, at, fileSize, box)) return false;
        const std::string_view type(box.type, 4);
        if (type == "moof" || type == "mfra" || type == "sidx") return false;
        if (type == "moov") {
            moov = box;
            ++moovCount;
        }
        at += box.size;
    }
    if (moovCount != 1 || moov.size > kMaxMoovBytes) return false;
    Bytes b(static_cast<std::size_t>(moov.size));
    if (!in.seek(qint64(moov.start)) ||
        in.read(reinterpret_cast<char*>(b.data()), qint64(b.size())) != qint64(b.size()))
        return false;
    const std::uint64_t moovEnd = moov.start + moov.size;
    if (!edit(b, moovEnd)) return false;
    return replaceFile(path, [&](QSaveFile& out) {
        return in.seek(0) && copyBytes(in, out, moov.start) &&
               out.write(reinterpret_cast<const char*>(b.data()), qint64(b.size())) == qint64(b.size()) &&
               in.seek(qint64(moovEnd)) && copyBytes(in, out, fileSize - moovEnd);
    });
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

StillPano stillPano(int width, int height) {
    StillPano p;
    p.eyeWidth = width / 2;
    p.eyeHeight = height;
    // One eye spans 180 degrees with square pixels: the full sphere is two eye widths around and
    // one eye width (180 degrees) high, the eye centred in it. An eye taller than wide spans 180
    // degrees vertically instead, and less than that across.
    const int unit = std::max(p.eyeWidth, p.eyeHeight);
    p.fullWidth = 2 * unit;
    p.fullHeight = unit;
    p.left = (p.fullWidth - p.eyeWidth) / 2;
    p.top = (p.fullHeight - p.eyeHeight) / 2;
    return p;
}

std::string stillXmp(int width, int height) {
    const StillPano p = stillPano(width, height);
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
    x += "   <GPano:CroppedAreaImageWidthPixels>" + number(p.eyeWidth) +
         "</GPano:CroppedAreaImageWidthPixels>\n";
    x += "   <GPano:CroppedAreaImageHeightPixels>" + number(p.eyeHeight) +
         "</GPano:CroppedAreaImageHeightPixels>\n";
    x += "   <GPano:FullPanoWidthPixels>" + number(p.fullWidth) + "</GPano:FullPanoWidthPixels>\n";
    x += "   <GPano:FullPanoHeightPixels>" + number(p.fullHeight) + "</GPano:FullPanoHeightPixels>\n";
    x += "   <GPano:CroppedAreaLeftPixels>" + number(p.left) + "</GPano:CroppedAreaLeftPixels>\n";
    x += "   <GPano:CroppedAreaTopPixels>" + number(p.top) + "</GPano:CroppedAreaTopPixels>\n";
    x += "  </rdf:Description>\n";
    x += " </rdf:RDF>\n";
    x += "</x:xmpmeta>\n";
    x += "<?xpacket end=\"w\"?>";
    return x;
}

bool injectSpatialMediaMp4(const std::string& path) {
    return rewriteMoov(path, [](Bytes& b, std::uint64_t moovEnd) {
        VideoPath p;
        if (!locateSampleEntry(b, p)) return false;
        const Bytes v2 = sphericalV2Block();
        if (p.entry.start + 36 > p.entry.end()) return false;
        const int width = (b[p.entry.start + 32] << 8) | b[p.entry.start + 33];
        const int height = (b[p.entry.start + 34] << 8) | b[p.entry.start + 35];
        if (width == 0 || height == 0) return false;
        const Bytes v1 = sphericalV1Box(width, height);
        if (!shiftChunkOffsets(b, moovEnd, v1.size() + v2.size())) return false;
        // The track ends behind the sample entry, so inserting there first leaves
        // the entry's offset as it was.
        b.insert(b.begin() + std::ptrdiff_t(p.trak.end()), v1.begin(), v1.end());
        b.insert(b.begin() + std::ptrdiff_t(p.entry.end()), v2.begin(), v2.end());
        return growAll(b, {&p.entry, &p.stsd, &p.stbl, &p.minf, &p.mdia}, v2.size()) &&
               growAll(b, {&p.trak, &p.moov}, v2.size() + v1.size());
    });
}

bool injectAppleSpatialMp4(const std::string& path, double hfovDegrees, double baselineMm,
                           bool packSideBySide) {
    return rewriteMoov(path, [&](Bytes& b, std::uint64_t moovEnd) {
        VideoPath p;
        if (!locateSampleEntry(b, p)) return false;
        const Bytes block = appleSpatialBlock(hfovDegrees, baselineMm, packSideBySide);
        if (!shiftChunkOffsets(b, moovEnd, block.size())) return false;
        b.insert(b.begin() + std::ptrdiff_t(p.entry.end()), block.begin(), block.end());
        return growAll(b, {&p.entry, &p.stsd, &p.stbl, &p.minf, &p.mdia, &p.trak, &p.moov}, block.size());
    });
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
