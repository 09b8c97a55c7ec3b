/*
 * Checks star catalog cone queries by asking the same question in two ways and comparing row
 * counts. One mode compares an index-guided query with one that scans all chunks of the same file;
 * the other compares a base file alone with the set opened from it. Both take catalog, centre,
 * radius and report path as positional arguments and write findings to the report as they go. An
 * open or query that fails ends the run with status 2, so the later comparisons can rely on filled
 * row lists.
 */
#include "selftest/CatalogModes.h"

#include "lv_catalog.h"
#include "selftest/SelftestReport.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QTextStream>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Shared by the cone queries of both modes, because hit counts can only be compared under one
// magnitude limit. The query line in the first mode's report spells out 18 as text, so the two
// must change together.
constexpr double kMagLimit = 18.0;

} // namespace

int runCatalogSelfTest(const QStringList& args) {
    // This return comes before the report object exists, so a call with too few arguments leaves
    // only the status.
    if (args.size() < 5) return 2;
    const QString catalogPath = args.at(0);
    const double ra = args.at(1).toDouble(), dec = args.at(2).toDouble(), radius = args.at(3).toDouble();
    LvTextReport report(args.at(4));
    QTextStream& out = report.out();

    lve::GaiaCatalog cat;
    std::string err;
    if (!cat.open(lvLocalPath(catalogPath), &err)) {
        out << "FAIL open: " << lvLocalText(err) << "\n";
        return 2;
    }
    out << "opened: " << catalogPath << "  indexOrder=" << cat.indexOrder() << "\n";
    out << "query: ra=" << ra << " dec=" << dec << " radius=" << radius << " deg  magHigh=18\n";

    // Both lists are filled with the same centre, radius and magnitude limit. Only the last
    // argument differs, -1.0 here against 360.0 below, so a difference in counts points at how
    // chunks were chosen.
    std::vector<lve::GaiaRow> indexed, brute;
    if (!cat.cone(ra, dec, radius, kMagLimit, indexed, &err, -1.0)) {
        out << "FAIL indexed cone: " << lvLocalText(err) << "\n";
        return 2;
    }
    // A margin of 360 degrees makes the query read every chunk.
    if (!cat.cone(ra, dec, radius, kMagLimit, brute, &err, 360.0)) {
        out << "FAIL brute cone: " << lvLocalText(err) << "\n";
        return 2;
    }
    const qsizetype n = qsizetype(indexed.size()), m = qsizetype(brute.size());
    out << "indexed hits: " << n << "\n";
    out << "brute-force hits (all chunks scanned): " << m << "\n";
    out << (n == m ? "  PASS enumeration (indexed == brute-force)\n"
                   : "  FAIL enumeration (indexed MISSED chunks)\n");

    // On an empty list minmax_element returns end iterators, which must not be dereferenced, so
    // the statistics need at least one row. Zero hits in both queries still count as agreement.
    if (n > 0) {
        auto byDistance = [](const lve::GaiaRow& a, const lve::GaiaRow& b) {
            return a.distance < b.distance;
        };
        auto byMag = [](const lve::GaiaRow& a, const lve::GaiaRow& b) { return a.mag < b.mag; };
        const auto [dMin, dMax] = std::minmax_element(indexed.begin(), indexed.end(), byDistance);
        const auto [gMin, gMax] = std::minmax_element(indexed.begin(), indexed.end(), byMag);
        const auto withColor =
            std::count_if(indexed.begin(), indexed.end(), [](const lve::GaiaRow& r) { return r.hasColor; });
        out << "  distance range: " << dMin->distance << " .. " << dMax->distance << " pc\n";
        out << "  G range: " << double(gMin->mag) << " .. " << double(gMax->mag) << "\n";
        out << "  with BP-RP color: " << qsizetype(withColor) << " / " << n << "\n";
        out << "  samples:\n";
        for (qsizetype i = 0; i < std::min<qsizetype>(5, n); ++i) {
            const lve::GaiaRow& r = indexed[size_t(i)];
            out << "    ra=" << r.ra << " dec=" << r.dec << " dist=" << r.distance << "pc"
                << " G=" << double(r.mag) << " bp_rp="
                << (r.hasColor ? QString::number(double(r.bpRp), 'g', 6) : QStringLiteral("null")) << "\n";
        }
    }
    // The ranges, colours and samples above are for the reader; the verdict and the status rest on
    // the two counts alone.
    out << (n == m ? "ALL PASS\n" : "FAILURES\n");
    return n == m ? 0 : 1;
}

