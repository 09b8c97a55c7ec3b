// Real photographs with known plate solutions: the Debian package
// stellarium-data installs them, tests/data/real_sky_refs.tsv lists the
// reference solution of each (astrometry.net's, from Tycho-2), and a star
// catalog built by scripts/catalog/ from astrometry-data-tycho2-07-littleendian
// holds their stars. Header-only; needs QtCore.
//
//   for (const lvtest::SkyRef& ref : lvtest::realSkyRefs()) ...
//   const QString image = lvtest::realSkyImage(ref);
#pragma once

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cmath>
#include <vector>

namespace lvtest {

inline const QString kRealSkyFolder = QStringLiteral("/usr/share/stellarium/nebulae/default");

// One row of the reference table.
struct SkyRef {
    QString name; // file name in kRealSkyFolder
    int width = 0, height = 0;
    bool solved = false;
    double ra = 0, dec = 0; // sky position of the image centre ((w-1)/2, (h-1)/2), degrees
    double arcsecPerPx = 0; // scale
    double upPaDeg = 0;     // position angle of the image's up (towards row 0), north through east
    bool eastLeft = true;   // a normal, unmirrored view of the sky
};

inline std::vector<SkyRef> realSkyRefs() {
    std::vector<SkyRef> refs;
    QFile f(QStringLiteral(LV_SOURCE_DIR "/tests/data/real_sky_refs.tsv"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return refs;
    QTextStream in(&f);
    in.readLine(); // header
    while (!in.atEnd()) {
        const QStringList c = in.readLine().split(QLatin1Char('\t'));
        if (c.size() < 10) continue;
        SkyRef r;
        r.name = c[0];
        r.width = c[1].toInt();
        r.height = c[2].toInt();
        r.solved = c[4] == QLatin1String("yes");
        r.ra = c[5].toDouble();
        r.dec = c[6].toDouble();
        r.arcsecPerPx = c[7].toDouble();
        r.upPaDeg = c[8].toDouble();
        r.eastLeft = c[9] == QLatin1String("yes");
        refs.push_back(r);
    }
    return refs;
}

inline QString realSkyImage(const SkyRef& ref) {
    return kRealSkyFolder + QLatin1Char('/') + ref.name;
}

// The package's own placement of a photograph: the centre of the four
// corners of its "worldCoords" in textures.json (RA averaged about the
// first corner, so that 0h does not split them) and the scale of its top
// edge over the width. False when the file or the entry is missing.
inline bool packagePlacement(const QString& name, int width, double& ra, double& dec, double& arcsecPerPx) {
    QFile f(kRealSkyFolder + QStringLiteral("/textures.json"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    const QString text = QString::fromUtf8(f.readAll());
    const qsizetype at = text.indexOf(QLatin1Char('"') + name + QLatin1Char('"'));
    if (at < 0) return false;
    static const QRegularExpression coords(QStringLiteral(
        "\"worldCoords\"\\s*:\\s*\\[\\s*\\[((?:\\s*\\[\\s*[-0-9.]+\\s*,\\s*[-0-9.]+\\s*\\]\\s*,?){4})\\]"));
    const QRegularExpressionMatch m = coords.match(text, at);
    if (!m.hasMatch()) return false;
    static const QRegularExpression pair(QStringLiteral("\\[\\s*([-0-9.]+)\\s*,\\s*([-0-9.]+)\\s*\\]"));
    std::vector<double> r, d;
    for (auto it = pair.globalMatch(m.captured(1)); it.hasNext();) {
        const QRegularExpressionMatch p = it.next();
        r.push_back(p.captured(1).toDouble());
        d.push_back(p.captured(2).toDouble());
    }
    if (r.size() != 4) return false;
    double sumRa = 0, sumDec = 0;
    for (size_t i = 0; i < 4; ++i) {
        sumRa += std::remainder(r[i] - r[0], 360.0);
        sumDec += d[i];
    }
    ra = std::fmod(r[0] + sumRa / 4.0 + 720.0, 360.0);
    dec = sumDec / 4.0;
    // Top edge: the angle between the first two corners.
    const double k = M_PI / 180.0;
    const double c = std::sin(d[0] * k) * std::sin(d[1] * k) +
                     std::cos(d[0] * k) * std::cos(d[1] * k) * std::cos((r[0] - r[1]) * k);
    arcsecPerPx = std::acos(std::min(1.0, c)) / k * 3600.0 / double(width);
    return true;
}

} // namespace lvtest
