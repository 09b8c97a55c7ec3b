// The parameter-range check behind --selftest-ranges: every kind of fault in a
// range table is reported by its own line, and the other rows are still checked.
#include "selftest/EngineModes.h"
#include "selftest/SelftestReport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <limits>

namespace {

using lve::LVParams;
using lve::ParamRange;

// The check calls a row's accessor twice: on a default record for the struct default, and again
// after the reader has applied the written text.
double readAi(const LVParams& p) {
    return p.aiDepthWeight;
}
double readGamma(const LVParams& p) {
    return p.depthGamma;
}
double readSmooth(const LVParams& p) {
    return p.smoothness;
}
// NaN compares unequal to every number, so a row with this accessor fails both the default
// comparison and the read-back, whatever the reader does.
double readNaN(const LVParams&) {
    return std::numeric_limits<double>::quiet_NaN();
}

// Reads "key=value" lines for the three fields above; other keys come back
// as unknown lines. `ignored` names a key the reader pretends not to know.
ParamTextReader fakeReader(QStringList* seen, const QString& ignored = {}) {
    // The lambda keeps the raw `seen` pointer, so that list must outlive the reader; `ignored` is
    // copied.
    return [seen, ignored](const QString& text, LVParams& p) {
        QStringList unknown;
        for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
            if (seen) *seen << line;
            const QString key = line.section('=', 0, 0);
            // The value narrows to float, so 0.1 reads back slightly off the table's double, and
            // the check must still accept it.
            const float v = line.section('=', 1).toFloat();
            // An ignored key leaves its field at the default, so one such row gives two failures:
            // the unknown line and the wrong read-back.
            if (key == ignored)
                unknown << line;
            else if (key == "aiDepthWeight")
                p.aiDepthWeight = v;
            else if (key == "depthGamma")
                p.depthGamma = v;
            else if (key == "smoothness")
                p.smoothness = v;
            else
                unknown << line;
        }
        return unknown;
    };
}

QStringList reportLines(const QString& path) {
    QFile f(path);
    // The marker line keeps a missing report from looking like an empty one.
    if (!f.open(QIODevice::ReadOnly)) return {"<unreadable>"};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

struct Outcome {
    int failures = 0;
    QStringList lines;
};

// Runs the check against a throwaway report file. The lines are read while `dir` still exists,
// since its destructor deletes the folder.
Outcome runCheck(std::span<const ParamRange> table, const ParamTextReader& reader) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ranges.txt");
    Outcome out;
    {
        // The inner scope destroys the report before the file is read back.
        SelfTestReport report(path);
        out.failures = checkParamRanges(table, reader, report);
        report.finish();
    }
    out.lines = reportLines(path);
    return out;
}

TEST(RangesCheck, SoundTableHasNoFailureLines) {
    const ParamRange table[] = {
        {"aiDepthWeight", 0, 1, 0, readAi},
        {"depthGamma", 0.1, 5, 1, readGamma},
    };
    const Outcome o = runCheck(table, fakeReader(nullptr));
    EXPECT_EQ(o.failures, 0);
    EXPECT_EQ(o.lines.join('\n').toStdString(), "result\tALL PASS");
}

