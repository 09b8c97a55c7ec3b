// The project self-test: a project whose stored depth model is cut short is
// reported (a warning line and a failed check), and its copy keeps the bytes.
#include "documents/ProjectFile.h"
#include "selftest/ProjectModes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(v, b.data());
    return b;
}

// A length prefix comes before the bytes, so an empty blob is still four zero bytes in the file.
QByteArray blob(const QByteArray& bytes) {
    return le32(quint32(bytes.size())) + bytes;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ProjectSelfTest, ADamagedDepthModelIsReportedAndKept) {
    struct Case {
        const char* name;
        QByteArray modelBytes;
        // The expected return value of the self-test, which is 1 once a check has failed.
        int status;
        bool warned;
    } const kCases[] = {
        {"whole model", blob("MODEL"), 0, false},
        {"model cut short", le32(500) + "MOD", 1, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString project = dir.filePath(QStringLiteral("p.lvproj"));
        const QString report = dir.filePath(QStringLiteral("report.txt"));
        QFile f(project);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The model comes last. In the second case its prefix promises 500 bytes while the file
        // ends after the three of MOD, and the fields before it stay well formed.
        f.write(QByteArray("LVPROJ01") + blob("depthModel.present=1\n") + blob("") + blob("") + le32(0) +
                c.modelBytes);
        // Closing flushes the buffered bytes, so the self-test reads the complete file.
        f.close();

        EXPECT_EQ(runProjectSelfTest(project, report), c.status);
        const QByteArray text = readAll(report);
        EXPECT_EQ(text.contains("  WARN depthModel: "), c.warned) << text.constData();
        // This line is expected in both cases; only the depthModelIntact check tells the damaged
        // model apart.
        EXPECT_TRUE(text.contains("  PASS depthModel\n")) << text.constData();
        EXPECT_EQ(text.contains("  FAIL depthModelIntact\n"), c.warned) << text.constData();
        EXPECT_EQ(text.endsWith("ALL PASS\n"), !c.warned) << text.constData();
        // A copy that can't be opened reads as empty and fails here, since neither case has empty
        // model bytes.
        EXPECT_TRUE(readAll(report + QStringLiteral(".roundtrip.lvproj")).endsWith(c.modelBytes));
    }
}

} // namespace
