// Base fixtures for tests that build a MainWindow: the QApplication, an isolated settings store with
// the update check off, and any override cursor a test leaves behind undone, so the next test starts
// from a clean program. WindowDirTest adds a temporary folder for files the test writes.
//
//   class ProjectSaveTest : public lvtest::WindowDirTest { ... };
//
// Header-only; include it from tests that link lvapp.
#pragma once

#include "AppSettings.h"
#include "TempSettings.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lvtest {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        ASSERT_TRUE(settings.isValid());
        appcfg::setUpdateAutoCheck(false);
    }
    void TearDown() override {
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    }
    TempSettings settings;
};

class WindowDirTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(dir.isValid());
    }
    QTemporaryDir dir;
};

} // namespace lvtest
