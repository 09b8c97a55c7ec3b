#include "lv_engine_parallel.h"
#include "lv_xisf.h"
#include "lv_xisf_block_stream.h"
#include "temp_dir.h"
#include "xisf_builder.h"

#include <gtest/gtest.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using lvtest::Bytes;
using lvtest::XisfImageSpec;

// While alive, caps this process's address space at 1 GiB: a reader that
// trusted a hostile size would fail to allocate and report another message.
class AddressSpaceCap {
public:
    AddressSpaceCap() {
        m_ok = getrlimit(RLIMIT_AS, &m_saved) == 0;
        if (!m_ok) return;
        rlimit capped = m_saved;
        const rlim_t cap = rlim_t(1) << 30;
        if (capped.rlim_max == RLIM_INFINITY || capped.rlim_max > cap) capped.rlim_cur = cap;
        m_ok = setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~AddressSpaceCap() {
        if (m_ok) setrlimit(RLIMIT_AS, &m_saved);
    }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

bool load(const Bytes& bytes, lve::Image& img, lve::Wcs& wcs, std::string* err) {
    return lve::loadXisfFromMemory(bytes, img, wcs, err);
}

std::string loadError(const Bytes& bytes) {
    lve::Image img;
    lve::Wcs wcs;
    std::string err;
    EXPECT_FALSE(load(bytes, img, wcs, &err));
    return err;
}

// Float samples 0..1 (and a few outside) for a w x h x c image, distinct
// per position so that misplaced bytes show.
std::vector<float> floatRamp(size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = float((i * 37) % 101) / 100.0f;
    return v;
}

XisfImageSpec plainSpec(const std::string& geometry, const std::string& format, const Bytes& data) {
    XisfImageSpec s;
    s.geometry = geometry;
    s.sampleFormat = format;
    s.data = data;
    return s;
}

TEST(XisfReader, SampleFormatsAndByteOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        const char* format;
        Bytes data;
        bool big;
        std::vector<float> expected;
    };
    const std::vector<uint16_t> u16 = {0, 32768, 65535};
    const std::vector<uint32_t> u32 = {0, 2147483648u, 4294967295u};
    const std::vector<float> f32 = {-0.5f, 0.25f, 1.5f, nan};
    // A row long enough to be converted several samples at a time, with every kind of value that is
    // clamped: below 0, above 1, NaN, both zeros, both infinities, the smallest subnormal.
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> kinds = {-0.5f, 0.25f, 1.5f, nan, -0.0f, inf, -inf, 1.0f, 0.0f, tiny, 0.75f};
    const std::vector<float> clamped = {0.0f, 0.25f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, tiny, 0.75f};
    std::vector<float> row, rowClamped;
    for (size_t i = 0; i < 41; ++i) {
        row.push_back(kinds[i % kinds.size()]);
        rowClamped.push_back(clamped[i % clamped.size()]);
    }
    const float half16 = 32768.0f * (1.0f / 65535.0f);
    const float half32 = float(2147483648.0 * (1.0 / 4294967295.0));
    const Case kCases[] = {
        {"UInt8", "UInt8", Bytes{0, 128, 255}, false, {0.0f, 0.50196081f, 1.0f}},
        {"UInt8 with big byte order", "UInt8", Bytes{0, 128, 255}, true, {0.0f, 0.50196081f, 1.0f}},
        {"UInt16 little", "UInt16", lvtest::sampleBytes(u16), false, {0.0f, half16, 1.0f}},
        {"UInt16 big", "UInt16", lvtest::sampleBytes(u16, true), true, {0.0f, half16, 1.0f}},
        {"UInt32 little", "UInt32", lvtest::sampleBytes(u32), false, {0.0f, half32, 1.0f}},
        {"UInt32 big", "UInt32", lvtest::sampleBytes(u32, true), true, {0.0f, half32, 1.0f}},
        {"Float32 little", "Float32", lvtest::sampleBytes(f32), false, {0.0f, 0.25f, 1.0f, 1.0f}},
        {"Float32 big", "Float32", lvtest::sampleBytes(f32, true), true, {0.0f, 0.25f, 1.0f, 1.0f}},
        {"Float32 little, long row", "Float32", lvtest::sampleBytes(row), false, rowClamped},
        {"Float32 big, long row", "Float32", lvtest::sampleBytes(row, true), true, rowClamped},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        XisfImageSpec s = plainSpec(std::to_string(c.expected.size()) + ":1:1", c.format, c.data);
        if (c.big) s.byteOrder = "big";
        lve::Image img;
        lve::Wcs wcs;
        std::string err = "untouched";
        ASSERT_TRUE(load(lvtest::buildXisf(s), img, wcs, &err));
        EXPECT_EQ(err, "untouched");
        EXPECT_EQ(img.width, int(c.expected.size()));
        EXPECT_EQ(img.height, 1);
        EXPECT_EQ(img.channels, 1);
        EXPECT_EQ(img.kind, 0);
        ASSERT_EQ(img.data.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(img.data[i], c.expected[i]) << "sample " << i;
        EXPECT_FALSE(wcs.valid);
    }
}

TEST(XisfReader, CodecsAndShufflingDecodeToThePlainImage) {
    // A colour Float32 image and a grey UInt16 image, each stored plain and
    // with every codec, shuffled or not.
    const std::vector<float> rgb = floatRamp(13 * 7 * 3);
    std::vector<uint16_t> grey(9 * 5);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint16_t(i * 1451);
    struct Source {
        const char* name;
        const char* geometry;
        const char* format;
        Bytes raw;
        size_t itemSize;
    };
    const Source sources[] = {
        {"Float32 colour", "13:7:3", "Float32", lvtest::sampleBytes(rgb), 4},
        {"UInt16 grey", "9:5:1", "UInt16", lvtest::sampleBytes(grey), 2},
    };
    struct Case {
        const char* name;
        const char* codec;
        bool shuffle;
        bool explicitItemSize;
        int frames;
    };
    const Case kCases[] = {
        {"zlib", "zlib", false, false, 1},
        {"zlib shuffled", "zlib", true, false, 1},
        {"lz4", "lz4", false, false, 1},
        {"lz4 shuffled", "lz4", true, true, 1},
        {"lz4hc", "lz4hc", false, false, 1},
        {"lz4hc shuffled", "lz4hc", true, false, 1},
        {"zstd", "zstd", false, false, 1},
        {"zstd shuffled", "zstd", true, true, 1},
        {"zstd three frames", "zstd", false, false, 3},
        {"zstd shuffled two frames", "zstd", true, false, 2},
    };
    for (const Source& src : sources) {
        lve::Image plain;
        lve::Wcs wcs;
        ASSERT_TRUE(
            load(lvtest::buildXisf(plainSpec(src.geometry, src.format, src.raw)), plain, wcs, nullptr));
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(src.name) + ", " + c.name);
            const lvtest::Encoded e =
                lvtest::encode(src.raw, c.codec, c.shuffle ? src.itemSize : 0, c.explicitItemSize, c.frames);
            XisfImageSpec s = plainSpec(src.geometry, src.format, e.block);
            s.compression = e.compression;
            lve::Image img;
            std::string err;
            ASSERT_TRUE(load(lvtest::buildXisf(s), img, wcs, &err)) << err;
            EXPECT_EQ(img.width, plain.width);
            EXPECT_EQ(img.channels, plain.channels);
            EXPECT_EQ(img.data, plain.data);
        }
    }
}

