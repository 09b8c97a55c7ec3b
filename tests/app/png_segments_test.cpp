// A large PNG file's compressed data is inflated in segments side by side on three threads and more: the
// files decode to the same bits as on one thread and as the toolkit reader reads them, with matches that
// reach back across where the segments start, and a damaged file is refused just the same.
#include "ImageDecode.h"
#include "PngDecode.h"
#include "lv_engine_parallel.h"

#include "TempSettings.h"
#include "png_chunk.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <zlib.h>

#include <cstring>

namespace {

struct Recipe {
    const char* name;
    int w, h, depth, colour; // colour: 0 grey, 2 colour, 6 colour with alpha
    int idatBytes;
    int copied; // the last `copied` bytes of every row but the first are those of the row above
};

// Rows of faint noise over a slope, as a photograph's sky compresses (codes of their own in every
// block), every third row a copy of the row two above (matches reaching back thousands of bytes,
// also from one segment into the one before); every filter type in turn. With a copied part, the bytes
// a segment copies from before its start are copied on, row after row, to its end. `extraRows` rows
// more (fewer when negative) than the header says.
QByteArray rawRows(const Recipe& r, int extraRows) {
    const int channels = r.colour == 0 ? 1 : r.colour == 2 ? 3 : 4;
    const int rowBytes = 1 + r.w * channels * r.depth / 8;
    QByteArray raw(qsizetype(rowBytes) * (r.h + extraRows), '\0');
    quint32 state = 12345;
    for (int y = 0; y < r.h + extraRows; ++y) {
        char* row = raw.data() + qsizetype(y) * rowBytes;
        if (y >= 2 && y % 3 == 2) {
            std::memcpy(row, row - 2 * rowBytes, size_t(rowBytes));
            continue;
        }
        row[0] = char(y % 5);
        for (int i = 1; i < rowBytes; ++i) {
            state = state * 1664525u + 1013904223u;
            row[i] = char((i / 97 + y / 13) % 64 + (state >> 28));
        }
        if (y >= 1 && r.copied > 0)
            std::memcpy(row + rowBytes - r.copied, row - rowBytes + rowBytes - r.copied, size_t(r.copied));
    }
    return raw;
}

QByteArray compressed(const QByteArray& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray z(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
              uLong(raw.size()), 6);
    z.resize(qsizetype(size));
    return z;
}

QByteArray pngOf(const Recipe& r, const QByteArray& z) {
    QByteArray ihdr;
    for (quint32 v : {quint32(r.w), quint32(r.h)})
        for (int sh = 24; sh >= 0; sh -= 8) ihdr += char((v >> sh) & 0xff);
    ihdr += char(r.depth);
    ihdr += char(r.colour);
    ihdr += QByteArray(3, '\0');
    QByteArray out = QByteArray::fromHex("89504e470d0a1a0a") + lvtest::pngChunk("IHDR", ihdr);
    for (qsizetype i = 0; i < z.size(); i += r.idatBytes)
        out += lvtest::pngChunk("IDAT", z.mid(i, r.idatBytes));
    return out + lvtest::pngChunk("IEND", QByteArray());
}

struct Decoded {
    bool ok = false;
    QImage display;
    lve::Image image;
};

Decoded decodeOn(int threads, const QByteArray& file) {
    const lve::detail::WorkerCountOverride workers(threads);
    Decoded d;
    d.ok = decodeCommonPng({reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size())},
                           d.display, d.image);
    return d;
}

const Recipe kRecipes[] = {
    {"colour 8, chunks as the PNG library writes them", 1400, 2100, 8, 2, 8192, 0},
    {"colour 16, large chunks", 1000, 1500, 16, 2, 1 << 20, 0},
    {"grey 8", 3000, 3000, 8, 0, 8192, 0},
    {"colour with alpha 8", 1200, 2000, 8, 6, 65536, 0},
    {"colour 8, a part of every row copied from the row above", 1400, 2100, 8, 2, 65536, 1200},
};

