/*
 * Checks the update path in stages: the manifest signature and version order, then staging from a
 * local repository, then a full run of check, download and updater program, and last the window's
 * own update check. The first three write a one-line result followed by ALL PASS or FAIL, while
 * the last prints to the console. Downloads report through signals, so an event loop waits for
 * them inside otherwise straight-line code. In the full run each stage starts only when the one
 * before it succeeded. Arguments are read by position without a count check, so the caller has to
 * supply them all.
 */
#include "selftest/UpdateModes.h"

#include "selftest/SelftestReport.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateDownloader.h"
#include "updates/UpdateFlow.h"
#include "window/MainWindow.h"

#include "lv_update_verify.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStatusBar>
#include <QUrl>

namespace {

// An empty file of this name marks a work folder as made by the download mode. mayWipe looks for
// it before a later run deletes the folder.
const char kDownloadMarker[] = ".lvselftest-download";

// A file that cannot be opened reads as empty, so to the callers a missing file and an empty one
// look the same and fail the later comparison.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, and counts a short write as a failure.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The length test comes first, so a signature that is not exactly 64 bytes is refused without
// calling verifyManifest.
bool signatureOk(const QByteArray& manifest, const QByteArray& sig) {
    return sig.size() == 64 && lvupd::verifyManifest(manifest.constData(), size_t(manifest.size()),
                                                     sig.constData(), size_t(sig.size()));
}

void writeReport(const QString& path, const QString& text) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) f.write(text.toUtf8());
}

QString hexSha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The work folder may be wiped: missing, empty, or made by this mode.
bool mayWipe(const QString& folder) {
    const QDir dir(folder);
    // QDir::exists is also false when the path names a plain file. The second test refuses that
    // case and accepts a path where nothing exists.
    if (!dir.exists()) return !QFileInfo::exists(folder);
    // Hidden and system entries count as content, so a folder holding just a hidden file is not
    // taken for empty.
    return dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) ||
           QFileInfo(dir.filePath(QString::fromLatin1(kDownloadMarker))).isFile();
}

} // namespace

int runUpdateMode(const QStringList& args) {
    if (!lvReportPathOk(args.at(2), "update")) return 2;
    const QByteArray manifest = readAll(args.at(0));
    // The signature file holds Base64 text. Surrounding white space is trimmed, and the decoded
    // bytes are what signatureOk measures.
    const QByteArray sig = QByteArray::fromBase64(readAll(args.at(1)).trimmed());
    const bool verifyGood = signatureOk(manifest, sig);
    QByteArray tampered = manifest;
    // Flips the lowest bit of the middle byte, the smallest possible change. In a 100-byte
    // manifest that is byte 50, where 'a' (0x61) becomes 0x60. An empty manifest has no byte to
    // flip.
    if (!tampered.isEmpty()) tampered[tampered.size() / 2] = char(tampered.at(tampered.size() / 2) ^ 1);
    const bool tamperRejected = !signatureOk(tampered, sig);
    // Covers greater, equal and less. The last pair shows that parts compare as numbers: as plain
    // text 1.2.0 would sort after 1.10.0, because '2' is greater than '1'.
    const bool versionCompare =
        UpdateChecker::compareVersions(QStringLiteral("9.9.9"), QStringLiteral("0.1.0")) > 0 &&
        UpdateChecker::compareVersions(QStringLiteral("0.1.0"), QStringLiteral("0.1.0")) == 0 &&
        UpdateChecker::compareVersions(QStringLiteral("1.2.0"), QStringLiteral("1.10.0")) < 0;
    const bool all = verifyGood && tamperRejected && versionCompare;
    writeReport(args.at(2), QStringLiteral("verify_good=%1 tamper_rejected=%2 version_compare=%3\n%4\n")
                                .arg(int(verifyGood))
                                .arg(int(tamperRejected))
                                .arg(int(versionCompare))
                                .arg(all ? QStringLiteral("ALL PASS") : QStringLiteral("FAIL")));
    return all ? 0 : 1;
}