TEST(RangesCheck, EachFaultHasItsOwnLineAndTheRestIsStillChecked) {
    struct Case {
        const char* name;
        // In each case one row is sound or repeats a sound one, so an extra line would show a
        // fault spilling over to it.
        std::vector<ParamRange> table;
        QString ignoredKey;
        QStringList expected; // failure lines, in order
    };
    const Case kCases[] = {
        {"default outside its range",
         {{"depthGamma", 2, 5, 1, readGamma}, {"aiDepthWeight", 0, 1, 0, readAi}},
         {},
         {"FAIL\tdepthGamma: default 1 outside [2, 5]"}},
        {"duplicate key",
         {{"aiDepthWeight", 0, 1, 0, readAi}, {"aiDepthWeight", 0, 1, 0, readAi}},
         {},
         {"FAIL\tduplicate key: aiDepthWeight"}},
        {"table default differs from the record",
         {{"smoothness", 0, 10, 2.5, readSmooth}, {"aiDepthWeight", 0, 1, 0, readAi}},
         {},
         {"FAIL\tsmoothness: table default 2.5, struct default 2"}},
        {"key the text reader does not know",
         {{"aiDepthWeight", 0, 1, 0, readAi}, {"smoothness", 0, 10, 2, readSmooth}},
         "smoothness",
         {"FAIL\tnot parsed by setKnown, fell through to passthrough: smoothness",
          "FAIL\tsmoothness: wrote 10, accessor read back 2"}},
        {"reader that gives no number",
         {{"aiDepthWeight", 0, 1, 0, readAi}, {"notANumber", 0, 1, 0, readNaN}},
         {},
         {"FAIL\tnotANumber: table default 0, struct default nan",
          "FAIL\tnot parsed by setKnown, fell through to passthrough: notANumber",
          "FAIL\tnotANumber: wrote 1, accessor read back nan"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Outcome o = runCheck(c.table, fakeReader(nullptr, c.ignoredKey));
        // Failures count report lines, not rows: the NaN row alone gives 3.
        EXPECT_EQ(o.failures, int(c.expected.size()));
        QStringList want = c.expected;
        want << "result\tFAILURES";
        EXPECT_EQ(o.lines.join('\n').toStdString(), want.join('\n').toStdString());
    }
}

// Writing the default back would prove nothing, because a reader that dropped the key would still
// read back the expected value. So depthGamma, with its default 1 at the maximum, is written as
// 0.1.
TEST(RangesCheck, RoundTripUsesMaximumUnlessItIsTheDefault) {
    const ParamRange table[] = {
        {"aiDepthWeight", 0, 1, 0, readAi},   // default at the minimum: write the maximum
        {"depthGamma", 0.1, 1, 1, readGamma}, // default at the maximum: write the minimum
        {"smoothness", 0, 12.3456789012, 2, readSmooth},
    };
    QStringList seen;
    const Outcome o = runCheck(table, fakeReader(&seen));
    EXPECT_EQ(o.failures, 0);
    // One line per row, in table order. 12.3456789012 is written with nine significant digits,
    // enough to identify any float.
    EXPECT_EQ(seen, (QStringList{"aiDepthWeight=1", "depthGamma=0.1", "smoothness=12.3456789"}));
}

} // namespace

namespace {

TEST(RangesCheck, ProgramTableReportCountsEveryFailLine) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ranges.txt");
    // A reader that knows no key: every round trip must be reported.
    const ParamTextReader knowsNothing = [](const QString& text, LVParams&) {
        // Hands every line back as unknown and leaves the record untouched.
        return text.split('\n', Qt::SkipEmptyParts);
    };
    const int failures = runRangesSelfTest(path, knowsNothing);
    const QStringList lines = reportLines(path);
    // Stops here on a short report, as first() and last() need a non-empty list.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first(), QString("entries\t60"));
    EXPECT_EQ(lines.last(), QString("result\tFAILURES"));
    // The anchor and tab keep the closing "result\tFAILURES" line out of the count.
    EXPECT_EQ(failures, int(lines.filter(QRegularExpression("^FAIL\t")).size()));
    // Only a lower bound, since a row can add a read-back failure to its passthrough line.
    EXPECT_GE(failures, 60);
    EXPECT_EQ(lines.filter("fell through to passthrough").size(), 60);
}

} // namespace

namespace {

TEST(RangesMode, ProjectReaderPassesAndAnExistingReportIsOverwritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ranges.txt");
    {
        // The scope closes the file, flushing the old text before the mode writes its own report.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("stale report\nresult\tFAILURES\n");
    }
    EXPECT_EQ(runRangesMode({path}), 0);
    // Comparing the whole list catches leftover old lines as well as a wrong result. The 60 is the
    // program table's row count and changes with it.
    EXPECT_EQ(reportLines(path), (QStringList{"entries\t60", "result\tALL PASS"}));
}

} // namespace
