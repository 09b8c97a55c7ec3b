#include "selftest/EngineModes.h"

#include "ProjectParams.h"
#include "selftest/SelftestReport.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

QString num6(double v) {
    return QString::number(v, 'g', 6);
}

// True when a and b differ by more than the tolerance: relative (rel) for
// magnitudes above 1, absolute otherwise. NaN on either side counts as a
// difference, so a broken reader can never pass.
bool differs(double reference, double other, double rel) {
    const double tol = std::fabs(reference) > 1.0 ? std::fabs(reference) * rel : rel;
    return !(std::fabs(other - reference) <= tol);
}

// A value limited to the range of its key; keys without a range pass through.
double clampParam(const char* key, double value) {
    const lve::ParamRange* range = lve::findParamRange(key);
    return range ? std::clamp(value, range->lo, range->hi) : value;
}

} // namespace

int checkParamRanges(std::span<const lve::ParamRange> table, const ParamTextReader& reader,
                     SelfTestReport& report) {
    const int before = report.failures();
    const lve::LVParams defaults;
    QSet<QString> seen;
    for (const lve::ParamRange& row : table) {
        const QString key = QString::fromUtf8(row.key ? row.key : "");
        if (seen.contains(key)) report.fail(QStringLiteral("duplicate key: ") + key);
        seen.insert(key);

        if (!(row.def >= row.lo && row.def <= row.hi))
            report.fail(QStringLiteral("%1: default %2 outside [%3, %4]")
                            .arg(key, num6(row.def), num6(row.lo), num6(row.hi)));

        if (!row.get) {
            report.fail(key + QStringLiteral(": no reader"));
            continue;
        }
        const double structDefault = row.get(defaults);
        if (differs(structDefault, row.def, 1e-6))
            report.fail(QStringLiteral("%1: table default %2, struct default %3")
                            .arg(key, num6(row.def), num6(structDefault)));

        // Round-trip a value other than the default, so a reader that ignores
        // the line cannot pass by leaving the default in place.
        const double v = std::fabs(row.hi - row.def) > 1e-9 ? row.hi : row.lo;
        const QString line = key + QLatin1Char('=') + QString::number(v, 'g', 10);
        lve::LVParams parsed;
        const QStringList unknown = reader(line + QLatin1Char('\n'), parsed);
        if (unknown.contains(line))
            report.fail(QStringLiteral("not parsed by setKnown, fell through to passthrough: ") + key);
        const double back = row.get(parsed);
        if (differs(v, back, 1e-4))
            report.fail(QStringLiteral("%1: wrote %2, accessor read back %3").arg(key, num6(v), num6(back)));
    }

    if (clampParam("aiDepthWeight", -1000.0) != 0.0) report.fail("clampParam does not clamp below min");
    if (clampParam("aiDepthWeight", 1001.0) != 1.0) report.fail("clampParam does not clamp above max");
    if (clampParam("notAParameterAtAll", 1e9) != 1e9) report.fail("clampParam altered an unknown key");
    if (lve::findParamRange("notAParameterAtAll") != nullptr) report.fail("findParamRange invented an entry");
    return report.failures() - before;
}

int runRangesSelfTest(const QString& reportPath, const ParamTextReader& reader) {
    SelfTestReport report(reportPath);
    report.info(QStringLiteral("entries"), QString::number(lve::kParamRanges.size()));
    checkParamRanges(lve::kParamRanges, reader, report);
    return report.finish();
}

int runRangesMode(const QStringList& args) {
    const ParamTextReader reader = [](const QString& text, lve::LVParams& params) {
        int outputMode = 2;
        QStringList carried;
        lvproj::paramsFromText(text, params, outputMode, carried);
        return carried;
    };
    return lvStatusForCount(runRangesSelfTest(args.value(0), reader));
}
