/*
 * Exercises the star pack download without the main window: one mode runs the downloader inside a
 * local event loop and writes a text report, the other draws the dialog and saves its picture.
 * Arguments are read by fixed position, so the caller must supply four for the download and at
 * least one for the picture.
 */
#include "selftest/StarPackModes.h"

#include "AppSettings.h"
#include "Theme.h"
#include "updates/StarPackDialog.h"
#include "updates/StarPackDownloader.h"
#include "updates/UpdateDownloader.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

namespace {

QString listing(const QString& folder, const QString& pattern) {
    const QStringList names = QDir(folder).entryList({pattern}, QDir::Files);
    return names.isEmpty() ? QStringLiteral("(none)") : names.join(QLatin1Char(','));
}

} // namespace

int runStarPackMode(const QStringList& args) {
    const QString dest = args.at(2);
    if (!dest.isEmpty()) QDir().mkpath(dest);
    QString report;
    report += QStringLiteral("endpoint: ") + appcfg::starPackEndpointUrl() + QLatin1Char('\n');
    report += QStringLiteral("targetDir: ") + dest + QLatin1Char('\n');

    // A download that signals no progress is reported as 0/-1.
    qint64 received = 0, total = -1;
    bool ok = false, done = false;
    QString text;
    {
        // The loop is the context of the connections and of the timer, so they end with this scope
        // and cannot touch the captured locals later. On a timeout ok keeps its initial false,
        // which gives a FAIL line with TIMEOUT.
        StarPackDownloader downloader;
        QEventLoop loop;
        QObject::connect(&downloader, &StarPackDownloader::progress, &loop, [&](qint64 r, qint64 t) {
            received = r;
            total = t;
        });
        QObject::connect(&downloader, &StarPackDownloader::finished, &loop, [&](bool o, const QString& t) {
            ok = o;
            text = t;
            done = true;
            loop.quit();
        });
        QTimer::singleShot(120000, &loop, [&] {
            text = QStringLiteral("TIMEOUT");
            loop.quit();
        });
        downloader.start(dest);
        // The finished signal may arrive during start. Calling quit on a loop that is not yet
        // running has no effect, so entering exec then would wait for the timeout.
        if (!done) loop.exec();
    }
    report += QStringLiteral("progress: %1/%2\n").arg(received).arg(total);
    report += (ok ? QStringLiteral("OK ") : QStringLiteral("FAIL ")) + text + QLatin1Char('\n');
    // On success the text is used as the path of the installed file; otherwise it is just the
    // message printed above.
    if (ok) {
        report += QStringLiteral("size: %1\n").arg(QFileInfo(text).size());
        const QString digest = UpdateDownloader::sha256File(text);
        if (!digest.isEmpty()) report += QStringLiteral("sha256: ") + digest + QLatin1Char('\n');
    }
    report += QStringLiteral("catalogs in place: ") + listing(dest, QStringLiteral("gaia_lv_*.cat")) +
              QLatin1Char('\n');
    report += QStringLiteral("partials: ") + listing(dest, QStringLiteral("*.part")) + QLatin1Char('\n');
    QFile out(args.at(3));
    // The status reflects the download alone; a report that cannot be opened does not change it.
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) out.write(report.toUtf8());
    return ok ? 0 : 1;
}

int runStarPackUiMode(const QStringList& args) {
    const bool dark = args.contains(QStringLiteral("dark"));
    const bool downloading = args.contains(QStringLiteral("downloading"));
    // Set before the dialog is constructed, so that it is built under the requested theme.
    ThemeManager::instance()->setModeTransient(dark ? ThemeManager::Mode::Dark : ThemeManager::Mode::Light);
    StarPackDialog dialog;
    if (downloading) dialog.enterDownloadingUi();
    dialog.show();
    dialog.adjustSize();
    // Lets pending layout and paint events run before the grab.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const QString path = args.at(0);
    const bool saved = dialog.grab().save(path);
    std::printf("starpackui: %s -> %s\n", dark ? "dark" : "light",
                saved ? QFile::encodeName(path).constData() : "FAILED");
    std::fflush(stdout);
    return saved ? 0 : 1;
}