int runDownloadMode(const QStringList& args) {
    const QString work = args.at(0);
    if (!lvReportPathOk(args.at(1), "download")) return 2;
    // Both refusals come before the first change on disk, so status 2 leaves the work folder as it
    // was.
    if (!mayWipe(work)) {
        std::fprintf(
            stderr,
            "download: %s holds files this mode did not make - refusing to wipe it. Give an empty or "
            "new folder.\n",
            QFile::encodeName(work).constData());
        return 2;
    }
    QDir(work).removeRecursively();
    const QString repo = work + QStringLiteral("/repo/files/1.0.0/win-x64");
    QDir().mkpath(repo);
    QDir().mkpath(work + QStringLiteral("/install/sub"));
    // Written before the test files, so a run that stops later still leaves a folder that the next
    // run may wipe.
    writeFile(work + QLatin1Char('/') + QLatin1String(kDownloadMarker), QByteArray());
    const QByteArray fresh("BRAND NEW CONTENT"), same("SAME");
    writeFile(repo + QStringLiteral("/newfile.bin"), fresh);
    writeFile(repo + QStringLiteral("/current.bin"), same);
    writeFile(work + QStringLiteral("/install/current.bin"), same);
    writeFile(work + QStringLiteral("/install/old.bin"), "REMOVE ME");

    lvupd::UpdateInfo info;
    info.version = QStringLiteral("1.0.0");
    // One entry for each case: a file the install lacks, a file already current, and a file to
    // delete. The sizes 17 and 4 are the byte counts of fresh and same and have to change with
    // those texts.
    info.files = {{QStringLiteral("sub/newfile.bin"), QStringLiteral("replace"), hexSha256(fresh), 17,
                   QStringLiteral("files/1.0.0/win-x64/newfile.bin")},
                  {QStringLiteral("current.bin"), QStringLiteral("replace"), hexSha256(same), 4,
                   QStringLiteral("files/1.0.0/win-x64/current.bin")},
                  {QStringLiteral("old.bin"), QStringLiteral("delete"), QString(), 0, QString()}};
    // A file URL lets the downloader fetch from the local repository, so no server is needed.
    const QString base = QUrl::fromLocalFile(work + QStringLiteral("/repo")).toString();

    UpdateDownloader downloader;
    QEventLoop loop;
    bool done = false, ok = false;
    QString text;
    // On success the text is the path of the written plan, which is read back below.
    QObject::connect(&downloader, &UpdateDownloader::finished, &loop, [&](bool o, const QString& t) {
        done = true;
        ok = o;
        text = t;
        loop.quit();
    });
    downloader.start(info, base, work + QStringLiteral("/install"), work + QStringLiteral("/staging"));
    // start() may report finished before it returns. A quit() sent before exec() has no effect, so
    // without the done test the loop would then wait forever.
    if (!done) loop.exec();

    const QString staged = work + QStringLiteral("/staging/1.0.0/sub/newfile.bin");
    const bool stagedNew =
        QFileInfo::exists(staged) && UpdateDownloader::sha256File(staged) == hexSha256(fresh);
    // current.bin already matches its hash in the install folder, so it must not appear in
    // staging.
    const bool skippedCurrent = !QFileInfo::exists(work + QStringLiteral("/staging/1.0.0/current.bin"));
    // The text is used as a path only after success. After a failure the plan stays empty and both
    // plan checks come out false.
    const QByteArray plan = ok ? readAll(text) : QByteArray();
    const bool planReplace = plan.contains("sub/newfile.bin") && plan.contains("\"replace\"");
    const bool planDelete = plan.contains("old.bin") && plan.contains("\"delete\"");
    const bool all = ok && stagedNew && skippedCurrent && planReplace && planDelete;
    writeReport(args.at(1),
                QStringLiteral("ok=%1 stagedNew=%2 skippedCurrent=%3 planReplace=%4 planDelete=%5\n%6\n")
                    .arg(int(ok))
                    .arg(int(stagedNew))
                    .arg(int(skippedCurrent))
                    .arg(int(planReplace))
                    .arg(int(planDelete))
                    .arg(all ? QStringLiteral("ALL PASS") : QStringLiteral("FAIL")));
    return all ? 0 : 1;
}