TEST(XisfReader, UnshuffleLeavesAShortTailInPlace) {
    // Ten bytes shuffled as items of four: two whole items, two tail bytes.
    const Bytes raw = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    const Bytes shuffled = lvtest::shuffleBytes(raw, 4);
    ASSERT_EQ(shuffled, (Bytes{10, 50, 20, 60, 30, 70, 40, 80, 90, 100}));
    XisfImageSpec s = plainSpec("10:1:1", "UInt8", lvtest::zstdCompress(shuffled));
    s.compression = "zstd+sh:10:4";
    lve::Image img;
    lve::Wcs wcs;
    std::string err;
    ASSERT_TRUE(load(lvtest::buildXisf(s), img, wcs, &err)) << err;
    for (size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(img.data[i], float(raw[i]) * (1.0f / 255.0f));
}

TEST(XisfReader, ChannelCountsAndGeometryPieces) {
    const std::vector<float> samples = floatRamp(3 * 2 * 4);
    struct Case {
        const char* name;
        const char* geometry;
        size_t samplesInBlock;
        int channels;
        int kind;
    };
    const Case kCases[] = {
        {"four channels read the first three", "3:2:4", 24, 3, 1},
        {"two channels read the first", "3:2:2", 12, 1, 0},
        {"further geometry pieces ignored", "3:2:1:9", 6, 1, 0},
        {"leading blanks and trailing text", " 3: 2:1px", 6, 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<float> block(samples.begin(), samples.begin() + long(c.samplesInBlock));
        lve::Image img;
        lve::Wcs wcs;
        std::string err;
        ASSERT_TRUE(load(lvtest::buildXisf(plainSpec(c.geometry, "Float32", lvtest::sampleBytes(block))), img,
                         wcs, &err))
            << err;
        EXPECT_EQ(img.width, 3);
        EXPECT_EQ(img.height, 2);
        EXPECT_EQ(img.channels, c.channels);
        EXPECT_EQ(img.kind, c.kind);
        for (size_t i = 0; i < img.data.size(); ++i) EXPECT_EQ(img.data[i], block[i]);
    }
}

TEST(XisfReader, RefusalsCarryTheirMessages) {
    const Bytes f32 = lvtest::sampleBytes(floatRamp(4));
    auto img = [&](auto change) {
        XisfImageSpec s = plainSpec("2:2:1", "Float32", f32);
        change(s);
        return lvtest::buildXisf(s);
    };
    auto compressed = [&](const std::string& attr, const Bytes& block, const std::string& format = "Float32",
                          const std::string& geometry = "2:2:1") {
        XisfImageSpec s = plainSpec(geometry, format, block);
        s.compression = attr;
        return lvtest::buildXisf(s);
    };
    const std::string okHeader =
        "<xisf><Image geometry=\"1:1:1\" sampleFormat=\"UInt8\" location=\"attachment:0:1\"/>"
        "</xisf>";
    Bytes zstdData = lvtest::zstdCompress(lvtest::sampleBytes(floatRamp(4)));
    Bytes zstdTruncated(zstdData.begin(), zstdData.end() - 3);
    // Two frames: the first decodes to 14 of 16 bytes, the second to 4, which
    // do not fit in the room left.
    Bytes overflowing = lvtest::zstdCompress(Bytes(14, 7));
    const Bytes second = lvtest::zstdCompress(Bytes(4, 9));
    overflowing.insert(overflowing.end(), second.begin(), second.end());
    Bytes zlibData = lvtest::zlibCompress(f32);
    Bytes zlibCorrupt = zlibData;
    zlibCorrupt[zlibCorrupt.size() / 2] ^= 0x55;
    zlibCorrupt[2] ^= 0xff;
    Bytes lz4Corrupt = lvtest::lz4Compress(f32);
    lz4Corrupt.resize(lz4Corrupt.size() / 2);

    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    const Case kCases[] = {
        {"shorter than a signature", Bytes{'X', 'I', 'S', 'F', '0', '1'},
         "not an XISF file (bad signature)."},
        {"wrong signature", lvtest::preamble(uint32_t(okHeader.size()), okHeader, "XISF0200"),
         "not an XISF file (bad signature)."},
        {"signature without length", Bytes{'X', 'I', 'S', 'F', '0', '1', '0', '0', 1, 0},
         "invalid XISF header length."},
        {"header length 0", lvtest::preamble(0, okHeader), "invalid XISF header length."},
        {"header length above 64 MiB", lvtest::preamble(67108865u, okHeader), "invalid XISF header length."},
        {"header length of 64 MiB passes to the next check", lvtest::preamble(67108864u, okHeader),
         "truncated XISF header."},
        {"preamble alone", lvtest::preamble(10, ""), "truncated XISF header."},
        {"no image element", lvtest::preamble(12, "<xisf></xisf>"), "no <Image> element in XISF header."},
        {"geometry of two pieces", img([](XisfImageSpec& s) { s.geometry = "640:480"; }),
         "bad <Image> geometry."},
        {"geometry missing", img([](XisfImageSpec& s) { s.geometry = ""; }), "bad <Image> geometry."},
        {"Float64", img([](XisfImageSpec& s) { s.sampleFormat = "Float64"; }),
         "unsupported XISF sample format: Float64"},
        {"UInt64", img([](XisfImageSpec& s) { s.sampleFormat = "UInt64"; }),
         "unsupported XISF sample format: UInt64"},
        {"inline pixels", img([](XisfImageSpec& s) { s.location = "inline:base64"; }),
         "unsupported XISF pixel location (need attachment): inline:base64"},
        {"attachment without size", img([](XisfImageSpec& s) { s.location = "attachment:16"; }),
         "unsupported XISF pixel location (need attachment): attachment:16"},
        {"block past the end", img([](XisfImageSpec& s) { s.location = "attachment:100000:16"; }),
         "failed to read XISF pixel block."},
        {"block shorter than the geometry", img([](XisfImageSpec& s) { s.data.resize(15); }),
         "XISF data block smaller than the image geometry."},
        {"two channels need both", img([](XisfImageSpec& s) { s.geometry = "2:2:2"; }),
         "XISF data block smaller than the image geometry."},
        {"compression of one piece", compressed("zlib", zlibData), "malformed XISF compression attribute."},
        {"stated size below the geometry", compressed("zlib:15", zlibData),
         "XISF uncompressed size smaller than the image geometry."},
        {"truncated zstd frame", compressed("zstd:16", zstdTruncated), "zstd frame-size error."},
        {"zstd decoder error", compressed("zstd:16", overflowing, "UInt8", "16:1:1"),
         std::string("zstd: ") + ZSTD_getErrorString(ZSTD_error_dstSize_tooSmall)},
        {"zstd frames short of the stated size",
         compressed("zstd:16", lvtest::zstdCompress(Bytes(12, 1)), "UInt8", "16:1:1"),
         "zstd: decompressed size mismatch."},
        {"corrupt zlib stream", compressed("zlib:16", zlibCorrupt), "zlib: decompress failed."},
        {"zlib stream one byte short",
         compressed("zlib:16", lvtest::zlibCompress(Bytes(15, 3)), "UInt8", "16:1:1"),
         "zlib: decompress failed."},
        {"truncated lz4 block", compressed("lz4:16", lz4Corrupt), "lz4: decompress failed."},
        {"lz4 of 2^31 bytes",
         compressed("lz4:2147483648", lvtest::lz4Compress(Bytes(64, 0)), "UInt8", "65536:32768:1"),
         "lz4: decompress failed."},
        {"unknown codec", compressed("bzip2:16", zlibData), "unsupported XISF compression codec: bzip2"},
        {"unknown shuffled codec", compressed("bzip2+sh:16:4", zlibData),
         "unsupported XISF compression codec: bzip2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadError(c.file), c.message);
    }
}

TEST(XisfReader, HostileSizesAreRefusedCleanly) {
    const Bytes f32 = lvtest::sampleBytes(floatRamp(4));
    auto withImage = [&](const std::string& geometry, const std::string& location,
                         const std::string& compression, const Bytes& data,
                         const std::string& format = "Float32") {
        XisfImageSpec s = plainSpec(geometry, format, data);
        s.location = location;
        s.compression = compression;
        return lvtest::buildXisf(s);
    };
    // One frame whose header declares 120 GB of content over a few bytes of
    // data: single-segment frame, 8-byte content size, then one empty last
    // raw block.
    Bytes lyingZstd = {0x28, 0xb5, 0x2f, 0xfd, 0xe0};
    for (int i = 0; i < 8; ++i) lyingZstd.push_back(uint8_t(uint64_t(120000000000) >> (8 * i)));
    lyingZstd.insert(lyingZstd.end(), {0x01, 0x00, 0x00});
    ASSERT_EQ(ZSTD_getFrameContentSize(lyingZstd.data(), lyingZstd.size()), 120000000000ull);
    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    const Case kCases[] = {
        {"zero width", withImage("0:2:1", "", "", f32), "bad <Image> geometry."},
        {"negative height", withImage("2:-2:1", "", "", f32), "bad <Image> geometry."},
        {"zero channels", withImage("2:2:0", "", "", f32), "bad <Image> geometry."},
        {"width not a number", withImage("two:2:1", "", "", f32), "bad <Image> geometry."},
        {"width beyond 32 bits", withImage("4294967298:1:1", "", "", f32), "bad <Image> geometry."},
        {"geometry product beyond 64 bits", withImage("2147483647:2147483647:2147483647", "", "", f32),
         "XISF image geometry too large."},
        {"negative position", withImage("2:2:1", "attachment:-16:16", "", f32),
         "bad XISF pixel location: attachment:-16:16"},
        {"position not a number", withImage("2:2:1", "attachment:here:16", "", f32),
         "bad XISF pixel location: attachment:here:16"},
        {"position beyond 64 bits", withImage("2:2:1", "attachment:99999999999999999999:16", "", f32),
         "bad XISF pixel location: attachment:99999999999999999999:16"},
        {"largest position", withImage("2:2:1", "attachment:18446744073709551615:16", "", f32),
         "failed to read XISF pixel block."},
        {"largest size", withImage("2:2:1", "attachment:200:18446744073709551615", "", f32),
         "failed to read XISF pixel block."},
        {"huge image in a small plain block", withImage("100000:100000:3", "", "", f32),
         "XISF data block smaller than the image geometry."},
        {"stated size above the geometry", withImage("2:2:1", "", "zlib:17", lvtest::zlibCompress(f32)),
         "XISF uncompressed size larger than the image geometry."},
        {"stated size not a number", withImage("2:2:1", "", "zlib:lots", lvtest::zlibCompress(f32)),
         "malformed XISF compression attribute."},
        {"item size not a number", withImage("2:2:1", "", "zlib+sh:16:four", lvtest::zlibCompress(f32)),
         "malformed XISF compression attribute."},
        // 120 GB claimed from blocks of a few bytes: refused before the
        // output is allocated (the address space is capped below).
        {"zstd bomb claim", withImage("100000:100000:3", "", "zstd:120000000000", lvtest::zstdCompress(f32)),
         "zstd: decompressed size mismatch."},
        {"zstd frame header claiming the bomb",
         withImage("100000:100000:3", "", "zstd:120000000000", lyingZstd),
         "zstd: decompressed size mismatch."},
        {"zlib bomb claim", withImage("100000:100000:3", "", "zlib:120000000000", lvtest::zlibCompress(f32)),
         "zlib: decompress failed."},
        {"lz4 bomb claim", withImage("30000:10000:1", "", "lz4:1200000000", lvtest::lz4Compress(f32)),
         "lz4: decompress failed."},
    };
    const AddressSpaceCap cap;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadError(c.file), c.message);
    }
}

TEST(XisfReader, ShuffleWithItemSizeZeroOrOneIsNoShuffle) {
    const Bytes raw = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const char* attr : {"zlib+sh:8:0", "zlib+sh:8:1", "zlib+sh:8:100"}) {
        SCOPED_TRACE(attr);
        XisfImageSpec s = plainSpec("8:1:1", "UInt8", lvtest::zlibCompress(raw));
        s.compression = attr;
        lve::Image img;
        lve::Wcs wcs;
        std::string err;
        ASSERT_TRUE(load(lvtest::buildXisf(s), img, wcs, &err)) << err;
        for (size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(img.data[i], float(raw[i]) * (1.0f / 255.0f));
    }
}

TEST(XisfReader, FailureLeavesOutputsUntouched) {
    lve::Image img(3, 3, 1);
    img.data[5] = 0.5f;
    lve::Wcs wcs;
    ASSERT_TRUE(lve::makeSyntheticWcs(10.0, 20.0, 1.5, 0.0, 30, 30, wcs));
    const auto before = wcs.solution;
    std::string err = "old message";
    XisfImageSpec s = plainSpec("2:2:1", "Float64", Bytes(32, 0));
    EXPECT_FALSE(load(lvtest::buildXisf(s), img, wcs, &err));
    EXPECT_EQ(err, "unsupported XISF sample format: Float64");
    EXPECT_EQ(img.width, 3);
    EXPECT_EQ(img.channels, 3);
    EXPECT_EQ(img.data[5], 0.5f);
    EXPECT_TRUE(wcs.valid);
    EXPECT_EQ(wcs.solution, before);
    // No message pointer: still false, nothing else happens.
    EXPECT_FALSE(load(lvtest::buildXisf(s), img, wcs, nullptr));
}

TEST(XisfReader, FileAndMemoryGiveTheSameImage) {
    const Bytes bytes = lvtest::buildXisf(plainSpec("3:2:3", "Float32", lvtest::sampleBytes(floatRamp(18))));
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("xisf_reader_test_" + std::to_string(::getpid()) + ".xisf");
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    lve::Image fromFile, fromMemory;
    lve::Wcs wcs;
    std::string err;
    ASSERT_TRUE(lve::loadXisf(path.string(), fromFile, wcs, &err)) << err;
    ASSERT_TRUE(lve::loadXisfFromMemory(bytes, fromMemory, wcs, &err)) << err;
    EXPECT_EQ(fromFile.data, fromMemory.data);
    EXPECT_EQ(fromFile.kind, 1);
    std::filesystem::remove(path);

    const std::string missing =
        (std::filesystem::temp_directory_path() / "no-such-dir" / "none.xisf").string();
    EXPECT_FALSE(lve::loadXisf(missing, fromFile, wcs, &err));
    EXPECT_EQ(err, "cannot open file: " + missing);
}

// A plain block read from memory is converted slice by slice on several threads: every sample
// format, in either byte order, gives on any number of threads the bits that the file's reading (a
// slice after the other) gives. Several slices per plane, and slices that run from one plane into
// the next.
TEST(XisfReader, PlainBlocksFromMemoryGiveTheFilesBitsOnAnyThreadCount) {
    constexpr int kW = 1500, kH = 1000;
    const size_t n = size_t(kW) * kH * 3;
    uint32_t state = 7;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    std::vector<uint8_t> u8(n);
    std::vector<uint16_t> u16(n);
    std::vector<uint32_t> u32(n);
    std::vector<float> f32(n);
    for (size_t i = 0; i < n; ++i) {
        u8[i] = uint8_t(next() >> 24);
        u16[i] = uint16_t(next() >> 16);
        u32[i] = next();
        // Outside 0 .. 1 and not a number now and then: clamped as on one thread.
        f32[i] =
            i % 11 == 0 ? std::numeric_limits<float>::quiet_NaN() : float(int(next() >> 20) - 1000) / 3000.0f;
    }
    struct Case {
        const char* name;
        const char* format;
        Bytes data;
        bool big;
    };
    const Case kCases[] = {
        {"UInt8", "UInt8", lvtest::sampleBytes(u8), false},
        {"UInt16 big", "UInt16", lvtest::sampleBytes(u16, true), true},
        {"UInt32 little", "UInt32", lvtest::sampleBytes(u32), false},
        {"Float32 big", "Float32", lvtest::sampleBytes(f32, true), true},
        {"Float32 little", "Float32", lvtest::sampleBytes(f32), false},
    };
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("xisf_reader_plain_" + std::to_string(::getpid()) + ".xisf");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        XisfImageSpec s = plainSpec(std::to_string(kW) + ":" + std::to_string(kH) + ":3", c.format, c.data);
        if (c.big) s.byteOrder = "big";
        const Bytes bytes = lvtest::buildXisf(s);
        {
            std::ofstream f(path, std::ios::binary);
            f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        lve::Image fromFile;
        lve::Wcs wcs;
        std::string err;
        ASSERT_TRUE(lve::loadXisf(path.string(), fromFile, wcs, &err)) << err;
        ASSERT_EQ(fromFile.data.size(), n);
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            const lve::detail::WorkerCountOverride count(threads);
            lve::Image fromMemory;
            ASSERT_TRUE(load(bytes, fromMemory, wcs, &err)) << err;
            ASSERT_EQ(fromMemory.data.size(), n);
            EXPECT_EQ(std::memcmp(fromMemory.data.data(), fromFile.data.data(), n * sizeof(float)), 0);
        }
    }
    std::filesystem::remove(path);
}

