// Decoding of user image files: XISF through the engine reader, everything else
// through the toolkit reader; the openable extension list; and the image-load
// mode that reports what the toolkit reader makes of one file.
#include "ImageDecode.h"
#include "PngDecode.h"
#include "QtBridge.h"
#include "TempSettings.h"
#include "lv_engine_blocks.h"
#include "lv_xisf.h"
#include "png_chunk.h"
#include "selftest/MediaModes.h"
#include "xisf_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

void setUpApp() {
    lvtest::ensureApp();
    QImageReader::setAllocationLimit(4096);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A colour engine image with values that 8 bits cannot hold exactly.
lve::Image preciseColourImage(int w, int h) {
    lve::Image img(w, h, 1);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < w * h; ++i) img.plane(c)[i] = float(0.1 + 0.0012345 * (i + 7 * c));
    return img;
}

QByteArray xisfBytes(const lve::Image& img, const lve::Wcs* wcs = nullptr) {
    std::vector<uint8_t> out;
    if (!lve::writeXisf(img, out, wcs)) return {};
    return QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
}

// A solved plate solution that decoding must either replace or keep.
lve::Wcs someSolution() {
    lve::Wcs wcs;
    lve::makeSyntheticWcs(83.8, -5.4, 2.5, 0.0, 16, 16, wcs);
    return wcs;
}

struct Decoded {
    bool ok = false;
    QImage display;
    lve::Image image;
    lve::Wcs wcs;
    QByteArray bytes = "untouched";
    QString error;
};

Decoded decode(const QString& path, const lve::Wcs& start = lve::Wcs()) {
    Decoded d;
    d.wcs = start;
    d.ok = decodeImageFile(path, d.display, d.image, d.wcs, &d.bytes, &d.error);
    return d;
}

