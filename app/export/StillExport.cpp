/*
 * Names an output view, proposes a file name and format for it, and writes the result as XISF or
 * as an ordinary image. Both writers do their checks first, then write through a QSaveFile that
 * replaces the target only on commit.
 */
#include "export/StillExport.h"

#include "LeftoverFiles.h"
#include "lv_xisf.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include <vector>

namespace stillexport {

QString viewName(int view, bool starOverlay, bool* isFloat) {
    QString name;
    // Views count as float unless a branch clears this. The star overlay, anaglyph and stereo pair
    // do; an unknown view number falls through to the float source image.
    bool floatView = true;
    if (starOverlay) {
        name = QStringLiteral("star overlay");
        floatView = false;
    } else {
        switch (view) {
        case 1:
            name = QStringLiteral("depth map");
            break;
        case 2:
            name = QStringLiteral("anaglyph");
            floatView = false;
            break;
        case 3:
            name = QStringLiteral("stereo pair");
            floatView = false;
            break;
        case 4:
            name = QStringLiteral("starless");
            break;
        case 5:
            name = QStringLiteral("stars only");
            break;
        case 6:
            name = QStringLiteral("starless + synthetic stars");
            break;
        default:
            name = QStringLiteral("source image");
            break;
        }
    }
    if (isFloat) *isFloat = floatView;
    return name;
}

QString filterFor(bool asFloat) {
    return asFloat ? QStringLiteral("XISF 32-bit (*.xisf);;TIFF (*.tif);;PNG (*.png);;JPEG (*.jpg)")
                   : QStringLiteral("PNG (*.png);;TIFF (*.tif);;JPEG (*.jpg)");
}

QString suffixFor(bool asFloat) {
    return asFloat ? QStringLiteral(".xisf") : QStringLiteral(".png");
}

QString defaultFileName(const QString& base, const QString& viewName, const QString& suffix) {
    QString name = viewName;
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    return base + QLatin1Char('_') + name + suffix;
}

bool isXisfPath(const QString& path) {
    return path.endsWith(QStringLiteral(".xisf"), Qt::CaseInsensitive);
}

bool writeXisfFile(const QString& path, const lve::Image& floatImage, const lve::Wcs* solution) {
    std::vector<uint8_t> bytes;
    // Encoding goes to memory first, so a failure here returns before any file is opened. A
    // solution that is not valid is passed on as null.
    if (!lve::writeXisf(floatImage, bytes, solution && solution->valid ? solution : nullptr)) return false;
    // Declared before the save file and so destroyed after it. The handle exists only once the
    // file is open, hence the later hold().
    leftovers::TargetGuard guard(path, {leftovers::Pattern::SaveCopy});
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    guard.hold(file.handle());
    const qint64 written = file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    // A short write, for instance on a full disk, counts as a failure.
    if (written != qint64(bytes.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool writeImageFile(const QString& path, const QImage& image) {
    if (image.isNull()) return false;
    // Lower-cased because Qt lists its formats that way: "M31.PNG" gives "png". A path without a
    // suffix is refused.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format)) return false;
    leftovers::TargetGuard guard(path, {leftovers::Pattern::SaveCopy});
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    guard.hold(file.handle());
    // The writer gets a device and not a file name, so the format has to be named.
    QImageWriter writer(&file, format);
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace stillexport
