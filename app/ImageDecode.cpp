#include "ImageDecode.h"

#include "PngDecode.h"
#include "QtBridge.h"
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"
#include "lv_xisf.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <cstdio>

#include <unistd.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

QString gigabytes(quint64 bytes) {
    // QString::number never uses the locale: a decimal point always.
    return QString::number(double(bytes) / 1e9, 'f', 1);
}

const char kNotEnoughMemory[] = "Not enough memory to open this image.";

// The whole of an open file. A photograph is hundreds of megabytes: read into fresh 4 KiB pages on
// one thread that costs tens of thousands of page faults and most of a second, so large files are
// read in pieces on several threads. A file that changes size meanwhile is read again the plain way.
QByteArray readWholeFile(QFile& file) {
    constexpr qint64 kPiece = qint64(8) << 20;
    const qint64 size = file.size();
    const int fd = file.handle();
    if (size < 2 * kPiece || fd < 0 || file.isSequential()) return file.readAll();
    QByteArray bytes(size, Qt::Uninitialized);
    const bool ok = lve::detail::readAtInParallel(fd, 0, bytes.data(), size_t(size), size_t(kPiece));
    char probe = 0;
    if (ok && pread(fd, &probe, 1, off_t(size)) == 0) return bytes; // nothing past the end
    bytes = QByteArray();
    if (!file.seek(0)) return QByteArray();
    return file.readAll();
}

// The whole of an open file whose bytes are read only while it is decoded (a PNG file), into a
// large block instead of the heap: when the decode ends the block is kept, and the planes made next
// (the stars' and the depth's) take its pages, where heap pages would be given back to the system
// when the old image is released and those planes would be fresh memory (at 24 megapixels a 16-bit
// file is 119 MB, cleared page by page by the system once more). False, with nothing read, for a
// file too small to be read on several threads (the heap serves it well) or one that changed size
// meanwhile.
bool readWholeFileIntoBlock(QFile& file, lve::detail::ScratchBlock& block, size_t& size) {
    constexpr qint64 kShare = qint64(8) << 20; // read by one thread
    const qint64 bytes = file.size();
    const int fd = file.handle();
    if (bytes < 2 * kShare || fd < 0 || file.isSequential()) return false;
    // Faulted in by the reading threads as they copy into it.
    lve::detail::ScratchBlock read(size_t(bytes), lve::detail::Prefault::Later);
    if (!lve::detail::readAtInParallel(fd, 0, read.data(), size_t(bytes), size_t(kShare))) return false;
    char probe = 0;
    if (pread(fd, &probe, 1, off_t(bytes)) != 0) return false; // more than its size said
    block = std::move(read);
    size = size_t(bytes);
    return true;
}

// "3.1 GB", "12.0 MB" or "4 KB", for telling sizes of very different scale apart.
QString sizeText(quint64 bytes) {
    if (bytes >= 1000000000u) return gigabytes(bytes) + QStringLiteral(" GB");
    if (bytes >= 1000000u) return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
    return QString::number((bytes + 999) / 1000) + QStringLiteral(" KB");
}

// Weighs the XISF file open in file before it is read whole: its header and the blocks it declares
// must account for its size, and the image with the file's bytes (which the document keeps) must fit
// in memory. False with the reason in *error; what the header declares in `declared`.
bool xisfFileIsSound(QFile& file, QString* error, lve::XisfDeclared& declared) {
    const qint64 size = file.size();
    QByteArray head = file.read(16);
    const auto view = [](const QByteArray& b) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()));
    };
    const quint64 headBytes = lve::xisfHeadBytes(view(head));
    if (headBytes > quint64(head.size()) && size > head.size())
        head += file.read(qint64(std::min<quint64>(headBytes, quint64(size))) - head.size());
    std::string reason;
    if (!lve::readXisfDeclared(view(head), declared, &reason)) {
        *error = QString::fromUtf8(reason.c_str());
        return false;
    }
    // A hole of gigabytes after a tiny image costs nothing on disk but all of it in memory.
    if (lve::xisfFarLargerThanDeclared(quint64(size), declared.fileBytes)) {
        *error = QStringLiteral("The file is %1, far larger than the %2 its header and data blocks declare: "
                                "it is damaged, or more than an XISF image.")
                     .arg(sizeText(quint64(size)), sizeText(declared.fileBytes));
        return false;
    }
    return imageFitsInMemory(declared.width, declared.height, quint64(size), error);
}

