#include "ImageDecode.h"

#include "QtBridge.h"
#include "lv_engine_buffers.h"
#include "lv_engine_parallel.h"
#include "lv_xisf.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <unistd.h>

#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <string>

namespace {

quint64 g_physicalForTests = 0;

quint64 physicalMemory() {
    if (g_physicalForTests) return g_physicalForTests;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return quint64(pages) * quint64(pageSize);
}

QString gigabytes(quint64 bytes) {
    // QString::number never uses the locale: a decimal point always.
    return QString::number(double(bytes) / 1e9, 'f', 1);
}

const char kNotEnoughMemory[] = "Not enough memory to open this image.";

// The whole of an open file. A photograph is hundreds of megabytes: read into fresh 4 KiB pages on
// one thread that costs tens of thousands of page faults and most of a second, so the buffer is
// offered as huge pages before it is first touched and large files are read in pieces on several
// threads. A file that changes size meanwhile is read again the plain way.
QByteArray readWholeFile(QFile& file) {
    constexpr qint64 kPiece = qint64(8) << 20;
    const qint64 size = file.size();
    const int fd = file.handle();
    if (size < 2 * kPiece || fd < 0 || file.isSequential()) return file.readAll();
    QByteArray bytes(size, Qt::Uninitialized);
    lve::detail::adviseHugePages(bytes.constData(), size_t(size));
    const bool ok = lve::detail::readAtInParallel(fd, 0, bytes.data(), size_t(size), size_t(kPiece));
    char probe = 0;
    if (ok && pread(fd, &probe, 1, off_t(size)) == 0) return bytes; // nothing past the end
    bytes = QByteArray();
    if (!file.seek(0)) return QByteArray();
    return file.readAll();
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
        // Read once and decode from memory; the same bytes become the file-bytes output.
        bytes = readWholeFile(file);
        file.close();
        const std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                            size_t(bytes.size()));
        // A few kilobytes can declare a picture of billions of pixels: weigh it first.
        int64_t w = 0, h = 0, channels = 0;
        QString tooLarge;
        if (lve::readXisfGeometry(view, w, h, channels) && !imageFitsInMemory(w, h, &tooLarge)) {
            if (error) *error = QStringLiteral("Could not load XISF:\n%1").arg(tooLarge);
            return false;
        }
        ok = lve::loadXisfFromMemory(view, decoded, solution, &reason);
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

bool decodeWithReader(const QString& path, QImage& display, lve::Image& image, QString* error) {
    // No forced format: the reader looks at content and suffix. Its allocation
    // limit is the one the program set at start-up.
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The reader knows the size from the header; a picture the program could not hold once open is
    // refused before its pixels are decoded.
    const QSize declared = reader.size();
    QString tooLarge;
    if (declared.isValid() && !imageFitsInMemory(declared.width(), declared.height(), &tooLarge)) {
        if (error) *error = QStringLiteral("Could not load image:\n%1").arg(tooLarge);
        return false;
    }
    QImage decoded = reader.read();
    if (decoded.isNull()) {
        if (error) *error = QStringLiteral("Could not load image:\n%1").arg(reader.errorString());
        return false;
    }
    display = std::move(decoded);
    image = lve_qt::fromQImage(display);
    return true;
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

quint64 imageMemoryLimit() {
    const quint64 physical = physicalMemory();
    return physical ? physical / 2 : quint64(4) << 30;
}

void setPhysicalMemoryForTests(quint64 bytes) {
    g_physicalForTests = bytes;
}

bool imageFitsInMemory(qint64 width, qint64 height, QString* error) {
    const quint64 needed = heldBytesForImage(width, height);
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

bool decodeImageFile(const QString& path, QImage& display, lve::Image& image, lve::Wcs& wcs,
                     QByteArray* fileBytes, QString* error) {
    const bool xisf = QFileInfo(path).suffix().compare(QLatin1String("xisf"), Qt::CaseInsensitive) == 0;
    try {
        if (xisf) return decodeXisf(path, display, image, wcs, fileBytes, error);
        return decodeWithReader(path, display, image, error);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    if (error)
        *error =
            (xisf ? QStringLiteral("Could not load XISF:\n") : QStringLiteral("Could not load image:\n")) +
            QLatin1String(kNotEnoughMemory);
    return false;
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
