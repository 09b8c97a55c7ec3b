/*
 * Builds a tiny MP4 in memory, lets the exporter's injector add the spatial boxes to it on disk,
 * then reads the file back and compares the stored values with those passed in. The box helpers
 * nest byte vectors from the inside out, and findType and u32At read the result without a full
 * parser. Results go to a text report and a failure count that decides the status. The steps
 * depend on their order: the MP4 must be written and closed before the injection, and read only
 * after it.
 */
#include "selftest/SpatialMetadataMode.h"

#include "selftest/SelftestReport.h"

#include "export/Vr180.h"

#include <QFile>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// MP4 integers are big-endian, so the highest byte goes first: 33 becomes 00 00 00 21.
void appendU32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

// Appends a plain box: size (payload + 8), type, payload.
void wrapBox(Bytes& out, const char* type, const Bytes& payload) {
    // The size counts its own four bytes and the four of the type, so a 25-byte payload gives 33.
    // The type must have at least four characters, as exactly four are copied.
    appendU32(out, std::uint32_t(payload.size() + 8));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
}

Bytes zeros(std::size_t n) {
    return Bytes(n, 0);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes box(const char* type, const Bytes& payload) {
    Bytes out;
    wrapBox(out, type, payload);
    return out;
}

// ftyp + moov with one video track whose only sample entry is an empty hvc1.
Bytes minimalMp4() {
    // The handler type follows eight bytes of version, flags and a reserved field, hence offset 8.
    // It marks the track as video.
    Bytes hdlr = zeros(25);
    hdlr[8] = 'v';
    hdlr[9] = 'i';
    hdlr[10] = 'd';
    hdlr[11] = 'e';
    Bytes stsdHead = zeros(8);
    // The low byte of the big-endian entry count: one sample entry follows.
    stsdHead[7] = 1;
    // The 78 zero bytes are the fixed fields of a video sample entry; child boxes would come after
    // them.
    const Bytes stbl = box("stbl", box("stsd", concat({stsdHead, box("hvc1", zeros(78))})));
    const Bytes minf =
        box("minf", concat({box("vmhd", zeros(12)), box("dinf", box("dref", zeros(8))), stbl}));
    const Bytes mdia = box("mdia", concat({box("mdhd", zeros(24)), box("hdlr", hdlr), minf}));
    const Bytes trak = box("trak", concat({box("tkhd", zeros(84)), mdia}));
    const Bytes moov = box("moov", concat({box("mvhd", zeros(100)), trak}));
    const std::string brand = "isom";
    Bytes ftyp(brand.begin(), brand.end());
    appendU32(ftyp, 0);
    ftyp.insert(ftyp.end(), brand.begin(), brand.end());
    // There is no media data, so growing moov moves no samples that a chunk offset would have to
    // follow.
    return concat({box("ftyp", ftyp), moov});
}

// Gives the offset of the four type characters, not of the box: the size lies 4 bytes before and
// the payload starts 4 bytes after. It takes the first match in the raw bytes, or -1 when there is
// none.
long long findType(const QByteArray& file, const char* type) {
    return file.indexOf(QByteArray(type, 4));
}

// Out of range, including a position derived from a missing box, reads as 0, which matches none of
// the values expected here. The unsigned cast keeps bytes above 0x7F from being sign-extended.
std::uint32_t u32At(const QByteArray& file, long long at) {
    if (at < 0 || at + 4 > file.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(file.constData() + at);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

} // namespace

int runAppleSpatialSelfTest(const QString& basePath) {
    constexpr double kHfov = 104.0;
    constexpr double kBaseline = 63.123;
    // Both outputs are new files: a mistyped base must not truncate a video or a text of the user's.
    const char* const kLabel = "--selftest-applespatial";
    if (!lvReportPathOk(basePath + ".mp4", kLabel) || !lvReportPathOk(basePath + ".txt", kLabel)) return 2;
    QFile report(basePath + ".txt");
    (void)report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    auto say = [&report](const QString& line) { report.write(line.toUtf8()); };

    const QString mp4Path = basePath + ".mp4";
    {
        const Bytes mp4 = minimalMp4();
        // The surrounding block closes the file, so its bytes are written out before the injector
        // opens it by path.
        QFile out(mp4Path);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(reinterpret_cast<const char*>(mp4.data()), qint64(mp4.size()));
    }

    const bool injected =
        vr180::injectAppleSpatialMp4(mp4Path.toUtf8().toStdString(), kHfov, kBaseline, true);
    say(QStringLiteral("inject (packed side-by-side): %1\n").arg(injected ? "OK" : "FAIL"));
    // A failed injection is counted, but the checks below still run so that the report shows what
    // the file holds.
    int failures = injected ? 0 : 1;

    QByteArray file;
    {
        QFile in(mp4Path);
        if (in.open(QIODevice::ReadOnly)) file = in.readAll();
    }
    // The order is used below by index: 0 is hfov, 3 stri, 5 blin and 7 pkin. Keep those in step
    // when changing the list.
    static const char* const kTypes[] = {"hfov", "vexu", "eyes", "stri", "cams", "blin", "pack", "pkin"};
    long long at[8];
    bool allFound = true;
    QString line = QStringLiteral("boxes found:");
    for (int i = 0; i < 8; ++i) {
        at[i] = findType(file, kTypes[i]);
        allFound = allFound && at[i] >= 0;
        line += QStringLiteral(" %1=%2").arg(QLatin1String(kTypes[i])).arg(at[i]);
    }
    say(line + (allFound ? "  OK\n" : "  FAIL\n"));
    if (!allFound) ++failures;

    const long long pkin = at[7];
    if (pkin >= 0) {
        // Skips the four type characters and four bytes of version and flags to reach the packing
        // kind.
        const QByteArray kind = file.mid(pkin + 8, 4);
        const bool ok = kind == "side";
        say(QStringLiteral("pkin view_packing_kind=%1%2\n")
                .arg(QString::fromLatin1(kind), ok ? "  OK" : "  FAIL"));
        if (!ok) ++failures;
    }

    if (allFound) {
        // hfov has no version field, so its value follows the type directly, while blin and stri
        // carry four more bytes first. Both numbers are stored in thousandths: 104000 reads as
        // 104.0 degrees and 63123 as 63.123 mm. The stri flags are one byte, expected to have its
        // two lowest bits set; -1 marks a file that ends too early.
        const double hfov = u32At(file, at[0] + 4) / 1000.0;
        const double baseline = u32At(file, at[5] + 8) / 1000.0;
        const int flags = at[3] + 8 < file.size() ? static_cast<unsigned char>(file[at[3] + 8]) : -1;
        const bool ok =
            std::fabs(hfov - kHfov) < 0.001 && std::fabs(baseline - kBaseline) < 0.001 && flags == 3;
        say(QStringLiteral("hfov=%1 (want %2)  baseline=%3mm (want %4)  striFlags=0x%5%6\n")
                .arg(hfov, 0, 'f', 3)
                .arg(kHfov, 0, 'f', 3)
                .arg(baseline, 0, 'f', 3)
                .arg(kBaseline, 0, 'f', 3)
                .arg(QString::number(flags, 16), ok ? "  OK" : "  FAIL"));
        if (!ok) ++failures;
    }

    say(failures == 0 ? QStringLiteral("ALL PASS\n") : QStringLiteral("%1 FAILURES\n").arg(failures));
    report.close();
    return failures == 0 ? 0 : 1;
}

int runAppleSpatialMode(const QStringList& args) {
    // Without a base path nothing is written.
    if (args.isEmpty()) return 1;
    return runAppleSpatialSelfTest(args.at(0));
}
