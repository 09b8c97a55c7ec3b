#include "prefs/HelpPage.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

namespace {

// Where no browser takes the page (none installed, none the desktop can start), the user is told so
// and given the page's path to open by hand.
HelpOpenResult openFile(const QString& path, const HelpOpener& open) {
    const QUrl url = QUrl::fromLocalFile(path);
    if (open ? open(url) : QDesktopServices::openUrl(url)) return {path, QString()};
    return {QString(), QStringLiteral("No web browser could be started to show the help. The help page is ") +
                           QDir::toNativeSeparators(path)};
}

} // namespace

HelpOpenResult openHelpPage(const QString& appFolder, bool dark, const HelpOpener& open) {
    const QString path = appFolder + QStringLiteral("/doc/index.html");
    if (!QFileInfo::exists(path)) return {QString(), QStringLiteral("Help documentation not found: ") + path};

    QFile in(path);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) return openFile(path, open);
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
        if (out.write(bytes) == bytes.size() && out.commit()) return openFile(themed, open);
    }
    return openFile(path, open);
}
