// Base fixtures for tests that build a MainWindow: the QApplication, an isolated settings store with
// the update check off, and any override cursor a test leaves behind undone, so the next test starts
// from a clean program. WindowDirTest adds a temporary folder for files the test writes,
// AutosaveWindowDirTest autosave as users have it on.
//
//   class ProjectSaveTest : public lvtest::WindowDirTest { ... };
//
// Header-only; include it from tests that link lvapp.
#pragma once

#include "AppSettings.h"
#include "MemoryGuard.h"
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

// A window test with autosave on (every 10 minutes), as users have it; a
// memory figure the test put in place of the machine's is taken back after it.
class AutosaveWindowDirTest : public WindowDirTest {
protected:
    void SetUp() override {
        WindowDirTest::SetUp();
        if (HasFatalFailure()) return;
        appcfg::setAutosaveEnabled(true);
        appcfg::setAutosaveMinutes(10);
    }
    void TearDown() override {
        setPhysicalMemoryForTests(0);
        WindowDirTest::TearDown();
    }
};

} // namespace lvtest
