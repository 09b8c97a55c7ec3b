#include "selftest/Preview3DModes.h"

#include "selftest/Preview3DChecks.h"
#include "window/MainWindow.h"

#include <cstdio>

namespace {

// Nobody is there to answer: the loader's questions take their safe answers and its messages are
// dropped (an unreadable image is reported by the check itself).
void answerQuietly(MainWindow& window) {
    window.documentPrompts().askSave = [](QWidget*, const QString&, const QString&) {
        return DocumentPrompts::Discard;
    };
    window.documentPrompts().askCarry = [](QWidget*, const QString&, const QString&) { return 1; };
    window.documentPrompts().askYesNo = [](QWidget*, const QString&, const QString&) { return false; };
    window.documentPrompts().warn = [](QWidget*, const QString&, const QString&) {};
    window.documentPrompts().inform = [](QWidget*, const QString&, const QString&) {};
    window.controls().informSeam() = [](const QString&, const QString&) {};
}

using Check = int (*)(MainWindow&, const QString&, QString*);

// Runs one check and prints what it found on standard output; 0 when nothing failed, else 1.
int run(Check check, const QStringList& args, QString& report) {
    MainWindow window; // never shown
    answerQuietly(window);
    return check(window, args.value(0), &report) == 0 ? 0 : 1;
}

int printed(Check check, const QStringList& args) {
    QString report;
    const int status = run(check, args, report);
    std::fputs(report.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return status;
}

} // namespace

int runGl3DMode(const QStringList& args) {
    return printed(&checkGl3D, args);
}

int runStruct3DMode(const QStringList& args) {
    return printed(&checkStruct3D, args);
}

int runGpuLiveMode(const QStringList& args) {
    return printed(&checkGpuLive, args);
}

int runPost3DMode(const QStringList& args) {
    QString report;
    const int status = run(&checkPost3D, args, report);
    std::fputs(report.toLocal8Bit().constData(), status == 0 ? stdout : stderr);
    std::fflush(stderr);
    std::printf("post3d: Post grade reaches 3D frames %s\n", status == 0 ? "OK" : "FAILED");
    std::fflush(stdout);
    return status;
}
