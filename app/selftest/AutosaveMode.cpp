/*
 * Runs checkAutosave on a main window that stays hidden, after swapping its prompt callbacks for
 * ones that answer at once, and turns the failure count into output stream, verdict and status.
 */
#include "selftest/AutosaveMode.h"

#include "selftest/WindowChecks.h"
#include "window/MainWindow.h"

#include <cstdio>

int runAutosaveMode(const QStringList& args) {
    // A missing image argument gives the same status 1 as a failed check, before any window
    // exists.
    if (args.isEmpty()) return 1;
    MainWindow window;
    // Never shown: nothing may wait for a person.
    window.documentPrompts().warn = [](QWidget*, const QString& title, const QString& text) {
        std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    };
    window.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
    QString report;
    const int failures = checkAutosave(window, args.at(0), &report);
    std::fputs(report.toLocal8Bit().constData(), failures == 0 ? stdout : stderr);
    std::printf("autosave: slim write / guards / recovery / naming %s\n", failures == 0 ? "OK" : "FAILED");
    std::fflush(stdout);
    std::fflush(stderr);
    return failures == 0 ? 0 : 1;
}
