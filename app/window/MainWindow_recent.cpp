// The window half of the recent-file lists: filing what the window opens, saves and exports, the
// "Open Recent" submenu and the routing of a chosen or dropped file to the command that opens it.
#include "documents/RecentFiles.h"

#include "ImageDecode.h"
#include "window/MainWindow.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>

// Keeps the stored recent lists and the Open Recent submenu in step. Filing a path writes the
// stored list first and then calls buildRecentMenu, which reads the lists back and creates the
// menu afresh, so the menu holds no data of its own. Choosing an entry runs one of the openRecent
// methods, which have pruneMissingRecent look at the disk before anything is loaded or asked. A
// pair travels the whole way as one string that splits at a newline into two paths, and that same
// string is what gets removed from the lists.
QString MainWindow::supportedImageExtList() {
    return imageExts().join(QLatin1Char(' '));
}

// The path is made absolute before it is categorised and filed, so the stored entry does not
// depend on the working directory of this run.
void MainWindow::addRecentFile(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    pushRecentEntry(absolute, catFor(absolute));
    buildRecentMenu();
}

void MainWindow::addRecentDepthMap(const QString& path) {
    pushRecentEntry(QFileInfo(path).absoluteFilePath(), recentCat(RecentDepthMaps));
    buildRecentMenu();
}

void MainWindow::addRecentPair(const QString& starless, const QString& stars) {
    pushRecentPair(starless, stars);
    buildRecentMenu();
}

void MainWindow::migrateRecentFiles() {
    migrateRecentLists();
}

// Returns true when a file was missing and the entry has been dealt with, so the caller must stop.
// For a pair, entry is the joined string and files its two paths: one missing file drops the whole
// entry.
bool MainWindow::pruneMissingRecent(const QString& entry, const QList<QString>& files) {
    QStringList missing;
    for (const QString& file : files)
        if (!QFileInfo::exists(file)) missing << file;
    if (missing.isEmpty()) return false;
    const QString what = missing.size() == 1 ? QStringLiteral("This file") : QStringLiteral("These files");
    prompts.warn(this, QStringLiteral("File Not Found"),
                 QStringLiteral("%1 could not be found:\n\n%2\n\nThe entry has been removed from the Open "
                                "Recent list.")
                     .arg(what, missing.join(QLatin1Char('\n'))));
    QSettings settings;
    // The entry is looked for under all category keys, so a string filed in two lists leaves both.
    // A list is written back only if something was removed.
    for (const QString& key : allCategoryKeys()) {
        QStringList list = settings.value(key).toStringList();
        if (list.removeAll(entry) > 0) settings.setValue(key, list);
    }
    buildRecentMenu();
    return true;
}

void MainWindow::buildRecentMenu() {
    if (!recentMenu) return;
    recentMenu->clear();
    recentMenu->setEnabled(true);
    recentMenu->menuAction()->setToolTip(QString());
    // Counts submenus, not files; zero brings up the disabled placeholder instead of the clear
    // command.
    int filled = 0;
    for (const RecentCat& cat : kRecentCats) {
        const QString key = QLatin1String(cat.key);
        const QStringList list = recentList(cat);
        if (list.isEmpty()) continue;
        QMenu* sub = recentMenu->addMenu(QLatin1String(cat.title));
        sub->setToolTipsVisible(true);
        menuIcon(sub->menuAction(), cat.icon);
        for (const QString& entry : list) {
            if (cat.kind == RecentPairs) {
                const QStringList parts = entry.split(QLatin1Char('\n'));
                // An entry that does not split into exactly two paths gets no menu line.
                if (parts.size() != 2) continue;
                QAction* action =
                    sub->addAction(QStringLiteral("%1  +  %2")
                                       .arg(QFileInfo(parts[0]).fileName(), QFileInfo(parts[1]).fileName()));
                action->setToolTip(QStringLiteral("Starless: %1\nStars: %2").arg(parts[0], parts[1]));
                // Captured by value: the list behind entry is gone by the time the action is
                // triggered.
                connect(action, &QAction::triggered, this, [this, entry] { openRecentPair(entry); });
                continue;
            }
            QAction* action = sub->addAction(QFileInfo(entry).fileName());
            action->setToolTip(entry);
            if (cat.kind == RecentDepthMaps)
                connect(action, &QAction::triggered, this, [this, entry] { openRecentDepthMap(entry); });
            else
                connect(action, &QAction::triggered, this, [this, entry] { openRecentFile(entry); });
        }
        sub->addSeparator();
        QAction* clear = sub->addAction(QStringLiteral("Clear this list"));
        connect(clear, &QAction::triggered, this, [this, key] {
            QSettings().remove(key);
            buildRecentMenu();
        });
        ++filled;
    }
    if (filled == 0) {
        recentMenu->addAction(QStringLiteral("(no recent files)"))->setEnabled(false);
        return;
    }
    recentMenu->addSeparator();
    QAction* clearAll = recentMenu->addAction(QStringLiteral("Clear all lists"));
    connect(clearAll, &QAction::triggered, this, [this] {
        QSettings settings;
        for (const QString& key : allCategoryKeys()) settings.remove(key);
        buildRecentMenu();
    });
}

// The missing-file check comes first, so nobody is asked to save work for a file that cannot be
// opened. After it, the category key picks the loader.
void MainWindow::openRecentFile(const QString& path) {
    if (pruneMissingRecent(path, {path})) return;
    const QString key = QLatin1String(catFor(path).key);
    const QString name = QFileInfo(path).fileName();
    if (key == QStringLiteral("recent/projects")) {
        // A project replaces the open document, so a refusal here must end the command before
        // loading starts.
        if (!maybeSaveChanges()) return;
        loadProjectFile(path);
        return;
    }
    // A script or a colour-depth profile applies to the open document: no save question.
    if (key == QStringLiteral("recent/scripts")) {
        loadFlybyScriptFile(path);
        return;
    }
    if (key == QStringLiteral("recent/colordepth")) {
        loadColorDepthProfileFile(path);
        return;
    }
    // Whatever is left is loaded as an image, which also replaces the document.
    if (!maybeSaveChanges()) return;
    loadImageFromPath(path);
}

void MainWindow::openRecentPair(const QString& entry) {
    const QStringList parts = entry.split(QLatin1Char('\n'));
    if (parts.size() != 2 || pruneMissingRecent(entry, parts)) return;
    busyStatus(QStringLiteral("Loading starless + stars pairs is not available yet in this version."));
}

void MainWindow::openRecentDepthMap(const QString& path) {
    if (pruneMissingRecent(path, {path})) return;
    busyStatus(QStringLiteral("Loading external depth maps is not available yet in this version: %1 was "
                              "not opened.")
                   .arg(QFileInfo(path).fileName()));
}
