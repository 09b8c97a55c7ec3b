/*
 * Runs the occupancy and flyby-opening checks on a main window built for the one run. Each mode
 * first replaces the window's prompts with functions that answer at once, so nothing waits for a
 * user, then runs its check, prints the collected report and reduces the result to status 0 or 1.
 */
#include "selftest/PipelineModes.h"

#include "selftest/WindowChecks.h"
#include "window/MainWindow.h"

#include <cstdio>

namespace {

// Nobody is there to answer: the loader's questions take their safe answers, warnings are printed.
void answerUnattended(MainWindow& window) {
    window.documentPrompts().askSave = [](QWidget*, const QString&, const QString&) {
        return DocumentPrompts::Discard;
    };
    window.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
    window.documentPrompts().askYesNo = [](QWidget*, const QString&, const QString&) { return false; };
    window.documentPrompts().warn = [](QWidget*, const QString& title, const QString& text) {
        std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    };
}

} // namespace

int runOccupancyMode(const QStringList& args) {
    MainWindow window; // never shown
    answerUnattended(window);
    window.controls().informSeam() = [](const QString&, const QString&) {};
    // An empty name is what a cancelled Qt file dialog returns.
    window.documentPrompts().openFileName = [](QWidget*, const QString&, const QString&, const QString&) {
        return QString();
    };
    QString report;
    // value(0) yields an empty path when no argument was given, where at(0) would be out of range.
    const int failures = checkOccupancy(window, args.value(0), &report);
    std::fputs(report.toLocal8Bit().constData(), failures == 0 ? stdout : stderr);
    // Flushed before the summary goes to the other stream, so the findings come first when both
    // share a terminal.
    std::fflush(stderr);
    std::printf("occupancy: depth map + stars -> depth view %s\n", failures == 0 ? "OK" : "FAILED");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

int runFlybyOpenMode(const QStringList& args) {
    MainWindow window; // never shown
    answerUnattended(window);
    QString report;
    const int result = checkFlybyOpen(window, args.value(0), &report);
    std::fputs(report.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return result == 0 ? 0 : 1;
}