// Takes base address, install folder, staging folder, updater program and report path, in that
// order. The install folder has to end up with a payload.txt that reads exactly UPDATED CONTENT.
int runFullUpdateMode(const QStringList& args) {
    const QString base = args.at(0), install = args.at(1), staging = args.at(2), updater = args.at(3);
    // Set before the checker is created. The downloader gets the same base as an argument, so both
    // stages work from one place.
    qputenv("LVS_UPDATE_BASEURL", base.toUtf8());
    bool haveInfo = false, dlOk = false;
    QString checkErr, dlText, installContent;
    // Stays -1 when the updater is never started, so a run that stopped early cannot pass the test
    // for 0.
    int applyRc = -1;
    lvupd::UpdateInfo info;
    {
        UpdateChecker checker;
        QEventLoop loop;
        QObject::connect(&checker, &UpdateChecker::updateAvailable, &loop, [&](const lvupd::UpdateInfo& i) {
            info = i;
            haveInfo = true;
            loop.quit();
        });
        // The run expects an update to be on offer, so being up to date counts as a failure and
        // its text goes into the report.
        QObject::connect(&checker, &UpdateChecker::upToDate, &loop, [&] {
            checkErr = QStringLiteral("upToDate(unexpected)");
            loop.quit();
        });
        QObject::connect(&checker, &UpdateChecker::checkFailed, &loop, [&](const QString& message) {
            checkErr = message;
            loop.quit();
        });
        checker.check(true);
        loop.exec();
    }
    if (haveInfo) {
        UpdateDownloader downloader;
        QEventLoop loop;
        bool done = false;
        QObject::connect(&downloader, &UpdateDownloader::finished, &loop, [&](bool ok, const QString& text) {
            done = true;
            dlOk = ok;
            dlText = text;
            loop.quit();
        });
        downloader.start(info, base, install, staging);
        if (!done) loop.exec();
    }
    if (dlOk) {
        // The updater gets apply-plan.txt from the folder of the plan the downloader reported, not
        // that plan itself. execute() waits for the program to end, so the payload is read after
        // the files are in place.
        const QString plan = QFileInfo(dlText).absolutePath() + QStringLiteral("/apply-plan.txt");
        applyRc = QProcess::execute(updater, {plan});
    }
    QFile payload(install + QStringLiteral("/payload.txt"));
    if (payload.open(QIODevice::ReadOnly)) installContent = QString::fromUtf8(payload.readAll());
    // Exit code 0 alone is not enough: the installed file has to hold the new text exactly, and a
    // line end after it would fail.
    const bool pass = haveInfo && dlOk && applyRc == 0 && installContent == QLatin1String("UPDATED CONTENT");
    writeReport(
        args.at(4),
        QStringLiteral("haveInfo=%1 version=%2 checkErr=%3 dlOk=%4 applyRc=%5 installContent=\"%6\"\n%7\n")
            .arg(int(haveInfo))
            .arg(haveInfo ? info.version : QString(), checkErr)
            .arg(int(dlOk))
            .arg(applyRc)
            .arg(installContent, pass ? QStringLiteral("ALL PASS") : QStringLiteral("FAIL")));
    return pass ? 0 : 1;
}

int runUpdateCheckMode(const QStringList& args) {
    // The main window, never shown.
    MainWindow window;
    QString report;
    const int failures = window.updates()->selftestUpdateCheck(args.at(0), &report);
    // The details go to standard output on success and to standard error on failure. The closing
    // summary line goes to standard output either way.
    std::fputs(report.toLocal8Bit().constData(), failures == 0 ? stdout : stderr);
    std::fflush(stderr);
    std::printf("updatecheck: fetch / verify / compare / report %s\n", failures == 0 ? "OK" : "FAILED");
    return failures == 0 ? 0 : 1;
}