// One Zstandard frame of `bytes`, with or without its decoded size in the
// header, with or without a checksum of the decoded bytes.
Bytes zstdFrame(const Bytes& bytes, bool statesSize, bool checksum) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, statesSize ? 1 : 0);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    if (statesSize) ZSTD_CCtx_setPledgedSrcSize(cctx, bytes.size());
    Bytes out(ZSTD_compressBound(bytes.size()));
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    ZSTD_inBuffer i{bytes.data(), bytes.size(), 0};
    const size_t left = ZSTD_compressStream2(cctx, &o, &i, ZSTD_e_end);
    ZSTD_freeCCtx(cctx);
    out.resize(ZSTD_isError(left) || left != 0 ? 0 : o.pos);
    return out;
}

TEST(XisfReader, BlocksOfSeveralFramesDecodeAlikeOnAnyThreadCount) {
    // Frames that state their size are decoded side by side; a frame that
    // does not, or a damaged one, sends the block through the decoding of
    // one frame after the other, with that decoding's outcome.
    const std::vector<float> samples = floatRamp(64 * 48 * 3);
    const Bytes raw = lvtest::sampleBytes(samples);
    const Bytes shuffled = lvtest::shuffleBytes(raw, 4);
    const std::string attribute = "zstd+sh:" + std::to_string(raw.size()) + ":4";
    lve::Image plain;
    lve::Wcs wcs;
    ASSERT_TRUE(load(lvtest::buildXisf(plainSpec("64:48:3", "Float32", raw)), plain, wcs, nullptr));

    // The shuffled bytes in three parts, one frame each.
    const size_t third = shuffled.size() / 3;
    const Bytes parts[3] = {
        Bytes(shuffled.begin(), shuffled.begin() + std::ptrdiff_t(third)),
        Bytes(shuffled.begin() + std::ptrdiff_t(third), shuffled.begin() + std::ptrdiff_t(2 * third)),
        Bytes(shuffled.begin() + std::ptrdiff_t(2 * third), shuffled.end())};
    auto frames = [&](bool firstStatesSize, bool damageSecond) {
        Bytes block;
        for (int k = 0; k < 3; ++k) {
            Bytes f = zstdFrame(parts[k], k > 0 || firstStatesSize, true);
            if (k == 1 && damageSecond) f[f.size() / 2] ^= 0x5a;
            block.insert(block.end(), f.begin(), f.end());
        }
        return block;
    };

    struct Case {
        const char* name;
        Bytes block;
        bool decodes;
    };
    const Case kCases[] = {
        {"eight frames", lvtest::zstdCompress(shuffled, 8), true},
        {"three frames stating their sizes", frames(true, false), true},
        {"three frames, the first without its size", frames(false, false), true},
        {"three frames, the second damaged", frames(true, true), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        XisfImageSpec s = plainSpec("64:48:3", "Float32", c.block);
        s.compression = attribute;
        const Bytes file = lvtest::buildXisf(s);
        std::string firstError;
        for (const int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            const lve::detail::WorkerCountOverride count(threads);
            lve::Image img = lve::Image(2, 2, 0);
            const lve::Image before = img;
            std::string err = "untouched";
            const bool ok = load(file, img, wcs, &err);
            ASSERT_EQ(ok, c.decodes) << err;
            if (ok) {
                EXPECT_EQ(img.data, plain.data);
                EXPECT_EQ(err, "untouched");
            } else {
                EXPECT_EQ(err.rfind("zstd", 0), 0u) << err;
                EXPECT_EQ(img.data, before.data);
                if (firstError.empty()) firstError = err;
                EXPECT_EQ(err, firstError);
            }
        }
    }
}

TEST(XisfReader, LargeCompressedBlockFromAFileEqualsTheMemoryRead) {
    // A block of about 18 MB, which a file read takes in pieces on several
    // threads.
    std::vector<float> samples(size_t(1500) * 1000 * 3);
    uint32_t seed = 7;
    for (float& v : samples) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t bits = seed ^ (seed >> 13);
        std::memcpy(&v, &bits, sizeof v); // any bits: hardly compressible
    }
    const lvtest::Encoded e = lvtest::encode(lvtest::sampleBytes(samples), "zstd", 4);
    ASSERT_GT(e.block.size(), size_t(16) << 20);
    XisfImageSpec s = plainSpec("1500:1000:3", "Float32", e.block);
    s.compression = e.compression;
    const Bytes bytes = lvtest::buildXisf(s);
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("xisf_reader_large_" + std::to_string(::getpid()) + ".xisf");
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    lve::Image fromFile, fromMemory;
    lve::Wcs wcs;
    std::string err;
    {
        const lve::detail::WorkerCountOverride count(8);
        EXPECT_TRUE(lve::loadXisf(path.string(), fromFile, wcs, &err)) << err;
    }
    std::filesystem::remove(path);
    ASSERT_TRUE(lve::loadXisfFromMemory(bytes, fromMemory, wcs, &err)) << err;
    EXPECT_EQ(fromFile.data, fromMemory.data);
    EXPECT_EQ(fromMemory.data.size(), samples.size());
}

