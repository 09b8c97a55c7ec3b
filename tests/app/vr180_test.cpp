// Stereo metadata added to exported MP4, JPEG and PNG files: boxes, segments
// and chunks parse back with the right sizes and values, malformed files are
// refused and left untouched, and players (ffprobe) read the result.
#include "export/Vr180.h"

#include "mp4_boxes.h"
#include "temp_dir.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using lvtest::Box;
using lvtest::Bytes;
using lvtest::child;
using lvtest::children;
using lvtest::get32;
using lvtest::readBytes;
using lvtest::text;
using lvtest::Walk;
using lvtest::walkVideo;

// Appends the value high byte first, the order MP4 boxes and PNG chunks use: 0x01020304 becomes 01
// 02 03 04. The shift counter must be signed, because the loop ends when it drops below zero.
void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The size field counts its own four bytes and the four of the type, hence the payload plus 8: an
// 8-byte payload gives a 16-byte box. Only the first four characters of `type` are copied, so it
// must have at least that many. Nesting works by passing finished boxes as the payload, so every
// parent size follows from its children.
Bytes box(const char* type, const Bytes& payload) {
    Bytes out;
    put32(out, std::uint32_t(payload.size() + 8));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Builds one track from the inside out, with exactly one sample entry and one chunk offset. Its
// length does not depend on the arguments: stbl is 130 bytes, minf 158, mdia 231 and trak 331.
// buildMp4 relies on this when it measures moov before it knows the real offset.
Bytes trak(const char* handler, int width, int height, std::uint32_t chunkOffset) {
    Bytes hdlr(25, 0);
    // The handler type follows version, flags and a four-byte field in the payload. Counted from
    // the start of the box it is at 16, which is where the "no video track" case overwrites it.
    std::memcpy(&hdlr[8], handler, 4);
    Bytes entry(78, 0); // visual sample entry body: width at 24, height at 26
    // Width and height are 16-bit big-endian fields, so 3840 (0x0F00) is stored as 0F 00. The
    // casts keep the low byte only, and values above 65535 would be cut.
    entry[24] = std::uint8_t(width >> 8);
    entry[25] = std::uint8_t(width);
    entry[26] = std::uint8_t(height >> 8);
    entry[27] = std::uint8_t(height);
    Bytes stsdHead(8, 0);
    // The entry count is a 32-bit field behind version and flags; its last byte is at index 7. It
    // must agree with the single avc1 entry appended below.
    stsdHead[7] = 1;
    Bytes stco(8, 0);
    // Count of one, as in stsd. The offset that follows ends up 16 bytes from the start of the
    // stco box, or 12 from its type text, and the tests read it by both routes.
    stco[7] = 1;
    put32(stco, chunkOffset);
    const Bytes stbl =
        box("stbl", cat({box("stsd", cat({stsdHead, box("avc1", entry)})), box("stco", stco)}));
    const Bytes minf = box("minf", cat({box("vmhd", Bytes(12, 0)), stbl}));
    return box("trak", cat({box("tkhd", Bytes(84, 0)),
                            box("mdia", cat({box("mdhd", Bytes(24, 0)), box("hdlr", hdlr), minf}))}));
}

// The defaults give one video track with moov behind the media, so inserting boxes into moov
// leaves the media where it is. The tests initialise this struct by position, so the order of the
// fields matters.
struct Mp4Options {
    int width = 3840;
    int height = 1080;
    bool audioFirst = false;
    bool moovFirst = false; // moov before the media data (chunk offsets must move)
};

// Eight recognisable bytes that stand for the media. A test follows a chunk offset and compares
// what it finds with them, so an offset that is wrong by even one byte shows up.
const Bytes kMediaMarker = {'M', 'E', 'D', 'I', 'A', '!', '!', '!'};

// ftyp, moov and mdat; every chunk offset points at the marker in mdat.
Bytes buildMp4(const Mp4Options& o) {
    const Bytes ftyp = box("ftyp", {'i', 's', 'o', 'm', 0, 0, 0, 0, 'i', 's', 'o', 'm'});
    const Bytes mdat = box("mdat", kMediaMarker);
    // Takes the offset as a parameter because with moov in front the offset depends on the size of
    // moov itself. Audio and video tracks share the same offset, so both must still lead to the
    // marker after an edit.
    auto moovFor = [&](std::uint32_t offset) {
        Bytes tracks;
        if (o.audioFirst) tracks = trak("soun", 0, 0, offset);
        tracks = cat({tracks, trak("vide", o.width, o.height, offset)});
        return box("moov", cat({box("mvhd", Bytes(100, 0)), tracks}));
    };
    if (o.moovFirst) {
        // A trial moov with offset 0 has the final size, since stco always stores four bytes. With
        // the default single track that is 20 for ftyp, 447 for moov and 8 for the mdat header, so
        // the marker is at 475.
        const std::size_t moovSize = moovFor(0).size();
        return cat({ftyp, moovFor(std::uint32_t(ftyp.size() + moovSize + 8)), mdat});
    }
    // Here the media comes straight after ftyp, so the offset is 20 + 8 = 28 whatever moov holds.
    return cat({ftyp, mdat, moovFor(std::uint32_t(ftyp.size() + 8))});
}

void writeBytes(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The folder holds the one file the test wrote: no temporary file was left.
bool noTempLeft(const lvtest::TempDir& dir) {
    // Counts directory entries, so it only means something in a test whose folder holds a single
    // file of its own. An empty folder fails too, which catches an original that was removed and
    // not put back.
    return std::distance(std::filesystem::directory_iterator(dir.path()), {}) == 1;
}

} // namespace

// Injects the spherical metadata into three layouts and walks the result box by box. Two copies
// are checked: st3d and sv3d at the end of the sample entry, and an XML packet in a uuid box at
// the end of the track. The chunk offsets are checked last, since moov has grown by then.
TEST(Vr180Mp4, SphericalMetadataLandsAtTheEndOfTrackAndSampleEntry) {
    struct Case {
        const char* name;
        Mp4Options options;
    };
    const Case kCases[] = {
        {"moov behind media", {}},
        {"audio track first", {3840, 1080, true, false}},
        {"moov before media", {3840, 1080, false, true}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::TempDir dir;
        const std::string path = dir.file("sbs.mp4");
        writeBytes(path, buildMp4(c.options));
        ASSERT_TRUE(vr180::injectSpatialMediaMp4(path));
        const Bytes b = readBytes(path);
        Walk w;
        ASSERT_TRUE(walkVideo(b, w));
        // The generated sample entry has no child boxes of its own, so both of these come from the
        // injector.
        ASSERT_EQ(w.entryKids.size(), 2u);
        EXPECT_EQ(w.entryKids[0].type, "st3d");
        // 8 bytes of header, 4 of version and flags and 1 of stereo mode, which puts the mode at
        // offset 12.
        EXPECT_EQ(w.entryKids[0].size, 13u);
        EXPECT_EQ(b[w.entryKids[0].start + 12], 2); // left-right
        EXPECT_EQ(w.entryKids[1].type, "sv3d");
        EXPECT_EQ(w.entryKids[1].size, 90u);
        // sv3d is a plain container, so its children start right after the 8-byte header. The size
        // of 90 was only checked with EXPECT, yet it bounds this walk.
        const auto sv3d = children(b, w.entryKids[1].start + 8, w.entryKids[1].start + 90);
        ASSERT_EQ(sv3d.size(), 2u);
        // The explicit length of 10 keeps the terminating zero in the comparison; a string built
        // from the literal alone would stop before it.
        EXPECT_EQ(text(b, sv3d[0].start + 12, 10), std::string("Lumivista\0", 10));
        const auto proj = children(b, sv3d[1].start + 8, sv3d[1].start + sv3d[1].size);
        ASSERT_EQ(proj.size(), 2u);
        EXPECT_EQ(proj[1].type, "equi");
        // 0x40000000 is a quarter of 2^32. It says the same as the XML below, where the left crop
        // is 960 of 3840 pixels.
        EXPECT_EQ(get32(b, proj[1].start + 20), 0x40000000u);

        const Box& uuid = w.trakKids.back();
        ASSERT_EQ(uuid.type, "uuid");
        // The 16 identifier bytes fill offsets 8 to 23, so this looks at the first and the last of
        // them, and the XML starts at 24.
        EXPECT_EQ(b[uuid.start + 8], 0xff);
        EXPECT_EQ(b[uuid.start + 23], 0xdd);
        const std::string xml = text(b, uuid.start + 24, uuid.size - 24);
        // The 3840 pixel frame holds two eyes of 1920. Each is placed in a panorama twice its
        // width, 3840, and centred there: (3840 - 1920) / 2 = 960. The trailing "<" in each
        // pattern stops a longer number from matching.
        for (const char* want :
             {"<GSpherical:CroppedAreaImageWidthPixels>1920<",
              "<GSpherical:CroppedAreaImageHeightPixels>1080<", "<GSpherical:FullPanoWidthPixels>3840<",
              "<GSpherical:FullPanoHeightPixels>1080<", "<GSpherical:CroppedAreaLeftPixels>960<",
              "<GSpherical:StereoMode>left-right<"}) {
            EXPECT_NE(xml.find(want), std::string::npos) << want;
        }
        // The closing tag is 21 characters long, so this holds only if nothing, not even a line
        // feed or a zero, follows it in the box.
        EXPECT_EQ(xml.rfind("</rdf:SphericalVideo>"), xml.size() - 21);

        // Every chunk offset still points at the media data.
        for (const Box& t : children(b, w.moov.start + 8, w.moov.start + w.moov.size)) {
            // mvhd is a child of moov as well and has no sample table.
            if (t.type != "trak") continue;
            // Searching from the start of this track finds its own table and not that of an
            // earlier one. The result is the position of the type text, 4 bytes into the box, so
            // the offset value is 12 further on.
            const std::size_t at =
                std::string(reinterpret_cast<const char*>(b.data()), b.size()).find("stco", t.start);
            ASSERT_NE(at, std::string::npos);
            const std::uint32_t offset = get32(b, at + 12);
            // Keeps the eight-byte read below inside the file if the offset is wrong.
            ASSERT_LE(offset + kMediaMarker.size(), b.size());
            EXPECT_EQ(Bytes(b.begin() + offset, b.begin() + offset + 8), kMediaMarker);
        }
    }
}

// Angles in degrees and baselines in millimetres are stored as whole thousandths: 63.1236 becomes
// 63123.6 and is rounded to 63124, while 90.0004 becomes 90000.4 and is rounded down to 90000. The
// case with a negative angle guards the conversion to an unsigned field.
TEST(Vr180Mp4, AppleSpatialBoxesHoldRoundedValues) {
    struct Case {
        const char* name;
        double hfov, baseline;
        bool pack;
        std::uint32_t hfovWant, baselineWant;
        // The 24 bytes between 77 and 53 are the optional packing box: a header of 8 around an
        // inner box of 16.
        std::size_t vexuSize;
    };
    const Case kCases[] = {
        {"export values", 90.0, 63.0, true, 90000, 63000, 77},
        {"self-test values", 104.0, 63.123, true, 104000, 63123, 77},
        {"rounded to nearest", 90.0004, 63.1236, true, 90000, 63124, 77},
        {"without packing", 90.0, 63.0, false, 90000, 63000, 53},
        {"negative clamps to zero", -5.0, 63.0, true, 0, 63000, 77},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::TempDir dir;
        const std::string path = dir.file("spatial.mp4");
        const Bytes before = buildMp4({});
        writeBytes(path, before);
        ASSERT_TRUE(vr180::injectAppleSpatialMp4(path, c.hfov, c.baseline, c.pack));
        const Bytes b = readBytes(path);
        // The 12 added bytes are the hfov box: header 8 and value 4. An equality on the whole file
        // also shows that nothing else was added or dropped.
        EXPECT_EQ(b.size(), before.size() + c.vexuSize + 12);
        Walk w;
        ASSERT_TRUE(walkVideo(b, w));
        ASSERT_EQ(w.entryKids.size(), 2u);
        const Box& vexu = w.entryKids[0];
        EXPECT_EQ(vexu.type, "vexu");
        EXPECT_EQ(vexu.size, c.vexuSize);
        EXPECT_EQ(w.entryKids[1].type, "hfov");
        EXPECT_EQ(get32(b, w.entryKids[1].start + 8), c.hfovWant);
        const auto vexuKids = children(b, vexu.start + 8, vexu.start + vexu.size);
        // Asserted, not expected, because the code below indexes the list.
        ASSERT_EQ(vexuKids.size(), c.pack ? 2u : 1u);
        const auto eyes = children(b, vexuKids[0].start + 8, vexuKids[0].start + vexuKids[0].size);
        ASSERT_EQ(eyes.size(), 2u);
        EXPECT_EQ(eyes[0].type, "stri");
        EXPECT_EQ(b[eyes[0].start + 12], 3);
        EXPECT_EQ(eyes[1].type, "cams");
        // cams wraps another box: its own header takes 8 bytes and the inner size 4, so the inner
        // type is at 12. Version and flags follow at 16 and the value at 20. The packing box
        // checked below is laid out the same way.
        EXPECT_EQ(text(b, eyes[1].start + 12, 4), "blin");
        EXPECT_EQ(get32(b, eyes[1].start + 20), c.baselineWant);
        if (c.pack) {
            EXPECT_EQ(text(b, vexuKids[1].start + 20, 4), "side");
        }
    }
}

// Each case damages one thing in a file that is otherwise accepted, so a refusal can be traced to
// that damage. Both injectors run on the same file in turn, and the bytes are compared after both.
TEST(Vr180Mp4, MalformedFilesAreRefusedAndLeftUntouched) {
    const Bytes good = buildMp4({});
    auto find = [](const Bytes& b, const char* type) {
        // Gives the start of the first box of that type: the text match is 4 bytes in, behind the
        // size field. The string is built with an explicit length because the data is full of zero
        // bytes.
        return std::string(reinterpret_cast<const char*>(b.data()), b.size()).find(type) - 4;
    };
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        // Set where only injectSpatialMediaMp4 has to refuse; the Apple variant is then not tried
        // at all. The name refers to the former function, although both have "Spatial" in theirs.
        bool spatialOnly = false;
    };
    const Case kCases[] = {
        {"empty file", [] { return Bytes{}; }},
        {"truncated in moov", [&] { return Bytes(good.begin(), good.end() - 40); }},
        {"moov larger than the file",
         [&] {
             Bytes b = good;
             const std::size_t at = find(b, "moov");
             // Setting the high byte of the size makes moov claim about 2 GB, far past the end of
             // the file.
             b[at] = 0x7f;
             return b;
         }},
        {"box size below 8",
         [&] {
             Bytes b = good;
             const std::size_t at = find(b, "mvhd");
             // A size of 4 does not even cover the box's own header. A walk that stepped by it
             // would land inside the same box.
             b[at] = b[at + 1] = b[at + 2] = 0;
             b[at + 3] = 4;
             return b;
         }},
        {"64-bit size below 16",
         [&] {
             Bytes b = good;
             const std::size_t at = find(b, "moov");
             // A 32-bit size of 1 means that a 64-bit size follows the type. That makes the header
             // 16 bytes long, so a total of 9 is impossible. The normal 8-byte header is taken out
             // first and this one put in its place.
             const Bytes large = {0, 0, 0, 1, 'm', 'o', 'o', 'v', 0, 0, 0, 0, 0, 0, 0, 9};
             b.erase(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at) + 8);
             b.insert(b.begin() + std::ptrdiff_t(at), large.begin(), large.end());
             return b;
         }},
        {"sample entry past its stsd",
         [&] {
             Bytes b = good;
             const std::size_t at = find(b, "avc1");
             // The entry's size goes from 86 (0x56) to 0x1056, or 4182 bytes, while the stsd
             // around it keeps its old size.
             b[at + 2] = 0x10;
             return b;
         }},
        {"handler type past the file",
         [&] {
             Bytes b = good;
             const std::size_t at = find(b, "hdlr");
             // The handler type takes bytes 16 to 19 of the box, so at least 20 are needed.
             b[at + 3] = 12; // hdlr too small to hold a handler type
             return b;
         }},
        {"no video track",
         [&] {
             Bytes b = good;
             std::memcpy(&b[find(b, "hdlr") + 16], "soun", 4);
             return b;
         }},
        {"not an mp4", [] { return Bytes(200, 0x41); }},
        {"zero width",
         [] {
             // A well-formed file, but the spherical metadata is computed from the frame width,
             // and zero leaves nothing to describe.
             return buildMp4({0, 1080});
         },
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::TempDir dir;
        const std::string path = dir.file("bad.mp4");
        const Bytes before = c.make();
        writeBytes(path, before);
        EXPECT_FALSE(vr180::injectSpatialMediaMp4(path));
        if (!c.spatialOnly) {
            EXPECT_FALSE(vr180::injectAppleSpatialMp4(path, 90.0, 63.0, true));
        }
        EXPECT_EQ(readBytes(path), before);
        EXPECT_TRUE(noTempLeft(dir));
    }
    lvtest::TempDir dir;
    EXPECT_FALSE(vr180::injectSpatialMediaMp4(dir.file("missing.mp4")));
    // A failed call must not leave an empty file behind under the requested name.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.mp4")));
}

TEST(Vr180Mp4, FailedReplaceKeepsTheOriginal) {
    lvtest::TempDir dir;
    const std::string path = dir.file("keep.mp4");
    const Bytes before = buildMp4({});
    writeBytes(path, before);
    // Writing the new file fails part way (a file-size limit that even the
    // super-user meets).
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error that the injector can report.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Lowers the soft limit only. The hard limit stays as it was, so the old value can be restored
    // afterwards. The original file, 483 bytes long, has to be written before this point, and any
    // rewritten copy of it exceeds 64 bytes.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The results are kept and judged only after limit and signal handler are restored, because
    // both apply to the whole process, the test framework's own output included.
    const bool apple = vr180::injectAppleSpatialMp4(path, 90.0, 63.0, true);
    const bool spherical = vr180::injectSpatialMediaMp4(path);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(apple);
    EXPECT_FALSE(spherical);
    EXPECT_EQ(readBytes(path), before);
    EXPECT_TRUE(noTempLeft(dir));
}

// Inserting boxes into a leading moov pushes the media back, so every offset has to be rewritten.
// These files each contain something that prevents a complete rewrite, and a partial one would
// leave some samples unreadable. The expected answer is therefore a refusal with the file
// unchanged, even where the video track itself is intact.
TEST(Vr180Mp4, OffsetsThatCannotAllBeKeptRefuseTheFile) {
    Mp4Options both;
    both.audioFirst = true;
    both.moovFirst = true; // every offset points behind moov and must move
    const Bytes good = buildMp4(both);
    auto find = [](const Bytes& b, const char* type) {
        return std::string(reinterpret_cast<const char*>(b.data()), b.size()).find(type) - 4;
    };
    // Renames the first box of `type` to `to` (same size): the file stays well formed.
    auto renamed = [&](const char* type, const char* to) {
        Bytes b = good;
        std::memcpy(&b[find(b, type) + 4], to, 4);
        return b;
    };
    struct Case {
        const char* name;
        std::function<Bytes()> make;
    };
    const Case kCases[] = {
        {"fragmented: moov holds mvex", [&] { return renamed("mvhd", "mvex"); }},
        {"fragmented: a movie fragment follows",
         [&] {
             return cat({good, box("moof", box("mfhd", Bytes(8, 0))), box("mdat", Bytes(16, 7))});
         }},
        {"fragmented: a random-access index ends it",
         [&] {
             return cat({good, box("mfra", Bytes(8, 0))});
         }},
        {"a track whose sample table cannot be walked",
         [&] {
             Bytes b = good;
             const std::size_t stco = find(b, "stco");
             // The first stco belongs to the audio track. Its size goes from 20 to 24, and as it
             // is the last box in its stbl it now ends 4 bytes beyond it.
             b[stco + 3] = std::uint8_t(b[stco + 3] + 4); // runs past the end of its stbl
             return b;
         }},
        {"an offset table that claims more entries than it holds",
         [&] {
             Bytes b = good;
             // The entry count takes bytes 12 to 15 of the box and holds 1. Setting byte 14 to
             // 0x10 makes it 0x1001, so 4097 entries are claimed where one is stored.
             b[find(b, "stco") + 14] = 0x10;
             return b;
         }},
        {"a track with a second offset table",
         [&] {
             // The audio track's stco is followed by a co64 with one entry; stbl,
             // minf, mdia, trak and moov grow by its 24 bytes.
             Bytes b = good;
             const std::size_t stco = find(b, "stco");
             // The box's own size field, 20, leads to the first byte behind it, which is also the
             // end of the audio track's stbl.
             const std::size_t after = stco + get32(b, stco);
             Bytes co64 = {0, 0, 0, 24, 'c', 'o', '6', '4', 0, 0, 0, 0, 0, 0, 0, 1};
             for (int i = 0; i < 8; ++i) co64.push_back(0);
             b.insert(b.begin() + std::ptrdiff_t(after), co64.begin(), co64.end());
             // Each search finds the first box of its type, and with audio first these are exactly
             // the boxes around the inserted table. Growing all five keeps the nesting valid (stbl
             // 130 to 154, moov 778 to 802), so the second table is the only reason left to
             // refuse.
             for (const char* type : {"stbl", "minf", "mdia", "trak", "moov"}) {
                 const std::size_t at = find(b, type);
                 const std::uint32_t grown = get32(b, at) + 24;
                 for (int k = 0; k < 4; ++k) b[at + std::size_t(k)] = std::uint8_t(grown >> (24 - 8 * k));
             }
             return b;
         }},
        {"two moov boxes",
         [&] {
             // With moov in front, the bytes from moov up to mdat are exactly that one box, and a
             // copy of them goes to the end of the file.
             return cat({good, Bytes(good.begin() + std::ptrdiff_t(find(good, "moov")),
                                     good.begin() + std::ptrdiff_t(find(good, "mdat")))});
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::TempDir dir;
        const std::string path = dir.file("refused.mp4");
        const Bytes before = c.make();
        writeBytes(path, before);
        EXPECT_FALSE(vr180::injectSpatialMediaMp4(path));
        EXPECT_FALSE(vr180::injectAppleSpatialMp4(path, 90.0, 63.0, true));
        EXPECT_EQ(readBytes(path), before);
    }
}

TEST(Vr180Mp4, ATrackWithoutSamplesToFindIsNoObstacle) {
    // An audio track with no offset table (or no sample table) has no offsets to keep.
    Mp4Options o;
    o.audioFirst = true;
    o.moovFirst = true;
    const Bytes good = buildMp4(o);
    for (const char* type : {"stco", "stbl"}) {
        SCOPED_TRACE(type);
        Bytes b = good;
        const std::size_t at = std::string(reinterpret_cast<const char*>(b.data()), b.size()).find(type) - 4;
        // Changes the last letter of the type (stco to stcX, stbl to stbX) and leaves the size
        // alone, so the box becomes an unknown one that can be stepped over. The first match is in
        // the audio track; the video track keeps its table.
        b[at + 7] = 'X';
        lvtest::TempDir dir;
        const std::string path = dir.file("ok.mp4");
        writeBytes(path, b);
        EXPECT_TRUE(vr180::injectSpatialMediaMp4(path));
        Walk w;
        EXPECT_TRUE(walkVideo(readBytes(path), w));
    }
}

// An ordinary open for writing follows a symbolic link and would overwrite the file it leads to.
// The test puts such a link at the path with ".meta-part" added, then checks that the linked file
// keeps its content and that the video still receives its metadata.
TEST(Vr180Mp4, APlantedLinkAtTheOldTemporaryNameIsNeverFollowed) {
    lvtest::TempDir dir;
    const std::string path = dir.file("clip.mp4");
    const std::string victim = dir.file("victim.txt");
    writeBytes(path, buildMp4({}));
    writeBytes(victim, Bytes{'k', 'e', 'e', 'p'});
    std::filesystem::create_symlink(victim, path + ".meta-part");
    EXPECT_TRUE(vr180::injectAppleSpatialMp4(path, 90.0, 63.0, true));
    EXPECT_EQ(readBytes(victim), (Bytes{'k', 'e', 'e', 'p'}));
    Walk w;
    EXPECT_TRUE(walkVideo(readBytes(path), w));
}

TEST(Vr180Mp4, LargeMediaIsCopiedWholeAroundTheEditedMoov) {
    // Media data of several copy chunks behind moov: every byte after moov
    // moves by the size of the inserted boxes and the offsets follow it.
    Mp4Options o;
    o.moovFirst = true;
    Bytes file = buildMp4(o);
    Bytes media(5u << 20);
    // The first term repeats every 256 bytes; the second adds one for each 4 KiB, so neighbouring
    // blocks differ and a shifted or repeated block is noticed.
    for (std::size_t i = 0; i < media.size(); ++i) media[i] = std::uint8_t(i * 131 + (i >> 12));
    // mdat is the last box here, so its start is the file size less the marker and the 8-byte
    // header: 483 - 16 = 467.
    const std::size_t mdatAt = file.size() - kMediaMarker.size() - 8;
    // The media is appended behind the marker, so the mdat size must grow with it, to 16 + 5242880
    // = 5242896. The marker stays first in mdat and the chunk offset stays right.
    const std::uint32_t mdatSize = get32(file, mdatAt) + std::uint32_t(media.size());
    for (int k = 0; k < 4; ++k) file[mdatAt + std::size_t(k)] = std::uint8_t(mdatSize >> (24 - 8 * k));
    file.insert(file.end(), media.begin(), media.end());
    lvtest::TempDir dir;
    const std::string path = dir.file("long.mp4");
    writeBytes(path, file);
    ASSERT_TRUE(vr180::injectSpatialMediaMp4(path));
    const Bytes after = readBytes(path);
    ASSERT_GT(after.size(), file.size());
    const std::size_t grown = after.size() - file.size();
    // Starts at the mdat header, so header, marker and all of the media must reappear unchanged,
    // moved by exactly the growth of moov.
    EXPECT_TRUE(std::equal(file.begin() + std::ptrdiff_t(mdatAt), file.end(),
                           after.begin() + std::ptrdiff_t(mdatAt + grown)));
    Walk w;
    ASSERT_TRUE(walkVideo(after, w));
    const std::string stbl = text(after, w.stbl.start, w.stbl.size);
    // The search runs within the copied stbl text, so the table's position there is added to the
    // start of stbl. Subtracting 4 gives the start of the box, from which the value is 16 away.
    const std::size_t stco = w.stbl.start + stbl.find("stco") - 4;
    const std::uint32_t offset = get32(after, stco + 16);
    EXPECT_EQ(Bytes(after.begin() + offset, after.begin() + offset + 8), kMediaMarker);
}

// The text of the first <GPano:name> element of an XMP packet.
static std::string gpanoValue(const std::string& packet, const std::string& name) {
    const std::string open = "<GPano:" + name + ">";
    const std::size_t at = packet.find(open);
    // Returns a word instead of failing, so a test that compares the value shows plainly that the
    // element was absent.
    if (at == std::string::npos) return "missing";
    const std::size_t from = at + open.size();
    return packet.substr(from, packet.find('<', from) - from);
}

// Each eye is 180 degrees across with square pixels, as the videos declare: the 24 MP photograph's
// 12000 x 4000 pair is two 6000 x 4000 eyes in a 12000 x 6000 sphere, not one 360 x 180 panorama.
TEST(Vr180Xmp, EachEyeIsHalfASphereWideWithSquarePixels) {
    const std::string x = vr180::stillXmp(12000, 4000);
    EXPECT_EQ(x.find('\n'), 53u); // first line 54 bytes with its line feed
    EXPECT_EQ(x.compare(0, 17, "<?xpacket begin=\""), 0);
    // The UTF-8 byte order mark, three bytes long, as the value of the begin attribute.
    EXPECT_EQ(x.substr(17, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(x.substr(x.size() - 19), "<?xpacket end=\"w\"?>");
    EXPECT_NE(x.find("   <GImage:StereoMode>LeftRight</GImage:StereoMode>\n"), std::string::npos);
    struct Case {
        const char* name;
        int w, h;
        const char *cropW, *cropH, *fullW, *fullH, *left, *top;
    } const kCases[] = {
        {"3:2 eyes", 12000, 4000, "6000", "4000", "12000", "6000", "3000", "1000"},
        {"square eyes", 8, 4, "4", "4", "8", "4", "2", "0"},
        {"odd pair width", 7681, 2160, "3840", "2160", "7680", "3840", "1920", "840"},
        {"eyes taller than wide: 180 degrees high", 2000, 1500, "1000", "1500", "3000", "1500", "1000", "0"},
    };
    // An eye is half the pair's width, rounded down: 7681 gives 3840. The sphere is twice as wide
    // as high, and its height is the larger of the eye's width and height. The crop is centred:
    // for 12000 x 4000, left is (12000 - 6000) / 2 = 3000 and top (6000 - 4000) / 2 = 1000. Eyes
    // of 1000 x 1500 need a 3000 x 1500 sphere, so top becomes 0.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string p = vr180::stillXmp(c.w, c.h);
        const auto get = [&](const char* name) { return gpanoValue(p, name); };
        EXPECT_EQ(get("CroppedAreaImageWidthPixels"), c.cropW);
        EXPECT_EQ(get("CroppedAreaImageHeightPixels"), c.cropH);
        EXPECT_EQ(get("FullPanoWidthPixels"), c.fullW);
        EXPECT_EQ(get("FullPanoHeightPixels"), c.fullH);
        EXPECT_EQ(get("CroppedAreaLeftPixels"), c.left);
        EXPECT_EQ(get("CroppedAreaTopPixels"), c.top);
    }
    EXPECT_EQ(gpanoValue(x, "ProjectionType"), "equirectangular");
}

// The new segment must come after the start marker and, if there is one, after the JFIF header.
// That header is 18 bytes here, a 2-byte marker and a length of 16 that counts itself, so the
// insertion point is 2 + 18 = 20. A header whose length of 0x4000 exceeds the 8-byte file is not
// skipped, and the segment goes in at 2.
TEST(Vr180Xmp, JpegSegmentGoesAfterStartOrJfifHeader) {
    const Bytes app0 = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    const Bytes body = {0xFF, 0xDB, 0x00, 0x04, 1, 2, 0xFF, 0xD9};
    struct Case {
        const char* name;
        Bytes file;
        std::size_t at;
    };
    const Case kCases[] = {
        {"no APP0", cat({{0xFF, 0xD8}, body}), 2},
        {"JFIF APP0", cat({{0xFF, 0xD8}, app0, body}), 20},
        {"APP0 running past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00, 1, 2}, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::TempDir dir;
        const std::string path = dir.file("still.jpg");
        writeBytes(path, c.file);
        ASSERT_TRUE(vr180::injectXmpJpeg(path, 4000, 2000));
        const Bytes b = readBytes(path);
        const std::string packet = vr180::stillXmp(4000, 2000);
        // 33 bytes precede the packet: marker 2, length 2 and the identifier of 29 with its
        // closing zero.
        ASSERT_EQ(b.size(), c.file.size() + 33 + packet.size());
        EXPECT_EQ(Bytes(b.begin(), b.begin() + std::ptrdiff_t(c.at)),
                  Bytes(c.file.begin(), c.file.begin() + std::ptrdiff_t(c.at)));
        EXPECT_EQ(b[c.at], 0xFF);
        EXPECT_EQ(b[c.at + 1], 0xE1);
        // The segment length counts itself but not the marker, so it is 2 + 29 plus the packet. It
        // is a 16-bit field, which limits the packet to 65504 bytes.
        EXPECT_EQ((std::size_t(b[c.at + 2]) << 8 | b[c.at + 3]), 31 + packet.size());
        EXPECT_EQ(text(b, c.at + 4, 29), std::string("http://ns.adobe.com/xap/1.0/\0", 29));
        EXPECT_EQ(text(b, c.at + 33, packet.size()), packet);
        // Everything from the insertion point on must follow the new segment unchanged.
        EXPECT_EQ(Bytes(b.begin() + std::ptrdiff_t(c.at + 33 + packet.size()), b.end()),
                  Bytes(c.file.begin() + std::ptrdiff_t(c.at), c.file.end()));
    }
}

TEST(Vr180Xmp, PngCrcMatchesKnownValues) {
    const std::string check = "123456789";
    // The usual check value of CRC-32, taken over the nine ASCII digits.
    EXPECT_EQ(vr180::pngCrc32(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()),
              0xCBF43926u);
    const std::uint8_t iend[] = {'I', 'E', 'N', 'D'};
    // IEND has no data, so its checksum covers the four type bytes alone. The same value ends the
    // hand-made PNG in the next test.
    EXPECT_EQ(vr180::pngCrc32(iend, 4), 0xAE426082u);
}

TEST(Vr180Xmp, PngChunkFollowsIhdrWithValidCrc) {
    const Bytes sig = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 8, 0, 0, 0, 4, 8, 2, 0, 0, 0};
    // A chunk's checksum covers type and data but not the length: 4 + 13 = 17 bytes from index 4.
    put32(ihdr, vr180::pngCrc32(&ihdr[4], 17));
    const Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    const Bytes png = cat({sig, ihdr, iend});
    lvtest::TempDir dir;
    const std::string path = dir.file("still.png");
    writeBytes(path, png);
    ASSERT_TRUE(vr180::injectXmpPng(path, 8, 4));
    const Bytes b = readBytes(path);
    const std::string packet = vr180::stillXmp(8, 4);
    // The signature takes 8 bytes and IHDR 25, so the new chunk starts at 33. Its type is at 37,
    // its data at 41, the packet at 63, the checksum at 41 + d and the next chunk at 45 + d.
    const std::size_t d = get32(b, 33);
    ASSERT_EQ(d, 22 + packet.size());
    EXPECT_EQ(text(b, 37, 4), "iTXt");
    // The 17-character keyword is followed by five zeros: its terminator, the compression flag and
    // method, and the ends of an empty language tag and an empty translated keyword.
    EXPECT_EQ(text(b, 41, 22), std::string("XML:com.adobe.xmp\0\0\0\0\0", 22));
    EXPECT_EQ(text(b, 63, packet.size()), packet);
    EXPECT_EQ(get32(b, 41 + d), vr180::pngCrc32(&b[37], 4 + d));
    EXPECT_EQ(Bytes(b.begin() + std::ptrdiff_t(45 + d), b.end()), iend);

    // Refused and untouched: too short, wrong signature, no IHDR first.
    struct Bad {
        const char* name;
        Bytes file;
    };
    Bytes noIhdr = png;
    // Index 12 is the type of the first chunk, behind the signature and the length.
    std::memcpy(&noIhdr[12], "tEXt", 4);
    // 32 bytes is one short of signature plus IHDR. The wrong signature is padded to 44 bytes, so
    // the length cannot be what causes that refusal.
    const Bad kBad[] = {{"shorter than 33 bytes", Bytes(png.begin(), png.begin() + 32)},
                        {"not a PNG", cat({{0x89, 'J', 'P', 'G'}, Bytes(40, 0)})},
                        {"IHDR missing", noIhdr}};
    for (const Bad& c : kBad) {
        SCOPED_TRACE(c.name);
        writeBytes(path, c.file);
        EXPECT_FALSE(vr180::injectXmpPng(path, 8, 4));
        EXPECT_EQ(readBytes(path), c.file);
    }
    writeBytes(path, png);
    EXPECT_FALSE(vr180::injectXmpJpeg(path, 8, 4)); // a PNG is no JPEG
    EXPECT_EQ(readBytes(path), png);
}

// A real encoder's file, injected, read back by ffprobe.
TEST(Vr180Mp4, FfprobeReadsStereoSideDataOfAnEncodedClip) {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    const QString ffprobe = QStandardPaths::findExecutable("ffprobe");
    // ffmpeg and ffprobe are part of the build's dependencies: missing, the test fails.
    ASSERT_FALSE(ffmpeg.isEmpty() || ffprobe.isEmpty()) << "ffmpeg/ffprobe not installed";
    lvtest::TempDir dir;
    const QString path = QString::fromStdString(dir.file("clip.mp4"));
    QProcess enc;
    // Two frames, 0.4 s at 5 per second, are enough. The mpeg4 codec is stored under an mp4v
    // sample entry, so this also covers an entry type other than the avc1 of the hand-made files.
    enc.start(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=128x32:rate=5", "-t", "0.4", "-c:v",
                       "mpeg4", "-y", path});
    ASSERT_TRUE(enc.waitForFinished(30000));
    ASSERT_EQ(enc.exitCode(), 0) << enc.readAllStandardError().toStdString();
    ASSERT_TRUE(vr180::injectSpatialMediaMp4(path.toStdString()));

    QProcess probe;
    probe.start(ffprobe,
                {"-v", "error", "-show_streams", "-show_entries", "stream_side_data", "-of", "flat", path});
    ASSERT_TRUE(probe.waitForFinished(30000));
    ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    const std::string out = probe.readAllStandardOutput().toStdString();
    EXPECT_NE(out.find("Stereo 3D"), std::string::npos) << out;
    EXPECT_NE(out.find("side by side"), std::string::npos) << out;
    EXPECT_NE(out.find("Spherical Mapping"), std::string::npos) << out;
    EXPECT_NE(out.find("equirectangular"), std::string::npos) << out;

    // The Apple boxes keep the file decodable.
    ASSERT_TRUE(vr180::injectAppleSpatialMp4(path.toStdString(), 90.0, 63.0, true));
    QProcess decode;
    // Decodes the whole clip and discards the pictures. At this log level only errors are printed,
    // so empty output means that the decoder had no complaint.
    decode.start(ffmpeg, {"-v", "error", "-i", path, "-f", "null", "-"});
    ASSERT_TRUE(decode.waitForFinished(30000));
    EXPECT_EQ(decode.exitCode(), 0);
    EXPECT_TRUE(decode.readAllStandardError().isEmpty());
}
