// Entry point of LumivistaStudio: identity first, then either one command-line
// mode or the desktop program.
#include "AppIdentity.h"
#include "MemoryReuse.h"
#include "QtBridge.h"
#include "Theme.h"
#include "selftest/ModeTable.h"
#include "updates/ApplierLaunch.h"
#include "window/MainWindow.h"
#include "window/SplashScreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QThread>
#include <QTimer>

namespace {

// The splash stays up at least this long, counted from just before the main window is built.
constexpr qint64 kSplashMinimumMs = 2500;

} // namespace

int main(int argc, char** argv) {
    keepLargeBlocksForReuse();
    QApplication app(argc, argv);
    applyAppIdentity();
    // Star settings and erasure lists travel through queued signals.
    lve_qt::registerMetaTypes();

    const QStringList args = QApplication::arguments();
    int status = 0;
    if (dispatchMode(args, &status)) return status;
    // An update cut short by a crash or a power loss is finished or undone
    // before anything of the install is used.
    const QString installDir = QCoreApplication::applicationDirPath();
    const bool installIncomplete =
        lvapply::finishInterruptedUpdate(installDir) == lvapply::UpdateRecovery::Incomplete;

    ThemeManager::instance()->init();

    auto* splash = new SplashScreen(false, nullptr);
    splash->show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    QElapsedTimer clock;
    clock.start();
    MainWindow window;
    // The splash animates while it waits; user input is held back until the window is shown.
    while (clock.elapsed() < kSplashMinimumMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(16);
    }
    splash->close();
    splash->deleteLater();
    window.show();

    if (args.size() > 1 && !args.at(1).startsWith(QStringLiteral("--")))
        window.openProjectFromCommandLine(args.at(1));

    QTimer::singleShot(0, &window, &MainWindow::runStartupNotices);
    // Said at every start until someone with the rights finishes the update.
    if (installIncomplete)
        QTimer::singleShot(0, &window, [&window, installDir] {
            window.documentPrompts().warn(&window, lvapply::incompleteInstallTitle(),
                                          lvapply::incompleteInstallText(installDir));
        });
    QTimer::singleShot(0, &window, &MainWindow::checkForRecovery);
    return QApplication::exec();
}
