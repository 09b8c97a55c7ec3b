// The depth model row when a model file lies beside the program: a configured model that was deleted
// falls back to it. This executable is built into a folder of its own (tests/CMakeLists.txt), so the
// model it puts beside itself is seen by no other test.
#include "prefs/PreferencesDialog.h"

#include "AppSettings.h"
#include "TempSettings.h"
#include "prefs_prompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>

#include <gtest/gtest.h>

namespace {

bool writeFile(const QString& path) {
    QSaveFile f(path); // whole or not at all: parallel runs of this case may write it at once
    return f.open(QIODevice::WriteOnly) && f.write("onnx") == 4 && f.commit();
}

TEST(PreferencesDefaultModelTest, DeletedDepthModelFallsBackToTheOneBesideTheProgram) {
    lvtest::ensureApp();
    lvtest::TempSettings settings;
    ASSERT_TRUE(settings.isValid());
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/lv_dmap.onnx");
    ASSERT_TRUE(QFile::exists(beside) || writeFile(beside));
    ASSERT_EQ(appcfg::aiDepthModelDefault(), beside);

    const QString configured = settings.root() + QStringLiteral("/models/depth.onnx");
    ASSERT_TRUE(QDir().mkpath(settings.root() + QStringLiteral("/models")));
    ASSERT_TRUE(writeFile(configured));
    appcfg::setAiDepthModelConfigured(configured);
    ASSERT_TRUE(QFile::remove(configured));

    lvtest::ScriptedPrefsPrompts answers;
    PreferencesDialog dialog(nullptr, answers.prompts());
    // A path is still configured, so the default's line carries no "(default)" mark.
    EXPECT_EQ(dialog.aiDepthStatusLabel()->text(),
              QStringLiteral("<span style='color:#5c5'>Ready:</span> ") + beside);
    auto* useDefault = dialog.findChild<QPushButton*>(QStringLiteral("aiDepthUseDefault"));
    ASSERT_NE(useDefault, nullptr);
    EXPECT_TRUE(useDefault->isEnabled());

    useDefault->click();
    EXPECT_EQ(dialog.aiDepthStatusLabel()->text(), QStringLiteral("<span style='color:#5c5'>Ready:</span> ") +
                                                       beside + QStringLiteral("  (default)"));
    EXPECT_FALSE(useDefault->isEnabled());
}

} // namespace