bool decodeXisf(const QString& path, QImage& display, lve::Image& image, lve::Wcs& wcs, QByteArray* fileBytes,
                QString* error) {
    // A file without a solution must not keep the caller's old one.
    lve::Wcs solution;
    lve::Image decoded;
    std::string reason;
    bool ok = false;
    QByteArray bytes;
    QFile file(path);
    const bool haveBytes = file.open(QIODevice::ReadOnly);
    if (haveBytes) {
        // A few kilobytes can declare a picture of billions of pixels, and a file can be far larger
        // than what it declares: weigh it before reading it.
        QString refused;
        lve::XisfDeclared weighed;
        if (!xisfFileIsSound(file, &refused, weighed)) {
            if (error) *error = QStringLiteral("Could not load XISF:\n%1").arg(refused);
            return false;
        }
        // The planes of an image stored uncompressed are made (their zero fill is a serial write of
        // 288 MB at 24 megapixels) on a thread of their own while the file is read; every sample is
        // written when the file's are converted into them.
        std::future<lve::Image> planesAhead;
        if (!weighed.compressed && weighed.width > 0 && weighed.height > 0 &&
            weighed.width <= std::numeric_limits<int>::max() &&
            weighed.height <= std::numeric_limits<int>::max()) {
            try {
                planesAhead = std::async(std::launch::async, [w = int(weighed.width), h = int(weighed.height),
                                                              kind = weighed.channels >= 3 ? 1 : 0] {
                    return lve::Image(w, h, kind);
                });
            } catch (const std::system_error&) {
                // No thread: the reader makes the planes after the read.
            }
        }
        // Read once and decode from memory; the same bytes become the file-bytes output.
        if (file.seek(0)) bytes = readWholeFile(file);
        file.close();
        const std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                            size_t(bytes.size()));
        // The file may have changed since it was weighed.
        lve::XisfDeclared declared;
        if (lve::readXisfDeclared(view, declared) &&
            lve::xisfFarLargerThanDeclared(quint64(bytes.size()), declared.fileBytes)) {
            if (error) *error = QStringLiteral("Could not load XISF:\nThe file changed while it was read.");
            return false;
        }
        lve::Image room;
        if (planesAhead.valid()) {
            try {
                room = planesAhead.get();
            } catch (const std::bad_alloc&) {
                // The reader makes them, or names the shortage, as without planes made ahead.
            } catch (const std::length_error&) {
            }
        }
        ok = lve::loadXisfFromMemory(view, decoded, solution, &reason, std::move(room));
    } else {
        // Let the reader name why the file cannot be read.
        ok = lve::loadXisf(path.toUtf8().toStdString(), decoded, solution, &reason);
    }
    if (!ok) {
        if (error) *error = QStringLiteral("Could not load XISF:\n%1").arg(QString::fromUtf8(reason.c_str()));
        return false;
    }
    image = std::move(decoded);
    wcs = std::move(solution);
    display = lve_qt::toQImage(image);
    if (haveBytes && fileBytes) *fileBytes = std::move(bytes);
    return true;
}

// The three planes of a picture's engine image: `made` when it was made for a picture of this size
// (beside the read, see planesAhead), else new ones. Every sample is written by the conversion.
lve::Image planesOf(const QImage& picture, lve::Image&& made) {
    if (made.width == picture.width() && made.height == picture.height() && made.channels == 3 &&
        made.data.size() == made.planeSize() * 3)
        return std::move(made);
    return lve::Image(picture.width(), picture.height(), 1);
}

bool isFloatFormat(QImage::Format format) {
    switch (format) {
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return true;
    default:
        return false;
    }
}

