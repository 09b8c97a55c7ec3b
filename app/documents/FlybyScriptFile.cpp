/*
 * Reads script files under a size limit and decides what happens to a script's pixel coordinates
 * when the image size changes. On load, flybyRescaleOnLoad picks the case; for Ask,
 * flybyRescaleQuestion words the question and rescaleFlybyText does the scaling. The functions
 * share no state.
 */
#include "documents/FlybyScriptFile.h"

#include "lv_flight3d.h"
#include "lv_flyby_script.h"

#include <QFile>

bool readFlybyScriptFile(const QString& path, QString& text) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    if (f.size() > kMaxFlybyScriptFileBytes) return false;
    // Text mode turns CRLF into LF; a stray lone CR stays as written.
    const QByteArray bytes = f.read(kMaxFlybyScriptFileBytes + 1);
    // Reading one byte past the limit catches a file larger than size() told, for example one that
    // grew after the check above.
    if (bytes.size() > kMaxFlybyScriptFileBytes) return false;
    text = QString::fromUtf8(bytes);
    return true;
}

FlybyRescaleOnLoad flybyRescaleOnLoad(const QString& script, QSize recorded, QSize newSize) {
    if (script.trimmed().isEmpty()) return FlybyRescaleOnLoad::Keep;
    // The 3-D test comes before the size test, so a flight script keeps its recorded size even
    // when the image size differs.
    if (lve::isFlight3DScript(script.toStdString())) return FlybyRescaleOnLoad::Keep;
    if (recorded.width() <= 0 || recorded.height() <= 0 || recorded == newSize)
        return FlybyRescaleOnLoad::RecordOnly;
    return FlybyRescaleOnLoad::Ask;
}

QSize sccPrefillSize(bool imageLoaded, QSize image, QSize recorded) {
    if (imageLoaded) return image;
    return QSize(recorded.width() > 0 ? recorded.width() : 1000,
                 recorded.height() > 0 ? recorded.height() : 1000);
}

QString rescaleFlybyText(const QString& script, QSize oldSize, QSize newSize) {
    if (oldSize.width() <= 0 || oldSize.height() <= 0 || newSize.width() <= 0 || newSize.height() <= 0)
        return script;
    // Each axis has its own factor: from 1000 x 800 to 2000 x 1200, x is scaled by 2 and y by 1.5.
    // The cast to double keeps the fraction.
    return QString::fromStdString(lve::scaleFlybyScriptCoords(script.toStdString(),
                                                              double(newSize.width()) / oldSize.width(),
                                                              double(newSize.height()) / oldSize.height()));
}

QString flybyRescaleQuestion(QSize newSize, QSize oldSize) {
    return QStringLiteral(
               "The image is now %1 x %2 px, but the flyby path was built for a %3 x %4 px image.\n\n"
               "Rescale the path (and script) to the new image size?")
        .arg(newSize.width())
        .arg(newSize.height())
        .arg(oldSize.width())
        .arg(oldSize.height());
}
