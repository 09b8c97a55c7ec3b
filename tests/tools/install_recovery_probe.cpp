// What the program's start does about an update of the install in the given
// folder that was cut short: runs that folder's updater with "--recover" and
// prints "nothing", "done" or "incomplete", then, when incomplete, the
// notice the user is shown. The tests start it as a user who cannot write the
// folder.
//
//   install_recovery_probe INSTALL_DIR
#include "updates/ApplierLaunch.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    switch (lvapply::finishInterruptedUpdate(dir)) {
    case lvapply::UpdateRecovery::NothingToDo:
        std::puts("nothing");
        break;
    case lvapply::UpdateRecovery::Done:
        std::puts("done");
        break;
    case lvapply::UpdateRecovery::Incomplete:
        std::puts("incomplete");
        std::puts(qPrintable(lvapply::incompleteInstallTitle()));
        std::puts(qPrintable(lvapply::incompleteInstallText(dir)));
        break;
    }
    return 0;
}
