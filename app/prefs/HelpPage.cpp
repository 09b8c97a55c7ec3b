#include "prefs/HelpPage.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

namespace {

HelpOpenResult openFile(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return {path, QString()};
}

} // namespace

HelpOpenResult openHelpPage(const QString& appFolder, bool dark) {
    const QString path = appFolder + QStringLiteral("/doc/index.html");
    if (!QFileInfo::exists(path)) return {QString(), QStringLiteral("Help documentation not found: ") + path};

    QFile in(path);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) return openFile(path);
    QString page = QString::fromUtf8(in.readAll());
    in.close();
    page.replace(QStringLiteral("<html lang=\"en\">"),
                 QStringLiteral("<html lang=\"en\" data-theme=\"%1\">")
                     .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));

    // Written whole or not at all: a failed write must not leave half a page to be opened.
    const QString themed = QFileInfo(path).absolutePath() + QStringLiteral("/index.themed.html");
    QSaveFile out(themed);
    if (out.open(QIODevice::WriteOnly | QIODevice::Text)) {
        const QByteArray bytes = page.toUtf8();
        if (out.write(bytes) == bytes.size() && out.commit()) return openFile(themed);
    }
    return openFile(path);
}