// A zstd frame header stating `size` bytes of content, without the blocks.
Bytes zstdHeaderStating(uint64_t size) {
    Bytes h = {0x28, 0xb5, 0x2f, 0xfd, 0xe0}; // single segment, 8-byte content size
    for (int i = 0; i < 8; ++i) h.push_back(uint8_t(size >> (8 * i)));
    return h;
}

TEST(XisfReader, BlocksStreamedFromAFileGiveWhatTheMemoryReadGives) {
    // A file's zstd block is decoded while it is read, in pieces, unless it
    // claims far more than its size; that, and any failure, takes the
    // whole-block way. Either way the image, or the message, is the memory
    // read's.
    std::vector<float> noise(size_t(160) * 120 * 3);
    uint32_t seed = 5;
    for (float& v : noise) {
        seed = seed * 1664525u + 1013904223u;
        v = float(seed >> 8) * (1.0f / 16777216.0f) * 1.2f - 0.1f; // some outside 0..1
    }
    const Bytes raw = lvtest::sampleBytes(noise);
    const lvtest::Encoded oneFrame = lvtest::encode(raw, "zstd", 4);
    ASSERT_GT(oneFrame.block.size(), size_t(131072)); // several zstd blocks
    const Bytes shuffled = lvtest::shuffleBytes(raw, 4);
    Bytes damaged = zstdFrame(shuffled, true, true);
    damaged[damaged.size() / 2] ^= 0x5a;
    Bytes trailing = oneFrame.block;
    trailing.insert(trailing.end(), 3000, 0xab);
    // A frame header stating the whole size over blocks of junk: within the
    // size a block may claim, so it is streamed, fails, and is read again.
    Bytes junk = zstdHeaderStating(raw.size());
    junk.insert(junk.end(), raw.size() / 32, 0x17);

    struct Case {
        const char* name;
        Bytes block;
        std::string compression;
        std::string geometry;
    };
    const std::string shuffledAttr = oneFrame.compression;
    const std::string geometry = "160:120:3";
    const Case kCases[] = {
        {"one frame", oneFrame.block, shuffledAttr, geometry},
        {"one frame, not shuffled", lvtest::encode(raw, "zstd").block, "zstd:" + std::to_string(raw.size()),
         geometry},
        {"one frame and other bytes after it", trailing, shuffledAttr, geometry},
        {"one frame without its size", zstdFrame(shuffled, false, true), shuffledAttr, geometry},
        {"eight frames", lvtest::encode(raw, "zstd", 4, true, 8).block, shuffledAttr, geometry},
        {"a frame after a skippable frame",
         [&] {
             Bytes b = {0x50, 0x2a, 0x4d, 0x18, 3, 0, 0, 0, 1, 2, 3};
             b.insert(b.end(), oneFrame.block.begin(), oneFrame.block.end());
             return b;
         }(),
         shuffledAttr, geometry},
        {"eight frames holding more than stated",
         [&] {
             Bytes more = shuffled;
             more.insert(more.end(), 4, 0);
             return lvtest::zstdCompress(more, 8);
         }(),
         shuffledAttr, geometry},
        {"damaged in the middle", damaged, shuffledAttr, geometry},
        {"cut before its end", Bytes(oneFrame.block.begin(), oneFrame.block.end() - 7), shuffledAttr,
         geometry},
        {"a frame header over junk", junk, shuffledAttr, geometry},
        {"a frame header alone, claiming the whole size", zstdHeaderStating(raw.size()), shuffledAttr,
         geometry},
        {"a frame stating another size", zstdFrame(Bytes(shuffled.begin(), shuffled.end() - 4), true, true),
         shuffledAttr, geometry},
        {"a frame header claiming 1.6 GB", zstdHeaderStating(uint64_t(20000) * 20000 * 4),
         "zstd:" + std::to_string(uint64_t(20000) * 20000 * 4), "20000:20000:1"},
    };
    const lvtest::TempDir dir;
    const AddressSpaceCap cap;
    for (const Case& c : kCases) {
        XisfImageSpec s = plainSpec(c.geometry, "Float32", c.block);
        s.compression = c.compression;
        const Bytes bytes = lvtest::buildXisf(s);
        const std::string path = dir.file("image.xisf");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        lve::Image fromMemory;
        lve::Wcs wcs;
        std::string memoryError;
        const bool memoryOk = lve::loadXisfFromMemory(bytes, fromMemory, wcs, &memoryError);
        for (const size_t piece : {size_t(7), size_t(4099), size_t(1) << 22}) {
            for (const int threads : {1, 8}) {
                SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) + ", " +
                             std::to_string(threads) + " threads");
                const lve::detail::XisfStreamPieceOverride pieces(piece);
                const lve::detail::WorkerCountOverride count(threads);
                lve::Image fromFile = lve::Image(2, 2, 0);
                std::string fileError = "untouched";
                const bool fileOk = lve::loadXisf(path, fromFile, wcs, &fileError);
                ASSERT_EQ(fileOk, memoryOk) << fileError;
                if (fileOk) {
                    EXPECT_EQ(fileError, "untouched");
                    EXPECT_EQ(fromFile.width, fromMemory.width);
                    EXPECT_EQ(fromFile.channels, fromMemory.channels);
                    EXPECT_TRUE(fromFile.data == fromMemory.data);
                } else {
                    EXPECT_EQ(fileError, memoryError);
                    EXPECT_EQ(fromFile.width, 2);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Plate solution

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Inverse gnomonic projection about (ra0, dec0) of plane point (X east, Y
// north) in degrees, written out independently of the library.
void gnomonicToSky(double ra0, double dec0, double X, double Y, double& ra, double& dec) {
    const double x = X * kDeg, y = Y * kDeg, d0 = dec0 * kDeg;
    const double rho = std::hypot(x, y);
    if (rho < 1e-15) {
        ra = ra0;
        dec = dec0;
        return;
    }
    const double c = std::atan(rho);
    dec = std::asin(std::cos(c) * std::sin(d0) + y * std::sin(c) * std::cos(d0) / rho) / kDeg;
    ra =
        ra0 +
        std::atan2(x * std::sin(c), rho * std::cos(d0) * std::cos(c) - y * std::sin(d0) * std::sin(c)) / kDeg;
    if (ra < 0) ra += 360.0;
    if (ra >= 360.0) ra -= 360.0;
}

struct Props {
    double ra0 = 150.25, dec0 = -30.5;
    double x0 = 40.25, y0 = 22.5;
    double m[4] = {-2.1e-4, 0.4e-4, -0.5e-4, -2.0e-4};
};

void addSolutionProperties(XisfImageSpec& s, const Props& p, lvtest::PropertyStorage storage,
                           bool big = false, const char* projection = "Gnomonic") {
    s.children += lvtest::stringProperty("PCL:AstrometricSolution:ProjectionSystem", projection);
    s.children += lvtest::numbersProperty(s, "PCL:AstrometricSolution:ReferenceCelestialCoordinates",
                                          {p.ra0, p.dec0}, storage, 0, big);
    s.children += lvtest::numbersProperty(s, "PCL:AstrometricSolution:ReferenceImageCoordinates",
                                          {p.x0, p.y0}, storage, 0, big);
    s.children += lvtest::numbersProperty(s, "PCL:AstrometricSolution:LinearTransformationMatrix",
                                          {p.m[0], p.m[1], p.m[2], p.m[3]}, storage, 2, big);
}

XisfImageSpec imageSpec() {
    return plainSpec("80:50:1", "UInt8", Bytes(80 * 50, 9));
}

void expectMatchesProperties(const lve::Wcs& wcs, const Props& p) {
    ASSERT_TRUE(wcs.valid);
    ASSERT_TRUE(wcs.solution);
    EXPECT_NEAR(wcs.arcsecPerPixel, 3600.0 * std::sqrt(std::fabs(p.m[0] * p.m[3] - p.m[1] * p.m[2])), 1e-9);
    const double pts[][2] = {{p.x0, p.y0}, {0, 0}, {80, 0}, {0, 50}, {80, 50}, {13.5, 41.25}};
    for (const auto& q : pts) {
        const double dx = q[0] - p.x0, dy = q[1] - p.y0;
        double era, edec, ra, dec;
        gnomonicToSky(p.ra0, p.dec0, p.m[0] * dx + p.m[1] * dy, p.m[2] * dx + p.m[3] * dy, era, edec);
        ASSERT_TRUE(wcs.imageToCelestial(q[0], q[1], ra, dec));
        EXPECT_NEAR(ra, era, 1e-9) << q[0] << "," << q[1];
        EXPECT_NEAR(dec, edec, 1e-9) << q[0] << "," << q[1];
        double x, y;
        ASSERT_TRUE(wcs.celestialToImage(era, edec, x, y));
        EXPECT_NEAR(x, q[0], 1e-6);
        EXPECT_NEAR(y, q[1], 1e-6);
    }
}

TEST(XisfReaderSolution, PropertiesInEveryStorage) {
    using lvtest::PropertyStorage;
    struct Case {
        const char* name;
        PropertyStorage storage;
        bool big;
    };
    const Case kCases[] = {
        {"inline base64", PropertyStorage::InlineBase64, false},
        {"inline hex", PropertyStorage::InlineHex, false},
        {"embedded", PropertyStorage::Embedded, false},
        {"attachment", PropertyStorage::Attachment, false},
        {"big-endian attachment", PropertyStorage::Attachment, true},
        {"big-endian inline", PropertyStorage::InlineBase64, true},
    };
    const Props p;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        XisfImageSpec s = imageSpec();
        addSolutionProperties(s, p, c.storage, c.big);
        lve::Image img;
        lve::Wcs wcs;
        std::string err;
        ASSERT_TRUE(load(lvtest::buildXisf(s), img, wcs, &err)) << err;
        expectMatchesProperties(wcs, p);
    }
}

TEST(XisfReaderSolution, CompressedPropertyBlockAndValueAttribute) {
    const Props p;
    XisfImageSpec s = imageSpec();
    s.children +=
        "<Property id=\"PCL:AstrometricSolution:ProjectionSystem\" type=\"String\" value=\"Gnomonic\"/>\n";
    s.children +=
        lvtest::numbersProperty(s, "PCL:AstrometricSolution:ReferenceCelestialCoordinates", {p.ra0, p.dec0});
    s.children +=
        lvtest::numbersProperty(s, "PCL:AstrometricSolution:ReferenceImageCoordinates", {p.x0, p.y0});
    const lvtest::Encoded e =
        lvtest::encode(lvtest::sampleBytes(std::vector<double>(p.m, p.m + 4)), "zlib", 8);
    s.extraBlobs.push_back(e.block);
    s.children +=
        "<Property id=\"PCL:AstrometricSolution:LinearTransformationMatrix\" type=\"F64Matrix\" rows=\"2\" "
        "columns=\"2\" compression=\"" +
        e.compression + "\" location=\"@LOC1@\"/>\n";
    lve::Image img;
    lve::Wcs wcs;
    std::string err;
    ASSERT_TRUE(load(lvtest::buildXisf(s), img, wcs, &err)) << err;
    expectMatchesProperties(wcs, p);
}

// The WCS keywords of the solution that the Props describe, in one of the
// three standard forms of the linear part.
std::string keywordsFor(const Props& p, int height, const std::string& form, bool swapAxes = false) {
    // FITS matrix: second column sign-flipped (axis 2 grows upward).
    const double cd11 = p.m[0], cd12 = -p.m[1], cd21 = p.m[2], cd22 = -p.m[3];
    const double crpix1 = p.x0 + 0.5, crpix2 = height - p.y0 + 0.5;
    auto num = [](double v) {
        char b[64];
        std::snprintf(b, sizeof b, "%.17g", v);
        return std::string(b);
    };
    using lvtest::fitsKeyword;
    std::string k;
    if (!swapAxes) {
        k += fitsKeyword("CTYPE1", "'RA---TAN'") + fitsKeyword("CTYPE2", "'DEC--TAN'");
        k += fitsKeyword("CRVAL1", num(p.ra0)) + fitsKeyword("CRVAL2", num(p.dec0));
    } else {
        k += fitsKeyword("CTYPE1", "'DEC--TAN'") + fitsKeyword("CTYPE2", "'RA---TAN'");
        k += fitsKeyword("CRVAL1", num(p.dec0)) + fitsKeyword("CRVAL2", num(p.ra0));
    }
    k += fitsKeyword("CRPIX1", num(crpix1)) + fitsKeyword("CRPIX2", num(crpix2));
    // Rows of the matrix follow the world axes.
    const double r1[2] = {swapAxes ? cd21 : cd11, swapAxes ? cd22 : cd12};
    const double r2[2] = {swapAxes ? cd11 : cd21, swapAxes ? cd12 : cd22};
    if (form == "CD") {
        k += fitsKeyword("CD1_1", num(r1[0])) + fitsKeyword("CD1_2", num(r1[1]));
        k += fitsKeyword("CD2_1", num(r2[0])) + fitsKeyword("CD2_2", num(r2[1]));
    } else if (form == "PC") {
        const double s1 = 1e-4, s2 = -2e-4;
        k += fitsKeyword("CDELT1", num(s1)) + fitsKeyword("CDELT2", num(s2));
        k += fitsKeyword("PC1_1", num(r1[0] / s1)) + fitsKeyword("PC1_2", num(r1[1] / s1));
        k += fitsKeyword("PC2_1", num(r2[0] / s2)) + fitsKeyword("PC2_2", num(r2[1] / s2));
    } else { // CDELT with CROTA2: needs a matrix without skew
        const double rho = std::atan2(-r1[1], r2[1]);
        const double cdelt1 = r1[0] / std::cos(rho), cdelt2 = r2[1] / std::cos(rho);
        k += fitsKeyword("CDELT1", num(cdelt1)) + fitsKeyword("CDELT2", num(cdelt2));
        k += fitsKeyword("CROTA2", num(rho / kDeg));
    }
    k += fitsKeyword("RADESYS", "'ICRS'") + fitsKeyword("EQUINOX", "2000.0");
    return k;
}

TEST(XisfReaderSolution, StandardKeywordForms) {
    Props p;
    struct Case {
        const char* name;
        std::string form;
        bool swap;
        double m[4];
    };
    const double th = 25.0 * kDeg, s = 1.7 / 3600.0;
    // A conformal, mirrored matrix so that CDELT + CROTA2 can express it.
    const double rot[4] = {-s * std::cos(th), -s * std::sin(th), -s * std::sin(th), s * std::cos(th)};
    const Case kCases[] = {
        {"CD", "CD", false, {p.m[0], p.m[1], p.m[2], p.m[3]}},
        {"PC with CDELT", "PC", false, {p.m[0], p.m[1], p.m[2], p.m[3]}},
        {"CDELT with CROTA2", "CROTA", false, {rot[0], rot[1], rot[2], rot[3]}},
        {"declination axis first", "CD", true, {p.m[0], p.m[1], p.m[2], p.m[3]}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::copy(c.m, c.m + 4, p.m);
        XisfImageSpec s2 = imageSpec();
        s2.children = keywordsFor(p, 50, c.form, c.swap);
        lve::Image img;
        lve::Wcs wcs;
        std::string err;
        ASSERT_TRUE(load(lvtest::buildXisf(s2), img, wcs, &err)) << err;
        expectMatchesProperties(wcs, p);
    }
}

TEST(XisfReaderSolution, PropertiesHoldOverKeywords) {
    Props fromProps;
    Props fromKeys;
    fromKeys.ra0 = 10.0;
    fromKeys.dec0 = 60.0;
    XisfImageSpec s = imageSpec();
    s.children = keywordsFor(fromKeys, 50, "CD");
    addSolutionProperties(s, fromProps, lvtest::PropertyStorage::InlineBase64);
    lve::Image img;
    lve::Wcs wcs;
    ASSERT_TRUE(load(lvtest::buildXisf(s), img, wcs, nullptr));
    expectMatchesProperties(wcs, fromProps);

    // Properties that cannot be used give way to the keywords.
    XisfImageSpec broken = imageSpec();
    broken.children = keywordsFor(fromKeys, 50, "CD");
    addSolutionProperties(broken, fromProps, lvtest::PropertyStorage::InlineBase64, false,
                          "NoSuchProjection");
    lve::Wcs wcs2;
    ASSERT_TRUE(load(lvtest::buildXisf(broken), img, wcs2, nullptr));
    expectMatchesProperties(wcs2, fromKeys);
}

TEST(XisfReaderSolution, SplineAndOldTransformationPropertiesAreDropped) {
    Props p;
    XisfImageSpec s = imageSpec();
    // Decoys first: were they taken for the linear matrix, the solution
    // would differ.
    s.children += lvtest::numbersProperty(
        s, "PCL:AstrometricSolution:SplineWorldTransformation:LinearTransformationMatrix", {1, 0, 0, 1},
        lvtest::PropertyStorage::InlineBase64, 2);
    s.children += lvtest::numbersProperty(s, "Transformation_ImageToProjection", {1, 0, 0, 0, 1, 0},
                                          lvtest::PropertyStorage::InlineBase64, 2);
    addSolutionProperties(s, p, lvtest::PropertyStorage::InlineBase64);
    lve::Image img;
    lve::Wcs wcs;
    ASSERT_TRUE(load(lvtest::buildXisf(s), img, wcs, nullptr));
    expectMatchesProperties(wcs, p);
}

TEST(XisfReaderSolution, UnusableSolutionsLeaveTheRecordAsItWas) {
    using lvtest::fitsKeyword;
    const Props p;
    std::string badBase64;
    {
        XisfImageSpec tmp;
        addSolutionProperties(tmp, p, lvtest::PropertyStorage::InlineBase64);
        badBase64 = tmp.children;
        badBase64.replace(badBase64.find("location=\"inline:base64\">") + 25, 4, "!!!!");
    }
    std::string absurdRa;
    {
        XisfImageSpec tmp;
        Props far = p;
        far.ra0 = -5.49e303;
        addSolutionProperties(tmp, far, lvtest::PropertyStorage::InlineBase64);
        absurdRa = tmp.children;
    }
    Props farKeys = p;
    farKeys.ra0 = -5.49e303;
    const std::string absurdRaKeywords = keywordsFor(farKeys, 50, "CD");
    struct Case {
        const char* name;
        std::string children;
    };
    const Case kCases[] = {
        {"no solution", ""},
        {"galactic axes", fitsKeyword("CTYPE1", "'GLON-TAN'") + fitsKeyword("CTYPE2", "'GLAT-TAN'") +
                              fitsKeyword("CRVAL1", "10.0") + fitsKeyword("CRVAL2", "5.0") +
                              fitsKeyword("CD1_1", "0.001") + fitsKeyword("CD2_2", "0.001")},
        {"singular matrix", fitsKeyword("CTYPE1", "'RA---TAN'") + fitsKeyword("CTYPE2", "'DEC--TAN'") +
                                fitsKeyword("CRVAL1", "10.0") + fitsKeyword("CRVAL2", "5.0") +
                                fitsKeyword("CD1_1", "0.001") + fitsKeyword("CD1_2", "0.001") +
                                fitsKeyword("CD2_1", "0.001") + fitsKeyword("CD2_2", "0.001")},
        {"projection with parameters", fitsKeyword("CTYPE1", "'RA---ZPN'") +
                                           fitsKeyword("CTYPE2", "'DEC--ZPN'") +
                                           fitsKeyword("CRVAL1", "10.0") + fitsKeyword("CRVAL2", "5.0") +
                                           fitsKeyword("CD1_1", "0.001") + fitsKeyword("CD2_2", "0.001")},
        {"garbage keywords", fitsKeyword("CTYPE1", "'RA---TAN") + fitsKeyword("CRVAL1", "'ten'") +
                                 fitsKeyword("A_VERY_LONG_NAME", "1") + fitsKeyword("", "") +
                                 fitsKeyword("CD1_1", "\x01\x02")},
        {"undecodable base64 property", badBase64},
        {"property attachment out of the file",
         "<Property id=\"PCL:AstrometricSolution:ProjectionSystem\" type=\"String\" value=\"Gnomonic\"/>"
         "<Property id=\"PCL:AstrometricSolution:ReferenceCelestialCoordinates\" type=\"F64Vector\" "
         "length=\"2\" "
         "location=\"attachment:18446744073709551615:16\"/>"
         "<Property id=\"PCL:AstrometricSolution:ReferenceImageCoordinates\" type=\"F64Vector\" length=\"2\" "
         "location=\"attachment:16:99999999999999\"/>"
         "<Property id=\"PCL:AstrometricSolution:LinearTransformationMatrix\" type=\"F64Matrix\" "
         "rows=\"4000000000\" "
         "columns=\"4000000000\" location=\"attachment:16:32\"/>"},
        {"not XML", "<Property id=\"x\" <<<"},
        {"properties with an absurd reference right ascension", absurdRa},
        {"keywords with an absurd reference right ascension", absurdRaKeywords},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        XisfImageSpec s = imageSpec();
        s.children = c.children;
        lve::Wcs wcs;
        ASSERT_TRUE(lve::makeSyntheticWcs(1.0, 2.0, 3.0, 0.0, 10, 10, wcs));
        const auto before = wcs.solution;
        lve::Image img;
        std::string err;
        ASSERT_TRUE(load(lvtest::buildXisf(s), img, wcs, &err)) << err;
        EXPECT_EQ(img.width, 80);
        EXPECT_TRUE(wcs.valid);
        EXPECT_EQ(wcs.solution, before);
        EXPECT_DOUBLE_EQ(wcs.arcsecPerPixel, 3.0);
    }
}

// Keywords that wcslib's own header parser cannot take (an unclosed quote, the
// DSS plate keywords with text values) are never handed to it: the image and
// the solution of the standard keywords still load.
TEST(XisfReaderSolution, BrokenAndForeignKeywordsDoNotReachTheLibrary) {
    using lvtest::fitsKeyword;
    const Props p;
    struct Case {
        const char* name;
        std::string extra;
        bool solved;
    };
    const Case kCases[] = {
        {"unclosed quote on an axis type", fitsKeyword("CTYPE1", "'"), false},
        {"unclosed quote elsewhere", fitsKeyword("OBJECT", "'"), true},
        {"DSS plate keywords",
         fitsKeyword("CNPIX2", "'x'") + fitsKeyword("PLTRAH", "T") + fitsKeyword("XPIXELSZ", "'abc'"), true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        XisfImageSpec s = imageSpec();
        s.children = keywordsFor(p, 50, "CD") + c.extra;
        lve::Image img;
        lve::Wcs wcs;
        std::string err;
        ASSERT_TRUE(load(lvtest::buildXisf(s), img, wcs, &err)) << err;
        EXPECT_EQ(img.width, 80);
        if (c.solved)
            expectMatchesProperties(wcs, p);
        else
            EXPECT_FALSE(wcs.valid);
    }
}

// A zstd frame of `blocks` RLE blocks of 128 KiB each: 4 bytes of data per
// 128 KiB of output, the densest a compressed XISF block can be.
Bytes zstdRleFrame(uint32_t blocks) {
    Bytes f = {0x28, 0xb5, 0x2f, 0xfd, 0x00, 0x38}; // no content size, 128 KiB window
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t header = (131072u << 3) | (1u << 1) | (b + 1 == blocks ? 1u : 0u);
        f.insert(f.end(), {uint8_t(header), uint8_t(header >> 8), uint8_t(header >> 16), 7});
    }
    return f;
}

// 33 KB that decode to 1 GiB of samples and a 4 GiB image: refused before any
// of it is allocated (the address space is capped below), with a message.
TEST(XisfReader, CompressedImagesAreCappedAtTheDecodeLimit) {
    const Bytes bomb = zstdRleFrame(8192);
    ASSERT_LT(bomb.size(), size_t(34000));
    XisfImageSpec s = plainSpec("32768:32768:1", "UInt8", bomb);
    s.compression = "zstd:1073741824";
    const Bytes file = lvtest::buildXisf(s);
    const AddressSpaceCap cap;
    EXPECT_EQ(loadError(file), "XISF image too large to decode: it needs more than 4096 MB.");

    // A small image of the same kind decodes in full.
    XisfImageSpec small = plainSpec("512:256:1", "UInt8", zstdRleFrame(1));
    small.compression = "zstd:131072";
    lve::Image img;
    lve::Wcs wcs;
    std::string err;
    ASSERT_TRUE(load(lvtest::buildXisf(small), img, wcs, &err)) << err;
    ASSERT_EQ(img.width, 512);
    EXPECT_FLOAT_EQ(img.plane(0)[512 * 256 - 1], 7.0f / 255.0f);
}

} // namespace

namespace {

// Planes made ahead (filled with anything) take the samples of an uncompressed image of their shape:
// its planes' storage is theirs and nothing of what they held shows; planes of another shape, and any
// planes for a compressed image, are let go and the image comes out as without them. `declared`
// tells which images are compressed.
TEST(XisfReader, PlanesMadeAheadTakeTheSamplesOfAnImageOfTheirShape) {
    const std::vector<float> rgb = floatRamp(13 * 7 * 3);
    const lvtest::Encoded zstd = lvtest::encode(lvtest::sampleBytes(rgb), "zstd", 0, false, 1);
    XisfImageSpec packed = plainSpec("13:7:3", "Float32", zstd.block);
    packed.compression = zstd.compression;
    struct Case {
        const char* name;
        Bytes file;
        int w, h, kind; // the planes made ahead
        bool compressed, taken;
    };
    const Case kCases[] = {
        {"colour, its shape", lvtest::buildXisf(plainSpec("13:7:3", "Float32", lvtest::sampleBytes(rgb))), 13,
         7, 1, false, true},
        {"grey, its shape", lvtest::buildXisf(plainSpec("13:7:1", "Float32", lvtest::sampleBytes(rgb))), 13,
         7, 0, false, true},
        {"colour, grey planes", lvtest::buildXisf(plainSpec("13:7:3", "Float32", lvtest::sampleBytes(rgb))),
         13, 7, 0, false, false},
        {"colour, another width", lvtest::buildXisf(plainSpec("13:7:3", "Float32", lvtest::sampleBytes(rgb))),
         7, 13, 1, false, false},
        {"compressed, its shape", lvtest::buildXisf(packed), 13, 7, 1, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::XisfDeclared declared;
        ASSERT_TRUE(lve::readXisfDeclared(c.file, declared));
        EXPECT_EQ(declared.compressed, c.compressed);
        lve::Image plain;
        lve::Wcs wcs;
        ASSERT_TRUE(load(c.file, plain, wcs, nullptr));
        lve::Image ahead(c.w, c.h, c.kind);
        std::fill(ahead.data.begin(), ahead.data.end(), 7.5f);
        const float* const storage = ahead.data.data();
        lve::Image img;
        std::string err;
        ASSERT_TRUE(lve::loadXisfFromMemory(c.file, img, wcs, &err, std::move(ahead))) << err;
        EXPECT_EQ(img.width, plain.width);
        EXPECT_EQ(img.height, plain.height);
        EXPECT_EQ(img.channels, plain.channels);
        EXPECT_EQ(img.data, plain.data);
        if (c.taken) {
            EXPECT_EQ(img.data.data(), storage); // not copied
        }
    }
}

} // namespace

namespace {

// A damaged file is refused as before with planes made ahead: the same message, the image and the
// solution as they were.
TEST(XisfReader, ADamagedFileIsRefusedWithPlanesMadeAhead) {
    XisfImageSpec shortBlock = plainSpec("2:2:1", "Float32", lvtest::sampleBytes(floatRamp(4)));
    shortBlock.data.resize(15);
    XisfImageSpec pastTheEnd = plainSpec("2:2:1", "Float32", lvtest::sampleBytes(floatRamp(4)));
    pastTheEnd.location = "attachment:100000:16";
    const Bytes files[] = {lvtest::buildXisf(shortBlock), lvtest::buildXisf(pastTheEnd)};
    for (const Bytes& file : files) {
        const std::string expected = loadError(file);
        ASSERT_FALSE(expected.empty());
        lve::Image img(3, 3, 1);
        img.data[5] = 0.5f;
        lve::Wcs wcs;
        std::string err;
        EXPECT_FALSE(lve::loadXisfFromMemory(file, img, wcs, &err, lve::Image(2, 2, 0)));
        EXPECT_EQ(err, expected);
        EXPECT_EQ(img.width, 3);
        EXPECT_EQ(img.data[5], 0.5f);
        EXPECT_FALSE(wcs.valid);
    }
}

} // namespace
