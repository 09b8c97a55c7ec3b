// The window half of the recent-file lists: filing what the window opens, saves and exports, the
// "Open Recent" submenu and the routing of a chosen or dropped file to the command that opens it.
#include "documents/RecentFiles.h"

#include "ImageDecode.h"
#include "window/commands/DocumentController.h"

#include "window/MainWindow.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>

QString DocumentController::supportedImageExtList() {
    return imageExts().join(QLatin1Char(' '));
}

void DocumentController::addRecentFile(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    pushRecentEntry(absolute, catFor(absolute));
    buildRecentMenu();
}

void DocumentController::addRecentDepthMap(const QString& path) {
    pushRecentEntry(QFileInfo(path).absoluteFilePath(), recentCat(RecentDepthMaps));
    buildRecentMenu();
}

void DocumentController::addRecentPair(const QString& starless, const QString& stars) {
    pushRecentPair(starless, stars);
    buildRecentMenu();
}

void DocumentController::migrateRecentFiles() {
    migrateRecentLists();
}

bool DocumentController::pruneMissingRecent(const QString& entry, const QList<QString>& files) {
    QStringList missing;
    for (const QString& file : files)
        if (!QFileInfo::exists(file)) missing << file;
    if (missing.isEmpty()) return false;
    const QString what = missing.size() == 1 ? QStringLiteral("This file") : QStringLiteral("These files");
    w.documentPrompts().warn(
        &w, QStringLiteral("File Not Found"),
        QStringLiteral("%1 could not be found:\n\n%2\n\nThe entry has been removed from the Open "
                       "Recent list.")
            .arg(what, missing.join(QLatin1Char('\n'))));
    QSettings settings;
    for (const QString& key : allCategoryKeys()) {
        QStringList list = settings.value(key).toStringList();
        if (list.removeAll(entry) > 0) settings.setValue(key, list);
    }
    buildRecentMenu();
    return true;
}

void DocumentController::buildRecentMenu() {
    if (!w.menuCommands().recentMenu) return;
    w.menuCommands().recentMenu->clear();
    w.menuCommands().recentMenu->setEnabled(true);
    w.menuCommands().recentMenu->menuAction()->setToolTip(QString());
    int filled = 0;
    for (const RecentCat& cat : kRecentCats) {
        const QString key = QLatin1String(cat.key);
        const QStringList list = recentList(cat);
        if (list.isEmpty()) continue;
        QMenu* sub = w.menuCommands().recentMenu->addMenu(QLatin1String(cat.title));
        sub->setToolTipsVisible(true);
        w.menuIcon(sub->menuAction(), cat.icon);
        for (const QString& entry : list) {
            if (cat.kind == RecentPairs) {
                const QStringList parts = entry.split(QLatin1Char('\n'));
                if (parts.size() != 2) continue;
                QAction* action =
                    sub->addAction(QStringLiteral("%1  +  %2")
                                       .arg(QFileInfo(parts[0]).fileName(), QFileInfo(parts[1]).fileName()));
                action->setToolTip(QStringLiteral("Starless: %1\nStars: %2").arg(parts[0], parts[1]));
                QObject::connect(action, &QAction::triggered, &w, [this, entry] { w.openRecentPair(entry); });
                continue;
            }
            QAction* action = sub->addAction(QFileInfo(entry).fileName());
            action->setToolTip(entry);
            if (cat.kind == RecentDepthMaps)
                QObject::connect(action, &QAction::triggered, &w,
                                 [this, entry] { w.openRecentDepthMap(entry); });
            else
                QObject::connect(action, &QAction::triggered, &w, [this, entry] { openRecentFile(entry); });
        }
        sub->addSeparator();
        QAction* clear = sub->addAction(QStringLiteral("Clear this list"));
        QObject::connect(clear, &QAction::triggered, &w, [this, key] {
            QSettings().remove(key);
            buildRecentMenu();
        });
        ++filled;
    }
    if (filled == 0) {
        w.menuCommands().recentMenu->addAction(QStringLiteral("(no recent files)"))->setEnabled(false);
        return;
    }
    w.menuCommands().recentMenu->addSeparator();
    QAction* clearAll = w.menuCommands().recentMenu->addAction(QStringLiteral("Clear all lists"));
    QObject::connect(clearAll, &QAction::triggered, &w, [this] {
        QSettings settings;
        for (const QString& key : allCategoryKeys()) settings.remove(key);
        buildRecentMenu();
    });
}

void DocumentController::openRecentFile(const QString& path) {
    if (pruneMissingRecent(path, {path})) return;
    const QString key = QLatin1String(catFor(path).key);
    if (key == QStringLiteral("recent/projects")) {
        if (!maybeSaveChanges()) return;
        loadProjectFile(path);
        return;
    }
    // A colour-depth profile applies to the open document: no save question.
    if (key == QStringLiteral("recent/colordepth")) {
        w.loadColorDepthProfileFile(path);
        return;
    }
    // A script applies to the open document: no save question.
    if (key == QStringLiteral("recent/scripts")) {
        w.loadFlybyScriptFile(path);
        return;
    }
    if (!maybeSaveChanges()) return;
    loadImageFromPath(path);
}

// Recent pairs and depth maps open through their loaders (startools/StarPairController).
