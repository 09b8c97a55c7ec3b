/*
 * Checks that a written MP4 or GIF holds together by walking its structure, without decoding a
 * picture. checkEncoded calls inspect, which rewinds the device and picks the walk for the
 * container; the result holds either a frame count and picture size or a problem text that ends
 * checkEncoded's message. The MP4 walk steps over the media data, loads the movie box and checks
 * its first video track's tables. The GIF walk reads front to back through Reader and counts
 * images. Box and block sizes found in the file are weighed against the bytes left before use.
 */
#include "export/EncodedVideoCheck.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <optional>
#include <vector>

namespace encodedvideo {
namespace {

// Largest movie box read into memory; a longer video is refused rather than read at any cost.
constexpr std::int64_t kMaxMoovBytes = std::int64_t(256) << 20;

// Leaves readable unset; just the two completed walks set it to true. The text is the tail of a
// sentence, as checkEncoded puts it after its lead.
Inspection refused(const QString& problem) {
    Inspection r;
    r.problem = problem;
    return r;
}

std::uint32_t be32(const char* p) {
    // Unsigned bytes matter here: a plain char of 0x80 or more could be negative and spoil the
    // upper bits. The caller must have four bytes at p; 00 00 01 10 gives 272.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

std::uint64_t be64(const char* p) {
    return (std::uint64_t(be32(p)) << 32) | be32(p + 4);
}

std::uint16_t be16(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint16_t((b[0] << 8) | b[1]);
}

// A box inside a byte range of the movie box held in memory: [start, end) with its payload after
// the header.
struct Box {
    QByteArray type;
    // Offsets count from the start of the whole movie-box buffer, not of the parent, so nested
    // walks index the same bytes. A box at 100 with size 24 has payload 108 and end 124.
    std::int64_t start = 0, payload = 0, end = 0;
};

// The boxes directly inside [from, to) of `data`; nullopt when they do not tile the range exactly.
std::optional<std::vector<Box>> childrenOf(const QByteArray& data, std::int64_t from, std::int64_t to) {
    std::vector<Box> out;
    std::int64_t at = from;
    while (at < to) {
        if (to - at < 8) return std::nullopt;
        std::uint64_t size = be32(data.constData() + at);
        std::int64_t header = 8;
        // Size 1 says that a 64-bit size follows the type, and size 0 that the box runs to the end
        // of its range.
        if (size == 1) {
            if (to - at < 16) return std::nullopt;
            size = be64(data.constData() + at + 8);
            header = 16;
        } else if (size == 0) {
            size = std::uint64_t(to - at);
        }
        // A size below its own header could leave the walk standing still, and the unsigned
        // comparison turns away 64-bit sizes too big for the signed casts below.
        if (size < std::uint64_t(header) || size > std::uint64_t(to - at)) return std::nullopt;
        out.push_back({data.mid(at + 4, 4), at, at + header, at + std::int64_t(size)});
        at += std::int64_t(size);
    }
    return out;
}

const Box* find(const std::vector<Box>& boxes, const char* type) {
    for (const Box& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

// The children of the box `type` inside `parent`; nullopt when it is missing or malformed.
std::optional<std::vector<Box>> childrenOfChild(const QByteArray& data, const std::vector<Box>& parent,
                                                const char* type) {
    const Box* b = find(parent, type);
    if (!b) return std::nullopt;
    return childrenOf(data, b->payload, b->end);
}

// What the top level of an MP4 file holds: the movie box's bytes and the media data's extent.
struct TopLevel {
    QByteArray moov;
    std::int64_t moovStart = 0;
    std::int64_t mdatPayload = 0; // bytes of media data over all mdat boxes
    bool haveMoov = false, haveMdat = false;
};

// Here nullopt means success and a text means failure, the reverse of childrenOf. Missing boxes
// are not reported; the flags let inspectMp4 decide.
std::optional<QString> readTopLevel(QIODevice& file, TopLevel& top) {
    const std::int64_t fileSize = file.size();
    std::int64_t at = 0;
    while (at < fileSize) {
        // Seeking to each header steps over the media data, so apart from the movie box a large
        // file costs a few small reads.
        if (fileSize - at < 8 || !file.seek(at)) return QStringLiteral("the file ends inside a box header.");
        char head[16];
        if (file.read(head, 8) != 8) return QStringLiteral("the file could not be read.");
        std::uint64_t size = be32(head);
        std::int64_t header = 8;
        if (size == 1) {
            if (fileSize - at < 16 || file.read(head + 8, 8) != 8)
                return QStringLiteral("the file ends inside a box header.");
            size = be64(head + 8);
            header = 16;
        } else if (size == 0) {
            size = std::uint64_t(fileSize - at);
        }
        if (size < std::uint64_t(header) || size > std::uint64_t(fileSize - at))
            return QStringLiteral("its boxes do not fit the file.");
        const QByteArray type(head + 4, 4);
        if (type == "moov") {
            if (top.haveMoov) return QStringLiteral("it has two movie boxes.");
            if (std::int64_t(size) > kMaxMoovBytes) return QStringLiteral("its movie box is too large.");
            // Back to the box's own header: the buffer then starts with it, and childrenOf can
            // read the movie box as one box.
            if (!file.seek(at)) return QStringLiteral("the file could not be read.");
            top.moov = file.read(std::int64_t(size));
            if (top.moov.size() != std::int64_t(size)) return QStringLiteral("the file could not be read.");
            top.moovStart = at;
            top.haveMoov = true;
        } else if (type == "mdat") {
            top.mdatPayload += std::int64_t(size) - header;
            top.haveMdat = true;
        }
        at += std::int64_t(size);
    }
    return std::nullopt;
}

Inspection inspectMp4(QIODevice& file) {
    const std::int64_t fileSize = file.size();
    TopLevel top;
    if (const std::optional<QString> problem = readTopLevel(file, top)) return refused(*problem);
    if (!top.haveMoov) return refused(QStringLiteral("it has no movie box."));
    if (!top.haveMdat) return refused(QStringLiteral("it has no media data."));

    const QByteArray& m = top.moov;
    const std::optional<std::vector<Box>> moov = childrenOf(m, 0, m.size());
    if (!moov || moov->size() != 1) return refused(QStringLiteral("its movie box is damaged."));
    const std::optional<std::vector<Box>> tracks = childrenOf(m, moov->front().payload, moov->front().end);
    if (!tracks) return refused(QStringLiteral("its movie box is damaged."));

    // Tracks of other kinds are passed over, and the first video track decides the result, so
    // later ones are not looked at.
    for (const Box& trak : *tracks) {
        if (trak.type != "trak") continue;
        const auto trakKids = childrenOf(m, trak.payload, trak.end);
        if (!trakKids) return refused(QStringLiteral("a track is damaged."));
        const auto mdia = childrenOfChild(m, *trakKids, "mdia");
        if (!mdia) continue;
        // hdlr: version and flags, pre_defined, then the handler type.
        const Box* hdlr = find(*mdia, "hdlr");
        if (!hdlr || hdlr->end - hdlr->payload < 12 || m.mid(hdlr->payload + 8, 4) != "vide") continue;
        const auto minf = childrenOfChild(m, *mdia, "minf");
        if (!minf) return refused(QStringLiteral("its video track has no media information."));
        const auto stbl = childrenOfChild(m, *minf, "stbl");
        if (!stbl) return refused(QStringLiteral("its video track has no sample table."));

        Inspection r;
        // stsd: version and flags, entry count, then the first sample entry, a visual one: its
        // box header, 6 reserved bytes, the data reference index, 16 bytes, width, height.
        const Box* stsd = find(*stbl, "stsd");
        // 36 bytes reach through the height: 8 of box header, 6 reserved, 2 of reference index, 16
        // skipped, 2 of width and 2 of height. That puts width at 32 and height at 34; the 8
        // before the entry are version, flags and entry count.
        if (!stsd || stsd->end - stsd->payload < 8 + 36 || be32(m.constData() + stsd->payload + 4) < 1)
            return refused(QStringLiteral("its video track describes no video."));
        const std::int64_t entry = stsd->payload + 8;
        const std::uint32_t entrySize = be32(m.constData() + entry);
        if (entrySize < 36 || entrySize > std::uint64_t(stsd->end - entry))
            return refused(QStringLiteral("its video track describes no video."));
        r.width = be16(m.constData() + entry + 32);
        r.height = be16(m.constData() + entry + 34);
        if (r.width < 1 || r.height < 1) return refused(QStringLiteral("its video has no picture size."));

        // stsz: version and flags, a common sample size (0: one size per sample follows), the count.
        const Box* stsz = find(*stbl, "stsz");
        if (!stsz || stsz->end - stsz->payload < 12)
            return refused(QStringLiteral("its video track has no sample sizes."));
        const std::uint32_t common = be32(m.constData() + stsz->payload + 4);
        const std::uint32_t count = be32(m.constData() + stsz->payload + 8);
        std::uint64_t sampleBytes = 0;
        if (common == 0) {
            // The product is taken in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32
            // and pass. Once it fits, the 32-bit index in the loop cannot wrap, as the movie box
            // is at most 256 MiB.
            if (std::uint64_t(count) * 4 > std::uint64_t(stsz->end - stsz->payload - 12))
                return refused(QStringLiteral("its sample-size table is cut short."));
            for (std::uint32_t i = 0; i < count; ++i)
                sampleBytes += be32(m.constData() + stsz->payload + 12 + 4 * i);
        } else {
            sampleBytes = std::uint64_t(common) * count;
        }
        // Other tracks may share the media data, so this is a lower bound: 300 video samples of
        // 1000 bytes need at least 300000 payload bytes.
        if (sampleBytes > std::uint64_t(top.mdatPayload))
            return refused(QStringLiteral("its frames do not fit in its media data."));

        // stco (32-bit) or co64 (64-bit) chunk offsets: version and flags, count, the offsets.
        const Box* stco = find(*stbl, "stco");
        const Box* co64 = find(*stbl, "co64");
        const Box* offsets = stco ? stco : co64;
        const int width = stco ? 4 : 8;
        if (!offsets || offsets->end - offsets->payload < 8)
            return refused(QStringLiteral("its video track has no chunk offsets."));
        const std::uint32_t chunks = be32(m.constData() + offsets->payload + 4);
        if (std::uint64_t(chunks) * width > std::uint64_t(offsets->end - offsets->payload - 8))
            return refused(QStringLiteral("its chunk-offset table is cut short."));
        // A count of 0 passes; the result is then readable with no frames, which checkEncoded
        // turns down.
        if (count > 0 && chunks == 0) return refused(QStringLiteral("its frames lie in no chunk."));
        for (std::uint32_t i = 0; i < chunks; ++i) {
            const char* p = m.constData() + offsets->payload + 8 + std::int64_t(i) * width;
            const std::uint64_t offset = stco ? be32(p) : be64(p);
            // Offsets count from the start of the file. In one of 5000 bytes, 4999 passes and 5000
            // is refused.
            if (offset >= std::uint64_t(fileSize))
                return refused(QStringLiteral("a chunk lies beyond the file's end."));
        }
        r.frames = count;
        r.readable = true;
        return r;
    }
    return refused(QStringLiteral("it has no video track."));
}

// Reads a file front to back in pieces, never more than is left of it.
class Reader {
public:
    // Keeps a reference, so the device must outlive the reader; reading starts at the device's
    // present position, which inspect has set to 0.
    explicit Reader(QIODevice& file) : m_file(file) {}
    bool byte(unsigned char& out) {
        if (m_at == m_buffer.size()) {
            m_buffer = m_file.read(kPiece);
            m_at = 0;
            if (m_buffer.isEmpty()) return false;
        }
        out = static_cast<unsigned char>(m_buffer[m_at++]);
        return true;
    }
    bool bytes(char* out, int n) {
        for (int i = 0; i < n; ++i) {
            unsigned char b = 0;
            if (!byte(b)) return false;
            out[i] = char(b);
        }
        return true;
    }
    bool skip(std::int64_t n) {
        // The device already stands at the end of the buffer, so what the buffer holds is used up
        // first. With 10 bytes left and 25 to skip, the device moves 15 further and the next
        // byte() refills from there.
        const std::int64_t inBuffer = std::min<std::int64_t>(n, m_buffer.size() - m_at);
        m_at += inBuffer;
        n -= inBuffer;
        if (n == 0) return true;
        if (m_file.pos() + n > m_file.size()) return false;
        return m_file.seek(m_file.pos() + n);
    }

private:
    static constexpr qint64 kPiece = 1 << 16;
    QIODevice& m_file;
    QByteArray m_buffer;
    qsizetype m_at = 0;
};

// Data sub-blocks up to their terminator (a block of length 0).
bool skipSubBlocks(Reader& in) {
    for (;;) {
        unsigned char length = 0;
        if (!in.byte(length)) return false;
        if (length == 0) return true;
        if (!in.skip(length)) return false;
    }
}

Inspection inspectGif(QIODevice& file) {
    Reader in(file);
    char head[13];
    if (!in.bytes(head, 13)) return refused(QStringLiteral("the file is too short for a GIF."));
    if (QByteArray(head, 6) != "GIF89a" && QByteArray(head, 6) != "GIF87a")
        return refused(QStringLiteral("it does not start as a GIF."));
    // GIF numbers are little-endian, unlike MP4's: 80 07 gives 1920. The mask undoes the sign of
    // char.
    const int screenW = (head[6] & 0xff) | ((head[7] & 0xff) << 8);
    const int screenH = (head[8] & 0xff) | ((head[9] & 0xff) << 8);
    if (screenW < 1 || screenH < 1) return refused(QStringLiteral("its picture has no size."));
    const unsigned char flags = static_cast<unsigned char>(head[10]);
    // The low three bits give the number of colours as 2 to the power of their value plus one; 7
    // means 256 colours of 3 bytes, 768 in all.
    if ((flags & 0x80) && !in.skip(3 * (std::int64_t(2) << (flags & 7))))
        return refused(QStringLiteral("its colour table is cut short."));
    Inspection r;
    for (;;) {
        unsigned char block = 0;
        // A file that stops after a whole image but before its trailer is still refused.
        if (!in.byte(block)) return refused(QStringLiteral("it ends before its trailer."));
        if (block == 0x3B) break; // the trailer
        if (block == 0x21) {      // an extension: its label, then sub-blocks
            unsigned char label = 0;
            if (!in.byte(label) || !skipSubBlocks(in))
                return refused(QStringLiteral("an extension is cut short."));
            continue;
        }
        if (block != 0x2C) return refused(QStringLiteral("it holds a block of an unknown kind."));
        char image[9]; // position, size, flags
        if (!in.bytes(image, 9)) return refused(QStringLiteral("an image is cut short."));
        const unsigned char imageFlags = static_cast<unsigned char>(image[8]);
        if ((imageFlags & 0x80) && !in.skip(3 * (std::int64_t(2) << (imageFlags & 7))))
            return refused(QStringLiteral("an image's colour table is cut short."));
        unsigned char codeSize = 0;
        // The compressed data is stepped over by its block lengths, and the image is counted once
        // its terminator was found.
        if (!in.byte(codeSize) || !skipSubBlocks(in))
            return refused(QStringLiteral("an image is cut short."));
        ++r.frames;
    }
    r.width = screenW;
    r.height = screenH;
    r.readable = true;
    return r;
}

} // namespace

Inspection inspect(const QString& path, Container container) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return refused(QStringLiteral("the file could not be opened."));
    return inspect(file, container);
}

Inspection inspect(QIODevice& device, Container container) {
    // Both walks need size() and seek(), which a sequential device such as a pipe cannot give.
    if (device.isSequential() || !device.seek(0))
        return refused(QStringLiteral("the file could not be read."));
    if (device.size() == 0) return refused(QStringLiteral("the file is empty."));
    return container == Container::Mp4 ? inspectMp4(device) : inspectGif(device);
}

// An empty return means the file passed. An expected count of 0 or less stands for unknown, and
// then one frame is enough; with 300 expected, 299 fails.
QString checkEncoded(const QString& path, Container container, std::int64_t expectedFrames) {
    const Inspection r = inspect(path, container);
    const QString lead =
        QStringLiteral("ffmpeg reported success, but the file it wrote is not a readable video: ");
    if (!r.readable) return lead + r.problem;
    if (expectedFrames > 0 && r.frames != expectedFrames)
        return lead + QStringLiteral("it holds %1 frames instead of %2.").arg(r.frames).arg(expectedFrames);
    if (r.frames < 1) return lead + QStringLiteral("it holds no frames.");
    return {};
}

bool containerForMuxer(const QString& muxer, Container& out) {
    // The match is case-sensitive, and out keeps its value when the result is false.
    if (muxer == QLatin1String("mp4")) {
        out = Container::Mp4;
        return true;
    }
    if (muxer == QLatin1String("gif")) {
        out = Container::Gif;
        return true;
    }
    return false;
}

} // namespace encodedvideo