// True for a format whose samples have more than 8 bits.
bool deeperThan8Bits(QImage::Format format) {
    switch (format) {
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
        return true;
    default:
        return isFloatFormat(format);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LV_DECODE_ROW_AVX2 1
// Rows of pictures the toolkit reader gives, eight pixels at a time: the same conversion to single
// precision and the same multiply per sample as the loops below, so the same bits (the compiler leaves
// those loops scalar: about a tenth of a second of processor time each at 24 megapixels). Each returns
// how many pixels it wrote.

// RGBA64's layout (four 16-bit samples a pixel, alpha dropped) as k / 65535.
[[gnu::target("avx2")]] int rgba64RowAvx2(const quint16* line, float* r, float* g, float* b, int w) {
    // One channel of the two pixels in each half of four pixels' samples, as 32-bit lanes 0 and 1 of the
    // half (`first`) or 2 and 3 (`second`, for the next four pixels); the halves' 64-bit parts are then
    // put in pixel order.
#define LV_TWO_SAMPLES(c) char(2 * c), char(2 * c + 1), -1, -1, char(2 * c + 8), char(2 * c + 9), -1, -1
#define LV_NONE -1, -1, -1, -1, -1, -1, -1, -1
    const __m256i first[3] = {_mm256_setr_epi8(LV_TWO_SAMPLES(0), LV_NONE, LV_TWO_SAMPLES(0), LV_NONE),
                              _mm256_setr_epi8(LV_TWO_SAMPLES(1), LV_NONE, LV_TWO_SAMPLES(1), LV_NONE),
                              _mm256_setr_epi8(LV_TWO_SAMPLES(2), LV_NONE, LV_TWO_SAMPLES(2), LV_NONE)};
    const __m256i second[3] = {_mm256_setr_epi8(LV_NONE, LV_TWO_SAMPLES(0), LV_NONE, LV_TWO_SAMPLES(0)),
                               _mm256_setr_epi8(LV_NONE, LV_TWO_SAMPLES(1), LV_NONE, LV_TWO_SAMPLES(1)),
                               _mm256_setr_epi8(LV_NONE, LV_TWO_SAMPLES(2), LV_NONE, LV_TWO_SAMPLES(2))};
#undef LV_TWO_SAMPLES
#undef LV_NONE
    const __m256 scale = _mm256_set1_ps(1.0f / 65535.0f);
    float* const planes[3] = {r, g, b};
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + size_t(x) * 4));
        const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + size_t(x) * 4 + 16));
        for (int c = 0; c < 3; ++c) {
            const __m256i k = _mm256_permute4x64_epi64(
                _mm256_or_si256(_mm256_shuffle_epi8(p0, first[c]), _mm256_shuffle_epi8(p1, second[c])), 0xD8);
            _mm256_storeu_ps(planes[c] + x, _mm256_mul_ps(_mm256_cvtepi32_ps(k), scale));
        }
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return x;
}

// 32-bit colour (0xAARRGGBB, alpha dropped) as k / 255.
[[gnu::target("avx2")]] int rgb32RowAvx2(const QRgb* line, float* r, float* g, float* b, int w) {
    const __m256i low = _mm256_set1_epi32(0xff);
    const __m256 scale = _mm256_set1_ps(1.0f / 255.0f);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x));
        _mm256_storeu_ps(
            r + x, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 16), low)), scale));
        _mm256_storeu_ps(
            g + x, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8), low)), scale));
        _mm256_storeu_ps(b + x, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(v, low)), scale));
    }
    _mm256_zeroupper(); // see lv_engine_parallel.h
    return x;
}
#endif

// The engine image of a picture with more than 8 bits per sample, at its precision: three planes
// (grey gives three equal planes, alpha is dropped as the 8-bit conversion drops it), 16-bit samples
// as k / 65535, floating-point samples as they are (a sample that is not finite as 0). Empty when
// the conversion cannot allocate. `made`: the planes to write when they are of the picture's size
// (see planesOf).
lve::Image preciseImage(const QImage& picture, lve::Image&& made) {
    const int w = picture.width();
    const int h = picture.height();
    if (picture.format() == QImage::Format_Grayscale16) {
        lve::Image out = planesOf(picture, std::move(made));
        const float scale = 1.0f / 65535.0f;
        const size_t n = out.planeSize();
        lve::detail::forRowBands(h, n, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const quint16* line = reinterpret_cast<const quint16*>(picture.constScanLine(y));
                float* r = out.plane(0) + size_t(y) * size_t(w);
                for (int x = 0; x < w; ++x) r[x] = float(line[x]) * scale;
            }
        });
        std::copy_n(out.plane(0), n, out.plane(1));
        std::copy_n(out.plane(0), n, out.plane(2));
        return out;
    }
    if (isFloatFormat(picture.format())) {
        const QImage f = picture.convertToFormat(QImage::Format_RGBA32FPx4);
        if (f.isNull()) return lve::Image();
        lve::Image out = planesOf(picture, std::move(made));
        lve::detail::forRowBands(h, out.planeSize() * 3, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const float* line = reinterpret_cast<const float*>(f.constScanLine(y));
                const size_t row = size_t(y) * size_t(w);
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const float v = line[size_t(x) * 4 + size_t(c)];
                        out.plane(c)[row + size_t(x)] = std::isfinite(v) ? v : 0.0f;
                    }
            }
        });
        return out;
    }
    // RGBX64 has RGBA64's layout with an opaque alpha, which is dropped: read as it is, not copied.
    const QImage wide =
        picture.format() == QImage::Format_RGBX64 ? picture : picture.convertToFormat(QImage::Format_RGBA64);
    if (wide.isNull()) return lve::Image();
    lve::Image out = planesOf(picture, std::move(made));
    const float scale = 1.0f / 65535.0f;
