/*
 * Drives the real SplashScreen widget from the command line, once to photograph it after a spell
 * of animation and once to ask which font families its word mark resolved to. Each mode builds its
 * own splash object, collects the outcome and turns it into a status of 0 or 1.
 */
#include "selftest/SplashModes.h"

#include "selftest/SelftestReport.h"
#include "window/SplashScreen.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QThread>

#include <cstdio>

int runSplashMode(const QStringList& args) {
    const QString path = args.value(0);
    bool saved = false;
    {
        SplashScreen splash(false, nullptr);
        splash.show();
        QElapsedTimer clock;
        clock.start();
        // This function blocks, so it has to pump the events itself; the splash's timers and
        // repaints would otherwise wait. Keyboard and mouse events are held back so they cannot
        // disturb the picture. The sleep limits the loop to about 60 rounds a second.
        while (clock.elapsed() <= 1599) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            QThread::msleep(16);
        }
        // Grab while the splash still exists; the flag outlives the scope. An unwritable path or
        // an unknown suffix makes save return false.
        saved = splash.grab().save(path);
    }
    if (!saved) {
        // A picture mode whose picture is missing has failed, whatever else ran.
        lvPrintLocal(stderr, QStringLiteral("splash: could not save the picture to %1\n").arg(path));
        return 1;
    }
    return 0;
}

int runFontsMode(const QStringList& /*args*/) {
    const SplashScreen page(true, nullptr);
    const QString lightFamily = page.selftestWordFamily(false);
    const QString boldFamily = page.selftestWordFamily(true);
    lvPrintLocal(stdout,
                 QStringLiteral("light : %1  [%2]\n").arg(lightFamily, page.selftestWordStyle(false)));
    lvPrintLocal(stdout, QStringLiteral("bold  : %1  [%2]\n").arg(boldFamily, page.selftestWordStyle(true)));
    int failures = 0;
    const QString word = QStringLiteral("Raleway");
    if (!lightFamily.contains(word, Qt::CaseInsensitive)) {
        lvPrintLocal(stdout, QStringLiteral("FAIL light is not Raleway\n"));
        ++failures;
    }
    if (!boldFamily.contains(word, Qt::CaseInsensitive)) {
        lvPrintLocal(stdout, QStringLiteral("FAIL bold is not Raleway\n"));
        ++failures;
    }
    lvPrintLocal(stdout, QStringLiteral("\n%1 failure(s)\n").arg(failures));
    return failures == 0 ? 0 : 1;
}