TEST(PngInSegments, LargeFilesDecodeAsOnOneThreadAndAsTheReaderReadsThem) {
    lvtest::ensureApp();
    QImageReader::setAllocationLimit(4096);
    QTemporaryDir dir;
    for (const Recipe& r : kRecipes) {
        SCOPED_TRACE(r.name);
        const QByteArray file = pngOf(r, compressed(rawRows(r, 0)));
        const Decoded one = decodeOn(1, file);
        ASSERT_TRUE(one.ok);
        // Two segments on three threads, six on eight.
        for (const int threads : {3, 8}) {
            SCOPED_TRACE(threads);
            const size_t before = pngDecodesInflatedInSegments();
            const Decoded split = decodeOn(threads, file);
            ASSERT_TRUE(split.ok);
            EXPECT_EQ(pngDecodesInflatedInSegments(), before + 1); // it was inflated in segments
            EXPECT_TRUE(split.display == one.display);
            EXPECT_EQ(split.display.format(), one.display.format());
            ASSERT_EQ(split.image.data.size(), one.image.data.size());
            EXPECT_EQ(std::memcmp(split.image.data.data(), one.image.data.data(),
                                  one.image.data.size() * sizeof(float)),
                      0);
        }
        // Opened from disk as the user opens it: the toolkit reader's picture.
        const QString path = dir.filePath(QStringLiteral("split.png"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(file) == file.size());
        f.close();
        const QImage picture = QImageReader(path).read();
        ASSERT_FALSE(picture.isNull());
        const lve::detail::WorkerCountOverride workers(8);
        QImage display;
        lve::Image image;
        lve::Wcs wcs;
        QByteArray bytes;
        QString error;
        ASSERT_TRUE(decodeImageFile(path, display, image, wcs, &bytes, &error)) << error.toStdString();
        EXPECT_EQ(display.format(), picture.format());
        EXPECT_TRUE(display == picture);
    }
}

// The stream's checksum is still checked, and the amount of data: a file the inflate in segments would
// take apart differently from the plain one is refused on every thread count, as before.
TEST(PngInSegments, DamagedFilesAreRefusedOnAnyThreadCount) {
    lvtest::ensureApp();
    QImageReader::setAllocationLimit(4096);
    const Recipe& r = kRecipes[0];
    const QByteArray sound = compressed(rawRows(r, 0));
    struct Damage {
        const char* name;
        QByteArray stream;
    };
    QByteArray flippedLate = sound, flippedEarly = sound, wrongSum = sound, cut = sound;
    flippedLate[sound.size() * 7 / 10] = char(flippedLate[sound.size() * 7 / 10] ^ 0x10);
    flippedEarly[sound.size() / 5] = char(flippedEarly[sound.size() / 5] ^ 0x01);
    wrongSum[sound.size() - 1] = char(wrongSum[sound.size() - 1] ^ 1);
    cut.chop(sound.size() / 3);
    const Damage damages[] = {
        {"a byte changed in the last segment", flippedLate},
        {"a byte changed in the first segment", flippedEarly},
        {"the stream's checksum wrong", wrongSum},
        {"the stream cut short", cut},
        {"rows more than the header says", compressed(rawRows(r, 3))},
        {"rows fewer than the header says", compressed(rawRows(r, -3))},
        {"data after the stream's end", sound + QByteArray("\x01\x02\x03", 3)},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        const QByteArray file = pngOf(r, d.stream);
        for (const int threads : {1, 3, 8}) EXPECT_FALSE(decodeOn(threads, file).ok) << threads;
    }
    // A bit changed where the later segments look for their starts, and right after.
    for (const qsizetype at : {sound.size() / 3, sound.size() / 3 + 7, sound.size() * 2 / 3,
                               sound.size() * 2 / 3 + 300, sound.size() * 9 / 10}) {
        SCOPED_TRACE(at);
        QByteArray stream = sound;
        stream[at] = char(stream[at] ^ 0x04);
        const QByteArray file = pngOf(r, stream);
        for (const int threads : {1, 3, 8}) EXPECT_FALSE(decodeOn(threads, file).ok) << threads;
    }
}

} // namespace