#if LV_DECODE_ROW_AVX2
    const bool wideSteps = lve::detail::haveAvx2();
#endif
    lve::detail::forRowBands(h, out.planeSize() * 3, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const quint16* line = reinterpret_cast<const quint16*>(wide.constScanLine(y));
            const size_t row = size_t(y) * size_t(w);
            int x = 0;
#if LV_DECODE_ROW_AVX2
            if (wideSteps)
                x = rgba64RowAvx2(line, out.plane(0) + row, out.plane(1) + row, out.plane(2) + row, w);
#endif
            for (; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    out.plane(c)[row + size_t(x)] = float(line[size_t(x) * 4 + size_t(c)]) * scale;
        }
    });
    return out;
}

// True for the 8-bit formats the toolkit reader gives most photographs in, whose samples are read
// here straight into the planes: opaque and straight-alpha 32-bit colour and 8-bit grey. The general
// conversion (lve_qt::fromQImage) first copies the whole picture into packed 24-bit colour, a second
// picture-sized pass over fresh memory; the values are the same (the alpha byte is dropped).
bool readsDirectly(QImage::Format format) {
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_Grayscale8;
}

// The engine image of a picture in a format readsDirectly accepts: k / 255 per sample, as
// lve_qt::fromQImage gives it (into `made` when it is of the picture's size).
lve::Image directImage(const QImage& picture, lve::Image&& made) {
    const int w = picture.width();
    lve::Image out = planesOf(picture, std::move(made));
    const float scale = 1.0f / 255.0f;
    float* r = out.plane(0);
    float* g = out.plane(1);
    float* b = out.plane(2);
    const bool grey = picture.format() == QImage::Format_Grayscale8;
#if LV_DECODE_ROW_AVX2
    const bool wideSteps = lve::detail::haveAvx2();
#endif
    lve::detail::forRowBands(out.height, out.planeSize() * 3, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const size_t row = size_t(y) * size_t(w);
            if (grey) {
                const uchar* line = picture.constScanLine(y);
                for (int x = 0; x < w; ++x) {
                    const float v = float(line[x]) * scale;
                    r[row + size_t(x)] = v;
                    g[row + size_t(x)] = v;
                    b[row + size_t(x)] = v;
                }
                continue;
            }
            const QRgb* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            int x = 0;
#if LV_DECODE_ROW_AVX2
            if (wideSteps) x = rgb32RowAvx2(line, r + row, g + row, b + row, w);
#endif
            for (; x < w; ++x) {
                const QRgb px = line[x];
                r[row + size_t(x)] = float(qRed(px)) * scale;
                g[row + size_t(x)] = float(qGreen(px)) * scale;
                b[row + size_t(x)] = float(qBlue(px)) * scale;
            }
        }
    });
    return out;
}

// engineImageOf, writing into `made` where it is of the picture's size (see planesOf).
lve::Image engineImageInto(const QImage& picture, lve::Image&& made) {
    if (picture.isNull()) return lve::Image();
    if (readsDirectly(picture.format())) return directImage(picture, std::move(made));
    if (!deeperThan8Bits(picture.format())) return lve_qt::fromQImage(picture);
    return preciseImage(picture, std::move(made));
}