int runCatalogSetSelfTest(const QStringList& args) {
    if (args.size() < 5) return 2;
    const std::string basePath = lvLocalPath(args.at(0));
    const double ra = args.at(1).toDouble(), dec = args.at(2).toDouble(), radius = args.at(3).toDouble();
    LvTextReport report(args.at(4));
    QTextStream& out = report.out();
    std::string err;

    // 1. The base file alone.
    lve::GaiaCatalog base;
    if (!base.open(basePath, &err)) {
        out << "FAIL open base: " << lvLocalText(err) << "\n";
        return 2;
    }
    // These rows are the baseline for step 4, so they are read through a plain catalog before any
    // set is opened.
    std::vector<lve::GaiaRow> baseRows;
    if (!base.cone(ra, dec, radius, kMagLimit, baseRows, &err, -1.0)) {
        out << "FAIL cone: " << lvLocalText(err) << "\n";
        return 2;
    }

    // 2. The set of the base and the supplements beside it.
    lve::GaiaCatalogSet set;
    if (!set.open(basePath, &err, {})) {
        out << "FAIL open set: " << lvLocalText(err) << "\n";
        return 2;
    }
    const qsizetype files = qsizetype(set.fileCount());
    // One of the files is the base, so 3 files mean 2 supplements. The lower bound of 0 keeps an
    // empty set from printing -1.
    out << "fileCount=" << files << "  supplementCount=" << std::max<qsizetype>(0, files - 1) << "\n";
    // Text left in err after a successful open is reported as a warning and doesn't change the
    // status.
    if (!err.empty()) out << "warnings: " << lvLocalText(err) << "\n";
    out << "signature: " << lvLocalText(set.signature()) << "\n";
    std::vector<lve::GaiaRow> setRows;
    if (!set.cone(ra, dec, radius, kMagLimit, setRows, &err, -1.0)) {
        out << "FAIL cone: " << lvLocalText(err) << "\n";
        return 2;
    }

    // 3. With the extra folder: no fewer files, and none opened twice.
    if (args.size() > 5 && !args.at(5).isEmpty()) {
        const QString extraDir = args.at(5);
        // Failures are collected here instead of returning at once, so one run can report a failed
        // query, a missing file and a duplicate together.
        bool extraFailed = false;
        lve::GaiaCatalogSet withExtra;
        if (!withExtra.open(basePath, &err, lvLocalPath(extraDir))) {
            out << "\nFAIL open with extraDir: " << lvLocalText(err) << "\n";
            extraFailed = true;
        } else {
            std::vector<lve::GaiaRow> extraRows;
            // The result is kept until the file count and signature are written, which leaves
            // those details in the report even when the query fails.
            const bool queried = withExtra.cone(ra, dec, radius, kMagLimit, extraRows, &err, -1.0);
            const qsizetype extraFiles = qsizetype(withExtra.fileCount());
            out << "\nextraDir (" << extraDir << "):\n";
            out << "  fileCount=" << extraFiles
                << "  supplementCount=" << std::max<qsizetype>(0, extraFiles - 1)
                << "  hits=" << qsizetype(extraRows.size()) << "\n";
            out << "  signature: " << lvLocalText(withExtra.signature()) << "\n";
            if (!queried) {
                out << "  FAIL cone with extraDir: " << lvLocalText(err) << "\n";
                extraFailed = true;
            }
            if (extraFiles < files) {
                out << "  FAIL extraDir found FEWER files than the base directory alone\n";
                extraFailed = true;
            }
            // The signature is taken as file paths joined by '|'. Each is reduced to its
            // lower-case file name, so "/a/Sup.dat|/b/sup.dat" gives two entries but one name and
            // fails. Files in different folders must therefore differ by name to pass.
            const QStringList opened =
                lvLocalText(withExtra.signature()).split(QLatin1Char('|'), Qt::SkipEmptyParts);
            QSet<QString> names;
            for (const QString& p : opened) names.insert(QFileInfo(p).fileName().toLower());
            if (names.size() == opened.size()) {
                out << "  PASS every open file is distinct\n";
            } else {
                out << "  FAIL the same supplement was opened more than once (" << opened.size() << " files, "
                    << names.size() << " distinct names)\n";
                extraFailed = true;
            }
        }
        // Leaving here skips step 4, so a report with an extra-folder failure has no base and set
        // totals and no final verdict line.
        if (extraFailed) return 2;
    }

    // 4. The set returns at least what the base alone does.
    const qsizetype b = qsizetype(baseRows.size()), s = qsizetype(setRows.size());
    out << "base-only hits: " << b << "\n";
    out << "set (base+supplements) hits: " << s << "\n";
    out << "expected if every supplement duplicates the base: " << files * b << "\n";
    // Information only, with no effect on the status. If 3 files each hold the same 100 matching
    // rows, 300 are expected; real supplements add other numbers. With fewer than two files there
    // is nothing to multiply, so the first text is used.
    out << ((files < 2 || s == files * b)
                ? "  INFO row count matches the duplicate-base expectation\n"
                : "  INFO row count differs (expected for real, non-duplicate supplements)\n");
    out << (s < b ? "  FAIL set returned FEWER rows than the base alone\n"
                  : "  PASS set returns at least the base's rows\n");
    out << (set.isOpen() ? "PASS set isOpen\n" : "FAIL set isOpen\n");
    const bool pass = s >= b && set.isOpen();
    out << (pass ? "ALL PASS\n" : "FAILURES\n");
    return pass ? 0 : 1;
}