TEST(DecodeImageFile, XisfKeepsFullPrecisionWhateverTheSuffixCase) {
    setUpApp();
    QTemporaryDir dir;
    const lve::Image img = preciseColourImage(5, 4);
    const QByteArray bytes = xisfBytes(img);
    ASSERT_FALSE(bytes.isEmpty());
    for (const char* name : {"photo.xisf", "photo.XISF", "photo.Xisf"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(name);
        ASSERT_TRUE(writeFile(path, bytes));
        // A caller's old solution must not survive a file that has none.
        const Decoded d = decode(path, someSolution());
        ASSERT_TRUE(d.ok) << d.error.toStdString();
        EXPECT_TRUE(d.error.isEmpty());
        ASSERT_EQ(d.image.width, 5);
        ASSERT_EQ(d.image.height, 4);
        ASSERT_EQ(d.image.channels, 3);
        EXPECT_EQ(d.image.data, img.data);
        EXPECT_FALSE(d.wcs.valid);
        EXPECT_EQ(d.bytes, bytes);
        EXPECT_EQ(d.display.format(), QImage::Format_RGBA8888);
        EXPECT_EQ(d.display.size(), QSize(5, 4));
        EXPECT_EQ(d.display.pixelColor(0, 0).alpha(), 255);
    }
}

// Large files are read in pieces on several threads: every byte arrives, in order, whatever the
// size, and the display image has every pixel of the picture.
TEST(DecodeImageFile, LargeXisfFilesArriveWhole) {
    setUpApp();
    QTemporaryDir dir;
    struct Case {
        const char* name;
        int w, h;
    };
    const Case cases[] = {
        {"below the piece size", 300, 200},
        {"two pieces and a short one", 1501, 1003},
        {"several pieces", 2048, 1536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lve::Image img(c.w, c.h, 1);
        for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = float((i * 2654435761u) % 1000u) / 999.0f;
        const QByteArray bytes = xisfBytes(img);
        ASSERT_FALSE(bytes.isEmpty());
        const QString path = dir.filePath(QStringLiteral("large.xisf"));
        ASSERT_TRUE(writeFile(path, bytes));
        const Decoded d = decode(path);
        ASSERT_TRUE(d.ok) << d.error.toStdString();
        EXPECT_TRUE(d.bytes == bytes);
        EXPECT_TRUE(d.image.data == img.data);
        ASSERT_EQ(d.display.size(), QSize(c.w, c.h));
        const size_t n = img.planeSize();
        int wrong = 0;
        for (int y = 0; y < c.h; y += 7)
            for (int x = 0; x < c.w; x += 3) {
                const size_t i = size_t(y) * size_t(c.w) + size_t(x);
                const QColor px = d.display.pixelColor(x, y);
                const int want[3] = {int(img.data[i] * 255.0f + 0.5f), int(img.data[n + i] * 255.0f + 0.5f),
                                     int(img.data[2 * n + i] * 255.0f + 0.5f)};
                if (px.red() != want[0] || px.green() != want[1] || px.blue() != want[2] || px.alpha() != 255)
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(DecodeImageFile, XisfBringsItsPlateSolution) {
    setUpApp();
    QTemporaryDir dir;
    const lve::Image img = preciseColourImage(16, 16);
    const lve::Wcs solved = someSolution();
    ASSERT_TRUE(solved.valid);
    const QString path = dir.filePath("solved.xisf");
    ASSERT_TRUE(writeFile(path, xisfBytes(img, &solved)));
    const Decoded d = decode(path);
    ASSERT_TRUE(d.ok) << d.error.toStdString();
    EXPECT_TRUE(d.wcs.valid);
    EXPECT_NEAR(d.wcs.arcsecPerPixel, 2.5, 1e-6);
}

TEST(DecodeImageFile, FailuresNameTheReaderAndItsReason) {
    setUpApp();
    QTemporaryDir dir;
    const QByteArray text = "This is plain text, not a picture.\n";
    struct Case {
        const char* name;
        const char* file;
        const char* prefix;
    };
    const Case kCases[] = {
        {"text named xisf", "notes.xisf", "Could not load XISF:\n"},
        {"text named png", "notes.png", "Could not load image:\n"},
        {"text named jpg", "notes.jpg", "Could not load image:\n"},
        {"missing xisf", "absent.xisf", "Could not load XISF:\n"},
        {"missing png", "absent.png", "Could not load image:\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.file);
        if (!QString(c.file).startsWith("absent")) {
            ASSERT_TRUE(writeFile(path, text));
        }
        const Decoded d = decode(path);
        EXPECT_FALSE(d.ok);
        EXPECT_TRUE(d.error.startsWith(c.prefix)) << d.error.toStdString();
        // The reason follows the prefix.
        EXPECT_GT(d.error.size(), QString(c.prefix).size());
        EXPECT_EQ(d.bytes, QByteArray("untouched"));
    }
}

TEST(DecodeImageFile, RasterFormatsEnterAsEightBitRgb) {
    setUpApp();
    QTemporaryDir dir;
    // Slow gradients, so that the lossy format stays close to the source.
    const int w = 16, h = 8;
    QImage src(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src.setPixel(x, y, qRgb(60 + 8 * x, 100 + 10 * y, 220 - 6 * x));
    struct Case {
        const char* name;
        const char* file;
        const char* format;
        bool lossless;
    };
    const Case kCases[] = {
        {"png", "a.png", "png", true},
        {"tiff", "a.tif", "tiff", true},
        {"jpeg", "a.jpg", "jpeg", false},
        {"png with two suffixes", "photo.xisf.png", "png", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.file);
        QImageWriter writer(path, c.format);
        writer.setQuality(100);
        ASSERT_TRUE(writer.write(src)) << writer.errorString().toStdString();
        const lve::Wcs before = someSolution();
        const Decoded d = decode(path, before);
        ASSERT_TRUE(d.ok) << d.error.toStdString();
        ASSERT_EQ(d.image.width, w);
        ASSERT_EQ(d.image.height, h);
        ASSERT_EQ(d.image.channels, 3);
        EXPECT_EQ(d.image.kind, 1);
        EXPECT_EQ(d.display.size(), QSize(w, h));
        EXPECT_TRUE(d.wcs.valid); // left as passed in
        EXPECT_EQ(d.bytes, QByteArray("untouched"));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb want = src.pixel(x, y);
                const int i = y * w + x;
                const float r = d.image.plane(0)[i], g = d.image.plane(1)[i], b = d.image.plane(2)[i];
                // Every sample is a whole number of 8-bit steps.
                for (float v : {r, g, b}) EXPECT_NEAR(v * 255.0f, std::round(v * 255.0f), 1e-3f);
                const float tol = c.lossless ? 0.5f / 255.0f : 12.0f / 255.0f;
                EXPECT_NEAR(r, qRed(want) / 255.0f, tol);
                EXPECT_NEAR(g, qGreen(want) / 255.0f, tol);
                EXPECT_NEAR(b, qBlue(want) / 255.0f, tol);
            }
    }
}

TEST(DecodeImageFile, ImagesOfMoreThanEightBitsKeepTheirPrecision) {
    setUpApp();
    QTemporaryDir dir;
    // Grey and colour 16-bit PNGs: samples k / 65535, three planes, the display image as the reader
    // gave it. An 8-bit file keeps its k / 255 steps.
    QImage grey(4, 1, QImage::Format_Grayscale16);
    const quint16 values[4] = {0, 0x1234, 0x8001, 0xffff};
    for (int x = 0; x < 4; ++x) reinterpret_cast<quint16*>(grey.scanLine(0))[x] = values[x];
    QImage colour(4, 1, QImage::Format_RGBX64);
    for (int x = 0; x < 4; ++x)
        colour.setPixelColor(x, 0, QColor::fromRgba64(values[x], values[3 - x], 0x0101, 0xffff));
    struct Case {
        const char* name;
        QImage picture;
        QImage::Format display;
        std::function<float(int plane, int x)> want;
    };
    const Case cases[] = {
        {"16-bit grey", grey, QImage::Format_Grayscale16,
         [&](int, int x) { return values[x] * (1.0f / 65535.0f); }},
        {"16-bit colour", colour, QImage::Format_RGBX64,
         [&](int plane, int x) {
             const quint16 v = plane == 0 ? values[x] : plane == 1 ? values[3 - x] : quint16(0x0101);
             return v * (1.0f / 65535.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("deep.png"));
        ASSERT_TRUE(c.picture.save(path, "png"));
        const Decoded d = decode(path);
        ASSERT_TRUE(d.ok) << d.error.toStdString();
        EXPECT_EQ(d.display.format(), c.display);
        ASSERT_EQ(d.image.channels, 3);
        for (int plane = 0; plane < 3; ++plane)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(d.image.plane(plane)[x], c.want(plane, x)) << plane << "," << x;
    }

    // A 4,096-level ramp keeps every level.
    QImage ramp(4096, 1, QImage::Format_Grayscale16);
    for (int x = 0; x < 4096; ++x) reinterpret_cast<quint16*>(ramp.scanLine(0))[x] = quint16(x * 16);
    const QString rampPath = dir.filePath(QStringLiteral("ramp.png"));
    ASSERT_TRUE(ramp.save(rampPath, "png"));
    const Decoded r = decode(rampPath);
    ASSERT_TRUE(r.ok);
    std::set<float> levels(r.image.plane(0), r.image.plane(0) + 4096);
    EXPECT_EQ(levels.size(), 4096u);

    // The display conversion keeps its 8-bit contract.
    const lve::Image eight = lve_qt::fromQImage(ramp);
    const std::set<float> eightLevels(eight.plane(0), eight.plane(0) + 4096);
    EXPECT_EQ(eightLevels.size(), 256u);
}

// The engine image the general conversions give a picture the toolkit reader returned: the way every
// picture entered the program before the direct paths (8 bits through lve_qt::fromQImage; deeper
// samples as k / 65535 of the 16-bit colour form, alpha dropped).
lve::Image generalEngineImage(const QImage& picture) {
    switch (picture.format()) {
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        break;
    default:
        return lve_qt::fromQImage(picture);
    }
    const QImage wide = picture.format() == QImage::Format_Grayscale16
                            ? QImage()
                            : picture.convertToFormat(QImage::Format_RGBA64);
    lve::Image out(picture.width(), picture.height(), 1);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const size_t i = size_t(y) * size_t(picture.width()) + size_t(x);
            for (int c = 0; c < 3; ++c) {
                const quint16 k = wide.isNull()
                                      ? reinterpret_cast<const quint16*>(picture.constScanLine(y))[x]
                                      : reinterpret_cast<const quint16*>(wide.constScanLine(y))[4 * x + c];
                out.plane(c)[i] = float(k) * (1.0f / 65535.0f);
            }
        }
    return out;
}

bool sameBits(const lve::Image& a, const lve::Image& b) {
    return a.width == b.width && a.height == b.height && a.channels == b.channels && a.kind == b.kind &&
           a.data.size() == b.data.size() &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

// Noise over the whole range of a format's samples, with an alpha that varies where the format has one.
QImage noisePicture(QImage::Format format, int w, int h, quint32 seed) {
    QImage img(w, h, format);
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> table;
        for (int i = 0; i < 200; ++i) table << qRgba(i, 255 - i, (i * 37) & 255, i % 3 ? 255 : i);
        img.setColorTable(table);
    }
    quint32 state = seed;
    for (int y = 0; y < h; ++y) {
        uchar* line = img.scanLine(y);
        for (qsizetype i = 0; i < img.bytesPerLine(); ++i) {
            state = state * 1664525u + 1013904223u;
            line[i] = uchar(state >> 24);
        }
        if (format == QImage::Format_Indexed8)
            for (int x = 0; x < w; ++x) line[x] = uchar(line[x] % 200);
    }
    // Opaque formats: the filler is all ones.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (format == QImage::Format_RGB32) img.scanLine(y)[4 * x + 3] = 0xff;
            if (format == QImage::Format_RGBX64)
                reinterpret_cast<quint16*>(img.scanLine(y))[4 * x + 3] = 0xffff;
        }
    return img;
}

TEST(DecodeImageFile, EveryPathGivesTheBitsOfTheGeneralConversion) {
    setUpApp();
    QTemporaryDir dir;
    // Odd sizes, every kind of sample a PNG or TIFF holds; the files are read back from disk, and what
    // the program opens must be, bit for bit, the reader's picture and the general conversion of it.
    struct Case {
        const char* name;
        QImage::Format format;
        const char* writer;
    };
    const Case kCases[] = {
        {"png rgb 8", QImage::Format_RGB32, "png"},
        {"png rgba 8", QImage::Format_ARGB32, "png"},
        {"png grey 8", QImage::Format_Grayscale8, "png"},
        {"png palette", QImage::Format_Indexed8, "png"},
        {"png grey 16", QImage::Format_Grayscale16, "png"},
        {"png rgb 16", QImage::Format_RGBX64, "png"},
        {"png rgba 16", QImage::Format_RGBA64, "png"},
        {"png mono", QImage::Format_Mono, "png"},
        {"tiff rgb 8", QImage::Format_RGB32, "tiff"},
        {"tiff rgba 8", QImage::Format_ARGB32, "tiff"},
        {"tiff grey 8", QImage::Format_Grayscale8, "tiff"},
        {"tiff palette", QImage::Format_Indexed8, "tiff"},
        {"tiff grey 16", QImage::Format_Grayscale16, "tiff"},
        {"tiff rgb 16", QImage::Format_RGBX64, "tiff"},
        {"tiff rgba 16", QImage::Format_RGBA64, "tiff"},
    };
    quint32 seed = 1;
    for (const Case& c : kCases) {
        for (const QSize size : {QSize(37, 23), QSize(1, 1), QSize(301, 7)}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            const QString path =
                dir.filePath(QStringLiteral("n%1.%2").arg(seed).arg(QLatin1String(c.writer)));
            QImageWriter writer(path, c.writer);
            ASSERT_TRUE(writer.write(noisePicture(c.format, size.width(), size.height(), seed++)))
                << writer.errorString().toStdString();
            QImageReader reader(path);
            reader.setAutoTransform(true);
            const QImage picture = reader.read();
            ASSERT_FALSE(picture.isNull());
            const Decoded d = decode(path);
            ASSERT_TRUE(d.ok) << d.error.toStdString();
            EXPECT_EQ(d.display.format(), picture.format());
            EXPECT_TRUE(d.display == picture);
            EXPECT_EQ(d.display.dotsPerMeterX(), picture.dotsPerMeterX());
            EXPECT_TRUE(sameBits(d.image, generalEngineImage(picture)));
        }
    }
}

struct PngRecipe {
    int w = 0, h = 0, depth = 8, colour = 2, interlace = 0;
    int idatPiece = 1000;  // bytes of compressed data per IDAT chunk
    int extraRows = 0;     // rows of image data beyond the picture (negative: fewer)
    QByteArray phys;       // pHYs data, none when empty
    QByteArray beforeIend; // chunks between the last IDAT and IEND
    QByteArray afterIend;  // bytes after IEND
    bool breakIdatChecksum = false;
    int badFilterRow = -1;            // a row whose filter type no PNG has
    int filterRun = 1;                // rows in a row that share a filter type
    QByteArray afterStream;           // bytes after the compressed stream, inside the data chunks
    bool breakStreamChecksum = false; // the compressed stream's own checksum, chunk checksums right
};

// A PNG file of noise rows, every row (or run of filterRun rows) with a filter type of its own (all
// five turn up), written by hand so that every filter, split and flaw can be had.
QByteArray pngFile(const PngRecipe& s, quint32 seed) {
    const int channels = s.colour == 0 ? 1 : s.colour == 2 ? 3 : s.colour == 4 ? 2 : 4;
    const int rowBytes = 1 + s.w * channels * s.depth / 8;
    QByteArray raw;
    quint32 state = seed;
    for (int y = 0; y < s.h + s.extraRows; ++y) {
        raw += char(y == s.badFilterRow ? 5 : (y / s.filterRun) % 5);
        for (int i = 1; i < rowBytes; ++i) {
            state = state * 1664525u + 1013904223u;
            raw += char(state >> 24);
        }
    }
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray z(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
              uLong(raw.size()), 6);
    z.resize(qsizetype(size));
    if (s.breakStreamChecksum) z[z.size() - 1] = char(z[z.size() - 1] ^ 1);
    z += s.afterStream;
    QByteArray ihdr;
    for (quint32 v : {quint32(s.w), quint32(s.h)})
        for (int sh = 24; sh >= 0; sh -= 8) ihdr += char((v >> sh) & 0xff);
    ihdr += char(s.depth);
    ihdr += char(s.colour);
    ihdr += char(0);
    ihdr += char(0);
    ihdr += char(s.interlace);
    QByteArray out = QByteArray::fromHex("89504e470d0a1a0a") + lvtest::pngChunk("IHDR", ihdr);
    if (!s.phys.isEmpty()) out += lvtest::pngChunk("pHYs", s.phys);
    for (qsizetype i = 0; i < z.size(); i += s.idatPiece) {
        QByteArray c = lvtest::pngChunk("IDAT", z.mid(i, s.idatPiece));
        if (s.breakIdatChecksum && i == 0) c[c.size() - 1] = char(c[c.size() - 1] ^ 1);
        out += c;
    }
    out += lvtest::pngChunk("IDAT", QByteArray()); // an empty one closes the run
    return out + s.beforeIend + lvtest::pngChunk("IEND", QByteArray()) + s.afterIend;
}

// A 16-bit colour file whose rows make many bands of the decoder's work (the bands start on rows
// of every filter type).
void manyBands(PngRecipe& s) {
    s.depth = 16;
    s.w = 2000;
    s.h = 260;
    s.idatPiece = 65536;
}

TEST(DecodeImageFile, PngFilesOpenAsTheToolkitReaderReadsThem) {
    setUpApp();
    QTemporaryDir dir;
    // Whatever the file - every filter, any split of the data, resolution or none, flaws of every
    // kind - the open image is what the toolkit reader makes of the file and its general
    // conversion, or the open fails as the reader fails.
    const QByteArray perMetre = QByteArray::fromHex("00000ec400000b1201");
    const QByteArray unknownUnit = QByteArray::fromHex("000000030000000200");
    struct Case {
        const char* name;
        std::function<void(PngRecipe&)> set;
    };
    const Case kCases[] = {
        {"rgb 8", [](PngRecipe& s) { s.w = 33; }},
        // Colour rows are written several pixels at a time but for the last few: rows of one such step,
        // and rows too narrow for any.
        {"rgb 8, ten wide", [](PngRecipe& s) { s.w = 10; }},
        {"rgb 8, nine wide", [](PngRecipe& s) { s.w = 9; }},
        {"rgb 16, five wide",
         [](PngRecipe& s) {
             s.depth = 16;
             s.w = 5;
         }},
        {"rgb 16, four wide",
         [](PngRecipe& s) {
             s.depth = 16;
             s.w = 4;
         }},
        {"damaged stream checksum", [](PngRecipe& s) { s.breakStreamChecksum = true; }},
        {"rgb 16, one byte per chunk",
         [](PngRecipe& s) {
             s.depth = 16;
             s.idatPiece = 1;
         }},
        {"rgba 8, resolution",
         [&](PngRecipe& s) {
             s.colour = 6;
             s.phys = perMetre;
         }},
        {"rgba 16, unknown unit",
         [&](PngRecipe& s) {
             s.depth = 16;
             s.colour = 6;
             s.phys = unknownUnit;
         }},
        {"grey 8", [](PngRecipe& s) { s.colour = 0; }},
        {"grey 16",
         [](PngRecipe& s) {
             s.depth = 16;
             s.colour = 0;
             s.h = 1;
         }},
        {"grey with alpha", [](PngRecipe& s) { s.colour = 4; }},
        // Rows enough for many bands of work.
        {"rgb 16, many bands", manyBands},
        // More image data than the decoder keeps in flight at once (16 MiB): its buffers are refilled.
        {"rgb 16, more rows than the decoder holds",
         [](PngRecipe& s) {
             s.depth = 16;
             s.w = 1501;
             s.h = 2400;
             s.idatPiece = 1 << 20;
         }},
        {"grey 8, many bands",
         [](PngRecipe& s) {
             s.colour = 0;
             s.w = 3000;
             s.h = 700;
             s.idatPiece = 65536;
         }},
        // Runs of rows with one filter are undone side by side: runs longer and shorter than that,
        // of every pixel size, narrower than a run and odd widths, a run across bands.
        {"rgb 8, runs of 6",
         [](PngRecipe& s) {
             s.filterRun = 6;
             s.w = 37;
             s.h = 70;
         }},
        {"rgba 8, runs of 5",
         [](PngRecipe& s) {
             s.filterRun = 5;
             s.colour = 6;
             s.w = 21;
             s.h = 40;
         }},
        {"rgba 8, runs of 3",
         [](PngRecipe& s) {
             s.filterRun = 3;
             s.colour = 6;
             s.w = 3;
             s.h = 31;
         }},
        {"grey 8, runs of 4",
         [](PngRecipe& s) {
             s.filterRun = 4;
             s.colour = 0;
             s.w = 1;
             s.h = 41;
         }},
        {"grey 16, runs of 5",
         [](PngRecipe& s) {
             s.filterRun = 5;
             s.colour = 0;
             s.depth = 16;
             s.w = 2;
             s.h = 50;
         }},
        {"rgb 16, runs of 7",
         [](PngRecipe& s) {
             s.filterRun = 7;
             s.depth = 16;
             s.w = 29;
             s.h = 71;
         }},
        {"rgba 16, runs of 2",
         [](PngRecipe& s) {
             s.filterRun = 2;
             s.depth = 16;
             s.colour = 6;
             s.w = 11;
             s.h = 23;
         }},
        {"rgb 16, many bands, runs of 9",
         [](PngRecipe& s) {
             manyBands(s);
             s.w = 1999;
             s.filterRun = 9;
         }},
        {"unknown filter in a run",
         [](PngRecipe& s) {
             s.filterRun = 4;
             s.h = 30;
             s.badFilterRow = 17;
         }},
        {"unknown filter in a late band",
         [](PngRecipe& s) {
             manyBands(s);
             s.badFilterRow = 200;
         }},
        // The stream's end is found wherever the data chunks split it.
        {"a byte after the stream", [](PngRecipe& s) { s.afterStream = "x"; }},
        {"a byte after the stream, one byte per chunk",
         [](PngRecipe& s) {
             s.afterStream = "x";
             s.idatPiece = 1;
         }},
        {"bytes after the stream, many bands",
         [](PngRecipe& s) {
             manyBands(s);
             s.afterStream = "trailing";
         }},
        {"damaged stream checksum, many bands",
         [](PngRecipe& s) {
             manyBands(s);
             s.breakStreamChecksum = true;
             s.idatPiece = 7;
         }},
        {"interlaced, rows laid out as if not", [](PngRecipe& s) { s.interlace = 1; }},
        {"a row too few", [](PngRecipe& s) { s.extraRows = -1; }},
        {"a row too many", [](PngRecipe& s) { s.extraRows = 1; }},
        {"damaged checksum", [](PngRecipe& s) { s.breakIdatChecksum = true; }},
        {"text after the data", [](PngRecipe& s) { s.beforeIend = lvtest::pngChunk("tEXt", "Comment"); }},
        {"bytes after the end", [](PngRecipe& s) { s.afterIend = "junk"; }},
    };
    quint32 seed = 100;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("p%1.png").arg(seed));
        PngRecipe recipe;
        recipe.w = 13;
        recipe.h = 9;
        c.set(recipe);
        ASSERT_TRUE(writeFile(path, pngFile(recipe, seed++)));
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QImage picture = reader.read();
        const Decoded d = decode(path);
        ASSERT_EQ(d.ok, !picture.isNull()) << d.error.toStdString();
        // The program's own decoder takes exactly the files of the common kind, whole and sound (the
        // others reach the reader).
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QImage direct;
        lve::Image directImage;
        const std::set<std::string> kCommon = {"rgb 8",
                                               "rgb 8, ten wide",
                                               "rgb 8, nine wide",
                                               "rgb 16, five wide",
                                               "rgb 16, four wide",
                                               "rgb 16, one byte per chunk",
                                               "rgba 8, resolution",
                                               "rgba 16, unknown unit",
                                               "grey 8",
                                               "grey 16",
                                               "rgb 16, many bands",
                                               "rgb 16, more rows than the decoder holds",
                                               "grey 8, many bands",
                                               "rgb 8, runs of 6",
                                               "rgba 8, runs of 5",
                                               "rgba 8, runs of 3",
                                               "grey 8, runs of 4",
                                               "grey 16, runs of 5",
                                               "rgb 16, runs of 7",
                                               "rgba 16, runs of 2",
                                               "rgb 16, many bands, runs of 9"};
        const bool common = kCommon.count(c.name) > 0;
        EXPECT_EQ(decodeCommonPng({reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())},
                                  direct, directImage),
                  common);
        if (!d.ok) {
            EXPECT_TRUE(d.error.startsWith(QStringLiteral("Could not load image:\n")));
            continue;
        }
        EXPECT_EQ(d.display.format(), picture.format());
        EXPECT_TRUE(d.display == picture);
        EXPECT_EQ(d.display.dotsPerMeterX(), picture.dotsPerMeterX());
        EXPECT_EQ(d.display.dotsPerMeterY(), picture.dotsPerMeterY());
        EXPECT_TRUE(sameBits(d.image, generalEngineImage(picture)));
    }
}

// The picture a PNG or TIFF file opens as lies in a large block like the engine image beside it, so
// that the next image's decode takes the pages the last one gave back rather than fresh ones the
// system has to clear (a 24-megapixel picture is 96 to 192 MB); it is still the toolkit reader's
// picture.
TEST(DecodeImageFile, APictureTakesTheMemoryOfTheLastOne) {
    setUpApp();
    QTemporaryDir dir;
    constexpr int kW = 1800, kH = 1400;
    struct Case {
        const char* name;
        int depth;
        bool tiff;
    };
    for (const Case& c :
         {Case{"png8", 8, false}, Case{"png16", 16, false}, Case{"tif8", 8, true}, Case{"tif16", 16, true}}) {
        SCOPED_TRACE(c.name);
        PngRecipe recipe;
        recipe.w = kW;
        recipe.h = kH;
        recipe.depth = c.depth;
        recipe.idatPiece = 1 << 20;
        const QString png = dir.filePath(QLatin1String(c.name) + QStringLiteral(".png"));
        ASSERT_TRUE(writeFile(png, pngFile(recipe, 5u)));
        QString path = png;
        if (c.tiff) {
            path = dir.filePath(QLatin1String(c.name) + QStringLiteral(".tif"));
            QImageWriter writer(path, "tiff");
            ASSERT_TRUE(writer.write(QImageReader(png).read())) << writer.errorString().toStdString();
        }
        const QImage picture = QImageReader(path).read();
        ASSERT_FALSE(picture.isNull());
        lve::detail::releaseKeptBlocks();
        const lve::detail::LargeBlockStats before = lve::detail::largeBlockStats();
        {
            const Decoded d = decode(path);
            ASSERT_TRUE(d.ok) << d.error.toStdString();
            EXPECT_TRUE(d.display == picture);
            const size_t held = size_t(d.display.sizeInBytes()) + d.image.data.size() * sizeof(float);
            EXPECT_GE(lve::detail::largeBlockStats().inUse - before.inUse, held);
        }
        const lve::detail::LargeBlockStats between = lve::detail::largeBlockStats();
        const Decoded again = decode(path);
        ASSERT_TRUE(again.ok);
        EXPECT_TRUE(again.display == picture);
        EXPECT_EQ(lve::detail::largeBlockStats().freshBytes, between.freshBytes);
    }
}

// A PNG file's bytes are read only while it is decoded: their memory is what the planes made next
// take (in a fresh process, no fresh memory for both), not heap pages given back to the system.
TEST(DecodeImageFile, APngFilesBytesAreMemoryTheNextPlanesTake) {
    setUpApp();
    QTemporaryDir dir;
    PngRecipe recipe; // noise rows: the file is as large as its pixels, 21.6 MB
    recipe.w = 3000;
    recipe.h = 2400;
    recipe.idatPiece = 1 << 20;
    const QByteArray file = pngFile(recipe, 11u);
    const QString path = dir.filePath(QStringLiteral("noise.png"));
    ASSERT_TRUE(writeFile(path, file));
    const QImage picture = QImageReader(path).read();
    ASSERT_FALSE(picture.isNull());
    lve::detail::releaseKeptBlocks();
    const Decoded d = decode(path);
    ASSERT_TRUE(d.ok) << d.error.toStdString();
    EXPECT_TRUE(d.display == picture);
    EXPECT_TRUE(d.image.data == engineImageOf(picture).data);
    const lve::detail::LargeBlockStats decoded = lve::detail::largeBlockStats();
    const std::vector<uint8_t> next(size_t(file.size()), 1);
    EXPECT_EQ(lve::detail::largeBlockStats().freshBytes, decoded.freshBytes);
}

TEST(DecodeImageFile, RealPhotographsGiveTheBitsOfTheGeneralConversion) {
    setUpApp();
    QImageReader::setAllocationLimit(256);
    // Colour and palette PNGs from stellarium-data.
    int seen = 0;
    for (const char* name : {"m42.png", "abell31.png", "barnard150.png", "GammaCygni-vasey.png"}) {
        const QString path = QStringLiteral("/usr/share/stellarium/nebulae/default/") + QLatin1String(name);
        if (!QFile::exists(path)) continue;
        SCOPED_TRACE(name);
        ++seen;
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QImage picture = reader.read();
        ASSERT_FALSE(picture.isNull());
        const Decoded d = decode(path);
        ASSERT_TRUE(d.ok) << d.error.toStdString();
        EXPECT_TRUE(d.display == picture);
        EXPECT_TRUE(sameBits(d.image, generalEngineImage(picture)));
    }
    if (seen == 0) GTEST_SKIP() << "stellarium-data is not installed";
}

// Inserts an EXIF block whose orientation tag says "rotate 90 clockwise"
// right after the JPEG start marker.
QByteArray withExifOrientation6(const QByteArray& jpeg) {
    QByteArray tiff;
    tiff += "MM";
    tiff += QByteArray::fromHex("002a00000008"); // big-endian TIFF, first IFD at 8
    tiff += QByteArray::fromHex("0001");         // one entry
    tiff += QByteArray::fromHex("0112"
                                "0003"
                                "00000001"
                                "00060000"); // Orientation, SHORT, 1, value 6
    tiff += QByteArray::fromHex("00000000"); // no next IFD
    QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment = QByteArray::fromHex("ffe1");
    const quint16 len = quint16(app1.size() + 2);
    segment += char(len >> 8);
    segment += char(len & 0xff);
    segment += app1;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

TEST(DecodeImageFile, JpegOrientationIsApplied) {
    setUpApp();
    QTemporaryDir dir;
    // 8 wide, 4 tall; left half red, right half blue.
    QImage src(8, 4, QImage::Format_RGB32);
    src.fill(Qt::red);
    for (int y = 0; y < 4; ++y)
        for (int x = 4; x < 8; ++x) src.setPixel(x, y, qRgb(0, 0, 255));
    QByteArray jpeg;
    {
        QBuffer buf(&jpeg);
        buf.open(QIODevice::WriteOnly);
        ASSERT_TRUE(src.save(&buf, "jpeg", 100));
    }
    const QString path = dir.filePath("rotated.jpg");
    ASSERT_TRUE(writeFile(path, withExifOrientation6(jpeg)));
    const Decoded d = decode(path);
    ASSERT_TRUE(d.ok) << d.error.toStdString();
    ASSERT_EQ(d.display.size(), QSize(4, 8));
    ASSERT_EQ(d.image.width, 4);
    ASSERT_EQ(d.image.height, 8);
    // Turned clockwise, the red half (the old left) ends on top.
    const int top = 1 * 4 + 2, bottom = 6 * 4 + 2;
    EXPECT_GT(d.image.plane(0)[top], 0.8f);
    EXPECT_LT(d.image.plane(2)[top], 0.2f);
    EXPECT_GT(d.image.plane(2)[bottom], 0.8f);
    EXPECT_LT(d.image.plane(0)[bottom], 0.2f);
}

// A PNG whose header announces width x height; the pixel data is a stub.
QByteArray pngHeaderOnly(quint32 width, quint32 height) {
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(width, ihdr.data());
    qToBigEndian<quint32>(height, ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 6; // RGBA
    return QByteArray::fromHex("89504e470d0a1a0a") + lvtest::pngChunk("IHDR", ihdr) +
           lvtest::pngChunk("IDAT", QByteArray::fromHex("789c030000000001")) + lvtest::pngChunk("IEND", {});
}

TEST(DecodeImageFile, ImagesAboveTheAllocationLimitFail) {
    setUpApp();
    QTemporaryDir dir;
    // 1200 x 1200 RGBA decodes to about 5.5 MB: over a 4 MB limit, well within 4096 MB.
    QImage img(1200, 1200, QImage::Format_ARGB32);
    img.fill(Qt::darkCyan);
    const QString path = dir.filePath("big.png");
    ASSERT_TRUE(img.save(path, "png"));
    QImageReader::setAllocationLimit(4);
    const Decoded limited = decode(path);
    QImageReader::setAllocationLimit(4096);
    EXPECT_FALSE(limited.ok);
    EXPECT_TRUE(limited.error.startsWith("Could not load image:\n")) << limited.error.toStdString();
    const Decoded d = decode(path);
    EXPECT_TRUE(d.ok) << d.error.toStdString();
}

// An XISF whose header declares width x height compressed 8-bit samples (within the reader's own
// limit); the block is a stub.
QByteArray xisfHeaderOnly(int width, int height) {
    lvtest::XisfImageSpec image;
    image.geometry = std::to_string(width) + ":" + std::to_string(height) + ":1";
    image.sampleFormat = "UInt8";
    image.compression = "zstd:" + std::to_string(uint64_t(width) * uint64_t(height));
    image.data = lvtest::Bytes(64, 0x5a);
    const lvtest::Bytes b = lvtest::buildXisf(image);
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

TEST(DecodeImageFile, ImagesTheMachineCannotHoldAreRefusedBeforeDecoding) {
    setUpApp();
    QTemporaryDir dir;
    struct Case {
        const char* name;
        const char* file;
        QByteArray bytes;
        quint64 physical;
        const char* error; // empty: the size is no reason to refuse
    } const kCases[] = {
        {"zstd XISF of 26000 x 26000", "bomb.xisf", xisfHeaderOnly(26000, 26000), 24ull << 30,
         "Could not load XISF:\nThis image is 26000 x 26000 pixels. Opening it needs about 67.6 GB of "
         "memory, "
         "more than the 12.9 GB this computer can spare."},
        {"PNG of 30000 x 30000", "bomb.png", pngHeaderOnly(30000, 30000), 24ull << 30,
         "Could not load image:\nThis image is 30000 x 30000 pixels. Opening it needs about 90.0 GB of "
         "memory, "
         "more than the 12.9 GB this computer can spare."},
        {"PNG of 10000 x 10000 on a small machine", "mid.png", pngHeaderOnly(10000, 10000), 8ull << 30,
         "Could not load image:\nThis image is 10000 x 10000 pixels. Opening it needs about 10.0 GB of "
         "memory, "
         "more than the 4.3 GB this computer can spare."},
        {"PNG of 100 x 100", "small.png", pngHeaderOnly(100, 100), 24ull << 30, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.file));
        ASSERT_TRUE(writeFile(path, c.bytes));
        setPhysicalMemoryForTests(c.physical);
        const Decoded d = decode(path);
        setPhysicalMemoryForTests(0);
        if (*c.error) {
            EXPECT_FALSE(d.ok);
            EXPECT_EQ(d.error.toStdString(), c.error);
            EXPECT_EQ(d.bytes, QByteArray("untouched"));
        } else {
            EXPECT_FALSE(d.error.contains(QStringLiteral("pixels. Opening it needs")))
                << d.error.toStdString();
        }
    }
}

TEST(ImageMemory, EstimateAndLimit) {
    EXPECT_EQ(heldBytesForImage(1000, 1000), 1000000 * kHeldBytesPerPixel);
    EXPECT_EQ(heldBytesForImage(0, 5), 0u);
    EXPECT_EQ(heldBytesForImage(INT64_MAX, INT64_MAX), UINT64_MAX) << "saturates";
    setPhysicalMemoryForTests(16ull << 30);
    EXPECT_EQ(imageMemoryLimit(), 8ull << 30);
    QString error;
    EXPECT_TRUE(imageFitsInMemory(6000, 4000, &error));
    EXPECT_FALSE(imageFitsInMemory(20000, 20000, &error));
    setPhysicalMemoryForTests(0);
    EXPECT_GT(imageMemoryLimit(), 0u);
}

TEST(ImageExts, XisfFirstThenReadableFormatsWithoutTheSkippedOnes) {
    setUpApp();
    const QStringList& exts = imageExts();
    ASSERT_FALSE(exts.isEmpty());
    EXPECT_EQ(exts.first(), QString("xisf"));
    QStringList unique = exts;
    EXPECT_EQ(unique.removeDuplicates(), 0);
    for (const char* skipped : {"pdf", "svg", "svgz", "ico", "cur", "icns"})
        EXPECT_FALSE(exts.contains(skipped));
    for (const char* wanted : {"png", "jpg", "jpeg", "tif", "tiff"})
        EXPECT_TRUE(exts.contains(wanted)) << wanted;
    for (const QString& e : exts) EXPECT_EQ(e, e.toLower());
    EXPECT_EQ(&imageExts(), &exts); // built once

    const QString all = imageExtPattern(true);
    const QString raster = imageExtPattern(false);
    EXPECT_TRUE(all.startsWith("*.xisf *."));
    EXPECT_FALSE(raster.contains("xisf"));
    EXPECT_EQ(all, "*.xisf " + raster);
    EXPECT_EQ(all.split(' ').size(), exts.size());
}

TEST(ImageLoadMode, ReportsHeaderAndDecodeResult) {
    setUpApp();
    QTemporaryDir dir;
    const QString good = dir.filePath("small.png");
    QImage img(7, 5, QImage::Format_ARGB32);
    img.fill(Qt::green);
    ASSERT_TRUE(img.save(good, "png"));
    const QString huge = dir.filePath("huge.png");
    ASSERT_TRUE(writeFile(huge, pngHeaderOnly(40000, 40000)));
    struct Case {
        const char* name;
        QString path;
        int status;
        const char* header;
        const char* read;
    };
    const Case kCases[] = {
        {"small png", good, 0, "header          : 7x5  format png\n",
         "read            : OK  7x5  4 bytes/px  0 MB decoded\n"},
        {"over the limit", huge, 1, "header          : 40000x40000  format png\n",
         "read            : FAILED - "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const int status = runImageLoadMode({c.path});
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status);
        EXPECT_NE(out.find("allocation limit: 4096 MB\n"), std::string::npos) << out;
        EXPECT_NE(out.find(c.header), std::string::npos) << out;
        EXPECT_NE(out.find(c.read), std::string::npos) << out;
    }
}

} // namespace

