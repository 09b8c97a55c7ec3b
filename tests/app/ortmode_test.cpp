// --selftest-ort in a process that cannot load ONNX Runtime (this test program
// carries no run path to it): both models report the loader's reason and the
// check fails; an existing report path is refused before anything is tried.
#include "selftest/MediaModes.h"

#include "TempSettings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

QStringList reportLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {"<unreadable>"};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

TEST(OrtMode, ExistingReportIsRefusedAndKept) {
    lvtest::ensureApp();
    QTemporaryDir dir;
    const QString path = dir.filePath("report.txt");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me\n");
    }
    EXPECT_EQ(runOrtMode({path, dir.path()}), 2);
    EXPECT_EQ(reportLines(path), QStringList{"keep me"});
}

TEST(OrtMode, RuntimeThatCannotBeLoadedFails) {
    lvtest::ensureApp();
    lvtest::TempSettings settings;
    QTemporaryDir dir;
    const QString path = dir.filePath("report.txt");
    const int status = runOrtMode({path, dir.path()});
    const QStringList lines = reportLines(path);
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    if (status == 0 && !lines[0].contains("could not be loaded"))
        GTEST_SKIP() << "a libonnxruntime.so is on this system's default library path";
    const QString reason = "libonnxruntime.so could not be loaded (place it next to the app).";
    EXPECT_EQ(lines[0], "AiDepth.available=0  why=" + reason);
    EXPECT_EQ(lines[1], "StarlessAI.available=0  why=" + reason);
    EXPECT_EQ(lines[2], "---");
    EXPECT_EQ(lines[3], "ORT LOADER FAIL");
    EXPECT_EQ(status, 1);
}

} // namespace
