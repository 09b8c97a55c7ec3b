// Entry point of LumivistaStudio: identity first, then either one command-line
// mode or the desktop program.
#include "AppIdentity.h"
#include "QtBridge.h"
#include "selftest/ModeTable.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    applyAppIdentity();
    // Star settings and erasure lists travel through queued signals.
    lve_qt::registerMetaTypes();

    const QStringList args = QApplication::arguments();
    int status = 0;
    if (dispatchMode(args, &status)) return status;

    // No mode matched: this is where the desktop start-up goes once the main
    // window exists.
    std::fprintf(stderr, "The desktop program is not built yet: only the command-line modes run.\n");
    return 2;
}
