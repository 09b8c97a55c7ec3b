#include "ImageDecode.h"

#include "QtBridge.h"
#include "lv_xisf.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <cstdint>
#include <span>
#include <string>

namespace {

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
        bytes = file.readAll();
        file.close();
        const std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                            size_t(bytes.size()));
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

} // namespace

bool decodeImageFile(const QString& path, QImage& display, lve::Image& image, lve::Wcs& wcs,
                     QByteArray* fileBytes, QString* error) {
    if (QFileInfo(path).suffix().compare(QLatin1String("xisf"), Qt::CaseInsensitive) == 0)
        return decodeXisf(path, display, image, wcs, fileBytes, error);

    // No forced format: the reader looks at content and suffix. Its allocation
    // limit is the one the program set at start-up.
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage decoded = reader.read();
    if (decoded.isNull()) {
        if (error) *error = QStringLiteral("Could not load image:\n%1").arg(reader.errorString());
        return false;
    }
    display = std::move(decoded);
    image = lve_qt::fromQImage(display);
    return true;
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