// The picture the toolkit reader reads a TIFF file into: one of the size and format the file declares
// whose pixels are a large block (lve_qt::blockImage), which the reader fills as it would a picture of
// its own making. A 24-megapixel picture is 96 to 192 MB, which the reader would take from the heap
// in 4 KiB pages faulted in one by one on this thread, where a large block is an earlier image's
// picture or plane, or fresh huge pages faulted in on several threads. A null picture (the reader
// makes its own) for any other file, one of a size or format the reader does not tell, and one
// above the reader's allocation limit, which the reader refuses as it would otherwise. Only TIFF:
// the reader of an animated format draws a frame over the picture it is given.
QImage pictureToReadInto(QImageReader& reader, QSize declared) {
    const QImage::Format format = reader.imageFormat();
    if (reader.format() != "tiff" || !declared.isValid() || declared.isEmpty() ||
        format == QImage::Format_Invalid)
        return QImage();
    const qint64 bits = qint64(QImage::toPixelFormat(format).bitsPerPixel());
    const qint64 bytes = (qint64(declared.width()) * bits + 31) / 32 * 4 * qint64(declared.height());
    // The reader's own test of its limit, on the same size.
    const qint64 limitMb = QImageReader::allocationLimit();
    const qint64 mb = bytes >> 20;
    if (limitMb > 0 && (mb > limitMb || (mb == limitMb && bytes % (qint64(1) << 20) != 0))) return QImage();
    return lve_qt::blockImage(declared.width(), declared.height(), format);
}

// The one weighed path of the toolkit reader, for opened images and depth maps alike: the size the
// file declares is weighed before its pixels are decoded, and the picture enters the engine at its
// own precision. orientation: apply the file's orientation tag.
bool decodeWithReader(const QString& path, bool orientation, QImage& display, lve::Image& image,
                      QString* error, bool* tooLargeOut) {
    // No forced format: the reader looks at content and suffix. Its allocation
    // limit is the one the program set at start-up.
    QImageReader reader(path);
    reader.setAutoTransform(orientation);
    // The reader knows the size from the header; a picture the program could not hold once open is
    // refused before its pixels are decoded.
    const QSize declared = reader.size();
    QString tooLarge;
    if (declared.isValid() && !imageFitsInMemory(declared.width(), declared.height(), &tooLarge)) {
        if (error) *error = QStringLiteral("Could not load image:\n%1").arg(tooLarge);
        if (tooLargeOut) *tooLargeOut = true;
        return false;
    }
    // The common kind of PNG is decoded here in one pass into both forms; every other file, and a PNG
    // this decoder leaves aside, goes through the reader.
    if (reader.format() == "png") {
        QFile file(path);
        lve::detail::ScratchBlock block;
        size_t blockBytes = 0;
        QByteArray bytes;
        std::span<const uint8_t> view;
        if (file.open(QIODevice::ReadOnly)) {
            if (readWholeFileIntoBlock(file, block, blockBytes)) {
                view = std::span<const uint8_t>(static_cast<const uint8_t*>(block.data()), blockBytes);
            } else {
                bytes = readWholeFile(file);
                view = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                size_t(bytes.size()));
            }
        }
        QImage picture;
        lve::Image engine;
        if (decodeCommonPng(view, picture, engine)) {
            display = std::move(picture);
            image = std::move(engine);
            return true;
        }
    }
    QImage decoded = pictureToReadInto(reader, declared);
    // The engine image's planes are made (their zero fill is a serial write of 288 MB at 24 megapixels)
    // on a thread of their own while the reader reads, when the picture says what they will be.
    std::future<lve::Image> planesAhead;
    if (!decoded.isNull() && (readsDirectly(decoded.format()) || deeperThan8Bits(decoded.format()))) {
        try {
            planesAhead = std::async(std::launch::async, [w = decoded.width(), h = decoded.height()] {
                return lve::Image(w, h, 1);
            });
        } catch (const std::system_error&) {
            // No thread: the planes are made after the read, as for any other file.
        }
    }
    if (!reader.read(&decoded)) decoded = QImage();
    if (decoded.isNull()) {
        if (error) *error = QStringLiteral("Could not load image:\n%1").arg(reader.errorString());
        return false;
    }
    // A size the header did not tell (or told wrong) is weighed now, before the engine copy.
    if (!imageFitsInMemory(decoded.width(), decoded.height(), &tooLarge)) {
        if (error) *error = QStringLiteral("Could not load image:\n%1").arg(tooLarge);
        if (tooLargeOut) *tooLargeOut = true;
        return false;
    }
    lve::Image made;
    if (planesAhead.valid()) made = planesAhead.get(); // out of memory here is out of memory below too
    lve::Image engine = engineImageInto(decoded, std::move(made));
    if (!engine.usable()) {
        if (error) *error = QStringLiteral("Could not load image:\n") + QLatin1String(kNotEnoughMemory);
        if (tooLargeOut) *tooLargeOut = true;
        return false;
    }
    display = std::move(decoded);
    image = std::move(engine);
    return true;
}

