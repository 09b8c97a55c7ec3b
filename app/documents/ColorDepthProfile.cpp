#include "documents/ColorDepthProfile.h"

#include "ProjectParams.h"

#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>

namespace lvcol {
namespace {

// The general printf style with nine significant digits: every float comes back exactly.
QString number(float v) {
    return QString::number(double(v), 'g', 9);
}

// The rows text with at most lve::kMaxColorDepthRows rows: each row costs a pass over every pixel of
// every render, so the file must not set that work. *dropped receives the number of rows left out.
std::string boundedRows(const QString& value, int* dropped) {
    const QStringList segments = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    *dropped = int(std::max<qsizetype>(0, segments.size() - qsizetype(lve::kMaxColorDepthRows)));
    if (*dropped == 0) return value.toUtf8().toStdString();
    return segments.first(qsizetype(lve::kMaxColorDepthRows)).join(QLatin1Char(';')).toUtf8().toStdString();
}

} // namespace

bool save(const QString& path, const lve::LVParams& params, QString* error) {
    QByteArray text;
    text += QByteArray(kSignature) + '\n';
    text += "colorDepthWeight=" + number(params.colorDepthWeight).toUtf8() + '\n';
    text += "colorDepthSmoothness=" + number(params.colorDepthSmoothness).toUtf8() + '\n';
    text += "colorDepthGaussian=" + number(params.colorDepthGaussian).toUtf8() + '\n';
    text += "colorDepthGamma=" + number(params.colorDepthGamma).toUtf8() + '\n';
    text += "colorDepthEntries=" + QByteArray::fromStdString(params.colorDepthEntries) + '\n';
    QSaveFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
                    file.write(text) == text.size() && file.commit();
    if (!ok && error) *error = QStringLiteral("Cannot write: ") + path;
    return ok;
}

bool load(const QString& path, lve::LVParams& params, QString* error, LoadNotes* notes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error) *error = QStringLiteral("Cannot open: ") + path;
        return false;
    }
    // Never more than the limit and one byte.
    const QByteArray bytes = file.read(kMaxProfileBytes + 1);
    file.close();
    if (bytes.size() > kMaxProfileBytes) {
        if (error) *error = QStringLiteral("Not a color depth profile (larger than 64 KiB): ") + path;
        return false;
    }
    const QStringList pieces = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (pieces.first().trimmed() != QLatin1String(kSignature)) {
        if (error) *error = QStringLiteral("Not a color depth profile (bad signature).");
        return false;
    }
    lve::LVParams read = params;
    LoadNotes seen;
    bool found = false;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString line = pieces.at(i).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key == QLatin1String("colorDepthWeight") || key == QLatin1String("colorDepthSmoothness") ||
            key == QLatin1String("colorDepthGaussian") || key == QLatin1String("colorDepthGamma")) {
            // The parameter reader, so that the numbers keep the bounds of the parameter table (a value
            // that is not finite takes the field's default) exactly as in projects and presets.
            int outputMode = 0;
            QStringList carried;
            lvproj::ParamReadReport report;
            lvproj::paramsFromText(key + QLatin1Char('=') + value.trimmed(), read, outputMode, carried,
                                   &report);
            seen.clamped << report.clamped;
            seen.refused << report.refused;
            found = true;
        } else if (key == QLatin1String("colorDepthEntries")) {
            read.colorDepthEntries = boundedRows(value, &seen.droppedRows);
            found = true;
        }
    }
    if (!found) {
        if (error) *error = QStringLiteral("No color depth settings found in: ") + path;
        return false;
    }
    params = read;
    if (notes) *notes = seen;
    return true;
}

QString notesText(const LoadNotes& notes) {
    QStringList parts;
    if (notes.droppedRows > 0)
        parts << QStringLiteral("%1 row(s) past the first %2 were left out")
                     .arg(notes.droppedRows)
                     .arg(lve::kMaxColorDepthRows);
    if (const QString values =
            lvproj::valueNotes(notes.clamped.size(), notes.refused.size(), QStringLiteral("were reset"));
        !values.isEmpty())
        parts << values;
    return parts.join(QStringLiteral("; "));
}

bool loadAndEnable(const QString& path, lve::LVParams& params, QString* error, LoadNotes* notes) {
    if (!load(path, params, error, notes)) return false;
    params.colorDepthEnabled = true;
    return true;
}

} // namespace lvcol
