/*
 * Runs the recent-file checks, sends their report to standard error only on failure, prints the
 * supported image types and a verdict, and turns the failure count into 0 or 1.
 */
#include "selftest/DocumentModes.h"

#include "selftest/WindowChecks.h"
#include "window/MainWindow.h"

#include <cstdio>

int runRecentMode(const QStringList&) {
    QString report;
    const int failures = checkRecentFiles(&report);
    if (failures != 0) std::fputs(report.toLocal8Bit().constData(), stderr);
    std::printf("recent: image types = %s\n", MainWindow::supportedImageExtList().toLocal8Bit().constData());
    std::printf("recent: categories / cap / migration %s\n", failures == 0 ? "OK" : "FAILED");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
