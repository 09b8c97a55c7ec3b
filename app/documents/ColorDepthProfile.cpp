#include "documents/ColorDepthProfile.h"

#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QStringList>

#include <cmath>
#include <limits>

namespace lvcol {
namespace {

// The general printf style with nine significant digits: every float comes back exactly.
QString number(float v) {
    return QString::number(double(v), 'g', 9);
}

float readNumber(const QString& value) {
    bool ok = false;
    const double v = QLocale::c().toDouble(value.trimmed(), &ok);
    // A non-finite value would poison the depth map: it reads as 0, like text that is no number.
    if (!ok || !std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<float>::max())) return 0.0f;
    return float(v);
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

bool load(const QString& path, lve::LVParams& params, QString* error) {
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
    bool found = false;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString line = pieces.at(i).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        float lve::LVParams::*field = nullptr;
        if (key == QLatin1String("colorDepthWeight"))
            field = &lve::LVParams::colorDepthWeight;
        else if (key == QLatin1String("colorDepthSmoothness"))
            field = &lve::LVParams::colorDepthSmoothness;
        else if (key == QLatin1String("colorDepthGaussian"))
            field = &lve::LVParams::colorDepthGaussian;
        else if (key == QLatin1String("colorDepthGamma"))
            field = &lve::LVParams::colorDepthGamma;
        if (field) {
            read.*field = readNumber(value);
            found = true;
        } else if (key == QLatin1String("colorDepthEntries")) {
            read.colorDepthEntries = value.toUtf8().toStdString();
            found = true;
        }
    }
    if (!found) {
        if (error) *error = QStringLiteral("No color depth settings found in: ") + path;
        return false;
    }
    params = read;
    return true;
}

bool loadAndEnable(const QString& path, lve::LVParams& params, QString* error) {
    if (!load(path, params, error)) return false;
    params.colorDepthEnabled = true;
    return true;
}

} // namespace lvcol