// Runs a decode, turning an allocation failure into the out-of-memory message.
template <class Decode>
bool catchingOutOfMemory(bool xisf, QString* error, Decode&& decode, bool* tooLarge = nullptr) {
    try {
        return decode();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    if (tooLarge) *tooLarge = true;
    if (error)
        *error =
            (xisf ? QStringLiteral("Could not load XISF:\n") : QStringLiteral("Could not load image:\n")) +
            QLatin1String(kNotEnoughMemory);
    return false;
}

} // namespace

quint64 heldBytesForImage(qint64 width, qint64 height) {
    if (width <= 0 || height <= 0) return 0;
    quint64 pixels = 0;
    quint64 bytes = 0;
    if (__builtin_mul_overflow(quint64(width), quint64(height), &pixels) ||
        __builtin_mul_overflow(pixels, kHeldBytesPerPixel, &bytes))
        return std::numeric_limits<quint64>::max();
    return bytes;
}

bool imageFitsInMemory(qint64 width, qint64 height, QString* error) {
    return imageFitsInMemory(width, height, 0, error);
}

bool imageFitsInMemory(qint64 width, qint64 height, quint64 keptBytes, QString* error) {
    const quint64 image = heldBytesForImage(width, height);
    const quint64 needed = image > std::numeric_limits<quint64>::max() - keptBytes
                               ? std::numeric_limits<quint64>::max()
                               : image + keptBytes;
    const quint64 limit = imageMemoryLimit();
    if (needed <= limit) return true;
    if (error)
        *error = QStringLiteral("This image is %1 x %2 pixels. Opening it needs about %3 GB of memory, more "
                                "than the %4 GB this computer can spare.")
                     .arg(width)
                     .arg(height)
                     .arg(gigabytes(needed), gigabytes(limit));
    return false;
}

lve::Image engineImageOf(const QImage& picture) {
    return engineImageInto(picture, lve::Image());
}

bool decodeImageFile(const QString& path, QImage& display, lve::Image& image, lve::Wcs& wcs,
                     QByteArray* fileBytes, QString* error) {
    const bool xisf = QFileInfo(path).suffix().compare(QLatin1String("xisf"), Qt::CaseInsensitive) == 0;
    return catchingOutOfMemory(xisf, error, [&] {
        if (xisf) return decodeXisf(path, display, image, wcs, fileBytes, error);
        return decodeWithReader(path, true, display, image, error, nullptr);
    });
}

bool decodeDepthMapFile(const QString& path, lve::Image& map, QString* error, bool* tooLarge) {
    QImage picture;
    if (tooLarge) *tooLarge = false;
    return catchingOutOfMemory(
        false, error, [&] { return decodeWithReader(path, false, picture, map, error, tooLarge); }, tooLarge);
}

const QStringList& imageExts() {
    static const QStringList list = [] {
        static const QStringList kSkipped{"pdf", "svg", "svgz", "ico", "cur", "icns"};
        QStringList exts{QStringLiteral("xisf")};
        for (const QByteArray& format : QImageReader::supportedImageFormats()) {
            const QString ext = QString::fromLatin1(format).toLower();
            if (kSkipped.contains(ext) || exts.contains(ext)) continue;
            exts << ext;
        }
        return exts;
    }();
    return list;
}

QString imageExtPattern(bool includeXisf) {
    QStringList patterns;
    for (const QString& ext : imageExts()) {
        if (!includeXisf && ext == QLatin1String("xisf")) continue;
        patterns << QStringLiteral("*.") + ext;
    }
    return patterns.join(QLatin1Char(' '));
}
